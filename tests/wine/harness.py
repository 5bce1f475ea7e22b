"""Runs the built Windows executables under Wine, for the end-to-end tests.

Run the tests with /usr/bin/python3 (tests/wine/run does): the image checks
need Debian's python3-pefile, which the other python3 on PATH lacks.

    with harness.Prefix() as prefix:              # a fresh WINEPREFIX, Windows 10
        result = prefix.run(harness.dist("Uninstall Quorvel.exe"), "/quiet")
        result.code, result.lines                 # exit code, console lines

What it knows about Wine (8.0, Debian's wine64):
  * a fresh prefix reports Windows 7; `winecfg -v win10` makes it report
    Windows 10, which the manifest declares;
  * Wine's cabinet.dll lacks the Compression API, so a prefix gets the
    stand-in dist/wine/cabinet.dll in system32, loaded with cabinet=n;
  * quiet mode writes to the console of the process that started it, which
    exists when `wine start /wait /unix` runs in a terminal: the program's
    lines reach the terminal, between the terminal's escape sequences, and
    `start /wait` exits with the program's exit code;
  * without a terminal there is no console, and quiet mode writes nothing;
  * under Xvfb a task dialog is a top-level X window named by its caption;
    its buttons take mouse clicks (not keys, without a window manager): the
    last button's centre lies about 42 px left of the window's right edge
    and 16 px above its bottom, each button further left 82 px further.
"""

import fcntl
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
from pathlib import Path, PureWindowsPath

REPO = Path(__file__).resolve().parents[2]


def _default_version():
    text = (REPO / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r'^set\(QV_VERSION "([0-9.]+)"', text, re.MULTILINE)
    return match.group(1) if match else "1.0.1"


# The build under test: dist/ of the checkout unless QV_DIST_DIR names another,
# at the project's version unless QV_VERSION names another.
DIST = Path(os.environ.get("QV_DIST_DIR", REPO / "dist"))
VERSION = os.environ.get("QV_VERSION") or _default_version()

UNINSTALLER = "Uninstall Quorvel.exe"
INSTALLER = "Quorvel-for-DaVinci-Resolve-%s-windows.exe" % VERSION
TEST_COPY = "Quorvel-for-DaVinci-Resolve-%s-windows-test.exe" % VERSION
STAND_IN_CABINET = DIST / "wine" / "cabinet.dll"

UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
PRODUCT_KEY = UNINSTALL_KEY + r"\com.quorvel.resolve-ofx"  # the product's uninstall entry

TERMINAL_ROWS, TERMINAL_COLUMNS = 50, 1000

# Mono and Gecko would be offered for installation in every fresh prefix, and
# Wine's debugger would wait on a crash; none of that is wanted here.
_BASE_OVERRIDES = "mscoree,mshtml=;winedbg.exe=d"


def dist(name):
    """The path of a built file in dist/."""
    return DIST / name


def build_dir():
    """The Windows build directory that scripts/build uses for VERSION."""
    if VERSION == _default_version():
        return REPO / "build" / "windows"
    return REPO / "build" / ("windows-" + VERSION)


class WineError(RuntimeError):
    pass


_ESCAPES = re.compile(
    r"\x1b\[[0-?]*[ -/]*[@-~]"        # CSI: cursor moves, colours, modes
    r"|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)"  # OSC: window titles
    r"|\x1b[()][0-9A-Za-z]"           # character set selection
    r"|\x1b[@-Z\\-_=>]")              # other two-byte sequences


def strip_escapes(text):
    return _ESCAPES.sub("", text)


# Wine's own messages (a DLL that does not load, an unimplemented function)
# come from the Unix side and end with LF alone.
_WINE_MESSAGE = re.compile(r"^wine: [^\n]*\n?", re.MULTILINE)


class Result:
    """What a finished run left: its exit code, the console lines the program
    wrote (CR LF ended, escape sequences removed), and Wine's own messages."""

    def __init__(self, code, raw):
        self.code = code
        self.raw = raw
        text = strip_escapes(raw.decode("utf-8", errors="replace"))
        self.wine_messages = [m.group(0).rstrip("\n") for m in _WINE_MESSAGE.finditer(text)]
        text = _WINE_MESSAGE.sub("", text)
        pieces = text.split("\r\n")
        if pieces and pieces[-1] == "":
            pieces.pop()
        self.lines = pieces

    def __repr__(self):
        return "Result(code=%r, lines=%r, wine_messages=%r)" % (self.code, self.lines, self.wine_messages)


# What Wine's `start` writes when it could not start the program at all: the
# program never ran, so running it again changes nothing that a test sees.
_START_FAILURE = b"ShellExecuteEx failed"

# Every start failure of Wine itself that was retried, as (program, output):
# tests/wine/run counts them apart from the tests' own results.
START_RETRIES = []


def is_start_failure(result):
    return result.code != 0 and _START_FAILURE in result.raw


class Running:
    """A program started under Wine that has not been waited for yet."""

    def __init__(self, prefix, process, master, restart=None):
        # `master` reads everything the program writes: the terminal's master
        # side, or the read end of a pipe. `restart` starts the same program
        # again, once, when Wine's `start` failed before the program ran.
        self._prefix = prefix
        self._process = process
        self._master = master
        self._output = bytearray()
        self._restart = restart

    def _pump(self, timeout):
        """Reads what the program wrote, for at most `timeout` seconds."""
        if self._master is None:
            return False
        ready, _, _ = select.select([self._master], [], [], max(timeout, 0))
        if not ready:
            return False
        try:
            data = os.read(self._master, 65536)
        except OSError:  # EIO: every writer has closed the terminal
            data = b""
        if not data:
            os.close(self._master)
            self._master = None
            return False
        self._output += data
        return True

    def poll(self):
        while self._pump(0):
            pass
        return self._process.poll()

    def wait(self, timeout=120):
        deadline = time.monotonic() + timeout
        while self._process.poll() is None:
            if time.monotonic() > deadline:
                self.kill()
                raise WineError("the program did not end within %d s; output so far: %r" % (timeout, bytes(self._output)))
            if not self._pump(0.1) and self._master is None:
                time.sleep(0.05)
        # The program has ended; collect what is still buffered in the terminal.
        while self._pump(0.3):
            pass
        if self._master is not None:
            os.close(self._master)
            self._master = None
        result = Result(self._process.returncode, bytes(self._output))
        # Only Wine's own start failure is retried, never a failure of the program.
        if self._restart is not None and is_start_failure(result):
            START_RETRIES.append((self._restart.program, result.raw))
            again = self._restart()
            return again.wait(max(deadline - time.monotonic(), 30))
        return result

    def restarted_after_start_failure(self):
        """True when the program had ended because Wine's `start` could not
        start it, and it has been started again in its place (once): a run
        that shows dialogs is waited for only after its windows, so this is
        where its start failure is retried."""
        if self._restart is None or self._process.poll() is None:
            return False
        while self._pump(0.3):
            pass
        result = Result(self._process.returncode, bytes(self._output))
        if not is_start_failure(result):
            return False
        START_RETRIES.append((self._restart.program, result.raw))
        again = self._restart()
        if self._master is not None:
            os.close(self._master)
        self._process, self._master, self._output, self._restart = again._process, again._master, bytearray(), None
        return True

    def output(self):
        """What the program has written so far."""
        return bytes(self._output)

    def kill(self):
        try:
            os.killpg(self._process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self._prefix.kill_processes()
        self._process.wait()


class Prefix:
    """A fresh Wine prefix of its own under /tmp, reporting Windows 10, with
    the stand-in cabinet.dll installed when dist/ has one. Removed on close,
    after its wineserver (and every process in it) has been ended."""

    def __init__(self, cabinet=True, windows_version="win10"):
        self.root = Path(tempfile.mkdtemp(prefix="qv-wine-"))
        self.has_cabinet = False
        self._env = dict(os.environ)
        self._env.update(WINEPREFIX=str(self.root), WINEDEBUG="-all", WINEDLLOVERRIDES=_BASE_OVERRIDES)
        self._env.pop("DISPLAY", None)  # no dialog unless a test asks for a display
        try:
            self._wine(["wineboot", "-i"], timeout=180)
            if windows_version:
                self._wine(["wine", "winecfg", "-v", windows_version], timeout=60)
                if windows_version == "win10":
                    product = self.reg_query(r"HKLM\Software\Microsoft\Windows NT\CurrentVersion") or {}
                    name = product.get("ProductName", ("", ""))[1]
                    if "Windows 10" not in name:
                        raise WineError("the prefix reports %r, not Windows 10" % name)
            if cabinet and STAND_IN_CABINET.is_file():
                shutil.copyfile(STAND_IN_CABINET, self.root / "drive_c" / "windows" / "system32" / "cabinet.dll")
                self._env["WINEDLLOVERRIDES"] = _BASE_OVERRIDES + ";cabinet=n"
                self.has_cabinet = True
        except BaseException:
            self.close()
            raise

    # ---- life cycle ------------------------------------------------------------------

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def kill_processes(self):
        subprocess.run(["wineserver", "-k"], env=self._env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self._env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)

    def close(self):
        if self.root is None:
            return
        try:
            self.kill_processes()
        finally:
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    def _wine(self, command, timeout=60, check=True):
        done = subprocess.run(command, env=self._env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout)
        if check and done.returncode != 0:
            raise WineError("%s failed (%d): %s" % (" ".join(command), done.returncode,
                                                     done.stdout.decode("utf-8", "replace")))
        return done

    def use_display(self, display):
        """Every Wine program of this prefix from now on runs on `display`,
        the tools of the tests (reg, cmd) too: after a Wine program ran
        without a display, the next dialog may fail to open for a while."""
        self._env["DISPLAY"] = display.name

    # ---- running programs ---------------------------------------------------------

    def start(self, exe, *args, terminal=True, display=None, env=None, workdir=None, retry=True):
        """Starts `exe` (a Linux path) with `wine start /wait /unix`, inside a
        pseudo-terminal of its own unless terminal is false (then with no
        terminal at all, its output collected through a pipe). `display` is a
        Display for programs that show dialogs; `env` adds variables;
        `workdir`, a Windows path, is its current directory instead of its
        own directory. A start failure of Wine itself (its `start` could not
        start the program) is retried once, when the run is waited for."""
        restart = None
        if retry:
            def restart():
                return self.start(exe, *args, terminal=terminal, display=display, env=env, workdir=workdir, retry=False)
            restart.program = str(exe)
        run_env = dict(self._env)
        if display is not None:
            run_env["DISPLAY"] = display.name
        if env:
            run_env.update(env)
        where = ["/d", workdir] if workdir else []
        command = ["wine", "start", "/wait"] + where + ["/unix", str(exe)] + [str(a) for a in args]
        if terminal:
            master, slave = os.openpty()
            # Pass the program's bytes through unchanged: no LF -> CR LF.
            attrs = termios.tcgetattr(slave)
            attrs[1] &= ~termios.OPOST
            termios.tcsetattr(slave, termios.TCSANOW, attrs)
            # Wine's console wraps lines at the terminal's width: make it wider
            # than any line, so that each line arrives whole.
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", TERMINAL_ROWS, TERMINAL_COLUMNS, 0, 0))
            try:
                process = subprocess.Popen(command, env=run_env, stdin=slave, stdout=slave, stderr=slave,
                                           start_new_session=True, close_fds=True)
            finally:
                os.close(slave)
            return Running(self, process, master, restart)
        process = subprocess.Popen(command, env=run_env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, start_new_session=True)
        # Read like the terminal: a process that Wine starts in the background
        # may inherit the pipe and keep it open after the program has ended.
        reader = os.dup(process.stdout.fileno())
        process.stdout.close()
        return Running(self, process, reader, restart)

    def run(self, exe, *args, terminal=True, display=None, env=None, timeout=120):
        """Runs `exe` to its end; see start()."""
        return self.start(exe, *args, terminal=terminal, display=display, env=env).wait(timeout)

    # ---- the registry ----------------------------------------------------------------

    def reg_query(self, key):
        """The values of a registry key in the 64-bit view, as a dict of
        name -> (type, data text), or None when the key does not exist."""
        for _ in range(3):
            done = self._wine(["wine", "reg", "query", key, "/reg:64"], check=False)
            if done.returncode == 0:
                break
            output = done.stdout.decode("utf-8", "replace")
            if "Unable to find the specified registry key" in output:
                return None
            # Any other failure is Wine's own, not an answer about the key
            # (a CI run once read a present entry as missing right after a
            # program ended): try again, and never take it for a missing key,
            # which would make a run that changed nothing look like one that
            # removed the entry.
            time.sleep(1)
        else:
            raise WineError("wine reg query %s failed (%d): %s" % (key, done.returncode, output))
        values = {}
        for line in done.stdout.decode("utf-8", "replace").splitlines():
            line = line.rstrip("\r")
            if not line.startswith("    "):
                continue
            parts = line[4:].split("    ", 2)
            if len(parts) >= 2:
                values[parts[0]] = (parts[1], parts[2] if len(parts) > 2 else "")
        return values

    # ---- paths ---------------------------------------------------------------------

    def linux_path(self, windows_path):
        """The Linux path of a Windows path of this prefix (which need not
        exist). Components are matched without regard to case, as Wine does."""
        path = PureWindowsPath(windows_path)
        if not path.drive or len(path.drive) != 2:
            raise ValueError("not an absolute drive path: %r" % windows_path)
        current = (self.root / "dosdevices" / path.drive.lower()).resolve()
        for part in path.parts[1:]:
            match = None
            if current.is_dir():
                lowered = part.lower()
                for entry in os.listdir(current):
                    if entry.lower() == lowered:
                        match = entry
                        break
            current = current / (match or part)
        return current

    def environment(self):
        """The environment the programs get (WINEPREFIX, WINEDEBUG, ...)."""
        return dict(self._env)


def _stop(process):
    """Ends a process that this module started, if it still runs."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Display:
    """An Xvfb server on a free display, for runs that show dialogs. With
    window_manager, openbox runs on it: every window gets its frame with the
    caption and the close box, and keys reach a dialog once it is activated
    (without a window manager, Wine's windows have no frame and take clicks only)."""

    def __init__(self, width=1024, height=768, window_manager=False):
        self._window_manager = None
        read_end, write_end = os.pipe()
        self._process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height), "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(deadline - time.monotonic(), 0))
            chunk = os.read(read_end, 64) if ready else b""
            if not chunk:
                os.close(read_end)
                self.close()
                raise WineError("Xvfb did not start")
            number += chunk
        os.close(read_end)
        self.name = ":" + number.decode().strip()
        self._env = dict(os.environ, DISPLAY=self.name)
        if window_manager:
            self._start_window_manager()

    def _start_window_manager(self):
        if shutil.which("openbox") is None:
            self.close()
            raise WineError("openbox is not installed (scripts/deps installs it)")
        self._window_manager = subprocess.Popen(["openbox", "--sm-disable"], env=self._env, stdin=subprocess.DEVNULL,
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                                start_new_session=True)
        # Running once it has announced itself on the root window.
        deadline = time.monotonic() + 30
        while True:
            done = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self._env,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            if b"window id" in done.stdout:
                return
            if self._window_manager.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise WineError("openbox did not start on the display")
            time.sleep(0.1)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        # The window manager first: it is a client of the X server.
        _stop(self._window_manager)
        self._window_manager = None
        _stop(self._process)
        self._process = None

    def _xdotool(self, *args, check=True):
        done = subprocess.run(["xdotool"] + [str(a) for a in args], env=self._env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        if check and done.returncode != 0:
            raise WineError("xdotool %s failed: %s" % (" ".join(map(str, args)), done.stderr.decode()))
        return done

    def find_window(self, name, timeout=60, running=None):
        """The id of the first window whose name is exactly `name`, waiting
        for it up to `timeout` seconds (and failing early when `running`, a
        Running, ends before it appears)."""
        pattern = "^" + re.escape(name) + "$"
        deadline = time.monotonic() + timeout
        while True:
            done = self._xdotool("search", "--name", pattern, check=False)
            ids = done.stdout.split()
            if ids:
                return ids[0].decode()
            if running is not None and running.poll() is not None:
                if running.restarted_after_start_failure():
                    continue
                raise WineError("the program ended before a window named %r appeared (exit code %r, output %r)" %
                                (name, running.poll(), running.output()))
            if time.monotonic() > deadline:
                raise WineError("no window named %r within %d s" % (name, timeout))
            time.sleep(0.25)

    def window_name(self, window):
        return self._xdotool("getwindowname", window).stdout.decode().rstrip("\n")

    def geometry(self, window):
        """(x, y, width, height) of a window on the screen. From xwininfo:
        xdotool counts a window manager's frame offset twice."""
        done = subprocess.run(["xwininfo", "-id", str(window)], env=self._env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        if done.returncode != 0:
            raise WineError("xwininfo -id %s failed: %s" % (window, done.stderr.decode()))
        out = done.stdout.decode()
        value = lambda label: int(re.search(label + r":\s+(-?\d+)", out).group(1))
        return value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")

    def frame_geometry(self, window):
        """(x, y, width, height) of a window with the frame that the window
        manager drew around it (the window alone without a window manager)."""
        x, y, width, height = self.geometry(window)
        done = subprocess.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], env=self._env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        match = re.search(rb"= (\d+), (\d+), (\d+), (\d+)", done.stdout)
        if not match:
            return x, y, width, height
        left, right, top, bottom = (int(v) for v in match.groups())
        return x - left, y - top, width + left + right, height + top + bottom

    def click_close_box(self, window):
        """Clicks the close box at the right end of the window manager's title bar."""
        x, y, width, _ = self.geometry(window)
        _, fy, _, _ = self.frame_geometry(window)
        top = y - fy
        if top <= 0:
            raise WineError("the window has no frame, so no close box")
        self.click(x + width - top // 2, fy + top // 2)

    def key(self, window, keys):
        """Activates `window` and sends it `keys` (xdotool's names, like Return or alt+F4)."""
        self._xdotool("windowactivate", "--sync", window)
        self._xdotool("key", "--clearmodifiers", keys)

    def click(self, x, y):
        self._xdotool("mousemove", "--sync", x, y)
        self._xdotool("click", "1")

    def click_button(self, window, from_right):
        """Clicks a task dialog's button: 0 is the last (rightmost) one, 1
        the one to its left, and so on."""
        x, y, width, height = self.geometry(window)
        self.click(x + width - 42 - 82 * from_right, y + height - 16)

    def screenshot(self, path):
        """The whole screen as a PNG file, to look at."""
        subprocess.run(["import", "-window", "root", str(path)], env=self._env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return Path(path)
