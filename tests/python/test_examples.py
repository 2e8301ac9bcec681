"""The README's Python examples, files under examples/python/, run with the
installed package against their expected output (NAME.expected). A shell
example finds this interpreter first on PATH as python3. The Dask example
needs a cluster: test_dask runs it."""

import os
import subprocess
import sys
import unittest
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[2] / "examples" / "python"


class Examples(unittest.TestCase):
    def test_each_gives_its_expected_output(self):
        env = {k: v for k, v in os.environ.items() if k != "ZORVANE_KEY"}
        env["PATH"] = os.path.dirname(sys.executable) + os.pathsep + env.get("PATH", "")
        expected_files = sorted(EXAMPLES.glob("*.expected"))
        self.assertTrue(expected_files)
        for expected in expected_files:
            script = next(p for p in EXAMPLES.glob(expected.stem + ".*") if p.suffix != ".expected")
            with self.subTest(script.name):
                command = [sys.executable, script.name] if script.suffix == ".py" else ["sh", script.name]
                done = subprocess.run(command, cwd=EXAMPLES, env=env, capture_output=True, timeout=120)
                self.assertEqual((done.returncode, done.stderr.decode()), (0, ""))
                self.assertEqual(done.stdout.decode(), expected.read_text())


if __name__ == "__main__":
    unittest.main()
