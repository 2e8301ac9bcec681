"""A cancel (pg_cancel_backend) and a statement timeout land within 0.2 s
during one long call: the functions check for interrupts between chunks of
1 MiB of input. Each call's own time is measured first, so that the cancel
comes in the middle of the function's work, after its input was built. A
cancel has landed when its error reaches the client; the server then frees
the call's memory (some 1.5 GB here), which is no work of the extension's."""

import re
import subprocess
import time
import unittest

from pgsql import database, environment, psql

BOUND = 0.2  # seconds from the cancel to its error at the client
WORK = 1.2  # seconds of work after the input is built, at the least
# (the input, the call on it as h, and how many times the statement calls it):
# 500 MB of text to encrypt or digest, and the 1 GB of hex of 500 MB to decrypt
# or check. The input is volatile: on constants, the planner would run the
# call itself and then copy its result, which no cancel can stop. A check is
# quick even on its slowest input, a bad digit at the very end, so the
# statement checks the text 32 times, in one select list: the server looks for
# no interrupt between those calls, only the function itself does. Where a
# call is quicker than that, the test doubles the number of calls.
TEXT = "repeat(repeat('a', 1000), 500000 + (random() * 0)::int)"
HEX = "repeat(repeat('0123456789ABCDEF', 64), 976562 + (random() * 0)::int)"
CALLS = {
    "encryption": (TEXT, "octet_length(encry_str_hex(h, 'K'))", 1),
    "digest": (TEXT, "md5_print_string(h)", 1),
    "decryption": (HEX, "octet_length(decry_str_hex_bytea(h, 'K'))", 1),
    "check": (HEX + " || 'zz'", "hex_cipher_problem(h)", 32),
}


def query(make, call, times):
    """The statement that makes the input once and then calls `call` on it
    `times` times in a row."""
    return "SELECT %s FROM (SELECT %s AS h OFFSET 0) s;" % (", ".join([call] * times), make)


def statement_seconds(db, statement):
    """The server's time for statement, as psql's \\timing reports it."""
    out = psql(db, "\\timing on\n%s\n" % statement)
    return float(re.findall(r"Time: ([0-9.]+) ms", out)[-1]) / 1e3


class Running:
    """statement, started in psql under the application name `tag`: its
    backend's pid and the server's time when it started (wall clock)."""

    def __init__(self, db, statement, tag, **extra):
        self.psql = subprocess.Popen(["psql", "-X", "-q", "-At", "-d", db, "-c", statement], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=environment(PGAPPNAME=tag, **extra))
        row = ""
        while not row and self.psql.poll() is None:
            row = psql("postgres", "SELECT pid, extract(epoch FROM query_start) FROM pg_stat_activity"
                                   " WHERE application_name = '%s' AND state = 'active';" % tag).strip()
        assert row, "the statement ended before it was seen: %s" % self.psql.communicate()[1]
        pid, started = row.split("|")
        self.pid, self.started = int(pid), float(started)

    def end(self):
        """The first line of the error, '' if the statement succeeded, and the
        wall clock time it came."""
        line = self.psql.stderr.readline()
        came = time.time()
        self.psql.communicate()
        return line, came


class Cancel(unittest.TestCase):
    def cancel(self, db, name, statement, build, work, share):
        """Cancels statement at `share` of its work; gives how late the error
        came, or None when the statement had ended first."""
        running = Running(db, statement, "zorvane-cancel-%s-%d" % (name, share * 100))
        time.sleep(max(0.0, running.started + build + share * work - time.time()))
        cancelled = time.time()
        signalled = psql("postgres", "SELECT pg_cancel_backend(%d);" % running.pid) == "t\n"
        line, came = running.end()
        if not signalled or not line:
            return None
        self.assertIn("canceling statement due to user request", line, name)
        return came - cancelled

    def test_cancel_and_timeout_land_within_bound(self):
        db = database("cancel")
        for name, (make, call, times) in CALLS.items():
            # the quicker of two runs: the first run of a statement may pay
            # for the server's first use of that much memory
            build = min(statement_seconds(db, query(make, "octet_length(h)", 1)) for _ in range(2))
            # the statement's time, of which the server's freeing of the memory
            # at the end is a part: a late share may find the call done. A late
            # cancel shows only when the work after it is well over the bound,
            # and the shares must land inside the work although the build
            # varies from run to run: on a fast machine the statement calls the
            # function more often (each call checks on its own; the server does
            # not between calls)
            while True:
                calls = query(make, call, times)
                work = min(statement_seconds(db, calls) for _ in range(2)) - build
                if work >= WORK or times >= 256:
                    break
                times *= 2
            self.assertGreater(work, 2 * BOUND, "%s is too fast to tell a late cancel" % name)
            print("%s: %.3f s to build the input, %.3f s for the rest of the statement (%d calls)"
                  % (name, build, work, times))
            for share in (0.2, 0.5):  # early and late in the work (for decryption: the check, the blocks)
                late = self.cancel(db, name, calls, build, work, share)
                while late is None and share > 0.05:
                    share /= 2
                    late = self.cancel(db, name, calls, build, work, share)
                self.assertIsNotNone(late, "%s: every cancel came after the call" % name)
                print("%s: a cancel at %d %% of the work landed after %.3f s" % (name, share * 100, late))
                self.assertLess(late, BOUND, "%s: the cancel at %d %% of the work landed %.3f s late"
                                % (name, share * 100, late))
            # halfway through the work: the build is the server's own (repeat
            # and ||, which look for no interrupt while they copy), and on a
            # loaded machine it may take longer than it was measured to
            timeout = build + 0.5 * work
            running = Running(db, calls, "zorvane-timeout-%s" % name,
                              PGOPTIONS="-c statement_timeout=%d" % (timeout * 1e3))
            line, came = running.end()
            print("%s: a timeout of %.3f s landed after %.3f s" % (name, timeout, came - running.started))
            self.assertIn("canceling statement due to statement timeout", line, name)
            self.assertLess(came - running.started - timeout, BOUND,
                            "%s: the timeout after %.3f s landed at %.3f s" % (name, timeout, came - running.started))


if __name__ == "__main__":
    unittest.main()
