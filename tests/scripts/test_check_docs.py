"""Each rule of tests/scripts/check-docs refuses what it should.

Every case runs the check on a small checkout of its own (a copy of the
check, a README, a document in docs/ and a source file), with one fault
added; the clean checkout passes, so a refusal is the rule's doing. Run with
/usr/bin/python3 tests/scripts/test_check_docs.py (CTest runs it as
Docs.CheckRefuses).
"""

import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).resolve().parent / "check-docs"

CLEAN = {
    "README.md": "# Readme\n\nSee the [map](docs/map.md#the-folders) and `app/Flows.h`.\n",
    "docs/map.md": "# Map\n\n## The folders\n\n`app/` holds `Flows.h`; the format is in format.md.\n"
                   "```\nbuild/linux/qvtests and missing.md in a code block are not read\n```\n",
    "docs/format.md": "# Format\n\nBack to the [readme](../README.md).\n",
    "app/Flows.h": "#pragma once\n",
}


class CheckDocsTest(unittest.TestCase):

    def run_check(self, changes):
        root = Path(tempfile.mkdtemp(prefix="qv-docs."))
        self.addCleanup(shutil.rmtree, root)
        (root / "tests/scripts").mkdir(parents=True)
        shutil.copy2(CHECK, root / "tests/scripts/check-docs")
        for path, text in {**CLEAN, **changes}.items():
            (root / path).parent.mkdir(parents=True, exist_ok=True)
            (root / path).write_text(text)
        return subprocess.run(["/usr/bin/python3", str(root / "tests/scripts/check-docs")], cwd="/",
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def assertRefused(self, changes, fault):
        done = self.run_check(changes)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual(done.stdout, "check-docs: %s\n" % fault)

    def test_the_clean_checkout_passes(self):
        done = self.run_check({})
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_a_link_to_a_missing_file(self):
        self.assertRefused({"docs/format.md": "# Format\n\nSee [notes](notes/lzms.md).\n"},
                           "docs/format.md:3: links to notes/lzms.md, which the repository does not hold")

    def test_a_link_to_the_web(self):
        self.assertRefused({"docs/format.md": "# Format\n\nSee [the original](https://example.org/lzms).\n"},
                           "docs/format.md:3: links outside the repository: https://example.org/lzms")

    def test_a_link_to_a_missing_heading(self):
        self.assertRefused({"README.md": "# Readme\n\nSee the [map](docs/map.md#the-layers).\n"},
                           "README.md:3: links to docs/map.md, which has no heading #the-layers")

    def test_a_named_document_that_is_missing(self):
        self.assertRefused({"docs/map.md": "# Map\n\n## The folders\n\nThe full format is kept with the notes (lzms-format.md).\n"},
                           "docs/map.md:5: names the document lzms-format.md, which the repository does not hold")

    def test_a_source_path_that_is_missing(self):
        self.assertRefused({"docs/map.md": "# Map\n\n## The folders\n\n`app/` holds `app/Reports.cpp`.\n"},
                           "docs/map.md:5: names app/Reports.cpp, which the repository does not hold")

    def test_a_source_file_name_that_is_missing(self):
        self.assertRefused({"docs/map.md": "# Map\n\n## The folders\n\n`app/` holds `Reports.cpp`.\n"},
                           "docs/map.md:5: names the file Reports.cpp, which the repository does not hold")


if __name__ == "__main__":
    unittest.main()
