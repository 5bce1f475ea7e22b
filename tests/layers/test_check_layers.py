"""Each rule of tests/layers/check-layers refuses what it should.

Every case runs the check on a small tree of its own: a copy of the check in
tests/layers/ of a temporary checkout with a few product files, one of which
breaks one rule. The clean tree passes, so a refusal is the rule's doing.
Run with /usr/bin/python3 tests/layers/test_check_layers.py (CTest runs it as
Layers.CheckRefuses).
"""

import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).resolve().parent / "check-layers"

# A tree that keeps every rule: each folder includes its own and lower headers.
CLEAN = {
    "common/Product.h": "#pragma once\n",
    "platform/Platform.h": '#pragma once\n#include "common/Product.h"\n',
    "platform/windows/Win32.h": "#pragma once\n#include <windows.h>\n",
    "platform/windows/Files.cpp": '#include "Win32.h"\n#include "platform/Platform.h"\n',
    "ui/Ui.h": '#pragma once\n#include "platform/Platform.h"\n',
    "fs/Paths.h": '#pragma once\n#include <string>\n#include "platform/Platform.h"\n',
    "transactions/Transactions.h": '#pragma once\n#include "fs/Paths.h"\n',
    "app/Flows.cpp": '#include <ui/Ui.h>\n#include "transactions/Transactions.h"\n',
    "tools/Pack.cpp": '#include "fs/Paths.h"\n#include <cstdio>\n',
    "tests/linux/UiTest.cpp": '#include "ui/Ui.h"\n#include "platform/emulated/EmulatedPlatform.h"\n',
}


class CheckLayersTest(unittest.TestCase):

    def checkout(self, extra):
        root = Path(tempfile.mkdtemp(prefix="qv-layers."))
        self.addCleanup(shutil.rmtree, root)
        (root / "tests/layers").mkdir(parents=True)
        shutil.copy2(CHECK, root / "tests/layers/check-layers")
        for path, text in {**CLEAN, **extra}.items():
            (root / path).parent.mkdir(parents=True, exist_ok=True)
            (root / path).write_text(text)
        return root

    def run_check(self, root):
        return subprocess.run(["/usr/bin/python3", str(root / "tests/layers/check-layers")], cwd="/",
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def assertRefused(self, extra, where, why):
        done = self.run_check(self.checkout(extra))
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("check-layers: %s: %s" % (where, why), done.stdout)
        self.assertEqual(len(done.stdout.splitlines()), 1, done.stdout)

    def test_the_clean_tree_passes(self):
        done = self.run_check(self.checkout({}))
        self.assertEqual((done.returncode, done.stdout), (0, "check-layers: every include runs downward\n"),
                         done.stderr)

    def test_an_include_in_angle_brackets_is_read(self):
        self.assertRefused({"transactions/Remove.cpp": "#include <ui/Ui.h>\n"}, "transactions/Remove.cpp:1",
                           "transactions/ talks to the user through ui/Ui.h; only app/ may")

    def test_a_quoted_include_is_looked_up_beside_the_file(self):
        self.assertRefused({"transactions/Remove.cpp": '#include <string>\n#include "../ui/Ui.h"\n'},
                           "transactions/Remove.cpp:2", "transactions/ talks to the user through ui/Ui.h; only app/ may")

    def test_tools_may_not_include_ui(self):
        self.assertRefused({"tools/Inspect.cpp": '#include "ui/Ui.h"\n'}, "tools/Inspect.cpp:1",
                           "tools/ talks to the user through ui/Ui.h; only app/ may")

    def test_an_include_it_cannot_read_is_refused(self):
        self.assertRefused({"fs/Tree.cpp": "#define HEADER <ui/Ui.h>\n#include HEADER\n"}, "fs/Tree.cpp:2",
                           "an include the check cannot read (HEADER)")

    def test_a_file_git_does_not_track_is_read(self):
        root = self.checkout({})
        git = ["git", "-C", str(root), "-c", "user.name=t", "-c", "user.email=t@t"]
        subprocess.run(git + ["init", "-q"], check=True)
        subprocess.run(git + ["add", "."], check=True)
        subprocess.run(git + ["commit", "-qm", "clean"], check=True)
        (root / "system/New.cpp").parent.mkdir()
        (root / "system/New.cpp").write_text('#include "transactions/Transactions.h"\n')
        done = self.run_check(root)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertEqual(done.stdout, "check-layers: system/New.cpp:1: system/ includes "
                         "transactions/Transactions.h, which is not below it\n")


if __name__ == "__main__":
    unittest.main()
