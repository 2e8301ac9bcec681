#!/usr/bin/python3
"""Runs a Java command for CTest.

usage: run_java.py [--state STATE] [--expected FILE] -- COMMAND...

--state: a state file of tests/sql/pgserver.py; the cluster "java" becomes
the JDBC URL, in the environment as ZORVANE_JDBC_URL and in place of any
argument @JDBC_URL@. --expected: the command's standard output must be this
file byte for byte. The command must exit 0, and its standard error must hold
no warning of -Xcheck:jni."""

import argparse
import json
import os
import re
import subprocess
import sys

# What -Xcheck:jni prints for a misuse of JNI that it lets pass.
JNI_WARNING = re.compile(rb"^(Warning: |WARNING in native method)", re.MULTILINE)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state")
    parser.add_argument("--expected")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    env = dict(os.environ)
    command = args.command
    if args.state:
        with open(args.state) as f:
            cluster = json.load(f)["java"]
        url = "jdbc:postgresql://127.0.0.1:%d/postgres?user=postgres" % cluster["port"]
        env["ZORVANE_JDBC_URL"] = url
        command = [url if word == "@JDBC_URL@" else word for word in command]
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE if args.expected else None,
                          stderr=subprocess.PIPE)
    sys.stderr.buffer.write(done.stderr)
    if JNI_WARNING.search(done.stderr):
        print("-Xcheck:jni warned: a misuse of JNI")
        return 1
    if args.expected:
        with open(args.expected, "rb") as f:
            expected = f.read()
        if done.stdout != expected:
            sys.stdout.write("--- expected\n%s--- printed\n%s" % (expected.decode(errors="replace"),
                                                                   done.stdout.decode(errors="replace")))
            return 1
    return done.returncode


if __name__ == "__main__":
    sys.exit(main())
