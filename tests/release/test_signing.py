#!/usr/bin/python3
"""Usage: /usr/bin/python3 tests/release/test_signing.py [-v] [--help]

Signing of the built executables (scripts/sign, as scripts/build calls it).

A throwaway self-signed code-signing certificate is made with openssl, as a
PKCS#12 file with a password. The sources of this checkout are copied to a
directory under /tmp and built there, signed, so the checkout's own build/ and
dist/ are not touched. osslsigncode and openssl are reached through recording
wrappers on PATH, which log every command line and environment they get (and
can inject faults), so that the tests see exactly what reached a process list.

The time-stamp server is a closed local port, so the build takes the "no
time-stamp server reachable" road, as it does on a machine without network:
with QV_ALLOW_UNSTAMPED=1 it signs without time stamps, without it it fails.
"""

import http.server
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
PASSWORD = "Qv sign-test pw 7431!"
UNREACHABLE_TSA = "http://127.0.0.1:9/"  # the discard port: connection refused at once
VERSION_LINE = 'set(QV_VERSION "'


def project_version():
    for line in (REPO / "CMakeLists.txt").read_text(encoding="utf-8").splitlines():
        if line.startswith(VERSION_LINE):
            return line[len(VERSION_LINE):].split('"', 1)[0]
    raise AssertionError("no QV_VERSION in CMakeLists.txt")


VERSION = project_version()
UNINSTALLER = "Uninstall Quorvel.exe"
INSTALLER = "Quorvel-for-DaVinci-Resolve-%s-windows.exe" % VERSION
TEST_COPY = "Quorvel-for-DaVinci-Resolve-%s-windows-test.exe" % VERSION
EXECUTABLES = (UNINSTALLER, INSTALLER, TEST_COPY)


def copy_sources(target):
    """The working tree as it is on disk: tracked files and new files that are not ignored."""
    listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"], cwd=REPO, check=True,
                            stdout=subprocess.PIPE).stdout.split(b"\0")
    for raw in listed:
        if not raw:
            continue
        relative = os.fsdecode(raw)
        source = REPO / relative
        if not source.exists():
            continue
        destination = target / relative
        destination.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, destination)


WRAPPER = textwrap.dedent("""\
    #!/bin/bash
    # Records how it was called, then runs the real tool (or fails on purpose).
    {
        printf 'CALL %s\\n' "$(basename "$0")"
        for arg in "$@"; do printf 'ARG %s\\n' "$arg"; done
        env | sed 's/^/ENV /'
        previous=""
        for arg in "$@"; do
            file=""
            if [[ "$previous" == -readpass ]]; then file="$arg"; fi
            if [[ "$arg" == file:* ]]; then file="${arg#file:}"; fi
            if [[ -n "$file" ]]; then
                printf 'PASSFILE %s %s %s\\n' "$(stat -c %a "$file")" "$(stat -c %a "$(dirname "$file")")" "$file"
            fi
            previous="$arg"
        done
    } >>"$QV_TEST_TOOL_LOG"
    if [[ "$(basename "$0")" == osslsigncode ]]; then
        case "${QV_TEST_FAULT:-}:${1:-}" in
            verify:verify)
                echo "Signature verification: failed"; exit 1 ;;
            echo-password:sign)
                previous=""
                for arg in "$@"; do
                    if [[ "$previous" == -readpass ]]; then
                        echo "Failed to parse PKCS#12 file with password '$(cat "$arg")'" >&2
                    fi
                    previous="$arg"
                done
                exit 1 ;;
        esac
    fi
    exec "@REAL@" "$@"
    """)


def make_certificate(directory):
    """A self-signed code-signing certificate: cert.pem and cert.p12 (with PASSWORD)."""
    config = directory / "cert.cnf"
    config.write_text(textwrap.dedent("""\
        [req]
        distinguished_name = dn
        prompt = no
        [dn]
        CN = Quorvel Release Test Signing
        O = Quorvel tests
        [v3]
        basicConstraints = critical, CA:FALSE
        keyUsage = critical, digitalSignature
        extendedKeyUsage = codeSigning
        subjectKeyIdentifier = hash
        """))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "90",
                    "-keyout", str(directory / "key.pem"), "-out", str(directory / "cert.pem"),
                    "-config", str(config), "-extensions", "v3"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    password_file = directory / "password"
    password_file.write_text(PASSWORD + "\n")
    password_file.chmod(0o600)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(directory / "key.pem"),
                    "-in", str(directory / "cert.pem"), "-out", str(directory / "cert.p12"),
                    "-passout", "file:" + str(password_file)], check=True)
    (directory / "key.pem").unlink()


SELF_SIGNING_CONFIG = textwrap.dedent("""\
    [ca]
    default_ca = self
    [self]
    database = @DIR@/index.txt
    new_certs_dir = @DIR@
    serial = @DIR@/serial
    default_md = sha256
    policy = anything
    unique_subject = no
    [anything]
    commonName = supplied
    [v3]
    basicConstraints = critical, CA:FALSE
    keyUsage = critical, digitalSignature
    extendedKeyUsage = @USAGE@
    """)


def make_unusable_certificate(directory, name, start="20200101000000Z", end="20990101000000Z",
                              usage="codeSigning", other_key=False):
    """A PKCS#12 file (password PASSWORD) with a self-signed certificate that has the given dates
    and extended key usage; with other_key, its private key is another one than the certificate's."""
    work = directory / name
    work.mkdir()
    (work / "index.txt").write_text("")
    (work / "serial").write_text("01\n")
    config = work / "ca.cnf"
    config_text = SELF_SIGNING_CONFIG.replace("@DIR@", str(work))
    if usage is None:
        config_text = config_text.replace("extendedKeyUsage = @USAGE@\n", "")
    config.write_text(config_text.replace("@USAGE@", usage or ""))
    quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", str(work / "key.pem"),
                    "-out", str(work / "request.csr"), "-subj", "/CN=Quorvel %s" % name], **quiet)
    subprocess.run(["openssl", "ca", "-batch", "-config", str(config), "-selfsign", "-keyfile", str(work / "key.pem"),
                    "-in", str(work / "request.csr"), "-out", str(work / "cert.pem"), "-startdate", start,
                    "-enddate", end, "-extensions", "v3"], **quiet)
    p12 = work / "cert.p12"
    if other_key:
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                        "-out", str(work / "other-key.pem")], **quiet)
        # openssl pkcs12 refuses to pair a key with a certificate it does not belong to; as an
        # extra certificate beside the key, it goes in.
        subprocess.run(["openssl", "pkcs12", "-export", "-nocerts", "-inkey", str(work / "other-key.pem"),
                        "-certfile", str(work / "cert.pem"), "-out", str(p12), "-passout", "pass:" + PASSWORD], **quiet)
    else:
        subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(work / "key.pem"), "-in", str(work / "cert.pem"),
                        "-out", str(p12), "-passout", "pass:" + PASSWORD], **quiet)
    return p12


TSA_CONFIG = textwrap.dedent("""\
    [req]
    distinguished_name = dn
    prompt = no
    [dn]
    CN = Quorvel Test Time Stamps
    [v3]
    basicConstraints = critical, CA:FALSE
    keyUsage = critical, digitalSignature
    extendedKeyUsage = critical, timeStamping
    subjectKeyIdentifier = hash
    [tsa]
    default_tsa = tsa_config
    [tsa_config]
    serial = @DIR@/serial
    crypto_device = builtin
    signer_cert = @DIR@/tsa.pem
    signer_key = @DIR@/tsa-key.pem
    signer_digest = sha256
    default_policy = 1.2.3.4.1
    digests = sha256, sha384, sha512
    accuracy = secs:1
    ess_cert_id_alg = sha256
    """)


class TimeStampServer:
    """An RFC 3161 server on a local port that answers with `openssl ts -reply`."""

    def __init__(self, directory):
        directory.mkdir()
        config = directory / "tsa.cnf"
        config.write_text(TSA_CONFIG.replace("@DIR@", str(directory)))
        (directory / "serial").write_text("01\n")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "7",
                        "-keyout", str(directory / "tsa-key.pem"), "-out", str(directory / "tsa.pem"),
                        "-config", str(config), "-extensions", "v3"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.certificate = directory / "tsa.pem"
        self.requests = 0
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                server.requests += 1
                reply = subprocess.run(["openssl", "ts", "-reply", "-config", str(config), "-queryfile", "/dev/stdin",
                                        "-out", "/dev/stdout"], input=query, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, check=True).stdout
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Release:
    """The shared set-up: certificate, wrappers, a copied tree and its signed build."""

    def __init__(self):
        self.root = Path(tempfile.mkdtemp(prefix="qv-signing-"))
        self.cert = self.root / "cert"
        self.cert.mkdir()
        make_certificate(self.cert)
        self.bin = self.root / "bin"
        self.bin.mkdir()
        for tool in ("osslsigncode", "openssl"):
            real = shutil.which(tool)
            assert real, tool + " is not installed"
            wrapper = self.bin / tool
            wrapper.write_text(WRAPPER.replace("@REAL@", real))
            wrapper.chmod(0o755)
        self.tree = self.root / "src"
        copy_sources(self.tree)
        self.dist = self.tree / "dist"
        self.build = self.run_build("signed", QV_SIGN_PKCS12=str(self.cert / "cert.p12"), QV_SIGN_PASSWORD=PASSWORD,
                                    QV_ALLOW_UNSTAMPED="1")

    def environment(self, log_name, **settings):
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("QV_SIGN_") and k not in ("QV_TIMESTAMP_URL", "QV_ALLOW_UNSTAMPED")}
        env["PATH"] = str(self.bin) + os.pathsep + env.get("PATH", "")
        env["QV_TEST_TOOL_LOG"] = str(self.root / (log_name + ".tools.log"))
        env["QV_TIMESTAMP_URL"] = UNREACHABLE_TSA
        env.update(settings)
        return env

    def run(self, command, log_name, cwd=None, **settings):
        done = subprocess.run(command, cwd=cwd or self.tree, env=self.environment(log_name, **settings),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output = done.stdout.decode("utf-8", "replace")
        tool_log = Path(self.environment(log_name)["QV_TEST_TOOL_LOG"])
        tools = tool_log.read_text(encoding="utf-8", errors="replace") if tool_log.exists() else ""
        return done.returncode, output, tools

    def run_build(self, log_name, cwd=None, **settings):
        return self.run(["scripts/build"], log_name, cwd=cwd, **settings)

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


release = None


def setUpModule():
    global release
    release = Release()


def tearDownModule():
    if release is not None:
        release.close()


def verify(path, cafile):
    done = subprocess.run(["osslsigncode", "verify", "-in", str(path), "-CAfile", str(cafile)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def payload_span(path):
    """(file offset, size) of the QVPAYLOAD resource."""
    sys.path.insert(0, str(REPO / "tests" / "wine"))
    from payload_span import payload_span as span_in_image
    return span_in_image(Path(path).read_bytes())


class SignedBuildTest(unittest.TestCase):
    def test_build_succeeds_and_says_it_signs_without_a_time_stamp(self):
        code, output, _ = release.build
        self.assertEqual(code, 0, output)
        self.assertIn("Signing with CN = Quorvel Release Test Signing", output)
        self.assertIn("Warning: the time-stamp server %s cannot be reached: signing without time stamps "
                      "(QV_ALLOW_UNSTAMPED=1)" % UNREACHABLE_TSA, output)
        for name in EXECUTABLES:
            self.assertIn("Signed %s WITHOUT a time stamp: the time-stamp server %s could not be reached "
                          "(QV_ALLOW_UNSTAMPED=1)" % (name, UNREACHABLE_TSA), output)

    def test_the_build_lists_its_files_as_signed(self):
        code, output, _ = release.build
        self.assertEqual(code, 0, output)
        for name in EXECUTABLES:
            self.assertRegex(output, r"\n  %s +[0-9,]+ bytes  signed\n" % name.replace(".", r"\."))

    def test_every_copy_verifies_with_a_sha256_signature(self):
        for name in EXECUTABLES:
            with self.subTest(name):
                code, text = verify(release.dist / name, release.cert / "cert.pem")
                self.assertEqual(code, 0, text)
                self.assertIn("Signature verification: ok", text)
                self.assertIn("Message digest algorithm  : SHA256", text)
                self.assertIn("Subject: /CN=Quorvel Release Test Signing", text)

    def test_copies_do_not_verify_against_another_certificate(self):
        # The system's CAs do not know the test certificate: the check above means something.
        code, text = verify(release.dist / INSTALLER, "/etc/ssl/certs/ca-certificates.crt")
        self.assertNotEqual(code, 0, text)

    def test_the_payload_carries_the_signed_uninstaller(self):
        qvpack = release.tree / "build" / "linux" / "tools" / "qvpack"
        done = subprocess.run([str(qvpack), "inspect", str(release.dist / INSTALLER), "--verify",
                               str(release.tree / "sample" / "Quorvel.ofx.bundle"), "--uninstaller",
                               str(release.dist / UNINSTALLER)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(done.returncode, 0, done.stdout.decode("utf-8", "replace"))

    def test_one_altered_byte_in_the_payload_breaks_the_signature(self):
        original = release.dist / INSTALLER
        offset, size = payload_span(original)
        self.assertGreater(size, 1000)
        altered = release.root / "altered.exe"
        data = bytearray(original.read_bytes())
        data[offset + size // 2] ^= 0x01
        altered.write_bytes(bytes(data))
        code, text = verify(altered, release.cert / "cert.pem")
        self.assertNotEqual(code, 0, text)
        self.assertIn("Signature verification: failed", text)
        # inspect names the cause, not the certificate. (A byte of the payload would fail the payload
        # check first: this one is in the DOS stub's text, which the signature covers as well.)
        data = bytearray(original.read_bytes())
        self.assertEqual(data[0x4E:0x5A], b"This program")
        data[0x4E] ^= 0x20
        altered.write_bytes(bytes(data))
        qvpack = release.tree / "build" / "linux" / "tools" / "qvpack"
        done = subprocess.run([str(qvpack), "inspect", str(altered), "--ca", str(release.cert / "cert.pem")],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        text = done.stdout.decode("utf-8", "replace")
        self.assertIn("\nNot fit to ship:\n  - the installer's signature does not cover the file's bytes: the file was "
                      "changed after it was signed (the digest in its signature differs from the file's)\n", text)
        self.assertNotIn("does not verify against", text)

    def test_password_reaches_no_command_line_environment_or_output(self):
        code, output, tools = release.build
        self.assertEqual(code, 0, output)
        self.assertNotIn(PASSWORD, output)
        self.assertIn("CALL osslsigncode", tools)
        self.assertIn("CALL openssl", tools)
        for line in tools.splitlines():
            if line.startswith(("ARG ", "ENV ")):
                self.assertNotIn(PASSWORD, line)

    def test_password_file_is_private_and_removed_afterwards(self):
        _, _, tools = release.build
        pass_files = [line.split(" ", 3) for line in tools.splitlines() if line.startswith("PASSFILE ")]
        self.assertTrue(pass_files, "no tool was given a password file")
        for _, file_mode, directory_mode, path in pass_files:
            self.assertEqual((file_mode, directory_mode), ("600", "700"), path)
            self.assertFalse(Path(path).exists(), path)
            self.assertFalse(Path(path).parent.exists(), path)


class SignedInstallerUnderWineTest(unittest.TestCase):
    def test_signed_installer_installs_and_installs_a_signed_uninstaller(self):
        os.environ["QV_DIST_DIR"] = str(release.dist)
        os.environ["QV_VERSION"] = VERSION
        sys.path.insert(0, str(REPO / "tests" / "wine"))
        import harness
        with harness.Prefix() as prefix:
            if not prefix.has_cabinet:
                self.skipTest("dist/wine/cabinet.dll is missing: the installer cannot decompress under Wine")
            result = prefix.run(release.dist / INSTALLER, "/quiet")
            self.assertEqual(result.code, 0, result)
            plugins = r"C:\Program Files\Common Files\OFX\Plugins"
            self.assertIn("installed %s in %s" % (VERSION, plugins), result.lines)
            installed = prefix.linux_path(plugins + r"\Quorvel.ofx.bundle\Contents\Win64\Uninstall Quorvel.exe")
            self.assertEqual(installed.read_bytes(), (release.dist / UNINSTALLER).read_bytes())
            code, text = verify(installed, release.cert / "cert.pem")
            self.assertEqual(code, 0, text)


def fresh_tree(name):
    tree = release.root / name
    copy_sources(tree)
    return tree


def files_in(directory):
    return sorted(str(p.relative_to(directory)) for p in directory.rglob("*") if p.is_file()) if directory.exists() else []


class FailedSigningTest(unittest.TestCase):
    """A certificate that cannot be used fails the build before anything reaches dist/."""

    def test_unusable_certificates_fail_the_build_with_a_clear_message(self):
        not_pkcs12 = release.cert / "cert.pem"
        cases = (
            ("wrong password", dict(QV_SIGN_PKCS12=str(release.cert / "cert.p12"), QV_SIGN_PASSWORD="not the password"),
             "scripts/sign: the password for %s (from QV_SIGN_PASSWORD) is wrong" % (release.cert / "cert.p12")),
            ("no password", dict(QV_SIGN_PKCS12=str(release.cert / "cert.p12")),
             "needs a password: set QV_SIGN_PASSWORD_FILE or QV_SIGN_PASSWORD"),
            ("missing certificate", dict(QV_SIGN_PKCS12=str(release.root / "nowhere.p12"), QV_SIGN_PASSWORD=PASSWORD),
             "scripts/sign: the code-signing certificate QV_SIGN_PKCS12=%s does not exist" % (release.root / "nowhere.p12")),
            ("not a PKCS#12 file", dict(QV_SIGN_PKCS12=str(not_pkcs12), QV_SIGN_PASSWORD=PASSWORD),
             "is not a PKCS#12 file with a certificate and private key"),
        )
        for label, settings, message in cases:
            with self.subTest(label):
                tree = fresh_tree("failed-" + label.replace(" ", "-").replace("#", ""))
                code, output, _ = release.run_build("failed-" + label.replace(" ", "-"), cwd=tree, **settings)
                self.assertNotEqual(code, 0, output)
                self.assertIn(message, output)
                self.assertNotIn(PASSWORD, output)
                self.assertEqual(files_in(tree / "dist"), [], output)

    def test_certificates_that_would_fail_later_are_refused_by_the_check(self):
        directory = Path(tempfile.mkdtemp(dir=release.root, prefix="unusable-"))
        cases = (
            ("expired", dict(end="20200201000000Z"),
             "the certificate CN = Quorvel expired has expired: it was valid until Feb  1 00:00:00 2020 GMT (renew it, "
             "or use a certificate that is valid now)"),
            ("not yet valid", dict(start="20980101000000Z"),
             "the certificate CN = Quorvel not yet valid is not valid yet: it is valid from Jan  1 00:00:00 2098 GMT "
             "(check this machine's clock, or use a certificate that is valid now)"),
            ("not for code signing", dict(usage="serverAuth, clientAuth"),
             "the certificate CN = Quorvel not for code signing is not for code signing: its extended key usage is "
             "TLS Web Server Authentication, TLS Web Client Authentication, without Code Signing; use a code-signing "
             "certificate"),
            ("no extended key usage", dict(usage=None),
             "the certificate CN = Quorvel no extended key usage is not for code signing: it has no extended key usage "
             "Code Signing; use a code-signing certificate"),
            ("another key", dict(other_key=True),
             "the private key in @P12@ does not belong to any of its 1 certificate(s): export the code-signing "
             "certificate together with its own private key"),
        )
        for label, options, message in cases:
            with self.subTest(label):
                p12 = make_unusable_certificate(directory, label, **options)
                code, output, _ = release.run(["scripts/sign", "--check"], "check-" + label.replace(" ", "-"),
                                              QV_SIGN_PKCS12=str(p12), QV_SIGN_PASSWORD=PASSWORD)
                self.assertEqual(code, 1, output)
                self.assertEqual(output, "scripts/sign: " + message.replace("@P12@", str(p12)) + "\n")
                self.assertNotIn("error:", output, "raw openssl output")

    def test_an_unreachable_time_stamp_server_fails_the_check_unless_allowed(self):
        settings = dict(QV_SIGN_PKCS12=str(release.cert / "cert.p12"), QV_SIGN_PASSWORD_FILE=str(release.cert / "password"))
        code, output, _ = release.run(["scripts/sign", "--check"], "tsa-check", **settings)
        self.assertEqual(code, 1, output)
        self.assertIn("scripts/sign: the time-stamp server %s cannot be reached. A signature without a time stamp "
                      "stops being trusted when the certificate expires." % UNREACHABLE_TSA, output)
        self.assertIn("set QV_ALLOW_UNSTAMPED=1", output)
        code, output, _ = release.run(["scripts/sign", "--check"], "tsa-check-allowed", QV_ALLOW_UNSTAMPED="1", **settings)
        self.assertEqual(code, 0, output)
        code, output, _ = release.run(["scripts/sign", "--check"], "tsa-none", QV_TIMESTAMP_URL="none", **settings)
        self.assertEqual((code, output), (0, "Signing with CN = Quorvel Release Test Signing, O = Quorvel tests, without time stamps\n"))

    def test_a_failed_signed_build_leaves_the_previous_builds_files_as_they_were(self):
        self.assertEqual(release.build[0], 0, release.build[1])
        before = {name: (release.dist / name).read_bytes() for name in EXECUTABLES}
        expired = make_unusable_certificate(Path(tempfile.mkdtemp(dir=release.root, prefix="rebuild-")), "expired",
                                            end="20200201000000Z")
        cases = (
            ("a certificate the check refuses", dict(QV_SIGN_PKCS12=str(expired), QV_SIGN_PASSWORD=PASSWORD)),
            ("no time-stamp server and no permission to sign without",
             dict(QV_SIGN_PKCS12=str(release.cert / "cert.p12"), QV_SIGN_PASSWORD=PASSWORD)),
            ("a signature that does not verify", dict(QV_SIGN_PKCS12=str(release.cert / "cert.p12"),
                                                      QV_SIGN_PASSWORD=PASSWORD, QV_ALLOW_UNSTAMPED="1",
                                                      QV_TEST_FAULT="verify")),
        )
        for label, settings in cases:
            with self.subTest(label):
                code, output, _ = release.run_build("rebuild-" + label.split()[1], **settings)
                self.assertNotEqual(code, 0, output)
                self.assertEqual(sorted(files_in(release.dist)), sorted(list(EXECUTABLES) + ["wine/cabinet.dll"]))
                for name in EXECUTABLES:
                    self.assertEqual((release.dist / name).read_bytes(), before[name], name)

    def test_without_a_certificate_the_build_says_so_in_one_line(self):
        code, output, _ = release.run(["scripts/sign", "--check"], "unsigned-check")
        self.assertEqual(code, 0, output)
        self.assertEqual(output, "Not signing: no way of signing configured (set QV_SIGN_PKCS12, QV_SIGN_PKCS11_* or "
                                 "QV_SIGN_COMMAND to sign)\n")


class SignScriptTest(unittest.TestCase):
    """scripts/sign on one file, with faults injected into osslsigncode."""

    def setUp(self):
        self.unsigned = release.tree / "build" / "windows" / UNINSTALLER
        self.assertTrue(self.unsigned.is_file())
        self.out_dir = Path(tempfile.mkdtemp(dir=release.root, prefix="out-"))
        self.out = self.out_dir / UNINSTALLER
        self.settings = dict(QV_SIGN_PKCS12=str(release.cert / "cert.p12"),
                             QV_SIGN_PASSWORD_FILE=str(release.cert / "password"))

    def sign(self, log_name, **extra):
        return release.run(["scripts/sign", str(self.unsigned), str(self.out)], log_name,
                           **dict(self.settings, **extra))

    def test_password_from_a_file_signs(self):
        code, output, _ = self.sign("password-file", QV_ALLOW_UNSTAMPED="1")
        self.assertEqual(code, 0, output)
        self.assertEqual(verify(self.out, release.cert / "cert.pem")[0], 0)
        self.assertEqual(stat.S_IMODE(self.out.stat().st_mode), 0o755)

    def test_without_a_certificate_the_file_is_copied_unchanged(self):
        code, output, tools = release.run(["scripts/sign", str(self.unsigned), str(self.out)], "unsigned-copy")
        self.assertEqual((code, output, tools), (0, "", ""))
        self.assertEqual(self.out.read_bytes(), self.unsigned.read_bytes())
        self.assertEqual(stat.S_IMODE(self.out.stat().st_mode), 0o755)

    def test_a_signature_that_does_not_verify_is_never_written(self):
        self.out.write_bytes(b"file of an earlier build")
        code, output, _ = self.sign("fault-verify", QV_TEST_FAULT="verify", QV_ALLOW_UNSTAMPED="1")
        self.assertNotEqual(code, 0, output)
        self.assertIn("the signature of %s does not verify, so it was not written" % UNINSTALLER, output)
        self.assertEqual(files_in(self.out_dir), [UNINSTALLER])
        self.assertEqual(self.out.read_bytes(), b"file of an earlier build")

    def test_a_reachable_time_stamp_server_stamps_the_signature(self):
        server = TimeStampServer(Path(tempfile.mkdtemp(dir=release.root, prefix="tsa-")) / "tsa")
        try:
            code, output, _ = self.sign("stamped", QV_TIMESTAMP_URL=server.url)
        finally:
            server.close()
        self.assertEqual(code, 0, output)
        self.assertEqual(output, "Signed %s, time-stamped by %s\n" % (UNINSTALLER, server.url))
        self.assertEqual(server.requests, 1)
        done = subprocess.run(["osslsigncode", "verify", "-in", str(self.out), "-CAfile", str(release.cert / "cert.pem"),
                               "-TSA-CAfile", str(server.certificate)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        text = done.stdout.decode("utf-8", "replace")
        self.assertEqual(done.returncode, 0, text)
        self.assertIn("Timestamp Server Signature verification: ok", text)

    def test_a_time_stamp_server_that_does_not_answer_is_given_up_quickly(self):
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)  # accepts connections, never answers
        url = "http://127.0.0.1:%d/" % silent.getsockname()[1]
        try:
            started = time.monotonic()
            refused = self.sign("silent-tsa", QV_TIMESTAMP_URL=url, QV_TIMESTAMP_TIMEOUT="2")
            seconds = time.monotonic() - started
            self.assertEqual(files_in(self.out_dir), [], "nothing unstamped written without permission")
            allowed = self.sign("silent-tsa-allowed", QV_TIMESTAMP_URL=url, QV_TIMESTAMP_TIMEOUT="2",
                                QV_ALLOW_UNSTAMPED="1")
        finally:
            silent.close()
        code, output, _ = refused
        self.assertEqual(code, 1, output)
        self.assertIn("the time-stamp server %s cannot be reached" % url, output)
        self.assertLess(seconds, 30, "waited %.0f s for a server that never answers" % seconds)
        code, output, _ = allowed
        self.assertEqual(code, 0, output)
        self.assertIn("Signed %s WITHOUT a time stamp" % UNINSTALLER, output)
        self.assertEqual(verify(self.out, release.cert / "cert.pem")[0], 0)

    def test_what_osslsigncode_prints_is_scrubbed_of_the_password(self):
        code, output, _ = self.sign("fault-echo", QV_TEST_FAULT="echo-password", QV_ALLOW_UNSTAMPED="1")
        self.assertNotEqual(code, 0, output)
        self.assertIn("with password '****'", output)
        self.assertNotIn(PASSWORD, output)
        self.assertEqual(files_in(self.out_dir), [])



def openssl_end_date(p12):
    done = subprocess.run(["openssl", "x509", "-in", str(p12.parent / "cert.pem"), "-noout", "-enddate"], check=True,
                          stdout=subprocess.PIPE)
    return done.stdout.decode().strip().split("=", 1)[1]


def days_from_now(days):
    return time.strftime("%Y%m%d%H%M%SZ", time.gmtime(time.time() + days * 86400))


class SettingsTest(unittest.TestCase):
    def test_relative_paths_are_taken_from_the_directory_the_build_was_started_in(self):
        out = release.root / "relative-out"
        build = [str(release.tree / "scripts" / "build"), "--out", str(out)]
        code, output, _ = release.run(build, "relative", cwd=release.root, QV_SIGN_PKCS12="cert/cert.p12",
                                      QV_SIGN_PASSWORD_FILE="cert/password", QV_TIMESTAMP_URL="none")
        self.assertEqual(code, 0, output)
        self.assertEqual(verify(out / VERSION / INSTALLER, release.cert / "cert.pem")[0], 0)
        code, output, _ = release.run(build, "relative-missing", cwd=release.root, QV_SIGN_PKCS12="cert/cert.p12",
                                      QV_SIGN_PASSWORD_FILE="cert/no-such-password")
        self.assertEqual(code, 1, output)
        self.assertEqual(output, "scripts/sign: QV_SIGN_PASSWORD_FILE names a file that cannot be read: "
                                 "QV_SIGN_PASSWORD_FILE=cert/no-such-password (%s)\n" % (release.cert / "no-such-password"))

    def test_a_certificate_that_ends_within_30_days_warns_with_its_date_when_unstamped(self):
        directory = Path(tempfile.mkdtemp(dir=release.root, prefix="ending-"))
        soon = make_unusable_certificate(directory, "ending soon", end=days_from_now(10))
        later = make_unusable_certificate(directory, "ending later", end=days_from_now(60))
        warning = ("Warning: the certificate CN = Quorvel ending soon expires on %s, within 30 days, and these "
                   "signatures carry no time stamp: Windows stops trusting them on that date (sign with a time stamp, "
                   "or renew the certificate)\n" % openssl_end_date(soon))
        server = TimeStampServer(directory / "tsa")
        try:
            cases = (
                ("no time stamps asked for", soon, dict(QV_TIMESTAMP_URL="none"),
                 "Signing with CN = Quorvel ending soon, without time stamps\n" + warning),
                ("the server unreachable, allowed", soon, dict(QV_ALLOW_UNSTAMPED="1"),
                 "Warning: the time-stamp server %s cannot be reached: signing without time stamps "
                 "(QV_ALLOW_UNSTAMPED=1)\nSigning with CN = Quorvel ending soon, time stamps from %s\n%s"
                 % (UNREACHABLE_TSA, UNREACHABLE_TSA, warning)),
                ("time-stamped", soon, dict(QV_TIMESTAMP_URL=server.url),
                 "Signing with CN = Quorvel ending soon, time stamps from %s\n" % server.url),
                ("ending in 60 days", later, dict(QV_TIMESTAMP_URL="none"),
                 "Signing with CN = Quorvel ending later, without time stamps\n"),
            )
            for label, p12, settings, expected in cases:
                with self.subTest(label):
                    code, output, _ = release.run(["scripts/sign", "--check"], "ending-" + label.replace(" ", "-"),
                                                  QV_SIGN_PKCS12=str(p12), QV_SIGN_PASSWORD=PASSWORD, **settings)
                    self.assertEqual((code, output), (0, expected))
        finally:
            server.close()

# ---- A key in a token (SoftHSM2, a PKCS#11 token in a directory of its own) ----------------------

TOKEN_PIN = "Qv-token-PIN-50713"
TOKEN_LABEL = "Quorvel Release"
SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"
KEY_URI = "pkcs11:token=Quorvel%20Release;object=codesign;type=private"


class Token:
    """A SoftHSM2 token with an RSA key pair generated inside it and a self-signed code-signing
    certificate for that key (made through the token: no copy of the key is ever on disk)."""

    def __init__(self, directory):
        directory.mkdir()
        (directory / "tokens").mkdir()
        self.config = directory / "softhsm2.conf"
        self.config.write_text("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n"
                               % (directory / "tokens"))
        self.env = dict(os.environ, SOFTHSM2_CONF=str(self.config))
        quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.env)
        subprocess.run(["softhsm2-util", "--init-token", "--free", "--label", TOKEN_LABEL, "--pin", TOKEN_PIN,
                        "--so-pin", "Qv-SO-1"], **quiet)
        subprocess.run(["pkcs11-tool", "--module", SOFTHSM_MODULE, "--token-label", TOKEN_LABEL, "--login",
                        "--pin", TOKEN_PIN, "--keypairgen", "--key-type", "rsa:2048", "--id", "01",
                        "--label", "codesign"], **quiet)
        self.pin_file = directory / "pin"
        self.pin_file.write_text(TOKEN_PIN + "\n")
        self.pin_file.chmod(0o600)
        self.certificate = directory / "cert.pem"
        self.make_certificate(self.certificate, "Quorvel Token Signing", "codeSigning", days=90)
        self.files = os.listdir(directory)

    def make_certificate(self, path, name, usage, days):
        """A self-signed certificate for the token's key, signed by the token."""
        engine_config = path.parent / (path.name + ".engine.cnf")
        engine_config.write_text("\n".join([
            "openssl_conf = openssl_init", "[openssl_init]", "engines = engine_section", "[engine_section]",
            "pkcs11 = pkcs11_section", "[pkcs11_section]", "engine_id = pkcs11", "MODULE_PATH = " + SOFTHSM_MODULE,
            "init = 0", "[req]", "distinguished_name = dn", "[dn]", ""]))
        subprocess.run(["openssl", "req", "-new", "-x509", "-engine", "pkcs11", "-keyform", "engine", "-key", KEY_URI,
                        "-passin", "file:" + str(self.pin_file), "-days", str(days), "-subj", "/CN=" + name,
                        "-addext", "basicConstraints=critical,CA:FALSE",
                        "-addext", "keyUsage=critical,digitalSignature", "-addext", "extendedKeyUsage=" + usage,
                        "-out", str(path)], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=dict(self.env, OPENSSL_CONF=str(engine_config)))
        engine_config.unlink()

    def settings(self, **changes):
        settings = dict(SOFTHSM2_CONF=str(self.config), QV_SIGN_PKCS11_MODULE=SOFTHSM_MODULE, QV_SIGN_PKCS11_KEY=KEY_URI,
                        QV_SIGN_PKCS11_PIN_FILE=str(self.pin_file), QV_SIGN_CERT=str(self.certificate),
                        QV_TIMESTAMP_URL="none")
        settings.update(changes)
        return {k: v for k, v in settings.items() if v is not None}


token = None


def the_token():
    global token
    if token is None:
        token = Token(release.root / "token")
    return token


def check_the_build(test, out_dir, certificate):
    """The installer, its test copy and the uninstaller verify, the payload carries exactly that
    uninstaller, and inspect's verdict on the installer is that it can ship."""
    for name in EXECUTABLES:
        with test.subTest(name):
            code, text = verify(out_dir / name, certificate)
            test.assertEqual(code, 0, text)
            test.assertIn("Signature verification: ok", text)
    qvpack = release.tree / "build" / "linux" / "tools" / "qvpack"
    done = subprocess.run([str(qvpack), "inspect", str(out_dir / INSTALLER), "--verify",
                           str(release.tree / "sample" / "Quorvel.ofx.bundle"), "--uninstaller",
                           str(out_dir / UNINSTALLER), "--ca", str(certificate)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = done.stdout.decode("utf-8", "replace")
    test.assertEqual(done.returncode, 0, text)
    test.assertTrue(text.endswith("Identical to %s\nFit to ship: signed and verifying, payload check holding, the "
                                  "uninstaller inside signed and of version %s, not a test copy\n"
                                  % (release.tree / "sample" / "Quorvel.ofx.bundle", VERSION)), text)


class TokenSigningTest(unittest.TestCase):
    """A build signed with the token's key through its PKCS#11 module."""

    @classmethod
    def setUpClass(cls):
        cls.token = the_token()
        cls.out = release.root / "token-out"
        cls.build = release.run(["scripts/build", "--out", str(cls.out)], "token-build", **cls.token.settings())

    def test_the_build_signs_every_copy_and_each_verifies(self):
        code, output, _ = self.build
        self.assertEqual(code, 0, output)
        self.assertIn("Signing with CN = Quorvel Token Signing, without time stamps\n", output)
        for name in EXECUTABLES:
            self.assertIn("Signed %s without a time stamp (QV_TIMESTAMP_URL=none)" % name, output)
        check_the_build(self, self.out / VERSION, self.token.certificate)

    def test_the_pin_reaches_no_command_line_environment_or_output(self):
        code, output, tools = self.build
        self.assertEqual(code, 0, output)
        self.assertNotIn(TOKEN_PIN, output)
        self.assertIn("CALL osslsigncode", tools)
        self.assertIn("ARG -pkcs11module", tools)
        for line in tools.splitlines():
            if line.startswith(("ARG ", "ENV ")):
                self.assertNotIn(TOKEN_PIN, line)

    def test_what_osslsigncode_prints_is_scrubbed_of_the_pin(self):
        out = Path(tempfile.mkdtemp(dir=release.root, prefix="token-echo-"))
        code, output, _ = release.run(["scripts/sign", str(release.tree / "build" / "windows" / UNINSTALLER),
                                       str(out / UNINSTALLER)], "token-echo", QV_TEST_FAULT="echo-password",
                                      **self.token.settings())
        self.assertEqual(code, 1, output)
        self.assertIn("with password '****'", output)
        self.assertNotIn(TOKEN_PIN, output)
        self.assertEqual(files_in(out), [])

    def test_the_token_directory_holds_no_key_file(self):
        # The key was generated in the token: beside it lie only the token's own store, its
        # configuration, the PIN file and the certificate.
        self.assertEqual(sorted(self.token.files), ["cert.pem", "pin", "softhsm2.conf", "tokens"])

    def test_unusable_token_settings_are_refused_each_with_its_own_text(self):
        directory = Path(tempfile.mkdtemp(dir=release.root, prefix="token-bad-"))
        wrong_pin = directory / "wrong-pin"
        wrong_pin.write_text("000000\n")
        not_a_module = directory / "module.so"
        not_a_module.write_text("not a shared object\n")
        other = directory / "other.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "/dev/null", "-days", "30",
                        "-subj", "/CN=Another Key", "-addext", "extendedKeyUsage=codeSigning", "-out", str(other)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        server_only = directory / "server.pem"
        self.token.make_certificate(server_only, "Quorvel Token Server", "serverAuth", days=90)
        nothing = "pkcs11:token=Quorvel%20Release;object=nothing;type=private"
        cases = (
            ("wrong PIN", dict(QV_SIGN_PKCS11_PIN_FILE=str(wrong_pin)),
             "the PIN for the token (from QV_SIGN_PKCS11_PIN_FILE=%s) is wrong; a token locks itself after a few "
             "wrong PINs, so check the PIN before the next try" % wrong_pin),
            ("missing module", dict(QV_SIGN_PKCS11_MODULE=str(directory / "absent.so")),
             "the PKCS#11 module QV_SIGN_PKCS11_MODULE=%s does not exist (install the module of the token or HSM, "
             "or correct the path)" % (directory / "absent.so")),
            ("a module that does not load", dict(QV_SIGN_PKCS11_MODULE=str(not_a_module)),
             "the PKCS#11 module QV_SIGN_PKCS11_MODULE=%s cannot be loaded (the loader's message above)" % not_a_module),
            ("a URI that finds nothing", dict(QV_SIGN_PKCS11_KEY=nothing),
             "the key URI QV_SIGN_PKCS11_KEY=%s finds no private key in the token: check its token=, object= or id= "
             "(pkcs11-tool --module %s --login --list-objects lists what the token holds)" % (nothing, SOFTHSM_MODULE)),
            ("the certificate of another key", dict(QV_SIGN_CERT=str(other)),
             "the key QV_SIGN_PKCS11_KEY=%s does not belong to the certificate in QV_SIGN_CERT=%s: a test digest signed "
             "with the key does not verify with the public key of any of its 1 certificate(s); give the certificate "
             "of this key" % (KEY_URI, other)),
            ("a certificate not for code signing", dict(QV_SIGN_CERT=str(server_only)),
             "the certificate CN = Quorvel Token Server is not for code signing: its extended key usage is TLS Web "
             "Server Authentication, without Code Signing; use a code-signing certificate"),
            ("a PIN in the URI", dict(QV_SIGN_PKCS11_KEY=KEY_URI + ";pin-value=" + TOKEN_PIN),
             "QV_SIGN_PKCS11_KEY carries a PIN (pin-value): take it out of the URI; the PIN belongs in the file that "
             "QV_SIGN_PKCS11_PIN_FILE names"),
            ("not a URI", dict(QV_SIGN_PKCS11_KEY="codesign"),
             "QV_SIGN_PKCS11_KEY must be a pkcs11: URI (RFC 7512), like pkcs11:token=Release;object=codesign;"
             "type=private, not 'codesign'"),
            ("no certificate", dict(QV_SIGN_CERT=None),
             "signing with a key in a token needs QV_SIGN_PKCS11_MODULE, QV_SIGN_PKCS11_KEY, QV_SIGN_PKCS11_PIN_FILE "
             "and QV_SIGN_CERT; not set: QV_SIGN_CERT"),
            ("a PKCS#12 file as well", dict(QV_SIGN_PKCS12=str(release.cert / "cert.p12")),
             "two ways of signing are configured, a PKCS#12 file (QV_SIGN_PKCS12) and a key in a token through PKCS#11 "
             "(QV_SIGN_PKCS11_MODULE, QV_SIGN_PKCS11_KEY, QV_SIGN_PKCS11_PIN_FILE): configure exactly one of them"),
        )
        for label, changes, message in cases:
            with self.subTest(label):
                code, output, _ = release.run(["scripts/sign", "--check"], "token-" + label.replace(" ", "-"),
                                              **self.token.settings(**changes))
                self.assertEqual(code, 1, output)
                self.assertTrue(output.endswith("scripts/sign: " + message + "\n"), output)
                self.assertNotIn(TOKEN_PIN, output)
                self.assertNotIn("Segmentation", output)

    def test_a_refused_token_build_writes_nothing(self):
        out = release.root / "token-refused-out"
        code, output, _ = release.run(["scripts/build", "--out", str(out)], "token-refused",
                                      **self.token.settings(QV_SIGN_PKCS11_KEY=KEY_URI.replace("codesign", "absent")))
        self.assertEqual(code, 1, output)
        self.assertIn("finds no private key in the token", output)
        self.assertNotIn("windows build", output, "the check comes before anything is compiled")
        self.assertFalse(out.exists())


class TokenRecipeTest(unittest.TestCase):
    """The guide's recipe for a token, run as the guide writes it, from an empty home directory: the
    token made, the key generated in it, the request signed by it, a stand-in CA's certificate, the
    check and a signed build (for the version under test, without time stamps: there is no network)."""

    @classmethod
    def setUpClass(cls):
        text = (REPO / "docs" / "guide.md").read_text(encoding="utf-8")
        cls.blocks = re.findall(r"<!-- token recipe -->\n```sh\n(.*?)\n```", text, re.DOTALL)
        cls.home = Path(tempfile.mkdtemp(dir=release.root, prefix="recipe-home-"))
        script = "set -euo pipefail\n" + "\n".join(cls.blocks)
        script = script.replace("path/to/Quorvel.ofx.bundle", "sample/Quorvel.ofx.bundle").replace("2.3.0", VERSION)
        cls.out = release.tree / "release" / VERSION
        cls.result = release.run(["bash", "-c", script], "recipe", HOME=str(cls.home), QV_TIMESTAMP_URL="none")

    def test_the_recipe_has_every_step(self):
        recipe = "\n".join(self.blocks)
        for step in ("softhsm2-util --init-token", "--keypairgen", "openssl req -new -engine pkcs11",
                     "-CAcreateserial", "codesign-chain.pem", "scripts/sign --check", "scripts/build --bundle"):
            self.assertIn(step, recipe)

    def test_the_recipe_runs_and_signs_a_build_that_verifies(self):
        code, output, _ = self.result
        self.assertEqual(code, 0, output)
        self.assertEqual(output.count("Signing with CN = Quorvel Release Signing, O = Your company, without time "
                                      "stamps\n"), 2, output)  # the check, and the build's own
        self.assertTrue(output.endswith("Signature verification: ok\n\nNumber of verified signatures: 1\nSucceeded\n"),
                        output)
        check_the_build(self, self.out, self.home / "rehearsal-ca" / "ca.pem")

    def test_the_key_and_the_pin_stay_where_they_belong(self):
        code, output, tools = self.result
        self.assertEqual(code, 0, output)
        pin = (self.home / "quorvel-token" / "pin").read_text().strip()
        self.assertNotIn(pin, output)
        for line in tools.splitlines():
            if line.startswith(("ARG ", "ENV ")):
                self.assertNotIn(pin, line)
        # Beside the token's own store, no file holds a private key: it was made inside the token.
        token = self.home / "quorvel-token"
        for path in token.rglob("*"):
            if path.is_file() and (token / "tokens") not in path.parents:
                self.assertNotIn(b"PRIVATE KEY", path.read_bytes(), path)


# ---- A signing service, reached through a command ---------------------------------------------

SIGNING_CLIENT = textwrap.dedent("""\
    #!/bin/bash
    # A stand-in for a signing service's client: signs its last argument in place with the
    # service's certificate, or misbehaves as QV_TEST_SERVICE says.
    file="${@: -1}"
    printf '%s\\n' "$*" >>"$QV_TEST_SERVICE_LOG"
    case "${QV_TEST_SERVICE:-}" in
        refuse) echo "the service refused: quota exceeded" >&2; exit 3 ;;
        ignore) exit 0 ;;
        alter) printf 'X' | dd of="$file" bs=1 seek=1030 conv=notrunc status=none ;;
        hang)
            # A helper of its own, as a real client may start, and then no end.
            sleep 300 &
            echo "$!" >"$QV_TEST_SERVICE_LOG.helper"
            echo "$$" >"$QV_TEST_SERVICE_LOG.client"
            echo "waiting for the service"
            sleep 300
            exit 0 ;;
    esac
    osslsigncode sign -pkcs12 "$QV_TEST_SERVICE_P12" -readpass "$QV_TEST_SERVICE_PASS" -h sha256 \\
        -in "$file" -out "$file.signed" >/dev/null && mv -f "$file.signed" "$file"
    if [[ "${QV_TEST_SERVICE:-}" == alter-after ]]; then
        printf 'X' | dd of="$file" bs=1 seek=1030 conv=notrunc status=none
    fi
    """)


def process_alive(pid):
    """Whether a process runs (a zombie, waiting only to be reaped, does not)."""
    try:
        state = Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return False
    return state != "Z"


class CommandSigningTest(unittest.TestCase):
    """A build signed by a command that stands in for a signing service's client."""

    @classmethod
    def setUpClass(cls):
        cls.directory = Path(tempfile.mkdtemp(dir=release.root, prefix="service-"))
        cls.client = cls.directory / "sign-client"
        cls.client.write_text(SIGNING_CLIENT)
        cls.client.chmod(0o755)
        cls.calls = cls.directory / "calls.log"
        cls.server_p12 = make_unusable_certificate(cls.directory, "service web", usage="serverAuth")
        cls.out = release.root / "command-out"
        cls.build = cls.run_build(cls.out)

    @classmethod
    def service(cls, p12=None, **extra):
        settings = dict(QV_SIGN_COMMAND="%s --profile release" % cls.client, QV_SIGN_CERT=str(release.cert / "cert.pem"),
                        QV_TEST_SERVICE_P12=str(p12 or release.cert / "cert.p12"),
                        QV_TEST_SERVICE_PASS=str(release.cert / "password"), QV_TEST_SERVICE_LOG=str(cls.calls))
        settings.update(extra)
        return {k: v for k, v in settings.items() if v is not None}

    @classmethod
    def run_build(cls, out, p12=None, **extra):
        return release.run(["scripts/build", "--out", str(out)], "command-" + out.name, **cls.service(p12, **extra))

    def test_the_build_signs_every_copy_through_the_command_and_each_verifies(self):
        code, output, _ = self.build
        self.assertEqual(code, 0, output)
        self.assertIn("Signing through the command QV_SIGN_COMMAND=%s --profile release, with CN = Quorvel Release Test "
                      "Signing, O = Quorvel tests; each signed file is checked afterwards\n" % self.client, output)
        for name in EXECUTABLES:
            self.assertIn("Signed %s by the signing command, without a time stamp\n" % name, output)
        check_the_build(self, self.out / VERSION, release.cert / "cert.pem")

    def test_the_command_gets_each_file_once_as_its_last_argument(self):
        self.assertEqual(self.build[0], 0, self.build[1])
        calls = self.calls.read_text().splitlines()[:3]
        for line in calls:
            self.assertTrue(line.startswith("--profile release /"), line)
        names = sorted(Path(line[len("--profile release "):]).name for line in calls)
        self.assertEqual(names, sorted(EXECUTABLES))

    def test_a_command_that_fails_or_does_not_sign_fails_the_build_naming_the_file(self):
        uninstaller_only = "the uninstaller is signed first, so it is the file named"
        cases = (
            ("exits non-zero", dict(QV_TEST_SERVICE="refuse"), None,
             "scripts/sign: the signing command failed on %s (exit code 3; its messages above), so nothing was written"
             % UNINSTALLER),
            ("exits 0 without signing", dict(QV_TEST_SERVICE="ignore"), None,
             "scripts/sign: the signing command exited 0 but did not sign %s, so nothing was written" % UNINSTALLER),
            ("alters the file", dict(QV_TEST_SERVICE="alter"), None,
             "scripts/sign: the signing command changed %s beyond adding a signature (without its signature the file "
             "differs from the one it was given), so nothing was written" % UNINSTALLER),
            ("alters the file after signing it", dict(QV_TEST_SERVICE="alter-after"), None,
             "scripts/sign: the signing command changed %s after signing it: the signature no longer covers the "
             "file's bytes (the digest it signed differs from the digest of the file as it was left), so nothing was "
             "written" % UNINSTALLER),
            ("signs with a certificate not for code signing", dict(QV_SIGN_CERT=None), "server",
             "scripts/sign: the signing command signed %s with a certificate that is not for code signing "
             "(CN = Quorvel service web), so nothing was written" % UNINSTALLER),
        )
        for label, extra, p12, message in cases:
            with self.subTest(label):
                out = release.root / ("command-refused-" + label.replace(" ", "-"))
                code, output, _ = self.run_build(out, self.server_p12 if p12 else None, **extra)
                self.assertEqual(code, 1, output)
                self.assertIn(message + "\n", output, uninstaller_only)
                self.assertFalse(out.exists(), output)
        code, output, _ = self.run_build(release.root / "command-refused-stderr", QV_TEST_SERVICE="refuse")
        self.assertIn("    the service refused: quota exceeded\n", output)

    def test_a_command_that_hangs_is_ended_with_its_helpers_by_the_time_out(self):
        out = release.root / "command-hangs"
        started = time.monotonic()
        code, output, _ = self.run_build(out, QV_TEST_SERVICE="hang", QV_SIGN_TIMEOUT="3")
        seconds = time.monotonic() - started
        self.assertEqual(code, 1, output)
        self.assertIn("    waiting for the service\n", output)
        self.assertIn("scripts/sign: the signing command did not finish signing %s within QV_SIGN_TIMEOUT=3 seconds: "
                      "it was ended, with every process it started, so nothing was written\n" % UNINSTALLER, output)
        self.assertFalse(out.exists(), output)
        self.assertLess(seconds, 120, "the build took %.0f s" % seconds)
        for role in ("client", "helper"):
            pid = int(Path("%s.%s" % (self.calls, role)).read_text())
            self.assertFalse(process_alive(pid), "the signing %s %d still runs" % (role, pid))

    def test_a_signed_rebuild_says_why_it_packs_again(self):
        # The first build of the module signed this tree's uninstaller; this class's build signed it again.
        code, output, _ = self.build
        self.assertEqual(code, 0, output)
        self.assertIn("scripts/build: packing %s again: the uninstaller differs from the last build's, as a signed one "
                      "always does: its signature records the time of signing\n"
                      % (release.tree / "sample" / "Quorvel.ofx.bundle"), output)

    def test_a_signature_by_another_certificate_than_the_configured_one_is_refused(self):
        out = release.root / "command-other-certificate"
        code, output, _ = release.run(["scripts/build", "--out", str(out)], "command-other",
                                      **self.service(QV_SIGN_CERT=str(the_token().certificate)))
        self.assertEqual(code, 1, output)
        self.assertIn("scripts/sign: the signature that the signing command put on %s does not verify with the "
                      "certificate QV_SIGN_CERT=%s, so nothing was written\n" % (UNINSTALLER, the_token().certificate),
                      output)
        self.assertFalse(out.exists())

    def test_settings_that_cannot_work_are_refused_by_the_check(self):
        cases = (
            ("a PKCS#12 file as well", dict(QV_SIGN_PKCS12=str(release.cert / "cert.p12")),
             "two ways of signing are configured, a PKCS#12 file (QV_SIGN_PKCS12) and a signing command "
             "(QV_SIGN_COMMAND): configure exactly one of them"),
            ("a program that is not there", dict(QV_SIGN_COMMAND="no-such-signing-client --profile release"),
             "the signing command's program no-such-signing-client is not found (QV_SIGN_COMMAND=no-such-signing-client "
             "--profile release)"),
            ("a time-out that is not a number of seconds", dict(QV_SIGN_TIMEOUT="10m"),
             "QV_SIGN_TIMEOUT must be a whole number of seconds, at least 1, that the signing command may take for "
             "one file, not '10m'"),
            ("a time-out of nothing", dict(QV_SIGN_TIMEOUT="0"),
             "QV_SIGN_TIMEOUT must be a whole number of seconds, at least 1, that the signing command may take for "
             "one file, not '0'"),
            ("a certificate without a way of signing", dict(QV_SIGN_COMMAND=None),
             "QV_SIGN_CERT is set, but only signing with a token (QV_SIGN_PKCS11_*) or a command (QV_SIGN_COMMAND) "
             "uses it"),
        )
        for label, changes, message in cases:
            with self.subTest(label):
                code, output, _ = release.run(["scripts/sign", "--check"], "command-" + label.replace(" ", "-"),
                                              **self.service(**changes))
                self.assertEqual((code, output), (1, "scripts/sign: " + message + "\n"))

if __name__ == "__main__":
    if sys.argv[1:] in (["--help"], ["-h"]):
        print(__doc__.strip())
        sys.exit(0)
    unittest.main()
