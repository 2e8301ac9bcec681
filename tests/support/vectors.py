"""Reader for the known-answer files in tests/data, the same format that
tests/vectors.hpp reads for the C++ tests (see tests/data/README.md)."""

import os

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data")


class VectorFileError(ValueError):
    pass


def parse_vectors(lines, where="vectors"):
    """Yields (line number, table or None, {field: value}) for each case, field names as written."""
    table, case, first = None, {}, 0
    for number, raw in enumerate(lines, 1):
        line = raw.strip()
        if line.startswith("#"):
            continue
        if not line or (line.startswith("[") and line.endswith("]")):
            if case:
                yield first, table, case
            case = {}
            if line:
                table = line[1:-1].strip()
            continue
        name, equals, value = line.partition("=")
        name = name.strip()
        if not equals or not name:
            raise VectorFileError(f"{where}:{number}: not a Name = value line")
        if name in case:
            raise VectorFileError(f"{where}:{number}: second {name} in one case")
        if not case:
            first = number
        case[name] = value.strip()
    if case:
        yield first, table, case


def read_vectors(name, fields):
    """The cases of tests/data/<name>, each a dict by lower-case field name, with "line" (of the
    case's first field) and, in a file of [tables], "table". Every case must have exactly `fields`."""
    path = os.path.join(DATA, name)
    with open(path, encoding="ascii") as f:
        lines = f.read().splitlines()
    cases = []
    for number, table, written in parse_vectors(lines, path):
        case = {k.lower(): v for k, v in written.items()}
        if table is not None:
            case["table"] = table
        if sorted(case) != sorted(fields):
            raise VectorFileError(f"{path}:{number}: fields {sorted(case)}, expected {sorted(fields)}")
        case["line"] = number
        cases.append(case)
    if not cases:
        raise VectorFileError(f"no cases in {path}")
    return cases
