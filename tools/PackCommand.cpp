// qvpack pack: bundle directory + uninstaller -> compressed payload file.
// qvpack container: the same layout written as the uncompressed container.
#include <chrono>
#include <cstdio>
#include <new>
#include <utility>

#include "common/Utf8.h"
#include "payload/Payload.h"
#include "tools/BundleLayout.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Compression.h"
#include "tools/ContainerWriter.h"
#include "tools/OutputFile.h"
#include "tools/PeRcdata.h"
#include "tools/ProgressLine.h"

namespace qvpack {

namespace {

const char kPackHelp[] =
    "Usage: qvpack pack --bundle DIR --uninstaller EXE --output FILE\n"
    "                   [--block-size BYTES] [--level N] [--threads N]\n"
    "\n"
    "Packs every regular file under DIR, with EXE placed at\n"
    "Contents\\Win64\\Uninstall Quorvel.exe, into one container, compresses it\n"
    "as a Compression API LZMS buffer and writes it to FILE (all or nothing).\n"
    "The result is the installer's QVPAYLOAD resource.\n"
    "\n"
    "  --bundle DIR        the bundle directory (Quorvel.ofx.bundle)\n"
    "  --uninstaller EXE   the uninstaller copy of the program (without a payload)\n"
    "  --output FILE       the payload file to write\n"
    "  --block-size BYTES  uncompressed bytes per block, 64K to 64M (default 64M);\n"
    "                      a K or M suffix counts in 1024s\n"
    "  --level N           compression effort, 1 (fast) to 1000 (default 50)\n"
    "  --threads N         blocks compressed at once (default: one per processor)\n"
    "\n"
    "Names that the installer or Windows would refuse, links, case-insensitive\n"
    "duplicates and an empty bundle are refused with a message naming the file.\n"
    "Exit codes: 0 packed, 1 input refused, 2 reading, writing or checking failed.\n";

const char kContainerHelp[] =
    "Usage: qvpack container --bundle DIR --uninstaller EXE --output FILE\n"
    "\n"
    "Lays the bundle out exactly as 'qvpack pack' does and writes the\n"
    "uncompressed container image to FILE (for tests and benchmarks).\n"
    "Exit codes: 0 written, 1 input refused, 2 reading or writing failed.\n";

struct Inputs {
    std::string bundle;
    std::string uninstaller;
    std::string output;
    CompressionSettings settings;
};

bool WantsHelp(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") return true;
    }
    return false;
}

// Parses the shared options. Returns -1 when the caller should go on, else an exit code.
int ReadInputs(const std::vector<std::string>& arguments, bool compressing, const char* help, Inputs& inputs) {
    if (WantsHelp(arguments)) {
        std::fputs(help, stdout);
        return kExitOk;
    }
    std::set<std::string> valued = {"bundle", "uninstaller", "output"};
    if (compressing) valued.insert({"block-size", "level", "threads"});
    const CommandLine line = ParseCommandLine(arguments, valued, {});
    std::string problem = line.error;
    if (problem.empty() && !line.positional.empty()) problem = "unexpected argument " + line.positional.front();
    for (const char* required : {"bundle", "uninstaller", "output"}) {
        if (problem.empty() && line.options.count(required) == 0) problem = std::string("--") + required + " is required";
    }
    if (problem.empty() && compressing) {
        std::uint64_t value = 0;
        auto it = line.options.find("block-size");
        if (it != line.options.end()) {
            if (!ParseCount(it->second, value) || value < kMinBlockSize || value > kMaxBlockSize) {
                problem = "--block-size must be between 65536 (64K) and 67108864 (64M)";
            } else {
                inputs.settings.blockSize = static_cast<std::uint32_t>(value);
            }
        }
        it = line.options.find("level");
        if (problem.empty() && it != line.options.end()) {
            if (!ParseCount(it->second, value) || value < 1 || value > 1000) {
                problem = "--level must be between 1 and 1000";
            } else {
                inputs.settings.level = static_cast<unsigned>(value);
            }
        }
        it = line.options.find("threads");
        if (problem.empty() && it != line.options.end()) {
            if (!ParseCount(it->second, value) || value < 1 || value > 1024) {
                problem = "--threads must be between 1 and 1024";
            } else {
                inputs.settings.threads = static_cast<unsigned>(value);
            }
        }
    }
    if (!problem.empty()) {
        Error(problem + " (see --help)");
        return kExitRefused;
    }
    inputs.bundle = line.options.at("bundle");
    inputs.uninstaller = line.options.at("uninstaller");
    inputs.output = line.options.at("output");
    return -1;
}

// An uninstaller that carries a payload would itself run as an installer once installed.
int CheckUninstaller(const std::string& path) {
    std::vector<std::uint8_t> image;
    std::string error;
    if (!ReadWholeFile(path, image, error)) {
        Error(error);
        return kExitFailed;
    }
    const RcdataResult payload = FindRcdata(image, qv::kPayloadResourceName);
    if (payload.status == RcdataLookup::Found) {
        Error(path + ": the uninstaller carries a QVPAYLOAD resource; pass the copy without a payload");
        return kExitRefused;
    }
    if (payload.status == RcdataLookup::NotPe) Warning(path + ": the uninstaller is not a Windows executable");
    if (payload.status == RcdataLookup::Damaged) Warning(path + ": the uninstaller's resource table is damaged");
    return -1;
}

// Lays the bundle out and builds the container image. -1 to go on, else an exit code.
int BuildContainer(const Inputs& inputs, std::vector<std::uint8_t>& image, std::size_t& fileCount) {
    Layout layout = LayOutBundle(inputs.bundle, inputs.uninstaller);
    for (const std::string& warning : layout.warnings) Warning(warning);
    if (!layout.failure.empty()) {
        Error(layout.failure);
        return kExitFailed;
    }
    if (!layout.refusals.empty()) {
        for (const std::string& refusal : layout.refusals) Error("refused: " + refusal);
        Error("nothing was written");
        return kExitRefused;
    }
    const int uninstallerCheck = CheckUninstaller(inputs.uninstaller);
    if (uninstallerCheck >= 0) return uninstallerCheck;

    std::string error;
    if (!WriteContainer(layout.files, image, error)) {
        Error(error);
        return kExitFailed;
    }
    // The installer's own parser must accept what was written.
    qv::Payload parsed;
    parsed.bytes = std::move(image);  // moved, not copied: the image can be large
    const bool parses = qv::ParseContainer(parsed, qv::Utf8ToUtf16Strict) && parsed.entries.size() == layout.files.size();
    image = std::move(parsed.bytes);
    if (!parses) {
        Error("internal error: the container just written does not parse");
        return kExitFailed;
    }
    fileCount = layout.files.size();
    return -1;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int PackCommand(const std::vector<std::string>& arguments) {
    Inputs inputs;
    const int parsed = ReadInputs(arguments, true, kPackHelp, inputs);
    if (parsed >= 0) return parsed;
    const auto start = std::chrono::steady_clock::now();

    std::vector<std::uint8_t> container;
    std::size_t fileCount = 0;
    const int built = BuildContainer(inputs, container, fileCount);
    if (built >= 0) return built;

    std::vector<std::uint8_t> compressed;
    std::string error;
    {
        ProgressLine progress("Compressing");
        if (!CompressPayload(container, inputs.settings, compressed, error,
                             [&](std::uint64_t done, std::uint64_t total) { progress.Update(done, total); })) {
            progress.Finish();
            Error("compression failed: " + error);
            return kExitFailed;
        }
    }
    if (compressed.size() > 0xFFFFFFFFull) {
        Error("the compressed payload would be " + Grouped(compressed.size()) +
              " bytes; a resource holds at most 4,294,967,295 bytes");
        return kExitRefused;
    }

    // A faulty encoder must never ship: decode with the installer's decoder and compare.
    if (!VerifyPayload(compressed, container, error)) {
        Error("internal error: " + error);
        return kExitFailed;
    }

    if (!WriteFileAtomically(inputs.output, compressed, error)) {
        Error(error);
        return kExitFailed;
    }
    const double ratio = static_cast<double>(container.size()) / static_cast<double>(compressed.size());
    std::printf("Packed %zu files: %s bytes into %s bytes (%.2f:1) in %.1f s -> %s\n", fileCount,
                Grouped(container.size()).c_str(), Grouped(compressed.size()).c_str(), ratio, Seconds(start),
                inputs.output.c_str());
    return kExitOk;
}

int ContainerCommand(const std::vector<std::string>& arguments) {
    Inputs inputs;
    const int parsed = ReadInputs(arguments, false, kContainerHelp, inputs);
    if (parsed >= 0) return parsed;

    std::vector<std::uint8_t> container;
    std::size_t fileCount = 0;
    const int built = BuildContainer(inputs, container, fileCount);
    if (built >= 0) return built;
    std::string error;
    if (!WriteFileAtomically(inputs.output, container, error)) {
        Error(error);
        return kExitFailed;
    }
    std::printf("Wrote the container of %zu files: %s bytes -> %s\n", fileCount, Grouped(container.size()).c_str(),
                inputs.output.c_str());
    return kExitOk;
}

void Error(const std::string& message) { std::fprintf(stderr, "qvpack: %s\n", message.c_str()); }
void Warning(const std::string& message) { std::fprintf(stderr, "qvpack: warning: %s\n", message.c_str()); }

}  // namespace qvpack
