// qvpack inspect: lists (and optionally verifies) the payload of a built installer.
#include <cstdio>
#include <cstring>
#include <map>

#include "common/Utf8.h"
#include "fs/Names.h"
#include "payload/Payload.h"
#include "tools/BundleLayout.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Compression.h"
#include "tools/ImageFacts.h"
#include "tools/OutputFile.h"
#include "tools/PathLengthRule.h"
#include "tools/PayloadCheck.h"
#include "tools/PeRcdata.h"
#include "tools/ProgressLine.h"
#include "tools/ShipVerdict.h"
#include "tools/WindowsNames.h"

namespace qvpack {

namespace {

const char kInspectHelp[] =
    "Usage: qvpack inspect INSTALLER.exe [--verify DIR [--uninstaller EXE]] [--ca FILE]\n"
    "\n"
    "Finds the QVPAYLOAD resource of INSTALLER.exe, checks it against the\n"
    "payload check (RCDATA 32) when there is one, decodes it and checks the\n"
    "container with the installer's own rules, then lists every file with its\n"
    "size and the totals, the installer's version, whether it is a test copy,\n"
    "whether it is signed, and whether the payload check is present and holds.\n"
    "It ends with the verdict: \"Fit to ship: ...\" when the installer is signed\n"
    "and its signature verifies, the payload check holds, the uninstaller it\n"
    "carries is signed, verifies and is of the same version, and it is not a\n"
    "test copy, and the installer would install its payload at the default\n"
    "location (every path fits); else \"Not fit to ship:\" and every reason, one\n"
    "a line.\n"
    "\n"
    "  --verify DIR       compare the payload with the bundle directory DIR, file\n"
    "                     by file; the payload must also hold an uninstaller\n"
    "                     without a payload at Contents\\Win64\\Uninstall Quorvel.exe\n"
    "  --uninstaller EXE  with --verify: that uninstaller must be EXE, byte for byte\n"
    "  --ca FILE          the certificates (PEM) that the signatures are verified\n"
    "                     against (a private or test CA); default: the system's CAs\n"
    "\n"
    "Exit codes: 0 valid (and identical), 1 not an installer, damaged payload or a\n"
    "difference, 2 a file could not be read. The verdict does not change them.\n";

// Entry paths are UTF-16, while the laid-out bundle files and UninstallerName() use UTF-8, so
// names are brought to this one form before they are compared or printed.
std::string Utf8(const std::u16string& text) { return qv::Utf16ToUtf8(text); }

std::string Hex(std::uint32_t value) {
    // Exactly "0x", eight digits and the terminating zero: 2 + 8 + 1 = 11. A 32-bit value never
    // needs more digits.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// A payload name as the listing shows it: with the installer's "\\" separators in every line.
std::string Shown(const std::string& name) { return DisplayName(name); }

// Compares the payload with a bundle directory; prints every difference.
int Verify(const qv::Payload& payload, const std::string& bundle, const std::string& uninstaller) {
    // The empty second argument lays out the directory alone. The payload's uninstaller is checked
    // separately, after the loop over the bundle's files.
    Layout layout = LayOutBundle(bundle, "");
    for (const std::string& warning : layout.warnings) Warning(warning);
    if (!layout.failure.empty()) {
        Error(layout.failure);
        return kExitFailed;
    }
    // A directory that packing would refuse is not compared at all: its refusals are printed and
    // the result is 1, with no count of differences.
    if (!layout.refusals.empty()) {
        for (const std::string& refusal : layout.refusals) Error("refused: " + refusal);
        return kExitRefused;
    }
    const std::string uninstallerName = UninstallerName();
    // Payload entries not yet matched, by UTF-8 name. Each match is erased, so what is left at the
    // end is only in the payload. The pointers lead into payload.entries, which must not change
    // while the map is in use.
    std::map<std::string, const qv::PayloadEntry*> packed;
    int differences = 0;
    auto differ = [&](const std::string& message) {
        std::printf("DIFFERENT  %s\n", message.c_str());
        ++differences;
    };
    for (const qv::PayloadEntry& entry : payload.entries) {
        // emplace keeps the first entry of a repeated name. The second is reported here and its
        // content is not compared.
        if (!packed.emplace(Utf8(entry.path), &entry).second)
            differ(Shown(Utf8(entry.path)) + ": twice in the payload");
    }

    for (const LaidOutFile& file : layout.files) {
        // The bundle's own uninstaller, if any, is what packing replaces.
        if (FoldCase(qv::Utf8ToUtf16Lenient(file.name)) == FoldCase(qv::Utf8ToUtf16Lenient(uninstallerName))) continue;
        // This lookup is exact, unlike the folded comparison above. A file "A.txt" packed as
        // "a.txt" therefore gives two differences: missing from the payload here, and left over at
        // the end.
        const auto it = packed.find(file.name);
        if (it == packed.end()) {
            differ(Shown(file.name) + ": in the bundle, not in the payload");
            continue;
        }
        const qv::PayloadEntry& entry = *it->second;
        // Erased before the content is looked at, so that a file that differs is not reported
        // again as left over. `entry` stays valid, since only the map's pointer to it goes.
        packed.erase(it);
        std::vector<std::uint8_t> bytes;
        std::string error;
        // An unreadable file ends the comparison with 2 instead of counting as a difference.
        // Differences already printed stay on the output, without a total.
        if (!ReadWholeFile(file.source, bytes, error)) {
            Error(error);
            return kExitFailed;
        }
        // Sizes come first because memcmp below reads the same number of bytes from both sides.
        if (bytes.size() != entry.size) {
            differ(Shown(file.name) + ": " + Grouped(bytes.size()) + " bytes in the bundle, " + Grouped(entry.size) +
                   " in the payload");
        } else if (!bytes.empty() && std::memcmp(bytes.data(), entry.data, bytes.size()) != 0) {
            // The search needs no bound, because memcmp has just found a difference within these
            // bytes. The offset counts from zero: files that differ in their first byte give 0.
            std::size_t at = 0;
            while (bytes[at] == entry.data[at]) ++at;
            differ(Shown(file.name) + ": content differs from byte " + Grouped(at));
        }
    }

    // The loop above skips the bundle's own uninstaller, so the packed one is still in the map,
    // whether or not the bundle has one.
    const auto uninstallerEntry = packed.find(uninstallerName);
    if (uninstallerEntry == packed.end()) {
        differ(Shown(uninstallerName) + ": the uninstaller is missing from the payload");
    } else {
        const qv::PayloadEntry& entry = *uninstallerEntry->second;
        const std::vector<std::uint8_t> image(entry.data, entry.data + entry.size);
        // The payload is looked for under the same resource name as in the installer itself, but
        // here finding it is the error: the uninstaller must be an executable without one.
        const RcdataResult nested = FindRcdata(image, qv::kPayloadResourceName);
        if (nested.status == RcdataLookup::NotPe) differ(Shown(uninstallerName) + ": not a Windows executable");
        if (nested.status == RcdataLookup::Found) differ(Shown(uninstallerName) + ": carries a payload of its own");
        if (!uninstaller.empty()) {
            std::vector<std::uint8_t> expected;
            std::string error;
            if (!ReadWholeFile(uninstaller, expected, error)) {
                Error(error);
                return kExitFailed;
            }
            if (expected != image) differ(Shown(uninstallerName) + ": not the same file as " + uninstaller);
        }
        packed.erase(uninstallerEntry);
    }
    // Files matched above and the uninstaller are gone from the map by now. The rest is printed in
    // byte order of the names, as the map keeps them.
    for (const auto& [name, entry] : packed) differ(Shown(name) + ": in the payload, not in the bundle");

    if (differences > 0) {
        std::printf("%d difference%s from %s\n", differences, differences == 1 ? "" : "s", bundle.c_str());
        return kExitRefused;
    }
    std::printf("Identical to %s\n", bundle.c_str());
    return kExitOk;
}

}  // namespace

// Checks run from the outside in: arguments, PE resource, payload check, decoding, container
// rules, uninstaller present. The first that fails ends the command, so the listing, the
// comparison and the verdict only ever see a payload that passed them all.
int InspectCommand(const std::vector<std::string>& arguments) {
    // Help is looked for before parsing, so it wins wherever it stands and even when the other
    // arguments are wrong: "--verify -h" prints the help and ends with 0.
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            std::fputs(kInspectHelp, stdout);
            return kExitOk;
        }
    }
    const CommandLine line = ParseCommandLine(arguments, {"verify", "uninstaller", "ca"}, {});
    // Holds the first problem found; the later tests run only while it is empty. Wrong usage ends
    // with 1, like a refused input.
    std::string problem = line.error;
    if (problem.empty() && line.positional.size() != 1) problem = "give exactly one installer file";
    if (problem.empty() && line.options.count("uninstaller") != 0 && line.options.count("verify") == 0) {
        problem = "--uninstaller needs --verify";
    }
    if (!problem.empty()) {
        Error(problem + " (see --help)");
        return kExitRefused;
    }
    const std::string& installer = line.positional.front();

    std::vector<std::uint8_t> image;
    std::string error;
    if (!ReadWholeFile(installer, image, error)) {
        Error(error);
        return kExitFailed;
    }
    const RcdataResult resource = FindRcdata(image, qv::kPayloadResourceName);
    switch (resource.status) {
        case RcdataLookup::NotPe:
            Error(installer + ": not a Windows executable (no PE image)");
            return kExitRefused;
        case RcdataLookup::NotFound:
            // Both cases end with 1, but the message differs: a check without a payload shows that
            // something was lost, while neither of them fits an uninstaller copy.
            if (FindRcdata(image, qv::kPayloadCheckResourceName).status == RcdataLookup::Found) {
                Error(installer + ": a damaged installer: it carries the payload check (RCDATA 32) but no QVPAYLOAD");
                return kExitRefused;
            }
            Error(installer + ": no QVPAYLOAD resource (an uninstaller copy, or not our program)");
            return kExitRefused;
        case RcdataLookup::Damaged:
            Error(installer + ": the resource table is damaged");
            return kExitRefused;
        case RcdataLookup::Found:
            break;
    }
    // Also keeps the division for the ratio below from having a zero divisor.
    if (resource.size == 0) {
        Error(installer + ": the QVPAYLOAD resource is empty");
        return kExitRefused;
    }

    // Checked first, as the installer does.
    const CheckResult check = CheckPayload(image, resource.offset, resource.size);
    // Only a wrong or malformed check stops here. A payload without a check goes on, is listed as
    // "none" and leaves checkHolds false for the verdict.
    if (check.state == CheckState::Differs) {
        Error(installer + ": damaged payload: the payload check fails (CRC-32 " + Hex(check.computed) + ", recorded " +
              Hex(check.recorded) + ")");
        return kExitRefused;
    }
    if (check.state == CheckState::Malformed) {
        Error(installer + ": damaged payload check: RCDATA 32 is not a 4-byte CRC-32");
        return kExitRefused;
    }

    qv::Payload payload;
    if (!DecodePayload(image.data() + resource.offset, resource.size, payload.bytes, error)) {
        Error(installer + ": damaged payload: " + error);
        return kExitRefused;
    }
    // Works on the bytes just decoded, so it must follow DecodePayload; everything below reads the
    // entries it yields.
    if (!qv::ParseContainer(payload, qv::Utf8ToUtf16Strict)) {
        Error(installer + ": damaged payload: the container does not pass the installer's checks");
        return kExitRefused;
    }
    if (!qv::CarriesFile(payload, qv::kUninstallerRelPath)) {
        Error(installer + ": damaged payload: no uninstaller at " + UninstallerName() +
              "; the installer refuses it as incomplete");
        return kExitRefused;
    }

    std::printf("%15s  %s\n", "bytes", "file");
    for (const qv::PayloadEntry& entry : payload.entries) {
        std::printf("%15s  %s\n", Grouped(entry.size).c_str(), DisplayName(Utf8(entry.path)).c_str());
    }
    // A container of 4,000,000 bytes compressed to 1,000,000 gives a ratio of 4.00:1 and 100 / 4 =
    // 25.0%.
    const double ratio = static_cast<double>(payload.bytes.size()) / static_cast<double>(resource.size);
    std::printf("%zu files; container %s bytes, compressed %s bytes, ratio %.2f:1 (%.1f%%)\n", payload.entries.size(),
                Grouped(payload.bytes.size()).c_str(), Grouped(resource.size).c_str(), ratio, 100.0 / ratio);
    const ImageFacts facts = ReadImageFacts(image);
    std::printf("Version: %s\n",
                facts.hasVersion ? DisplayName(facts.productVersion).c_str() : "none (no ProductVersion in 040904b0)");
    std::printf("Test copy: %s\n", facts.testCopy ? "yes (QVTEST): do not distribute" : "no");
    std::printf("Signed: %s\n", facts.isSigned ? "yes (Authenticode)" : "no");

    if (check.state == CheckState::Holds) {
        std::printf("Payload check: CRC-32 %s holds\n", Hex(check.computed).c_str());
    } else {
        std::printf("Payload check: none (no RCDATA 32; the installer loads its payload unchecked)\n");
    }

    // Stays 0 unless --verify changes it. A difference (1) still lets the verdict follow, but a
    // failed read (2) returns at once, as the comparison was not finished.
    int code = kExitOk;
    if (line.options.count("verify") != 0) {
        const auto uninstaller = line.options.find("uninstaller");
        // An empty string stands for no --uninstaller, and Verify then leaves out the byte for
        // byte comparison.
        code = Verify(payload, line.options.at("verify"), uninstaller == line.options.end() ? "" : uninstaller->second);
        if (code == kExitFailed) return code;
    }

    ShipFacts ship;
    ship.installerPath = installer;
    ship.installerSigned = facts.isSigned;
    ship.hasVersion = facts.hasVersion;
    ship.version = facts.productVersion;
    ship.testCopy = facts.testCopy;
    ship.checkHolds = check.state == CheckState::Holds;
    const auto trust = line.options.find("ca");
    if (trust != line.options.end()) ship.trust = trust->second;
    const std::string uninstallerName = UninstallerName();
    for (const qv::PayloadEntry& entry : payload.entries) {
        // The name must match exactly. The bytes are copied into `ship`, which does not depend on
        // the payload for them.
        if (Utf8(entry.path) != uninstallerName) continue;
        ship.hasUninstaller = true;
        ship.uninstaller.assign(entry.data, entry.data + entry.size);
    }
    std::vector<std::string> problems = ShipProblems(ship);
    // What the installer would refuse to install at the default location.
    std::vector<std::u16string> names;
    for (const qv::PayloadEntry& entry : payload.entries) names.push_back(entry.path);
    // The names are passed as UTF-16, the units in which Windows counts path lengths.
    const std::string tooLong = PathLengthRefusal(names);
    if (!tooLong.empty()) problems.push_back("the installer refuses its payload: " + tooLong);
    // Only 1 can arrive here besides 0, and only Verify sets it, so at("verify") finds its option.
    if (code != kExitOk) problems.push_back("its payload differs from " + line.options.at("verify") + " (above)");
    if (problems.empty()) {
        std::printf(
            "Fit to ship: signed and verifying, payload check holding, the uninstaller inside signed and of "
            "version %s, not a test copy\n",
            DisplayName(facts.productVersion).c_str());
    } else {
        std::printf("Not fit to ship:\n");
        for (const std::string& problem : problems) std::printf("  - %s\n", problem.c_str());
    }
    // The verdict leaves the exit code alone: an unsigned installer with a valid payload prints
    // "Not fit to ship:" and still ends with 0. A script that needs the verdict has to read the
    // output.
    return code;
}

}  // namespace qvpack
