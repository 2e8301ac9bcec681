"""A temporary MariaDB server for the SQL tests: its data directory and its
Unix socket in a directory of the build tree, no network, no root account
but the server's own (root without a password, over the socket).

The server is the system's mariadbd, started as the current user; its plugin
directory is the build's (where zorvane_mariadb.so is) or, for the package
tests, the system's, where dpkg put it.

The CTest fixture:
    mariadbserver.py start STATE [--plugin-dir DIR] [--functions SCRIPT]
    mariadbserver.py stop STATE
STATE is a JSON file that names the server's directory, socket and process;
the server's directory is beside it. SCRIPT (install.sql) is run once the
server is up. Tests reach the server through client() and run()."""

import argparse
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SERVER = shutil.which("mariadbd", path="/usr/sbin:/usr/local/sbin:" + os.environ.get("PATH", "")) or "mariadbd"


def user():
    return pwd.getpwuid(os.geteuid()).pw_name


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    with open("/proc/%d/stat" % pid) as f:  # a zombie has exited
        return f.read().rsplit(")", 1)[1].split()[0] != "Z"


def client_command(socket_path, database=None, raw=True):
    command = ["mariadb", "--no-defaults", "--socket=" + socket_path, "--user=root", "--batch",
               "--skip-column-names", "--default-character-set=utf8mb4"] + (["--raw"] if raw else [])
    return command + ([database] if database else [])


def start(directory, plugin_dir=None, functions=None):
    """Makes a data directory, starts the server on it and gives its record."""
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    data, log = os.path.join(directory, "data"), os.path.join(directory, "server.log")
    socket_path = os.path.join(directory, "s")
    if len(socket_path) > 100:  # a Unix socket's path has room for 107 bytes
        socket_path = os.path.join(tempfile.mkdtemp(prefix="zorvane-mariadb-"), "s")
    with open(log, "ab") as out:
        subprocess.run(["mariadb-install-db", "--no-defaults", "--datadir=" + data, "--user=" + user(),
                        "--auth-root-authentication-method=normal", "--skip-test-db", "--skip-name-resolve"],
                       check=True, stdout=out, stderr=subprocess.STDOUT)
        options = ["--no-defaults", "--datadir=" + data, "--socket=" + socket_path, "--skip-networking",
                   "--pid-file=" + os.path.join(directory, "server.pid"), "--user=" + user(),
                   "--log-error=" + log, "--innodb-flush-log-at-trx-commit=0", "--innodb-doublewrite=0",
                   "--innodb-buffer-pool-size=256M", "--skip-log-bin", "--max-allowed-packet=64M",
                   "--character-set-server=utf8mb4", "--collation-server=utf8mb4_bin"]
        if plugin_dir:
            options.append("--plugin-dir=" + os.path.abspath(plugin_dir))
        # its own session, and no pipe of ours: CTest waits for the pipes it gave
        server = subprocess.Popen([SERVER] + options, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.STDOUT, start_new_session=True)
    record = {"directory": directory, "socket": socket_path, "pid": server.pid}
    deadline = time.monotonic() + 60
    while subprocess.run(["mariadb-admin", "--no-defaults", "--socket=" + socket_path, "--user=root", "ping"],
                         capture_output=True).returncode != 0:
        if server.poll() is not None or time.monotonic() > deadline:
            stop(record)
            with open(log, errors="replace") as f:
                sys.stderr.write(f.read())
            raise RuntimeError("the MariaDB server did not start")
        time.sleep(0.1)
    if functions:
        with open(functions, "rb") as f:
            created = subprocess.run(client_command(socket_path), input=f.read(), capture_output=True)
        if created.returncode != 0:
            stop(record)
            raise RuntimeError("%s failed: %s" % (functions, created.stderr.decode(errors="replace")))
    return record


def stop(record):
    pid = record.get("pid")
    if pid and alive(pid):
        os.kill(pid, signal.SIGTERM)
        deadline = time.monotonic() + 60
        while alive(pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        if alive(pid):
            os.kill(pid, signal.SIGKILL)
    socket_dir = os.path.dirname(record["socket"])
    if socket_dir != record["directory"]:
        shutil.rmtree(socket_dir, ignore_errors=True)
    shutil.rmtree(record["directory"], ignore_errors=True)


def record_of():
    with open(os.environ["ZORVANE_MARIADB_STATE"]) as f:
        return json.load(f)


def run(script, database=None, force=False, raw=True):
    """Runs script (text or bytes) in the mariadb client against the server of
    the fixture (ZORVANE_MARIADB_STATE): the CompletedProcess, output as bytes,
    one row a line, fields split by tabs, NULL as NULL; with raw=False the
    client escapes tabs, newlines and zero bytes in values, as it does by
    default."""
    command = client_command(record_of()["socket"], database, raw) + (["--force"] if force else [])
    data = script.encode("utf-8") if isinstance(script, str) else script
    return subprocess.run(command, input=data, capture_output=True)


def query(script, database=None):
    """The output of script, as rows of fields (bytes), or AssertionError."""
    done = run(script, database)
    if done.returncode != 0:
        raise AssertionError("mariadb failed: %s" % done.stderr.decode(errors="replace"))
    return [line.split(b"\t") for line in done.stdout.split(b"\n")[:-1]]


def failure(statement, database=None):
    """What statement fails with: (error number, SQLSTATE, message) and the
    conditions it left, as SHOW WARNINGS gives them (level, number, message)."""
    done = run(statement.rstrip().rstrip(";") + ";\nSHOW WARNINGS;\n", database, force=True)
    match = re.search(rb"^ERROR (\d+) \((\w+)\) at line \d+: (.*)$", done.stderr, re.M)
    assert match, "%s did not fail: %r" % (statement, done.stderr)
    error = (int(match.group(1)), match.group(2).decode(), match.group(3).decode(errors="replace"))
    conditions = [tuple(line.decode(errors="replace").split("\t")) for line in done.stdout.split(b"\n")[:-1]]
    return error, conditions


def database(name):
    """A fresh database `name`; the functions are the server's, in every one."""
    query("DROP DATABASE IF EXISTS %s; CREATE DATABASE %s;" % (name, name))
    return name


def binary(value):
    """An SQL literal of bytes (NULL for None)."""
    return "NULL" if value is None else "X'%s'" % value.hex()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["start", "stop"])
    parser.add_argument("state")
    parser.add_argument("--plugin-dir")
    parser.add_argument("--functions")
    args = parser.parse_args()
    if os.path.exists(args.state):  # left over by a run that was stopped
        with open(args.state) as f:
            stop(json.load(f))
        os.remove(args.state)
    if args.action == "start":
        directory = os.path.splitext(os.path.abspath(args.state))[0]
        record = start(directory, args.plugin_dir, args.functions)
        with open(args.state, "w") as f:
            json.dump(record, f)


if __name__ == "__main__":
    main()
