"""check_readme.py on small Markdown files: each fault it must report."""

import tempfile
import unittest
from pathlib import Path

from check_readme import problems

EXAMPLE = "int main(void) { return 0; }\n"

CASES = [
    # (what, Markdown, a text that a reported problem must hold; None: no problem)
    ("a block equal to its file",
     "<!-- file: examples/c/ok.c -->\n```c\n" + EXAMPLE + "```\n", None),
    ("a block marked as not an example",
     "Output:\n\n<!-- not an example -->\n```\nanything\n```\n", None),
    ("a longer fence holds a shorter one",
     "<!-- not an example -->\n````md\n```c\nx\n```\n````\n", None),
    ("a block with no mark",
     "Some text.\n\n```sh\ntrue\n```\n", "neither"),
    ("the old kind of mark",
     "<!-- example: c -->\n```c\n" + EXAMPLE + "```\n", "neither"),
    ("a mark with a blank line before the block",
     "<!-- file: examples/c/ok.c -->\n\n```c\n" + EXAMPLE + "```\n", "neither"),
    ("a block that differs from its file by a space",
     "<!-- file: examples/c/ok.c -->\n```c\n" + EXAMPLE.replace("{ ", "{  ") + "```\n", "differs"),
    ("a block that lacks the file's last line",
     "<!-- file: examples/c/two.c -->\n```c\n" + EXAMPLE + "```\n", "differs"),
    ("a file with no last newline",
     "<!-- file: examples/c/open.c -->\n```c\n" + EXAMPLE + "```\n", "does not end with a newline"),
    ("a file that does not exist",
     "<!-- file: examples/c/missing.c -->\n```c\n" + EXAMPLE + "```\n", "does not exist"),
    ("a path outside examples/",
     "<!-- file: examples/../secret.c -->\n```c\n" + EXAMPLE + "```\n", "not a file under examples"),
    ("a mark with no block after it",
     "<!-- file: examples/c/ok.c -->\nText.\n", "no fenced block"),
    ("links to a file, to its heading and to one here; none in code or a block",
     "## Format rules\n\nSee [rules](#format-rules), [the example](examples/c/ok.c), "
     "[C](docs/page.md#c-and-the-core-api-zorvanecoreh) and [web](https://example.org/x#y); "
     "`[not](a-link.md)`\n\n<!-- not an example -->\n```md\n[not](a-link.md)\n```\n", None),
    ("a link to a file that does not exist",
     "See [install](docs/install.md).\n", "leads to no file"),
    ("a link to a heading that the file does not have",
     "See [C++](docs/page.md#c).\n", "leads to no heading of page.md"),
    ("a link to a heading of this file that is not there",
     "## Format rules\n\nSee [rules](#format-rule).\n", "leads to no heading of README.md"),
]


class Problems(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as top:
            root = Path(top)
            (root / "examples" / "c").mkdir(parents=True)
            (root / "examples" / "c" / "ok.c").write_text(EXAMPLE)
            (root / "examples" / "c" / "two.c").write_text(EXAMPLE + "/* more */\n")
            (root / "examples" / "c" / "open.c").write_text(EXAMPLE.rstrip("\n"))
            (root / "docs").mkdir()
            (root / "docs" / "page.md").write_text("# A page\n\n## C and the core API (`zorvane/core.h`)\n")
            for what, markdown, expected in CASES:
                with self.subTest(what):
                    readme = root / "README.md"
                    readme.write_text(markdown)
                    found = problems(readme, root)
                    if expected is None:
                        self.assertEqual(found, [])
                    else:
                        self.assertTrue(any(expected in problem for problem in found), found)


if __name__ == "__main__":
    unittest.main()
