"""Failures under Wine told as they are: a plug-ins directory that is not a
full path is refused before anything is touched, and a removal whose bundle
location cannot be reached says so and keeps the entry."""

import subprocess
import unittest

import flowkit
import harness

# Wine's own text for error 161 (English Windows says "The specified path is invalid.").
WINE_TEXT_161 = "Path is invalid."
# And for error 206 (English Windows: "The filename or extension is too long.").
WINE_TEXT_206 = "File name is too long."
IN_USE = ("Quorvel could not be removed: Some of Quorvel's files are in use. Quit DaVinci Resolve and any other "
          "app that uses OpenFX plugins, then try again.")


class ToldTheTruthTest(flowkit.MachineTest):
    programs = (harness.INSTALLER, harness.UNINSTALLER)
    directories = (r"C:\Tools", r"C:\qv")

    def test_a_drive_relative_directory_is_refused_before_anything_is_touched(self):
        # `start /unix` makes the installer's own directory the current one, on drive Z:;
        # "C:qv\drel" would be drive C's current directory (its root) + qv\drel.
        drive_c = self.prefix.linux_path("C:\\")
        before = sorted(p.name for p in drive_c.iterdir())
        for value in (r"C:qv\drel", r"\qv\rel"):
            result = self.prefix.run(self.installer, "/quiet", env={"QUORVEL_INSTALL_DIR": value})
            self.assertEqual((result.code, result.lines),
                             (2, ["Quorvel could not be installed: " + WINE_TEXT_161]), result)
            self.assertEqual(sorted(p.name for p in drive_c.iterdir()), before, value)
        self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY))

    def test_a_removal_of_an_unreachable_location_says_so_and_keeps_the_entry(self):
        # An uninstaller copied elsewhere removes the registered location: here a share that does not answer.
        location = r"\\nosuchserver\share\Quorvel.ofx.bundle"
        subprocess.run(["wine", "reg", "add", harness.PRODUCT_KEY, "/v", "InstallLocation", "/t", "REG_SZ", "/d",
                        location, "/f", "/reg:64"], env=self.prefix.environment(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        copy = flowkit.place(self.prefix, r"C:\Tools\Uninstall Quorvel.exe", self.uninstaller)
        result = self.prefix.run(copy, "/quiet")
        self.assertEqual(result.code, 2, result)
        self.assertEqual(len(result.lines), 1, result)
        self.assertTrue(result.lines[0].startswith("Quorvel could not be removed: "), result)
        self.assertNotEqual(result.lines[0], IN_USE)
        entry = self.prefix.reg_query(harness.PRODUCT_KEY) or {}
        self.assertEqual(entry.get("InstallLocation", ("", ""))[1], location)

    def test_remove_tells_what_is_wrong_with_its_directory_as_the_install_does(self):
        # Every value the install refuses, the installer's /remove and an
        # uninstaller copied elsewhere refuse with the same reason, exit 2,
        # and none of them makes anything first (not even C:\qv for C:\qv\NUL).
        copy = flowkit.place(self.prefix, r"C:\Tools\Uninstall Quorvel.exe", self.uninstaller)
        drive_c = self.prefix.linux_path("C:\\")
        before = sorted(p.name for p in drive_c.iterdir())
        for value, text in ((r"C:qv\drel", WINE_TEXT_161), (r"qv\rel", WINE_TEXT_161), (r"\qv", WINE_TEXT_161),
                            (r"\\nosuchserver\share\ofx", None), (r"C:\qv\..\qv", WINE_TEXT_161),
                            ("C:\\qv.", WINE_TEXT_161), ("C:\\qv\\ ", WINE_TEXT_161),
                            ("C://qv//Plugins", WINE_TEXT_161), (r"C:\qv\NUL", WINE_TEXT_161),
                            (r"C:\CON\x", WINE_TEXT_161), (r"Q:\ofx", "Path not found.")):
            with self.subTest(value=value):
                env = {"QUORVEL_INSTALL_DIR": value}
                install = self.prefix.run(self.installer, "/quiet", env=env)
                self.assertEqual(install.code, 2, install)
                self.assertEqual(len(install.lines), 1, install)
                reason = install.lines[0][len("Quorvel could not be installed: "):]
                if text is not None:
                    self.assertEqual(reason, text, install)
                for program, args in ((self.installer, ("/quiet", "/remove")), (copy, ("/quiet",))):
                    removal = self.prefix.run(program, *args, env=env)
                    self.assertEqual((removal.code, removal.lines), (2, ["Quorvel could not be removed: " + reason]),
                                     removal)
                self.assertEqual(sorted(p.name for p in drive_c.iterdir()), before)
                self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY))

    def test_forward_slashes_in_a_full_path(self):
        env = {"QUORVEL_INSTALL_DIR": "C:/qv/Plugins"}
        result = self.prefix.run(self.installer, "/quiet", env=env)
        self.assertEqual((result.code, result.lines),
                         (0, [flowkit.installed_line(harness.VERSION, r"C:\qv\Plugins"), flowkit.INSTALLED_REPORT]))
        flowkit.check_installed(self, self.prefix, None, bundle=r"C:\qv\Plugins\Quorvel.ofx.bundle")
        result = self.prefix.run(self.installer, "/quiet", "/remove", env=env)
        self.assertEqual((result.code, result.lines),
                         (0, [flowkit.removed_line(r"C:\qv\Plugins"), flowkit.REMOVED_REPORT]))
        self.assertEqual(flowkit.listing(self.prefix.linux_path(r"C:\qv\Plugins")), [])

    def test_remove_with_only_an_interrupted_first_install_staged(self):
        staged = self.prefix.linux_path(flowkit.PLUGINS + r"\Quorvel.ofx.bundle.new-41-7\Contents")
        staged.mkdir(parents=True)
        (staged / "Info.plist").write_bytes(b"half")
        result = self.prefix.run(self.installer, "/quiet", "/remove")
        self.assertEqual((result.code, result.lines), (1, [flowkit.not_installed_line()]))
        self.assertEqual(flowkit.listing(self.prefix.linux_path(flowkit.PLUGINS)), [])
        self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY))

    def test_a_directory_that_would_not_fit_or_would_change_is_refused_before_anything_is_made(self):
        drive_c = self.prefix.linux_path("C:\\")
        before = sorted(p.name for p in drive_c.iterdir())
        for value, text in ((r"C:\qv" + "\\" + "p" * 216, None), (r"C:\qv" + "\\" + "p" * 246, None),
                            (r"C:\a\..\x", WINE_TEXT_161), ("C:\\x ", WINE_TEXT_161)):
            with self.subTest(length=len(value), value=value[:12]):
                result = self.prefix.run(self.installer, "/quiet", env={"QUORVEL_INSTALL_DIR": value})
                self.assertEqual(result.code, 2, result)
                expected = ["Quorvel could not be installed: " + (text or WINE_TEXT_206)]
                self.assertEqual(result.lines, expected, result)
                self.assertEqual(sorted(p.name for p in drive_c.iterdir()), before, value[:12])
        self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY))


if __name__ == "__main__":
    unittest.main()
