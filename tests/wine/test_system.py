"""The system integration of the built executables under Wine: the uninstall
entry as the registry's 64-bit view shows it, quiet-mode lines with
non-ASCII text arriving through a terminal, and the task dialog in each of
its shapes (one, two and three buttons, own and error icon), answered with
mouse clicks and checked through the exit code and what happened on disk.

Screenshots of the dialogs go to build/wine-screens/system/, or to the
directory that QV_SCREENSHOT_DIR names. They are taken without a window
manager, so without frames: the pictures in docs/screenshots/ come from
test_flows_dialogs.py (QV_UPDATE_SCREENSHOTS=1)."""

import datetime
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import harness
import flowkit
from flowkit import require

PLUGINS = r"C:\Program Files\Common Files\OFX\Plugins"
BUNDLE = PLUGINS + r"\Quorvel.ofx.bundle"
UNINSTALLER_REL = r"Contents\Win64\Uninstall Quorvel.exe"
TITLE = "Quorvel for DaVinci Resolve"
TEST_TITLE = TITLE + " (test copy)"
REMOVED_REPORT = "Quorvel is removed DaVinci Resolve no longer shows it."
INSTALLED_REPORT = "Quorvel is installed Open DaVinci Resolve. Quorvel is in the Effects library, under OpenFX."
SCREENSHOTS = Path(os.environ.get("QV_SCREENSHOT_DIR") or harness.REPO / "build" / "wine-screens" / "system")
if not SCREENSHOTS.is_absolute():
    SCREENSHOTS = harness.REPO / SCREENSHOTS
SLEEPER_SOURCE = Path(__file__).with_name("sleeper.c")

# Non-ASCII text from the Latin-1, Latin Extended and CJK ranges. Wine's
# console shows a character outside the Basic Multilingual Plane (a surrogate
# pair) as two replacement characters whatever the program writes, so the
# line keeps to the BMP.
NON_ASCII_DIR = "C:\\Plug-ins Ünïcödé Łódź 日本語"


def reg(prefix, *args):
    """Runs `wine reg` in the prefix; fails the test when it fails."""
    done = subprocess.run(["wine", "reg"] + list(args), env=prefix.environment(), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    if done.returncode != 0:
        raise AssertionError("wine reg %s failed: %s" % (" ".join(args), done.stdout.decode("utf-8", "replace")))


def reg_delete(prefix, key, view):
    subprocess.run(["wine", "reg", "delete", key, "/f", view], env=prefix.environment(), stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def register(prefix, location, view="/reg:64"):
    """An uninstall entry naming `location`, as an earlier install would have left it."""
    reg(prefix, "add", harness.PRODUCT_KEY, "/v", "InstallLocation", "/t", "REG_SZ", "/d", location, "/f", view)
    reg(prefix, "add", harness.PRODUCT_KEY, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", "0.9.0", "/f", view)


def make_bundle(prefix, windows_path):
    """A small bundle directory with a file in it; returns its Linux path."""
    root = prefix.linux_path(windows_path)
    (root / "Contents" / "Win64").mkdir(parents=True, exist_ok=True)
    (root / "Contents" / "Info.plist").write_text("<plist/>\n")
    return root


def tree_bytes(root):
    return sum(p.stat().st_size for p in Path(root).rglob("*") if p.is_file() and not p.is_symlink())


class UninstallEntryTest(flowkit.PrefixTest):
    """The entry is read and deleted in the 64-bit view, and deleted only when it names the bundle."""

    @classmethod
    def setUpClass(cls):
        cls.uninstaller = require(harness.UNINSTALLER)
        super().setUpClass()

    def setUp(self):
        for view in ("/reg:64", "/reg:32"):
            reg_delete(self.prefix, harness.PRODUCT_KEY, view)
        for path in (BUNDLE, r"C:\Elsewhere"):
            shutil.rmtree(self.prefix.linux_path(path), ignore_errors=True)

    def test_removal_follows_and_deletes_the_registered_entry(self):
        elsewhere = r"C:\Elsewhere\Plugins\Quorvel.ofx.bundle"
        bundle = make_bundle(self.prefix, elsewhere)
        register(self.prefix, elsewhere)
        self.assertIsNotNone(self.prefix.reg_query(harness.PRODUCT_KEY))

        result = self.prefix.run(self.uninstaller, "/quiet")

        self.assertEqual(result.wine_messages, [], result)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.lines, [r"removed from C:\Elsewhere\Plugins", REMOVED_REPORT], result)
        self.assertFalse(bundle.exists())
        self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY))

    def test_entry_only_in_the_32_bit_view_is_not_seen(self):
        elsewhere = r"C:\Elsewhere\Plugins\Quorvel.ofx.bundle"
        bundle = make_bundle(self.prefix, elsewhere)
        register(self.prefix, elsewhere, view="/reg:32")

        result = self.prefix.run(self.uninstaller, "/quiet")

        # Nothing registered in the 64-bit view: the default place, where nothing is installed.
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.lines, [REMOVED_REPORT], result)
        self.assertTrue((bundle / "Contents" / "Info.plist").is_file())
        done = subprocess.run(["wine", "reg", "query", harness.PRODUCT_KEY, "/reg:32"], env=self.prefix.environment(),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        self.assertEqual(done.returncode, 0, "the 32-bit entry was touched: %r" % done.stdout)

    def test_entry_naming_another_spelling_of_the_bundle_stays(self):
        # The installer's /remove removes the bundle of the plug-ins directory;
        # the entry names it with a trailing backslash, which is another text.
        make_bundle(self.prefix, BUNDLE)
        register(self.prefix, BUNDLE + "\\")

        result = self.prefix.run(require(harness.INSTALLER), "/remove", "/quiet")

        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.lines, ["removed from " + PLUGINS, REMOVED_REPORT], result)
        self.assertFalse(self.prefix.linux_path(BUNDLE).exists())
        entry = self.prefix.reg_query(harness.PRODUCT_KEY)
        self.assertIsNotNone(entry)
        self.assertEqual(entry["InstallLocation"], ("REG_SZ", BUNDLE + "\\"))

    def test_installer_remove_deletes_the_entry_in_other_letter_case(self):
        make_bundle(self.prefix, BUNDLE)
        register(self.prefix, BUNDLE.upper())

        result = self.prefix.run(require(harness.INSTALLER), "/remove", "/quiet")

        self.assertEqual(result.code, 0, result)
        self.assertFalse(self.prefix.linux_path(BUNDLE).exists())
        self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY))

    def test_install_writes_the_entry_and_its_uninstaller_removes_it(self):
        if not self.prefix.has_cabinet:
            self.skipTest("dist/wine/cabinet.dll is missing: the installer cannot decompress its payload under Wine")
        installer = require(harness.INSTALLER)
        day_before = datetime.date.today().strftime("%Y%m%d")
        result = self.prefix.run(installer, "/quiet")
        day_after = datetime.date.today().strftime("%Y%m%d")
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.lines[-1], INSTALLED_REPORT, result)

        entry = self.prefix.reg_query(harness.PRODUCT_KEY)
        self.assertIsNotNone(entry, "no uninstall entry in the 64-bit view")
        uninstaller = BUNDLE + "\\" + UNINSTALLER_REL
        bundle = self.prefix.linux_path(BUNDLE)
        expected = {
            "DisplayName": ("REG_SZ", TITLE),
            "DisplayVersion": ("REG_SZ", harness.VERSION),
            "Publisher": ("REG_SZ", "Quorvel"),
            "DisplayIcon": ("REG_SZ", uninstaller + ",0"),
            "InstallLocation": ("REG_SZ", BUNDLE),
            "UninstallString": ("REG_SZ", '"%s"' % uninstaller),
            "QuietUninstallString": ("REG_SZ", '"%s" /quiet' % uninstaller),
            "URLInfoAbout": ("REG_SZ", "https://quorvel.com/resolve"),
            "EstimatedSize": ("REG_DWORD", "0x%x" % (tree_bytes(bundle) >> 10)),
            "NoModify": ("REG_DWORD", "0x1"),
            "NoRepair": ("REG_DWORD", "0x1"),
        }
        for name, value in expected.items():
            self.assertEqual(entry.get(name), value, name)
        # The local date of the run (allowing for a run across midnight).
        self.assertIn(entry["InstallDate"][1], {day_before, day_after})
        self.assertEqual(entry["InstallDate"][0], "REG_SZ")

        # The entry's own command removes the bundle and the entry.
        removal = self.prefix.run(self.prefix.linux_path(uninstaller), "/quiet")
        self.assertEqual(removal.code, 0, removal)
        self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY))


class ConsoleLineTest(flowkit.PrefixTest):
    def test_non_ascii_line_arrives_intact(self):
        # The installer's /remove with nothing installed names the plug-ins directory.
        result = self.prefix.run(require(harness.INSTALLER), "/remove", "/quiet",
                                 env={"QUORVEL_INSTALL_DIR": NON_ASCII_DIR, "LC_ALL": "C.UTF-8"})
        self.assertEqual(result.wine_messages, [], result)
        self.assertEqual(result.code, 1, result)
        self.assertEqual(result.lines, ["Quorvel is not installed in " + NON_ASCII_DIR], result)

    def test_non_ascii_registered_location_in_the_removal_line(self):
        bundle_path = NON_ASCII_DIR + r"\Quorvel.ofx.bundle"
        bundle = make_bundle(self.prefix, bundle_path)
        env = {"LC_ALL": "C.UTF-8"}
        try:
            register(self.prefix, bundle_path)
            result = self.prefix.run(require(harness.UNINSTALLER), "/quiet", env=env)
        finally:
            reg_delete(self.prefix, harness.PRODUCT_KEY, "/reg:64")
        self.assertEqual(result.code, 0, result)
        self.assertEqual(result.lines, ["removed from " + NON_ASCII_DIR, REMOVED_REPORT], result)
        self.assertFalse(bundle.exists())


class DialogShapesTest(flowkit.PrefixTest):
    """One dialog per shape, each answered by a click on a chosen button."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.display = harness.Display()
            # Wine programs started without a display (the prefix's set-up ran
            # some) linger for a few seconds, and a dialog shown meanwhile
            # fails to open: wait until the prefix's server has gone idle.
            subprocess.run(["wineserver", "-w"], env=cls.prefix.environment(), timeout=60)
        except BaseException:
            cls.prefix.close()
            raise
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.display.close()
        super().tearDownClass()

    def setUp(self):
        # No `wine reg` here: see setUpClass.
        for path in (BUNDLE, r"C:\Override"):
            shutil.rmtree(self.prefix.linux_path(path), ignore_errors=True)

    # ---- helpers ---------------------------------------------------------------------

    def next_dialog(self, running, caption, previous=None, timeout=60):
        """The dialog captioned `caption` that follows `previous` (a window id that is closing)."""
        deadline = time.monotonic() + timeout
        while True:
            window = self.display.find_window(caption, timeout=max(deadline - time.monotonic(), 1), running=running)
            if window != previous:
                break
            if running.poll() is not None:
                raise harness.WineError("the program ended while a dialog was expected")
            if time.monotonic() > deadline:
                raise harness.WineError("the dialog after %s did not appear" % previous)
            time.sleep(0.2)
        self.assertEqual(self.display.window_name(window), caption)
        time.sleep(0.7)  # let it finish drawing
        return window

    def screenshot(self, window, name):
        """The dialog alone, cut out of the screen, to docs/screenshots/<name>.png."""
        x, y, width, height = self.display.geometry(window)
        with tempfile.TemporaryDirectory() as scratch:
            whole = self.display.screenshot(Path(scratch) / "screen.png")
            subprocess.run(["convert", str(whole), "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage",
                            "-strip", str(SCREENSHOTS / (name + ".png"))], check=True)

    def answer(self, running, clicks, caption=TITLE):
        """Answers the dialogs in turn: each click is (buttons from the right, screenshot name or None)."""
        window = None
        try:
            for from_right, shot in clicks:
                window = self.next_dialog(running, caption, previous=window)
                if shot:
                    self.screenshot(window, shot)
                self.display.click_button(window, from_right)
            result = running.wait(60)
        except BaseException:
            running.kill()
            raise
        self.assertEqual(result.wine_messages, [], result)
        return result

    # ---- two buttons, then one -------------------------------------------------------

    def test_removal_question_cancel_is_the_second_button(self):
        bundle = make_bundle(self.prefix, BUNDLE)
        running = self.prefix.start(require(harness.UNINSTALLER), display=self.display)
        result = self.answer(running, [(0, None)])  # Cancel
        self.assertEqual(result.code, 1, result)
        self.assertTrue(bundle.exists())

    def test_removal_question_remove_then_success_report(self):
        bundle = make_bundle(self.prefix, BUNDLE)
        running = self.prefix.start(require(harness.UNINSTALLER), display=self.display)
        # Remove (index 0 of two), then Done (index 0 of one).
        result = self.answer(running, [(1, "removal-question"), (0, "removed-report")])
        self.assertEqual(result.code, 0, result)
        self.assertFalse(bundle.exists())

    # ---- three buttons ----------------------------------------------------------------

    def start_test_copy_over(self, bundle_dir):
        make_bundle(self.prefix, bundle_dir + r"\Quorvel.ofx.bundle")
        return self.prefix.start(require(harness.TEST_COPY), display=self.display,
                                 env={"QUORVEL_INSTALL_DIR": bundle_dir})

    def test_installed_bundle_question_cancel_is_the_third_button(self):
        running = self.start_test_copy_over(r"C:\Override")
        result = self.answer(running, [(0, "installed-question")], caption=TEST_TITLE)
        self.assertEqual(result.code, 1, result)
        self.assertTrue(self.prefix.linux_path(r"C:\Override\Quorvel.ofx.bundle\Contents\Info.plist").is_file())

    def test_installed_bundle_question_remove_is_the_second_button(self):
        running = self.start_test_copy_over(r"C:\Override")
        result = self.answer(running, [(1, None), (0, None)], caption=TEST_TITLE)
        self.assertEqual(result.code, 0, result)
        self.assertFalse(self.prefix.linux_path(r"C:\Override\Quorvel.ofx.bundle").exists())
        self.assertTrue(self.prefix.linux_path(r"C:\Override").is_dir())

    def test_installed_bundle_question_install_is_the_first_button(self):
        if not self.prefix.has_cabinet:
            self.skipTest("dist/wine/cabinet.dll is missing: the installer cannot decompress its payload under Wine")
        running = self.start_test_copy_over(r"C:\Override")
        result = self.answer(running, [(2, None), (0, "installed-report")], caption=TEST_TITLE)
        self.assertEqual(result.code, 0, result)
        self.assertTrue(self.prefix.linux_path(r"C:\Override\Quorvel.ofx.bundle\%s" % UNINSTALLER_REL).is_file())

    # ---- the error icon -----------------------------------------------------------------

    def test_failure_report_with_the_error_icon(self):
        if shutil.which("chattr") is None:
            self.skipTest("chattr is not available to make a directory unchangeable")
        running_dir = r"C:\Override"
        make_bundle(self.prefix, running_dir + r"\Quorvel.ofx.bundle")
        parent = self.prefix.linux_path(running_dir)
        # An unchangeable parent directory: the bundle can't be moved aside (even for root).
        if subprocess.run(["chattr", "+i", str(parent)], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("chattr +i is not permitted here")
        try:
            running = self.prefix.start(require(harness.TEST_COPY), display=self.display,
                                        env={"QUORVEL_INSTALL_DIR": running_dir})
            # Remove (second of three), then OK on the failure report.
            result = self.answer(running, [(1, None), (0, "removal-failed-report")], caption=TEST_TITLE)
        finally:
            subprocess.run(["chattr", "-i", str(parent)], check=True)
        self.assertEqual(result.code, 2, result)
        self.assertTrue((parent / "Quorvel.ofx.bundle" / "Contents" / "Info.plist").is_file())

    # ---- the guard ----------------------------------------------------------------------

    def start_resolve(self, scratch):
        """A stand-in for DaVinci Resolve: a program named Resolve.exe that only waits."""
        exe = Path(scratch) / "Resolve.exe"
        subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-s", "-o", str(exe), str(SLEEPER_SOURCE)], check=True)
        target = self.prefix.linux_path(r"C:\Program Files\Blackmagic Design\DaVinci Resolve\Resolve.exe")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(exe, target)
        # With the display: a program started without one would keep the
        # prefix's desktop from opening any dialog while it runs.
        env = dict(self.prefix.environment(), DISPLAY=self.display.name)
        process = subprocess.Popen(["wine", str(target), "600"], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        if process.stdout.readline().strip() != b"ready":
            process.kill()
            process.wait()
            raise harness.WineError("the stand-in for DaVinci Resolve did not start")
        return process

    @staticmethod
    def stop(process):
        process.kill()
        process.wait()
        process.stdout.close()
        time.sleep(0.5)  # Wine notices the end of the process a moment later

    def test_guard_dialog_try_again_and_cancel(self):
        bundle = make_bundle(self.prefix, BUNDLE)
        with tempfile.TemporaryDirectory() as scratch:
            resolve = self.start_resolve(scratch)
            try:
                # Remove, then Cancel on the guard's dialog: nothing is touched.
                running = self.prefix.start(require(harness.UNINSTALLER), display=self.display)
                result = self.answer(running, [(1, None), (0, "guard-question")])
                self.assertEqual(result.code, 1, result)
                self.assertTrue(bundle.exists())

                # Remove, then Try again while it still runs: the same dialog again.
                running = self.prefix.start(require(harness.UNINSTALLER), display=self.display)
                window = None
                try:
                    window = self.next_dialog(running, TITLE)
                    self.display.click_button(window, 1)  # Remove
                    window = self.next_dialog(running, TITLE, previous=window)
                    self.display.click_button(window, 1)  # Try again, Resolve still running
                    window = self.next_dialog(running, TITLE, previous=window)
                    self.stop(resolve)
                    resolve = None
                    self.display.click_button(window, 1)  # Try again, now closed
                    window = self.next_dialog(running, TITLE, previous=window)
                    self.display.click_button(window, 0)  # Done on the success report
                    result = running.wait(60)
                except BaseException:
                    running.kill()
                    raise
                self.assertEqual(result.code, 0, result)
                self.assertFalse(bundle.exists())
            finally:
                if resolve is not None:
                    self.stop(resolve)


if __name__ == "__main__":
    unittest.main()
