"""The README's SQL examples, unchanged, on the installed Debian packages:
SQLite finds zorvane_sqlite by its name through the loader's path, the
PostgreSQL clusters of the fixture run the system's server, whose extension
directory dpkg filled, and so does the MariaDB server of the fixture, whose
plugin directory is the system's. Nothing here points at the build."""

import os
import shutil
import sqlite3
import tempfile
import unittest

import sqlcases
from mariadbserver import query
from test_mariadb import FUNCTIONS, check_examples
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


class MariaDBPackage(unittest.TestCase):
    SCRIPTS = "/usr/share/mariadb-plugin-zorvane"

    def test_create_function_from_the_package(self):
        # The package's install.sql creates the functions from the library in
        # the server's plugin directory; the examples run on them, and
        # uninstall.sql drops them all.
        listed = "SELECT name, dl FROM mysql.func ORDER BY name;"
        with open(os.path.join(self.SCRIPTS, "install.sql")) as f:
            query(f.read())
        try:
            self.assertEqual(query(listed), [[n.encode(), b"zorvane_mariadb.so"] for n in sorted(FUNCTIONS)])
            self.assertEqual(query("SELECT encry_str_hex('Hello, World!', 'K');"),
                             [[b"69DF83D4B603224C879727B45A639F90"]])
            check_examples(self)
        finally:
            with open(os.path.join(self.SCRIPTS, "uninstall.sql")) as f:
                query(f.read())
        self.assertEqual(query(listed), [])


if __name__ == "__main__":
    unittest.main()
