"""What the end-to-end runs of the client share: their command line, and how a failed run ends."""
import argparse
import shutil
import sys

from desktop import site_port_free


def arguments(program):
    """--client, --wsdl and --shots, with the screenshot folder emptied. None when the built-in
    site's port is taken, which is said on standard error."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--wsdl", required=True)
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()
    if not site_port_free(program):
        return None
    shutil.rmtree(args.shots, ignore_errors=True)
    return args


def failed(session, program, error):
    """Keeps the screenshots of a failed run and takes one more, says why on standard error, and
    returns the exit code of a failed run."""
    try:
        session.shot("failure.png")
    except Exception:  # the picture is a help; the failure is what matters
        pass
    print(f"{program}: FAILED: {error}", file=sys.stderr)
    return 1
