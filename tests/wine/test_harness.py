"""The Wine harness itself: a start failure of Wine is retried once and
counted apart; a failure of the program is never retried."""

import unittest

import flowkit
import harness


class StartRetryTest(flowkit.PrefixTest):
    def setUp(self):
        self.before = len(harness.START_RETRIES)

    def tearDown(self):
        # This test's own retries are not part of the run's count.
        del harness.START_RETRIES[self.before:]

    def test_a_start_failure_of_wine_is_retried_once_and_counted(self):
        missing = self.prefix.root / "no-such-program.exe"
        for terminal in (True, False):
            with self.subTest(terminal=terminal):
                first = len(harness.START_RETRIES)
                result = self.prefix.run(missing, "/quiet", terminal=terminal)
                self.assertTrue(harness.is_start_failure(result), result)
                self.assertEqual([program for program, _ in harness.START_RETRIES[first:]], [str(missing)])

    def test_a_start_failure_while_waiting_for_a_window_is_retried_once_and_counted(self):
        # A run that shows dialogs is waited for only after its windows: its
        # start failure is met, and retried, while its first window is awaited.
        missing = self.prefix.root / "no-such-program.exe"
        with harness.Display() as display:
            running = self.prefix.start(missing, display=display)
            with self.assertRaises(harness.WineError) as raised:
                display.find_window("never shown", timeout=60, running=running)
        self.assertIn("ShellExecuteEx failed", str(raised.exception))
        self.assertEqual([program for program, _ in harness.START_RETRIES[self.before:]], [str(missing)])

    def test_a_failure_of_the_program_is_not_retried(self):
        # A relative QUORVEL_INSTALL_DIR fails the install with exit code 2, from the program itself.
        result = self.prefix.run(harness.dist(harness.INSTALLER), "/quiet", env={"QUORVEL_INSTALL_DIR": "relative"})
        self.assertEqual(result.code, 2, result)
        self.assertFalse(harness.is_start_failure(result), result)
        self.assertEqual(harness.START_RETRIES[self.before:], [])


if __name__ == "__main__":
    unittest.main()
