"""Temporary PostgreSQL clusters for the SQL tests, each in a directory of its
own, on a Unix socket there and on a free loopback port.

A cluster runs the server's own binaries, either as installed (the package
tests, where dpkg put the extension) or copied into a private tree that mirrors
the server's directories and holds the built extension, installed there with
DESTDIR: the tests never write into the system's directories, so builds of
several checkouts can run their tests at once. As root, the server runs as the
user postgres.

The CTest fixture:
    pgserver.py start STATE [--build BUILD --cmake CMAKE] [--name NAME ...]
    pgserver.py stop STATE
STATE is a JSON file that names each cluster's directory and connection;
tests read it through connection(). Without --build the installed extension
is used."""

import argparse
import json
import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def pg_config(what):
    return subprocess.run(["pg_config", "--" + what], capture_output=True, text=True, check=True).stdout.strip()


def as_server_user():
    """The command prefix that runs a server program: as postgres when we are root."""
    return ["runuser", "-u", "postgres", "--"] if os.geteuid() == 0 else []


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def private_tree(root, build, cmake):
    """A copy of the server's directories under root with the built extension in
    it: the server finds its share and library directories next to its binary."""
    bindir, sharedir, pkglibdir = pg_config("bindir"), pg_config("sharedir"), pg_config("pkglibdir")
    os.makedirs(root + bindir)
    for program in ("postgres", "initdb", "pg_ctl"):
        shutil.copy2(os.path.join(bindir, program), root + bindir)  # copies: a link resolves back
    for directory in (sharedir, os.path.join(sharedir, "extension"), pkglibdir):
        os.makedirs(root + directory, exist_ok=True)
        for entry in os.listdir(directory):
            target = os.path.join(directory, entry)
            # the extension's own files come from the build, never from an install
            if not (entry == "extension" and directory == sharedir) and not entry.startswith("zorvane"):
                os.symlink(target, root + target)
    subprocess.run([cmake, "--install", build, "--component", "postgresql"], check=True,
                   env=dict(os.environ, DESTDIR=root), stdout=subprocess.DEVNULL)
    return root + bindir


def start(name, build=None, cmake=None):
    """Starts a cluster and gives its record: directory, bin, host (socket
    directory) and port."""
    directory = tempfile.mkdtemp(prefix="zorvane-pg-%s-" % name)
    os.chmod(directory, 0o755)
    bindir = private_tree(os.path.join(directory, "tree"), build, cmake) if build else pg_config("bindir")
    data, log = os.path.join(directory, "data"), os.path.join(directory, "server.log")
    if os.geteuid() == 0:
        postgres = pwd.getpwnam("postgres")
        os.chown(directory, postgres.pw_uid, postgres.pw_gid)
    # A Unix socket's path has room for 107 bytes: a deep build folder keeps
    # its socket in a short folder of its own under /tmp.
    host = directory
    if len(directory) + len("/.s.PGSQL.65535") > 107:
        host = tempfile.mkdtemp(prefix="zorvane-pg-", dir="/tmp")
        os.chmod(host, 0o755)
        if os.geteuid() == 0:
            os.chown(host, postgres.pw_uid, postgres.pw_gid)
    run = as_server_user()
    subprocess.run(run + [os.path.join(bindir, "initdb"), "-D", data, "-A", "trust", "-U", "postgres",
                          "-E", "UTF8", "--locale=C", "--no-sync"], check=True, stdout=subprocess.DEVNULL)
    for attempt in range(5):
        port = free_port()
        options = ("-c listen_addresses=127.0.0.1 -p %d -k %s -c fsync=off -c synchronous_commit=off"
                   " -c full_page_writes=off" % (port, host))
        started = subprocess.run(run + [os.path.join(bindir, "pg_ctl"), "-D", data, "-l", log, "-w", "-t", "60",
                                        "-o", options, "start"], stdout=subprocess.DEVNULL)
        if started.returncode == 0:
            return {"name": name, "directory": directory, "bin": bindir, "host": host, "port": port}
        time.sleep(0.2)  # the port was taken in between: try another
    with open(log) as f:
        sys.stderr.write(f.read())
    raise RuntimeError("the server of cluster %s did not start" % name)


def stop(record):
    data = os.path.join(record["directory"], "data")
    if os.path.isdir(data):
        subprocess.run(as_server_user() + [os.path.join(record["bin"], "pg_ctl"), "-D", data, "-m", "fast", "-w",
                                           "stop"], stdout=subprocess.DEVNULL)
    shutil.rmtree(record["directory"], ignore_errors=True)
    if record["host"] != record["directory"]:
        shutil.rmtree(record["host"], ignore_errors=True)


def connection(name="main"):
    """The libpq environment of a cluster of the fixture, from ZORVANE_PG_STATE."""
    with open(os.environ["ZORVANE_PG_STATE"]) as f:
        record = json.load(f)[name]
    return {"PGHOST": record["host"], "PGPORT": str(record["port"]), "PGUSER": "postgres",
            "PGDATABASE": "postgres"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["start", "stop"])
    parser.add_argument("state")
    parser.add_argument("--build")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--name", action="append")
    args = parser.parse_args()
    if os.path.exists(args.state):  # left over by a run that was stopped
        with open(args.state) as f:
            for record in json.load(f).values():
                stop(record)
        os.remove(args.state)
    if args.action == "start":
        clusters = {}
        try:
            for name in args.name or ["main"]:
                clusters[name] = start(name, args.build, args.cmake)
        except BaseException:
            for record in clusters.values():
                stop(record)
            raise
        with open(args.state, "w") as f:
            json.dump(clusters, f)


if __name__ == "__main__":
    main()
