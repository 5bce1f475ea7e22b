"""What a standard user can plant for the elevated runs to pick up, and that
nothing of it is picked up.

DLLs: libraries that are no KnownDLLs, under the names the program itself
needs (Cabinet, VERSION) and names that system libraries load by name on
its behalf (uxtheme and dwmapi for the dialogs, and more), are put beside the
installer in a download folder and into the current directory. Each name is
set native-first (WINEDLLOVERRIDES name=n,b), which is how Windows treats a
name that is no KnownDLL: the loader would take a copy in the program's
folder over the system's. Each planted DLL leaves a marker when it is loaded
(planted.c); none may be loaded, and the install and the removal work. The
stand-in cabinet.dll in system32 (cabinet=n) must still be found.

Two departures of Wine from Windows shape the DLL tests. On Windows the
libraries the program imports are KnownDLLs, whose own imports come from the
system directory alone; Wine resolves the imports of its built-in libraries
as a program's, the program's folder first. Wine's user32 imports
version.dll, so a version.dll beside the installer set native-first is
loaded by Wine's user32 before the program's first instruction (measured; the
process then aborts in comctl32). And Wine's helper for the delayed imports
of its built-in libraries ignores SetDefaultDllDirectories: a dialog's
uxtheme delay-loads msimg32.dll from the program's folder (measured,
"looking for msimg32.dll in (null)"). No setting of the program changes
either (Wine 8 ignores a load configuration's DependentLoadFlags too). These
names are planted in the current directory only, where Wine does not look
first; every other name lies beside the installer as well. All are
native-first.

Programs: a cmd.exe and a ping.exe, which leave a marker when they run, are
put into the plug-ins folder (QUORVEL_INSTALL_DIR on a folder every user can
write) and into the current directory of the removal: neither may run, and
the copy of the uninstaller that the removal moved out is still deleted by
the delayed command (Wine's cmd takes `/d /s /c "<the whole line>"` with
quoted paths inside as Windows' does). Where the copy went is read from the
removal's log.

What these tests found before the program was changed (measured under Wine
8): the imported Cabinet.dll and VERSION.dll were taken from beside the
installer; the imported comctl32 loaded uxtheme.dll from there as it
initialised, before the program's first instruction (so comctl32 is no
longer imported, but loaded with the first dialog); the stack protector's
setup, which runs before wWinMain, loaded a crypto provider whose imports
bcrypt.dll and crypt32.dll came from there (so the default library
directories are set by a constructor that runs before it)."""

import pathlib
import re
import subprocess
import time

import pefile

import flowkit
import harness
import test_flows_dialogs
from flowkit import TITLE

MARKERS = r"C:\planted-markers"
DOWNLOADS = r"C:\users\Public\Downloads"
CURRENT = r"C:\users\Public\planted-here"
WRITABLE_PLUGINS = r"C:\users\Public\OFX Plugins"
LOGS = r"C:\users\Public\planted-logs"

# Not KnownDLLs, each loaded by name by the program or a system library it uses.
PLANTED_DLLS = ("Cabinet.dll", "VERSION.dll", "uxtheme.dll", "dwmapi.dll", "comctl32.dll", "cryptbase.dll",
                "cryptsp.dll", "rsaenh.dll", "propsys.dll", "profapi.dll", "userenv.dll", "wtsapi32.dll",
                "winmm.dll", "dbghelp.dll", "sspicli.dll", "oleacc.dll", "msimg32.dll", "textshaping.dll",
                "secur32.dll", "bcrypt.dll", "ncrypt.dll", "crypt32.dll", "wintrust.dll", "apphelp.dll",
                "urlmon.dll", "netapi32.dll", "mpr.dll", "windowscodecs.dll")
PLANTED_PROGRAMS = ("cmd.exe", "ping.exe")


def planted(kind):
    """planted.c built as a DLL or as a program (kept between runs)."""
    source = flowkit.Path(__file__).with_name("planted.c")
    target = flowkit.WORK / "planted" / ("planted.dll" if kind == "dll" else "planted.exe")
    if not flowkit._newer(target, source):
        target.parent.mkdir(parents=True, exist_ok=True)
        flags = ["-shared", "-DPLANTED_DLL"] if kind == "dll" else []
        subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-s"] + flags + ["-o", str(target), str(source)],
                       check=True)
    return target


# Where Debian's wine64 keeps its built-in libraries as PE files.
WINE_BUILTINS = pathlib.Path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows")


def imports_of(path):
    pe = pefile.PE(str(path), fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    return [entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]


def wine_startup_imports(exe):
    """The libraries that Wine's built-in libraries import, directly or not,
    when the process of `exe` starts (not the program's own imports, unless
    a built-in library imports them too)."""
    if not WINE_BUILTINS.is_dir():
        raise AssertionError("no Wine built-in libraries in %s" % WINE_BUILTINS)
    todo = imports_of(exe)
    loaded, imported = set(), set()
    while todo:
        name = todo.pop()
        if name in loaded:
            continue
        loaded.add(name)
        if (WINE_BUILTINS / name).is_file():
            wanted = imports_of(WINE_BUILTINS / name)
            imported.update(wanted)
            todo += wanted
    return imported


# Delay-loaded by Wine's built-in uxtheme (see above); Wine keeps its delay
# imports in tables of its own, not in the image's delay-import directory.
WINE_DELAY_LOADED = {"msimg32.dll"}


def planted_beside_the_installer(installer):
    """The planted names that also lie beside the installer: all but those
    Wine's own libraries load from the program's folder first."""
    wine_own = wine_startup_imports(installer) | WINE_DELAY_LOADED
    return [n for n in PLANTED_DLLS if n.lower() not in wine_own]


def native_first(prefix, names):
    """The prefix's overrides with `names` native-first; the stand-in
    cabinet.dll stays native-only, as the harness sets it."""
    names = [n[:-4].lower() for n in names if n.lower() != "cabinet.dll"]
    return prefix.environment()["WINEDLLOVERRIDES"] + ";" + ";".join("%s=n,b" % n for n in names)


class PlantingTest(flowkit.MachineTest):
    directories = (MARKERS, DOWNLOADS, CURRENT, WRITABLE_PLUGINS, LOGS)

    def setUp(self):
        super().setUp()
        for directory in self.directories:
            self.prefix.linux_path(directory).mkdir(parents=True, exist_ok=True)

    def plant(self, windows_dir, names, kind):
        source = planted(kind)
        for name in names:
            flowkit.place(self.prefix, windows_dir + "\\" + name, source)

    def markers(self):
        """What was loaded or run: marker name -> the planted file's path."""
        found = {}
        for marker in sorted(self.prefix.linux_path(MARKERS).glob("*.txt")):
            found[marker.name] = marker.read_bytes().decode("utf-16-le", "replace")
        return found


class PlantedDllsTest(PlantingTest):
    programs = (harness.INSTALLER,)

    def plant_dlls(self):
        """The installer in the download folder with the DLLs beside it and in
        the current directory; the overrides that make them native-first."""
        installer = flowkit.place(self.prefix, DOWNLOADS + "\\" + harness.INSTALLER, self.installer)
        beside = planted_beside_the_installer(installer)
        self.assertIn("Cabinet.dll", beside)
        self.assertIn("uxtheme.dll", beside)
        self.plant(DOWNLOADS, beside, "dll")
        self.plant(CURRENT, PLANTED_DLLS, "dll")
        return installer, {"WINEDLLOVERRIDES": native_first(self.prefix, PLANTED_DLLS)}

    def test_dlls_beside_the_installer_and_in_the_current_directory_are_never_loaded(self):
        installer, env = self.plant_dlls()
        result = self.prefix.start(installer, "/quiet", workdir=CURRENT, env=env).wait(300)
        self.assertEqual((result.code, result.lines[-1:]), (0, [flowkit.INSTALLED_REPORT]), result)
        flowkit.check_installed(self, self.prefix, harness.VERSION)
        self.assertEqual(self.markers(), {}, "planted DLLs loaded into the install")

        # The installed uninstaller, started in the folder with the DLLs.
        uninstaller = self.prefix.linux_path(flowkit.INSIDE_UNINSTALLER)
        result = self.prefix.start(uninstaller, "/quiet", workdir=CURRENT, env=env).wait(300)
        self.assertEqual((result.code, result.lines[-1:]), (0, [flowkit.REMOVED_REPORT]), result)
        self.assertIsNone(flowkit.read_tree(self.prefix.linux_path(flowkit.BUNDLE)))
        self.assertEqual(self.markers(), {}, "planted DLLs loaded into the removal")


class PlantedDllsWithDialogsTest(flowkit.DisplayMachineTest, PlantedDllsTest):
    """The dialogs load more libraries by name (uxtheme, dwmapi, ...) than a quiet run."""

    def test_dlls_beside_the_installer_and_in_the_current_directory_are_never_loaded(self):
        installer, env = self.plant_dlls()
        running = self.prefix.start(installer, workdir=CURRENT, env=env, display=self.display)
        dialogs = test_flows_dialogs.Dialogs(self, self.display, running)
        question = dialogs.next(TITLE, test_flows_dialogs.INSTALL_QUESTION)
        dialogs.press(question, 1)  # Install
        report = self.display.find_window(TITLE, timeout=120, running=running)
        dialogs.press(report, 0)
        result = running.wait(120)
        self.assertEqual(result.code, 0, result)
        flowkit.check_installed(self, self.prefix, harness.VERSION)
        self.assertEqual(self.markers(), {}, "planted DLLs loaded while the dialogs showed")


class PlantedProgramsTest(PlantingTest):
    programs = (harness.INSTALLER,)

    def test_cmd_and_ping_in_the_plugins_folder_and_the_current_directory_never_run(self):
        env = {"QUORVEL_INSTALL_DIR": WRITABLE_PLUGINS}
        result = self.prefix.start(self.installer, "/quiet", env=env).wait(300)
        self.assertEqual((result.code, result.lines[-1:]), (0, [flowkit.INSTALLED_REPORT]), result)
        for where in (WRITABLE_PLUGINS, CURRENT):
            self.plant(where, PLANTED_PROGRAMS, "exe")

        bundle = WRITABLE_PLUGINS + r"\Quorvel.ofx.bundle"
        uninstaller = self.prefix.linux_path(bundle + "\\" + flowkit.UNINSTALLER_REL)
        log = LOGS + r"\removal.log"
        result = self.prefix.start(uninstaller, "/quiet", "/log=" + log, workdir=CURRENT, env=env).wait(300)
        self.assertEqual((result.code, result.lines[-1:]), (0, [flowkit.REMOVED_REPORT]), result)
        self.assertIsNone(flowkit.read_tree(self.prefix.linux_path(bundle)))

        text = self.prefix.linux_path(log).read_bytes().decode("utf-8")
        moved = re.search(r"moved the running uninstaller to (.+?), registered", text)
        self.assertIsNotNone(moved, text)
        self.assertIn("started the delayed delete of " + moved.group(1), text)
        copy = self.prefix.linux_path(moved.group(1))
        # ping -n 3 takes about two seconds; Wine's process start adds to it.
        deadline = time.monotonic() + 30
        while copy.exists() and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertFalse(copy.exists(), "the moved copy %s is still there" % moved.group(1))
        self.assertEqual(self.markers(), {}, "planted programs ran")
        left = [p for p in self.prefix.linux_path(WRITABLE_PLUGINS).rglob("Uninstall Quorvel*")]
        left += list(flowkit.temp_dir(self.prefix).glob("Uninstall Quorvel*"))
        self.assertEqual(left, [])
        # The planted programs stay where they were put: nothing deleted them either.
        for where in (WRITABLE_PLUGINS, CURRENT):
            for name in PLANTED_PROGRAMS:
                self.assertTrue(self.prefix.linux_path(where + "\\" + name).is_file(), where + "\\" + name)


del PlantingTest  # a base, not a test of its own

if __name__ == "__main__":
    import unittest

    unittest.main()
