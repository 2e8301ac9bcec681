"""A disk that fills up during a run: the tool reports it, leaves the old
output file as it was and leaves nothing else behind. One case for the tool
on Linux (tests/cli/test_cli.py) and under Wine
(tests/windows/tool/test_tool.py); the small disk is a tmpfs, so it needs
root, and the case is skipped without it."""

import os
import subprocess


def check_the_old_output_is_left(test, run):
    """`test` is a folder.Folder; `run(args)` runs the tool with the test's
    folder as its working directory and returns the CompletedProcess."""
    mount = test.path("small")
    os.mkdir(mount)
    made = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=128k", "tmpfs", mount], capture_output=True)
    if made.returncode != 0:
        test.skipTest("cannot mount a tmpfs here (needs root): " + made.stderr.decode().strip())
    test.addCleanup(subprocess.run, ["umount", mount], check=True)
    old = b"the output of an earlier run\n" * 100
    with open(os.path.join(mount, "out"), "wb") as f:
        f.write(old)
    test.write("in", b"record\n" * 10_000)  # 330,000 bytes of digests
    result = run(["md5", "-i", "in", "-o", "small/out"])
    test.assertEqual(result.returncode, 3)
    test.assertEqual(result.stderr, b"zorvane: cannot write 'small/out': No space left on device\n"
                                    b"zorvane: 'small/out' is left as it was\n")
    with open(os.path.join(mount, "out"), "rb") as f:
        test.assertEqual(f.read(), old)
    test.assertEqual(os.listdir(mount), ["out"])
