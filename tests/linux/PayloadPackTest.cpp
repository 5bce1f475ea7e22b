// The packager, qvpack, run as the build runs it: packing bundle directories
// into payloads that the installer's loader accepts, refusing what the
// installer or Windows would refuse, and inspecting built installers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lzms/Lzms.h"
#include "payload/Payload.h"
#include "platform/emulated/EmulatedPlatform.h"
#include "tests/linux/PayloadImages.h"
#include "tests/linux/PeImages.h"
#include "tests/linux/Sandbox.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Bytes;

// What one run of qvpack left behind. The tests read the exit code as 0 for success, 1 for a
// refusal or a damaged installer, and 2 for a file that cannot be opened or written. After
// RunTogether, err stays empty because both streams land in out.
struct Result {
    // Stays -1 when the run could not be started on a terminal, and is set to -1 when the process
    // was ended by a signal. No test expects -1, so both cases fail the exit code check.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file. Tests that
// compare two files therefore check the exit codes of the runs that wrote them first, or two
// absent outputs would compare as equal.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Goes through char and back to unsigned bytes. The conversion is modulo 256, so a byte such as
// 0xE5, negative where char is signed, comes out as 0xE5 again.
Bytes ReadBytes(const fs::path& path) {
    const std::string text = ReadText(path);
    return Bytes(text.begin(), text.end());
}

// Creates the directories on the way and replaces a file that is already there. Tests rely on
// both: they name deep paths in bundles that do not exist yet, and overwrite the plug-in or the
// uninstaller that the fixture wrote. Binary mode keeps zero bytes and line ends as given.
void WriteBytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

void WriteBytes(const fs::path& path, const Bytes& bytes) { WriteBytes(path, std::string(bytes.begin(), bytes.end())); }

// The MZ and PE file headers of an image for `machine` with `characteristics`:
// what qvpack reads to tell an x64 DLL from other files.
std::string PeHeader(std::uint16_t machine, std::uint16_t characteristics) {
    // All other fields stay zero, and the image has no section table or code. It serves checks
    // that stop at the file headers; it is not a DLL that Windows could load.
    std::string image(0x200, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    // The four bytes at 0x3C hold the file offset of the PE signature, little-endian. Only the low
    // byte needs setting, because 0x40 fits in it and the other three are already zero.
    image[0x3C] = 0x40;
    // The length is given because the literal holds zero bytes: built from the pointer alone, the
    // string would end after "PE", and replace would then shorten the image by two bytes and shift
    // the fields behind it.
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    // The machine field follows the four signature bytes, at 0x40 + 4 = 0x44, low byte first:
    // 0x8664 is stored as 0x64, 0x86.
    image[0x44] = static_cast<char>(machine & 0xFF);
    image[0x45] = static_cast<char>(machine >> 8);
    // The characteristics are the last two bytes of the 20-byte file header, at 0x40 + 4 + 18 =
    // 0x56. For 0x2022 they become 0x22, 0x20; the DLL flag 0x2000 is thus in the second byte.
    image[0x56] = static_cast<char>(characteristics & 0xFF);
    image[0x57] = static_cast<char>(characteristics >> 8);
    return image;
}

// A plug-in as the linker makes it for x64 Windows: a DLL (IMAGE_FILE_DLL) for AMD64.
std::string X64Dll() { return PeHeader(0x8664, 0x2022); }

// qvpack lives in the same build tree, in tools/ beside tests/linux/.
fs::path QvpackPath() {
    // The link gives the test program's own path, whatever the current directory is. For
    // build/tests/linux/program the three parent steps give build/tests/linux, build/tests and
    // build, and the packager is then build/tools/qvpack. Moving either program in the build tree
    // breaks this.
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path() / "tools" / "qvpack";
}

// The fixture for tests that run qvpack as a separate process. Each test starts with an empty
// directory that holds just a valid uninstaller of version 2.3.0; bundles, outputs and the
// captured streams go below the same directory, and TearDown removes it all. Payloads are judged
// either by qvpack's messages and exit code, or by loading them in this process through the
// emulated platform.
class PayloadPack : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so an unbuilt packager is
        // reported once per test with its path, and not as a row of exit codes of 127.
        ASSERT_TRUE(fs::exists(QvpackPath())) << "qvpack is not built: " << QvpackPath();
        dir_ = qvtest::SandboxFor("files");
        // TearDown does not run when an earlier test process was killed, so leftovers are removed
        // here too. An old payload.bin would break the many checks that a refused run writes no
        // output.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        uninstaller_ = dir_ / "Uninstall Quorvel.exe";
        // The resource has a name other than QVPAYLOAD on purpose, since an uninstaller that
        // carries a payload is refused. Version 2.3.0 is what the version tests count on: they
        // pass 2.5.0 as a mismatch, 2.3.0 as a match, and expect inspect to report 2.3.0 inside an
        // installer of 2.4.0.
        uninstallerBytes_ = qvtest::PeWithRcdata({{u"QVOTHER", {1, 2, 3}}}, qvtest::VersionBlock(u"2.3.0"));
        WriteBytes(uninstaller_, uninstallerBytes_);
        qvtest::FreshMachine(qvtest::SandboxFor("machine"));
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts qvpack directly, without a shell, so spaces, quotes and asterisks in arguments reach
    // it as they are. Output goes to files and not to pipes: the child can write any amount while
    // the parent only waits. Each call overwrites stdout.txt and stderr.txt, so the text is copied
    // into the Result before returning.
    Result Run(const std::vector<std::string>& arguments) {
        const fs::path out = dir_ / "stdout.txt";
        const fs::path err = dir_ / "stderr.txt";
        const pid_t child = fork();
        if (child == 0) {
            const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Descriptors 1 and 2 survive the exec, so qvpack writes into the two files without
            // knowing of them.
            dup2(outFd, 1);
            dup2(errFd, 2);
            std::vector<std::string> all = {QvpackPath().string()};
            all.insert(all.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            // These pointers lead into the strings of `all`, so `all` must not change or grow
            // between here and execv. The array takes non-const char pointers, as execv declares
            // them, hence &argument[0].
            for (std::string& argument : all) argv.push_back(&argument[0]);
            // execv finds the end of the argument list by this null pointer.
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only when execv fails. _exit leaves out the exit handlers and stream
            // flushing of the copied test process, which would otherwise print its buffered output
            // twice. 127 differs from the codes 0, 1 and 2 that tests expect.
            _exit(127);
        }
        int status = 0;
        // The streams are read only after this wait; before it the files could be incomplete.
        waitpid(child, &status, 0);
        Result result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = ReadText(out);
        result.err = ReadText(err);
        return result;
    }

    // Standard output and standard error into one place, as a build's log or
    // terminal gets them: a file, or with `terminal` a pseudo-terminal.
    Result RunTogether(const std::vector<std::string>& arguments, bool terminal) {
        const fs::path log = dir_ / "together.txt";
        int master = -1;
        int sink = -1;
        if (terminal) {
            int slave = -1;
            // No child exists yet at this point, so there is nothing to wait for. The default exit
            // code of -1 makes the caller's assertion fail.
            if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return Result{};
            sink = slave;
        } else {
            sink = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        const pid_t child = fork();
        if (child == 0) {
            // Both descriptors are copies of one open file and share its write position. Text from
            // the two streams is therefore stored in the order it was written; two separate opens
            // of the log would overwrite each other from the start.
            dup2(sink, 1);
            dup2(sink, 2);
            std::vector<std::string> all = {QvpackPath().string()};
            all.insert(all.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (std::string& argument : all) argv.push_back(&argument[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // On a terminal the read loop below ends only when nobody holds the terminal's other end
        // any more. The parent's own copy must be closed first, or the loop would wait for ever
        // after the child has exited.
        close(sink);
        Result result;
        if (terminal) {
            char buffer[4096];
            // Read until the child's end of the terminal is closed (EIO), so that it never blocks on a full one.
            for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) result.out.append(buffer, n);
            close(master);
        }
        int status = 0;
        // Comes after the reading on purpose: waiting first could hang, with the child blocked on
        // a full terminal and the parent blocked on the child.
        waitpid(child, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // The log is complete only once the child has ended, so unlike the terminal it is read
        // after the wait.
        if (!terminal) result.out = ReadText(log);
        return result;
    }

    // Passes the fixture's uninstaller by path, so a test tries another uninstaller by rewriting
    // or removing that file before the call. Extra arguments come last, after the three options
    // that a normal run needs.
    Result Pack(const fs::path& bundle, const fs::path& output, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {
            "pack", "--bundle", bundle.string(), "--uninstaller", uninstaller_.string(), "--output", output.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return Run(arguments);
    }

    // A small bundle: the plug-in and one more file.
    fs::path GoodBundle(const std::string& name = "bundle") {
        // The name may have several parts, such as "parent/Quorvel.ofx.bundle". A second call with
        // the same name rewrites the two files and leaves others in place, so tests that need an
        // unmixed bundle choose a new name.
        const fs::path bundle = dir_ / name;
        WriteBytes(bundle / "Contents" / "Info.plist", std::string("<plist/>"));
        WriteBytes(bundle / "Contents" / "Win64" / "Quorvel.ofx", X64Dll());
        return bundle;
    }

    // Lies in the source tree, so tests only read it; the one that needs changes copies it into
    // dir_ first.
    static fs::path SampleBundle() { return fs::path(QV_SOURCE_DIR) / "sample" / "Quorvel.ofx.bundle"; }

    fs::path dir_;
    fs::path uninstaller_;
    // Kept beside the file on disk so that a test can compare the packed entry with it, or restore
    // the file after trying another uninstaller.
    Bytes uninstallerBytes_;
};

// Every file below `root`, by its container name.
std::map<std::string, std::string> FilesOf(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Directories are skipped because the payload lists files only; an empty directory
        // therefore has no counterpart here.
        if (!entry.is_regular_file()) continue;
        std::string name = fs::relative(entry.path(), root).string();
        // The container uses Windows separators: Contents/Info.plist on disk becomes
        // Contents\Info.plist, which can be compared with an entry's path directly.
        std::replace(name.begin(), name.end(), '/', '\\');
        files[name] = ReadText(entry.path());
    }
    return files;
}

// The full way round: pack the sample, hand the result to the installer's own loader, and compare
// names and contents with the files on disk. Using the real loader means that a format on which
// the packager alone agrees with itself does not pass.
TEST_F(PayloadPack, SampleLoadsThroughTheInstallersLoader) {
    const fs::path payloadFile = dir_ / "payload.bin";
    const Result packed = Pack(SampleBundle(), payloadFile);
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    // The count takes in the uninstaller that qvpack adds to the bundle's own files.
    EXPECT_NE(packed.out.find("Packed 7 files"), std::string::npos) << packed.out;

    const Bytes payload = ReadBytes(payloadFile);
    // Fatal, because the next check builds a range of the first four bytes, which must exist.
    ASSERT_GE(payload.size(), 24u);
    EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 4), (Bytes{0x0A, 0x51, 0xE5, 0xC0}));
    // LoadPayload takes no bytes as an argument: it finds the payload as a resource of this name,
    // so the resource must be set before the call.
    emulated::SetResource(qv::kPayloadResourceName, payload);
    qv::Payload loaded;
    ASSERT_TRUE(qv::LoadPayload(loaded));

    std::map<std::string, std::string> expected = FilesOf(SampleBundle());
    // Assigned by key, so the file passed as --uninstaller is expected here whether or not the
    // sample holds one of the same name.
    expected["Contents\\Win64\\Uninstall Quorvel.exe"] =
        std::string(uninstallerBytes_.begin(), uninstallerBytes_.end());
    std::vector<std::string> names;
    std::map<std::string, std::string> actual;
    for (const qv::PayloadEntry& entry : loaded.entries) {
        names.push_back(emulated::U8(entry.path));
        actual[names.back()] = std::string(reinterpret_cast<const char*>(entry.data), entry.size);
    }
    // Comparing maps shows lost, added and altered files at once but says nothing of their order,
    // which the next test covers.
    EXPECT_EQ(actual, expected);
}

// Files that look alike are packed side by side, code first, so that LZMS
// blocks hold one kind of data; the order comes from names and contents alone.
TEST_F(PayloadPack, OrdersEntriesByKindThenExtensionThenName) {
    // Writes files whose names and contents disagree in places, then compares the loaded entries
    // with the order of the table.
    const fs::path bundle = dir_ / "bundle";
    // Two letters and some zeros, without a PE header, are enough to be sorted with the code. The
    // check for a real x64 DLL does not concern z.dll, since it is not an .ofx file.
    const std::string mz = std::string("MZ") + std::string(100, '\0');
    // The literal is split because a hex escape takes every hex digit that follows: in "\x7fELF"
    // the E would be read as part of the number. The length 7 counts 0x7F, the three letters and
    // the three bytes after them.
    const std::string elf = std::string(
                                "\x7f"
                                "ELF\x02\x01\x01",
                                7) +
                            std::string(100, '\0');
    // The length is written out to say that exactly the eight bytes of the PNG signature are
    // meant, before the filler.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(50, 'x');
    const std::string binary = std::string("QVMODEL") + std::string(20, '\0') + "weights";
    // Four kinds follow one another: code (dll, exe, ofx, so), text (json, plist, txt), other
    // binary data (bin), and data that is already compressed (bin, png). Extensions sort without
    // regard to case, so a.TXT stands with empty.txt and before it by name. The two .bin files
    // land in different kinds because the content decides, and an empty file counts as text.
    const struct {
        const char* name;  // container name, in the expected order
        std::string content;
    } kFiles[] = {
        {"Contents\\Win64\\z.dll", mz},
        {"Contents\\Win64\\Uninstall Quorvel.exe", ""},  // the uninstaller, a PE image
        {"Contents\\Win64\\A.ofx", X64Dll()},
        {"Contents\\Resources\\lib.so", elf},
        {"Contents\\Resources\\b.json", "{\"gain\": 1}\n"},
        {"Contents\\Info.plist", "<plist/>\n"},
        {"Contents\\Resources\\a.TXT", "readme\r\n\tindented\n"},
        {"Contents\\Resources\\empty.txt", ""},
        {"Contents\\Resources\\m.bin", binary},
        {"Contents\\Resources\\i.bin", png},  // compressed by its content, whatever its name
        {"Contents\\Resources\\a.png", png},
    };
    for (const auto& file : kFiles) {
        std::string path = file.name;
        // This row only marks the expected place. Pack supplies the uninstaller itself, and a copy
        // in the bundle would be replaced with a warning.
        if (path == "Contents\\Win64\\Uninstall Quorvel.exe") continue;
        std::replace(path.begin(), path.end(), '\\', '/');
        WriteBytes(bundle / path, file.content);
    }
    // With several threads, an order that depended on which thread finished first could show up
    // here.
    const Result packed = Pack(bundle, dir_ / "p.bin", {"--threads", "3"});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    emulated::SetResource(qv::kPayloadResourceName, ReadBytes(dir_ / "p.bin"));
    qv::Payload loaded;
    ASSERT_TRUE(qv::LoadPayload(loaded));
    std::vector<std::string> names;
    for (const qv::PayloadEntry& entry : loaded.entries) names.push_back(emulated::U8(entry.path));
    std::vector<std::string> expected;
    for (const auto& file : kFiles) expected.push_back(file.name);
    EXPECT_EQ(names, expected);
    for (const auto& file : kFiles) {
        // Leaves out the uninstaller, whose row has no content to compare, and the empty file;
        // their places in the order were checked above.
        if (file.content.empty()) continue;
        const auto entry = std::find_if(loaded.entries.begin(), loaded.entries.end(),
                                        [&](const qv::PayloadEntry& e) { return emulated::U8(e.path) == file.name; });
        // Fatal, since the next line reads through the iterator.
        ASSERT_NE(entry, loaded.entries.end());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry->data), entry->size), file.content) << file.name;
    }
}

// Packs the same bundle four times: twice alike, once on one thread and once on eight. Equal bytes
// mean that neither the run, nor its output name, nor the scheduling of threads leaves a trace in
// the payload.
TEST_F(PayloadPack, OutputDependsOnlyOnTheInputs) {
    // Several 64 KiB blocks of varied, compressible content to spread over threads.
    const fs::path bundle = GoodBundle();
    std::string text;
    // The length ends the loop, not a number of lines. The remainders make neighbouring lines
    // differ while still compressing well: i = 1 gives "preset 919 gain 0.1", i = 2 gives "preset
    // 838 gain 0.2".
    for (int i = 0; text.size() < 400000; ++i)
        text += "preset " + std::to_string(i * 7919 % 1000) + " gain 0." + std::to_string(i % 97) + "\n";
    WriteBytes(bundle / "Contents" / "Resources" / "presets.txt", text);
    WriteBytes(bundle / "Contents" / "Win64" / "Quorvel.ofx",
               ReadText(SampleBundle() / "Contents" / "Win64" / "Quorvel.ofx"));

    const Result first = Pack(bundle, dir_ / "a.bin", {"--block-size", "64K"});
    const Result again = Pack(bundle, dir_ / "b.bin", {"--block-size", "64K"});
    const Result oneThread = Pack(bundle, dir_ / "c.bin", {"--block-size", "64K", "--threads", "1"});
    // 65536 is 64K written out, so this run also shows that both spellings select the same block
    // size.
    const Result manyThreads = Pack(bundle, dir_ / "d.bin", {"--block-size", "65536", "--threads", "8"});
    for (const Result* result : {&first, &again, &oneThread, &manyThreads})
        ASSERT_EQ(result->exitCode, 0) << result->err;
    const Bytes reference = ReadBytes(dir_ / "a.bin");
    lzms::BufferHeader header;
    ASSERT_TRUE(lzms::ReadBufferHeader(reference.data(), reference.size(), &header));
    EXPECT_EQ(header.blockSize, 65536u);
    // More than 4 * 65536 = 262144 bytes means at least five blocks. With a single block the
    // thread count could not matter, and the comparisons below would prove nothing.
    EXPECT_GT(header.totalSize, 4u * 65536) << "the test needs several blocks";
    EXPECT_EQ(ReadBytes(dir_ / "b.bin"), reference);
    EXPECT_EQ(ReadBytes(dir_ / "c.bin"), reference);
    EXPECT_EQ(ReadBytes(dir_ / "d.bin"), reference);
}

// The container command gives the image before compression. Decoding the payload must yield the
// same bytes, so the two commands cannot drift apart in how they collect and order files.
TEST_F(PayloadPack, ContainerCommandWritesTheImageThatPackCompresses) {
    const Result container = Run({"container", "--bundle", SampleBundle().string(), "--uninstaller",
                                  uninstaller_.string(), "--output", (dir_ / "image.bin").string()});
    ASSERT_EQ(container.exitCode, 0) << container.err;
    const Result packed = Pack(SampleBundle(), dir_ / "payload.bin");
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const Bytes image = ReadBytes(dir_ / "image.bin");
    const Bytes payload = ReadBytes(dir_ / "payload.bin");
    // The decoder is given the exact size to fill, taken from the image.
    Bytes decoded(image.size());
    ASSERT_TRUE(lzms::DecodeBuffer(payload.data(), payload.size(), decoded.data(), decoded.size()));
    EXPECT_EQ(decoded, image);
    EXPECT_LT(payload.size(), image.size());
}

// The file given as --uninstaller wins over one already in the bundle, and the user is told.
TEST_F(PayloadPack, BundlesOwnUninstallerIsReplaced) {
    const fs::path bundle = GoodBundle();
    WriteBytes(bundle / "Contents" / "Win64" / "Uninstall Quorvel.exe", std::string("stale uninstaller"));
    const Result packed = Pack(bundle, dir_ / "payload.bin");
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    EXPECT_NE(packed.err.find("warning: Contents/Win64/Uninstall Quorvel.exe: replaced"), std::string::npos)
        << packed.err;
    emulated::SetResource(qv::kPayloadResourceName, ReadBytes(dir_ / "payload.bin"));
    qv::Payload loaded;
    ASSERT_TRUE(qv::LoadPayload(loaded));
    // Info.plist, Quorvel.ofx and one uninstaller. Four would mean that the stale copy was packed
    // beside the new one.
    ASSERT_EQ(loaded.entries.size(), 3u);
    const auto uninstaller = std::find_if(loaded.entries.begin(), loaded.entries.end(), [](const qv::PayloadEntry& e) {
        return emulated::U8(e.path) == "Contents\\Win64\\Uninstall Quorvel.exe";
    });
    ASSERT_NE(uninstaller, loaded.entries.end());
    EXPECT_EQ(Bytes(uninstaller->data, uninstaller->data + uninstaller->size), uninstallerBytes_);
}

// Packing goes on without the directory and still ends with 0; the slash at the end of the name in
// the message marks it as a directory.
TEST_F(PayloadPack, EmptyDirectoriesAreLeftOutWithAWarning) {
    const fs::path bundle = GoodBundle();
    fs::create_directories(bundle / "Contents" / "Resources" / "unused");
    const Result packed = Pack(bundle, dir_ / "payload.bin");
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    EXPECT_NE(packed.err.find("Contents/Resources/unused/: empty directory"), std::string::npos) << packed.err;
}

// One row for a name that must be refused. path and shown differ where the message escapes bytes
// that cannot be printed, and where a directory and not the file inside it is at fault.
struct RefusedName {
    const char* title;
    std::string path;   // relative, "/" separated, raw bytes
    std::string shown;  // what the message must contain
};

// Each row adds one bad name to an otherwise good bundle, so the refusal can come from that name
// alone. Device names are refused in any case, with an extension and as directories; con.txt is as
// bad as CON.
TEST_F(PayloadPack, RefusesEveryNameTheInstallerOrWindowsWouldRefuse) {
    // In the control character row the literal is split before the b, because "\x01b" would be the
    // single character 0x1B. The message shows that byte as the text \x01, and the stray byte 0xE9
    // as \xe9, while valid UTF-8 such as the superscript digits appears unchanged.
    const std::vector<RefusedName> rows = {
        {"device name", "Contents/CON", "Contents/CON"},
        {"device name with extension", "Contents/con.txt", "Contents/con.txt"},
        {"device name with spaces before the extension", "Contents/NUL .txt", "Contents/NUL .txt"},
        {"numbered device", "Contents/COM9", "Contents/COM9"},
        {"numbered printer", "Contents/lpt1.log", "Contents/lpt1.log"},
        {"console input", "Contents/CONIN$", "Contents/CONIN$"},
        {"console output with extension", "Contents/conout$.txt", "Contents/conout$.txt"},
        {"clock", "Contents/CLOCK$", "Contents/CLOCK$"},
        {"port zero", "Contents/COM0", "Contents/COM0"},
        {"printer zero", "Contents/lpt0.txt", "Contents/lpt0.txt"},
        {"superscript port", "Contents/COM\xC2\xB9", "Contents/COM\xC2\xB9"},
        {"superscript printer with extension", "Contents/lpt\xC2\xB3.log", "Contents/lpt\xC2\xB3.log"},
        {"device name as a directory", "Contents/AUX/x.txt", "Contents/AUX"},
        {"trailing full stop", "Contents/readme.", "Contents/readme."},
        {"trailing space", "Contents/readme ", "Contents/readme "},
        {"directory with a trailing full stop", "Contents/dir./x", "Contents/dir."},
        {"less than", "Contents/a<b", "Contents/a<b"},
        {"greater than", "Contents/a>b", "Contents/a>b"},
        {"colon", "Contents/a:b", "Contents/a:b"},
        {"quotation mark", "Contents/a\"b", "Contents/a\"b"},
        {"bar", "Contents/a|b", "Contents/a|b"},
        {"question mark", "Contents/a?b", "Contents/a?b"},
        {"asterisk", "Contents/a*b", "Contents/a*b"},
        {"backslash", "Contents/a\\b", "Contents/a\\b"},
        {"control character",
         "Contents/a\x01"
         "b",
         "Contents/a\\x01b"},
        {"invalid UTF-8", "Contents/caf\xE9.txt", "Contents/caf\\xe9.txt"},
        {"two full stops", "Contents/a..b", "Contents/a..b"},
        {"two full stops at the start", "Contents/..hidden", "Contents/..hidden"},
    };
    for (const RefusedName& row : rows) {
        SCOPED_TRACE(row.title);
        // The row's index, taken as the distance from the first element, gives each row its own
        // directory. In a shared one the bad names of earlier rows would still be there. The loop
        // variable must stay a reference for this to work.
        const fs::path bundle = GoodBundle("bundle-" + std::to_string(&row - rows.data()));
        WriteBytes(bundle / row.path, std::string("x"));
        const fs::path output = dir_ / "payload.bin";
        const Result packed = Pack(bundle, output);
        EXPECT_EQ(packed.exitCode, 1) << packed.err;
        EXPECT_NE(packed.err.find("refused: " + row.shown), std::string::npos) << packed.err;
        // All rows share one output path, so a refused run that wrote a payload would be noticed
        // here and in each row after it.
        EXPECT_FALSE(fs::exists(output));
    }
}

// Names that Linux keeps apart but Windows takes for one. The test needs a case-sensitive file
// system below dir_; on another, the second file of a row would replace the first and there would
// be no collision to find.
TEST_F(PayloadPack, RefusesNamesThatCollideOnWindows) {
    struct Row {
        const char* title;
        std::vector<std::string> files;
        std::string mentioned;
    };
    // In the second row the files a and b do not clash, only their directories do. In the
    // uninstaller rows the bundle agrees with itself, and the clash arises from the path
    // Contents/Win64/Uninstall Quorvel.exe that qvpack adds.
    const std::vector<Row> rows = {
        {"files differing in case", {"Contents/Readme.txt", "Contents/README.TXT"}, "differ only in case"},
        {"directories differing in case", {"Contents/Presets/a", "Contents/presets/b"}, "differ only in case"},
        {"non-ASCII letters differing in case",
         {"Contents/\xC3\xA9t\xC3\xA9", "Contents/\xC3\x89T\xC3\x89"},
         "differ only in case"},
        // Armenian: beyond the alphabets the name rule once folded, within the one table.
        {"Armenian letters differing in case",
         {"Contents/\xD5\xA1.txt", "Contents/\xD4\xB1.txt"},
         "differ only in case"},
        {"a directory where the uninstaller goes", {"contents/win64/x.dll"}, "differ only in case"},
        {"a directory named like the uninstaller",
         {"Contents/Win64/Uninstall Quorvel.exe/x"},
         "Contents/Win64/Uninstall Quorvel.exe: would be both a file and a directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        const fs::path bundle = dir_ / ("bundle-" + std::to_string(&row - rows.data()));
        for (const std::string& file : row.files) WriteBytes(bundle / file, std::string("x"));
        const Result packed = Pack(bundle, dir_ / "payload.bin");
        EXPECT_EQ(packed.exitCode, 1) << packed.err;
        // The message is what matters in these rows: none of the bundles has a plug-in, which
        // alone would also end in exit code 1.
        EXPECT_NE(packed.err.find(row.mentioned), std::string::npos) << packed.err;
        EXPECT_FALSE(fs::exists(dir_ / "payload.bin"));
    }
}

// At the default location the installer works on a bundle under
// "C:\\Program Files\\Common Files\\OFX\\Plugins\\Quorvel.ofx.bundle" plus a working
// name of up to 41 more units (".removing-" and the longest suffix), so a file
// path of the bundle may have 259 - 102 = 157 units; one more is refused,
// naming the file, the length and the limit, before anything is written.
TEST_F(PayloadPack, RefusesAPathThatWouldNotFitOnceInstalled) {
    // "Contents/Resources/" has 19 characters, so 138 letters make a path of 157 and 139 make one
    // of 158. Together with the 102 characters in front, that is 259, just allowed, and 260, the
    // length the message must name.
    const std::string fits = "Contents/Resources/" + std::string(157 - 19, 'f');
    const std::string tooLong = "Contents/Resources/" + std::string(158 - 19, 'g');
    const fs::path good = GoodBundle("fits");
    WriteBytes(good / fits, std::string("x"));
    EXPECT_EQ(Pack(good, dir_ / "fits.bin").exitCode, 0);

    const fs::path bad = GoodBundle("too-long");
    WriteBytes(bad / tooLong, std::string("x"));
    const Result packed = Pack(bad, dir_ / "payload.bin");
    EXPECT_EQ(packed.exitCode, 1) << packed.err;
    EXPECT_NE(packed.err.find("refused: " + tooLong + ": its path would be 260 characters long"), std::string::npos)
        << packed.err;
    EXPECT_NE(packed.err.find("beyond the limit of 259"), std::string::npos) << packed.err;
    EXPECT_FALSE(fs::exists(dir_ / "payload.bin"));
}

// Five runs with one output path, each refused for its own reason; the single check at the end
// covers them all.
TEST_F(PayloadPack, RefusesLinksAndMissingOrEmptyInputs) {
    const fs::path linked = GoodBundle("linked");
    // A link can be made whether or not its target exists, so the test does not depend on that
    // file being on the machine.
    fs::create_symlink("/etc/hostname", linked / "Contents" / "host");
    const Result link = Pack(linked, dir_ / "payload.bin");
    EXPECT_EQ(link.exitCode, 1);
    EXPECT_NE(link.err.find("refused: Contents/host: is a symbolic link"), std::string::npos) << link.err;

    const fs::path empty = dir_ / "empty";
    // Directories alone do not count as content, even when they have the right names.
    fs::create_directories(empty / "Contents" / "Win64");
    const Result nothing = Pack(empty, dir_ / "payload.bin");
    EXPECT_EQ(nothing.exitCode, 1);
    EXPECT_NE(nothing.err.find("the bundle holds no files"), std::string::npos) << nothing.err;

    const Result missing = Pack(dir_ / "no-such-bundle", dir_ / "payload.bin");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("no-such-bundle: no such bundle directory"), std::string::npos) << missing.err;

    // From here on the fixture's uninstaller is gone, so cases that need it must stand above this
    // line.
    fs::remove(uninstaller_);
    const Result noUninstaller = Pack(GoodBundle(), dir_ / "payload.bin");
    EXPECT_EQ(noUninstaller.exitCode, 1);
    EXPECT_NE(noUninstaller.err.find("Uninstall Quorvel.exe: no such uninstaller file"), std::string::npos)
        << noUninstaller.err;

    // An installer copy in the uninstaller's place would run as an installer once installed.
    WriteBytes(uninstaller_, qvtest::PeWithRcdata({{u"QVPAYLOAD", {1}}}));
    const Result installerCopy = Pack(GoodBundle(), dir_ / "payload.bin");
    EXPECT_EQ(installerCopy.exitCode, 1);
    EXPECT_NE(installerCopy.err.find("carries a QVPAYLOAD resource"), std::string::npos) << installerCopy.err;

    EXPECT_FALSE(fs::exists(dir_ / "payload.bin"));
}

// Two ways to fail, by refusal and by an output that cannot be created, and what each must leave
// on disk.
TEST_F(PayloadPack, FailedRunLeavesAnEarlierOutputAlone) {
    const fs::path output = dir_ / "payload.bin";
    WriteBytes(output, std::string("earlier payload"));
    const fs::path bundle = GoodBundle();
    // PRN is a device name, so the run is refused while an older output is already in place; that
    // output must survive byte for byte.
    WriteBytes(bundle / "Contents" / "PRN", std::string("x"));
    EXPECT_EQ(Pack(bundle, output).exitCode, 1);
    EXPECT_EQ(ReadText(output), "earlier payload");

    const Result unwritable = Pack(GoodBundle("good"), dir_ / "no-such-dir" / "payload.bin");
    // A path that cannot be written is a file error with exit code 2, unlike a refused input with
    // 1, so a build script can tell the two apart.
    EXPECT_EQ(unwritable.exitCode, 2) << unwritable.err;
    EXPECT_NE(unwritable.err.find("no-such-dir/payload.bin: "), std::string::npos) << unwritable.err;
    // The user knows only the path passed as --output, so the message must name that one.
    EXPECT_EQ(unwritable.err.find(".tmp"), std::string::npos) << "a temporary name in the message: " << unwritable.err;

    std::vector<std::string> left;
    // Looks at the top level of dir_ only, where the output of the refused run lies and where a
    // temporary file beside it would be.
    for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(std::count_if(left.begin(), left.end(),
                            [](const std::string& n) { return n.find(".tmp") != std::string::npos; }),
              0);
}

// A wrong command line ends with 1 like a refused bundle, not with 2. It covers no command, an
// unknown command, absent options and values that an option does not take.
TEST_F(PayloadPack, CommandLineErrorsAreRefusals) {
    EXPECT_EQ(Run({}).exitCode, 1);
    EXPECT_EQ(Run({"unpack"}).exitCode, 1);
    EXPECT_EQ(Run({"pack", "--bundle", "x"}).exitCode, 1);
    // The bundle is good in these runs, so the refusal can only come from the option, and the
    // message must say which one.
    const Result badBlock = Pack(GoodBundle(), dir_ / "p.bin", {"--block-size", "1000"});
    EXPECT_EQ(badBlock.exitCode, 1);
    EXPECT_NE(badBlock.err.find("--block-size"), std::string::npos);
    EXPECT_EQ(Pack(GoodBundle(), dir_ / "p.bin", {"--block-size", "65M"}).exitCode, 1);
    EXPECT_EQ(Pack(GoodBundle(), dir_ / "p.bin", {"--threads", "0"}).exitCode, 1);
    EXPECT_EQ(Pack(GoodBundle(), dir_ / "p.bin", {"--level", "x"}).exitCode, 1);
    // Help is an answer and not an error: exit code 0 and text on standard output, for the program
    // and for each of its commands.
    for (const std::vector<std::string>& help :
         {std::vector<std::string>{"--help"}, {"pack", "--help"}, {"inspect", "--help"}, {"container", "--help"}}) {
        const Result shown = Run(help);
        EXPECT_EQ(shown.exitCode, 0);
        EXPECT_NE(shown.out.find("Usage: qvpack"), std::string::npos) << shown.out;
    }
}

// Each of these packed with exit 0 once and shipped an installer that says
// "installed" but leaves DaVinci Resolve nothing to load, or reports the
// wrong installed version afterwards.
TEST_F(PayloadPack, RefusesWhatWouldShipABrokenInstaller) {
    struct Row {
        const char* title;
        fs::path bundle;
        Bytes uninstaller;  // empty: the fixture's (version 2.3.0)
        std::vector<std::string> extra;
        std::string message;
    };
    // GoodBundle creates this directory on the way to the bundle inside it. The rows pass the
    // level above the bundle and the level below it, and each message has to name the right
    // directory.
    const fs::path parent = dir_ / "parent";
    GoodBundle("parent/Quorvel.ofx.bundle");
    const fs::path noPlugin = dir_ / "no-plugin";
    WriteBytes(noPlugin / "Contents" / "Info.plist", std::string("<plist/>"));
    // Two near misses that must not count as the plug-in: the right name one level too deep, and
    // the right folder with the wrong extension.
    WriteBytes(noPlugin / "Contents" / "Win64" / "deeper" / "Quorvel.ofx", std::string("MZ"));
    WriteBytes(noPlugin / "Contents" / "Win64" / "Quorvel.dll", std::string("MZ"));
    const Bytes noVersion = qvtest::PeWithRcdata({{u"QVOTHER", {1}}});
    // A version part holds 16 bits. 99999 would be stored as 99999 - 65536 = 34463 and 65536 as 0,
    // so such versions are refused, whether they come from --version or from the uninstaller. Some
    // rows give just a part of the message, which is enough to tell the reasons apart.
    const std::vector<Row> rows = {
        {"the bundle's parent",
         parent,
         {},
         {},
         "parent holds the bundle Quorvel.ofx.bundle instead of being it: pass " + parent.string() +
             "/Quorvel.ofx.bundle as --bundle"},
        {"the bundle's Contents folder",
         parent / "Quorvel.ofx.bundle" / "Contents",
         {},
         {},
         "Contents looks like the Contents folder of a bundle: pass the .ofx.bundle directory that holds it"},
        {"no Contents/Win64/*.ofx",
         noPlugin,
         {},
         {},
         "no-plugin has no Contents/Win64/*.ofx, the plug-in that DaVinci Resolve loads: pass the .ofx.bundle "
         "directory as --bundle (or pass --unusual-layout if this layout is deliberate)"},
        {"an uninstaller that is not a Windows executable",
         GoodBundle(),
         Bytes{'#', '!', '/', 'b', 'i', 'n'},
         {},
         "Uninstall Quorvel.exe: the uninstaller is not a Windows executable: pass \"Uninstall Quorvel.exe\" as the "
         "Windows build makes it"},
        {"an uninstaller of another version",
         GoodBundle(),
         {},
         {"--version", "2.5.0"},
         "Uninstall Quorvel.exe: the uninstaller is version 2.3.0, the installer 2.5.0: build the uninstaller of "
         "2.5.0"},
        {"an uninstaller without a version",
         GoodBundle(),
         noVersion,
         {"--version", "2.3.0"},
         "the uninstaller has no ProductVersion, so the installer could not tell which version is installed"},
        {"an uninstaller whose version wraps",
         GoodBundle(),
         qvtest::PeWithRcdata({}, qvtest::VersionBlock(u"99999.0.0")),
         {},
         "the uninstaller's ProductVersion '99999.0.0': 99999 is larger than 65535"},
        {"a part larger than 16 bits",
         GoodBundle(),
         {},
         {"--version", "99999.0.0"},
         "--version '99999.0.0': 99999 is larger than 65535, the most that each part of a Windows version holds"},
        {"65536", GoodBundle(), {}, {"--version", "1.65536.0"}, "65536 is larger than 65535"},
        {"a leading zero",
         GoodBundle(),
         {},
         {"--version", "01.2.3"},
         "--version '01.2.3' has a leading zero in 01: write 1 instead"},
        {"two parts", GoodBundle(), {}, {"--version", "2.3"}, "'2.3' does not have three parts"},
        {"an empty part", GoodBundle(), {}, {"--version", "2..3"}, "'2..3' has an empty part"},
        {"a letter", GoodBundle(), {}, {"--version", "2.3.0-beta"}, "'2.3.0-beta' is not a version"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        // Written again for each row, also when the row has none of its own; otherwise the
        // uninstaller of one row would still lie there for the next.
        WriteBytes(uninstaller_, row.uninstaller.empty() ? uninstallerBytes_ : row.uninstaller);
        const Result packed = Pack(row.bundle, dir_ / "payload.bin", row.extra);
        EXPECT_EQ(packed.exitCode, 1) << packed.err;
        EXPECT_NE(packed.err.find(row.message), std::string::npos) << packed.err;
        EXPECT_FALSE(fs::exists(dir_ / "payload.bin"));
    }
}

// The other side of the previous test: inputs close to the refused ones that have to pass.
TEST_F(PayloadPack, AcceptsBundlesOfTheRightShapeAndDeliberateUnusualOnes) {
    const fs::path upper = dir_ / "upper";
    // Windows does not tell .OFX from .ofx, so the search for the plug-in must not either.
    WriteBytes(upper / "Contents" / "Win64" / "Quorvel.OFX", X64Dll());
    const fs::path unusual = dir_ / "unusual";
    // Without a plug-in this bundle is refused by default; the option --unusual-layout is what
    // lets it through.
    WriteBytes(unusual / "Contents" / "Info.plist", std::string("<plist/>"));
    struct Row {
        const char* title;
        fs::path bundle;
        std::vector<std::string> extra;
    };
    for (const Row& row :
         {Row{"the same version", GoodBundle(), {"--version", "2.3.0"}}, Row{"the extension in capitals", upper, {}},
          Row{"an unusual layout, said so", unusual, {"--unusual-layout"}}}) {
        SCOPED_TRACE(row.title);
        const Result packed = Pack(row.bundle, dir_ / "payload.bin", row.extra);
        EXPECT_EQ(packed.exitCode, 0) << packed.err;
        EXPECT_TRUE(fs::exists(dir_ / "payload.bin"));
        // Removed so that the next row's check sees its own output and not this one.
        fs::remove(dir_ / "payload.bin");
    }
    // The same bundle without the option. Since container writes what pack would compress, it has
    // to judge the layout by the same rules.
    const Result container = Run({"container", "--bundle", unusual.string(), "--uninstaller", uninstaller_.string(),
                                  "--output", (dir_ / "image.bin").string()});
    EXPECT_EQ(container.exitCode, 1) << "the container command refuses the same";
}

// DaVinci Resolve on Windows loads x64 DLLs only: any other plug-in file
// would install without a word and never show up in the Effects library.
TEST_F(PayloadPack, RefusesAPluginThatIsNotAnX64Dll) {
    // Each row stops at a later check. The text has no MZ. The second has MZ, but its offset at
    // 0x3C is zero and leads back to the letters MZ, not to PE. The next two are DLLs for other
    // machines. The last is for x64, but 0x0022 lacks the DLL flag 0x2000 that 0x2022 has.
    const struct {
        const char* title;
        std::string plugin;
        const char* message;
    } kRows[] = {
        {"a text file", "not a program", "Contents\\Win64\\Quorvel.ofx is not a Windows DLL (no MZ header)"},
        {"MZ without PE", std::string("MZ") + std::string(200, '\0'),
         "Contents\\Win64\\Quorvel.ofx is not a Windows DLL (no PE header)"},
        {"a 32-bit DLL", PeHeader(0x014C, 0x2102), "Contents\\Win64\\Quorvel.ofx is a DLL for 32-bit x86, not x64"},
        {"an ARM64 DLL", PeHeader(0xAA64, 0x2022), "Contents\\Win64\\Quorvel.ofx is a DLL for ARM64, not x64"},
        {"an x64 executable", PeHeader(0x8664, 0x0022), "Contents\\Win64\\Quorvel.ofx is an x64 executable, not a DLL"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.title);
        const fs::path bundle = GoodBundle(std::string("plugin-") + row.title);
        WriteBytes(bundle / "Contents" / "Win64" / "Quorvel.ofx", row.plugin);
        // The option waives only the demand for a plug-in in the usual place. A file that is there
        // as a plug-in is still examined, as these refusals show.
        const Result packed = Pack(bundle, dir_ / "payload.bin", {"--unusual-layout"});
        EXPECT_EQ(packed.exitCode, 1) << packed.err;
        EXPECT_NE(packed.err.find(std::string("qvpack: refused: ") + row.message +
                                  ": DaVinci Resolve on Windows loads only x64 DLLs as plug-ins; put the x64 build of "
                                  "the plug-in there"),
                  std::string::npos)
            << packed.err;
        EXPECT_FALSE(fs::exists(dir_ / "payload.bin"));
    }
    // Only the plug-ins directly in Win64 are plug-ins; other files there are the plug-in's own business.
    const fs::path helpers = GoodBundle("Quorvel.ofx.bundle");
    // Neither file would pass as a plug-in: one has two bytes, the other is text. They are
    // accepted because one is not an .ofx file and the other lies a level deeper.
    WriteBytes(helpers / "Contents" / "Win64" / "helper.dll", std::string("MZ"));
    WriteBytes(helpers / "Contents" / "Win64" / "old" / "Quorvel.ofx", std::string("text"));
    const Result packed = Pack(helpers, dir_ / "payload.bin");
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
}

TEST_F(PayloadPack, WarnsWhenTheBundleDirectoryHasAnotherName) {
    // The comparison is exact: a suffix or a small first letter is enough for the warning. It
    // stays a warning, so each row expects exit code 0.
    const struct {
        const char* name;
        bool warned;
    } kRows[] = {{"Quorvel.ofx.bundle", false}, {"Quorvel.ofx.bundle-2.3", true}, {"quorvel.ofx.bundle", true}};
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.name);
        // The bundles lie in a folder of their own, because their last path component must be
        // exactly the name under test.
        const fs::path bundle = GoodBundle(std::string("named/") + row.name);
        const Result packed = Pack(bundle, dir_ / "payload.bin");
        EXPECT_EQ(packed.exitCode, 0) << packed.err;
        const std::string warning = std::string("qvpack: warning: the bundle directory is named ") + row.name +
                                    ", but the installer installs it as Quorvel.ofx.bundle on every machine\n";
        EXPECT_EQ(packed.err.find(warning) != std::string::npos, row.warned) << packed.err;
        // The check above looks for the full line, this one for its beginning only. Together they
        // demand the exact wording where a warning is due, and where none is due they also catch
        // one that is worded differently.
        EXPECT_EQ(packed.err.find("the bundle directory is named") != std::string::npos, row.warned) << packed.err;
    }
}

// Each thread's compressor is sized for its block; a budget that does not
// hold them all makes fewer threads, says so in one line, and the bytes stay
// the same.
TEST_F(PayloadPack, AMemoryBudgetLowersTheThreadCountAndNotTheOutput) {
    const fs::path bundle = GoodBundle("Quorvel.ofx.bundle");
    std::string data;
    // 600 KiB at 64 KiB a block makes more than nine blocks, so four threads have enough to do and
    // lowering their number is a real change.
    for (int k = 0; data.size() < 600 * 1024; ++k) data += "preset " + std::to_string(k * 7919 % 100003) + "\n";
    WriteBytes(bundle / "Contents" / "Resources" / "data.txt", data);
    const std::vector<std::string> blocks = {"--block-size", "64K", "--threads", "4"};
    const Result free = Pack(bundle, dir_ / "free.bin", blocks);
    ASSERT_EQ(free.exitCode, 0) << free.err;
    // The comparison run: without a tight budget nothing is said about fewer threads.
    EXPECT_EQ(free.out.find("instead of"), std::string::npos) << free.out;

    std::vector<std::string> tight = blocks;
    tight.insert(tight.end(), {"--memory", "5M"});
    const Result bounded = Pack(bundle, dir_ / "bounded.bin", tight);
    ASSERT_EQ(bounded.exitCode, 0) << bounded.err;
    // The budget may change how the work is shared out, but not a byte of the result.
    EXPECT_EQ(ReadText(dir_ / "bounded.bin"), ReadText(dir_ / "free.bin"));
    const std::size_t line = bounded.out.find("Compressing on ");
    ASSERT_NE(line, std::string::npos) << bounded.out;
    // Cuts out the one line, so that the checks below cannot be met by text elsewhere in the
    // output.
    const std::string said = bounded.out.substr(line, bounded.out.find('\n', line) - line);
    EXPECT_NE(said.find(" instead of 4 to stay within the memory budget of 5 MiB (--memory): each thread needs about "),
              std::string::npos)
        << said;
    // The exact number of threads is left open, since it follows from the memory each one needs;
    // it just must not be the four asked for.
    EXPECT_EQ(said.find("Compressing on 4 "), std::string::npos) << said;
    EXPECT_NE(said.find("for blocks of 64 KiB"), std::string::npos) << said;

    // Refused, each with the forms and the range, before anything is read or written.
    for (const char* wrong : {"lots", "1T", "1025G", "1023K", "4 G", "99999999999999999999"}) {
        const Result refused = Pack(bundle, dir_ / "refused.bin", {"--memory", wrong});
        EXPECT_EQ(refused.exitCode, 1) << wrong;
        // Compares the whole of standard error, so a warning about the bundle or a progress line
        // before the refusal would fail the test.
        EXPECT_EQ(refused.err,
                  "qvpack: --memory takes a byte count from 1M to 1024G, as a number of bytes or a number with K, M or "
                  "G (counted in 1024s), like 4G or 512M; not '" +
                      std::string(wrong) + "' (see --help)\n");
        EXPECT_FALSE(fs::exists(dir_ / "refused.bin")) << wrong;
    }
    // Both ends of the range are allowed, the lower one in three spellings, and a small k works
    // like a capital one.
    for (const char* right : {"1048576", "1M", "1024G", "1024k"}) {
        EXPECT_EQ(Pack(bundle, dir_ / "accepted.bin", {"--memory", right}).exitCode, 0) << right;
    }
}

// Where the fewer-threads line stands among the progress lines, when standard
// output and standard error go to one log (a CI job) and to one terminal.
// Standard output is buffered in a log, the progress is not: the line must
// still come first.
TEST_F(PayloadPack, TheFewerThreadsLineComesBeforeCompressingInALogAndOnATerminal) {
    const fs::path bundle = GoodBundle("Quorvel.ofx.bundle");
    std::string data;
    for (int k = 0; data.size() < 600 * 1024; ++k) data += "preset " + std::to_string(k * 7919 % 100003) + "\n";
    WriteBytes(bundle / "Contents" / "Resources" / "data.txt", data);
    // Spelled out in full because Pack goes through Run, which keeps the two streams apart and
    // would lose their order.
    const std::vector<std::string> arguments = {"pack",
                                                "--bundle",
                                                bundle.string(),
                                                "--uninstaller",
                                                uninstaller_.string(),
                                                "--output",
                                                (dir_ / "p.bin").string(),
                                                "--block-size",
                                                "64K",
                                                "--threads",
                                                "4",
                                                "--memory",
                                                "5M"};
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "a terminal" : "a log");
        const Result run = RunTogether(arguments, terminal);
        ASSERT_EQ(run.exitCode, 0) << run.out;
        const std::size_t line = run.out.find("Compressing on ");
        const std::size_t progress = run.out.find("Compressing: ");
        // Both positions are checked before they are compared: an absent text gives npos, the
        // largest value, and an absent progress line would then seem to come last. The searched
        // texts hold no line end, so a terminal's carriage returns do not disturb them.
        ASSERT_NE(line, std::string::npos) << run.out;
        ASSERT_NE(progress, std::string::npos) << run.out;
        EXPECT_LT(line, progress) << run.out;
    }
}

// A checkout without its LFS objects holds pointers in place of the files;
// each is refused by name with what to do, and nothing is written. A file
// that only mentions the pointer's first line, or a large one that starts
// with it, is packed as any other.
TEST_F(PayloadPack, RefusesGitLfsPointersNamingEachFile) {
    // A complete pointer of three lines and 130 bytes: the version, the object's hash and its
    // size.
    const std::string pointer =
        "version https://git-lfs.github.com/spec/v1\n"
        "oid sha256:4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393\nsize 12345\n";
    const fs::path bundle = GoodBundle("Quorvel.ofx.bundle");
    WriteBytes(bundle / "Contents" / "Resources" / "voice-model.bin", pointer);
    // Replaces the plug-in that GoodBundle wrote. One pointer is thus an ordinary file and the
    // other the plug-in, and a single run must name both and not stop at the first.
    WriteBytes(bundle / "Contents" / "Win64" / "Quorvel.ofx", pointer);
    const Result refused = Pack(bundle, dir_ / "payload.bin");
    EXPECT_EQ(refused.exitCode, 1) << refused.err;
    for (const std::string name : {"Contents\\Resources\\voice-model.bin", "Contents\\Win64\\Quorvel.ofx"}) {
        EXPECT_NE(refused.err.find("qvpack: refused: " + name +
                                   " is a Git LFS pointer, not the file it stands for: the LFS objects were not "
                                   "fetched; fetch them (git lfs pull, or check out with LFS: actions/checkout with "
                                   "lfs: true) and pack again\n"),
                  std::string::npos)
            << name << "\n"
            << refused.err;
    }
    // The pointer has no MZ header, so the plug-in check would refuse it too, with advice that
    // does not help here.
    EXPECT_EQ(refused.err.find("x64 DLL"), std::string::npos)
        << "a pointer is not judged as a plug-in: " << refused.err;
    EXPECT_FALSE(fs::exists(dir_ / "payload.bin"));

    const fs::path fine = GoodBundle("fine");
    // Three files that come close. In the first the line is not at the start. The second starts
    // with a whole pointer but goes on to 2130 bytes. In the third the text continues as v12, so
    // the first line is not the pointer's.
    WriteBytes(fine / "Contents" / "Resources" / "notes.txt", "see version https://git-lfs.github.com/spec/v1\n");
    WriteBytes(fine / "Contents" / "Resources" / "large.txt", pointer + std::string(2000, 'x'));
    WriteBytes(fine / "Contents" / "Resources" / "no-line-end.txt",
               std::string("version https://git-lfs.github.com/spec/v12"));
    const Result packed = Pack(fine, dir_ / "fine.bin");
    EXPECT_EQ(packed.exitCode, 0) << packed.err;
}

TEST_F(PayloadPack, LogShowsOneLinePerBlockWithItsTime) {
    const fs::path bundle = GoodBundle();
    std::string text;
    // 200000 bytes are a little more than three blocks of 65536, so at least four blocks, and four
    // progress lines, are expected below.
    for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
    WriteBytes(bundle / "Contents" / "Resources" / "lines.txt", text);
    const Result packed = Pack(bundle, dir_ / "payload.bin", {"--block-size", "64K"});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    std::istringstream lines(packed.err);
    std::vector<std::string> progress;
    for (std::string line; std::getline(lines, line);) {
        // Standard error also carries warnings; only lines that begin with the prefix count as
        // progress.
        if (line.rfind("Compressing: ", 0) == 0) progress.push_back(line);
    }
    ASSERT_GE(progress.size(), 4u) << packed.err;
    for (std::size_t k = 0; k < progress.size(); ++k) {
        // The total in each line must equal the number of lines found, and the numbers must run 1,
        // 2, 3 in the order of the log, although several threads may finish blocks in another
        // order.
        const std::string prefix =
            "Compressing: block " + std::to_string(k + 1) + " of " + std::to_string(progress.size()) + " done at ";
        EXPECT_EQ(progress[k].rfind(prefix, 0), 0u) << progress[k];
        EXPECT_NE(progress[k].find(" s ("), std::string::npos) << progress[k];
        // A carriage return redraws a line on a terminal; in a file it would run all steps
        // together into one long line.
        EXPECT_EQ(progress[k].find('\r'), std::string::npos) << "no terminal redraws in a log";
    }
}

TEST_F(PayloadPack, VersionOfThePackager) {
    const Result shown = Run({"--version"});
    EXPECT_EQ(shown.exitCode, 0);
    // The expected version is read from the build script, so raising the version there does not
    // require a change here.
    const std::string cmake = ReadText(fs::path(QV_SOURCE_DIR) / "CMakeLists.txt");
    const std::size_t at = cmake.find("set(QV_VERSION \"");
    ASSERT_NE(at, std::string::npos);
    // 16 is the length of the text searched for, up to and including the opening quotation mark.
    // If it starts at 100 and the closing mark is at 121, then 121 - 100 - 16 = 5 characters are
    // taken, as for 2.3.0.
    const std::string version = cmake.substr(at + 16, cmake.find('"', at + 16) - at - 16);
    EXPECT_EQ(shown.out, "qvpack " + version + "\n");
}

// Adds ways to make installers for qvpack inspect. They are small PE images with chosen resources,
// so a test can leave out, rename or damage one resource at a time. GoogleTest runs the inherited
// SetUp and TearDown, but not the other fixture's tests again.
class PayloadInspect : public PayloadPack {
protected:
    // Every installer made here carries QVTEST and has no version resource, so inspect takes it
    // for a test copy without a version. Tests that need a release build the image themselves. The
    // check is added only when one is passed.
    fs::path Installer(const Bytes& payload, const std::string& name = "installer.exe", const Bytes* check = nullptr) {
        const fs::path path = dir_ / name;
        std::vector<std::pair<std::u16string, Bytes>> resources = {{u"QVTEST", {7}}, {u"QVPAYLOAD", payload}};
        // "#32" is the Windows way to write the integer identifier 32 as a name; qvpack's messages
        // call it RCDATA 32.
        if (check != nullptr) resources.push_back({u"#32", *check});
        WriteBytes(path, qvtest::PeWithRcdata(resources));
        return path;
    }
    fs::path PackedSampleInstaller() {
        const Result packed = Pack(SampleBundle(), dir_ / "payload.bin");
        // Not fatal, because GoogleTest's ASSERT macros can be used only in functions that return
        // void.
        EXPECT_EQ(packed.exitCode, 0) << packed.err;
        return Installer(ReadBytes(dir_ / "payload.bin"));
    }
};

// The check's four bytes, low byte first: a CRC of 0x12345678 becomes 78 56 34 12. Computed here
// from the payload, it serves to judge the file that pack writes.
Bytes CrcBytes(const Bytes& payload) {
    const std::uint32_t crc = lzms::Crc32(payload.data(), payload.size());
    return {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc >> 16),
            static_cast<std::uint8_t>(crc >> 24)};
}

// Turns the stored order round for printing: 78 56 34 12 gives 0x12345678. It needs at least four
// bytes. The buffer's 11 characters are the prefix, eight digits and the closing zero.
std::string HexOf(const Bytes& check) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%02X%02X%02X%02X", check[3], check[2], check[1], check[0]);
    return text;
}

// pack writes the check beside the payload; inspect checks it first and says
// whether it is there and holds, and refuses a payload it does not hold for
// and a copy that has the check but no payload.
TEST_F(PayloadInspect, PayloadCheckIsWrittenCheckedAndReported) {
    const Result packed = Pack(SampleBundle(), dir_ / "payload.bin");
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const Bytes payload = ReadBytes(dir_ / "payload.bin");
    // The check's file is named after the output, with .crc32 added.
    const Bytes check = ReadBytes(dir_ / "payload.bin.crc32");
    ASSERT_EQ(check, CrcBytes(payload));

    const Result holds = Run({"inspect", Installer(payload, "checked.exe", &check).string()});
    EXPECT_EQ(holds.exitCode, 0) << holds.err;
    EXPECT_NE(holds.out.find("Payload check: CRC-32 " + HexOf(check) + " holds\n"), std::string::npos) << holds.out;

    const Result none = Run({"inspect", Installer(payload, "unchecked.exe").string()});
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_NE(none.out.find("Payload check: none"), std::string::npos) << none.out;

    Bytes flipped = payload;
    // One bit in the middle, while the recorded check is still that of the unchanged payload. The
    // message has to show both values, the computed one first.
    flipped[flipped.size() / 2] ^= 0x04;
    const Bytes threeBytes(check.begin(), check.begin() + 3);
    struct Row {
        const char* title;
        fs::path installer;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"a flipped payload bit", Installer(flipped, "flipped.exe", &check),
         "flipped.exe: damaged payload: the payload check fails (CRC-32 " + HexOf(CrcBytes(flipped)) + ", recorded " +
             HexOf(check) + ")"},
        {"a check of 3 bytes", Installer(payload, "short.exe", &threeBytes),
         "short.exe: damaged payload check: RCDATA 32 is not a 4-byte CRC-32"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        const Result shown = Run({"inspect", row.installer.string()});
        EXPECT_EQ(shown.exitCode, 1);
        EXPECT_NE(shown.err.find(row.message), std::string::npos) << shown.err;
        // The check is tested before anything is printed, so no reader can take a listing from a
        // damaged payload for a good one.
        EXPECT_EQ(shown.out, "") << "nothing is listed from a payload that fails its check";
    }

    // The payload's name damaged: the check alone marks a damaged installer.
    WriteBytes(dir_ / "renamed.exe", qvtest::PeWithRcdata({{u"QVPAYLOAE", payload}, {u"#32", check}}));
    const Result renamed = Run({"inspect", (dir_ / "renamed.exe").string()});
    EXPECT_EQ(renamed.exitCode, 1);
    EXPECT_NE(renamed.err.find("renamed.exe: a damaged installer: it carries the payload check (RCDATA 32) but no "
                               "QVPAYLOAD"),
              std::string::npos)
        << renamed.err;
}

TEST_F(PayloadInspect, ListsEveryFileWithTotals) {
    const Result shown = Run({"inspect", PackedSampleInstaller().string()});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    for (const auto& [name, content] : FilesOf(SampleBundle())) {
        std::string line = std::to_string(content.size());
        // Builds the listing's form of a size, 12345 as 12,345. A single separator is inserted, so
        // this is right for files below 1,000,000 bytes.
        if (line.size() > 3) line.insert(line.size() - 3, ",");
        EXPECT_NE(shown.out.find(line + "  " + name + "\n"), std::string::npos) << name << "\n" << shown.out;
    }
    EXPECT_NE(shown.out.find("Contents\\Win64\\Uninstall Quorvel.exe"), std::string::npos);
    EXPECT_NE(shown.out.find("7 files; container "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("ratio "), std::string::npos) << shown.out;
}

// Each row changes one property of an installer that holds the same valid payload, and checks only
// the lines which that property affects. All of them exit with 0: these are facts to report, not
// damage.
TEST_F(PayloadInspect, ShowsTheVersionTheTestMarkerAndTheSignature) {
    const Result packed = Pack(SampleBundle(), dir_ / "payload.bin");
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const Bytes payload = ReadBytes(dir_ / "payload.bin");
    // The certificate table is the fifth data directory of the fixture's PE32+ optional header (at 0x58).
    auto withSignature = [](Bytes image) {
        // The optional header begins at 0x40 + 4 + 20 = 0x58. In PE32+ its data directories start
        // 112 bytes in, and four entries of eight bytes come before the fifth, so the entry is at
        // 0xE8. Setting its second byte to 0x10 makes the little-endian offset 0x1000.
        const std::size_t entry = 0x58 + 112 + 4 * 8;
        image[entry + 1] = 0x10;  // file offset 0x1000
        image[entry + 4] = 0x80;  // 128 bytes
        return image;
    };
    const Bytes release = qvtest::PeWithRcdata({{u"QVPAYLOAD", payload}}, qvtest::VersionBlock(u"2.3.0"));
    struct Row {
        const char* title;
        Bytes image;
        std::vector<std::string> lines;
    };
    const std::vector<Row> rows = {
        {"a release, unsigned", release, {"Version: 2.3.0\n", "Test copy: no\n", "Signed: no\n"}},
        {"a release, signed", withSignature(release), {"Version: 2.3.0\n", "Signed: yes (Authenticode)\n"}},
        {"a test copy",
         qvtest::PeWithRcdata({{u"QVTEST", {1}}, {u"QVPAYLOAD", payload}}, qvtest::VersionBlock(u"1.0.1")),
         {"Version: 1.0.1\n", "Test copy: yes (QVTEST): do not distribute\n"}},
        {"no version resource", qvtest::PeWithRcdata({{u"QVPAYLOAD", payload}}), {"Version: none"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        WriteBytes(dir_ / "installer.exe", row.image);
        const Result shown = Run({"inspect", (dir_ / "installer.exe").string()});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        for (const std::string& line : row.lines)
            EXPECT_NE(shown.out.find(line), std::string::npos) << line << shown.out;
    }
}

// First the same bundle and uninstaller, which must count as identical, then a copy with exactly
// five differences of several kinds.
TEST_F(PayloadInspect, VerifyAcceptsTheSameBundleAndNamesEveryDifference) {
    const fs::path installer = PackedSampleInstaller();
    const Result same = Run(
        {"inspect", installer.string(), "--verify", SampleBundle().string(), "--uninstaller", uninstaller_.string()});
    EXPECT_EQ(same.exitCode, 0) << same.out << same.err;
    EXPECT_NE(same.out.find("Identical to"), std::string::npos);

    const fs::path changed = dir_ / "changed";
    // A copy, so that the sample in the source tree stays as it is for the other tests.
    fs::copy(SampleBundle(), changed, fs::copy_options::recursive);
    WriteBytes(changed / "Contents" / "Resources" / "Presets.json", std::string("{}\n"));
    WriteBytes(changed / "Contents" / "Resources" / "new.txt", std::string("new"));
    fs::remove(changed / "Contents" / "Resources" / "README.txt");
    std::string plist = ReadText(changed / "Contents" / "Info.plist");
    // Flips one bit and keeps the length, so the difference can be found only by comparing
    // contents.
    plist[plist.size() / 2] ^= 1;
    WriteBytes(changed / "Contents" / "Info.plist", plist);
    WriteBytes(dir_ / "other-uninstaller.exe", qvtest::PeWithRcdata({{u"QVOTHER", {9}}}));

    // Two files altered, one added, one removed and another uninstaller: the five differences that
    // the last expected text counts. They are results of the comparison and go to standard output,
    // though the exit code is 1.
    const Result different = Run({"inspect", installer.string(), "--verify", changed.string(), "--uninstaller",
                                  (dir_ / "other-uninstaller.exe").string()});
    EXPECT_EQ(different.exitCode, 1) << different.out << different.err;
    // Payload names with the listing's "\\" separators, in every line.
    for (const char* expected :
         {"Contents\\Resources\\Presets.json: ", "Contents\\Resources\\new.txt: in the bundle, not in the payload",
          "Contents\\Resources\\README.txt: in the payload, not in the bundle",
          "Contents\\Info.plist: content differs from byte",
          "Contents\\Win64\\Uninstall Quorvel.exe: not the same file as", "5 differences"}) {
        EXPECT_NE(different.out.find(expected), std::string::npos) << expected << "\n" << different.out;
    }
}

TEST_F(PayloadInspect, VerifyChecksTheUninstallerEntry) {
    // A payload without the uninstaller, and one whose uninstaller carries a payload itself.
    const Bytes withoutUninstaller = qvtest::StoredBuffer(qvtest::Container({{"Contents/Info.plist", "<plist/>"}}));
    const Bytes nestedPe = qvtest::PeWithRcdata({{u"QVPAYLOAD", {1}}});
    const Bytes withInstaller = qvtest::StoredBuffer(
        qvtest::Container({{"Contents/Info.plist", "<plist/>"},
                           {"Contents/Win64/Uninstall Quorvel.exe", std::string(nestedPe.begin(), nestedPe.end())}}));
    const fs::path bundle = GoodBundle();
    const Result missing =
        Run({"inspect", Installer(withoutUninstaller, "a.exe").string(), "--verify", bundle.string()});
    EXPECT_EQ(missing.exitCode, 1);
    // A damaged installer with or without --verify, as the installer refuses it.
    EXPECT_NE(missing.err.find("damaged payload: no uninstaller at Contents\\Win64\\Uninstall Quorvel.exe"),
              std::string::npos)
        << missing.err;
    const Result listed = Run({"inspect", Installer(withoutUninstaller, "c.exe").string()});
    EXPECT_EQ(listed.exitCode, 1);
    EXPECT_NE(listed.err.find("damaged payload: no uninstaller"), std::string::npos) << listed.err;
    // This container is well formed, so it gets past the checks for damage. The nested payload
    // comes out in the comparison, whose findings are on standard output and not on standard
    // error.
    const Result nested = Run({"inspect", Installer(withInstaller, "b.exe").string(), "--verify", bundle.string()});
    EXPECT_EQ(nested.exitCode, 1);
    EXPECT_NE(nested.out.find("carries a payload of its own"), std::string::npos) << nested.out;
}

// A crafted payload whose names the packer refuses is a damaged installer to
// inspect too, as it is to the installer: the one name rule for all three.
TEST_F(PayloadInspect, NamesThePackerRefusesMakeADamagedPayload) {
    const std::string uninstaller = "Contents/Win64/Uninstall Quorvel.exe";
    // Each case breaks one rule for names. The packer works from files on disk and could not even
    // meet some of them, such as an exact duplicate or an empty component, so they are written
    // straight into a container.
    const std::vector<std::pair<const char*, std::vector<qvtest::ImageEntry>>> cases = {
        {"a trailing full stop", {{"Contents/notes.", "x"}}},
        {"a trailing space", {{"Contents/notes /x", "x"}}},
        {"an empty component", {{"Contents//x", "x"}}},
        {"a component that is one full stop", {{"Contents/./x", "x"}}},
        {"an exact duplicate", {{"Contents/x", "1"}, {"Contents/x", "2"}}},
        {"a duplicate in other letter case", {{"Contents/x", "1"}, {"CONTENTS/X", "2"}}},
        {"a reserved character", {{"Contents/a|b", "x"}}},
        {"a control character", {{"Contents/a\x1f", "x"}}},
    };
    int index = 0;
    for (const auto& [name, entries] : cases) {
        SCOPED_TRACE(name);
        std::vector<qvtest::ImageEntry> all = entries;
        // The uninstaller is added to every case, or its absence would be a second reason to call
        // the payload damaged.
        all.push_back({uninstaller, "MZ"});
        const Bytes payload = qvtest::StoredBuffer(qvtest::Container(all));
        const Result shown = Run({"inspect", Installer(payload, "n" + std::to_string(index++) + ".exe").string()});
        EXPECT_EQ(shown.exitCode, 1);
        EXPECT_NE(shown.err.find("damaged payload: the container does not pass the installer's checks"),
                  std::string::npos)
            << shown.err;
    }
}

// The blocks are decoded on several threads; a bad block among good ones
// still fails the whole payload, wherever it is.
// A crafted payload with a path that would not fit at the default location:
// the installer refuses to install it (its rule, LongestPathProblem), so
// inspect says it is not fit to ship and why, by that same rule as pack.
TEST_F(PayloadInspect, APathTheInstallerWouldRefuseIsNotFitToShip) {
    const std::string uninstaller = "Contents/Win64/Uninstall Quorvel.exe";
    // The same border as in the packer's test: 19 characters of folders and 138 letters make 157,
    // one more letter makes 158 and so 260 when installed.
    const std::string fits = "Contents/Resources/" + std::string(157 - 19, 'f');
    const std::string tooLong = "Contents/Resources/" + std::string(158 - 19, 'g');
    const std::string refusal = "  - the installer refuses its payload: " + tooLong +
                                ": its path would be 260 characters long at C:\\Program Files\\Common "
                                "Files\\OFX\\Plugins\\Quorvel.ofx.bundle while the installer works on it, beyond "
                                "the limit of 259 that Windows sets for a file; shorten its name or its folders\n";
    const Result good = Run(
        {"inspect",
         Installer(qvtest::StoredBuffer(qvtest::Container({{fits, "x"}, {uninstaller, "MZ"}})), "fits.exe").string()});
    EXPECT_EQ(good.exitCode, 0) << good.err;
    // Only this one reason must be absent. The installer is a test copy without a version, so the
    // verdict may still list others.
    EXPECT_EQ(good.out.find("the installer refuses its payload"), std::string::npos) << good.out;
    const Result bad =
        Run({"inspect",
             Installer(qvtest::StoredBuffer(qvtest::Container({{tooLong, "x"}, {uninstaller, "MZ"}})), "too-long.exe")
                 .string()});
    // The verdict does not change the exit code.
    EXPECT_EQ(bad.exitCode, 0) << bad.err;
    EXPECT_NE(bad.out.find("Not fit to ship:\n"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find(refusal), std::string::npos) << bad.out;
}

// The last lines say whether the installer can ship, and every reason it cannot.
TEST_F(PayloadInspect, EndsWithTheVerdictAndEveryReason) {
    ASSERT_EQ(Pack(SampleBundle(), dir_ / "payload.bin").exitCode, 0);
    const Bytes payload = ReadBytes(dir_ / "payload.bin");
    const Bytes check = CrcBytes(payload);
    // Built without Installer, because this one must have a version and a check and must not have
    // the QVTEST marker. Its version 2.4.0 differs from the 2.3.0 of the uninstaller inside.
    const fs::path release = dir_ / "release.exe";
    WriteBytes(release,
               qvtest::PeWithRcdata({{u"QVPAYLOAD", payload}, {u"#32", check}}, qvtest::VersionBlock(u"2.4.0")));
    const struct {
        const char* title;
        fs::path installer;
        const char* verdict;
    } kRows[] = {
        {"unsigned, of another version than its uninstaller", release,
         "Not fit to ship:\n"
         "  - the installer is not signed\n"
         "  - the uninstaller inside is not signed\n"
         "  - the uninstaller inside is version 2.3.0, the installer 2.4.0\n"},
        {"a test copy without a check or a version", Installer(payload),
         "Not fit to ship:\n"
         "  - the installer is not signed\n"
         "  - the installer has no payload check (RCDATA 32)\n"
         "  - it is a test copy (QVTEST), for testing only\n"
         "  - the installer has no ProductVersion\n"
         "  - the uninstaller inside is not signed\n"},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.title);
        const Result shown = Run({"inspect", row.installer.string()});
        EXPECT_EQ(shown.exitCode, 0) << shown.err;
        const std::string verdict = row.verdict;
        // Fatal, because the sizes are unsigned: with an output shorter than the verdict the
        // subtraction below would wrap round and substr would throw.
        ASSERT_GE(shown.out.size(), verdict.size()) << shown.out;
        EXPECT_EQ(shown.out.substr(shown.out.size() - verdict.size()), verdict) << shown.out;
        EXPECT_NE(shown.out.find("Payload check: "), std::string::npos) << "the facts come first";
    }
}

TEST_F(PayloadInspect, ABadBlockAmongManyIsCaught) {
    const fs::path bundle = GoodBundle();
    std::string text;
    // 600000 bytes are more than nine blocks of 65536, above the eight that the test asks for
    // further down.
    for (int i = 0; text.size() < 600000; ++i) text += "gain " + std::to_string(i * 7919 % 10007) + "\n";
    WriteBytes(bundle / "Contents" / "Resources" / "presets.txt", text);
    ASSERT_EQ(Pack(bundle, dir_ / "p.bin", {"--block-size", "64K"}).exitCode, 0);
    const Bytes payload = ReadBytes(dir_ / "p.bin");
    lzms::BufferHeader header;
    std::vector<lzms::BlockSpan> blocks;
    ASSERT_TRUE(lzms::ReadBufferHeader(payload.data(), payload.size(), &header));
    ASSERT_TRUE(lzms::ListBlocks(payload.data(), payload.size(), header, &blocks));
    ASSERT_GE(blocks.size(), 8u);
    // The undamaged payload must pass first, so that the failures below can be put down to the
    // damage.
    const Result good = Run({"inspect", Installer(payload, "good.exe").string(), "--verify", bundle.string()});
    EXPECT_EQ(good.exitCode, 0) << good.err;
    // The first, a middle and the last block: a decoder that skips the result of the first or last
    // piece of work would be caught.
    for (std::size_t k : {std::size_t{0}, blocks.size() / 2, blocks.size() - 1}) {
        SCOPED_TRACE("block " + std::to_string(k));
        // Makes sure that the bytes about to be cleared are compressed data, not a plain copy of
        // the content.
        ASSERT_LT(blocks[k].compressedSize, blocks[k].size) << "a compressed block";
        Bytes damaged = payload;
        // Clears exactly one block's compressed bytes and leaves the length, and all other blocks,
        // as they were.
        std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(blocks[k].offset),
                  damaged.begin() + static_cast<std::ptrdiff_t>(blocks[k].offset + blocks[k].compressedSize), 0);
        // No check is passed for this installer, so the CRC cannot report the damage first; it has
        // to be found by decoding or by the comparison with the bundle.
        const Result shown = Run({"inspect", Installer(damaged, "bad.exe").string(), "--verify", bundle.string()});
        EXPECT_EQ(shown.exitCode, 1);
        // Either the block does not decode, or it decodes to other bytes.
        EXPECT_TRUE(shown.err.find("damaged payload") != std::string::npos ||
                    shown.out.find("DIFFERENT  Contents\\Resources\\presets.txt") != std::string::npos)
            << shown.out << shown.err;
    }
}

TEST_F(PayloadInspect, ClearErrorsForWhatIsNotAGoodInstaller) {
    struct Row {
        const char* title;
        Bytes file;
        std::string message;
    };
    Bytes truncatedPe = qvtest::PeWithRcdata({{u"QVPAYLOAD", Bytes(100, 1)}});
    // Cuts the file to 544 bytes while its headers still describe the whole, so the resource lies
    // beyond the end of what can be read.
    truncatedPe.resize(0x220);
    const std::vector<Row> rows = {
        {"not a PE file", Bytes{'h', 'e', 'l', 'l', 'o'}, "not a Windows executable"},
        {"MZ without PE",
         [] {
             // The offset at 0x3C stays zero and leads to the start of the file, where there is no
             // PE signature. The size shows that a long file is not taken for an executable
             // because of its first two letters.
             Bytes mz(4096, 0);
             mz[0] = 'M';
             mz[1] = 'Z';
             return mz;
         }(),
         "not a Windows executable"},
        {"an uninstaller copy", qvtest::PeWithRcdata({{u"QVTEST", {1}}}), "no QVPAYLOAD resource"},
        {"resource data past the end of the file", truncatedPe, "the resource table is damaged"},
        {"payload that is not LZMS", qvtest::PeWithRcdata({{u"QVPAYLOAD", Bytes(64, 0x5A)}}), "damaged payload"},
        {"payload of a refused container",
         qvtest::PeWithRcdata({{u"QVPAYLOAD", qvtest::StoredBuffer(qvtest::Container({{"../x", "1"}}))}}),
         "damaged payload: the container does not pass"},
        {"payload with a bad check byte",
         [] {
             Bytes stream = qvtest::StoredBuffer(qvtest::Container({{"a", "1"}}));
             // Changes a single bit and leaves everything else, the container included, as a valid
             // payload would have it.
             stream[6] ^= 1;
             return qvtest::PeWithRcdata({{u"QVPAYLOAD", stream}});
         }(),
         "damaged payload"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        WriteBytes(dir_ / "file.exe", row.file);
        const Result shown = Run({"inspect", (dir_ / "file.exe").string()});
        EXPECT_EQ(shown.exitCode, 1) << shown.err;
        // The message must begin with the file's name, so that it is of use when several
        // installers are inspected in one log.
        EXPECT_NE(shown.err.find("file.exe: " + row.message), std::string::npos) << shown.err;
    }
    const Result absent = Run({"inspect", (dir_ / "absent.exe").string()});
    // A file that cannot be opened gives 2, as an output that cannot be written does for pack; 1
    // is kept for files that were read and found wrong.
    EXPECT_EQ(absent.exitCode, 2);
    EXPECT_NE(absent.err.find("absent.exe"), std::string::npos);
}

}  // namespace
