"""The installer and uninstaller in interactive mode under Wine and Xvfb, as
users meet them: each task dialog found by its caption (the X window name),
checked for what it says (its main instruction, content and buttons, read
from its controls by dialog_texts.c), photographed, answered with a click or
a key, and the run's exit code and what it did on disk checked afterwards.

A window manager (openbox) runs on the display, so that every dialog has its
frame, with the caption and the close box, and keys reach it. Esc does not
dismiss Wine 8's task dialog even so (on Windows it gives Cancel): a limit of
Wine, so Esc is not tested here.

Every dialog shape is saved, cropped to the dialog and its frame, in
build/wine-screens/flows/; with QV_UPDATE_SCREENSHOTS=1 the copies in
docs/screenshots/ are replaced too."""

import os
import shutil
import subprocess
import time
import unittest

import flowkit
import harness
from flowkit import BUNDLE, PLUGINS, TEST_TITLE, TITLE

SCREENS = harness.REPO / "build" / "wine-screens" / "flows"
DOCS_SCREENS = harness.REPO / "docs" / "screenshots"
DOWNLOADS = r"C:\Downloads"


class Dialogs:
    """Drives the dialogs of one run: each in turn is waited for, then answered."""

    def __init__(self, test, display, running):
        self._test = test
        self._display = display
        self._running = running

    def _exists(self, window):
        done = subprocess.run(["xdotool", "getwindowname", window], env=dict(os.environ, DISPLAY=self._display.name),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return done.returncode == 0

    def next(self, caption, says, shot=None):
        """The next dialog, which must carry `caption` and say `says` (a Says:
        its instruction, content and buttons); photographed as `shot`.png."""
        window = self._display.find_window(caption, timeout=60, running=self._running)
        self._test.assertEqual(self._display.window_name(window), caption)
        time.sleep(0.7)  # let it finish drawing
        self._test.assertEqual(self.says(caption), says)
        if shot:
            self.photograph(window, shot)
        return window

    def says(self, caption):
        """What the dialog with `caption` says, read from its controls."""
        env = dict(self._test.prefix.environment(), DISPLAY=self._display.name)
        done = subprocess.run(["wine", str(flowkit.dialog_texts_program()), caption], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
        self._test.assertEqual(done.returncode, 0, "no dialog with the caption %r" % caption)
        texts, buttons = [], []
        last = None
        for line in done.stdout.decode("utf-8").splitlines():
            if "\t" not in line and last is not None:
                # A text of several lines: the lines after its first come without a class.
                last[-1] += "\n" + line
                continue
            kind, _, text = line.partition("\t")
            last = buttons if kind == "Button" else texts
            last.append(text)
        return Says(*texts, buttons=tuple(buttons))

    def photograph(self, window, name):
        SCREENS.mkdir(parents=True, exist_ok=True)
        whole = SCREENS / (name + "-screen.png")
        self._display.screenshot(whole)
        x, y, width, height = self._display.frame_geometry(window)
        target = SCREENS / (name + ".png")
        subprocess.run(["convert", str(whole), "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage",
                        "-strip", str(target)], check=True)
        whole.unlink()
        if os.environ.get("QV_UPDATE_SCREENSHOTS") == "1":
            DOCS_SCREENS.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(target, DOCS_SCREENS / (name + ".png"))

    def press(self, window, from_right):
        """Clicks a button (0: the rightmost) and waits for the dialog to close."""
        # `mousemove --sync` waits for the pointer to move, which takes long when
        # it already rests where the next button is (the same dialog shown again).
        subprocess.run(["xdotool", "mousemove", "0", "0"], env=dict(os.environ, DISPLAY=self._display.name),
                       check=True)
        self._display.click_button(window, from_right)
        self._closed(window, "the click")

    def key(self, window, keys):
        """Sends `keys` (like Return or alt+F4) to the dialog and waits for it to close."""
        self._display.key(window, keys)
        self._closed(window, "the key " + keys)

    def close_box(self, window):
        """Clicks the close box of the dialog's frame and waits for it to close."""
        self._display.click_close_box(window)
        self._closed(window, "a click on the close box")

    def _closed(self, window, what):
        deadline = time.monotonic() + 30
        while self._exists(window):
            if time.monotonic() > deadline:
                raise harness.WineError("the dialog did not close after %s" % what)
            time.sleep(0.1)


class Says:
    """What a dialog says: its main instruction, its content and its buttons, left to right."""

    def __init__(self, instruction, content=None, *more, buttons=()):
        self.texts = (instruction, content) + more
        self.buttons = tuple(buttons)

    def __eq__(self, other):
        return isinstance(other, Says) and (self.texts, self.buttons) == (other.texts, other.buttons)

    def __repr__(self):
        return "Says(%r, buttons=%r)" % (self.texts, self.buttons)


V = harness.VERSION
INSTALL_QUESTION = Says("Install Quorvel for DaVinci Resolve", "Adds Quorvel %s to DaVinci Resolve on this PC." % V,
                        buttons=("Install", "Cancel"))
INSTALLED_BUTTONS = ("Install", "Remove", "Cancel")
SAME_VERSION_QUESTION = Says(TITLE, "Quorvel %s is already installed. Install it again, or remove it." % V,
                             buttons=INSTALLED_BUTTONS)
OTHER_VERSION_QUESTION = Says(TITLE, "Quorvel 1.0.2 is installed. Replace it with %s, or remove it." % V,
                              buttons=INSTALLED_BUTTONS)
UNKNOWN_VERSION_QUESTION = Says(TITLE, "An older Quorvel is installed. Replace it with %s, or remove it." % V,
                                buttons=INSTALLED_BUTTONS)
REMOVE_QUESTION = Says("Remove Quorvel from DaVinci Resolve?", "DaVinci Resolve will no longer show Quorvel's effects.",
                       buttons=("Remove", "Cancel"))
GUARD = Says("Quit DaVinci Resolve first", "Quorvel can't change its files while DaVinci Resolve is open.",
             buttons=("Try again", "Cancel"))
INSTALLED_REPORT = Says("Quorvel is installed", "Open DaVinci Resolve. Quorvel is in the Effects library, under OpenFX.",
                        buttons=("Done",))
REMOVED_REPORT = Says("Quorvel is removed", "DaVinci Resolve no longer shows it.", buttons=("Done",))
REMOVED_RESTART_REPORT = Says("Quorvel is removed",
                              "DaVinci Resolve no longer shows it. Restart this PC to clear the last of its files.",
                              buttons=("Done",))
REMOVAL_FAILED_REPORT = Says("Quorvel could not be removed",
                             "Some of Quorvel's files are in use. Quit DaVinci Resolve and any other app that uses "
                             "OpenFX plugins, then try again.", buttons=("OK",))
INCOMPLETE_INSTALLER_REPORT = Says("Quorvel could not be installed",
                                   "This installer is incomplete. Download it again from quorvel.com.", buttons=("OK",))


# Buttons, counted from the right.
INSTALL_OF_TWO, CANCEL_OF_TWO = 1, 0
INSTALL_OF_THREE, REMOVE_OF_THREE, CANCEL_OF_THREE = 2, 1, 0
REMOVE_OF_TWO = 1
TRY_AGAIN = 1
ONLY = 0


class DialogFlowsTest(flowkit.DisplayMachineTest):
    """One prefix and one display, with a window manager, for the class; the
    machine is reset before each test."""

    programs = (harness.INSTALLER, harness.TEST_COPY, harness.UNINSTALLER)
    directories = (DOWNLOADS,)
    window_manager = True

    def start(self, exe, *args):
        running = self.prefix.start(exe, *args)
        return running, Dialogs(self, self.display, running)

    def finish(self, running, code):
        result = running.wait(60)
        self.assertEqual(result.wine_messages, [], result)
        self.assertEqual(result.code, code, result)
        self.assertEqual(result.lines, [], "an interactive run writes nothing to the console")

    def start_installed_uninstaller(self):
        """The installed uninstaller, started as Settings > Apps starts it: from outside the bundle."""
        running = flowkit.start_in(self.prefix, r"C:\windows\system32", self.prefix.linux_path(
            flowkit.INSIDE_UNINSTALLER))
        return running, Dialogs(self, self.display, running)

    def install_quietly(self, installer=None):
        result = self.prefix.run(installer or self.installer, "/quiet")
        self.assertEqual(result.code, 0, result)

    # ---- installing ------------------------------------------------------------------------

    def test_install_question_then_the_installed_report(self):
        running, dialogs = self.start(self.installer)
        question = dialogs.next(TITLE, INSTALL_QUESTION, "install-question")
        # Nothing is touched while the question waits for an answer.
        self.assertFalse(self.prefix.linux_path(PLUGINS).exists())
        dialogs.press(question, INSTALL_OF_TWO)
        dialogs.press(dialogs.next(TITLE, INSTALLED_REPORT, "installed-report"), ONLY)
        self.finish(running, 0)
        flowkit.check_installed(self, self.prefix, harness.VERSION)

    def test_installed_bundle_of_the_same_version(self):
        self.install_quietly()
        before = flowkit.snapshot(self.prefix, PLUGINS)
        running, dialogs = self.start(self.installer)
        dialogs.press(dialogs.next(TITLE, SAME_VERSION_QUESTION, "installed-same-version"), CANCEL_OF_THREE)
        self.finish(running, 1)
        self.assertEqual(flowkit.snapshot(self.prefix, PLUGINS), before)

    def test_installed_bundle_of_another_version_is_replaced(self):
        self.install_quietly(flowkit.other_version("1.0.2") / "Quorvel-for-DaVinci-Resolve-1.0.2-windows.exe")
        running, dialogs = self.start(self.installer)
        dialogs.press(dialogs.next(TITLE, OTHER_VERSION_QUESTION, "installed-other-version"), INSTALL_OF_THREE)
        dialogs.press(dialogs.next(TITLE, INSTALLED_REPORT), ONLY)
        self.finish(running, 0)
        flowkit.check_installed(self, self.prefix, harness.VERSION)

    def test_an_answer_about_what_is_gone_is_asked_again(self):
        # The install question is open with nothing installed; meanwhile a quiet
        # deployment installs 1.0.2. Install, pressed afterwards, is about a
        # machine that is gone: the run asks again about what is there now.
        other = flowkit.other_version("1.0.2") / "Quorvel-for-DaVinci-Resolve-1.0.2-windows.exe"
        running, dialogs = self.start(self.installer)
        question = dialogs.next(TITLE, INSTALL_QUESTION)
        self.install_quietly(other)
        installed = flowkit.snapshot(self.prefix, PLUGINS)
        dialogs.press(question, INSTALL_OF_TWO)
        dialogs.press(dialogs.next(TITLE, OTHER_VERSION_QUESTION, "asked-again"), CANCEL_OF_THREE)
        self.finish(running, 1)
        self.assertEqual(flowkit.snapshot(self.prefix, PLUGINS), installed)
        self.assertEqual(self.prefix.reg_query(harness.PRODUCT_KEY)["DisplayVersion"][1], "1.0.2")

    def test_installed_bundle_of_unknown_version_is_removed(self):
        # An uninstaller without version information and no entry: the version can't be learned.
        self.install_quietly()
        flowkit.place(self.prefix, flowkit.INSIDE_UNINSTALLER, flowkit.sleeper("Uninstall Quorvel.exe"))
        subprocess.run(["wine", "reg", "delete", harness.PRODUCT_KEY, "/f", "/reg:64"],
                       env=self.prefix.environment(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        running, dialogs = self.start(self.installer)
        dialogs.press(dialogs.next(TITLE, UNKNOWN_VERSION_QUESTION, "installed-unknown-version"), REMOVE_OF_THREE)
        dialogs.press(dialogs.next(TITLE, REMOVED_REPORT), ONLY)
        self.finish(running, 0)
        self.assertEqual(flowkit.listing(self.prefix.linux_path(PLUGINS)), [])

    def test_test_copy_carries_the_suffix_in_the_caption_only(self):
        running, dialogs = self.start(self.test_copy)
        dialogs.press(dialogs.next(TEST_TITLE, INSTALL_QUESTION), INSTALL_OF_TWO)
        dialogs.press(dialogs.next(TEST_TITLE, INSTALLED_REPORT), ONLY)
        self.finish(running, 0)
        # The installed-bundle question: its main instruction stays the product name.
        running, dialogs = self.start(self.test_copy)
        dialogs.press(dialogs.next(TEST_TITLE, SAME_VERSION_QUESTION, "installed-test-copy"), CANCEL_OF_THREE)
        self.finish(running, 1)

    # ---- the keyboard and the frame --------------------------------------------------------

    def test_enter_presses_the_default_button(self):
        # Install is the installer's first button, Remove the uninstaller's, Done the report's.
        running, dialogs = self.start(self.installer)
        dialogs.key(dialogs.next(TITLE, INSTALL_QUESTION), "Return")
        dialogs.key(dialogs.next(TITLE, INSTALLED_REPORT), "Return")
        self.finish(running, 0)
        flowkit.check_installed(self, self.prefix, harness.VERSION)
        running, dialogs = self.start_installed_uninstaller()
        dialogs.key(dialogs.next(TITLE, REMOVE_QUESTION), "Return")
        dialogs.key(dialogs.next(TITLE, REMOVED_REPORT), "Return")
        self.finish(running, 0)
        self.assertEqual(flowkit.listing(self.prefix.linux_path(PLUGINS)), [])

    def test_alt_f4_and_the_close_box_give_cancel(self):
        for how in ("alt+F4", "close box"):
            for installed in (False, True):
                with self.subTest(how=how, installed=installed):
                    flowkit.reset(self.prefix, DOWNLOADS)
                    if installed:
                        self.install_quietly()
                    before = flowkit.snapshot(self.prefix, PLUGINS)
                    running, dialogs = self.start(self.installer)
                    question = dialogs.next(TITLE, SAME_VERSION_QUESTION if installed else INSTALL_QUESTION)
                    if how == "close box":
                        dialogs.close_box(question)
                    else:
                        dialogs.key(question, how)
                    self.finish(running, 1)
                    self.assertEqual(flowkit.snapshot(self.prefix, PLUGINS), before)

    # ---- DaVinci Resolve running ----------------------------------------------------------

    def test_cancel_while_resolve_runs_shows_no_guard_dialog(self):
        with flowkit.Sleeper(self.prefix, "Resolve.exe"):
            running, dialogs = self.start(self.installer)
            dialogs.press(dialogs.next(TITLE, INSTALL_QUESTION), CANCEL_OF_TWO)
            # The run ends at once: a guard dialog would keep it waiting.
            self.finish(running, 1)
        self.assertFalse(self.prefix.linux_path(PLUGINS).exists())

    def test_guard_dialog_then_try_again_after_resolve_quits(self):
        resolve = flowkit.Sleeper(self.prefix, "Resolve.exe")
        try:
            running, dialogs = self.start(self.installer)
            dialogs.press(dialogs.next(TITLE, INSTALL_QUESTION), INSTALL_OF_TWO)
            guard = dialogs.next(TITLE, GUARD, "guard")
            self.assertFalse(self.prefix.linux_path(PLUGINS).exists())
            # Still open: trying again brings the same dialog back.
            dialogs.press(guard, TRY_AGAIN)
            guard = dialogs.next(TITLE, GUARD)
            resolve.stop()
            dialogs.press(guard, TRY_AGAIN)
            dialogs.press(dialogs.next(TITLE, INSTALLED_REPORT), ONLY)
            self.finish(running, 0)
        finally:
            resolve.stop()
        flowkit.check_installed(self, self.prefix, harness.VERSION)

    def test_guard_dialog_cancel_gives_up_and_changes_nothing(self):
        self.install_quietly()
        before = flowkit.snapshot(self.prefix, PLUGINS)
        with flowkit.Sleeper(self.prefix, "quorvel-voice.exe"):
            running, dialogs = self.start(self.prefix.linux_path(flowkit.INSIDE_UNINSTALLER))
            dialogs.press(dialogs.next(TITLE, REMOVE_QUESTION), REMOVE_OF_TWO)
            dialogs.press(dialogs.next(TITLE, GUARD), CANCEL_OF_TWO)
            self.finish(running, 1)
        self.assertEqual(flowkit.snapshot(self.prefix, PLUGINS), before)

    # ---- removing and failing ---------------------------------------------------------------

    def test_uninstaller_confirmation_then_the_removed_report(self):
        self.install_quietly()
        running, dialogs = self.start_installed_uninstaller()
        question = dialogs.next(TITLE, REMOVE_QUESTION, "remove-question")
        self.assertIsNotNone(flowkit.read_tree(self.prefix.linux_path(BUNDLE)))
        dialogs.press(question, REMOVE_OF_TWO)
        dialogs.press(dialogs.next(TITLE, REMOVED_REPORT, "removed-report"), ONLY)
        self.finish(running, 0)
        self.assertEqual(flowkit.listing(self.prefix.linux_path(PLUGINS)), [])
        self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY))

    def test_uninstaller_started_from_its_own_directory(self):
        # A double click makes its own directory, inside the bundle, the
        # current directory; the removal steps out of it and is complete.
        self.install_quietly()
        running, dialogs = self.start(self.prefix.linux_path(flowkit.INSIDE_UNINSTALLER))
        dialogs.press(dialogs.next(TITLE, REMOVE_QUESTION), REMOVE_OF_TWO)
        dialogs.press(dialogs.next(TITLE, REMOVED_REPORT), ONLY)
        result = running.wait(60)
        self.assertEqual(result.wine_messages, [], result)
        self.assertEqual((result.code, result.lines), (0, []))
        self.assertEqual(flowkit.listing(self.prefix.linux_path(PLUGINS)), [])
        self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY))

    def test_removal_with_a_file_in_use_shows_the_restart_report(self):
        self.install_quietly()
        with flowkit.holding(self.prefix, BUNDLE + r"\Contents\Win64\Quorvel.ofx"):
            running, dialogs = self.start_installed_uninstaller()
            dialogs.press(dialogs.next(TITLE, REMOVE_QUESTION), REMOVE_OF_TWO)
            dialogs.press(dialogs.next(TITLE, REMOVED_RESTART_REPORT, "removed-restart-report"), ONLY)
            self.finish(running, 0)
        self.assertIsNone(flowkit.read_tree(self.prefix.linux_path(BUNDLE)))

    def test_removal_that_cannot_start_shows_the_removal_failed_report(self):
        if shutil.which("chattr") is None:
            self.skipTest("chattr is not available to make a directory unchangeable")
        self.install_quietly()
        bundle = self.prefix.linux_path(BUNDLE)
        # An unchangeable bundle directory in a plug-ins directory that takes
        # changes: the bundle cannot be renamed for its removal (even by root),
        # as on Windows when a file of it is in use. (An unchangeable plug-ins
        # directory is a location that takes no changes, told as such.)
        if subprocess.run(["chattr", "+i", str(bundle)], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("chattr +i is not permitted here")
        try:
            running, dialogs = self.start_installed_uninstaller()
            dialogs.press(dialogs.next(TITLE, REMOVE_QUESTION), REMOVE_OF_TWO)
            dialogs.press(dialogs.next(TITLE, REMOVAL_FAILED_REPORT, "removal-failed-report"), ONLY)
            self.finish(running, 2)
        finally:
            subprocess.run(["chattr", "-i", str(bundle)], check=True)
        self.assertIsNotNone(flowkit.read_tree(self.prefix.linux_path(BUNDLE)))

    def test_damaged_installer_shows_the_failure_report(self):
        damaged = flowkit.damaged_copy(self.installer,
                                       self.prefix.linux_path(DOWNLOADS + r"\Quorvel-for-DaVinci-Resolve.exe"))
        running, dialogs = self.start(damaged)
        dialogs.press(dialogs.next(TITLE, INSTALL_QUESTION), INSTALL_OF_TWO)
        dialogs.press(dialogs.next(TITLE, INCOMPLETE_INSTALLER_REPORT, "failure-report"), ONLY)
        self.finish(running, 2)
        self.assertFalse(self.prefix.linux_path(PLUGINS).exists())


if __name__ == "__main__":
    unittest.main()
