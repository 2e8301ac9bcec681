#!/usr/bin/python3
"""The Java tests' PostgreSQL cluster "java", by tests/sql/pgserver.py:

    cluster.py start STATE DIR    starts it in a folder under DIR (the build folder)
    cluster.py stop STATE

As root the server runs as the user postgres, which must be able to reach its
folder: where some folder above DIR is closed to others (a checkout in a
private folder), the cluster goes to the system's temporary folder instead,
as the SQL tests' do."""

import os
import subprocess
import sys

PGSERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "sql", "pgserver.py")


def open_to_others(path):
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & 0o001:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


def main():
    action, state = sys.argv[1], sys.argv[2]
    env = dict(os.environ)
    if action == "start":
        folder = sys.argv[3]
        os.makedirs(folder, exist_ok=True)
        if os.geteuid() != 0 or open_to_others(folder):
            env["TMPDIR"] = folder
        else:
            print("%s is closed to the user postgres: the cluster goes to the temporary folder" % folder)
        command = [sys.executable, PGSERVER, "start", state, "--name", "java"]
    else:
        command = [sys.executable, PGSERVER, "stop", state]
    return subprocess.run(command, env=env).returncode


if __name__ == "__main__":
    sys.exit(main())
