"""The edges of the machine under Wine, told as they are: a plug-ins directory
on a read-only volume (a tmpfs mounted read-only, as root), and a temporary
directory that cannot take the running uninstaller."""

import contextlib
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import flowkit
import harness
from flowkit import BUNDLE, PLUGINS

# Wine's own text for error 5 (English Windows says "Access is denied.").
WINE_TEXT_5 = "Access denied."
OVERRIDE = r"C:\RO Plugins"
OVERRIDE_BUNDLE = OVERRIDE + r"\Quorvel.ofx.bundle"
ELSEWHERE = r"C:\Elsewhere"


def mount_tmpfs(linux_dir):
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=20m", "tmpfs", str(linux_dir)], check=True)


def unmount(linux_dir):
    subprocess.run(["umount", "-l", str(linux_dir)], check=False)


@contextlib.contextmanager
def volume(linux_dir, read_only=True):
    """`linux_dir` becomes a volume of its own holding what it held, read-only
    unless told otherwise; unmounted at the end, which shows what it held before."""
    linux_dir = Path(linux_dir)
    linux_dir.mkdir(parents=True, exist_ok=True)
    keep = Path(tempfile.mkdtemp(prefix="qv-volume-"))
    try:
        shutil.copytree(linux_dir, keep / "content", symlinks=True)
        mount_tmpfs(linux_dir)
        try:
            shutil.copytree(keep / "content", linux_dir, symlinks=True, dirs_exist_ok=True)
            if read_only:
                subprocess.run(["mount", "-o", "remount,ro", str(linux_dir)], check=True)
            yield linux_dir
        finally:
            unmount(linux_dir)
    finally:
        shutil.rmtree(keep, ignore_errors=True)


def as_root():
    return os.geteuid() == 0


@unittest.skipUnless(as_root(), "mounting a read-only volume needs root")
class ReadOnlyLocationTest(flowkit.MachineTest):
    """The bundle installed, then its plug-ins directory made a read-only
    volume holding the same bundle: nothing can be removed or installed, and
    every run says why, exit 2, with the bundle, its entry and the restart
    registrations as they were."""

    programs = (harness.INSTALLER,)
    directories = (OVERRIDE,)

    def run_quiet(self, exe, *args, env=None):
        result = self.prefix.run(exe, "/quiet", *args, env=env)
        self.assertEqual(result.wine_messages, [], result)
        return result

    def assertUntouched(self, bundle, entry_version):
        self.assertEqual(flowkit.read_tree(self.prefix.linux_path(bundle)), flowkit.expected_bundle())
        self.assertEqual(len(flowkit.expected_bundle()), 7)
        if entry_version:
            flowkit.check_entry(self, self.prefix, entry_version)
        else:
            self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY))
        self.assertNotIn("Quorvel", flowkit.pending_renames(self.prefix))
        parent = bundle.rsplit("\\", 1)[0]
        self.assertEqual(flowkit.listing(self.prefix.linux_path(parent)), ["Quorvel.ofx.bundle"])

    def test_the_default_location_on_a_read_only_volume(self):
        result = self.run_quiet(self.installer)
        self.assertEqual(result.code, 0, result)
        with volume(self.prefix.linux_path(PLUGINS)):
            exe, args = flowkit.quiet_uninstall_command(self.prefix)
            runs = [
                ("the quiet uninstall string", exe, args, "Quorvel could not be removed: "),
                ("the installer's /remove", self.installer, ["/quiet", "/remove"], "Quorvel could not be removed: "),
                ("the installer", self.installer, ["/quiet"], "Quorvel could not be installed: "),
            ]
            for what, program, arguments, instruction in runs:
                for attempt in (1, 2):
                    with self.subTest(what=what, attempt=attempt):
                        result = flowkit.start_in(self.prefix, r"C:\windows\system32", program, *arguments).wait()
                        self.assertEqual((result.code, result.lines), (2, [instruction + WINE_TEXT_5]), result)
                        self.assertUntouched(BUNDLE, harness.VERSION)

    def test_an_overriding_directory_on_a_read_only_volume(self):
        env = {"QUORVEL_INSTALL_DIR": OVERRIDE}
        result = self.run_quiet(self.installer, env=env)
        self.assertEqual((result.code, result.lines), (0, [flowkit.installed_line(harness.VERSION, OVERRIDE),
                                                           flowkit.INSTALLED_REPORT]))
        with volume(self.prefix.linux_path(OVERRIDE)):
            inside = self.prefix.linux_path(OVERRIDE_BUNDLE + "\\" + flowkit.UNINSTALLER_REL)
            runs = [
                ("the uninstaller inside", inside, [], "Quorvel could not be removed: "),
                ("the installer's /remove", self.installer, ["/remove"], "Quorvel could not be removed: "),
                ("the installer", self.installer, [], "Quorvel could not be installed: "),
            ]
            for what, program, arguments, instruction in runs:
                with self.subTest(what=what):
                    result = self.run_quiet(program, *arguments, env=env)
                    self.assertEqual((result.code, result.lines), (2, [instruction + WINE_TEXT_5]), result)
                    self.assertUntouched(OVERRIDE_BUNDLE, None)


class UnusableTemporaryDirectoryTest(flowkit.MachineTest):
    """The uninstaller run from inside the bundle with TEMP and TMP naming a
    place that could not take its copy: the copy goes beside the bundle, as it
    always does (the temporary directory plays no part), the bundle is
    removed whole with the plain report (nothing waits for a restart), and a
    few seconds later the copy and its directory are gone."""

    programs = (harness.INSTALLER,)
    directories = (ELSEWHERE,)

    def set_temp(self, value):
        for name in ("TEMP", "TMP"):
            subprocess.run(["wine", "reg", "add", r"HKCU\Environment", "/v", name, "/t", "REG_SZ", "/d", value, "/f"],
                           env=self.prefix.environment(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True)

    def setUp(self):
        super().setUp()
        self.saved_temp = self.prefix.reg_query(r"HKCU\Environment").get("TEMP", ("", ""))[1]

    def tearDown(self):
        self.set_temp(self.saved_temp)
        super().tearDown()

    def remove_from_inside(self, temp):
        result = self.prefix.run(self.installer, "/quiet")
        self.assertEqual(result.code, 0, result)
        self.set_temp(temp)
        exe, args = flowkit.quiet_uninstall_command(self.prefix)
        result = flowkit.start_in(self.prefix, r"C:\windows\system32", exe, *args).wait()
        self.assertEqual(result.wine_messages, [], result)
        self.assertEqual((result.code, result.lines), (0, [flowkit.removed_line(), flowkit.REMOVED_REPORT]), result)
        self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY))
        plugins = self.prefix.linux_path(PLUGINS)
        # Right after the run only the copy is left, in its own directory, registered for the restart.
        left = flowkit.listing(plugins)
        self.assertEqual(len(left), 1, left)
        self.assertRegex(left[0], r"^Quorvel\.ofx\.bundle\.removing-\d+-\d+-uninstaller$")
        self.assertEqual(sorted(flowkit.read_tree(plugins / left[0])), ["Uninstall Quorvel.exe"])
        pending = flowkit.pending_renames(self.prefix)
        self.assertIn("\\??\\%s\\%s\\Uninstall Quorvel.exe\\0" % (PLUGINS, left[0]), pending)
        self.assertIn("\\??\\%s\\%s\\0" % (PLUGINS, left[0]), pending)
        deadline = time.monotonic() + 20
        while flowkit.listing(plugins) and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertEqual(flowkit.listing(plugins), [], "the copy beside the bundle was not deleted")

    def test_temp_names_a_missing_directory(self):
        self.remove_from_inside(r"C:\No Such Temp")

    def test_temp_names_a_file(self):
        flowkit.place(self.prefix, ELSEWHERE + r"\temp-file", __file__)
        self.remove_from_inside(ELSEWHERE + r"\temp-file")

    def test_temp_on_an_unreachable_share(self):
        self.remove_from_inside(r"\\nosuchserver\share\temp")

    def test_temp_with_a_percent_sign(self):
        self.prefix.linux_path(ELSEWHERE + r"\a%WINDIR%b").mkdir(parents=True)
        self.remove_from_inside(ELSEWHERE + r"\a%WINDIR%b")
        self.assertEqual(flowkit.listing(self.prefix.linux_path(ELSEWHERE + r"\a%WINDIR%b")), [])

    @unittest.skipUnless(as_root(), "mounting a volume needs root")
    def test_temp_on_another_volume_or_a_read_only_one(self):
        for read_only in (False, True):
            with self.subTest(read_only=read_only):
                flowkit.reset(self.prefix, ELSEWHERE)
                with volume(self.prefix.linux_path(ELSEWHERE + r"\Temp"), read_only=read_only) as temp:
                    self.remove_from_inside(ELSEWHERE + r"\Temp")
                    self.assertEqual(flowkit.listing(temp), [])


if __name__ == "__main__":
    unittest.main()
