#!/usr/bin/python3
"""A PostgreSQL 15 server of the tests' own: a cluster in a folder, on a free port of 127.0.0.1.

As a module: PostgresServer(folder, port=None) with start(), stop(mode), uri(dbname),
create_database(name) and drop_database(name). The cluster lives in folder/data, its unix socket in
folder/socket and its log in folder/server.log; the superuser is `postgres`, trusted without a
password. initdb and the server refuse to run as root, so under root they run as the system user
`postgres`, which is given the folder.

As a command, for the CTest fixture:
  postgres_server.py start FOLDER     a fresh cluster, running; writes FOLDER/uri, the base URI
                                      postgresql://postgres@127.0.0.1:PORT/ that a test appends a
                                      database name to. A server left running in FOLDER by an aborted
                                      run is stopped and its folder wiped first.
  postgres_server.py stop FOLDER      stops the server of FOLDER, if one runs.
  postgres_server.py selftest FOLDER  checks a crash and a restart on the same data, in FOLDER.

Only the standard library: /usr/bin/python3 runs it.
"""

import os
import shutil
import socket
import subprocess
import sys
import time
from pathlib import Path

# Debian's PostgreSQL 15, wherever else copies of its programs may be.
BIN = Path("/usr/lib/postgresql/15/bin")
SUPERUSER = "postgres"
# The system user that runs the cluster when the tests run as root.
SYSTEM_USER = "postgres"
# Settings for a server that only tests use. fsync=off only skips flushing to the disk: a crash of the
# server (an immediate stop) still keeps every committed transaction, since the kernel holds the
# writes; only a crash of the whole machine could lose them.
SETTINGS = {
    "fsync": "off",
    "listen_addresses": "'127.0.0.1'",
    # Room for the pools of the suites that ctest runs side by side.
    "max_connections": "200",
    "log_min_messages": "warning",
}


class PostgresError(RuntimeError):
    pass


class PostgresServer:
    def __init__(self, folder, port=None):
        self.folder = Path(folder).resolve()
        self.data = self.folder / "data"
        self.socket_dir = self.folder / "socket"
        self.log = self.folder / "server.log"
        self.port = port

    # --- the cluster ---------------------------------------------------------------------------

    def start(self):
        """Starts the server, making the cluster first when the folder has none. A cluster that
        exists keeps its data and its port, so that a restart comes back where it was."""
        if not (self.data / "PG_VERSION").exists():
            self._make_cluster()
        elif self.port is None:
            self.port = self._configured_port()
        self._pg_ctl("start", "-w", "-t", "30", "-l", str(self.log), what="start the server")

    def stop(self, mode="fast"):
        """Stops the server: `fast` ends the sessions and shuts down cleanly, `immediate` kills it as
        a crash would (the next start recovers from the write-ahead log). Nothing when it is down."""
        if mode not in ("fast", "immediate"):
            raise ValueError(f"stop mode {mode!r}: fast or immediate")
        if self.running():
            self._pg_ctl("stop", "-w", "-t", "30", "-m", mode, what=f"stop the server ({mode})")

    def running(self):
        if not (self.data / "PG_VERSION").exists():
            return False
        # pg_ctl status: 0 running, 3 not running, 4 no data folder it can read.
        status = self._run([BIN / "pg_ctl", "status", "-D", str(self.data)], check=False)
        return status.returncode == 0

    def uri(self, dbname=""):
        if self.port is None:
            raise PostgresError(f"no server in {self.folder} yet: start() it first")
        return f"postgresql://{SUPERUSER}@127.0.0.1:{self.port}/{dbname}"

    def create_database(self, name):
        self.sql(f"CREATE DATABASE {quote_identifier(name)} TEMPLATE template0")

    def drop_database(self, name):
        self.sql(f"DROP DATABASE IF EXISTS {quote_identifier(name)} WITH (FORCE)")

    def sql(self, statement, dbname="postgres"):
        """Runs one statement through psql over TCP and returns its rows' text, unaligned,
        fields separated by |."""
        result = subprocess.run(
            [BIN / "psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", self.uri(dbname),
             "-c", statement],
            stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if result.returncode != 0:
            raise PostgresError(f"psql on {self.uri(dbname)} failed for {statement!r}: "
                                f"{result.stderr.strip()}")
        return result.stdout.strip()

    # --- how ---------------------------------------------------------------------------------

    def _make_cluster(self):
        self.folder.mkdir(parents=True, exist_ok=True)
        self.socket_dir.mkdir(exist_ok=True)
        if as_root():
            shutil.chown(self.folder, SYSTEM_USER, SYSTEM_USER)
            shutil.chown(self.socket_dir, SYSTEM_USER, SYSTEM_USER)
            if self._run(["test", "-w", str(self.folder)], check=False).returncode != 0:
                raise PostgresError(f"the user {SYSTEM_USER} cannot write in {self.folder}: every "
                                    f"folder above it must let others through (chmod o+x)")
        self._run([BIN / "initdb", "-D", str(self.data), "-U", SUPERUSER, "--auth=trust", "--no-sync",
                   "-E", "UTF8", "--locale=C.UTF-8", "--no-instructions"], what="make the cluster")
        if self.port is None:
            self.port = free_port()
        settings = dict(SETTINGS, port=str(self.port),
                        unix_socket_directories=f"'{self.socket_dir}'")
        # Later lines win, so these override initdb's.
        with open(self.data / "postgresql.conf", "a", encoding="utf-8") as conf:
            conf.write("\n# The tests' server (tests/support/postgres_server.py)\n")
            conf.writelines(f"{name} = {value}\n" for name, value in settings.items())

    def _configured_port(self):
        port = None
        for line in (self.data / "postgresql.conf").read_text(encoding="utf-8").splitlines():
            name, _, value = line.partition("=")
            if name.strip() == "port":
                port = int(value.split("#")[0].strip())
        if port is None:
            raise PostgresError(f"{self.data}/postgresql.conf sets no port")
        return port

    def _pg_ctl(self, *arguments, what):
        self._run([BIN / "pg_ctl", "-D", str(self.data), *arguments], what=what)

    def _run(self, command, what=None, check=True):
        """Runs a program of the server's, as the system user `postgres` under root. Its output is
        kept for the error message; the server started by pg_ctl writes to the log instead, so that
        it holds no pipe of ours open."""
        command = [str(part) for part in command]
        if as_root():
            command = ["runuser", "-u", SYSTEM_USER, "--", *command]
        result = subprocess.run(command, cwd=self.folder, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True)
        if check and result.returncode != 0:
            log = self.log.read_text(errors="replace")[-2000:] if self.log.exists() else ""
            raise PostgresError(f"could not {what} in {self.folder}: {' '.join(command)} exited with "
                                f"{result.returncode}\n{result.stdout}{result.stderr}"
                                + (f"\nserver.log ends with:\n{log}" if log else ""))
        return result


def as_root():
    return os.geteuid() == 0


def free_port():
    """A TCP port of 127.0.0.1 that nothing listens on now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def quote_identifier(name):
    return '"' + name.replace('"', '""') + '"'


# --- the command line ---------------------------------------------------------------------------

def start_fresh(folder):
    """A fresh cluster in folder, running, with its base URI in folder/uri."""
    server = PostgresServer(folder)
    if server.data.exists():
        server.stop("immediate")
    shutil.rmtree(server.folder, ignore_errors=True)
    server.start()
    (server.folder / "uri").write_text(server.uri() + "\n", encoding="utf-8")
    return server


def stop(folder):
    PostgresServer(folder).stop("fast")


def selftest(folder):
    """A committed row outlives a crash and a fast stop, on the same port; a stale server is replaced
    by a new start; a stopped server refuses connections."""
    first = start_fresh(folder)
    first_pid = postmaster_pid(first)
    server = start_fresh(folder)
    try:
        check(gone(first_pid), f"the stale server (pid {first_pid}) still runs")
        server.create_database("kept")
        server.sql("CREATE TABLE t (v text); INSERT INTO t VALUES ('committed')", dbname="kept")
        port = server.port
        for mode in ("immediate", "fast"):
            server.stop(mode)
            check(not server.running(), f"the server runs after a {mode} stop")
            check(refused(port), f"port {port} still accepts connections after a {mode} stop")
            # A new object, as a test that comes back later would make.
            server = PostgresServer(folder)
            server.start()
            check(server.port == port, f"came back on port {server.port}, not {port}")
            rows = server.sql("SELECT v FROM t", dbname="kept")
            check(rows == "committed", f"after a {mode} stop the table holds {rows!r}")
        server.drop_database("kept")
        names = server.sql("SELECT datname FROM pg_database WHERE datname = 'kept'")
        check(names == "", "the dropped database is still listed")
    finally:
        server.stop("fast")
    shutil.rmtree(server.folder)
    print("postgres_server selftest: passed")


def postmaster_pid(server):
    return int((server.data / "postmaster.pid").read_text().split("\n", 1)[0])


def gone(pid, seconds=5):
    """Whether the process pid ends within seconds. It may outlive the removal of its pid file, which
    is all that pg_ctl waits for, by a moment."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.05)
    return False


def refused(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
    except ConnectionRefusedError:
        return True
    return False


def check(condition, message):
    if not condition:
        raise PostgresError(message)


def main(argv):
    commands = {"start": start_fresh, "stop": stop, "selftest": selftest}
    if len(argv) != 3 or argv[1] not in commands:
        print(f"usage: {argv[0]} start|stop|selftest FOLDER", file=sys.stderr)
        return 2
    began = time.monotonic()
    try:
        server = commands[argv[1]](argv[2])
    except PostgresError as error:
        print(f"postgres_server {argv[1]}: {error}", file=sys.stderr)
        return 1
    if argv[1] == "start":
        print(f"postgres_server: {server.uri()} from {server.folder}, "
              f"started in {time.monotonic() - began:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
