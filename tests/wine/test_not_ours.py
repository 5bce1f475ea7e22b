"""What is not ours is never deleted, and damaged bytes are never installed,
under Wine.

Links: a real Linux symbolic link at the bundle path, inside
the bundle and under a leftover name, met by an install, a removal from the
installer and one from the uninstaller inside. Wine shows such a link as a
directory reparse point, moving it moves what it points to, and it cannot be
removed as a link; whatever a run does, the working copy the link points to
stays byte for byte, and the run's lines and exit code say what happened.

The registered location: an InstallLocation that does not name a bundle is
never removed; the uninstaller goes on as if none were registered.

Damaged installers: a flipped bit of the payload, or a changed character of
its resource's name, is reported as an incomplete installer and changes
nothing; so is a payload that names a device (NUL, COM1, nul.txt, ...)."""

import os
import shutil
import struct
import subprocess
import unittest
import zlib

import pefile

import flowkit
import harness
from flowkit import BUNDLE, PLUGINS
from payload_span import payload_span

# A developer's working copy, which the links point to.
WORKING = r"C:\Users\dev\src\Quorvel.ofx.bundle"
LINK_LINE_END = ("Quorvel.ofx.bundle in the OpenFX plugins folder is a link to another folder, "
                 "which Quorvel leaves as it is. Remove the link, then try again.")
INSTALL_REFUSED = "Quorvel could not be installed: " + LINK_LINE_END
REMOVE_REFUSED = "Quorvel could not be removed: " + LINK_LINE_END


class NotOursTest(flowkit.MachineTest):
    programs = (harness.INSTALLER,)
    directories = (r"C:\Users\dev",)

    def setUp(self):
        super().setUp()
        # The working copy: a bundle as an install lays it out, and one file of the developer's own.
        self.working = self.prefix.linux_path(WORKING)
        shutil.copytree(flowkit.SAMPLE, self.working)
        shutil.copyfile(harness.dist(harness.UNINSTALLER), self.working / "Contents/Win64/Uninstall Quorvel.exe")
        (self.working / "Contents/Resources/notes.txt").write_text("not backed up anywhere")
        self.working_tree = flowkit.read_tree(self.working)

    def run_quiet(self, exe, *args):
        result = self.prefix.run(exe, "/quiet", *args)
        self.assertEqual(result.wine_messages, [], result)
        return result

    def link(self, windows_path, target):
        path = self.prefix.linux_path(windows_path)
        path.parent.mkdir(parents=True, exist_ok=True)
        os.symlink(target, path)
        return path

    def assertWorkingCopyWhole(self):
        self.assertEqual(flowkit.read_tree(self.working), self.working_tree, "the working copy changed")

    def install(self):
        result = self.run_quiet(self.installer)
        self.assertEqual((result.code, result.lines),
                         (0, [flowkit.installed_line(harness.VERSION), flowkit.INSTALLED_REPORT]))

    # ---- a link at the bundle path ---------------------------------------------------------

    def test_bundle_path_link_is_never_moved_or_emptied(self):
        # Registered as an install there would register it.
        self.install()
        shutil.rmtree(self.prefix.linux_path(BUNDLE))
        link = self.link(BUNDLE, self.working)
        entry = self.prefix.reg_query(harness.PRODUCT_KEY)

        # An install leaves the link as it is and installs nothing in its place.
        result = self.run_quiet(self.installer)
        self.assertEqual((result.code, result.lines), (2, [INSTALL_REFUSED]))
        self.assertTrue(link.is_symlink())
        self.assertEqual(flowkit.listing(self.prefix.linux_path(PLUGINS)), ["Quorvel.ofx.bundle"])
        self.assertWorkingCopyWhole()

        # A removal, from the installer, from the uninstaller reached through
        # the link, and from a copy elsewhere that follows the entry: Wine
        # cannot remove the link as a link, so each says so and changes nothing.
        inside = self.prefix.linux_path(flowkit.INSIDE_UNINSTALLER)
        elsewhere = flowkit.place(self.prefix, r"C:\Users\dev\Uninstall Quorvel.exe", harness.dist(harness.UNINSTALLER))
        for exe, args in ((self.installer, ["/remove"]), (inside, []), (elsewhere, [])):
            with self.subTest(exe=exe.name, args=args):
                result = self.run_quiet(exe, *args)
                self.assertEqual((result.code, result.lines), (2, [REMOVE_REFUSED]))
                self.assertTrue(link.is_symlink())
                self.assertWorkingCopyWhole()
                self.assertEqual(self.prefix.reg_query(harness.PRODUCT_KEY), entry)
                self.assertEqual(list(flowkit.temp_dir(self.prefix).glob("Uninstall Quorvel *.exe")), [])
                self.assertNotIn("Quorvel.ofx.bundle", flowkit.pending_renames(self.prefix))

    # ---- a link inside the bundle ----------------------------------------------------------

    def test_file_link_inside_the_bundle_goes_as_a_link_and_its_target_stays(self):
        # Wine shows a Linux symbolic link to a file as a plain file, and
        # DeleteFileW on it deletes the file it points to: the upgrade and the
        # removal must each delete the link alone.
        target = self.working / "Contents/Resources/notes.txt"
        for run in ("install over", "remove"):
            with self.subTest(run=run):
                self.install()
                link = self.link(BUNDLE + r"\Contents\Resources\linked-file.txt", target)
                if run == "install over":
                    self.install()
                    flowkit.check_installed(self, self.prefix, harness.VERSION)
                else:
                    result = self.run_quiet(self.installer, "/remove")
                    self.assertEqual((result.code, result.lines), (0, [flowkit.removed_line(), flowkit.REMOVED_REPORT]))
                    self.assertEqual(flowkit.listing(self.prefix.linux_path(PLUGINS)), [])
                self.assertFalse(os.path.lexists(link))
                self.assertWorkingCopyWhole()

    def test_link_inside_the_bundle_is_left_and_its_target_kept(self):
        self.install()
        self.link(BUNDLE + r"\Contents\Resources\shared", self.working)

        # Over it: the old bundle goes aside and is deleted but for the link,
        # which waits (with its directories) for the restart.
        self.install()
        self.assertWorkingCopyWhole()
        installed = flowkit.read_tree(self.prefix.linux_path(BUNDLE))
        self.assertEqual(installed, flowkit.expected_bundle())
        pending = flowkit.pending_renames(self.prefix)
        self.assertIn("\\shared\\0", pending.replace("\\\\", "\\"))

        # Removal: the same, under the removing name.
        self.link(BUNDLE + r"\Contents\Resources\shared", self.working)
        result = self.run_quiet(self.installer, "/remove")
        self.assertEqual((result.code, result.lines), (0, [flowkit.removed_line(), flowkit.REMOVED_RESTART_REPORT]))
        self.assertWorkingCopyWhole()
        self.assertFalse(self.prefix.linux_path(BUNDLE).exists())

    # ---- links under the leftover names -------------------------------------------------

    def test_sweep_never_empties_a_link_under_a_leftover_name(self):
        names = ["Quorvel.ofx.bundle.old-3-4", "Quorvel.ofx.bundle.new-1-2", "Quorvel.ofx.bundle.removing-1-5"]
        for name in names:
            self.link(PLUGINS + "\\" + name, self.working)
        # Swept by an install, and again by a removal.
        self.install()
        self.assertWorkingCopyWhole()
        self.assertEqual(flowkit.read_tree(self.prefix.linux_path(BUNDLE)), flowkit.expected_bundle())
        result = self.run_quiet(self.installer, "/remove")
        # Wine cannot remove them as links: the sweep leaves them to the
        # restart, and the removal says so.
        self.assertEqual((result.code, result.lines), (0, [flowkit.removed_line(), flowkit.REMOVED_RESTART_REPORT]))
        self.assertWorkingCopyWhole()
        # They stay, pointing at the whole working copy.
        for name in names:
            self.assertTrue(self.prefix.linux_path(PLUGINS + "\\" + name).is_symlink(), name)

    def test_a_users_look_alike_folders_are_never_touched(self):
        # People rename bundles to keep or park them; only a name a run writes
        # (a process id and a tick count after the marker) is a leftover.
        names = ["Quorvel.ofx.bundle.old-backup", "Quorvel.ofx.bundle.new-copy", "Quorvel.ofx.bundle.removing-me",
                 "QUORVEL.OFX.BUNDLE.OLD-7"]
        plugins = self.prefix.linux_path(PLUGINS)
        for name in names:
            shutil.copytree(self.working, plugins / name)
        trees = {name: flowkit.read_tree(plugins / name) for name in names}

        def unchanged():
            for name in names:
                self.assertEqual(flowkit.read_tree(plugins / name), trees[name], name)

        # /remove with nothing installed: not installed, nothing deleted.
        result = self.run_quiet(self.installer, "/remove")
        self.assertEqual((result.code, result.lines), (1, [flowkit.not_installed_line()]))
        unchanged()
        # A first install (no ".old-" folder moved into place) and a reinstall.
        for run in ("install", "reinstall"):
            with self.subTest(run=run):
                self.install()
                self.assertEqual(flowkit.read_tree(self.prefix.linux_path(BUNDLE)), flowkit.expected_bundle())
                unchanged()
        result = self.run_quiet(self.installer, "/remove")
        self.assertEqual((result.code, result.lines), (0, [flowkit.removed_line(), flowkit.REMOVED_REPORT]))
        self.assertEqual(flowkit.listing(plugins), sorted(names))
        unchanged()

    # ---- the registered location -------------------------------------------------------

    def test_registered_folder_that_is_not_a_bundle_is_never_removed(self):
        self.install()
        projects = r"C:\Users\dev\Documents\Projects"
        moved = self.prefix.linux_path(projects)
        moved.parent.mkdir(parents=True)
        self.working = self.working.rename(moved)
        subprocess.run(["wine", "reg", "add", harness.PRODUCT_KEY, "/v", "InstallLocation", "/t", "REG_SZ", "/d",
                        projects, "/f", "/reg:64"], env=self.prefix.environment(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=True)
        copy = flowkit.place(self.prefix, r"C:\Users\dev\Uninstall Quorvel.exe", harness.dist(harness.UNINSTALLER))

        result = self.run_quiet(copy)

        # The bundle in the plug-ins directory goes instead; the entry, naming another place, stays.
        self.assertEqual((result.code, result.lines), (0, [flowkit.removed_line(), flowkit.REMOVED_REPORT]))
        self.assertWorkingCopyWhole()
        self.assertIsNone(flowkit.read_tree(self.prefix.linux_path(BUNDLE)))
        self.assertEqual(self.prefix.reg_query(harness.PRODUCT_KEY)["InstallLocation"], ("REG_SZ", projects))

    # ---- damaged installers -------------------------------------------------------------

    def damaged_copies(self):
        """Copies of the installer, each with one flipped bit of its payload
        (the stream's header and its compressed blocks), or one changed
        character of the payload resource's name."""
        image = self.installer.read_bytes()
        offset, size = payload_span(image)
        copies = {}
        for k, at in enumerate([offset + 8, offset + 20] + list(range(offset + 40, offset + size, size // 5))):
            damaged = bytearray(image)
            damaged[at] ^= 1 << (k % 8)
            copies["bit %d of byte %d" % (k % 8, at - offset)] = damaged
        # The name as the resource directory holds it: its length, then UTF-16.
        name = (9).to_bytes(2, "little") + "QVPAYLOAD".encode("utf-16-le")
        at = image.find(name)
        self.assertGreater(at, 0)
        self.assertEqual(image.find(name, at + 1), -1)
        for index, letter in ((0, "A"), (0, "Z"), (8, "C"), (8, "E")):
            damaged = bytearray(image)
            damaged[at + 2 + 2 * index] = ord(letter)
            copies["name %s" % ("QVPAYLOAD"[:index] + letter + "QVPAYLOAD"[index + 1:])] = damaged
        return copies

    def test_damaged_installers_report_themselves_incomplete_and_change_nothing(self):
        self.install()
        before = flowkit.snapshot(self.prefix, PLUGINS)
        target = self.prefix.linux_path(r"C:\Users\dev\Downloads\Quorvel-for-DaVinci-Resolve.exe")
        target.parent.mkdir(parents=True, exist_ok=True)
        qvpack = harness.REPO / "build" / "linux" / "tools" / "qvpack"
        for what, damaged in self.damaged_copies().items():
            with self.subTest(what):
                target.write_bytes(bytes(damaged))
                result = self.run_quiet(target)
                self.assertEqual((result.code, result.lines), (2, [flowkit.INCOMPLETE_LINE]))
                self.assertEqual(flowkit.snapshot(self.prefix, PLUGINS), before)
                inspected = subprocess.run([str(qvpack), "inspect", str(target)], stdout=subprocess.DEVNULL,
                                           stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(inspected.returncode, 1, inspected.stderr)

    def hostile_copy(self, names, uninstaller=True):
        """The installer with its payload replaced, in place, by a container
        of the sample bundle's Info.plist, a file under each of `names` and
        (unless told otherwise) the uninstaller, in stored LZMS blocks, with
        the matching payload check."""
        entries = [("Contents/Info.plist", b"<plist/>")] + [(n, b"bytes for a device") for n in names]
        if uninstaller:
            # Not the real one, which would not fit where the payload was: the installer only needs it there.
            entries.append(("Contents/Win64/Uninstall Quorvel.exe", b"MZ an uninstaller's place"))
        container = b"QVPAYLD1" + struct.pack("<I", len(entries))
        for name, data in entries:
            encoded = name.encode("utf-8")
            container += struct.pack("<H", len(encoded)) + encoded + struct.pack("<Q", len(data)) + data
        header = bytearray(struct.pack("<IHBBQIHH", 0xC0E5510A, 24, 0, 5, len(container), 1 << 20, 0, 0))
        header[6] = zlib.crc32(bytes(header[:6] + header[7:])) & 0xFF
        payload = bytes(header) + struct.pack("<I", len(container)) + container
        image = bytearray(self.installer.read_bytes())
        pe = pefile.PE(data=bytes(image))
        for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if kind.id != pefile.RESOURCE_TYPE["RT_RCDATA"]:
                continue
            for entry in kind.directory.entries:
                data = entry.directory.entries[0].data.struct
                at = pe.get_offset_from_rva(data.OffsetToData)
                if entry.name is not None and str(entry.name) == "QVPAYLOAD":
                    content = payload
                elif entry.name is None and entry.id == 32:
                    content = struct.pack("<I", zlib.crc32(payload))
                else:
                    continue
                self.assertLessEqual(len(content), data.Size)
                image[at:at + len(content)] = content
                image[data.get_file_offset() + 4:data.get_file_offset() + 8] = struct.pack("<I", len(content))
        pe.close()
        target = self.prefix.linux_path(r"C:\Users\dev\Downloads\hostile.exe")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(bytes(image))
        return target

    def test_payload_naming_a_device_is_refused_and_changes_nothing(self):
        self.install()
        before = flowkit.snapshot(self.prefix, PLUGINS)
        # The copy itself is sound: with ordinary names it installs them.
        result = self.run_quiet(self.hostile_copy(["Contents/Resources/notes.txt"]))
        self.assertEqual((result.code, result.lines),
                         (0, [flowkit.installed_line(harness.VERSION), flowkit.INSTALLED_REPORT]))
        self.assertEqual(sorted(flowkit.read_tree(self.prefix.linux_path(BUNDLE))),
                         ["Contents/Info.plist", "Contents/Resources/notes.txt", "Contents/Win64/Uninstall Quorvel.exe"])
        self.install()
        for name in ("Contents/NUL", "Contents/Resources/nul.txt", "Contents/COM1", "Contents/lpt1.log", "AUX",
                     "Contents/PRN", "Contents/CONIN$", "Contents/CONOUT$", "Contents/CLOCK$", "Contents/COM0",
                     "Contents/LPT0", "Contents/COM\u00b9", "Contents/Win64/lpt\u00b3.dll"):
            with self.subTest(name):
                result = self.run_quiet(self.hostile_copy([name]))
                self.assertEqual((result.code, result.lines), (2, [flowkit.INCOMPLETE_LINE]))
                self.assertEqual(flowkit.snapshot(self.prefix, PLUGINS), before)

    def test_payload_with_names_the_packer_refuses_or_no_uninstaller_is_a_damaged_installer(self):
        # Each would install under another name, overwrite an earlier entry,
        # fail half-way, or list a bundle whose uninstall command names a missing file.
        self.install()
        before = flowkit.snapshot(self.prefix, PLUGINS)
        cases = [
            ("a trailing full stop", ["Contents/Resources/notes."], True),
            ("a trailing space", ["Contents/Resources /x.txt"], True),
            ("an empty component", ["Contents//x.txt"], True),
            ("a component that is one full stop", ["Contents/./x.txt"], True),
            ("an exact duplicate", ["Contents/Info.plist"], True),
            ("a duplicate in other letter case", ["contents/INFO.PLIST"], True),
            ("a reserved character", ["Contents/a<b.txt"], True),
            ("a control character", ["Contents/a\x07b.txt"], True),
            ("no uninstaller", ["Contents/Resources/notes.txt"], False),
        ]
        for what, names, uninstaller in cases:
            with self.subTest(what):
                result = self.run_quiet(self.hostile_copy(names, uninstaller=uninstaller))
                self.assertEqual((result.code, result.lines), (2, [flowkit.INCOMPLETE_LINE]))
                self.assertEqual(flowkit.snapshot(self.prefix, PLUGINS), before)


if __name__ == "__main__":
    unittest.main()
