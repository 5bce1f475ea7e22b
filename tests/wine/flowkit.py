"""What the end-to-end tests of the installer and uninstaller flows share:
the places and texts of the product, the installed bundle and uninstall
entry as they must be, helper programs (a stand-in for DaVinci Resolve, an
installer of another version, a damaged installer), and a reset of a shared
prefix between tests."""

import os
import re
import shutil
import subprocess
import time
import unittest
from pathlib import Path

import harness
from payload_span import payload_span

REPO = harness.REPO
# Helper programs and other builds, kept between runs.
WORK = REPO / "build" / "wine-flows"
# The bundle that the build under test packed: the sample unless QV_BUNDLE_DIR names another.
SAMPLE = Path(os.environ.get("QV_BUNDLE_DIR") or REPO / "sample" / "Quorvel.ofx.bundle").resolve()

PLUGINS = r"C:\Program Files\Common Files\OFX\Plugins"
BUNDLE = PLUGINS + r"\Quorvel.ofx.bundle"
UNINSTALLER_REL = r"Contents\Win64\Uninstall Quorvel.exe"
INSIDE_UNINSTALLER = BUNDLE + "\\" + UNINSTALLER_REL
SESSION_MANAGER = r"HKLM\System\CurrentControlSet\Control\Session Manager"

TITLE = "Quorvel for DaVinci Resolve"
TEST_TITLE = TITLE + " (test copy)"

# Console lines, exactly as the program writes them.
INSTALLED_REPORT = "Quorvel is installed Open DaVinci Resolve. Quorvel is in the Effects library, under OpenFX."
REMOVED_REPORT = "Quorvel is removed DaVinci Resolve no longer shows it."
REMOVED_RESTART_REPORT = REMOVED_REPORT + " Restart this PC to clear the last of its files."
GUARD_LINE = "DaVinci Resolve is open: quit it, then run this again."
INCOMPLETE_LINE = "Quorvel could not be installed: This installer is incomplete. Download it again from quorvel.com."


def installed_line(version, plugins=PLUGINS):
    return "installed %s in %s" % (version, plugins)


def removed_line(parent=PLUGINS):
    return "removed from " + parent


def not_installed_line(plugins=PLUGINS):
    return "Quorvel is not installed in " + plugins


# ---- Files ------------------------------------------------------------------------


# A line of the log (/log=FILE): local time, the writing process's id, the text.
LOG_LINE = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \[(\d+)\] (.*)$")


def log_events(path, pids=None):
    """The lines of a log file: each must be UTF-8, end in CR LF and start with
    a local time stamp and the writing process's id in brackets; returns
    (stamp, text) pairs, and appends the ids to `pids` when given."""
    data = path.read_bytes()
    text = data.decode("utf-8")  # strict: a byte that is not UTF-8 fails here
    assert text.endswith("\r\n"), text[-80:]
    events = []
    for line in text[:-2].split("\r\n"):
        assert "\n" not in line and "\r" not in line, line
        match = LOG_LINE.match(line)
        assert match, "no time stamp and process id: %r" % line
        if pids is not None:
            pids.append(int(match.group(2)))
        events.append((match.group(1), match.group(3)))
    return events


def read_tree(root):
    """Every file below a Linux directory: relative path (with "/") -> bytes.
    None when the directory does not exist."""
    root = Path(root)
    if not root.is_dir():
        return None
    tree = {}
    for path in sorted(root.rglob("*")):
        if path.is_file():
            tree[path.relative_to(root).as_posix()] = path.read_bytes()
    return tree


def expected_bundle(uninstaller=None):
    """The bundle as an install must lay it out: the sample bundle plus the
    uninstaller inside it."""
    tree = read_tree(SAMPLE)
    tree["Contents/Win64/Uninstall Quorvel.exe"] = Path(uninstaller or harness.dist(harness.UNINSTALLER)).read_bytes()
    return tree


def listing(linux_dir):
    """The names in a directory, sorted; [] when it does not exist."""
    linux_dir = Path(linux_dir)
    return sorted(os.listdir(linux_dir)) if linux_dir.is_dir() else []


def snapshot(prefix, *windows_dirs):
    """Everything below the given directories and the uninstall entry, to
    prove that a run changed nothing."""
    return {
        "files": {d: read_tree(prefix.linux_path(d)) for d in windows_dirs},
        "entry": prefix.reg_query(harness.PRODUCT_KEY),
    }


# ---- The uninstall entry ------------------------------------------------------------


def expected_entry(version, bundle=BUNDLE, tree=None):
    """The twelve values of the uninstall entry for a bundle installed at
    `bundle`, as `wine reg query` prints them (InstallDate is checked apart)."""
    tree = tree if tree is not None else expected_bundle()
    uninstaller = bundle + "\\" + UNINSTALLER_REL
    size_kib = sum(len(data) for data in tree.values()) >> 10
    return {
        "DisplayName": ("REG_SZ", TITLE),
        "DisplayVersion": ("REG_SZ", version),
        "Publisher": ("REG_SZ", "Quorvel"),
        "DisplayIcon": ("REG_SZ", uninstaller + ",0"),
        "InstallLocation": ("REG_SZ", bundle),
        "UninstallString": ("REG_SZ", '"%s"' % uninstaller),
        "QuietUninstallString": ("REG_SZ", '"%s" /quiet' % uninstaller),
        "URLInfoAbout": ("REG_SZ", "https://quorvel.com/resolve"),
        "EstimatedSize": ("REG_DWORD", "0x%x" % size_kib),
        "NoModify": ("REG_DWORD", "0x1"),
        "NoRepair": ("REG_DWORD", "0x1"),
    }


def check_entry(test, prefix, version, bundle=BUNDLE, tree=None):
    entry = prefix.reg_query(harness.PRODUCT_KEY)
    test.assertIsNotNone(entry, "no uninstall entry")
    test.assertEqual(sorted(entry), sorted(list(expected_entry(version, bundle, tree)) + ["InstallDate"]))
    date = entry.pop("InstallDate")
    # The run's local date; a run across midnight may show the day before.
    days = {time.strftime("%Y%m%d", time.localtime(time.time() - s)) for s in (0, 600)}
    test.assertEqual(date[0], "REG_SZ")
    test.assertIn(date[1], days)
    test.assertEqual(entry, expected_entry(version, bundle, tree))


def check_installed(test, prefix, version, bundle=BUNDLE, uninstaller=None):
    """The bundle lies at `bundle` byte for byte, nothing else is left beside
    it, and the entry lists it."""
    tree = expected_bundle(uninstaller)
    installed = read_tree(prefix.linux_path(bundle))
    test.assertIsNotNone(installed, "no bundle at %s" % bundle)
    test.assertEqual(sorted(installed), sorted(tree))
    for name in tree:
        test.assertEqual(installed[name], tree[name], "%s differs" % name)
    parent = bundle.rsplit("\\", 1)[0]
    test.assertEqual(listing(prefix.linux_path(parent)), ["Quorvel.ofx.bundle"])
    if version is not None:
        check_entry(test, prefix, version, bundle, tree)


def pending_renames(prefix):
    """The text of PendingFileRenameOperations, where Wine records
    MoveFileEx(..., MOVEFILE_DELAY_UNTIL_REBOOT); "" when there is none."""
    values = prefix.reg_query(SESSION_MANAGER) or {}
    return values.get("PendingFileRenameOperations", ("", ""))[1]


def after_the_delayed_delete(names, timeout=20):
    """What `names()` (a list of names) still holds once the moved
    uninstaller's delayed delete has had its time: an uninstaller that ran
    from inside its bundle leaves its copy in a directory of its own beside
    the bundle, which a hidden command removes about two seconds after the
    run has ended."""
    deadline = time.monotonic() + timeout
    left = names()
    while any(name.endswith("-uninstaller") for name in left) and time.monotonic() < deadline:
        time.sleep(0.5)
        left = names()
    return left


# ---- A prefix shared by the tests of a class ---------------------------------------------


def temp_dir(prefix):
    """The Windows temporary directory of the prefix's user (a Linux path)."""
    done = subprocess.run(["wine", "cmd", "/c", "echo", "%TMP%"], env=prefix.environment(),
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60)
    return prefix.linux_path(done.stdout.decode("utf-8", "replace").strip())


def reset(prefix, *extra_dirs):
    """Back to a machine where nothing is installed: no plug-ins directory, no
    entry, no moved uninstaller, none of the tests' own directories."""
    for windows_dir in (r"C:\Program Files\Common Files\OFX",) + extra_dirs:
        shutil.rmtree(prefix.linux_path(windows_dir), ignore_errors=True)
    temp = temp_dir(prefix)
    for moved in temp.glob("Uninstall Quorvel *.exe") if temp.is_dir() else []:
        moved.unlink()
    subprocess.run(["wine", "reg", "delete", harness.PRODUCT_KEY, "/f", "/reg:64"], env=prefix.environment(),
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def require(name):
    """The built file `name` of dist/; a run without it is a fault of the set-up, not a skip."""
    path = harness.dist(name)
    if not path.is_file():
        raise AssertionError("%s is missing: run scripts/build first" % path)
    return path


def cabinet_prefix():
    """A fresh prefix with the stand-in cabinet.dll; the test class is skipped
    without the stand-in, since no installer can decompress under Wine then."""
    prefix = harness.Prefix()
    if not prefix.has_cabinet:
        prefix.close()
        raise unittest.SkipTest("dist/wine/cabinet.dll is missing: the installer cannot decompress under Wine")
    return prefix


# The dist files a test class can ask for, and the class attribute each becomes.
PROGRAM_ATTRIBUTES = {harness.INSTALLER: "installer", harness.UNINSTALLER: "uninstaller",
                      harness.TEST_COPY: "test_copy"}


class PrefixTest(unittest.TestCase):
    """One Wine prefix for the whole class, `prefix`, closed after its last
    test. `new_prefix` makes it: a plain prefix, unless a subclass says
    otherwise."""

    @classmethod
    def new_prefix(cls):
        return harness.Prefix()

    @classmethod
    def setUpClass(cls):
        cls.prefix = cls.new_prefix()

    @classmethod
    def tearDownClass(cls):
        cls.prefix.close()


class MachineTest(PrefixTest):
    """One prefix with the stand-in cabinet.dll for the class, reset before
    each test to a machine where nothing is installed (see reset). A subclass
    names the dist files it runs in `programs` (they become `installer`,
    `uninstaller`, `test_copy`) and its own directories, made afresh before
    each test, in `directories`."""

    programs = ()
    directories = ()

    @classmethod
    def new_prefix(cls):
        return cabinet_prefix()

    @classmethod
    def setUpClass(cls):
        for name in cls.programs:
            setattr(cls, PROGRAM_ATTRIBUTES[name], require(name))
        super().setUpClass()

    def setUp(self):
        reset(self.prefix, *self.directories)


class DisplayMachineTest(MachineTest):
    """A MachineTest whose programs show their dialogs on one Xvfb display
    (with a window manager when `window_manager`, so that windows have frames
    and take keys)."""

    window_manager = False

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.display = harness.Display(window_manager=cls.window_manager)
            cls.prefix.use_display(cls.display)
            # Wine's desktop lives as long as its wineserver, and takes the display
            # of the process that started it: a program that stays for the whole
            # class keeps one desktop on Xvfb for every run, the quiet ones too.
            cls.prefix.kill_processes()
            cls.keeper = Sleeper(cls.prefix, "keep-desktop.exe")
        except BaseException:
            cls.prefix.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.keeper.stop()
        cls.display.close()
        super().tearDownClass()


def place(prefix, windows_path, source):
    """Copies a Linux file to a Windows path of the prefix; returns its Linux path."""
    target = prefix.linux_path(windows_path)
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(source, target)
    return target


def start_in(prefix, workdir, exe, *args):
    """Starts `exe` like Prefix.start does, in a terminal, but with `workdir`
    (a Windows path) as its current directory, as a program started by
    Settings > Apps or a service gets one, rather than its own directory,
    which is what `start /unix` and a double click in Explorer give it."""
    return prefix.start(exe, *args, workdir=workdir)


def quiet_uninstall_command(prefix):
    """The registered QuietUninstallString, split into the program's Linux
    path and its arguments."""
    text = prefix.reg_query(harness.PRODUCT_KEY)["QuietUninstallString"][1]
    match = re.fullmatch(r'"([^"]+)"(.*)', text)
    return prefix.linux_path(match.group(1)), match.group(2).split()


# ---- Helper programs ----------------------------------------------------------------


def _newer(target, *sources):
    return target.is_file() and all(target.stat().st_mtime >= Path(s).stat().st_mtime for s in sources)


def sleeper(image_name):
    """A program of ours that does nothing but run, named `image_name`."""
    source = Path(__file__).with_name("sleeper.c")
    target = WORK / "sleepers" / image_name
    if not _newer(target, source):
        target.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-s", "-o", str(target), str(source)], check=True)
    return target


def dialog_texts_program():
    """Our program that prints what the dialog with a given caption says (see dialog_texts.c)."""
    source = Path(__file__).with_name("dialog_texts.c")
    target = WORK / "helpers" / "dialog_texts.exe"
    if not _newer(target, source):
        target.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-s", "-municode", "-o", str(target), str(source)],
                       check=True)
    return target


def case_table_program():
    """Our program that asks CompareStringOrdinal about every unit the one
    upper-case table changes (see case_table.cpp), built with that table."""
    sources = [Path(__file__).with_name("case_table.cpp"), REPO / "common" / "OrdinalCase.cpp",
               REPO / "common" / "OrdinalCase.h"]
    target = WORK / "helpers" / "case_table.exe"
    if not _newer(target, *sources):
        target.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["x86_64-w64-mingw32-g++-posix", "-O2", "-s", "-static", "-I", str(REPO), "-o", str(target),
                        str(sources[0]), str(sources[1])], check=True)
    return target


class ReadyProcess:
    """A helper program of ours started under Wine that says "ready" on its
    standard output once it is in the state a test needs, and runs until
    stopped (a context manager)."""

    def __init__(self, prefix, exe, *args, what="the helper", settle=0.0):
        self._settle = settle
        self._process = subprocess.Popen(["wine", str(exe)] + [str(a) for a in args], env=prefix.environment(),
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, start_new_session=True)
        line = self._process.stdout.readline()
        if line.strip() != b"ready":
            self.stop()
            raise harness.WineError("%s did not get ready: %r" % (what, line))

    def stop(self):
        if self._process is None:
            return
        self._process.kill()
        self._process.wait()
        self._process.stdout.close()
        self._process = None
        if self._settle:
            time.sleep(self._settle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Sleeper(ReadyProcess):
    """A program of ours that only runs, under the image name of DaVinci
    Resolve (or of the voice process), until stopped. With `holding`, a
    Windows path, it keeps that file open meanwhile (see sleeper.c)."""

    def __init__(self, prefix, image_name, holding=None,
                 directory=r"C:\Program Files\Blackmagic Design\DaVinci Resolve"):
        exe = place(prefix, directory + "\\" + image_name, sleeper(image_name))
        # Wine notices the end of the process a moment after it is killed.
        super().__init__(prefix, exe, "3600", *([holding] if holding else []), what=image_name, settle=0.5)


def holding(prefix, windows_path):
    """A program of ours (not DaVinci Resolve) that keeps a file open until
    stopped, as a viewer or a virus scanner may."""
    return Sleeper(prefix, "viewer.exe", holding=windows_path, directory=r"C:\Tools\Viewer")


def other_version(version="1.0.2"):
    """A directory holding the uninstaller and the installer (and its test
    copy) of another version, built from this checkout into its own build
    directories under build/ and kept until dist/ is rebuilt."""
    out = WORK / ("dist-" + version)
    names = ("Uninstall Quorvel.exe", "Quorvel-for-DaVinci-Resolve-%s-windows.exe" % version,
             "Quorvel-for-DaVinci-Resolve-%s-windows-test.exe" % version)
    reference = harness.dist(harness.INSTALLER)
    if all(_newer(out / name, reference) for name in names):
        return out
    build = WORK / ("windows-" + version)
    qvpack = REPO / "build" / "linux" / "tools" / "qvpack"
    if not qvpack.is_file():
        raise harness.WineError("build/linux/tools/qvpack is missing: run scripts/build first")

    def configure(payload):
        toolchain = [] if (build / "CMakeCache.txt").is_file() else [
            "--toolchain", str(REPO / "cmake" / "mingw-w64-x86_64.cmake")]
        subprocess.run(["cmake", "-S", str(REPO), "-B", str(build), "-G", "Ninja"] + toolchain +
                       ["-DCMAKE_BUILD_TYPE=MinSizeRel", "-DQV_VERSION=" + version, "-DQV_PAYLOAD_FILE=" + payload],
                       check=True, stdout=subprocess.DEVNULL)

    configure("")
    subprocess.run(["cmake", "--build", str(build), "--target", "qv_uninstaller"], check=True,
                   stdout=subprocess.DEVNULL)
    payload = WORK / ("payload-%s.lzms" % version)
    subprocess.run([str(qvpack), "pack", "--bundle", str(SAMPLE), "--uninstaller", str(build / names[0]),
                    "--output", str(payload)], check=True, stdout=subprocess.DEVNULL)
    configure(str(payload))
    subprocess.run(["cmake", "--build", str(build), "--target", "qv_installer", "qv_installer_test"], check=True,
                   stdout=subprocess.DEVNULL)
    out.mkdir(parents=True, exist_ok=True)
    for name in names:
        shutil.copyfile(build / name, out / name)
    return out


def damaged_copy(source, target):
    """A copy of an installer whose compressed payload blocks are damaged
    (the buffer header stays intact), checked with the packager's own
    inspection to be refused by the decoder."""
    image = bytearray(Path(source).read_bytes())
    offset, size = payload_span(bytes(image))
    header = 24
    first_block = offset + header + 4  # after the buffer header and the first block's size
    qvpack = REPO / "build" / "linux" / "tools" / "qvpack"
    target = Path(target)
    target.parent.mkdir(parents=True, exist_ok=True)
    # Invert runs of bytes spread over the compressed data until the decoder refuses it.
    for start in range(first_block + 64, offset + size - 64, 997):
        damaged = bytearray(image)
        for at in range(start, offset + size - 64, max((size - header) // 8, 1)):
            for i in range(16):
                damaged[at + i] ^= 0xFF
        target.write_bytes(bytes(damaged))
        done = subprocess.run([str(qvpack), "inspect", str(target)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        if done.returncode != 0:
            assert damaged[offset:offset + header] == image[offset:offset + header]
            return target
    raise AssertionError("no damage found that the decoder refuses")
