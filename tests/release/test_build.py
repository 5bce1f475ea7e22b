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
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
QVPACK = REPO / "build" / "linux" / "tools" / "qvpack"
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
             "scripts/build: --version '99999.0.0': 99999 is larger than 65535, the most that each part of a Windows "
             "version holds"),
            ("a leading zero", ["--bundle", str(work.bundle), "--version", "01.2.3"],
             "scripts/build: --version '01.2.3' has a leading zero in 01: write 1 instead"),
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


class RefusedBeforeBuildingTest(unittest.TestCase):
    """What the build can tell from its arguments alone is refused before anything is built or packed."""

    def test_output_and_bundle_inside_each_other_and_unwritable_outputs_are_refused(self):
        a_file = work.root / "a-file"
        a_file.write_text("not a directory\n")
        inside_bundle = work.bundle / "Contents" / "release"
        nested = work.root / "nested-out" / VERSIONS[0]
        shutil.copytree(work.bundle, nested / "Quorvel.ofx.bundle")
        cases = (
            ("an output directory inside the bundle", ["--bundle", str(work.bundle), "--out", str(inside_bundle)],
             "the output directory %s/%s lies inside the bundle %s: the next build would pack this build's files into "
             "its installer; choose an --out outside the bundle" % (inside_bundle, VERSIONS[0], work.bundle)),
            ("a bundle inside the output directory",
             ["--bundle", str(nested / "Quorvel.ofx.bundle"), "--out", str(work.root / "nested-out")],
             "the bundle %s lies inside the output directory %s, where the build writes its files; move the bundle or "
             "choose another --out" % (nested / "Quorvel.ofx.bundle", nested)),
            ("an output that is a file", ["--bundle", str(work.bundle), "--out", str(a_file)],
             "the output directory %s/%s cannot be made: %s is a file, not a directory (--out names the directory the "
             "files go to)" % (a_file, VERSIONS[0], a_file)),
            ("an output below a file", ["--bundle", str(work.bundle), "--out", str(a_file / "deeper")],
             "the output directory %s/deeper/%s cannot be made: %s is a file, not a directory" % (a_file, VERSIONS[0],
                                                                                                   a_file)),
            ("an output that cannot be written", ["--bundle", str(work.bundle), "--out", "/proc/qv-release"],
             "the output directory /proc/qv-release/%s cannot be written: nothing can be created in /proc" % VERSIONS[0]),
        )
        for label, arguments, message in cases:
            with self.subTest(label):
                code, output = build(*arguments, "--version", VERSIONS[0])
                self.assertEqual(code, 1, output)
                self.assertIn("scripts/build: " + message, output)
                self.assertNotIn("Linux build", output, "refused before anything is built")
        self.assertFalse(inside_bundle.exists())
        self.assertEqual(a_file.read_text(), "not a directory\n")

    def test_each_bad_version_gets_the_packagers_own_reason(self):
        cases = (
            ("2.3", "'2.3' does not have three parts: use X.Y.Z, like 2.3.0"),
            ("v2.3.4", "'v2.3.4' is not a version: leave out the v of the tag and write 2.3.4"),
            ("02.3.4", "'02.3.4' has a leading zero in 02: write 2 instead"),
            ("2.3.00", "'2.3.00' has a leading zero in 00: write 0 instead"),
            ("99999.0.0", "'99999.0.0': 99999 is larger than 65535, the most that each part of a Windows version holds"),
            ("2..4", "'2..4' has an empty part: use X.Y.Z, like 2.3.0"),
            ("2.3.4.5", "'2.3.4.5' does not have three parts: use X.Y.Z, like 2.3.0"),
            ("2.3.4-beta", "'2.3.4-beta' is not a version: use three numbers separated by dots, like 2.3.0"),
        )
        for version, reason in cases:
            with self.subTest(version):
                code, output = build("--bundle", str(work.bundle), "--version", version, "--out", str(work.out))
                self.assertEqual((code, output), (1, "scripts/build: --version %s\n" % reason))
                done = subprocess.run([str(QVPACK), "pack", "--bundle", str(work.bundle), "--uninstaller",
                                       str(work.out / VERSIONS[0] / UNINSTALLER), "--output",
                                       str(work.root / "never.lzms"), "--version", version],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual((done.returncode, done.stdout.decode()),
                                 (1, "qvpack: --version %s (see --help)\n" % reason))


    def test_a_memory_budget_packing_would_refuse_is_refused_by_the_packers_rule_before_compiling(self):
        words = ("a byte count from 1M to 1024G, as a number of bytes or a number with K, M or G (counted in 1024s), "
                 "like 4G or 512M")
        for memory in ("1T", "1025G", "512K", "lots", "4 G", "", "99999999999999999999G"):
            with self.subTest(memory):
                code, output = build("--bundle", str(work.bundle), "--version", VERSIONS[0], "--out", str(work.out),
                                     "--memory", memory)
                self.assertEqual((code, output), (1, "scripts/build: --memory takes %s; not '%s'\n" % (words, memory)))
                done = subprocess.run([str(QVPACK), "pack", "--bundle", str(work.bundle), "--uninstaller",
                                       str(work.out / VERSIONS[0] / UNINSTALLER), "--output",
                                       str(work.root / "never.lzms"), "--memory", memory],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual((done.returncode, done.stdout.decode()),
                                 (1, "qvpack: --memory takes %s; not '%s' (see --help)\n" % (words, memory)))
        # What both take builds.
        code, output = build("--bundle", str(work.bundle), "--version", VERSIONS[0], "--out", str(work.out),
                             "--memory", "1024G")
        self.assertEqual(code, 0, output)


class ReleaseDependenciesTest(unittest.TestCase):
    """A release job installs what building and signing need, not the test tools."""

    def test_the_release_set_holds_the_build_and_sign_tools_and_no_test_tool(self):
        def listed(*arguments):
            done = subprocess.run([str(REPO / "scripts" / "deps"), "--list"] + list(arguments), check=True,
                                  stdout=subprocess.PIPE)
            return done.stdout.decode().split()

        release, everything = listed("--release"), listed()
        for package in ("cmake", "ninja-build", "g++-mingw-w64-x86-64-posix", "libwim-dev", "osslsigncode", "openssl",
                        "libengine-pkcs11-openssl"):
            self.assertIn(package, release)
        for package in ("wine", "wine64", "xvfb", "xdotool", "imagemagick", "openbox", "clang", "softhsm2",
                        "clang-format", "pyflakes3"):
            self.assertNotIn(package, release)
            self.assertIn(package, everything)
        self.assertEqual(everything[:len(release)], release, "the default set is the release set and the test set")
        with open(REPO / "scripts" / "build", encoding="utf-8") as script:
            self.assertIn("\nscripts/deps --release\n", script.read())


    def test_the_release_workflow_installs_the_release_set_and_checks_out_with_lfs(self):
        import yaml
        workflow = yaml.safe_load((REPO / "docs" / "ci" / "release-installer.yml").read_text(encoding="utf-8"))
        for name, job in workflow["jobs"].items():
            with self.subTest(name):
                checkouts = [step for step in job["steps"] if step.get("uses", "").startswith("actions/checkout@")]
                self.assertEqual([step.get("with", {}).get("lfs") for step in checkouts], [True])
                commands = "\n".join(step.get("run", "") for step in job["steps"])
                self.assertIn("scripts/deps --release\n", commands)
                self.assertNotRegex(commands, r"\bscripts/deps\s*(\n|$)", "the whole test set")
                for tool in ("wine", "xvfb", "imagemagick", "clang", "softhsm2"):
                    self.assertNotRegex(commands, r"apt-get install[^\n]*\b%s\b" % tool)


class RebuildTest(unittest.TestCase):
    """A build with nothing changed uses the payload of the last one; any change packs again."""

    def test_an_unchanged_rebuild_reuses_the_payload_and_a_change_packs_again(self):
        version = VERSIONS[0]
        before = digests(work.out / version)
        for run in ("first", "second"):
            code, output = build("--bundle", "Quorvel.ofx.bundle", "--version", version, "--out", "release",
                                 cwd=work.root)
            self.assertEqual(code, 0, output)
        self.assertRegex(output, r"scripts/build: the bundle, the uninstaller and the packing settings are those of the "
                                 r"last build \(content hash [0-9a-f]{16}\): using its payload "
                                 r"build/payload/payload-%s\.lzms again instead of packing\n" % re.escape(version))
        self.assertNotIn("Packed ", output)
        self.assertEqual(digests(work.out / version), before)

        # A renamed file has the same bytes: the names are part of the key too.
        preset = work.bundle / "Contents" / "Resources" / "own-preset.json"
        renamed = preset.with_name("renamed-preset.json")
        preset.rename(renamed)
        try:
            code, output = build("--bundle", "Quorvel.ofx.bundle", "--version", version, "--out", "release",
                                 cwd=work.root)
        finally:
            renamed.rename(preset)
        self.assertEqual(code, 0, output)
        self.assertIn("scripts/build: packing %s again: the bundle's files differ from the last build's (a file added, "
                      "removed, renamed or changed)\n" % work.bundle, output)
        self.assertIn("Packed 8 files", output)
        code, text = inspect(work.out / version / installer(version))
        self.assertIn("Contents\\Resources\\renamed-preset.json", text)
        # And back: the original bundle packs again rather than reusing the renamed one's payload.
        code, output = build("--bundle", "Quorvel.ofx.bundle", "--version", version, "--out", "release", cwd=work.root)
        self.assertEqual(code, 0, output)
        self.assertIn("Packed 8 files", output)
        self.assertEqual(digests(work.out / version), before)


class BundleNameTest(unittest.TestCase):
    def test_a_bundle_directory_of_another_name_builds_with_a_warning(self):
        copy = work.root / "named" / "Quorvel.ofx.bundle-2.3"
        shutil.copytree(work.bundle, copy)
        code, output = build("--bundle", str(copy), "--version", VERSIONS[0], "--out", str(work.root / "named-out"))
        self.assertEqual(code, 0, output)
        self.assertIn("qvpack: warning: the bundle directory is named Quorvel.ofx.bundle-2.3, but the installer "
                      "installs it as Quorvel.ofx.bundle on every machine\n", output)
        self.assertNotIn("the bundle directory is named", work.runs[VERSIONS[0]][1])


if __name__ == "__main__":
    if sys.argv[1:] in (["--help"], ["-h"]):
        print(__doc__.strip())
        sys.exit(0)
    unittest.main()
