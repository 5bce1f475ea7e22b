"""What deployment tools meet under Wine: the usage (/?), a run that no one
can answer (a window station no one sees), the log (/log=FILE), both exit
code sets (/exitcodes=msi), and the guide's deployment commands, run exactly
as the guide writes them, with the detection rules it gives.

The program's whole exit code (1603, 3010) does not survive a Unix exit
status, which keeps 8 bits: such runs go through hidden_station.exe, which
starts a command line as a deployment agent does and prints the code."""

import datetime
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time

import pefile
import yaml

import flowkit
import harness
import test_lock_wait
from flowkit import BUNDLE, INSIDE_UNINSTALLER, PLUGINS

GUIDE = harness.REPO / "docs" / "guide.md"
NO_DESKTOP_LINE = "Quorvel cannot ask its questions here: no one can see this session's desktop. Run it with /quiet."
PACKAGE = r"C:\Package"  # where a deployment tool unpacks the installer
LOGS = r"C:\Logs"


def guide_block(name):
    """The command block of the guide's deployment section tagged `name`,
    with the version of the build under test in place of the guide's."""
    text = GUIDE.read_text(encoding="utf-8")
    match = re.search(r"<!-- deployment: %s -->\n```bat\n(.*?)\n```" % re.escape(name), text, re.DOTALL)
    if match is None:
        raise AssertionError("the guide has no deployment block %r" % name)
    return match.group(1).replace("1.0.1", harness.VERSION)


def launcher():
    """hidden_station.exe, built from its source when that is newer."""
    source = flowkit.Path(__file__).with_name("hidden_station.c")
    target = flowkit.WORK / "hidden-station" / "hidden_station.exe"
    if not flowkit._newer(target, source):
        target.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-s", "-municode", "-o", str(target), str(source)],
                       check=True)
    return target


class Launched:
    def __init__(self, code, station_flags, output):
        self.code = code
        self.station_flags = station_flags
        self.output = output

    def __repr__(self):
        return "Launched(code=%r, station_flags=%r, output=%r)" % (self.code, self.station_flags, self.output)


def launch(prefix, command, hidden=False, directory=None, env=None, timeout=120):
    """Runs the command line `command` (Windows text, exactly as a tool would
    take it) through hidden_station.exe; in a window station no one sees
    when `hidden`."""
    run_env = dict(prefix.environment())
    run_env.update(env or {})
    run_env["QV_COMMAND"] = command
    if directory:
        run_env["QV_DIRECTORY"] = directory
    helper = flowkit.place(prefix, r"C:\Tools\Launcher\hidden_station.exe", launcher())
    done = subprocess.run(["wine", str(helper)] + ([] if hidden else ["--visible"]), env=run_env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
    output = done.stdout.decode("utf-8", "replace")
    code = re.search(r"^exit code (\d+)\r?$", output, re.MULTILINE)
    flags = re.search(r"^station flags (\d+)\r?$", output, re.MULTILINE)
    if code is None:
        raise AssertionError("the launcher did not run the program: %r" % output)
    return Launched(int(code.group(1)), int(flags.group(1)) if flags else None, output)


def quoted(path):
    return '"%s"' % path


log_events = flowkit.log_events


def missing_in_order(texts, wanted):
    """The first of `wanted` (starts of lines) not found in order in `texts`, or None."""
    at = 0
    for want in wanted:
        while at < len(texts) and not texts[at].startswith(want):
            at += 1
        if at == len(texts):
            return want
        at += 1
    return None


def file_version(path):
    """The fixed file version of a PE image, as Intune's file rule reads it: "a.b.c.d"."""
    pe = pefile.PE(str(path), fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    info = pe.VS_FIXEDFILEINFO[0]
    ms, ls = info.FileVersionMS, info.FileVersionLS
    pe.close()
    return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


class DeploymentTest(flowkit.MachineTest):
    programs = (harness.INSTALLER, harness.UNINSTALLER, harness.TEST_COPY)
    directories = (PACKAGE, LOGS, r"C:\Tools", r"C:\ProgramData\Microsoft\IntuneManagementExtension",
                   r"C:\Windows\CCM", r"C:\ProgramData\Quorvel", r"C:\Share", r"C:\Scripts")

    def setUp(self):
        super().setUp()
        self.package = flowkit.place(self.prefix, PACKAGE + "\\" + harness.INSTALLER, self.installer)
        self.prefix.linux_path(LOGS).mkdir(parents=True, exist_ok=True)

    def install_quietly(self):
        result = self.prefix.run(self.installer, "/quiet")
        self.assertEqual(result.code, 0, result)

    def detected(self):
        """The guide's two detection rules: the entry's DisplayVersion, and the
        installed uninstaller's file version."""
        entry = self.prefix.reg_query(harness.PRODUCT_KEY)
        by_registry = entry is not None and entry.get("DisplayVersion", ("", ""))[1] == harness.VERSION
        uninstaller = self.prefix.linux_path(INSIDE_UNINSTALLER)
        by_file = uninstaller.is_file() and file_version(uninstaller) == harness.VERSION + ".0"
        return by_registry, by_file

    # ---- the usage ---------------------------------------------------------------------

    def test_usage_goes_to_the_console_changes_nothing_and_exits_zero(self):
        self.install_quietly()
        before = flowkit.snapshot(self.prefix, PLUGINS)
        rows = ("0, 0: done", "0, 3010: done, but some files go only at the next restart",
                "1, 1602: cancelled by the user", "1, 1605: /remove found nothing installed",
                "2, 1618: another run holds the machine", "2, 1603: any other failure")
        for exe in (self.installer, self.prefix.linux_path(INSIDE_UNINSTALLER)):
            for form in ("/?", "/help", "-?", "-h", "--help"):
                with self.subTest(exe=exe.name, form=form):
                    result = self.prefix.run(exe, form, "/remove")
                    self.assertEqual(result.code, 0, result)
                    self.assertEqual(result.lines[0], "Quorvel for DaVinci Resolve " + harness.VERSION, result)
                    for option in ("/quiet", "/remove", "/log=FILE", "/exitcodes=msi", "/?, /help"):
                        self.assertTrue(any(line.startswith("  " + option + ": ") for line in result.lines), option)
                    for row in rows:
                        self.assertEqual(len([line for line in result.lines if line.startswith("  " + row)]), 1, row)
                    self.assertTrue(any("QUORVEL_INSTALL_DIR" in line for line in result.lines))
                    self.assertTrue(result.lines[-1].endswith("https://quorvel.com/resolve/guide"), result.lines[-1])
                    self.assertEqual(flowkit.snapshot(self.prefix, PLUGINS), before)
        self.assertEqual(self.detected(), (True, True))

    # ---- no one to answer --------------------------------------------------------------

    def test_a_run_in_a_station_no_one_sees_ends_at_once_and_logs_why(self):
        log = LOGS + r"\hidden.log"
        for msi, code in ((False, 2), (True, 1603)):
            with self.subTest(msi=msi):
                command = quoted(PACKAGE + "\\" + harness.INSTALLER) + " /log=" + log + (
                    " /exitcodes=msi" if msi else "")
                started = datetime.datetime.now()
                launched = launch(self.prefix, command, hidden=True, timeout=60)
                self.assertEqual(launched.station_flags, 0, launched)  # Wine's new station is not visible
                self.assertEqual(launched.code, code, launched)
                self.assertLess((datetime.datetime.now() - started).total_seconds(), 30)
                self.assertIsNone(flowkit.read_tree(self.prefix.linux_path(BUNDLE)))
                texts = [t for _, t in log_events(self.prefix.linux_path(log))]
                self.assertIsNone(missing_in_order(texts, ["Quorvel for DaVinci Resolve " + harness.VERSION,
                                                           NO_DESKTOP_LINE, "exit code %d" % code]), texts)

        # /remove with nothing installed asks nothing: it ends there as anywhere.
        launched = launch(self.prefix, quoted(PACKAGE + "\\" + harness.INSTALLER) + " /remove /exitcodes=msi",
                          hidden=True, timeout=60)
        self.assertEqual(launched.code, 1605, launched)
        self.assertNotIn(NO_DESKTOP_LINE, launched.output)

        # The installed uninstaller, from inside its bundle, leaves the bundle and its entry alone.
        self.install_quietly()
        before = flowkit.snapshot(self.prefix, PLUGINS)
        launched = launch(self.prefix, quoted(INSIDE_UNINSTALLER), hidden=True, timeout=60)
        self.assertEqual(launched.code, 2, launched)
        self.assertEqual(flowkit.snapshot(self.prefix, PLUGINS), before)
        self.assertEqual(self.detected(), (True, True))

        # With /quiet nothing is asked, so it installs there as anywhere.
        flowkit.reset(self.prefix)
        launched = launch(self.prefix, quoted(PACKAGE + "\\" + harness.INSTALLER) + " /quiet /exitcodes=msi",
                          hidden=True)
        self.assertEqual(launched.code, 0, launched)
        flowkit.check_installed(self, self.prefix, harness.VERSION)

    # ---- exit codes ----------------------------------------------------------------------

    def test_each_end_has_its_code_in_both_sets(self):
        installer = quoted(PACKAGE + "\\" + harness.INSTALLER)
        flowkit.place(self.prefix, PACKAGE + r"\test.exe", self.test_copy)
        test_copy = quoted(PACKAGE + r"\test.exe")
        damaged = flowkit.damaged_copy(self.installer, flowkit.WORK / "deployment" / "damaged.exe")
        flowkit.place(self.prefix, PACKAGE + r"\damaged.exe", damaged)
        held = BUNDLE + r"\Contents\Win64\Quorvel.ofx"

        cases = [
            ("a fresh install", installer + " /quiet", None, None, 0, 0),
            ("a removal with a file held open", installer + " /quiet /remove", "install",
             lambda: flowkit.holding(self.prefix, held), 0, 3010),
            ("/remove with nothing installed", installer + " /quiet /remove", None, None, 1, 1605),
            ("DaVinci Resolve is running", installer + " /quiet", None,
             lambda: flowkit.Sleeper(self.prefix, "Resolve.exe"), 2, 1618),
            ("another run holds the lock", test_copy + " /quiet", None,
             lambda: test_lock_wait.HoldingTheLock(self.prefix), 2, 1618),
            ("a damaged installer", quoted(PACKAGE + r"\damaged.exe") + " /quiet", None, None, 2, 1603),
        ]
        for name, command, before, during, classic, msi in cases:
            for codes, expected in (("", classic), (" /exitcodes=msi", msi)):
                with self.subTest(name, codes=codes):
                    flowkit.reset(self.prefix)
                    if before == "install":
                        self.install_quietly()
                    helper = during() if during else None
                    try:
                        launched = launch(self.prefix, command + codes, env=test_lock_wait.SHORT_WAITS)
                    finally:
                        if helper is not None:
                            helper.stop()
                    self.assertEqual(launched.code, expected, launched)

    # ---- the log ---------------------------------------------------------------------------

    def test_a_log_that_cannot_be_opened_fails_before_anything_changes(self):
        for path in (r"C:\Nowhere\quorvel.log", LOGS):
            with self.subTest(path):
                result = self.prefix.run(self.installer, "/quiet", "/log=" + path)
                self.assertEqual(result.code, 2, result)
                self.assertEqual(len(result.lines), 1, result)
                self.assertTrue(result.lines[0].startswith("Quorvel could not write its log: %s: " % path), result)
                self.assertIsNone(flowkit.read_tree(self.prefix.linux_path(BUNDLE)))
                self.assertIsNone(self.prefix.reg_query(harness.PRODUCT_KEY))

    def test_a_log_whose_disk_fills_during_the_run_is_told(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small volume needs root")
        # A volume of two pages: a filler takes one, and the log, which holds an
        # earlier run's lines, has room for about one line more.
        logs = self.prefix.linux_path(LOGS + r"\Full")
        logs.mkdir(parents=True, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "tmpfs", str(logs)], check=True)
        try:
            (logs / "filler").write_bytes(b"x" * 4096)
            earlier = b"2026-03-14 09:26:53.589 [4242] an earlier run\r\n"
            (logs / "quorvel.log").write_bytes(earlier * (3900 // len(earlier)))
            log = LOGS + r"\Full\quorvel.log"
            result = self.prefix.run(self.installer, "/quiet", "/log=" + log)
            text = (logs / "quorvel.log").read_bytes()
        finally:
            subprocess.run(["umount", "-l", str(logs)], check=False)
        # The install's own code, and its result line before the word about the log.
        self.assertEqual(result.code, 0, result)
        flowkit.check_installed(self, self.prefix, harness.VERSION)
        self.assertEqual(result.lines[-2], flowkit.INSTALLED_REPORT, result)
        self.assertTrue(result.lines[-1].startswith("Quorvel's log is incomplete: %s: " % log), result)
        self.assertGreater(len(result.lines[-1]), len("Quorvel's log is incomplete: %s: " % log), result)
        self.assertTrue(text.startswith(earlier), text[:80])
        self.assertIn(b"installer copy", text)
        self.assertNotIn(b"exit code", text)

    # ---- the guide's commands ------------------------------------------------------------

    def run_tool_commands(self, install_name, uninstall_name, log_dir):
        """Install and uninstall with the guide's commands of one tool, and check
        the two detection rules and both logs."""
        self.prefix.linux_path(log_dir).mkdir(parents=True, exist_ok=True)
        self.assertEqual(self.detected(), (False, False))

        started = datetime.datetime.now()
        launched = launch(self.prefix, guide_block(install_name), directory=PACKAGE)
        self.assertEqual(launched.code, 0, launched)
        flowkit.check_installed(self, self.prefix, harness.VERSION)
        self.assertEqual(self.detected(), (True, True))

        install_log = self.prefix.linux_path(log_dir + r"\Quorvel-install.log")
        events = log_events(install_log)
        stamp = datetime.datetime.strptime(events[0][0], "%Y-%m-%d %H:%M:%S.%f")
        self.assertLess(abs((stamp - started).total_seconds()), 120, "not the local time: %s" % events[0][0])
        texts = [t for _, t in events]
        self.assertIsNone(missing_in_order(texts, [
            "Quorvel for DaVinci Resolve %s, installer copy, elevated, options: /quiet /exitcodes=msi /log=" %
            harness.VERSION,
            "transaction lock taken",
            "bundle path %s: not installed" % BUNDLE,
            "neither DaVinci Resolve nor the voice process is running",
            "payload checked: ",
            "wrote ",
            "moved the new bundle into place at " + BUNDLE,
            "listed in Settings > Apps: HKLM\\" + harness.PRODUCT_KEY.split("\\", 1)[1] + ", version " +
            harness.VERSION,
            flowkit.installed_line(harness.VERSION),
            flowkit.INSTALLED_REPORT,
            "exit code 0"]), texts)

        launched = launch(self.prefix, guide_block(uninstall_name))
        self.assertEqual(launched.code, 0, launched)
        self.assertIsNone(flowkit.read_tree(self.prefix.linux_path(BUNDLE)))
        self.assertEqual(self.detected(), (False, False))
        texts = [t for _, t in log_events(self.prefix.linux_path(log_dir + r"\Quorvel-uninstall.log"))]
        self.assertIsNone(missing_in_order(texts, [
            "Quorvel for DaVinci Resolve %s, uninstaller copy, elevated" % harness.VERSION,
            "bundle path %s: this uninstaller's own bundle" % BUNDLE,
            "transaction lock taken",
            "moved the running uninstaller to ",
            "renamed the bundle to " + BUNDLE + ".removing-",
            "deleted the bundle",
            "removed the Settings > Apps entry",
            flowkit.removed_line(),
            flowkit.REMOVED_REPORT,
            "started the delayed delete of ",
            "exit code 0"]), texts)

    def test_the_guides_intune_commands_and_detection_rules(self):
        self.run_tool_commands("intune-install", "intune-uninstall",
                               r"C:\ProgramData\Microsoft\IntuneManagementExtension\Logs")

    def test_the_guides_configuration_manager_commands(self):
        self.run_tool_commands("configmgr-install", "configmgr-uninstall", r"C:\Windows\CCM\Logs")

    def test_the_winget_manifests_switches_as_winget_runs_them(self):
        out = tempfile.mkdtemp(prefix="qv-winget-")
        try:
            url = "https://downloads.quorvel.com/" + harness.INSTALLER
            subprocess.run(["/usr/bin/python3", str(harness.REPO / "scripts" / "winget-manifests"), "--installer",
                            str(self.installer), "--version", harness.VERSION, "--download-url", url, "--out", out],
                           check=True)
            manifest = yaml.safe_load(flowkit.Path(out, "Quorvel.QuorvelForDaVinciResolve.installer.yaml")
                                      .read_text(encoding="utf-8"))
        finally:
            shutil.rmtree(out, ignore_errors=True)
        self.assertEqual(manifest["Installers"][0]["InstallerSha256"],
                         hashlib.sha256(self.installer.read_bytes()).hexdigest().upper())
        # What winget starts: the installer, its silent switch, its log switch with the log's path.
        switches = manifest["InstallerSwitches"]
        log = LOGS + r"\winget install.log"
        command = "%s %s %s" % (quoted(PACKAGE + "\\" + harness.INSTALLER), switches["Silent"],
                                switches["Log"].replace("<LOGPATH>", log))
        launched = launch(self.prefix, command)
        self.assertEqual(launched.code, 0, launched)
        texts = [t for _, t in log_events(self.prefix.linux_path(log))]
        self.assertEqual(texts[-1], "exit code 0")
        # winget finds it again by the product code and the entry's values.
        key = harness.PRODUCT_KEY.rsplit("\\", 1)[0] + "\\" + manifest["ProductCode"]
        entry = self.prefix.reg_query(key)
        apps = manifest["AppsAndFeaturesEntries"][0]
        self.assertEqual((entry["DisplayName"][1], entry["Publisher"][1], entry["DisplayVersion"][1]),
                         (apps["DisplayName"], apps["Publisher"], apps["DisplayVersion"]))
        # A removal that needs the restart gives a code the manifest expects.
        expected = {c["InstallerReturnCode"]: c["ReturnResponse"] for c in manifest["ExpectedReturnCodes"]}
        with flowkit.holding(self.prefix, BUNDLE + r"\Contents\Win64\Quorvel.ofx"):
            launched = launch(self.prefix, quoted(PACKAGE + "\\" + harness.INSTALLER) + " /remove " +
                              switches["Silent"])
        self.assertEqual(expected.get(launched.code), "rebootRequiredToFinish", launched)

    def test_the_guides_start_up_script_installs_once(self):
        share = r"C:\Share"
        flowkit.place(self.prefix, share + "\\" + harness.INSTALLER, self.installer)
        script = guide_block("startup-script")
        script = re.sub(r"(?m)^set QV_SHARE=.*$", lambda _: "set QV_SHARE=" + share, script)
        self.assertIn("set QV_SHARE=" + share, script)
        path = self.prefix.linux_path(r"C:\Scripts\startup.bat")
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(script.replace("\n", "\r\n").encode("ascii") + b"\r\n")
        log = self.prefix.linux_path(r"C:\ProgramData\Quorvel\install.log")
        for run in (1, 2):
            with self.subTest(run=run):
                done = subprocess.run(["wine", "cmd", "/c", r"C:\Scripts\startup.bat"], env=self.prefix.environment(),
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      timeout=180)
                self.assertEqual(done.returncode, 0, done.stdout)
                flowkit.check_installed(self, self.prefix, harness.VERSION)
                texts = [t for _, t in log_events(log)]
                # The second start-up finds this version installed and runs nothing.
                self.assertEqual([t for t in texts if t.startswith("exit code ")], ["exit code 0"], texts)


class DeploymentDialogsTest(flowkit.DisplayMachineTest):
    """The runs of a person at the desktop: the usage without a console, and
    an interactive run's log and code."""

    programs = (harness.INSTALLER,)
    directories = (LOGS,)
    window_manager = True

    def test_usage_without_a_console_is_one_dialog_with_ok(self):
        import test_flows_dialogs as dialogs_kit
        running = self.prefix.start(self.installer, "/help", terminal=False)
        dialogs = dialogs_kit.Dialogs(self, self.display, running)
        usage = self.display.find_window(flowkit.TITLE, timeout=60, running=running)
        time.sleep(0.7)  # let it finish drawing
        said = dialogs.says(flowkit.TITLE)
        self.assertEqual(said.texts[0], "Quorvel for DaVinci Resolve: command line")
        content = said.texts[1]
        self.assertTrue(content.startswith("Quorvel for DaVinci Resolve %s" % harness.VERSION), said)
        for option in ("/quiet", "/remove", "/log=FILE", "/exitcodes=msi", "/?, /help", "QUORVEL_INSTALL_DIR"):
            self.assertIn(option, content)
        self.assertEqual(said.buttons, ("OK",))
        dialogs.photograph(usage, "usage-dialog")
        dialogs.press(usage, dialogs_kit.ONLY)
        result = running.wait(60)
        self.assertEqual(result.code, 0, result)
        self.assertIsNone(flowkit.read_tree(self.prefix.linux_path(BUNDLE)))

    def test_quiet_usage_without_a_console_opens_no_window(self):
        # On a display a person could see: a dialog here would wait for its OK.
        running = self.prefix.start(self.installer, "/quiet", "/?", terminal=False)
        result = running.wait(60)
        self.assertEqual(result.code, 0, result)
        shown = self.display._xdotool("search", "--name", "^" + re.escape(flowkit.TITLE) + "$", check=False)
        self.assertEqual(shown.stdout.split(), [], "a window was opened")
        self.assertIsNone(flowkit.read_tree(self.prefix.linux_path(BUNDLE)))

    def test_an_interactive_cancel_is_logged_with_its_msi_code(self):
        import test_flows_dialogs as dialogs_kit
        self.prefix.linux_path(LOGS).mkdir(parents=True, exist_ok=True)
        log = LOGS + r"\interactive.log"
        running = self.prefix.start(self.installer, "/exitcodes=msi", "/log=" + log)
        dialogs = dialogs_kit.Dialogs(self, self.display, running)
        dialogs.press(dialogs.next(flowkit.TITLE, dialogs_kit.INSTALL_QUESTION), dialogs_kit.CANCEL_OF_TWO)
        result = running.wait(60)
        # A Unix exit status keeps the low 8 bits of 1602; the log has the whole code.
        self.assertEqual(result.code, 1602 & 0xFF, result)
        self.assertEqual(result.lines, [], "an interactive run writes nothing to the console")
        texts = [t for _, t in log_events(self.prefix.linux_path(log))]
        self.assertIsNone(missing_in_order(texts, [
            "Quorvel for DaVinci Resolve %s, installer copy" % harness.VERSION,
            "bundle path %s: not installed" % BUNDLE,
            'asked "Install Quorvel for DaVinci Resolve": "Cancel"',
            "exit code 1602"]), texts)
        self.assertIsNone(flowkit.read_tree(self.prefix.linux_path(BUNDLE)))
