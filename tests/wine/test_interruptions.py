"""Installs and removals killed at random moments under Wine, each followed by
the same command once more: afterwards the machine holds the complete bundle
and its entry (install) or nothing of ours (removal), with no leftovers.

The bundle is the benchmarks' large one (bench/make-large-bundle, about
113 MB), packed once into an installer of its own under build/ and reused
while dist/ and the generator are unchanged. QV_KILL_TRIALS sets the number
of trials of each kind (default 30); QV_KILL_SEED the random seed."""

import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import time
import unittest
from pathlib import Path

import flowkit
import harness
from flowkit import BUNDLE, PLUGINS

WORK = harness.REPO / "build" / "wine-interruptions"
GENERATOR = harness.REPO / "bench" / "make-large-bundle"
QVPACK = harness.REPO / "build" / "linux" / "tools" / "qvpack"
TRIALS = int(os.environ.get("QV_KILL_TRIALS", "30"))


def say(text):
    print("    [interruptions] " + text, flush=True)


def bench_installer():
    """The installer that carries the large bundle, and the bundle itself; built when missing or stale."""
    bundle = WORK / "Quorvel.ofx.bundle"
    installer = WORK / ("Quorvel-for-DaVinci-Resolve-%s-windows.exe" % harness.VERSION)
    uninstaller = harness.dist(harness.UNINSTALLER)
    if flowkit._newer(installer, uninstaller, GENERATOR, harness.dist(harness.INSTALLER)) and bundle.is_dir():
        return installer, bundle
    if not QVPACK.is_file():
        raise harness.WineError("build/linux/tools/qvpack is missing: run scripts/build first")
    WORK.mkdir(parents=True, exist_ok=True)
    say("generating the large bundle")
    subprocess.run([str(GENERATOR), str(bundle)], check=True, stdout=subprocess.DEVNULL)
    payload = WORK / "payload.lzms"
    say("packing it")
    subprocess.run([str(QVPACK), "pack", "--bundle", str(bundle), "--uninstaller", str(uninstaller),
                    "--output", str(payload)], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    build = WORK / "windows"
    toolchain = [] if (build / "CMakeCache.txt").is_file() else [
        "--toolchain", str(harness.REPO / "cmake" / "mingw-w64-x86_64.cmake")]
    say("linking its installer")
    subprocess.run(["cmake", "-S", str(harness.REPO), "-B", str(build), "-G", "Ninja"] + toolchain +
                   ["-DCMAKE_BUILD_TYPE=MinSizeRel", "-DQV_VERSION=" + harness.VERSION,
                    "-DQV_PAYLOAD_FILE=" + str(payload)], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "--target", "qv_installer"], check=True,
                   stdout=subprocess.DEVNULL)
    shutil.copyfile(build / installer.name, installer)
    return installer, bundle


def digest_tree(root):
    """Relative path -> SHA-256 of every file below a Linux directory; None when it does not exist."""
    root = Path(root)
    if not root.is_dir():
        return None
    return {p.relative_to(root).as_posix(): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted(root.rglob("*")) if p.is_file()}


def windows_processes(prefix, image_name):
    """Linux ids of this prefix's Wine processes running the program `image_name`
    (the file name its command line starts with; a moved copy keeps it)."""
    found = []
    wanted = ("WINEPREFIX=" + str(prefix.root)).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            argv0 = Path("/proc", entry, "cmdline").read_bytes().split(b"\0")[0].decode("utf-8", "replace")
            environ = Path("/proc", entry, "environ").read_bytes()
        except OSError:
            continue
        if re.split(r"[\\/]", argv0)[-1].lower() == image_name.lower() and wanted in environ.split(b"\0"):
            found.append(int(entry))
    return found


class InterruptionsTest(flowkit.PrefixTest):
    @classmethod
    def setUpClass(cls):
        flowkit.require(harness.INSTALLER)
        flowkit.require(harness.UNINSTALLER)
        cls.installer, bundle = bench_installer()
        cls.expected = digest_tree(bundle)
        cls.expected["Contents/Win64/Uninstall Quorvel.exe"] = hashlib.sha256(
            harness.dist(harness.UNINSTALLER).read_bytes()).hexdigest()
        super().setUpClass()
        seed = int(os.environ.get("QV_KILL_SEED", str(int(time.time()))))
        say("random seed %d (QV_KILL_SEED=%d repeats the moments)" % (seed, seed))
        cls.random = random.Random(seed)

    @classmethod
    def new_prefix(cls):
        return flowkit.cabinet_prefix()

    # ---- running and killing ---------------------------------------------------------

    def started(self, exe, args, image_part):
        """Starts `exe`; returns it once its Wine process runs, with that process's ids."""
        running = self.prefix.start(exe, *args)
        deadline = time.monotonic() + 60
        while True:
            pids = windows_processes(self.prefix, image_part)
            if pids or running.poll() is not None:
                return running, pids
            if time.monotonic() > deadline:
                running.kill()
                raise harness.WineError("%s did not start" % exe)
            time.sleep(0.005)

    def timed_run(self, exe, args, image_part):
        """Runs `exe` to its end; its result and how long its process ran."""
        running, _ = self.started(exe, args, image_part)
        started = time.monotonic()
        while running.poll() is None:
            time.sleep(0.005)
        seconds = time.monotonic() - started
        return running.wait(timeout=60), seconds

    def killed_run(self, exe, args, image_part, after):
        """Starts `exe` and kills its Wine process `after` seconds after it
        started (or lets it end, when it ends first); True when it was killed."""
        running, pids = self.started(exe, args, image_part)
        deadline = time.monotonic() + after
        while time.monotonic() < deadline and running.poll() is None:
            time.sleep(0.005)
        killed = False
        if running.poll() is None:
            for pid in pids + windows_processes(self.prefix, image_part):
                try:
                    os.kill(pid, signal.SIGKILL)
                    killed = True
                except ProcessLookupError:
                    pass
        running.wait(timeout=120)
        # Wine notices the end of the process a moment later.
        time.sleep(0.2)
        return killed

    # ---- what the machine holds ----------------------------------------------------------

    def ours_in_plugins(self):
        return flowkit.listing(self.prefix.linux_path(PLUGINS))

    def temp_copies(self):
        return sorted(p.name for p in self.temp.glob("Uninstall Quorvel *.exe")) if self.temp.is_dir() else []

    def check_installed(self, where):
        self.assertEqual(self.ours_in_plugins(), ["Quorvel.ofx.bundle"], where)
        self.assertEqual(digest_tree(self.prefix.linux_path(BUNDLE)), self.expected, where)
        entry = self.prefix.reg_query(harness.PRODUCT_KEY) or {}
        self.assertEqual(entry.get("InstallLocation", ("", ""))[1], BUNDLE, where)

    def check_nothing_left(self, where, own_copy_allowed):
        """No entry, and nothing of ours beside the bundle path but at most
        the last run's own moved copy in its own directory, which its delayed
        delete removes a moment later and which is registered for the restart
        meanwhile with that directory; the copies of earlier runs are gone.
        Nothing ever goes into the temporary directory."""
        self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY), where)
        self.assertEqual(self.temp_copies(), [], where + ": copies of the uninstaller in the temporary directory")
        left = self.ours_in_plugins()
        copies = [name for name in left if re.match(r"^Quorvel\.ofx\.bundle\.removing-\d+-\d+-uninstaller$", name)]
        self.assertEqual(left, copies, where)
        self.assertLessEqual(len(copies), 1 if own_copy_allowed else 0, where + ": copies of the uninstaller %r" % copies)
        pending = flowkit.pending_renames(self.prefix)
        for name in copies:
            self.assertIn("\\%s\\Uninstall Quorvel.exe\\0" % name, pending,
                          where + ": %s is not registered for the restart" % name)

    # ---- the trials ----------------------------------------------------------------------

    def test_installs_and_removals_killed_at_random_moments(self):
        flowkit.reset(self.prefix)
        self.temp = flowkit.temp_dir(self.prefix)
        installer_image = self.installer.name
        result, install_time = self.timed_run(self.installer, ["/quiet"], installer_image)
        self.assertEqual(result.code, 0, result)
        uninstaller = self.prefix.linux_path(flowkit.INSIDE_UNINSTALLER)
        result, removal_time = self.timed_run(uninstaller, ["/quiet"], harness.UNINSTALLER)
        self.assertEqual(result.code, 0, result)
        self.check_nothing_left("the clean removal", own_copy_allowed=True)
        say("the installer's process runs %.2f s in a clean install, the uninstaller's %.2f s in a clean removal"
            % (install_time, removal_time))

        kills = {"install": 0, "removal": 0}
        trials = {"install": 0, "removal": 0}
        started = time.monotonic()
        for trial in range(TRIALS):
            # Install: every other trial over an installed bundle, so that kills fall into its swap too.
            over_installed = trial % 2 == 1
            if over_installed:
                result = self.prefix.run(self.installer, "/quiet", timeout=300)
                self.assertEqual(result.code, 0, result)
            moment = self.random.uniform(0, install_time)
            where = "install trial %d (%s, killed after %.2f s)" % (
                trial, "over an installed bundle" if over_installed else "nothing installed", moment)
            kills["install"] += self.killed_run(self.installer, ["/quiet"], installer_image, moment)
            trials["install"] += 1
            result = self.prefix.run(self.installer, "/quiet", timeout=300)
            self.assertEqual((result.code, result.lines[-1:]), (0, [flowkit.INSTALLED_REPORT]), where + ": %r" % result)
            self.check_installed(where)

            # Removal by the installed uninstaller, then the same again: the
            # uninstaller where it still is, else the installer's /remove.
            moment = self.random.uniform(0, removal_time)
            where = "removal trial %d (killed after %.2f s)" % (trial, moment)
            kills["removal"] += self.killed_run(uninstaller, ["/quiet"], harness.UNINSTALLER, moment)
            trials["removal"] += 1
            anything_left = bool(self.ours_in_plugins()) or self.prefix.reg_query(harness.PRODUCT_KEY) is not None
            by_uninstaller = uninstaller.is_file()
            if by_uninstaller:
                result = self.prefix.run(uninstaller, "/quiet", timeout=300)
            else:
                result = self.prefix.run(self.installer, "/quiet", "/remove", timeout=300)
            if anything_left:
                self.assertEqual((result.code, result.lines[-1:]), (0, [flowkit.REMOVED_REPORT]), where + ": %r" % result)
                self.check_nothing_left(where, own_copy_allowed=by_uninstaller)
            else:
                # The killed run had done all but its report: nothing is installed, which is the truth.
                self.assertEqual((result.code, result.lines), (1, [flowkit.not_installed_line()]), where + ": %r" % result)
                # Its own copy, registered for the restart as soon as it was moved, may still wait there.
                self.check_nothing_left(where, own_copy_allowed=True)
        say("%d install trials (%d killed before their end), %d removal trials (%d killed before their end) in %.0f s"
            % (trials["install"], kills["install"], trials["removal"], kills["removal"], time.monotonic() - started))
        self.assertGreaterEqual(trials["install"], TRIALS)
        self.assertGreaterEqual(trials["removal"], TRIALS)
        # Most moments lie inside the run: most runs must really have been killed.
        self.assertGreater(kills["install"], TRIALS // 2)
        self.assertGreater(kills["removal"], TRIALS // 2)


if __name__ == "__main__":
    unittest.main()
