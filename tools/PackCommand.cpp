// qvpack pack: bundle directory + uninstaller -> compressed payload file.
// qvpack container: the same layout written as the uncompressed container.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <thread>
#include <utility>

#include "common/Utf8.h"
#include "fs/Names.h"
#include "payload/Payload.h"
#include "tools/BundleLayout.h"
#include "tools/BundleShape.h"
#include "tools/CommandLine.h"
#include "tools/Commands.h"
#include "tools/Compression.h"
#include "tools/ContainerWriter.h"
#include "tools/ImageFacts.h"
#include "tools/LfsPointer.h"
#include "tools/MemoryBudget.h"
#include "tools/OutputFile.h"
#include "tools/PackingOrder.h"
#include "tools/PathLengthRule.h"
#include "tools/PayloadCheck.h"
#include "tools/PeRcdata.h"
#include "tools/PluginImage.h"
#include "tools/ProgressLine.h"
#include "tools/VersionText.h"

namespace qvpack {

namespace {

// Two commands share a front half: ReadInputs turns the arguments into Inputs, and BuildContainer
// lays the bundle out, checks it and builds the container in memory. Both return -1 to go on or an
// exit code, which the command passes back unchanged. The container command then writes that image
// as it is. The pack command settles the block size, lowers the thread count to the memory budget,
// compresses, decodes the result to compare it, and writes the payload followed by its check. The
// order matters, since each step relies on settings or buffers the earlier ones filled.
const char kPackHelp[] =
    "Usage: qvpack pack --bundle DIR --uninstaller EXE --output FILE\n"
    "                   [--version X.Y.Z] [--unusual-layout]\n"
    "                   [--block-size BYTES] [--level N] [--threads N]\n"
    "                   [--memory BYTES]\n"
    "\n"
    "Packs every regular file under DIR, with EXE placed at\n"
    "Contents\\Win64\\Uninstall Quorvel.exe, into one container, compresses it\n"
    "as a Compression API LZMS buffer and writes it to FILE (all or nothing).\n"
    "The result is the installer's QVPAYLOAD resource.\n"
    "\n"
    "  --bundle DIR        the bundle directory (Quorvel.ofx.bundle)\n"
    "  --uninstaller EXE   the uninstaller copy of the program (without a payload)\n"
    "  --output FILE       the payload file to write; its check (the CRC-32 that\n"
    "                      the installer carries as RCDATA 32) goes to FILE.crc32\n"
    "  --version X.Y.Z     the installer's version: the uninstaller must carry the\n"
    "                      same ProductVersion (the installed version is read\n"
    "                      from it)\n"
    "  --unusual-layout    pack a directory without Contents\\Win64\\*.ofx, which\n"
    "                      DaVinci Resolve cannot load, on purpose\n"
    "  --block-size BYTES  uncompressed bytes per block, 64K to 64M; a K or M\n"
    "                      suffix counts in 1024s (default: the fewest blocks of\n"
    "                      at most 64M, of one size, that keep the code together)\n"
    "  --level N           compression effort, 1 (fast) to 1000 (default 70)\n"
    "  --threads N         blocks compressed, then checked, at once (default: one\n"
    "                      per processor)\n"
    "  --memory BYTES      the memory packing may take, from 1M to 1024G; a K, M or\n"
    "                      G suffix counts in 1024s (default: 75% of the available\n"
    "                      memory). Each thread's compressor needs about nine\n"
    "                      times the block size: fewer threads are used when they\n"
    "                      would not fit, and a line says so before compressing;\n"
    "                      the bytes written stay the same\n"
    "\n"
    "A file that is a Git LFS pointer (the LFS objects not fetched) is refused.\n"
    "A plug-in Contents\\Win64\\*.ofx that is not an x64 DLL is refused; a bundle\n"
    "directory not named Quorvel.ofx.bundle is packed with a warning (it\n"
    "installs as Quorvel.ofx.bundle).\n"
    "Names that the installer or Windows would refuse, links, case-insensitive\n"
    "duplicates, an empty bundle, a directory that is not a bundle (its parent,\n"
    "its Contents folder), an uninstaller that is not a Windows executable or is\n"
    "of another version, and a bad version are refused with a message naming\n"
    "the problem, before anything is written.\n"
    "Exit codes: 0 packed, 1 input refused, 2 reading, writing or checking failed.\n";

// Names no compression options, because ReadInputs does not look at them when it is called for
// this command.
const char kContainerHelp[] =
    "Usage: qvpack container --bundle DIR --uninstaller EXE --output FILE\n"
    "                        [--version X.Y.Z] [--unusual-layout]\n"
    "\n"
    "Lays the bundle out exactly as 'qvpack pack' does and writes the\n"
    "uncompressed container image to FILE (for tests and benchmarks).\n"
    "Exit codes: 0 written, 1 input refused, 2 reading or writing failed.\n";

// What ReadInputs takes from the command line. PackCommand later fills in or lowers parts of
// settings, so the values there are the ones in force, not always the ones typed.
struct Inputs {
    std::string bundle;
    std::string uninstaller;
    std::string output;
    std::string version;  // empty: not given
    bool unusualLayout = false;
    // A blockSize of 0 means not given, and PackCommand then chooses one; a threads value of 0
    // means one per processor. The ranges checked in ReadInputs exclude 0, so a typed value cannot
    // be mistaken for a missing one.
    CompressionSettings settings;
    std::uint64_t memoryBudget = 0;  // 0: not given
};

// Looks at the raw arguments, so a help request is seen wherever it stands, even where an option's
// value would be.
bool WantsHelp(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") return true;
    }
    return false;
}

// Parses the shared options. Returns -1 when the caller should go on, else an exit code.
int ReadInputs(const std::vector<std::string>& arguments, bool compressing, const char* help, Inputs& inputs) {
    // Comes before parsing so that help is shown even when required options are missing or others
    // are wrong.
    if (WantsHelp(arguments)) {
        std::fputs(help, stdout);
        return kExitOk;
    }
    std::set<std::string> valued = {"bundle", "uninstaller", "output", "version"};
    // The container command has no compression step, so these options are registered for pack
    // alone, and the block that reads them below is skipped for the other command.
    if (compressing) valued.insert({"block-size", "level", "threads", "memory"});
    const CommandLine line = ParseCommandLine(arguments, valued, {"unusual-layout"});
    // The first problem found wins: each later check runs only while problem is still empty, so
    // one message is printed, not a chain of consequences.
    std::string problem = line.error;
    if (problem.empty() && !line.positional.empty()) problem = "unexpected argument " + line.positional.front();
    for (const char* required : {"bundle", "uninstaller", "output"}) {
        if (problem.empty() && line.options.count(required) == 0)
            problem = std::string("--") + required + " is required";
    }
    if (problem.empty() && compressing) {
        std::uint64_t value = 0;
        auto it = line.options.find("block-size");
        if (it != line.options.end()) {
            // The range check comes before the cast below: the upper limit, 67108864, fits in 32
            // bits, so the narrowing loses nothing. The same holds for the level and the thread
            // count.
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
        it = line.options.find("memory");
        if (problem.empty() && it != line.options.end()) {
            // Both ends are allowed: 1M gives 1048576, which equals the least budget and passes,
            // while 1048575 is refused.
            if (!ParseCount(it->second, value) || value < kLeastMemoryBudget || value > kMostMemoryBudget) {
                problem =
                    "--memory takes a byte count from 1M to 1024G, as a number of bytes or a number with K, M or G "
                    "(counted in 1024s), like 4G or 512M; not '" +
                    it->second + "'";
            } else {
                inputs.memoryBudget = value;
            }
        }
    }
    const auto version = line.options.find("version");
    if (problem.empty() && version != line.options.end()) {
        const std::string versionProblem = VersionTextProblem(version->second);
        if (!versionProblem.empty()) problem = "--version " + versionProblem;
        // Stored even when the text is bad, which does no harm: the problem set just above makes
        // the function return before a caller uses it.
        inputs.version = version->second;
    }
    if (!problem.empty()) {
        Error(problem + " (see --help)");
        return kExitRefused;
    }
    inputs.unusualLayout = line.flags.count("unusual-layout") != 0;
    // at() throws on a missing key, but the loop over the required options has already turned a
    // missing one into a problem and a return.
    inputs.bundle = line.options.at("bundle");
    inputs.uninstaller = line.options.at("uninstaller");
    inputs.output = line.options.at("output");
    return -1;
}

// What would make the uninstaller a wrong one, each with its fix. An
// uninstaller that carries a payload would itself run as an installer once
// installed; the installer learns which version is installed from the
// uninstaller's ProductVersion, so another version there would be reported
// after the next install. Empty when it is fine; `failure` when it cannot be read.
std::vector<std::string> UninstallerRefusals(const Inputs& inputs, std::string& failure) {
    const std::string& path = inputs.uninstaller;
    std::vector<std::uint8_t> image;
    // On a failed read the list is empty and failure is set, so the caller has to look at failure
    // before taking an empty list for a good uninstaller.
    if (!ReadWholeFile(path, image, failure)) return {};
    const std::string shown = DisplayName(path);
    const RcdataResult payload = FindRcdata(image, qv::kPayloadResourceName);
    // Returned alone, as is the damaged table below: without a readable executable, the payload
    // and version checks that follow would have nothing to judge.
    if (payload.status == RcdataLookup::NotPe) {
        return {shown +
                ": the uninstaller is not a Windows executable: pass \"Uninstall Quorvel.exe\" as the "
                "Windows build makes it (scripts/build does this)"};
    }
    if (payload.status == RcdataLookup::Damaged) {
        return {shown + ": the uninstaller's resource table is damaged: build the uninstaller again"};
    }
    std::vector<std::string> refusals;
    // Added to the list instead of returned, so a wrong version in the same file is reported in
    // the same run.
    if (payload.status == RcdataLookup::Found) {
        refusals.push_back(shown + ": the uninstaller carries a QVPAYLOAD resource; pass the copy without a payload");
    }
    const ImageFacts facts = ReadImageFacts(image);
    // With --version the two texts must be equal character for character. Without it a
    // ProductVersion only has to be well formed, and an uninstaller that has none is accepted.
    if (!inputs.version.empty()) {
        if (!facts.hasVersion) {
            refusals.push_back(shown +
                               ": the uninstaller has no ProductVersion, so the installer could not tell "
                               "which version is installed: build it with QV_VERSION=" +
                               inputs.version);
        } else if (facts.productVersion != inputs.version) {
            refusals.push_back(shown + ": the uninstaller is version " + DisplayName(facts.productVersion) +
                               ", the installer " + inputs.version + ": build the uninstaller of " + inputs.version +
                               " (scripts/build --version " + inputs.version + " builds both)");
        }
    } else if (facts.hasVersion) {
        const std::string problem = VersionTextProblem(facts.productVersion);
        if (!problem.empty()) refusals.push_back(shown + ": the uninstaller's ProductVersion " + problem);
    }
    return refusals;
}

// Lays the bundle out and builds the container image. -1 to go on, else an
// exit code. `leadingCode` is the size of the image up to the end of its last code file.
int BuildContainer(const Inputs& inputs, std::vector<std::uint8_t>& image, std::size_t& fileCount,
                   std::uint64_t& leadingCode) {
    Layout layout = LayOutBundle(inputs.bundle, inputs.uninstaller);
    for (const std::string& warning : layout.warnings) Warning(warning);
    // A failure means the input could not be examined and ends with exit code 2; refusals mean it
    // was examined and found unfit, exit code 1. Failures are reported first and leave the
    // collected refusals unprinted.
    if (!layout.failure.empty()) {
        Error(layout.failure);
        return kExitFailed;
    }
    const std::string nameWarning = BundleNameWarning(inputs.bundle);
    if (!nameWarning.empty()) Warning(nameWarning);
    // Refusals from this and the following checks gather in one list, so a user sees them together
    // instead of mending one per run.
    std::vector<std::string> refusals = layout.refusals;
    if (!inputs.unusualLayout) {
        std::vector<LaidOutFile> own;
        for (const LaidOutFile& file : layout.files) {
            // The uninstaller is recognised by its source path and left out, so the shape is
            // judged on what the bundle directory itself supplied.
            if (file.source != inputs.uninstaller) own.push_back(file);
        }
        const std::string shape = BundleShapeProblem(inputs.bundle, own);
        if (!shape.empty()) refusals.push_back(shape);
    }
    std::vector<std::u16string> names;
    // The lenient conversion serves for this length check; the parse at the end of the function
    // uses the strict one.
    for (const LaidOutFile& file : layout.files) names.push_back(qv::Utf8ToUtf16Lenient(file.name));
    const std::string tooLong = PathLengthRefusal(names);
    if (!tooLong.empty()) refusals.push_back(tooLong);
    std::string failure;
    const std::vector<std::string> pointers = LfsPointerRefusals(layout.files, failure);
    // LfsPointerRefusals returns an empty list when a file cannot be read, so failure is what
    // tells that apart from a layout without pointers. It is still empty after this point, which
    // the next check relies on.
    if (!failure.empty()) {
        Error(failure);
        return kExitFailed;
    }
    refusals.insert(refusals.end(), pointers.begin(), pointers.end());
    // A plug-in that is a pointer is not yet the file to judge: the pointer's refusal says what to do.
    const std::vector<std::string> plugins =
        pointers.empty() ? PluginImageProblems(layout.files, failure) : std::vector<std::string>();
    if (!failure.empty()) {
        Error(failure);
        return kExitFailed;
    }
    refusals.insert(refusals.end(), plugins.begin(), plugins.end());
    const std::vector<std::string> uninstaller = UninstallerRefusals(inputs, failure);
    // A missing uninstaller is already among the layout's refusals.
    if (!failure.empty() && layout.refusals.empty()) {
        Error(failure);
        return kExitFailed;
    }
    // When the uninstaller could not be read this adds nothing, but the layout's own refusals are
    // then in the list and still stop the run below.
    refusals.insert(refusals.end(), uninstaller.begin(), uninstaller.end());
    if (!refusals.empty()) {
        for (const std::string& refusal : refusals) Error("refused: " + refusal);
        Error("nothing was written");
        return kExitRefused;
    }

    std::string error;
    std::size_t codeFiles = 0;
    // The order of the files must be settled before the container is written, and || guarantees
    // it: WriteContainer runs second, and not at all if ordering fails. The image then follows the
    // order of layout.files, with the code files at the front.
    if (!OrderForCompression(layout.files, codeFiles, error) || !WriteContainer(layout.files, image, error)) {
        Error(error);
        return kExitFailed;
    }
    // The size a container of the first codeFiles files alone would have. With 40 files of which 3
    // are code, it is computed over those 3; ChooseBlockSize uses it to keep the code in one block
    // where that fits.
    leadingCode = ContainerSize({layout.files.begin(), layout.files.begin() + static_cast<std::ptrdiff_t>(codeFiles)});
    // The installer's own parser must accept what was written.
    qv::Payload parsed;
    parsed.bytes = std::move(image);  // moved, not copied: the image can be large
    // Comparing the number of entries as well catches a container that parses but yields more or
    // fewer files than were laid out.
    const bool parses =
        qv::ParseContainer(parsed, qv::Utf8ToUtf16Strict) && parsed.entries.size() == layout.files.size();
    // Moved back before the result is looked at: the caller compresses or writes this buffer, and
    // without this line it would be left with a moved-from one.
    image = std::move(parsed.bytes);
    if (!parses) {
        Error("internal error: the container just written does not parse");
        return kExitFailed;
    }
    fileCount = layout.files.size();
    return -1;
}

// Fewer threads than asked for (or than processors) when their compressors
// would not fit in the memory budget, said in one line; the output is the same.
void LimitThreadsToMemory(Inputs& inputs, std::uint64_t containerSize) {
    // Must not be 0, as the next line divides by it; PackCommand replaces a missing block size
    // before calling this.
    const std::uint64_t blockSize = inputs.settings.blockSize;
    // Rounds up, so a last partial block counts: 100 MiB in blocks of 64 MiB makes 2. An empty
    // container counts as 1 to keep the thread count above zero.
    const std::uint64_t blocks = containerSize == 0 ? 1 : (containerSize + blockSize - 1) / blockSize;
    // hardware_concurrency may return 0 when the number is not known, hence the floor of 1.
    unsigned wanted =
        inputs.settings.threads != 0 ? inputs.settings.threads : std::max(1u, std::thread::hardware_concurrency());
    // A block is compressed by one thread, so threads beyond the number of blocks would have no
    // work. Without this cap, 16 processors and 2 blocks could announce a reduction that changes
    // nothing.
    if (wanted > blocks) wanted = static_cast<unsigned>(blocks);
    std::uint64_t budget = inputs.memoryBudget;
    std::string whose = "--memory";
    if (budget == 0) {
        const std::uint64_t available = AvailableMemory();
        if (available == 0) return;  // unknown: nothing to go by
        // Dividing first keeps the product from overflowing; the rounding costs less than 75
        // bytes.
        budget = available / 100 * kDefaultMemoryPercent;
        whose = std::to_string(kDefaultMemoryPercent) + "% of the available memory; --memory sets another";
    }
    // Example: a 400 MiB container has a fixed part of 400 + 200 + 32 = 632 MiB. If a thread needs
    // 576 MiB and the budget is 2048 MiB, three threads would take 2360 and two take 1784, so the
    // choice is 2.
    const ThreadChoice choice =
        ThreadsWithinBudget(containerSize, inputs.settings.blockSize, inputs.settings.level, wanted, budget);
    // Nothing is stored or printed when the wanted number fits: a threads setting of 0 stays 0 and
    // keeps its meaning of one per processor.
    if (choice.threads >= wanted) return;
    std::printf(
        "Compressing on %u thread%s instead of %u to stay within the memory budget of %s (%s): each thread "
        "needs about %s for blocks of %s, the container and its copies about %s%s\n",
        choice.threads, choice.threads == 1 ? "" : "s", wanted, MemoryText(budget).c_str(), whose.c_str(),
        MemoryText(choice.perThread).c_str(), MemoryText(blockSize).c_str(),
        MemoryText(FixedPackingMemory(containerSize)).c_str(),
        choice.peak > budget ? "; that is more than the budget, but one thread is the least" : "");
    // Now, before compressing starts: the progress lines go to standard error,
    // unbuffered, and in a log this line would otherwise come after them.
    std::fflush(stdout);
    // This lowered number also governs the check after compression, which is given the same
    // setting.
    inputs.settings.threads = choice.threads;
}

// A steady clock cannot jump when the system time is set, so the elapsed time does not come out
// negative or inflated.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

// Nothing reaches the output path until the compressed bytes have been decoded and compared, so a
// refusal or failure up to that point leaves an existing file there as it was.
int PackCommand(const std::vector<std::string>& arguments) {
    Inputs inputs;
    const int parsed = ReadInputs(arguments, true, kPackHelp, inputs);
    if (parsed >= 0) return parsed;
    // Started after the options are read, so the time reported at the end covers laying out,
    // compressing, checking and writing.
    const auto start = std::chrono::steady_clock::now();

    std::vector<std::uint8_t> container;
    std::size_t fileCount = 0;
    std::uint64_t leadingCode = 0;
    const int built = BuildContainer(inputs, container, fileCount, leadingCode);
    if (built >= 0) return built;
    // Has to wait for the container, because the choice depends on its size and on where its code
    // ends. It also has to precede the thread limit and the block count, which both divide by the
    // block size.
    if (inputs.settings.blockSize == 0) inputs.settings.blockSize = ChooseBlockSize(container.size(), leadingCode);
    LimitThreadsToMemory(inputs, container.size());

    std::vector<std::uint8_t> compressed;
    std::string error;
    {
        // Rounded up like the count in LimitThreadsToMemory, so a partial last block is part of
        // the total shown.
        const std::size_t blocks = (container.size() + inputs.settings.blockSize - 1) / inputs.settings.blockSize;
        ProgressLine progress("Compressing", blocks, container.size());
        if (!CompressPayload(container, inputs.settings, compressed, error,
                             [&](std::size_t blocksDone, std::size_t blocksTotal, std::uint64_t bytesDone,
                                 std::uint64_t bytesTotal) {
                                 progress.BlockDone(blocksDone, blocksTotal, bytesDone, bytesTotal);
                             })) {
            // The progress line and Error share standard error, so the line is ended before the
            // message is printed.
            progress.Finish();
            Error("compression failed: " + error);
            return kExitFailed;
        }
    }
    // A resource's size is a 32-bit field in the executable, so 4,294,967,295 bytes still pass and
    // one more is refused. This counts as refused input, exit code 1, because the bundle is too
    // large rather than a step having failed.
    if (compressed.size() > 0xFFFFFFFFull) {
        Error("the compressed payload would be " + Grouped(compressed.size()) +
              " bytes; a resource holds at most 4,294,967,295 bytes");
        return kExitRefused;
    }

    // A faulty encoder must never ship: decode with the installer's decoder and compare.
    if (!VerifyPayload(compressed, container, error, inputs.settings.threads)) {
        Error("internal error: " + error);
        return kExitFailed;
    }

    // Written to the path given by --output; the check goes to the path PayloadCheckPath derives
    // from the same name, which keeps the two side by side.
    if (!WriteFileAtomically(inputs.output, compressed, error)) {
        Error(error);
        return kExitFailed;
    }
    // Written second: a check left from an earlier payload would make every
    // installer built from this one refuse to install, never install damage.
    if (!WriteFileAtomically(PayloadCheckPath(inputs.output), PayloadCheck(compressed), error)) {
        Error(error);
        return kExitFailed;
    }
    const double ratio = static_cast<double>(container.size()) / static_cast<double>(compressed.size());
    std::printf("Packed %zu files: %s bytes into %s bytes (%.2f:1) in %.1f s -> %s\n", fileCount,
                Grouped(container.size()).c_str(), Grouped(compressed.size()).c_str(), ratio, Seconds(start),
                inputs.output.c_str());
    return kExitOk;
}

// Shares the layout, the refusals and the parse test with pack, so what it writes is the same
// image that pack would compress. It needs no block size, so leadingCode is filled but not used,
// and no check file is written beside the output.
int ContainerCommand(const std::vector<std::string>& arguments) {
    Inputs inputs;
    const int parsed = ReadInputs(arguments, false, kContainerHelp, inputs);
    if (parsed >= 0) return parsed;

    std::vector<std::uint8_t> container;
    std::size_t fileCount = 0;
    std::uint64_t leadingCode = 0;
    const int built = BuildContainer(inputs, container, fileCount, leadingCode);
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

// Both messages go to standard error, which leaves standard output to the help and result lines.
// The text is passed as an argument to "%s", so a percent sign in a file name is printed as it is
// and not read as a format.
void Error(const std::string& message) { std::fprintf(stderr, "qvpack: %s\n", message.c_str()); }
void Warning(const std::string& message) { std::fprintf(stderr, "qvpack: warning: %s\n", message.c_str()); }

}  // namespace qvpack
