"""tests/release/check-image against images that are known to be good or bad:
small programs built with MinGW-w64 with one hardening setting wrong each,
and a copy of the built uninstaller with a mitigation cleared. Each bad one
must fail with its own reason; the good ones must pass."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import pefile

REPO = pathlib.Path(__file__).resolve().parents[2]
CHECK = REPO / "tests" / "release" / "check-image"
CC = "x86_64-w64-mingw32-gcc-posix"

# A function with a local array, so that -fstack-protector-strong puts a
# canary in it, and whatever else a variant asks for.
PROGRAM = r"""
#include <stdio.h>
#include <string.h>
#include <windows.h>
__attribute__((noinline)) static int Copy(const char *text) {
    char buffer[64];
    strncpy(buffer, text, sizeof buffer - 1);
    buffer[sizeof buffer - 1] = 0;
    return puts(buffer);
}
int main(int argc, char **argv) {
    EXTRA
    return Copy(argc > 1 ? argv[1] : "x");
}
"""


def run_check(image):
    done = subprocess.run([str(CHECK), str(image)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode("utf-8", "replace")


class CheckImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which(CC) is None:
            raise AssertionError("%s is not installed (scripts/deps installs it)" % CC)
        cls.scratch = tempfile.mkdtemp(prefix="qv-check-image-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def build(self, name, flags, extra="", libraries=()):
        source = os.path.join(self.scratch, name + ".c")
        with open(source, "w") as f:
            f.write(PROGRAM.replace("EXTRA", extra))
        image = os.path.join(self.scratch, name + ".exe")
        command = [CC, "-O2", "-s", "-o", image, source] + list(flags) + ["-l" + lib for lib in libraries]
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(done.returncode, 0, done.stdout.decode("utf-8", "replace"))
        return image

    def test_a_hardened_program_passes(self):
        code, output = run_check(self.build("good", ["-fstack-protector-strong", "-static"]))
        self.assertEqual(code, 0, output)
        self.assertIn("PASS good.exe", output)

    def test_each_missing_setting_fails_with_its_reason(self):
        hardened = ["-fstack-protector-strong", "-static"]
        cases = [
            ("no-canary", ["-static"], "", (), ["no stack protector"]),
            # The support library as a DLL: found in the program's folder first.
            ("ssp-dll", ["-fstack-protector-strong"], "", (), ["imports libssp-0.dll, which is no KnownDLL"]),
            ("no-mitigations", hardened + ["-Wl,--disable-dynamicbase,--disable-high-entropy-va,--disable-nxcompat"],
             "", (), ["DYNAMIC_BASE is not set", "HIGH_ENTROPY_VA is not set", "NX_COMPAT is not set"]),
            ("imports-version", hardened, "GetFileVersionInfoSizeW(L\"x\", NULL);", ("version",),
             ["imports VERSION.dll, which is no KnownDLL"]),
            ("imports-comctl32", hardened, "extern void __stdcall InitCommonControls(void); InitCommonControls();",
             ("comctl32",),
             ["imports COMCTL32.dll without a manifest that binds Common Controls 6"]),
        ]
        for name, flags, extra, libraries, reasons in cases:
            with self.subTest(name):
                code, output = run_check(self.build(name, flags, extra, libraries))
                self.assertEqual(code, 1, output)
                for reason in reasons:
                    self.assertIn("FAIL %s.exe: %s" % (name, reason), output)
                self.assertNotIn("PASS", output)

    def test_the_built_uninstaller_with_a_mitigation_cleared_fails(self):
        built = REPO / "dist" / "Uninstall Quorvel.exe"
        if not built.is_file():
            self.fail("%s is missing: run scripts/build first" % built)
        code, output = run_check(built)
        self.assertEqual(code, 0, output)
        pe = pefile.PE(str(built))
        pe.OPTIONAL_HEADER.DllCharacteristics &= ~0x0100  # NX_COMPAT
        cleared = os.path.join(self.scratch, "Uninstall Quorvel.exe")
        pe.write(cleared)
        pe.close()
        code, output = run_check(cleared)
        self.assertEqual(code, 1, output)
        self.assertIn("NX_COMPAT is not set", output)


if __name__ == "__main__":
    unittest.main()
