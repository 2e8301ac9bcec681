"""The README's SQL examples, unchanged, on the installed Debian packages:
SQLite finds zorvane_sqlite by its name through the loader's path, and the
PostgreSQL clusters of the fixture run the system's server, whose extension
directory dpkg filled. Nothing here points at the build."""

import os
import shutil
import sqlite3
import tempfile
import unittest

import sqlcases
from test_postgresql import Examples as PostgreSQLExamples  # noqa: F401 (run here too)
from test_postgresql_fdw import TwoServers  # noqa: F401 (the fdw recipe, on two servers)

SHELL = shutil.which("sqlite3")
ENV = {k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"}


class SQLiteExamples(unittest.TestCase):
    def test_loaded_by_name(self):
        with tempfile.TemporaryDirectory() as work:  # nothing of ours in the directory
            db = sqlite3.connect(os.path.join(work, "t.db"))
            db.enable_load_extension(True)
            db.load_extension("zorvane_sqlite")
            self.assertEqual(db.execute("SELECT encry_str_hex('Hello, World!', 'K')").fetchone(),
                             ("69DF83D4B603224C879727B45A639F90",))

    def test_readme_csv_recipe(self):
        rows, expected = sqlcases.sqlite_csv_recipe(SHELL, ENV)
        self.assertEqual(rows, expected)

    def test_example_files(self):
        examples = sqlcases.run_sqlite_examples(SHELL, ENV)
        self.assertTrue(examples)
        for path, run, expected in examples:
            self.assertEqual(run, (0, "", expected), path)


if __name__ == "__main__":
    unittest.main()
