// The signatures are checked by osslsigncode, the tool that made them: its
// verification covers the digest over the file's bytes and the certificate
// chain, which qvpack would otherwise have to do again.
#include "tools/ShipVerdict.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "tools/ImageFacts.h"

// POSIX leaves this declaration to the program; it hands the child the environment of this
// process.
extern char** environ;

namespace qvpack {

namespace {

struct Ran {
    int code = -1;  // -1: could not be started, or did not exit
    std::string output;
};

// Runs a program found on PATH, with its standard output and standard error
// together.
Ran Run(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    Ran ran;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return ran;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    pid_t child = 0;
    const int started = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (started == 0) {
        char buffer[4096];
        for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            ran.output.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        if (waitpid(child, &status, 0) == child && WIFEXITED(status)) ran.code = WEXITSTATUS(status);
    }
    close(pipeEnds[0]);
    return ran;
}

// The hex digits after "<label> :" in osslsigncode verify's output; empty when absent.
std::string DigestAfter(const std::string& output, const std::string& label) {
    const std::size_t at = output.find(label);
    if (at == std::string::npos) return "";
    std::size_t from = output.find(':', at);
    if (from == std::string::npos) return "";
    while (++from < output.size() && output[from] == ' ') {}
    std::size_t to = from;
    while (to < output.size() && std::isxdigit(static_cast<unsigned char>(output[to]))) ++to;
    return output.substr(from, to - from);
}

// Whether the signature was made over other bytes than the file's: osslsigncode
// prints the digest the signature carries ("Current") and the one of the file
// as it is ("Calculated"), in 2.5 and 2.9 alike.
bool ChangedAfterSigning(const std::string& output) {
    const std::string signedOver = DigestAfter(output, "Current message digest");
    const std::string now = DigestAfter(output, "Calculated message digest");
    return !signedOver.empty() && !now.empty() && signedOver != now;
}

// Newer osslsigncode (2.9) fetches the revocation lists that the certificates
// name unless told not to (-ignore-crl), and on a machine without network
// would call a good signature bad; 2.5, Debian 12's own, never fetches them
// and refuses the option. Which one is installed is read from its usage text,
// once per run.
bool VerifierTakesIgnoreCrl() {
    static const bool takes = Run({"osslsigncode", "-h"}).output.find("-ignore-crl") != std::string::npos;
    return takes;
}

// The bytes in a private temporary file, so that osslsigncode can read them. Empty on failure.
std::string TemporaryCopy(const std::vector<std::uint8_t>& bytes) {
    const char* directory = std::getenv("TMPDIR");
    std::string path =
        std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") + "/qvpack-uninstaller.XXXXXX";
    // mkstemp replaces the X's in place, hence the writable data(), and creates the file for its
    // owner alone.
    const int fd = mkstemp(path.data());
    if (fd < 0) return "";
    std::size_t written = 0;
    // write may take fewer bytes than asked, so the loop continues from where it stopped.
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    close(fd);
    // A truncated copy would look like a bad signature, so it is removed and reported as a failure
    // to write. On success the caller has to unlink the file.
    if (written != bytes.size()) {
        unlink(path.c_str());
        return "";
    }
    return path;
}

}  // namespace

bool SignatureVerifies(const std::string& path, const std::string& trust, std::string& why) {
    std::vector<std::string> command = {"osslsigncode", "verify", "-in", path};
    if (VerifierTakesIgnoreCrl()) command.push_back("-ignore-crl");
    if (!trust.empty()) command.insert(command.end(), {"-CAfile", trust});
    const Ran ran = Run(command);
    if (ran.code == 0) return true;
    if (ran.code == -1) {
        why = "could not be checked: osslsigncode (Debian package osslsigncode) could not be run";
    } else if (ChangedAfterSigning(ran.output)) {
        why =
            "does not cover the file's bytes: the file was changed after it was signed (the digest in its "
            "signature differs from the file's)";
    } else {
        why = trust.empty() ? "does not verify against the system's CAs (a private or test CA: pass it with --ca FILE)"
                            : "does not verify against the certificates of " + trust;
    }
    return false;
}

// Gathers the problems instead of stopping at the first, so one run shows what has to be put
// right. An empty list means that none of these checks objected.
std::vector<std::string> ShipProblems(const ShipFacts& facts) {
    std::vector<std::string> problems;
    std::string why;
    if (!facts.installerSigned) {
        problems.push_back("the installer is not signed");
    } else if (!SignatureVerifies(facts.installerPath, facts.trust, why)) {
        problems.push_back("the installer's signature " + why);
    }
    if (!facts.checkHolds) problems.push_back("the installer has no payload check (RCDATA 32)");
    if (facts.testCopy) problems.push_back("it is a test copy (QVTEST), for testing only");
    if (!facts.hasVersion) problems.push_back("the installer has no ProductVersion");
    if (!facts.hasUninstaller) {
        problems.push_back("the payload carries no uninstaller at Contents\\Win64\\Uninstall Quorvel.exe");
        // The remaining checks all examine the uninstaller, so without one there is nothing left
        // to report.
        return problems;
    }
    const ImageFacts uninstaller = ReadImageFacts(facts.uninstaller);
    if (!uninstaller.isSigned) {
        problems.push_back("the uninstaller inside is not signed");
    } else {
        const std::string copy = TemporaryCopy(facts.uninstaller);
        if (copy.empty()) {
            problems.push_back("the uninstaller's signature could not be checked: no temporary file could be written");
        } else {
            if (!SignatureVerifies(copy, facts.trust, why)) problems.push_back("the uninstaller's signature " + why);
            // Reached whether or not the signature verified, so the copy does not outlive its
            // check.
            unlink(copy.c_str());
        }
    }
    if (!uninstaller.hasVersion) {
        problems.push_back("the uninstaller inside has no ProductVersion");
    } else if (facts.hasVersion && uninstaller.productVersion != facts.version) {
        problems.push_back("the uninstaller inside is version " + uninstaller.productVersion + ", the installer " +
                           facts.version);
    }
    return problems;
}

}  // namespace qvpack
