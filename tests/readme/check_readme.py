#!/usr/bin/python3
"""Checks that a Markdown file shows its examples as they are in the tree.

usage: check_readme.py [--root DIR] FILE.md

Every fenced block must have, on the line right before its opening fence,
either <!-- file: examples/KIND/NAME --> (the block's lines, each ended by a
newline, are that file byte for byte) or <!-- not an example -->. DIR, which
the paths are relative to, defaults to the folder that holds FILE.md. Every
relative link outside code, [text](PATH#HEADING), must lead to a file (from
the folder of FILE.md) and, with #HEADING, to a heading of it.
Prints each problem and exits 1 if there is any.
"""

import argparse
import difflib
import re
import sys
from pathlib import Path, PurePosixPath

FENCE = re.compile(r"^( *)(`{3,}|~{3,})")
FILE_MARK = re.compile(r"^<!--\s*file:\s*(\S+)\s*-->$")
NOT_AN_EXAMPLE = re.compile(r"^<!--\s*not an example\s*-->$")
ANY_MARK = re.compile(r"^<!--\s*(file:|not an example)")
CODE_SPAN = re.compile(r"(`+).*?\1")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6} +(.*?) *#*$")


def blocks(lines):
    """(line number of the opening fence, indentation, text) of each fenced
    block; an unclosed block runs to the end."""
    i = 0
    while i < len(lines):
        fence = FENCE.match(lines[i])
        if not fence:
            i += 1
            continue
        start, indent, ticks = i, fence.group(1), fence.group(2)
        body = []
        i += 1
        while i < len(lines):
            close = FENCE.match(lines[i])
            if close and close.group(2)[0] == ticks[0] and len(close.group(2)) >= len(ticks) \
                    and not lines[i].strip()[len(close.group(2)):]:
                break
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i].lstrip(" "))
            i += 1
        i += 1
        yield start, "".join(line + "\n" for line in body)


def prose(lines):
    """(line number, line) of each line outside fenced blocks."""
    fence = None
    for number, line in enumerate(lines):
        mark = FENCE.match(line)
        if mark:
            ticks = mark.group(2)
            if fence is None:
                fence = ticks
            elif ticks[0] == fence[0] and len(ticks) >= len(fence) and not line.strip()[len(ticks):]:
                fence = None
            continue
        if fence is None:
            yield number, line


def anchors(lines):
    """The anchors a Markdown renderer gives the headings: lowercase, spaces as
    hyphens, other punctuation dropped, a repeated one numbered."""
    seen = {}
    for _, line in prose(lines):
        heading = HEADING.match(line)
        if not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(1).lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        yield slug if count == 0 else f"{slug}-{count}"


def link_problems(markdown, lines):
    found = []
    for number, line in prose(lines):
        for target in LINK.findall(CODE_SPAN.sub("", line)):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target) or target.startswith("/"):
                continue
            where = f"{markdown.name}:{number + 1}"
            path, _, heading = target.partition("#")
            file = (markdown.parent / path) if path else markdown
            if not file.is_file():
                found.append(f"{where}: the link {target} leads to no file")
                continue
            if heading and file.suffix == ".md":
                if heading not in set(anchors(file.read_bytes().decode("utf-8").split("\n"))):
                    found.append(f"{where}: the link {target} leads to no heading of {file.name}")
    return found


def problems(markdown, root):
    lines = markdown.read_bytes().decode("utf-8").split("\n")
    found = []
    shown = set()
    for start, text in blocks(lines):
        where = f"{markdown.name}:{start + 1}"
        mark = lines[start - 1].strip() if start > 0 else ""
        shown.add(start - 1)
        if NOT_AN_EXAMPLE.match(mark):
            continue
        file_mark = FILE_MARK.match(mark)
        if not file_mark:
            found.append(f"{where}: a fenced block with neither <!-- file: examples/KIND/NAME --> nor"
                         " <!-- not an example --> on the line right before it")
            continue
        path = PurePosixPath(file_mark.group(1))
        if path.parts[:1] != ("examples",) or ".." in path.parts or len(path.parts) < 3:
            found.append(f"{where}: {path} is not a file under examples/KIND/")
            continue
        file = root / path
        if not file.is_file():
            found.append(f"{where}: {path} does not exist")
            continue
        content = file.read_bytes().decode("utf-8", errors="replace")
        if file.read_bytes() != text.encode("utf-8"):
            diff = difflib.unified_diff(content.splitlines(True), text.splitlines(True), str(path), where)
            found.append(f"{where}: the block differs from {path}:\n" + "".join(diff).rstrip("\n")
                         + ("" if content.endswith("\n") else f"\n(and {path} does not end with a newline)"))
    for number, line in enumerate(lines):
        if ANY_MARK.match(line.strip()) and number not in shown:
            found.append(f"{markdown.name}:{number + 1}: a mark with no fenced block right after it")
    return found + link_problems(markdown, lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=Path, help="the folder the marks' paths are relative to")
    parser.add_argument("markdown", type=Path)
    args = parser.parse_args()
    root = args.root or args.markdown.resolve().parent
    found = problems(args.markdown, root)
    for problem in found:
        print(problem)
    if not found:
        print(f"{args.markdown.name}: every fenced block is an example file or marked as none")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
