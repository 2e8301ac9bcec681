"""The package on a real Dask cluster: a scheduler and two worker processes
on loopback, a CSV dataset of 1,000,000 rows in 8 partitions decrypted with
map_partitions and the batch call (examples/python/dask_decrypt.py), equal to
a single-process run. The workers have the key in their environment; this
process does not. A pickled TextCipher sent with the tasks gives the same."""

import glob
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import dask.dataframe as dd
import pandas
from distributed import Client

import zorvane

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "python" / "dask_decrypt.py"
KEY = b"dask-key"
ROWS, PARTITIONS = 1_000_000, 8


def dataset(folder):
    """8 CSV files of 125,000 rows: an id, a name, and `secret`, the cipher text
    of a text with non-ASCII letters; one row in 100 has no secret, one in 250
    a bad one."""
    texts = [f"customer {i}: Zoë Müller-Łukasz #{i * 7919 % 100003}".encode() for i in range(ROWS)]
    hexes = zorvane.encry_str_hex_many(texts, KEY)
    per_file = ROWS // PARTITIONS
    for part in range(PARTITIONS):
        lines = ["id,name,secret"]
        for i in range(part * per_file, (part + 1) * per_file):
            secret = "" if i % 100 == 0 else "not hex" if i % 250 == 0 else hexes[i]
            lines.append(f"{i},name {i},{secret}")
        Path(folder, f"part-{part}.csv").write_text("\n".join(lines) + "\n")


class Cluster:
    """A scheduler and two worker processes on 127.0.0.1, stopped at exit."""

    def __init__(self, folder):
        self.folder = folder
        self.processes = []
        self.file = os.path.join(folder, "scheduler.json")
        base = {k: v for k, v in os.environ.items() if k != "ZORVANE_KEY"}
        common = ["--no-dashboard"]
        self.start([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                    "--scheduler-file", self.file] + common, base)
        deadline = time.monotonic() + 60
        while not os.path.exists(self.file):
            if time.monotonic() > deadline:
                raise RuntimeError("the scheduler did not start")
            time.sleep(0.1)
        for n in range(2):
            self.start([sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", self.file,
                        "--nworkers", "1", "--nthreads", "2", "--host", "127.0.0.1", "--name", f"worker-{n}",
                        "--local-directory", os.path.join(folder, f"worker-{n}")] + common,
                       {**base, "ZORVANE_KEY": KEY.decode()})

    def address(self):
        with open(self.file) as f:
            return json.load(f)["address"]

    def start(self, command, env):
        log = open(os.path.join(self.folder, f"process-{len(self.processes)}.log"), "wb")
        self.processes.append((subprocess.Popen(command, env=env, stdout=log, stderr=subprocess.STDOUT), log))

    def stop(self):
        for process, _ in reversed(self.processes):
            process.terminate()
        for process, log in self.processes:
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            log.close()


class DaskCluster(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.source = os.path.join(cls.dir.name, "export")
        os.mkdir(cls.source)
        dataset(cls.source)
        cls.cluster = Cluster(cls.dir.name)

    @classmethod
    def tearDownClass(cls):
        cls.cluster.stop()
        cls.dir.cleanup()

    def single_process(self):
        frame = pandas.concat([pandas.read_csv(f, dtype={"secret": "object"})
                               for f in sorted(glob.glob(os.path.join(self.source, "part-*.csv")))])
        return frame, zorvane.decry_str_hex_many(frame["secret"], KEY, errors="none")

    def test_the_example_equals_a_single_process_run(self):
        self.assertNotIn("ZORVANE_KEY", os.environ)
        target = os.path.join(self.dir.name, "decrypted")
        started = time.monotonic()
        done = subprocess.run([sys.executable, str(EXAMPLE), self.cluster.address(),
                               os.path.join(self.source, "part-*.csv"), target], capture_output=True, timeout=600)
        seconds = time.monotonic() - started
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertEqual(done.stdout, f"{PARTITIONS} partitions decrypted into {target}\n".encode())
        print(f"\ncluster: {ROWS} rows in {PARTITIONS} partitions in {seconds:.1f} s", file=sys.stderr)

        files = sorted(glob.glob(os.path.join(target, "part-*.csv")))
        self.assertEqual(len(files), PARTITIONS)
        result = pandas.concat([pandas.read_csv(f, dtype={"secret": "object"}, keep_default_na=False, na_values=[""])
                                for f in files])
        frame, plain = self.single_process()
        self.assertEqual(result["id"].tolist(), frame["id"].tolist())
        self.assertEqual(result["name"].tolist(), frame["name"].tolist())
        expected = [p.decode() if p is not None else None for p in plain]
        got = [s if isinstance(s, str) else None for s in result["secret"]]
        self.assertEqual(got, expected)
        self.assertEqual(sum(s is None for s in got), ROWS // 100 + ROWS // 250 - ROWS // 500)

    def test_a_pickled_cipher_goes_with_the_tasks(self):
        def decrypt_with(partition, cipher):  # local: pickled by value, as a user's function is
            return partition.assign(secret=cipher.decrypt_hex_many(partition["secret"], errors="none"))

        with Client(self.cluster.address(), timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            self.assertEqual(len(client.scheduler_info()["workers"]), 2)
            frame = dd.read_csv(os.path.join(self.source, "part-*.csv"), dtype={"secret": "object"})
            self.assertEqual(frame.npartitions, PARTITIONS)
            # The key block travels in the task graph with the cipher.
            result = frame.map_partitions(decrypt_with, zorvane.TextCipher(KEY), meta=frame._meta).compute()
        _, plain = self.single_process()
        self.assertEqual(result["secret"].tolist(), plain)


if __name__ == "__main__":
    unittest.main()
