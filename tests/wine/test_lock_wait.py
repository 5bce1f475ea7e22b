"""The transaction lock under Wine: a quiet run that finds another run
holding it says that it waits, and gives up at its limit with exit code 2 and
nothing changed; uninstallers never wait from inside the bundle they remove."""

import subprocess
import time
import unittest

import flowkit
import harness
import test_flows_dialogs as dialogs_kit
from flowkit import PLUGINS, TEST_TITLE

WAITING_LINE = "Waiting for another installation of Quorvel to finish."
STILL_RUNNING = "Another installation of Quorvel is still running. Let it finish, then try again."
# A test copy reads its lock waits from this variable: the quiet spell and the limit, in milliseconds.
SHORT_WAITS = {"QUORVEL_TEST_LOCK_WAIT": "400,3000"}


def lock_holder():
    """A program of ours that holds the transaction lock (see lock_holder.c)."""
    source = flowkit.Path(__file__).with_name("lock_holder.c")
    target = flowkit.WORK / "lock-holder" / "lock_holder.exe"
    if not flowkit._newer(target, source):
        target.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-s", "-o", str(target), str(source)], check=True)
    return target


class HoldingTheLock(flowkit.ReadyProcess):
    """Another run that holds the lock for `seconds`, or until stopped."""

    def __init__(self, prefix, seconds=600):
        exe = flowkit.place(prefix, r"C:\Tools\Holder\lock_holder.exe", lock_holder())
        super().__init__(prefix, exe, seconds, what="the lock holder")


class LockWaitTest(flowkit.MachineTest):
    programs = (harness.INSTALLER, harness.TEST_COPY)
    directories = (r"C:\Tools", r"C:\Quorvel.ofx.bundle")

    def install(self, env=None):
        result = self.prefix.run(self.installer, "/quiet", env=env)
        self.assertEqual((result.code, result.lines),
                         (0, [flowkit.installed_line(harness.VERSION, (env or {}).get("QUORVEL_INSTALL_DIR", PLUGINS)),
                              flowkit.INSTALLED_REPORT]), result)

    def test_a_quiet_run_gives_up_at_its_limit_and_changes_nothing(self):
        self.install()
        before = flowkit.snapshot(self.prefix, PLUGINS)
        with HoldingTheLock(self.prefix):
            for args, instruction in ((["/quiet"], "Quorvel could not be installed"),
                                      (["/quiet", "/remove"], "Quorvel could not be removed")):
                result = self.prefix.run(self.test_copy, *args, env=SHORT_WAITS)
                self.assertEqual((result.code, result.lines),
                                 (2, [WAITING_LINE, instruction + ": " + STILL_RUNNING]), result)
                self.assertEqual(flowkit.snapshot(self.prefix, PLUGINS), before)

    def test_a_quiet_run_goes_on_once_the_other_run_is_done(self):
        with HoldingTheLock(self.prefix, seconds=3):
            result = self.prefix.run(self.test_copy, "/quiet", env={"QUORVEL_TEST_LOCK_WAIT": "300,60000"})
        self.assertEqual((result.code, result.lines),
                         (0, [WAITING_LINE, flowkit.installed_line(harness.VERSION), flowkit.INSTALLED_REPORT]), result)
        flowkit.check_installed(self, self.prefix, harness.VERSION)

    def test_two_uninstallers_at_once_remove_everything(self):
        # Each has the bundle's Contents\Win64 as its current directory (as
        # after a double click); the one that waits must not keep it open.
        for round_number in range(3):
            self.install()
            uninstaller = self.prefix.linux_path(flowkit.INSIDE_UNINSTALLER)
            runs = [self.prefix.start(uninstaller, "/quiet") for _ in range(2)]
            results = [run.wait() for run in runs]
            where = "round %d: %r" % (round_number, results)
            self.assertEqual([r.code for r in results], [0, 0], where)
            self.assertEqual(flowkit.listing(self.prefix.linux_path(PLUGINS)), [],
                             where + "; waiting for the restart: %r" % flowkit.pending_renames(self.prefix))
            self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY), where)

    def test_a_removal_and_an_uninstaller_at_once_each_tell_what_they_leave_to_the_restart(self):
        # The installer's /remove and the installed uninstaller, started together.
        # When the installer renames the bundle while the uninstaller still runs
        # from inside it, the uninstaller's image stays for the restart, and the
        # uninstaller's own sweep finds it again: whichever run registers a file
        # for the restart says so, and gives 3010 (194 in a Unix status).
        # A log for each: under Wine, appends of two processes to one file may overwrite each other.
        logs = {name: r"C:\Tools\race-%s.log" % name for name in ("uninstaller", "installer")}
        restart_report = "Quorvel is removed DaVinci Resolve no longer shows it. Restart this PC to clear the last " \
                         "of its files."
        left_for_restart = 0
        for round_number in range(6):
            flowkit.reset(self.prefix, *self.directories)
            self.prefix.linux_path(r"C:\Tools").mkdir(parents=True, exist_ok=True)
            self.install()
            uninstaller = self.prefix.linux_path(flowkit.INSIDE_UNINSTALLER)
            runs = {"uninstaller": self.prefix.start(uninstaller, "/quiet", "/exitcodes=msi",
                                                     "/log=" + logs["uninstaller"]),
                    "installer": self.prefix.start(self.installer, "/quiet", "/remove", "/exitcodes=msi",
                                                   "/log=" + logs["installer"])}
            results = {name: run.wait() for name, run in runs.items()}
            where = "round %d: %r" % (round_number, results)
            registered = set()
            for name, log in logs.items():
                texts = [t for _, t in flowkit.log_events(self.prefix.linux_path(log))]
                if any(t.startswith("registered for deletion at the next restart: ") or
                       t.endswith("(some of it goes at the next restart)") for t in texts):
                    registered.add(name)
            left_for_restart += bool(registered)
            for name, result in results.items():
                if name == "installer" and result.code == 1605 & 0xFF:
                    continue  # the uninstaller had removed it all before this run looked
                self.assertEqual(result.lines[-1] == restart_report, name in registered, where)
                self.assertEqual(result.code, (3010 if name in registered else 0) & 0xFF, where)
            self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY), where)
        print("\n[ race ] %d of 6 rounds left a file for the restart" % left_for_restart)

    def test_an_uninstaller_whose_bundle_another_run_renamed_under_it_tells_the_restart(self):
        # The course of the race above, made certain: the uninstaller waits for
        # the lock while another run renames its bundle to a removing name;
        # once it has the lock, its sweep finds its own running image there,
        # which can go only at the restart.
        self.install()
        uninstaller = self.prefix.linux_path(flowkit.INSIDE_UNINSTALLER)
        with HoldingTheLock(self.prefix):
            running = self.prefix.start(uninstaller, "/quiet", "/exitcodes=msi")
            deadline = time.monotonic() + 60
            while WAITING_LINE.encode() not in running.output():
                self.assertIsNone(running.poll(), running.output())
                self.assertLess(time.monotonic(), deadline, "the uninstaller never waited for the lock")
                time.sleep(0.2)
            bundle = self.prefix.linux_path(flowkit.BUNDLE)
            bundle.rename(bundle.with_name(bundle.name + ".removing-5301-77"))
        result = running.wait()
        self.assertEqual((result.code, result.lines),
                         (3010 & 0xFF, [WAITING_LINE, flowkit.removed_line(), flowkit.REMOVED_RESTART_REPORT]), result)
        self.assertIn("Quorvel.ofx.bundle.removing-5301-77", flowkit.pending_renames(self.prefix))

    def test_an_uninstaller_at_a_drive_root_leaves_nothing_behind(self):
        env = {"QUORVEL_INSTALL_DIR": "C:\\"}
        for round_number in range(2):
            self.install(env)
            uninstaller = self.prefix.linux_path(r"C:\Quorvel.ofx.bundle" + "\\" + flowkit.UNINSTALLER_REL)
            result = self.prefix.run(uninstaller, "/quiet", env=env)
            where = "round %d: %r" % (round_number, result)
            self.assertEqual((result.code, result.lines), (0, [flowkit.removed_line("C:"), flowkit.REMOVED_REPORT]),
                             where)
            left = [n for n in flowkit.listing(self.prefix.linux_path("C:\\")) if n.lower().startswith("quorvel")]
            self.assertEqual(left, [], where)


class LockWaitDialogTest(flowkit.DisplayMachineTest):
    """An interactive run that finds another run holding the lock shows that it
    waits: Cancel ends it with nothing changed, Try again goes on once the
    other run is done."""

    programs = (harness.TEST_COPY,)
    directories = (r"C:\Tools",)
    WAITING = dialogs_kit.Says("Another installation of Quorvel is running",
                               "Quorvel can change its files once it has finished.", buttons=("Try again", "Cancel"))

    def start(self):
        running = self.prefix.start(self.test_copy, env={"QUORVEL_TEST_LOCK_WAIT": "400,60000"})
        return running, dialogs_kit.Dialogs(self, self.display, running)

    def test_cancel_while_waiting_changes_nothing(self):
        with HoldingTheLock(self.prefix):
            running, dialogs = self.start()
            dialogs.press(dialogs.next(TEST_TITLE, self.WAITING, "lock-wait"), dialogs_kit.CANCEL_OF_TWO)
            result = running.wait(60)
        self.assertEqual((result.code, result.lines), (1, []), result)
        self.assertFalse(self.prefix.linux_path(PLUGINS).exists())

    def test_try_again_goes_on_once_the_other_run_is_done(self):
        holder = HoldingTheLock(self.prefix)
        try:
            running, dialogs = self.start()
            waiting = dialogs.next(TEST_TITLE, self.WAITING)
            holder.stop()
            dialogs.press(waiting, dialogs_kit.TRY_AGAIN)
            # The look at what is installed, then the install question: Install, then the report.
            dialogs.press(dialogs.next(TEST_TITLE, dialogs_kit.INSTALL_QUESTION), dialogs_kit.INSTALL_OF_TWO)
            dialogs.press(dialogs.next(TEST_TITLE, dialogs_kit.INSTALLED_REPORT), dialogs_kit.ONLY)
            result = running.wait(60)
        finally:
            holder.stop()
        self.assertEqual((result.code, result.lines), (0, []), result)
        flowkit.check_installed(self, self.prefix, harness.VERSION)


if __name__ == "__main__":
    unittest.main()
