#!/usr/bin/env python3
"""The Debian packages that `cpack -G DEB` makes from a build folder, made into a temporary folder and
checked as a server's and a desktop's administrator would meet them:

    debian_packages_test.py --build BUILD --source SOURCE_DIR --cpack CPACK --lintian LINTIAN
                            --systemd-analyze SYSTEMD_ANALYZE

Checks:
- three packages, kestrava, kestrava-site and kestrava-cli, of one version: the top entry of
  packaging/changelog, newer than 1.6 (the single kestrava package that held everything before);
- what each depends on (from the programs' libraries): kestrava-site and kestrava-cli only on Qt Core
  of Qt, and on no Qt Gui, Qt Widgets, Qt platform plugin, X11, OpenGL or fonts, kestrava-site on no
  libcurl either; the client on Qt Widgets, the platform plugins and its Chinese font;
- kestrava-site and kestrava-cli take over the files of the old kestrava: Breaks and Replaces
  "kestrava (<< V)", V newer than 1.6 and not newer than the packages;
- what each holds: its programs, the manual page of each program in /usr/bin, the copyright file and
  changelog.Debian.gz; kestrava-site the systemd unit and every site/system/nginx-*.conf of the
  source under /usr/share/doc/kestrava-site/examples; no file in two packages;
- systemd-analyze verify finds nothing to say about the packaged unit, with the drop-in that its
  comments give for a PostgreSQL password (LoadCredential=, PGPASSFILE=%d/...) and without;
- lintian reports no error and no warning on any package (informational tags are printed only).
Every check runs; the failed ones are listed at the end and the exit code is 1.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_failures import Failures  # noqa: E402

OLD_SINGLE_VERSION = "1.6"  # the last version with one package, kestrava, holding everything

PACKAGES = ("kestrava", "kestrava-site", "kestrava-cli")
PROGRAMS = {  # the commands in /usr/bin of each package
    "kestrava": ["kestrava"],
    "kestrava-site": ["kestrava-site"],
    "kestrava-cli": ["kestrava-cli"],
}
# Libraries and packages of a desktop, which a server's packages must not pull in.
DESKTOP = re.compile(r"^(libqt6gui|libqt6widgets|libqt6opengl|qt6-qpa-plugins|libx11|libxcb|libxkb|libgl|"
                     r"libegl|libwayland|libfontconfig|libfreetype|fonts-)")
UNIT = "usr/lib/systemd/system/kestrava-site.service"
EXAMPLES = "usr/share/doc/kestrava-site/examples"


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


def newer(left, right):
    return subprocess.run(["dpkg", "--compare-versions", left, "gt", right]).returncode == 0


def not_newer(left, right):
    return subprocess.run(["dpkg", "--compare-versions", left, "le", right]).returncode == 0


def relations(field):
    """The package names of a Depends-like field, each with its version constraint ("" without)."""
    found = []
    for item in field.split(","):
        for alternative in item.split("|"):
            match = re.fullmatch(r"\s*([a-z0-9][a-z0-9+.-]*)(?::\S+)?\s*(?:\((.*)\))?\s*", alternative)
            if match:
                found.append((match.group(1), (match.group(2) or "").strip()))
    return found


def fields(deb):
    text = run(["dpkg-deb", "-f", deb])
    result = {}
    for match in re.finditer(r"^([A-Za-z-]+): ?(.*(?:\n .*)*)", text, re.M):
        result[match.group(1)] = match.group(2)
    return result


def contents(deb):
    """Paths (without the leading "./") of the files and links in a package, not of its folders."""
    paths = []
    for line in run(["dpkg-deb", "-c", deb]).splitlines():
        kind, name = line[0], line.split(None, 5)[5]
        name = name.split(" -> ")[0]
        if kind != "d":
            paths.append(name[2:] if name.startswith("./") else name)
    return paths


def changelog_version(source):
    with open(os.path.join(source, "packaging", "changelog"), encoding="utf-8") as changelog:
        top = changelog.readline()
    match = re.match(r"kestrava \(([^)]+)\) ", top)
    return match.group(1) if match else None


def check_versions(control, source, failures):
    versions = {control[name].get("Version") for name in PACKAGES}
    failures.check(len(versions) == 1, f"one version for the three packages: {versions}")
    version = control["kestrava"].get("Version", "")
    failures.check(newer(version, OLD_SINGLE_VERSION),
                   f"the version {version} is newer than {OLD_SINGLE_VERSION}")
    logged = changelog_version(source)
    failures.check(logged == version,
                   f"packaging/changelog's top entry ({logged}) is the packages' version ({version})")
    return version


def check_depends(control, failures):
    for name in PACKAGES:
        depends = [package for package, _ in relations(control[name].get("Depends", ""))]
        print(f"{name} depends on: {', '.join(depends)}")
        if name == "kestrava":
            for needed in ("libqt6widgets6", "qt6-qpa-plugins", "fonts-wqy-microhei"):
                failures.check(needed in depends, f"kestrava depends on {needed}")
            continue
        desktop = [package for package in depends if DESKTOP.match(package)]
        failures.check(not desktop, f"{name} depends on nothing of a desktop: {desktop}")
        qt = sorted(package for package in depends if package.startswith("libqt6"))
        failures.check(qt == ["libqt6core6"], f"{name} depends on Qt Core alone of Qt: {qt}")
    site = [package for package, _ in relations(control["kestrava-site"].get("Depends", ""))]
    failures.check(not any(package.startswith("libcurl") for package in site),
                   f"kestrava-site needs no libcurl: {site}")


def check_takeover(control, version, failures):
    for name in ("kestrava-site", "kestrava-cli"):
        for field in ("Breaks", "Replaces"):
            constraints = [constraint for package, constraint in relations(control[name].get(field, ""))
                           if package == "kestrava"]
            match = re.fullmatch(r"<<\s*(\S+)", constraints[0]) if len(constraints) == 1 else None
            ok = (bool(match) and newer(match.group(1), OLD_SINGLE_VERSION)
                  and not_newer(match.group(1), version))
            failures.check(ok, f"{name} {field}: kestrava (<< V), {OLD_SINGLE_VERSION} < V <= {version}: "
                               f"{control[name].get(field)!r}")
    failures.check("Breaks" not in control["kestrava"] and "Replaces" not in control["kestrava"],
                   "kestrava breaks and replaces nothing")


def check_contents(files, source, failures):
    examples = sorted(os.path.basename(path)
                      for path in glob.glob(os.path.join(source, "site", "system", "nginx-*.conf")))
    failures.check(examples, "site/system holds nginx examples")
    expected = {
        "kestrava": ["usr/lib/kestrava/kestrava", "usr/lib/kestrava/sound.wav",
                     "usr/share/applications/org.kestrava.Kestrava.desktop"],
        "kestrava-site": [UNIT] + [f"{EXAMPLES}/{example}" for example in examples],
        "kestrava-cli": [],
    }
    for name in PACKAGES:
        for program in PROGRAMS[name]:
            expected[name] += [f"usr/bin/{program}", f"usr/share/man/man1/{program}.1.gz"]
        expected[name] += [f"usr/share/doc/{name}/copyright", f"usr/share/doc/{name}/changelog.Debian.gz"]
        for path in expected[name]:
            failures.check(path in files[name], f"{name} holds /{path}")
        commands = sorted(path[len("usr/bin/"):] for path in files[name] if path.startswith("usr/bin/"))
        failures.check(commands == sorted(PROGRAMS[name]),
                       f"{name}'s commands are {PROGRAMS[name]}: {commands}")
    # The old /usr/share/doc/kestrava/examples is gone: the examples are kestrava-site's.
    failures.check(not any("/examples/" in path for path in files["kestrava"]), "kestrava holds no examples")
    seen = {}
    for name in PACKAGES:
        for path in files[name]:
            failures.check(path not in seen, f"/{path} is in {seen.get(path)} and {name}")
            seen[path] = name


def documented_drop_in(unit_text):
    """The drop-in that the unit's comments give for the PostgreSQL password: the comment lines from
    "#   [Service]" on, without "#   "."""
    lines = unit_text.splitlines()
    start = next((at for at, line in enumerate(lines) if line.strip() == "#   [Service]"), None)
    if start is None:
        return None
    drop_in = []
    for line in lines[start:]:
        if not line.startswith("#   "):
            break
        drop_in.append(line[4:])
    return "\n".join(drop_in) + "\n"


def check_unit(site_deb, work, systemd_analyze, failures):
    root = os.path.join(work, "kestrava-site-root")
    run(["dpkg-deb", "-x", site_deb, root])
    with open(os.path.join(root, UNIT), encoding="utf-8") as unit:
        text = unit.read()
    failures.check(re.search(r"^ExecStart=/usr/bin/kestrava-site ", text, re.M),
                   "the unit starts /usr/bin/kestrava-site")
    drop_in = documented_drop_in(text)
    failures.check(drop_in and "LoadCredential=pgpass:" in drop_in and "PGPASSFILE=%d/" in drop_in,
                   f"the unit's comments give a drop-in with LoadCredential= and PGPASSFILE=%d/...: "
                   f"{drop_in!r}")
    # systemd-analyze checks that ExecStart names a program, and the man page named by Documentation=:
    # both are the package's.
    units = os.path.join(work, "units")
    os.makedirs(units)
    with open(os.path.join(units, "kestrava-site.service"), "w", encoding="utf-8") as copy:
        copy.write(text.replace("/usr/bin/kestrava-site", os.path.join(root, "usr/bin/kestrava-site")))
    environment = dict(os.environ, SYSTEMD_UNIT_PATH=units + ":", MANPATH=os.path.join(root, "usr/share/man"))
    for case in ("as shipped", "with the documented drop-in"):
        if case != "as shipped":
            if not drop_in:
                continue
            os.makedirs(os.path.join(units, "kestrava-site.service.d"))
            conf = os.path.join(units, "kestrava-site.service.d", "credential.conf")
            with open(conf, "w", encoding="utf-8") as written:
                written.write(drop_in)
        verify = subprocess.run([systemd_analyze, "verify", "kestrava-site.service"], env=environment,
                                capture_output=True, text=True)
        said = (verify.stdout + verify.stderr).strip()
        failures.check(verify.returncode == 0 and not said, f"systemd-analyze verify, unit {case}: {said}")


def check_lintian(debs, lintian, failures):
    result = subprocess.run([lintian, "--display-info", "--fail-on", "error,warning", *debs],
                            capture_output=True, text=True)
    print("lintian:\n" + (result.stdout + result.stderr).rstrip())
    tags = [line for line in result.stdout.splitlines() if re.match(r"[EW]: ", line)]
    failures.check(result.returncode == 0 and not tags,
                   f"lintian: no error or warning (exit {result.returncode}): {tags}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--lintian", default="lintian")
    parser.add_argument("--systemd-analyze", default="systemd-analyze")
    arguments = parser.parse_args()

    failures = Failures()
    work = tempfile.mkdtemp(prefix="kestrava-packages-")
    try:
        config = os.path.join(arguments.build, "CPackConfig.cmake")
        made = subprocess.run([arguments.cpack, "-G", "DEB", "--config", config, "-B", work],
                              cwd=arguments.build, capture_output=True, text=True)
        if made.returncode != 0:
            print(made.stdout + made.stderr)
            failures.check(False, f"cpack failed ({made.returncode})")
            return 1
        debs = {}
        for deb in sorted(glob.glob(os.path.join(work, "*.deb"))):
            debs[fields(deb)["Package"]] = deb
        if not failures.check(sorted(debs) == sorted(PACKAGES), f"the packages are {PACKAGES}: {sorted(debs)}"):
            return 1
        control = {name: fields(deb) for name, deb in debs.items()}
        files = {name: contents(deb) for name, deb in debs.items()}
        version = check_versions(control, arguments.source, failures)
        check_depends(control, failures)
        check_takeover(control, version, failures)
        check_contents(files, arguments.source, failures)
        check_unit(debs["kestrava-site"], work, arguments.systemd_analyze, failures)
        check_lintian([debs[name] for name in PACKAGES], arguments.lintian, failures)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return failures.verdict("every check passed")


if __name__ == "__main__":
    sys.exit(main())
