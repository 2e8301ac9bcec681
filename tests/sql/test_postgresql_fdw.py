"""The extension beyond one server: a partitioned table on the cluster `main`
with one local partition and one on the cluster `peer`, through postgres_fdw
on loopback. With the extension listed in the foreign server's `extensions`
option, filters and aggregates on the functions run on the server that holds
the rows; a plain select list is evaluated locally. The results equal those
of one server that holds every row."""

import os
import re
import unittest

import sqlcases
from pgsql import database, psql
import pgserver

EXAMPLES = os.path.join(sqlcases.ROOT, "examples", "postgresql")
PARTITIONWISE = "SET enable_partitionwise_aggregate = on;\n"
QUERIES = {
    "refused per region": "SELECT region, count(*) FROM {t} WHERE try_decry_str_hex(note_hex, 'K') IS NULL"
                          " GROUP BY region ORDER BY region",
    "decrypted per region": "SELECT region, count(try_decry_str_hex(note_hex, 'K')),"
                            " sum(length(try_decry_str_hex(note_hex, 'K'))) FROM {t} GROUP BY region ORDER BY region",
    "damaged rows": "SELECT region, id, hex_cipher_problem(note_hex) FROM {t}"
                    " WHERE hex_cipher_problem(note_hex) IS NOT NULL ORDER BY region, id",
    "select list": "SELECT region, id, try_decry_str_hex(note_hex, 'K') FROM {t} ORDER BY region, id",
}


def example(name):
    with open(os.path.join(EXAMPLES, name), encoding="utf-8") as f:
        return f.read()


def remote_sql(plan):
    return [line.split("Remote SQL: ", 1)[1] for line in plan.splitlines() if "Remote SQL: " in line]


class TwoServers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The README's recipe, as it stands, then more rows of every kind.
        cls.db, shard = database("fdw", extension=False), database("shard", cluster="peer", extension=False)
        psql(shard, example("fdw-shard.sql"), cluster="peer")
        peer = pgserver.connection("peer")
        cls.recipe = psql(cls.db, example("fdw.sql"), variables=[("shard_host", "127.0.0.1"),
                                                                 ("shard_port", peer["PGPORT"]),
                                                                 ("shard_db", shard)])
        texts = ["account %d" % i for i in range(4000)]
        hexes = sqlcases.des_ecb_hex([t.encode() for t in texts], b"K")
        for i in range(0, 4000, 37):  # bad digits, odd lengths and partial blocks
            hexes[i] = [hexes[i][:5] + "g" + hexes[i][6:], hexes[i][:-1], hexes[i] + "0A0B"][i % 3]
        rows = ",".join("(%d, %d, '%s')" % (1 + i % 2, 10 + i, h) for i, h in enumerate(hexes))
        psql(cls.db, "INSERT INTO accounts VALUES %s; ANALYZE accounts;"
                     "CREATE TABLE one_server AS SELECT * FROM accounts; ANALYZE one_server;" % rows)

    def test_recipe_output(self):
        self.assertEqual(self.recipe, "1|1\n2|1\n"
                                      "1|2|byte 1 is 'z', not a hex digit\n"
                                      "2|3|31 hex digits: the last one is unpaired\n"
                                      "2|4|byte 9 is 'z', not a hex digit\n")

    def test_functions_run_where_the_rows_are(self):
        for name in ("refused per region", "decrypted per region", "damaged rows"):
            plan = psql(self.db, PARTITIONWISE + "EXPLAIN (VERBOSE, COSTS OFF) %s;" % QUERIES[name].format(t="accounts"))
            shipped = remote_sql(plan)
            self.assertEqual(len(shipped), 1, plan)
            function = re.search(r"(try_decry_str_hex|hex_cipher_problem)", QUERIES[name]).group(1)
            self.assertIn("public.%s(note_hex" % function, shipped[0], plan)
            if name != "damaged rows":
                self.assertIn("GROUP BY", shipped[0], plan)  # the aggregate too
        # a plain select list is evaluated here: only the columns are fetched
        plan = psql(self.db, "EXPLAIN (VERBOSE, COSTS OFF) %s;" % QUERIES["select list"].format(t="accounts"))
        shipped = remote_sql(plan)
        self.assertEqual(len(shipped), 1, plan)
        self.assertTrue(shipped[0].startswith("SELECT region, id, note_hex FROM public.accounts_2"), plan)
        self.assertNotIn("try_decry_str_hex", shipped[0], plan)

    def test_results_equal_one_servers(self):
        for name, query in QUERIES.items():
            spread = psql(self.db, PARTITIONWISE + query.format(t="accounts") + ";")
            self.assertEqual(spread, psql(self.db, query.format(t="one_server") + ";"), name)
            self.assertGreater(spread.count("\n"), 1, name)
        self.assertEqual(psql(self.db, "SELECT count(*) FROM accounts_2;"),
                         psql(self.db, "SELECT count(*) FROM one_server WHERE region = 2;"))

    def test_without_the_option_nothing_is_shipped(self):
        query = QUERIES["refused per region"].format(t="accounts")
        try:
            psql(self.db, "ALTER SERVER shard2 OPTIONS (DROP extensions);")
            plan = psql(self.db, PARTITIONWISE + "EXPLAIN (VERBOSE, COSTS OFF) %s;" % query)
            shipped = remote_sql(plan)
            self.assertEqual(len(shipped), 1, plan)
            self.assertNotIn("try_decry_str_hex", shipped[0], plan)
            self.assertEqual(psql(self.db, PARTITIONWISE + query + ";"),
                             psql(self.db, QUERIES["refused per region"].format(t="one_server") + ";"))
        finally:
            psql(self.db, "ALTER SERVER shard2 OPTIONS (ADD extensions 'zorvane');")


if __name__ == "__main__":
    unittest.main()
