// Shared pieces of the installer and uninstaller flow tests: program images
// that carry a chosen product version, a picture of the whole emulated machine
// (disk and registry) to prove that nothing changed, and a fresh machine per run.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/ExitCode.h"
#include "common/RunSettings.h"
#include "platform/Platform.h"
#include "platform/host/HostPlatform.h"
#include "tests/host/TransactionTestKit.h"
#include "ui/ConsoleTesting.h"

namespace flowtest {

// ---- Program images with a version resource ----------------------------------

namespace detail {

using Bytes = std::string;

inline void Put(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
inline void PutAt(Bytes& out, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
inline void PadTo(Bytes& out, std::size_t alignment) {
    while (out.size() % alignment != 0) out.push_back('\0');
}
inline void PutUtf16z(Bytes& out, const std::u16string& text) {
    for (char16_t c : text) Put(out, c, 2);
    Put(out, 0, 2);
}

// One node of a VS_VERSIONINFO tree: length, value length, type, key, value, children,
// every part starting on a 32-bit boundary.
inline Bytes VersionNode(const std::u16string& key, const Bytes& value, std::uint16_t valueLength,
                         std::uint16_t type, const std::vector<Bytes>& children = {}) {
    Bytes node;
    Put(node, 0, 2);  // wLength, filled in below
    Put(node, valueLength, 2);
    Put(node, type, 2);
    PutUtf16z(node, key);
    PadTo(node, 4);
    node += value;
    for (const Bytes& child : children) {
        PadTo(node, 4);
        node += child;
    }
    PutAt(node, 0, node.size(), 2);
    return node;
}

inline Bytes VersionInfo(const std::u16string& productVersion) {
    Bytes fixed;
    Put(fixed, 0xFEEF04BDu, 4);  // signature
    Put(fixed, 0x00010000u, 4);  // structure version
    for (int i = 0; i < 4; ++i) Put(fixed, 0, 4);  // file and product version numbers: unused here
    Put(fixed, 0x3F, 4);      // flags mask
    Put(fixed, 0, 4);         // flags
    Put(fixed, 0x40004, 4);   // VOS_NT_WINDOWS32
    Put(fixed, 1, 4);         // VFT_APP
    Put(fixed, 0, 4);         // subtype
    Put(fixed, 0, 8);         // date

    Bytes text;
    PutUtf16z(text, productVersion);
    const Bytes productVersionNode =
        VersionNode(u"ProductVersion", text, static_cast<std::uint16_t>(productVersion.size() + 1), 1);
    Bytes description;
    PutUtf16z(description, u"Flow test image");
    const Bytes descriptionNode = VersionNode(u"FileDescription", description, 16, 1);
    const Bytes table = VersionNode(u"040904b0", {}, 0, 1, {descriptionNode, productVersionNode});
    const Bytes stringInfo = VersionNode(u"StringFileInfo", {}, 0, 1, {table});
    Bytes translation;
    Put(translation, 0x0409, 2);
    Put(translation, 0x04B0, 2);
    const Bytes var = VersionNode(u"Translation", translation, 4, 0);
    const Bytes varInfo = VersionNode(u"VarFileInfo", {}, 0, 1, {var});
    return VersionNode(u"VS_VERSION_INFO", fixed, 52, 0, {stringInfo, varInfo});
}

}  // namespace detail

// A minimal PE32+ image whose only section holds one resource: RT_VERSION 1,
// language 1033, with the given ProductVersion in its 040904b0 string table.
inline std::string VersionedImage(const std::u16string& productVersion) {
    using namespace detail;
    constexpr std::uint32_t kSectionRva = 0x1000;
    constexpr std::uint32_t kSectionFileOffset = 0x200;

    // The resource section: type directory -> name directory -> language directory -> data.
    Bytes rsrc;
    const auto directory = [&](std::uint32_t id, std::uint32_t target, bool subdirectory) {
        Put(rsrc, 0, 4);   // characteristics
        Put(rsrc, 0, 4);   // time stamp
        Put(rsrc, 0, 4);   // version
        Put(rsrc, 0, 2);   // named entries
        Put(rsrc, 1, 2);   // id entries
        Put(rsrc, id, 4);
        Put(rsrc, subdirectory ? (0x80000000u | target) : target, 4);
    };
    directory(16, 0x18, true);    // RT_VERSION
    directory(1, 0x30, true);     // name 1
    directory(1033, 0x48, false); // language -> data entry
    const Bytes info = VersionInfo(productVersion);
    Put(rsrc, kSectionRva + 0x58, 4);
    Put(rsrc, info.size(), 4);
    Put(rsrc, 0, 4);
    Put(rsrc, 0, 4);
    rsrc += info;
    const std::size_t rsrcSize = rsrc.size();
    PadTo(rsrc, 0x200);

    Bytes image;
    Put(image, 0x5A4D, 2);  // "MZ"
    while (image.size() < 0x3C) image.push_back('\0');
    Put(image, 0x40, 4);  // e_lfanew
    image += std::string("PE\0\0", 4);
    Put(image, 0x8664, 2);  // x86-64
    Put(image, 1, 2);       // one section
    Put(image, 0, 4);
    Put(image, 0, 4);
    Put(image, 0, 4);
    Put(image, 240, 2);     // size of the optional header
    Put(image, 0x0022, 2);  // executable, large-address aware

    const std::size_t optional = image.size();
    Put(image, 0x20B, 2);  // PE32+
    Put(image, 0, 2);      // linker version
    Put(image, 0, 4);      // size of code
    Put(image, rsrc.size(), 4);
    Put(image, 0, 4);
    Put(image, 0, 4);      // entry point
    Put(image, 0, 4);      // base of code
    Put(image, 0x140000000ull, 8);
    Put(image, 0x1000, 4);  // section alignment
    Put(image, 0x200, 4);   // file alignment
    Put(image, 6, 2);
    Put(image, 0, 2);
    Put(image, 0, 2);
    Put(image, 0, 2);
    Put(image, 6, 2);
    Put(image, 0, 2);
    Put(image, 0, 4);
    Put(image, kSectionRva + ((rsrcSize + 0xFFF) & ~std::size_t{0xFFF}), 4);  // size of image
    Put(image, kSectionFileOffset, 4);                                       // size of headers
    Put(image, 0, 4);       // checksum
    Put(image, 2, 2);       // GUI subsystem
    Put(image, 0x8160, 2);  // dll characteristics
    Put(image, 0x100000, 8);
    Put(image, 0x1000, 8);
    Put(image, 0x100000, 8);
    Put(image, 0x1000, 8);
    Put(image, 0, 4);   // loader flags
    Put(image, 16, 4);  // data directories
    for (int i = 0; i < 16; ++i) {
        Put(image, i == 2 ? kSectionRva : 0, 4);  // 2: resources
        Put(image, i == 2 ? rsrcSize : 0, 4);
    }
    EXPECT_EQ(image.size() - optional, 240u);

    image += std::string(".rsrc\0\0\0", 8);
    Put(image, rsrcSize, 4);
    Put(image, kSectionRva, 4);
    Put(image, rsrc.size(), 4);
    Put(image, kSectionFileOffset, 4);
    Put(image, 0, 4);
    Put(image, 0, 4);
    Put(image, 0, 2);
    Put(image, 0, 2);
    Put(image, 0x40000040u, 4);  // initialised data, readable
    PadTo(image, kSectionFileOffset);
    image += rsrc;
    return image;
}

// A file that is no program: whatever is placed there has no version to read.
inline std::string UnversionedImage() { return "MZ this program carries no version resource"; }

// ---- The whole emulated machine, to prove that nothing changed ---------------

struct MachineImage {
    std::map<std::string, std::string> files;  // sandbox-relative path -> content ("/" ends directories)
    std::map<std::u16string, std::vector<std::pair<std::u16string, std::pair<plat::DWORD, std::vector<std::uint8_t>>>>>
        registry;
    bool operator==(const MachineImage& other) const { return files == other.files && registry == other.registry; }
    bool operator!=(const MachineImage& other) const { return !(*this == other); }
};

inline std::string ReadLinuxFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline decltype(MachineImage::registry) RegistryImage() {
    decltype(MachineImage::registry) registry;
    for (const auto& [path, key] : host::Registry()) {
        auto& values = registry[path];
        for (const auto& [name, value] : key.values) values.push_back({name, {value.type, value.data}});
    }
    return registry;
}

inline MachineImage TakeImage(const std::string& sandbox) {
    MachineImage image;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(sandbox, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const std::string relative = std::filesystem::relative(it->path(), sandbox).string();
        // The emulation keeps its named mutexes there: kernel objects, not files of the machine.
        if (relative == ".mutex") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory()) {
            image.files[relative + "/"] = "";
        } else {
            image.files[relative] = ReadLinuxFile(it->path().string());
        }
    }
    image.registry = RegistryImage();
    return image;
}

// What differs between two images, for failure messages.
inline std::string Difference(const MachineImage& before, const MachineImage& after) {
    std::string out;
    for (const auto& [path, content] : before.files) {
        const auto it = after.files.find(path);
        if (it == after.files.end()) out += "  gone: " + path + "\n";
        else if (it->second != content) out += "  changed: " + path + "\n";
    }
    for (const auto& [path, content] : after.files) {
        if (before.files.count(path) == 0) out += "  new: " + path + "\n";
    }
    if (before.registry != after.registry) out += "  the registry changed\n";
    return out;
}

// ---- A fresh machine per run ----------------------------------------------------

using txtest::kTempDir;

inline std::string SandboxFor(const std::string& tag) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name() + "-" + tag;
    for (char& c : name) {
        if (c == '/' || c == ' ') c = '_';
    }
    return "/tmp/qvflows-" + std::to_string(::getpid()) + "/" + name;
}

// A new machine in `sandbox` and the process-wide state of a new run: the
// console of a parent that has one, nothing running, a temporary directory.
inline void FreshMachine(const std::string& sandbox, bool quiet) {
    txtest::FreshQuietMachine(sandbox);
    qv::runSettings.quiet = quiet;
    host::SetProcesses({});
}

inline void RemoveSandbox(const std::string& sandbox) {
    std::error_code ignored;
    std::filesystem::remove_all(sandbox, ignored);
}

// Every console line of the run, without its CR LF; a write without CR LF is kept whole and shows up as wrong.
inline std::vector<std::u16string> ConsoleLines() {
    std::vector<std::u16string> lines;
    for (const std::u16string& written : host::ConsoleWrites()) {
        if (written.size() >= 2 && written.compare(written.size() - 2, 2, u"\r\n") == 0) {
            lines.push_back(written.substr(0, written.size() - 2));
        } else {
            lines.push_back(written + u"<no CR LF>");
        }
    }
    return lines;
}

inline std::string Show(const std::vector<std::u16string>& lines) {
    std::string out;
    for (const auto& line : lines) out += "  [" + host::U8(line) + "]\n";
    return out;
}

inline int CallsOf(const std::vector<std::string>& log, const std::string& name) {
    int n = 0;
    for (const std::string& call : log) n += call == name ? 1 : 0;
    return n;
}

// A dialog as the test expects it: what the user reads and the buttons with their ids.
struct ExpectedDialog {
    std::u16string instruction;
    std::u16string content;
    std::vector<std::pair<int, std::u16string>> buttons;
    std::uintptr_t icon = 1;  // the program's own icon group
};

inline void ExpectDialog(const host::DialogRecord& shown, const ExpectedDialog& expected,
                         const std::u16string& caption = u"Quorvel for DaVinci Resolve") {
    EXPECT_EQ(host::U8(shown.windowTitle), host::U8(caption));
    EXPECT_EQ(host::U8(shown.mainInstruction), host::U8(expected.instruction));
    EXPECT_EQ(host::U8(shown.content), host::U8(expected.content));
    EXPECT_EQ(shown.buttons, expected.buttons);
    EXPECT_EQ(shown.mainIconId, expected.icon);
    EXPECT_EQ(shown.nDefaultButton, 100);
}

inline const ExpectedDialog kRemovalQuestion{u"Remove Quorvel from DaVinci Resolve?",
                                             u"DaVinci Resolve will no longer show Quorvel's effects.",
                                             {{100, u"Remove"}, {101, u"Cancel"}}};
inline const ExpectedDialog kGuardDialog{u"Quit DaVinci Resolve first",
                                         u"Quorvel can't change its files while DaVinci Resolve is open.",
                                         {{100, u"Try again"}, {101, u"Cancel"}}};
inline const ExpectedDialog kInstalledReport{u"Quorvel is installed",
                                             u"Open DaVinci Resolve. Quorvel is in the Effects library, under OpenFX.",
                                             {{100, u"Done"}}};
inline const ExpectedDialog kRemovedReport{u"Quorvel is removed", u"DaVinci Resolve no longer shows it.",
                                           {{100, u"Done"}}};

inline const std::u16string kGuardLine = u"DaVinci Resolve is open: quit it, then run this again.";
inline const std::u16string kInstalledSuccessLine =
    u"Quorvel is installed Open DaVinci Resolve. Quorvel is in the Effects library, under OpenFX.";
inline const std::u16string kRemovedSuccessLine = u"Quorvel is removed DaVinci Resolve no longer shows it.";

}  // namespace flowtest
