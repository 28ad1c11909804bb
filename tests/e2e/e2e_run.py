"""What the end-to-end runs of the client share: their command line, the loopback site they run
against, and how a failed run ends."""
import argparse
import os
import shutil
import sys

from desktop import SITE_PORT, port_free, site_port_free, wait_for

LOOPBACK_SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "loopback_site.py")


def arguments(program):
    """--client, --wire-names, --wsdl and --shots, with the screenshot folder emptied. None when the
    built-in site's port is taken, which is said on standard error."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--wire-names", required=True, help="the wire names the build wrote (wire-names.json)")
    parser.add_argument("--wsdl", required=True)
    parser.add_argument("--shots", required=True)
    args = parser.parse_args()
    if not site_port_free(program):
        return None
    shutil.rmtree(args.shots, ignore_errors=True)
    return args


def start_loopback_site(session, wire_names, wsdl, alerts=1, log=None):
    """Starts tests/e2e/loopback_site.py on the built-in site's port as a process of `session`, with
    `alerts` new alerts a poll and its request log in `log` when given, and waits until it listens."""
    command = [sys.executable, LOOPBACK_SITE, "--wire-names", wire_names, "--wsdl", wsdl,
               "--port", str(SITE_PORT), "--alerts", str(alerts)] + (["--log", log] if log else [])
    site = session.start(*command)
    wait_for("the loopback site", lambda: site.poll() is not None or not port_free(SITE_PORT), timeout=10)
    if site.poll() is not None:
        raise AssertionError(f"the loopback site ended with code {site.returncode}")
    return site


def polls_logged(log, poll):
    """How many calls of the poll operation `poll` the loopback site has written to its request log
    `log` ("POST <operation>" a line)."""
    with open(log, encoding="utf-8") as lines:
        return sum(1 for line in lines if line.strip() == f"POST {poll}")


def failed(session, program, error):
    """Keeps the screenshots of a failed run and takes one more, says why on standard error, and
    returns the exit code of a failed run."""
    try:
        session.shot("failure.png")
    except Exception:  # the picture is a help; the failure is what matters
        pass
    print(f"{program}: FAILED: {error}", file=sys.stderr)
    return 1
