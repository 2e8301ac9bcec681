"""psql against the clusters of the fixture (pgserver.py): each test works in
databases of its own, which a run makes once."""

import os
import subprocess

import pgserver

_made = set()


def environment(cluster="main", **extra):
    env = dict(os.environ, PGCLIENTENCODING="UTF8", **pgserver.connection(cluster))
    env.update(extra)
    return env


def run_psql(db, script, cluster="main", variables=(), **extra):
    command = ["psql", "-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-d", db]
    for name, value in variables:
        command += ["-v", "%s=%s" % (name, value)]
    return subprocess.run(command, input=script, capture_output=True, text=True,
                          env=environment(cluster, **extra))


def psql(db, script, cluster="main", variables=(), **extra):
    """Runs script in db and gives its output, unaligned, one row a line."""
    run = run_psql(db, script, cluster, variables, **extra)
    if run.returncode != 0:
        raise AssertionError("psql failed: %s" % run.stderr)
    return run.stdout


def psql_error(db, statement, cluster="main", **extra):
    """What statement fails with: {'error': 'SQLSTATE: message', 'detail': ...,
    'hint': ...}, each '' when missing."""
    run = run_psql(db, "\\set VERBOSITY verbose\n" + statement, cluster, **extra)
    assert run.returncode != 0, "%s did not fail" % statement
    out = {"error": "", "detail": "", "hint": ""}
    for line in run.stderr.splitlines():
        for field, prefix in (("error", "ERROR:  "), ("detail", "DETAIL:  "), ("hint", "HINT:  ")):
            if prefix in line and not out[field]:
                out[field] = line.split(prefix, 1)[1]
    return out


def database(name, encoding="UTF8", cluster="main", extension=True):
    """A fresh database `name` (with the extension created), made once per run."""
    if (cluster, name) not in _made:
        psql("postgres", "CREATE DATABASE %s ENCODING '%s' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0;"
             % (name, encoding), cluster)
        if extension:
            psql(name, "CREATE EXTENSION zorvane;", cluster)
        _made.add((cluster, name))
    return name


def bytea(value):
    return "NULL" if value is None else "'\\x%s'::bytea" % value.hex()


def literal(value):
    """A text literal for bytes that a UTF8 text can hold."""
    return "'%s'" % value.decode("utf-8").replace("'", "''")
