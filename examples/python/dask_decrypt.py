"""Decrypts the column `secret` of a CSV dataset on a Dask cluster, one batch
call per partition, and writes the result as CSV files.

    ZORVANE_KEY=... python3 -m distributed.cli.dask_worker tcp://SCHEDULER:8786   # each worker
    python3 dask_decrypt.py tcp://SCHEDULER:8786 'export/part-*.csv' decrypted/

Each worker reads the key from its own environment, so the key never travels
with the tasks, and this client does not need it.
"""

import os
import sys

import dask.dataframe as dd
from distributed import Client

import zorvane


def decrypt(partition):
    """Runs on a worker: the partition with `secret` decrypted; a missing or
    bad cipher text gives an empty field."""
    cipher = zorvane.TextCipher(os.environb[b"ZORVANE_KEY"])
    plain = cipher.decrypt_hex_many(partition["secret"], errors="none")
    return partition.assign(secret=[p.decode("utf-8") if p is not None else None for p in plain])


def main(scheduler, source, target):
    with Client(scheduler):
        frame = dd.read_csv(source, dtype={"secret": "object"})
        # meta: the result's columns, so that nothing runs here to find them.
        frame.map_partitions(decrypt, meta=frame._meta).to_csv(os.path.join(target, "part-*.csv"), index=False)
        print(f"{frame.npartitions} partitions decrypted into {target}")


if __name__ == "__main__":
    main(*sys.argv[1:4])
