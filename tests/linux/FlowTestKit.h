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
#include "platform/emulated/EmulatedPlatform.h"
#include "tests/linux/PeImages.h"
#include "tests/linux/TransactionTestKit.h"
#include "ui/ConsoleTesting.h"

namespace qvtest {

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
    for (const auto& [path, key] : emulated::Registry()) {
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
        if (it == after.files.end())
            out += "  gone: " + path + "\n";
        else if (it->second != content)
            out += "  changed: " + path + "\n";
    }
    for (const auto& [path, content] : after.files) {
        if (before.files.count(path) == 0) out += "  new: " + path + "\n";
    }
    if (before.registry != after.registry) out += "  the registry changed\n";
    return out;
}

inline void RemoveSandbox(const std::string& sandbox) {
    std::error_code ignored;
    std::filesystem::remove_all(sandbox, ignored);
}

// Every console line of the run, without its CR LF; a write without CR LF is kept whole and shows up as wrong.
inline std::vector<std::u16string> ConsoleLines() {
    std::vector<std::u16string> lines;
    for (const std::u16string& written : emulated::ConsoleWrites()) {
        if (written.size() >= 2 && written.compare(written.size() - 2, 2, u"\r\n") == 0) {
            lines.push_back(written.substr(0, written.size() - 2));
        } else {
            lines.push_back(written + u"<no CR LF>");
        }
    }
    return lines;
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

inline void ExpectDialog(const emulated::DialogRecord& shown, const ExpectedDialog& expected,
                         const std::u16string& caption = u"Quorvel for DaVinci Resolve") {
    EXPECT_EQ(emulated::U8(shown.windowTitle), emulated::U8(caption));
    EXPECT_EQ(emulated::U8(shown.mainInstruction), emulated::U8(expected.instruction));
    EXPECT_EQ(emulated::U8(shown.content), emulated::U8(expected.content));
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
inline const ExpectedDialog kRemovedReport{
    u"Quorvel is removed", u"DaVinci Resolve no longer shows it.", {{100, u"Done"}}};

inline const std::u16string kGuardLine = u"DaVinci Resolve is open: quit it, then run this again.";
inline const std::u16string kInstalledSuccessLine =
    u"Quorvel is installed Open DaVinci Resolve. Quorvel is in the Effects library, under OpenFX.";
inline const std::u16string kRemovedSuccessLine = u"Quorvel is removed DaVinci Resolve no longer shows it.";

}  // namespace qvtest
