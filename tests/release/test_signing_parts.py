#!/usr/bin/python3
"""Usage: /usr/bin/python3 tests/release/test_signing_parts.py [-v] [--help]

The parts of scripts/sign one by one (scripts/signing/*.sh): each file is
sourced into a shell of its own, as scripts/sign sources it, and its
functions are called on small fixtures, without a build. What only a whole
signed build shows is in test_signing.py; here are the rules each part keeps
for itself: what the common part parses and decides, how the token's
refusals are read, how the command's result is taken apart, the PKCS#12
file of older algorithms, and osslsigncode's failures told from the time
stamp's.
"""

import os
import shlex
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SIGNING = REPO / "scripts" / "signing"


def shell(script, parts=(), env=None, cwd=None):
    """Runs `script` after common.sh and `parts` are sourced, with die as scripts/sign has it.
    Returns (exit code, standard output, standard error)."""
    lines = ["set -euo pipefail", 'die() { printf "scripts/sign: %s\\n" "$*" >&2; exit 1; }']
    for part in ("common",) + tuple(parts):
        lines.append("source %s" % shlex.quote(str(SIGNING / (part + ".sh"))))
    done = subprocess.run(["bash", "-c", "\n".join(lines) + "\n" + script], env=env, cwd=cwd,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return done.returncode, done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")


def certificate(directory, name):
    """A self-signed code-signing certificate and its key: (cert.pem, key.pem)."""
    cert, key = directory / (name + ".pem"), directory / (name + "-key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", "/CN=" + name,
                    "-addext", "extendedKeyUsage=codeSigning", "-keyout", str(key), "-out", str(cert)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="qv-signing-parts-"))
        self.addCleanup(subprocess.run, ["rm", "-rf", str(self.dir)])

    def fake_osslsigncode(self, body):
        """An osslsigncode first on PATH that runs `body` (bash) instead of the real one."""
        bin_dir = self.dir / "bin"
        bin_dir.mkdir(exist_ok=True)
        tool = bin_dir / "osslsigncode"
        tool.write_text("#!/bin/bash\n" + textwrap.dedent(body))
        tool.chmod(0o755)
        return dict(os.environ, PATH="%s:%s" % (bin_dir, os.environ["PATH"]))


class CommonPartTest(Scratch):
    def test_certificates_are_split_without_what_tools_print_between_them(self):
        one, _ = certificate(self.dir, "one")
        two, _ = certificate(self.dir, "two")
        mixed = self.dir / "mixed.pem"
        mixed.write_text("subject=CN = one\nissuer=CN = one\n" + one.read_text() + "\nsubject=CN = two\n\n" +
                         two.read_text() + "trailing words\n")
        (self.dir / "none.pem").write_text("no certificate here\n")
        code, out, err = shell('work="$1"; split_certificates "$1/mixed.pem"; ls "$1" | grep "^cert-";'
                               'cmp "$1/cert-1.pem" "$1/one.pem"; cmp "$1/cert-2.pem" "$1/two.pem";'
                               'if split_certificates "$1/none.pem"; then echo found; else echo none; fi'
                               .replace("$1", str(self.dir)))
        self.assertEqual((code, out, err), (0, "cert-1.pem\ncert-2.pem\nnone\n", ""))

    def test_ignore_crl_is_passed_only_to_an_osslsigncode_that_lists_it(self):
        cases = (
            ("2.9", "[ -ignore-crl ]"),
            ("2.5", "[ -TSA-CRLfile <infile> ]"),
        )
        for version, usage_line in cases:
            with self.subTest(version):
                env = self.fake_osslsigncode("echo 'Usage: osslsigncode'; echo '%s'; echo Failed; exit 255\n" % usage_line)
                code, out, err = shell('choose_verify_options; echo "[${verify_options[*]}]"', env=env)
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(out, "[-ignore-crl]\n" if version == "2.9" else "[]\n")

    def test_what_tools_print_is_indented_on_standard_error_with_the_password_masked(self):
        code, out, err = shell('password="s3cret pw"; printf "a s3cret pw b\\nlast s3cret pw" | scrub')
        self.assertEqual((code, out, err), (0, "", "    a **** b\n    last ****\n"))

    def test_relative_paths_are_the_callers_and_are_named_with_where_they_were_looked_for(self):
        code, out, _ = shell('absolute rel/p12; echo; absolute /abs/p12; echo; QV_X=cert/pw; named_path QV_X; echo;'
                             'QV_Y=/abs/pw; named_path QV_Y; echo', cwd=self.dir)
        self.assertEqual((code, out), (0, "%s/rel/p12\n/abs/p12\nQV_X=cert/pw (%s/cert/pw)\nQV_Y=/abs/pw\n"
                                       % (self.dir, self.dir)))

    def test_a_time_stamp_server_behind_a_proxy_is_left_to_signing(self):
        # No direct connection is tried through a proxy; with none, a closed port is refused at once.
        script = ('timestamp_url=http://127.0.0.1:9/; timestamp_timeout=5; allow_unstamped=false; unreachable="";'
                  'check_timestamp_server; echo "checked [$unreachable]"')
        code, out, err = shell(script, env=dict(os.environ, http_proxy="http://127.0.0.1:9"))
        self.assertEqual((code, out, err), (0, "checked []\n", ""))
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy")}
        code, out, err = shell(script, env=env)
        self.assertEqual(code, 1)
        self.assertTrue(err.startswith("scripts/sign: the time-stamp server http://127.0.0.1:9/ cannot be reached."), err)
        code, out, err = shell(script.replace("allow_unstamped=false", "allow_unstamped=true"), env=env)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, "Warning: the time-stamp server http://127.0.0.1:9/ cannot be reached: signing without "
                              "time stamps (QV_ALLOW_UNSTAMPED=1)\nchecked [yes]\n")


class TokenPartTest(Scratch):
    def test_each_refusal_of_the_token_is_read_from_what_libp11_printed(self):
        key = "pkcs11:token=T;object=k;type=private"
        cases = (
            ("PKCS11_login:PIN incorrect", "the PIN for the token (from QV_SIGN_PKCS11_PIN_FILE=/keys/pin) is wrong; a "
             "token locks itself after a few wrong PINs, so check the PIN before the next try"),
            ("PKCS11_login:PIN locked", "the token's PIN is locked after too many wrong PINs: unlock it with the token's "
             "own tool"),
            ("Unable to load module /x.so\nerror:12800067:DSO support routines", "the PKCS#11 module "
             "QV_SIGN_PKCS11_MODULE=/x.so cannot be loaded (the loader's message above)"),
            ("PKCS11_get_private_key returned NULL\nobject not found", "the key URI QV_SIGN_PKCS11_KEY=%s finds no "
             "private key in the token: check its token=, object= or id= (pkcs11-tool --module /x.so --login "
             "--list-objects lists what the token holds)" % key),
            ("something else entirely", "the key QV_SIGN_PKCS11_KEY=%s cannot be used (the token's messages above)" % key),
        )
        for log, message in cases:
            with self.subTest(message[:40]):
                (self.dir / "token.log").write_text(log + "\n")
                code, out, err = shell('pkcs11_key=%s; pkcs11_module=/x.so; QV_SIGN_PKCS11_MODULE=/x.so;'
                                       'QV_SIGN_PKCS11_PIN_FILE=/keys/pin; password=""; token_refusal %s'
                                       % (shlex.quote(key), shlex.quote(str(self.dir / "token.log"))), parts=("token",))
                self.assertEqual(code, 1)
                self.assertTrue(err.endswith("scripts/sign: " + message + "\n"), err)
        self.assertNotIn("PKCS11_get_private_key", err, "libp11's noise is left out of a module that does not load")


# What osslsigncode verify prints of the digests and the signer, in the two versions' own layouts.
VERIFY_2_5 = """\
Message digest algorithm  : SHA256
Current message digest    : DC01673D4F6434505AF2D0A50B095B65A189B4086BD459D5AE2C323F2A3DF594 
Calculated message digest : %s     MISMATCH!!!

Signer's certificate:
\tSigner #0:
\t\tSubject: /CN=tok
\t\tSerial : 6564101354530595639B1BBB96FFA8BE9F2B035C
Number of certificates: 1
\tSigner #0:
\t\tSerial : 11111111111111111111111111111111
"""
VERIFY_2_9 = """\
Signature verification: failed
Message digest algorithm  : SHA256
Current message digest    : DC01673D4F6434505AF2D0A50B095B65A189B4086BD459D5AE2C323F2A3DF594 
Calculated message digest : %s 

Signer's certificate:
\t------------------
\tSigner #0:
\t\tSubject: /CN=tok
\t\tSerial : 6564101354530595639B1BBB96FFA8BE9F2B035C

Message digest algorithm: SHA256
"""
SAME = "DC01673D4F6434505AF2D0A50B095B65A189B4086BD459D5AE2C323F2A3DF594"
OTHER = "4CC71547E98412BC230AACAD45223909E425450123A7407B9CE342918197E997"


class CommandPartTest(Scratch):
    def test_a_file_changed_after_signing_is_told_by_its_two_digests_in_both_versions(self):
        for label, layout in (("2.5", VERIFY_2_5), ("2.9", VERIFY_2_9)):
            for calculated, differs in ((OTHER, "yes"), (SAME, "no")):
                with self.subTest(label, differs=differs):
                    log = self.dir / "verify.log"
                    log.write_text(layout % calculated)
                    code, out, _ = shell('if digest_differs %s; then echo yes; else echo no; fi; signer_serial %s'
                                         % (log, log), parts=("command",))
                    self.assertEqual((code, out), (0, "%s\n6564101354530595639B1BBB96FFA8BE9F2B035C\n" % differs))
        (self.dir / "empty.log").write_text("Failed\n")
        code, out, _ = shell('if digest_differs %s; then echo yes; else echo no; fi' % (self.dir / "empty.log"),
                             parts=("command",))
        self.assertEqual(out, "no\n", "no digests printed: nothing to compare")

    def test_the_pe_checksum_and_the_padding_of_signing_are_left_out_of_the_comparison(self):
        image = bytearray(b"MZ" + bytes(58) + (64).to_bytes(4, "little") + b"PE\0\0" + bytes(300))
        checksum_at = 64 + 24 + 64
        image[checksum_at:checksum_at + 4] = b"\x12\x34\x56\x78"
        image[200] = 0x55
        cases = (
            ("padded with zeros", bytes(image) + bytes(5), len(image), len(image)),
            ("padded with 8 or more", bytes(image) + bytes(8), len(image), len(image) + 8),
            ("not zeros after it", bytes(image) + b"\0\0x", len(image), len(image) + 3),
            ("no size given", bytes(image) + bytes(5), "", len(image) + 5),
        )
        for label, data, size, expected in cases:
            with self.subTest(label):
                (self.dir / "in.exe").write_bytes(data)
                code, _, err = shell('pe_without_checksum %s %s "%s"' % (self.dir / "in.exe", self.dir / "out.exe", size),
                                     parts=("command",))
                self.assertEqual((code, err), (0, ""))
                out = (self.dir / "out.exe").read_bytes()
                self.assertEqual(len(out), expected)
                self.assertEqual(out[checksum_at:checksum_at + 4], bytes(4))
                self.assertEqual(out[200], 0x55)
                self.assertEqual(out[:checksum_at], data[:checksum_at])


class Pkcs12PartTest(Scratch):
    def test_a_file_of_older_algorithms_is_opened_with_openssls_legacy_provider(self):
        cert, key = certificate(self.dir, "Quorvel Legacy")
        p12 = self.dir / "legacy.p12"
        subprocess.run(["openssl", "pkcs12", "-export", "-legacy", "-inkey", str(key), "-in", str(cert), "-out", str(p12),
                        "-passout", "pass:pw"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        code, out, err = shell('password=pw; pkcs12=%s; certificate_file=""; check_certificate;'
                               'echo "[${openssl_legacy[*]}] $subject"; cleanup' % shlex.quote(str(p12)),
                               parts=("pkcs12",))
        self.assertEqual((code, out, err), (0, "[-legacy] CN = Quorvel Legacy\n", ""))


class OsslsigncodePartTest(Scratch):
    def test_a_signing_failure_is_not_taken_for_an_unreachable_time_stamp_server(self):
        env = self.fake_osslsigncode("""\
            echo "PKCS11_get_private_key returned NULL"
            echo "Failed"
            exit 1
            """)
        (self.dir / "in.exe").write_bytes(b"MZ")
        code, out, err = shell('password=""; make_work; timestamp_url=http://127.0.0.1:9/; timestamp_timeout=5;'
                               'allow_unstamped=false; signer_args=(-pkcs12 x.p12); sign_one %s %s'
                               % (self.dir / "in.exe", self.dir / "out.exe"), parts=("osslsigncode",), env=env)
        self.assertEqual(code, 1)
        self.assertEqual(err, "    PKCS11_get_private_key returned NULL\n    Failed\n"
                              "scripts/sign: signing out.exe failed (osslsigncode's messages above)\n")
        self.assertFalse((self.dir / "out.exe").exists())


if __name__ == "__main__":
    if sys.argv[1:] in (["--help"], ["-h"]):
        print(__doc__.strip())
        sys.exit(0)
    unittest.main()
