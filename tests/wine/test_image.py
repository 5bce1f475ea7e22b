"""What the built executables carry: the image's kind, its imports, the
manifest, the version information, the icon group, the data resources that
tell the copies apart, and a reproducible build. Reads the files in dist/
with pefile; needs no Wine."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib
import xml.etree.ElementTree as ET

import pefile

import harness

RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24
LANGUAGE = 1033  # English (United States)

# Only KnownDLLs: Cabinet.dll, VERSION.dll and COMCTL32.dll (bound to
# version 6 by the manifest) are loaded from the system directory at run time.
IMPORTS = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "user32.dll", "shell32.dll"}
ICON_SIZES = (16, 20, 24, 32, 40, 48, 64, 96, 128, 256)
COPIES = (harness.UNINSTALLER, harness.INSTALLER, harness.TEST_COPY)

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
WS2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
WS2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"

_images = {}


def image(name):
    """The parsed PE file of dist/<name>, parsed once per run."""
    if name not in _images:
        path = harness.dist(name)
        if not path.is_file():
            raise AssertionError("%s is missing: run scripts/build first" % path)
        _images[name] = pefile.PE(str(path))
    return _images[name]


def resources(pe):
    """Every resource as {(type, name): [(language, bytes)]}; names are ints
    or strings."""
    found = {}
    for type_entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name_entry in type_entry.directory.entries:
            name = str(name_entry.name) if name_entry.name is not None else name_entry.id
            for lang_entry in name_entry.directory.entries:
                data = pe.get_data(lang_entry.data.struct.OffsetToData, lang_entry.data.struct.Size)
                found.setdefault((type_entry.id, name), []).append((lang_entry.id, data))
    return found


def resource(pe, kind, name):
    entries = resources(pe).get((kind, name))
    if not entries:
        raise AssertionError("no resource of type %d named %r" % (kind, name))
    assert len(entries) == 1, entries
    return entries[0][1]


def version_strings(pe):
    """The string tables of the version information, {table key: {key: value}}."""
    tables = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                tables[table.LangID.decode()] = {k.decode(): v.decode() for k, v in table.entries.items()}
    return tables


def version_translations(pe):
    """The (language, code page) pairs of VarFileInfo's Translation."""
    pairs = []
    for info in pe.FileInfo[0]:
        if info.Key == b"VarFileInfo":
            for var in info.Var:
                for key, value in var.entry.items():
                    if key == b"Translation":
                        numbers = [int(n, 16) for n in value.split()]
                        pairs += list(zip(numbers[0::2], numbers[1::2]))
    return pairs


class ImageKindTest(unittest.TestCase):
    def test_every_copy_is_a_gui_pe32plus_for_x86_64_without_time_stamp_or_symbols(self):
        for name in COPIES:
            with self.subTest(name):
                pe = image(name)
                self.assertEqual(pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"])
                self.assertEqual(pe.OPTIONAL_HEADER.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS)
                self.assertEqual(pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"])
                self.assertEqual(pe.FILE_HEADER.TimeDateStamp, 0)
                self.assertEqual(pe.FILE_HEADER.PointerToSymbolTable, 0, "not stripped")
                self.assertEqual(pe.FILE_HEADER.NumberOfSymbols, 0, "not stripped")
                names = [s.Name.rstrip(b"\0").decode() for s in pe.sections]
                self.assertFalse([n for n in names if n.startswith(".debug") or n.startswith("/")], names)

    def test_every_copy_imports_exactly_the_system_libraries(self):
        for name in COPIES:
            with self.subTest(name):
                pe = image(name)
                dlls = {entry.dll.decode().lower() for entry in pe.DIRECTORY_ENTRY_IMPORT}
                self.assertEqual(dlls, IMPORTS)
                self.assertFalse(hasattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT"))
                # Only to tell whether anyone can see a dialog (a service's window station).
                user32 = [e for e in pe.DIRECTORY_ENTRY_IMPORT if e.dll.decode().lower() == "user32.dll"][0]
                self.assertEqual(sorted(i.name for i in user32.imports),
                                 [b"GetProcessWindowStation", b"GetUserObjectInformationW"])

    def test_the_copies_differ_only_in_their_resources(self):
        def sections(pe):
            return [(s.Name, s.get_data()) for s in pe.sections if s.Name.rstrip(b"\0") != b".rsrc"]

        reference = sections(image(harness.UNINSTALLER))
        for name in (harness.INSTALLER, harness.TEST_COPY):
            with self.subTest(name):
                self.assertTrue(sections(image(name)) == reference, "code or data differ from the uninstaller's")


class ResourceTest(unittest.TestCase):
    def test_data_resources_tell_the_copies_apart(self):
        expected = {
            harness.UNINSTALLER: set(),
            harness.INSTALLER: {"QVPAYLOAD", 32},
            harness.TEST_COPY: {"QVPAYLOAD", 32, "QVTEST"},
        }
        for name, rcdata in expected.items():
            with self.subTest(name):
                found = resources(image(name))
                self.assertEqual({n for (kind, n) in found if kind == RT_RCDATA}, rcdata)
                self.assertEqual({kind for (kind, n) in found}, {RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST}
                                 | ({RT_RCDATA} if rcdata else set()))
                self.assertEqual({n for (kind, n) in found if kind in (RT_MANIFEST, RT_VERSION, RT_GROUP_ICON)}, {1})
                self.assertEqual(sorted(n for (kind, n) in found if kind == RT_ICON), list(range(1, 11)))

    def test_every_resource_is_english_united_states(self):
        for name in COPIES:
            with self.subTest(name):
                for key, entries in resources(image(name)).items():
                    self.assertEqual([lang for lang, _ in entries], [LANGUAGE], key)

    def test_the_test_marker_is_short(self):
        marker = resource(image(harness.TEST_COPY), RT_RCDATA, "QVTEST")
        self.assertTrue(1 <= len(marker) <= 64, marker)

    def test_both_installer_copies_carry_the_payload_the_build_was_given(self):
        payload = resource(image(harness.INSTALLER), RT_RCDATA, "QVPAYLOAD")
        self.assertTrue(resource(image(harness.TEST_COPY), RT_RCDATA, "QVPAYLOAD") == payload)
        packed = harness.REPO / "build" / "payload" / ("payload-%s.lzms" % harness.VERSION)
        placeholder = harness.build_dir() / "resources" / "placeholder-payload.bin"
        if packed.is_file():
            self.assertTrue(payload == packed.read_bytes(), "QVPAYLOAD is not %s" % packed)
        elif placeholder.is_file():
            self.assertTrue(payload == placeholder.read_bytes(), "QVPAYLOAD is not %s" % placeholder)
        else:
            self.skipTest("neither a packed payload nor the placeholder is in build/")


    def test_both_installer_copies_carry_the_check_of_their_payload(self):
        # RCDATA 32, the payload check: the CRC-32 of the whole QVPAYLOAD resource, 4 bytes little-endian.
        for name in (harness.INSTALLER, harness.TEST_COPY):
            with self.subTest(name):
                built = image(name)
                check = resource(built, RT_RCDATA, 32)
                self.assertEqual(len(check), 4)
                payload = resource(built, RT_RCDATA, "QVPAYLOAD")
                self.assertEqual(int.from_bytes(check, "little"), zlib.crc32(payload))


class ManifestTest(unittest.TestCase):
    def setUp(self):
        self.text = resource(image(harness.UNINSTALLER), RT_MANIFEST, 1)
        self.root = ET.fromstring(self.text)

    def test_manifest_is_the_same_in_every_copy(self):
        for name in (harness.INSTALLER, harness.TEST_COPY):
            self.assertEqual(resource(image(name), RT_MANIFEST, 1), self.text, name)

    def test_declaration_and_opening_comment(self):
        self.text.decode("utf-8")  # strict UTF-8
        self.assertFalse(self.text.startswith(b"\xef\xbb\xbf"), "byte order mark")
        match = re.match(rb'<\?xml version="1\.0" encoding="UTF-8" standalone="yes"\?>\s*<!--(.*?)-->\s*<assembly',
                         self.text, re.DOTALL)
        self.assertIsNotNone(match, "declaration, then a comment, then the assembly element")
        comment = match.group(1).decode()
        for reason in ("requireAdministrator", "Windows 10", "DPI"):
            self.assertIn(reason, comment)
        self.assertEqual(self.root.tag, "{%s}assembly" % ASM_V1)
        self.assertEqual(self.root.get("manifestVersion"), "1.0")

    def test_settings(self):
        def only(path):
            found = self.root.findall(path)
            self.assertEqual(len(found), 1, path)
            return found[0]

        level = only("{v3}trustInfo/{v3}security/{v3}requestedPrivileges/{v3}requestedExecutionLevel"
                     .replace("{v3}", "{%s}" % ASM_V3))
        self.assertEqual(level.attrib, {"level": "requireAdministrator", "uiAccess": "false"})

        systems = self.root.findall("{c}compatibility/{c}application/{c}supportedOS".replace("{c}", "{%s}" % COMPAT))
        self.assertEqual([s.attrib for s in systems], [{"Id": WINDOWS_10}])

        settings = "{a}application/{a}windowsSettings/".replace("{a}", "{%s}" % ASM_V3)
        self.assertEqual(only(settings + "{%s}dpiAware" % WS2005).text, "true/pm")
        self.assertEqual(only(settings + "{%s}dpiAwareness" % WS2016).text, "PerMonitorV2")

        identity = only("{a}dependency/{a}dependentAssembly/{a}assemblyIdentity".replace("{a}", "{%s}" % ASM_V1))
        self.assertEqual(identity.attrib, {
            "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
            "processorArchitecture": "*", "publicKeyToken": "6595b64144ccf1df", "language": "*"})


class VersionTest(unittest.TestCase):
    def test_fixed_part(self):
        major, minor, patch = (int(p) for p in harness.VERSION.split("."))
        for name in COPIES:
            with self.subTest(name):
                fixed = image(name).VS_FIXEDFILEINFO[0]
                self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (major << 16 | minor, patch << 16))
                self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (major << 16 | minor, patch << 16))
                self.assertEqual(fixed.FileFlagsMask, 0x3F)
                self.assertEqual(fixed.FileFlags, 0)
                self.assertEqual(fixed.FileOS, 0x40004)
                self.assertEqual(fixed.FileType, 1)
                self.assertEqual(fixed.FileSubtype, 0)
                self.assertEqual((fixed.FileDateMS, fixed.FileDateLS), (0, 0))

    def test_string_table_and_translation(self):
        original = "Quorvel-for-DaVinci-Resolve-%s-windows.exe" % harness.VERSION
        for name in COPIES:
            with self.subTest(name):
                pe = image(name)
                tables = version_strings(pe)
                self.assertEqual(list(tables), ["040904b0"])
                strings = tables["040904b0"]
                self.assertEqual(set(strings), {"CompanyName", "FileDescription", "FileVersion", "InternalName",
                                                "LegalCopyright", "OriginalFilename", "ProductName",
                                                "ProductVersion"})
                self.assertTrue(strings["CompanyName"])
                self.assertTrue(strings["LegalCopyright"])
                self.assertEqual(strings["FileDescription"], "Install Quorvel for DaVinci Resolve")
                self.assertEqual(strings["FileVersion"], harness.VERSION)
                self.assertEqual(strings["ProductVersion"], harness.VERSION)
                self.assertEqual(strings["InternalName"], original)
                self.assertEqual(strings["OriginalFilename"], original)
                self.assertEqual(strings["ProductName"], "Quorvel for DaVinci Resolve")
                self.assertEqual(version_translations(pe), [(0x0409, 0x04B0)])


class IconTest(unittest.TestCase):
    def test_group_1_holds_ten_png_frames_in_ascending_size(self):
        frames_dir = harness.REPO / "resources" / "icon" / "frames"
        for name in COPIES:
            with self.subTest(name):
                pe = image(name)
                group = resource(pe, RT_GROUP_ICON, 1)
                reserved, kind, count = struct.unpack_from("<HHH", group)
                self.assertEqual((reserved, kind, count), (0, 1, len(ICON_SIZES)))
                self.assertEqual(len(group), 6 + 14 * count)
                for index, size in enumerate(ICON_SIZES):
                    width, height, colours, _, planes, bits, length, icon_id = struct.unpack_from(
                        "<BBBBHHIH", group, 6 + 14 * index)
                    edge = 0 if size == 256 else size
                    self.assertEqual((width, height, colours, planes, bits, icon_id),
                                     (edge, edge, 0, 1, 32, index + 1), "entry %d" % index)
                    frame = resource(pe, RT_ICON, icon_id)
                    self.assertEqual(length, len(frame))
                    # A PNG with 8-bit RGBA pixels of the entry's size.
                    self.assertEqual(frame[:8], b"\x89PNG\r\n\x1a\n")
                    self.assertEqual(frame[12:16], b"IHDR")
                    png_width, png_height, depth, colour_type = struct.unpack_from(">IIBB", frame, 16)
                    self.assertEqual((png_width, png_height, depth, colour_type), (size, size, 8, 6))
                    committed = frames_dir / ("icon-%03d.png" % size)
                    self.assertTrue(frame == committed.read_bytes(), "frame %d is not %s" % (size, committed.name))


class ReproducibleBuildTest(unittest.TestCase):
    def test_uninstaller_builds_byte_identical_in_another_directory(self):
        for tool in ("cmake", "ninja", "x86_64-w64-mingw32-g++-posix"):
            if shutil.which(tool) is None:
                self.fail("%s is not installed (scripts/deps installs it)" % tool)
        # The build's own output: the copy in dist/ may have been signed since.
        built = harness.build_dir() / harness.UNINSTALLER
        if not built.is_file():
            self.fail("%s is missing: run scripts/build first" % built)
        scratch = tempfile.mkdtemp(prefix="qv-reproduce-")
        try:
            build_dir = os.path.join(scratch, "build")
            for command in (
                ["cmake", "-S", str(harness.REPO), "-B", build_dir, "-G", "Ninja",
                 "--toolchain", str(harness.REPO / "cmake" / "mingw-w64-x86_64.cmake"),
                 "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DQV_VERSION=" + harness.VERSION],
                ["cmake", "--build", build_dir, "--target", "qv_uninstaller"],
            ):
                done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(done.returncode, 0, done.stdout.decode("utf-8", "replace")[-4000:])
            again = os.path.join(build_dir, harness.UNINSTALLER)
            with open(again, "rb") as f:
                self.assertTrue(f.read() == built.read_bytes(),
                                "a second build of %s differs from dist/" % harness.UNINSTALLER)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
