#!/usr/bin/python3
"""Usage: /usr/bin/python3 tests/release/test_build.py [-v] [--help]

The one-command build of one's own bundle: scripts/build --bundle --version --out.

Runs scripts/build of this checkout (its build/ directories are reused) on a
copy of the sample bundle with a file of its own, for two versions into one
--out directory under /tmp, and checks what a release engineer relies on:
each version's files in a directory of their own, with that version's own
uninstaller inside its installer; the checkout as clean afterwards as before;
the closing list of files; refusals before anything is written.
"""

import hashlib
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
QVPACK = REPO / "build" / "host" / "tools" / "qvpack"
UNINSTALLER = "Uninstall Quorvel.exe"
VERSIONS = ("2.3.0", "2.5.0")


def installer(version, test_copy=False):
    return "Quorvel-for-DaVinci-Resolve-%s-windows%s.exe" % (version, "-test" if test_copy else "")


def files_of(version):
    return sorted([UNINSTALLER, installer(version), installer(version, True), "wine/cabinet.dll"])


def listing(directory):
    if not directory.exists():
        return []
    return sorted(str(p.relative_to(directory)) for p in directory.rglob("*") if p.is_file())


def digests(directory):
    return {name: hashlib.sha256((directory / name).read_bytes()).hexdigest() for name in listing(directory)}


def git_status():
    return subprocess.run(["git", "status", "--porcelain", "--untracked-files=all"], cwd=REPO, check=True,
                          stdout=subprocess.PIPE).stdout.decode()


def build(*arguments, cwd=None):
    done = subprocess.run([str(REPO / "scripts" / "build")] + list(arguments), cwd=cwd or REPO,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def inspect(*arguments):
    done = subprocess.run([str(QVPACK), "inspect"] + [str(a) for a in arguments], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode("utf-8", "replace")


class Work:
    """Two versions of one bundle built into one --out directory, given relative to the caller's directory."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="qv-build-"))
        self.bundle = self.root / "Quorvel.ofx.bundle"
        shutil.copytree(REPO / "sample" / "Quorvel.ofx.bundle", self.bundle)
        (self.bundle / "Contents" / "Resources" / "own-preset.json").write_text('{"own": true}\n')
        self.out = self.root / "release"
        self.status_before = git_status()
        self.runs = {}
        self.after_first = None
        for version in VERSIONS:
            self.runs[version] = build("--bundle", "Quorvel.ofx.bundle", "--version", version, "--out", "release",
                                       cwd=self.root)
            if self.after_first is None:
                self.after_first = digests(self.out / VERSIONS[0])
        self.status_after = git_status()

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


work = None


def setUpModule():
    global work
    work = Work()


def tearDownModule():
    if work is not None:
        work.close()


class OneCommandBuildTest(unittest.TestCase):
    def test_each_version_builds_into_a_directory_of_its_own(self):
        for version in VERSIONS:
            with self.subTest(version):
                code, output = work.runs[version]
                self.assertEqual(code, 0, output)
                self.assertEqual(listing(work.out / version), files_of(version), output)
        self.assertEqual(sorted(p.name for p in work.out.iterdir()), sorted(VERSIONS))

    def test_each_installer_carries_its_own_versions_uninstaller_and_bundle(self):
        for version in VERSIONS:
            with self.subTest(version):
                directory = work.out / version
                code, text = inspect(directory / installer(version), "--verify", work.bundle,
                                     "--uninstaller", directory / UNINSTALLER)
                self.assertEqual(code, 0, text)
                self.assertIn("Version: %s\n" % version, text)
                self.assertIn("Test copy: no\n", text)
                code, text = inspect(directory / installer(version, True))
                self.assertIn("Version: %s\n" % version, text)
                self.assertIn("Test copy: yes", text)

    def test_a_later_version_leaves_the_earlier_ones_files_alone(self):
        self.assertEqual(digests(work.out / VERSIONS[0]), work.after_first)

    def test_the_checkout_is_as_clean_afterwards_as_before(self):
        self.assertEqual(work.status_after, work.status_before)

    def test_the_run_ends_with_the_files_their_sizes_and_whether_signed(self):
        code, output = work.runs[VERSIONS[0]]
        self.assertEqual(code, 0, output)
        tail = output.rstrip("\n").splitlines()[-5:]
        self.assertEqual(tail[0], "scripts/build: wrote, into %s:" % (work.out / VERSIONS[0]))
        for line, name in zip(tail[1:4], (UNINSTALLER, installer(VERSIONS[0]), installer(VERSIONS[0], True))):
            size = (work.out / VERSIONS[0] / name).stat().st_size
            self.assertRegex(line, r"^  %s +%s bytes  not signed$" % (name.replace(".", r"\."), "{:,}".format(size)))
        self.assertIn("wine/cabinet.dll", tail[4])


class RefusedBuildTest(unittest.TestCase):
    """What would ship a broken installer stops the build, and the earlier files stay as they were."""

    def test_refusals_name_the_problem_and_leave_the_output_alone(self):
        before = digests(work.out / VERSIONS[0])
        cases = (
            ("the bundle's parent", ["--bundle", str(work.root), "--version", VERSIONS[0]],
             "holds the bundle Quorvel.ofx.bundle instead of being it: pass %s/Quorvel.ofx.bundle as --bundle"
             % work.root),
            ("a version part over 16 bits", ["--bundle", str(work.bundle), "--version", "99999.0.0"],
             "the version must be three numbers from 0 to 65535 without leading zeros, like 2.3.0 (got '99999.0.0')"),
            ("a leading zero", ["--bundle", str(work.bundle), "--version", "01.2.3"], "(got '01.2.3')"),
            ("no such bundle", ["--bundle", str(work.root / "nowhere"), "--version", VERSIONS[0]],
             "no bundle directory at %s" % (work.root / "nowhere")),
        )
        for label, arguments, message in cases:
            with self.subTest(label):
                code, output = build(*arguments, "--out", str(work.out))
                self.assertNotEqual(code, 0, output)
                self.assertIn(message, output)
                self.assertEqual(digests(work.out / VERSIONS[0]), before)
                self.assertEqual(sorted(p.name for p in work.out.iterdir()), sorted(VERSIONS))

    def test_help_prints_the_usage_and_builds_nothing(self):
        status = git_status()
        for flag in ("--help", "-h"):
            with self.subTest(flag):
                code, output = build(flag, "--out", str(work.root / "help-out"))
                self.assertEqual(code, 0, output)
                self.assertTrue(output.startswith("Usage: scripts/build"), output)
                self.assertNotIn("scripts/build:", output)
                self.assertFalse((work.root / "help-out").exists())
        self.assertEqual(git_status(), status)


if __name__ == "__main__":
    if sys.argv[1:] in (["--help"], ["-h"]):
        print(__doc__.strip())
        sys.exit(0)
    unittest.main()
