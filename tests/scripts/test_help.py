#!/usr/bin/python3
"""Usage: /usr/bin/python3 tests/scripts/test_help.py [-v] [--help]

Every executable file of the checkout answers --help and -h with its usage and
exit code 0, and runs nothing else. The files are found when the test runs
(git's tracked files of mode 755, and new files not ignored that are
executable), so a script added later is covered without a list to keep.

For each file and flag it checks: exit code 0, nothing on stderr, a first line
of output that begins with "Usage:" (any case) and names the file by its path
in the checkout. And that nothing ran: every tool a script could start (cmake,
the compilers, Wine, apt-get, git, ...) is a stub on PATH that records its
call; no file or directory in the checkout (build/ and dist/ included) was
created, changed or removed; the temporary directory, home directory and
working directory given to it stay empty; and it ended within a minute (a
fuzzer or a test suite that started would not).

The executables the build makes answer the same way: CTest asks each of
them (Help.<target>, tests/scripts/check-built-help).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]

# What a script of this checkout could start. Interpreters stay real: the
# scripts' own #! lines need them.
TOOLS = ("apt-get", "sudo", "dpkg", "cmake", "ctest", "ninja", "make", "g++", "gcc", "clang", "clang++",
         "x86_64-w64-mingw32-g++-posix", "x86_64-w64-mingw32-windres", "wine", "wine64", "wineboot", "wineserver",
         "Xvfb", "xvfb-run", "xdotool", "openbox", "import", "openssl", "osslsigncode", "softhsm2-util", "git",
         "xz", "7z", "mount", "clang-format", "pyflakes3")

# A script that is still running after this long has started real work.
TIME_LIMIT_SECONDS = 60


def executable_files():
    """The executable files of the checkout, as paths relative to it."""
    tracked = subprocess.run(["git", "ls-files", "-s"], cwd=REPO, check=True, stdout=subprocess.PIPE, text=True)
    files = {line.split("\t", 1)[1] for line in tracked.stdout.splitlines() if line.startswith("100755 ")}
    new = subprocess.run(["git", "ls-files", "--others", "--exclude-standard"], cwd=REPO, check=True,
                         stdout=subprocess.PIPE, text=True)
    files.update(path for path in new.stdout.splitlines() if os.access(REPO / path, os.X_OK))
    return sorted(path for path in files if (REPO / path).is_file())


def tree_state():
    """Every file and directory under the checkout but .git, with what a change to it would alter."""
    state = {}
    for root, directories, files in os.walk(REPO):
        if Path(root) == REPO and ".git" in directories:
            directories.remove(".git")
        for name in directories + files:
            path = os.path.join(root, name)
            try:
                status = os.lstat(path)
            except FileNotFoundError:
                continue
            state[os.path.relpath(path, REPO)] = (status.st_mode, status.st_size, status.st_mtime_ns)
    return state


def differences(before, after):
    changed = [path for path in before if path in after and before[path] != after[path]]
    return {"created": sorted(set(after) - set(before)), "removed": sorted(set(before) - set(after)),
            "changed": sorted(changed)}


class HelpTest(unittest.TestCase):

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="qv-help."))
        self.addCleanup(shutil.rmtree, self.work)
        self.stubs = self.work / "stubs"
        self.calls = self.work / "stub-calls.log"
        self.stubs.mkdir()
        for tool in TOOLS:
            stub = self.stubs / tool
            stub.write_text("#!/bin/sh\necho \"$0 $*\" >> '%s'\nexit 1\n" % self.calls)
            stub.chmod(0o755)

    def run_help(self, path, flag):
        """Runs PATH FLAG in empty directories of its own; returns the finished process."""
        scratch = {name: self.work / name for name in ("cwd", "home", "tmp")}
        for directory in scratch.values():
            directory.mkdir()
        env = {"PATH": "%s:/usr/bin:/bin" % self.stubs, "HOME": str(scratch["home"]), "TMPDIR": str(scratch["tmp"]),
               "LANG": "C.UTF-8"}
        try:
            done = subprocess.run([str(REPO / path), flag], cwd=scratch["cwd"], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=TIME_LIMIT_SECONDS,
                                  start_new_session=True)
        except subprocess.TimeoutExpired:
            self.fail("%s %s still ran after %d s" % (path, flag, TIME_LIMIT_SECONDS))
        for name, directory in scratch.items():
            self.assertEqual(sorted(os.listdir(directory)), [], "%s %s wrote into its %s" % (path, flag, name))
            shutil.rmtree(directory)
        return done

    def test_every_executable_prints_its_usage_and_runs_nothing(self):
        files = executable_files()
        # The scripts that the guide and the CI name: if the search missed them it would prove nothing.
        for known in ("scripts/build", "scripts/test", ".ci/run", "tests/fuzz/run-lzms", "tests/layers/check-layers"):
            self.assertIn(known, files)
        before = tree_state()
        for path in files:
            for flag in ("--help", "-h"):
                with self.subTest(path=path, flag=flag):
                    done = self.run_help(path, flag)
                    after = tree_state()
                    change, before = differences(before, after), after
                    started = self.calls.read_text() if self.calls.exists() else ""
                    self.calls.unlink(missing_ok=True)
                    self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
                    self.assertEqual(done.stderr, b"")
                    lines = done.stdout.decode().splitlines()
                    self.assertTrue(lines, "no usage on stdout")
                    self.assertRegex(lines[0], re.compile(r"^usage: .*" + re.escape(path), re.IGNORECASE))
                    self.assertEqual(started, "", "tools it started")
                    self.assertEqual(change, {"created": [], "removed": [], "changed": []})


if __name__ == "__main__":
    if sys.argv[1:] in (["--help"], ["-h"]):
        print(__doc__.strip())
        sys.exit(0)
    unittest.main()
