// The install benchmark's two measured programs, each run in a process of its own by
// bench/install-bench, which turns their figures into ratios:
//
//   qvinstallbench floor PAYLOAD DIR
//       the least an install can cost: decode the payload stream with lzms::DecodeBuffer into a
//       buffer allocated beforehand, then write every file of the container with plain POSIX
//       open/write/close into the fresh directory DIR;
//   qvinstallbench install PAYLOAD DIR
//       the real install transaction, InstallBundle on the emulated backend with DIR as the sandbox
//       of the emulated machine, and the peak memory of a process that does nothing else.
//
// PAYLOAD is the QVPAYLOAD stream (what the packager embeds). Both print "key value" lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/Flows.h"
#include "common/RunSettings.h"
#include "lzms/Lzms.h"
#include "platform/emulated/EmulatedPlatform.h"
#include "transactions/Transactions.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "qvinstallbench: %s\n", message.c_str());
    std::exit(1);
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot open " + path);
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    std::vector<std::uint8_t> bytes(size);  // one allocation: no transient copy counts as peak memory
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
        Fail("cannot read " + path);
    return bytes;
}

std::uint64_t DeclaredSize(const std::vector<std::uint8_t>& stream) {
    lzms::BufferHeader header;
    if (!lzms::ReadBufferHeader(stream.data(), stream.size(), &header)) Fail("not a Compression API LZMS stream");
    return header.totalSize;
}

// A field of /proc/self/status in bytes (VmRSS, VmHWM).
std::uint64_t StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
            return std::stoull(line.substr(length + 1)) * 1024;  // the kernel gives kB
        }
    }
    Fail(std::string("no ") + field + " in /proc/self/status");
}

std::uint64_t ReadLe(const std::uint8_t* p, int width) {
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value |= std::uint64_t{p[i]} << (8 * i);
    return value;
}

struct Tally {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// The plain copy: every file of the container, in container order, written whole with write().
// The container was validated by the packager; the checks here only keep a damaged file from
// sending the benchmark past the end of its buffer.
Tally WriteContainer(const std::vector<std::uint8_t>& image, const std::filesystem::path& dir) {
    Tally tally;
    if (image.size() < 12 || std::memcmp(image.data(), "QVPAYLD1", 8) != 0) Fail("not a QVPAYLD1 container");
    const std::uint64_t count = ReadLe(image.data() + 8, 4);
    std::size_t at = 12;
    std::filesystem::path lastDirectory;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (image.size() - at < 2) Fail("container ends early");
        const auto nameLength = static_cast<std::size_t>(ReadLe(&image[at], 2));
        at += 2;
        if (image.size() - at < nameLength + 8) Fail("container ends early");
        std::string name(reinterpret_cast<const char*>(&image[at]), nameLength);
        at += nameLength;
        const std::uint64_t size = ReadLe(&image[at], 8);
        at += 8;
        if (image.size() - at < size) Fail("container ends early");
        for (char& c : name) {
            if (c == '\\') c = '/';
        }
        const std::filesystem::path target = dir / name;
        if (target.parent_path() != lastDirectory) {
            lastDirectory = target.parent_path();
            std::filesystem::create_directories(lastDirectory);
        }
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) Fail("cannot create " + target.string());
        std::uint64_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, &image[at + done], static_cast<std::size_t>(size - done));
            if (n <= 0) Fail("cannot write " + target.string());
            done += static_cast<std::uint64_t>(n);
        }
        ::close(fd);
        at += size;
        ++tally.files;
        tally.bytes += size;
    }
    if (at != image.size()) Fail("bytes after the last entry");
    return tally;
}

// Files and bytes below a directory, to show that the install wrote what the floor wrote.
Tally CountTree(const std::filesystem::path& dir) {
    Tally tally;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        ++tally.files;
        tally.bytes += entry.file_size();
    }
    return tally;
}

void FreshDirectory(const std::string& dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    std::filesystem::create_directories(dir);
}

int RunFloor(const std::string& payloadPath, const std::string& dir) {
    const std::vector<std::uint8_t> stream = ReadWholeFile(payloadPath);
    // Ready before the clock starts. What a fresh buffer costs (the kernel's first touch of
    // every page, which any install pays) is timed on its own, for the report.
    const auto allocating = Clock::now();
    std::vector<std::uint8_t> image(DeclaredSize(stream));
    const auto allocated = Clock::now();
    FreshDirectory(dir);

    const auto start = Clock::now();
    if (!lzms::DecodeBuffer(stream.data(), stream.size(), image.data(), image.size()))
        Fail("the payload does not decode");
    const auto decoded = Clock::now();
    const Tally tally = WriteContainer(image, dir);
    const auto written = Clock::now();

    std::printf("decode_seconds %.6f\n", Seconds(start, decoded));
    std::printf("write_seconds %.6f\n", Seconds(decoded, written));
    std::printf("floor_seconds %.6f\n", Seconds(start, written));
    std::printf("fresh_buffer_seconds %.6f\n", Seconds(allocating, allocated));
    std::printf("uncompressed_bytes %llu\n", static_cast<unsigned long long>(image.size()));
    std::printf("files %llu\n", static_cast<unsigned long long>(tally.files));
    std::printf("file_bytes %llu\n", static_cast<unsigned long long>(tally.bytes));
    return 0;
}

int RunInstall(const std::string& payloadPath, const std::string& dir) {
    const std::u16string pluginsDir = u"C:\\Program Files\\Common Files\\OFX\\Plugins";
    emulated::Reset(dir);
    emulated::SetModulePath(u"C:\\Users\\admin\\Downloads\\Quorvel-for-DaVinci-Resolve-windows.exe");
    emulated::SetConsole(true);
    qv::RunSettings settings;
    settings.quiet = true;  // no dialog: the success report becomes a console line
    qv::SetRunSettings(settings);

    std::vector<std::uint8_t> stream = ReadWholeFile(payloadPath);
    const std::uint64_t compressed = stream.size();
    const std::uint64_t uncompressed = DeclaredSize(stream);
    // The resource stands for the mapped executable image, which a real process also holds.
    emulated::SetResource(u"QVPAYLOAD", std::move(stream));
    const std::uint64_t rssBefore = StatusBytes("VmRSS");

    const auto start = Clock::now();
    const int exitCode = qv::InstallAndReport(pluginsDir, u"1.0.1");
    const auto end = Clock::now();
    const std::uint64_t peak = StatusBytes("VmHWM");

    if (exitCode != 0) {
        for (const auto& line : emulated::ConsoleWrites()) std::fprintf(stderr, "%s", emulated::U8(line).c_str());
        Fail("InstallBundle returned " + std::to_string(exitCode));
    }
    const Tally tally = CountTree(emulated::LinuxPath(pluginsDir + u"\\Quorvel.ofx.bundle"));

    std::printf("install_seconds %.6f\n", Seconds(start, end));
    std::printf("compressed_bytes %llu\n", static_cast<unsigned long long>(compressed));
    std::printf("uncompressed_bytes %llu\n", static_cast<unsigned long long>(uncompressed));
    std::printf("rss_before_install_bytes %llu\n", static_cast<unsigned long long>(rssBefore));
    std::printf("peak_bytes %llu\n", static_cast<unsigned long long>(peak));
    std::printf("files %llu\n", static_cast<unsigned long long>(tally.files));
    std::printf("file_bytes %llu\n", static_cast<unsigned long long>(tally.bytes));
    return 0;
}

}  // namespace

const char kUsage[] =
    "Usage: qvinstallbench floor|install PAYLOAD DIR\n"
    "\n"
    "The install benchmark's measured program (bench/install-bench runs it):\n"
    "'install' installs PAYLOAD into DIR on the emulated machine, 'floor' only\n"
    "reads and writes its bytes; each prints its times and sizes.\n";

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "floor") == 0) return RunFloor(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "install") == 0) return RunInstall(argv[2], argv[3]);
    std::fputs(kUsage, stderr);
    return 2;
}
