#!/usr/bin/python3
"""The winget manifests that scripts/build --download-url writes.

    /usr/bin/python3 tests/release/test_winget.py [-v]

Runs scripts/build of this checkout (its build/ directories are reused) for
the sample bundle into an --out directory under /tmp, with a download URL,
and checks the manifest set it wrote against the published schemas of its
manifest version (tests/release/winget-schemas, checked by winget_schema.py)
and against what the program itself writes into Settings > Apps. The checks
themselves are shown to refuse manifests that break the schema's rules.
"""

import copy
import hashlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import yaml

sys.path.insert(0, str(Path(__file__).resolve().parent))
import winget_schema  # noqa: E402

REPO = Path(__file__).resolve().parents[2]
VERSION = re.search(r'set\(QV_VERSION "([0-9.]+)"', (REPO / "CMakeLists.txt").read_text()).group(1)
URL = "https://downloads.quorvel.com/resolve/Quorvel-for-DaVinci-Resolve-%s-windows.exe" % VERSION
IDENTIFIER = "Quorvel.QuorvelForDaVinciResolve"
INSTALLER = "Quorvel-for-DaVinci-Resolve-%s-windows.exe" % VERSION


def product(name):
    """A constant of common/Product.h, the names the program writes into the uninstall entry."""
    text = (REPO / "common" / "Product.h").read_text(encoding="utf-8")
    return re.search(r'inline constexpr char16_t %s\[\] =\s*u"([^"]*)";' % name, text).group(1)


def build(*arguments):
    done = subprocess.run([str(REPO / "scripts" / "build")] + list(arguments), cwd=REPO, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode("utf-8", "replace")


class WingetManifestsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = Path(tempfile.mkdtemp(prefix="qv-winget-"))
        code, output = build("--out", str(cls.out), "--download-url", URL)
        if code != 0:
            shutil.rmtree(cls.out, ignore_errors=True)
            raise AssertionError("scripts/build failed:\n" + output)
        cls.output = output
        cls.dir = cls.out / VERSION / "winget"
        cls.manifests = {}
        for path in sorted(cls.dir.glob("*.yaml")):
            cls.manifests[path.name] = yaml.safe_load(path.read_text(encoding="utf-8"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def manifest(self, kind):
        name = {"version": IDENTIFIER + ".yaml", "installer": IDENTIFIER + ".installer.yaml",
                "defaultLocale": IDENTIFIER + ".locale.en-US.yaml"}[kind]
        return self.manifests[name]

    def test_one_set_of_three_manifests_of_one_manifest_version(self):
        self.assertEqual(sorted(self.manifests),
                         sorted([IDENTIFIER + ".yaml", IDENTIFIER + ".installer.yaml",
                                 IDENTIFIER + ".locale.en-US.yaml"]))
        versions = {m["ManifestVersion"] for m in self.manifests.values()}
        self.assertEqual(versions, {"1.10.0"})
        for kind in ("version", "installer", "defaultLocale"):
            self.assertEqual(self.manifest(kind)["ManifestType"], kind)
            self.assertEqual(self.manifest(kind)["PackageIdentifier"], IDENTIFIER)
            self.assertEqual(self.manifest(kind)["PackageVersion"], VERSION)
        self.assertEqual(self.manifest("version")["DefaultLocale"], self.manifest("defaultLocale")["PackageLocale"])
        for name in self.manifests:
            self.assertIn("winget/" + name, self.output)

    def test_each_manifest_keeps_the_rules_of_its_published_schema(self):
        for kind in ("version", "installer", "defaultLocale"):
            with self.subTest(kind):
                self.assertEqual(winget_schema.check(self.manifest(kind), winget_schema.load(kind, "1.10.0")), [])

    def test_the_installer_manifest_says_what_the_installer_does(self):
        m = self.manifest("installer")
        self.assertEqual((m["InstallerType"], m["Scope"]), ("exe", "machine"))
        self.assertEqual([i["Architecture"] for i in m["Installers"]], ["x64"])
        switches = m["InstallerSwitches"]
        self.assertEqual(switches["Silent"], switches["SilentWithProgress"])
        self.assertEqual(switches["Silent"].split(), ["/quiet", "/exitcodes=msi"])
        self.assertEqual(switches["Log"], '"/log=<LOGPATH>"')
        codes = {c["InstallerReturnCode"]: c["ReturnResponse"] for c in m["ExpectedReturnCodes"]}
        self.assertEqual(codes, {1: "cancelledByUser", 2: "contactSupport", 1602: "cancelledByUser",
                                 1603: "contactSupport", 1605: "custom", 1618: "packageInUseByApplication",
                                 3010: "rebootRequiredToFinish"})
        # The name of the uninstall key, and the entry's values as the program writes them.
        uninstall_key = product("kUninstallKey").replace("\\\\", "\\")
        self.assertEqual(m["ProductCode"], uninstall_key.rsplit("\\", 1)[1])
        self.assertEqual(m["AppsAndFeaturesEntries"], [{
            "DisplayName": product("kProductName"), "Publisher": product("kPublisher"), "DisplayVersion": VERSION,
            "ProductCode": m["ProductCode"], "InstallerType": "exe"}])
        # The program's manifest demands administrator rights, which it asks for itself.
        app_manifest = (REPO / "resources" / "app.manifest").read_text(encoding="utf-8")
        self.assertIn('level="requireAdministrator"', app_manifest)
        self.assertEqual(m["ElevationRequirement"], "elevatesSelf")
        installer = self.out / VERSION / INSTALLER
        self.assertEqual(m["Installers"][0]["InstallerUrl"], URL)
        self.assertEqual(m["Installers"][0]["InstallerSha256"],
                         hashlib.sha256(installer.read_bytes()).hexdigest().upper())

    def test_the_locale_manifest_names_the_product_as_settings_apps_does(self):
        m = self.manifest("defaultLocale")
        self.assertEqual((m["PackageName"], m["Publisher"]), (product("kProductName"), product("kPublisher")))
        self.assertEqual(m["PackageUrl"], product("kProductWebAddress"))

    def test_the_checks_refuse_what_breaks_the_rules(self):
        installer_schema = winget_schema.load("installer", "1.10.0")
        locale_schema = winget_schema.load("defaultLocale", "1.10.0")

        def broken(change, manifest):
            copied = copy.deepcopy(manifest)
            change(copied)
            return copied

        cases = [
            ("an unknown installer type", installer_schema, lambda m: m.update(InstallerType="setup")),
            ("no SHA-256", installer_schema, lambda m: m["Installers"][0].pop("InstallerSha256")),
            ("a SHA-256 one digit short", installer_schema,
             lambda m: m["Installers"][0].update(InstallerSha256="A" * 63)),
            ("an http address", installer_schema, lambda m: m["Installers"][0].update(InstallerUrl="ftp://x/y.exe")),
            ("return code 0 listed", installer_schema,
             lambda m: m["ExpectedReturnCodes"].append({"InstallerReturnCode": 0, "ReturnResponse": "custom"})),
            ("an unknown return response", installer_schema,
             lambda m: m["ExpectedReturnCodes"][0].update(ReturnResponse="retryLater")),
            ("an install mode twice", installer_schema, lambda m: m["InstallModes"].append("silent")),
            ("a field no schema names", installer_schema, lambda m: m.update(SilentSwitch="/quiet")),
            ("a scope as a list", installer_schema, lambda m: m.update(Scope=["machine"])),
            ("a package identifier of one part", installer_schema, lambda m: m.update(PackageIdentifier="Quorvel")),
            ("a short description too long", locale_schema, lambda m: m.update(ShortDescription="x" * 257)),
            ("no licence", locale_schema, lambda m: m.pop("License")),
        ]
        for name, schema, change in cases:
            with self.subTest(name):
                base = self.manifest("defaultLocale" if schema is locale_schema else "installer")
                self.assertNotEqual(winget_schema.check(broken(change, base), schema), [])

    def test_a_download_url_that_is_not_https_is_refused_before_anything_is_built(self):
        out = Path(tempfile.mkdtemp(prefix="qv-winget-refused-"))
        try:
            for url in ("http://quorvel.com/setup.exe", "https://quorvel.com/a b.exe", ""):
                with self.subTest(url):
                    code, output = build("--out", str(out), "--download-url", url)
                    self.assertNotEqual(code, 0)
                    self.assertIn("the download URL must be an https:// address", output)
                    self.assertEqual(list(out.iterdir()), [])
        finally:
            shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
