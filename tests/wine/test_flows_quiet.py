"""The installer and uninstaller in quiet mode under Wine, as a script or an
administrator meets them: exit code, every console line in order, the files
on disk byte for byte, and the uninstall entry."""

import re
import shutil
import time
import unittest

import flowkit
import harness
from flowkit import BUNDLE, PLUGINS

# Directories of the tests' own, cleared between tests.
TOOLS = r"C:\Tools"
MOVED = r"C:\Moved"
OVERRIDE = r"C:\Test Plugins"
DOWNLOADS = r"C:\Downloads"
# A file of the installed bundle that the tests keep open.
HELD_REL = "Contents/Win64/Quorvel.ofx"
HELD = BUNDLE + "\\" + HELD_REL.replace("/", "\\")


class QuietFlowsTest(flowkit.MachineTest):
    """One prefix for the class, reset to an empty machine before each test."""

    programs = (harness.INSTALLER, harness.UNINSTALLER)
    directories = (TOOLS, MOVED, OVERRIDE, DOWNLOADS)

    def run_quiet(self, exe, *args, **kwargs):
        result = self.prefix.run(exe, "/quiet", *args, **kwargs)
        self.assertEqual(result.wine_messages, [], result)
        return result

    def install(self, installer=None, version=harness.VERSION):
        result = self.run_quiet(installer or self.installer)
        self.assertEqual((result.code, result.lines), (0, [flowkit.installed_line(version), flowkit.INSTALLED_REPORT]))
        return result

    def assertNothingInstalled(self):
        self.assertIsNone(flowkit.read_tree(self.prefix.linux_path(BUNDLE)))
        self.assertEqual(flowkit.listing(self.prefix.linux_path(PLUGINS)), [])
        self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY))

    # ---- installing ------------------------------------------------------------------

    def test_fresh_install(self):
        self.install()
        flowkit.check_installed(self, self.prefix, harness.VERSION)

    def test_same_version_again_reinstalls_without_asking(self):
        self.install()
        # A file the payload does not carry disappears with the old bundle.
        stray = self.prefix.linux_path(BUNDLE + r"\Contents\Resources\stray.txt")
        stray.write_bytes(b"left by hand")
        self.install()
        flowkit.check_installed(self, self.prefix, harness.VERSION)

    def test_other_version_is_replaced(self):
        other = flowkit.other_version("1.0.2")
        newer = other / "Quorvel-for-DaVinci-Resolve-1.0.2-windows.exe"
        self.install(newer, "1.0.2")
        flowkit.check_installed(self, self.prefix, "1.0.2", uninstaller=other / "Uninstall Quorvel.exe")
        # The older installer puts its own version in the newer one's place.
        self.install()
        flowkit.check_installed(self, self.prefix, harness.VERSION)

    def test_install_dir_override_installs_there_and_leaves_the_entry_alone(self):
        env = {"QUORVEL_INSTALL_DIR": OVERRIDE}
        result = self.run_quiet(self.installer, env=env)
        self.assertEqual((result.code, result.lines),
                         (0, [flowkit.installed_line(harness.VERSION, OVERRIDE), flowkit.INSTALLED_REPORT]))
        flowkit.check_installed(self, self.prefix, None, bundle=OVERRIDE + r"\Quorvel.ofx.bundle")
        self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY))
        self.assertFalse(self.prefix.linux_path(PLUGINS).exists())

        # With an entry for the default place, an overridden uninstaller outside
        # any bundle removes the overriding directory's bundle and leaves the
        # registered one and its entry as they are.
        self.install()
        entry = self.prefix.reg_query(harness.PRODUCT_KEY)
        copy = flowkit.place(self.prefix, TOOLS + r"\Uninstall Quorvel.exe", self.uninstaller)
        result = self.run_quiet(copy, env=env)
        self.assertEqual((result.code, result.lines), (0, [flowkit.removed_line(OVERRIDE), flowkit.REMOVED_REPORT]))
        self.assertEqual(flowkit.listing(self.prefix.linux_path(OVERRIDE)), [])
        flowkit.check_installed(self, self.prefix, harness.VERSION)
        self.assertEqual(self.prefix.reg_query(harness.PRODUCT_KEY), entry)

    def test_without_a_terminal_nothing_is_written_and_the_code_is_the_same(self):
        result = self.run_quiet(self.installer, terminal=False)
        self.assertEqual((result.code, result.lines), (0, []))
        flowkit.check_installed(self, self.prefix, harness.VERSION)
        result = self.run_quiet(self.installer, "/remove", terminal=False)
        self.assertEqual((result.code, result.lines), (0, []))
        self.assertNothingInstalled()
        result = self.run_quiet(self.installer, "/remove", terminal=False)
        self.assertEqual((result.code, result.lines), (1, []))

    def test_installers_at_once_all_finish_with_one_complete_bundle(self):
        # The machine-wide lock lets one work while the others wait; without
        # it, one run's sweep deletes another's staging directory, which ends
        # that run with a failure in most rounds (seen with a build whose lock
        # was taken out: "Path not found.", "Sharing violation."). A run also
        # reads the installed version only under the lock: read while another
        # run deleted the old bundle, it kept that run's copy of the
        # uninstaller open, and the old bundle was left to the restart.
        for round_number in range(5):
            runs = [self.prefix.start(self.installer, "/quiet") for _ in range(3)]
            results = [run.wait() for run in runs]
            for result in results:
                # What the terminal received, whole, in case a line went astray.
                where = "round %d: %r" % (round_number, result.raw)
                self.assertEqual(result.wine_messages, [], where)
                self.assertEqual((result.code, result.lines),
                                 (0, [flowkit.installed_line(harness.VERSION), flowkit.INSTALLED_REPORT]), where)
            self.assertEqual(flowkit.listing(self.prefix.linux_path(PLUGINS)), ["Quorvel.ofx.bundle"],
                             "round %d; waiting for the restart: %r" % (round_number, flowkit.pending_renames(self.prefix)))
            flowkit.check_installed(self, self.prefix, harness.VERSION)

    # ---- files in use -------------------------------------------------------------------

    def assertLeftToTheRestart(self, marker, held_name):
        """Beside the bundle (if any) lies one working directory named with
        `marker`, holding the file that is in use, and it is registered, with
        the directories above it, for deletion at the next restart."""
        plugins = self.prefix.linux_path(PLUGINS)
        leftovers = [n for n in flowkit.listing(plugins) if n != "Quorvel.ofx.bundle"]
        self.assertEqual(len(leftovers), 1, leftovers)
        self.assertRegex(leftovers[0], r"^Quorvel\.ofx\.bundle" + re.escape(marker) + r"\d+-\d+$")
        self.assertEqual(sorted(flowkit.read_tree(plugins / leftovers[0])), [held_name])
        pending = flowkit.pending_renames(self.prefix)
        path = PLUGINS + "\\" + leftovers[0] + "\\" + held_name.replace("/", "\\")
        while path != PLUGINS:
            self.assertIn("\\??\\" + path + "\\0", pending)
            path = path.rsplit("\\", 1)[0]

    def test_install_over_a_file_in_use_completes_and_leaves_the_old_file_to_the_restart(self):
        self.install()
        with flowkit.holding(self.prefix, HELD):
            self.install()
            # The new bundle is whole and listed; only the old copy of the file in use waits.
            installed = flowkit.read_tree(self.prefix.linux_path(BUNDLE))
            self.assertEqual(installed, flowkit.expected_bundle())
            flowkit.check_entry(self, self.prefix, harness.VERSION)
            # Deleted under a removing name: an old name only ever stands for a whole bundle.
            self.assertLeftToTheRestart(".removing-", HELD_REL)
        # The next install clears what is no longer in use.
        self.install()
        flowkit.check_installed(self, self.prefix, harness.VERSION)

    def test_removal_with_a_file_in_use_asks_for_a_restart(self):
        self.install()
        with flowkit.holding(self.prefix, HELD):
            result = self.run_quiet(self.installer, "/remove")
            self.assertEqual((result.code, result.lines), (0, [flowkit.removed_line(), flowkit.REMOVED_RESTART_REPORT]))
            self.assertIsNone(flowkit.read_tree(self.prefix.linux_path(BUNDLE)))
            self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY))
            self.assertLeftToTheRestart(".removing-", HELD_REL)
        self.install()
        flowkit.check_installed(self, self.prefix, harness.VERSION)

    # ---- refusing -----------------------------------------------------------------------

    def test_resolve_running_refuses_and_changes_nothing(self):
        copy = flowkit.place(self.prefix, TOOLS + r"\Uninstall Quorvel.exe", self.uninstaller)
        for image in ("Resolve.exe", "quorvel-voice.exe"):
            for installed in (False, True):
                with self.subTest(image=image, installed=installed):
                    flowkit.reset(self.prefix, MOVED)
                    if installed:
                        self.install()
                    before = flowkit.snapshot(self.prefix, PLUGINS, TOOLS)
                    with flowkit.Sleeper(self.prefix, image):
                        runs = [(self.installer, ()), (self.installer, ("/remove",)), (copy, ())]
                        if installed:
                            runs.append((self.prefix.linux_path(flowkit.INSIDE_UNINSTALLER), ()))
                        for exe, args in runs:
                            if args and not installed:
                                continue  # /remove with nothing installed never looks for Resolve
                            result = self.run_quiet(exe, *args)
                            self.assertEqual((result.code, result.lines), (2, [flowkit.GUARD_LINE]), (exe, args))
                            self.assertEqual(flowkit.snapshot(self.prefix, PLUGINS, TOOLS), before)

    def test_damaged_installer_reports_it_is_incomplete_and_changes_nothing(self):
        damaged = flowkit.damaged_copy(self.installer,
                                       self.prefix.linux_path(DOWNLOADS + r"\Quorvel-for-DaVinci-Resolve.exe"))
        result = self.run_quiet(damaged)
        self.assertEqual((result.code, result.lines), (2, [flowkit.INCOMPLETE_LINE]))
        self.assertNothingInstalled()
        self.assertFalse(self.prefix.linux_path(PLUGINS).exists())

        # Over an installed bundle, the damaged copy leaves it as it was.
        self.install()
        before = flowkit.snapshot(self.prefix, PLUGINS)
        result = self.run_quiet(damaged)
        self.assertEqual((result.code, result.lines), (2, [flowkit.INCOMPLETE_LINE]))
        self.assertEqual(flowkit.snapshot(self.prefix, PLUGINS), before)
        # Removing never reads the payload, so the damaged copy still removes.
        result = self.run_quiet(damaged, "/remove")
        self.assertEqual((result.code, result.lines), (0, [flowkit.removed_line(), flowkit.REMOVED_REPORT]))
        self.assertNothingInstalled()

    # ---- removing -----------------------------------------------------------------------

    def test_installer_remove(self):
        self.install()
        result = self.run_quiet(self.installer, "/remove")
        self.assertEqual((result.code, result.lines), (0, [flowkit.removed_line(), flowkit.REMOVED_REPORT]))
        self.assertNothingInstalled()
        # The installer never hands itself over: nothing was moved to the temporary directory.
        self.assertTrue(self.installer.is_file())
        self.assertEqual(list(flowkit.temp_dir(self.prefix).glob("Uninstall Quorvel *.exe")), [])

    def test_remove_with_nothing_installed(self):
        result = self.run_quiet(self.installer, "/remove")
        self.assertEqual((result.code, result.lines), (1, [flowkit.not_installed_line()]))
        self.assertNothingInstalled()

    def test_installed_uninstaller_started_with_its_quiet_uninstall_string(self):
        self.install()
        exe, args = flowkit.quiet_uninstall_command(self.prefix)
        self.assertEqual(args, ["/quiet"])
        # Started as Settings > Apps starts it: its current directory lies outside the bundle.
        result = flowkit.start_in(self.prefix, r"C:\windows\system32", exe, *args).wait()
        self.assertEqual(result.wine_messages, [], result)
        self.assertEqual((result.code, result.lines), (0, [flowkit.removed_line(), flowkit.REMOVED_REPORT]))
        self.assertMovedAwayAndDeleted()
        self.assertNothingInstalled()

    def assertMovedAwayAndDeleted(self, plugins_dir=PLUGINS):
        """The running copy left the bundle for a directory of its own beside
        it, never for the user's temporary directory; the copy and that
        directory are registered for deletion at restart, and nothing
        registered lies in the users' folders, where a standard user could
        put a link in its place; both are gone a few seconds later."""
        plugins = self.prefix.linux_path(plugins_dir)
        left = flowkit.listing(plugins)
        self.assertEqual(len(left), 1, left)
        self.assertRegex(left[0], r"^Quorvel\.ofx\.bundle\.removing-\d+-\d+-uninstaller$")
        self.assertEqual(sorted(flowkit.read_tree(plugins / left[0])), ["Uninstall Quorvel.exe"])
        self.assertEqual(list(flowkit.temp_dir(self.prefix).glob("Uninstall Quorvel *.exe")), [])
        pending = flowkit.pending_renames(self.prefix)
        self.assertIn("\\??\\%s\\%s\\Uninstall Quorvel.exe\\0" % (plugins_dir, left[0]), pending)
        self.assertIn("\\??\\%s\\%s\\0" % (plugins_dir, left[0]), pending)
        self.assertNotIn("\\users\\", pending.lower())
        deadline = time.monotonic() + 20
        while flowkit.listing(plugins) and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertEqual(flowkit.listing(plugins), [], "the moved uninstaller was not deleted")

    def test_installed_uninstaller_started_from_its_own_directory(self):
        # A double click in Explorer (and `start /unix`) makes the bundle's
        # Contents\Win64 the current directory of the run. The removal steps
        # out of it, so the bundle is renamed and removed completely.
        self.install()
        result = self.prefix.run(self.prefix.linux_path(flowkit.INSIDE_UNINSTALLER), "/quiet")
        self.assertEqual(result.wine_messages, [], result)
        self.assertEqual((result.code, result.lines), (0, [flowkit.removed_line(), flowkit.REMOVED_REPORT]))
        self.assertMovedAwayAndDeleted()
        self.assertNothingInstalled()

    def test_installed_uninstaller_that_is_a_link_moves_and_deletes_nothing_outside_the_bundle(self):
        # Wine shows a Linux symbolic link to a file as a plain file and
        # opens its target: the running image is the file in C:\Tools, which
        # is no file of the bundle. It is neither moved nor deleted, not even
        # at the restart: the link cannot be taken away while the file it
        # points to runs, so the directory that holds it waits, unregistered,
        # beside the bundle for the next run, which sweeps it.
        self.install()
        outside = flowkit.place(self.prefix, TOOLS + r"\Uninstall Quorvel.exe", self.uninstaller)
        inside = self.prefix.linux_path(flowkit.INSIDE_UNINSTALLER)
        inside.unlink()
        inside.symlink_to(outside)
        exe, args = flowkit.quiet_uninstall_command(self.prefix)
        result = flowkit.start_in(self.prefix, r"C:\windows\system32", exe, *args).wait()
        self.assertEqual(result.wine_messages, [], result)
        self.assertEqual((result.code, result.lines), (0, [flowkit.removed_line(), flowkit.REMOVED_REPORT]))
        self.assertIsNone(flowkit.read_tree(self.prefix.linux_path(BUNDLE)))
        self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY))
        plugins = self.prefix.linux_path(PLUGINS)
        left = flowkit.listing(plugins)
        self.assertEqual(len(left), 1, left)
        self.assertRegex(left[0], r"^Quorvel\.ofx\.bundle\.removing-\d+-\d+-uninstaller$")
        self.assertTrue((plugins / left[0] / "Uninstall Quorvel.exe").is_symlink())
        self.assertEqual(list(flowkit.temp_dir(self.prefix).glob("Uninstall Quorvel *.exe")), [])
        pending = flowkit.pending_renames(self.prefix).lower()
        self.assertNotIn("tools", pending)
        self.assertNotIn(left[0].lower(), pending)
        # Longer than a delayed delete would take: nothing deletes it later either.
        time.sleep(5)
        self.assertEqual(flowkit.listing(self.prefix.linux_path(TOOLS)), ["Uninstall Quorvel.exe"])
        self.assertFalse(outside.is_symlink())
        self.assertEqual(outside.read_bytes(), self.uninstaller.read_bytes())
        # The next removal sweeps what waited, the link as a link.
        result = self.run_quiet(self.installer, "/remove")
        self.assertEqual((result.code, result.lines), (0, [flowkit.removed_line(), flowkit.REMOVED_REPORT]))
        self.assertNothingInstalled()
        self.assertEqual(outside.read_bytes(), self.uninstaller.read_bytes())

    def test_uninstaller_copied_elsewhere_removes_the_registered_bundle_and_not_itself(self):
        self.install()
        copy = flowkit.place(self.prefix, TOOLS + r"\Uninstall Quorvel.exe", self.uninstaller)
        result = self.run_quiet(copy)
        self.assertEqual((result.code, result.lines), (0, [flowkit.removed_line(), flowkit.REMOVED_REPORT]))
        self.assertNothingInstalled()
        self.assertEqual(copy.read_bytes(), self.uninstaller.read_bytes())
        self.assertEqual(list(flowkit.temp_dir(self.prefix).glob("Uninstall Quorvel *.exe")), [])
        # Again, with nothing installed: the removal finds nothing and says so briefly.
        result = self.run_quiet(copy)
        self.assertEqual((result.code, result.lines), (0, [flowkit.REMOVED_REPORT]))

    def test_moved_bundle_is_removed_by_its_own_uninstaller(self):
        self.install()
        entry = self.prefix.reg_query(harness.PRODUCT_KEY)
        moved = self.prefix.linux_path(MOVED + r"\Quorvel.ofx.bundle")
        moved.parent.mkdir(parents=True)
        shutil.move(str(self.prefix.linux_path(BUNDLE)), str(moved))
        exe = self.prefix.linux_path(MOVED + "\\Quorvel.ofx.bundle\\" + flowkit.UNINSTALLER_REL)
        result = flowkit.start_in(self.prefix, MOVED, exe, "/quiet").wait()
        self.assertEqual(result.wine_messages, [], result)
        self.assertEqual((result.code, result.lines), (0, [flowkit.removed_line(MOVED), flowkit.REMOVED_REPORT]))
        self.assertMovedAwayAndDeleted(MOVED)
        # The entry names the place it was installed to, not this bundle: it stays.
        self.assertEqual(self.prefix.reg_query(harness.PRODUCT_KEY), entry)


if __name__ == "__main__":
    unittest.main()
