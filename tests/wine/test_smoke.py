"""Smoke tests: each built executable starts under Wine, runs its flow and
ends with one of the program's exit codes (0, 1 or 2), not with a failure of
Wine's loader or an aborted call."""

import time
import unittest

import harness
import flowkit
from flowkit import require

EXIT_CODES = {0, 1, 2}
PLUGINS = r"C:\Program Files\Common Files\OFX\Plugins"
BUNDLE = PLUGINS + r"\Quorvel.ofx.bundle"
SCREENS = harness.REPO / "build" / "wine-screens"


class QuietRunTest(flowkit.PrefixTest):
    def assertRan(self, result):
        """The program itself ran and ended: Wine said nothing, the code is
        one of the program's, and quiet mode wrote its closing line."""
        self.assertEqual(result.wine_messages, [], result)
        self.assertIn(result.code, EXIT_CODES, result)
        self.assertGreaterEqual(len(result.lines), 1, result)
        for line in result.lines:
            self.assertTrue(line.strip(), result)

    def assertRunsQuietly(self, name, needs_cabinet):
        exe = require(name)
        if needs_cabinet and not self.prefix.has_cabinet:
            self.skipTest("dist/wine/cabinet.dll is missing: an installer copy cannot decompress under Wine")
        self.assertRan(self.prefix.run(exe, "/quiet"))

    # The tests run in the order of their names, which here installs a real
    # payload, installs it again and removes it.
    def test_1_installer_runs_in_quiet_mode(self):
        self.assertRunsQuietly(harness.INSTALLER, needs_cabinet=True)

    def test_2_test_copy_runs_in_quiet_mode(self):
        self.assertRunsQuietly(harness.TEST_COPY, needs_cabinet=True)

    def test_3_uninstaller_runs_in_quiet_mode(self):
        self.assertRunsQuietly(harness.UNINSTALLER, needs_cabinet=False)

    def test_quiet_mode_writes_only_to_a_terminal(self):
        exe = require(harness.UNINSTALLER)
        with_terminal = self.prefix.run(exe, "/quiet")
        self.assertRan(with_terminal)
        without_terminal = self.prefix.run(exe, "/quiet", terminal=False)
        self.assertEqual(without_terminal.wine_messages, [], without_terminal)
        self.assertIn(without_terminal.code, EXIT_CODES, without_terminal)
        self.assertEqual(without_terminal.lines, [], without_terminal)


class DialogTest(flowkit.PrefixTest):
    """Interactive runs show a task dialog captioned with the window title."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.display = harness.Display()
        except BaseException:
            cls.prefix.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.display.close()
        super().tearDownClass()

    def test_install_question_carries_the_caption_and_cancel_changes_nothing(self):
        cases = (
            (harness.INSTALLER, "Quorvel for DaVinci Resolve", "installer"),
            (harness.TEST_COPY, "Quorvel for DaVinci Resolve (test copy)", "test-copy"),
        )
        for name, caption, shot in cases:
            with self.subTest(name):
                running = self.prefix.start(require(name), display=self.display)
                try:
                    window = self.display.find_window(caption, running=running)
                    self.assertEqual(self.display.window_name(window), caption)
                    time.sleep(0.5)  # let the dialog finish drawing
                    SCREENS.mkdir(parents=True, exist_ok=True)
                    self.display.screenshot(SCREENS / ("install-question-%s.png" % shot))
                    self.display.click_button(window, 0)  # Cancel, the last button
                    result = running.wait(60)
                except BaseException:
                    running.kill()
                    raise
                self.assertEqual(result.wine_messages, [], result)
                self.assertEqual(result.code, 1, result)
                self.assertFalse(self.prefix.linux_path(BUNDLE).exists())
                self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY))


if __name__ == "__main__":
    unittest.main()
