"""The SQL extensions' Debian packages, for the fixture of the package tests:

    packages.py make DIR --build BUILD --cpack CPACK   makes them into DIR
    packages.py install DIR                            dpkg -i, then checks them
    packages.py purge DIR                              dpkg -P, then checks that nothing is left

Each dpkg run holds /tmp/zorvane-packages.lock, which the other package tests
take too. As root."""

import argparse
import fcntl
import glob
import os
import subprocess
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PACKAGES = {  # file name pattern: what the package must depend on, and where its files go
    "postgresql-*-zorvane_*.deb": ("postgresql-", ["/usr/lib/postgresql/", "/usr/share/postgresql/",
                                                   "/usr/share/doc/postgresql-"]),
    "libsqlite3-mod-zorvane_*.deb": ("libsqlite3-0", ["/usr/lib/%s/zorvane_sqlite.so",
                                                      "/usr/share/doc/libsqlite3-mod-zorvane/"]),
    "mariadb-plugin-zorvane_*.deb": ("mariadb-server", ["/usr/lib/mysql/plugin/zorvane_mariadb.so",
                                                        "/usr/share/mariadb-plugin-zorvane/install.sql",
                                                        "/usr/share/doc/mariadb-plugin-zorvane/"]),
}


def fail(message):
    sys.exit("packages.py: " + message)


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


def debs(directory):
    """The .deb files in directory, with their package names."""
    out = []
    for pattern in PACKAGES:
        found = glob.glob(os.path.join(directory, pattern))
        if len(found) != 1:
            fail("%s: %d files match %s" % (directory, len(found), pattern))
        out.append((pattern, found[0], run(["dpkg-deb", "-f", found[0], "Package"]).stdout.strip()))
    return out


def files_of(deb):
    """The files (not directories) that a .deb holds, as absolute paths."""
    listing = run(["dpkg-deb", "-c", deb], check=True).stdout.splitlines()
    return [line.split()[5][1:] for line in listing if not line.startswith("d")]


def dpkg(*arguments):
    with open("/tmp/zorvane-packages.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return run(["dpkg"] + list(arguments))


def installed(package):
    status = run(["dpkg-query", "-W", "-f", "${Status}", package]).stdout
    return status.endswith(" installed")


def make(directory, build, cpack):
    made = run([cpack, "-G", "DEB", "-D", "CPACK_COMPONENTS_ALL=postgresql;sqlite;mariadb", "-B", directory], cwd=build)
    if made.returncode != 0:
        fail("cpack failed:\n" + made.stdout + made.stderr)
    for pattern, deb, package in debs(directory):
        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout.strip()
        print("%s: Depends: %s" % (os.path.basename(deb), depends))
        for path in files_of(deb):
            print("    " + path)
        if not any(d.strip().startswith(PACKAGES[pattern][0]) for d in depends.split(",")):
            fail("%s does not depend on %s*" % (package, PACKAGES[pattern][0]))


def install(directory):
    arch = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).stdout.strip()
    found = debs(directory)
    for pattern, deb, package in found:
        if installed(package):  # left by a run that was stopped
            dpkg("-P", package)
        for path in files_of(deb):
            if os.path.lexists(path):
                fail("%s is there already, outside dpkg (an install from the build?): remove it first" % path)
    done = dpkg("-i", *[deb for _, deb, _ in found])
    if done.returncode != 0:
        fail("dpkg -i failed:\n" + done.stdout + done.stderr)
    for pattern, deb, package in found:
        paths = files_of(deb)
        for place in PACKAGES[pattern][1]:
            place = place.replace("%s", arch)
            if not any(path.startswith(place) for path in paths):
                fail("%s has nothing in %s" % (package, place))
        with open(os.path.join(ROOT, "LICENSE"), "rb") as f, \
                open("/usr/share/doc/%s/copyright" % package, "rb") as g:
            if f.read() != g.read():
                fail("/usr/share/doc/%s/copyright is not the licence" % package)
        print("installed %s: %s" % (package, ", ".join(paths)))


def purge(directory):
    found = debs(directory)
    done = dpkg("-P", *[package for _, _, package in found])
    if done.returncode != 0:
        fail("dpkg -P failed:\n" + done.stdout + done.stderr)
    for _, deb, package in found:
        if installed(package):
            fail("%s is still installed" % package)
        left = [path for path in files_of(deb) + ["/usr/share/doc/%s" % package] if os.path.lexists(path)]
        if left:
            fail("dpkg -P %s left %s" % (package, ", ".join(left)))
    print("purged, nothing left: " + ", ".join(package for _, _, package in found))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["make", "install", "purge"])
    parser.add_argument("directory")
    parser.add_argument("--build")
    parser.add_argument("--cpack", default="cpack")
    args = parser.parse_args()
    if args.action == "make":
        make(args.directory, args.build, args.cpack)
    elif args.action == "install":
        install(args.directory)
    else:
        purge(args.directory)


if __name__ == "__main__":
    main()
