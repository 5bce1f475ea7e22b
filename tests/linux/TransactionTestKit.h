// Shared pieces of the transaction tests: payload images framed as stored
// LZMS blocks, bundle trees, the uninstall entry, a fresh machine per run and
// the texts a run may write.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/ExitCode.h"
#include "common/Product.h"
#include "common/RunSettings.h"
#include "fs/Names.h"
#include "payload/Payload.h"
#include "platform/Platform.h"
#include "platform/emulated/EmulatedPlatform.h"
#include "tests/linux/PayloadImages.h"
#include "tests/linux/Sandbox.h"
#include "ui/ConsoleTesting.h"
#include "ui/FillText.h"
#include "ui/Texts.h"
#include "ui/Ui.h"

namespace qvtest {

// ---- Payload images ----------------------------------------------------------

// One file of a bundle: its relative path (UTF-8, "\" or "/" separators) and content.
using File = ImageEntry;
using Files = std::vector<ImageEntry>;

// The payload check resource for a payload resource, as the packager writes it.
inline Bytes PayloadCheck(const Bytes& payload) {
    Bytes check;
    PutLe(check, lzms::Crc32(payload.data(), payload.size()), 4);
    return check;
}

// The payload as a built installer carries it: QVPAYLOAD, in stored blocks of
// 1 MiB, and its check.
inline void SetPayload(const Files& files) {
    const Bytes payload = StoredBuffer(Container(files), 1u << 20);
    emulated::SetResource(qv::kPayloadCheckResourceName, PayloadCheck(payload));
    emulated::SetResource(qv::kPayloadResourceName, payload);
}

// ---- Places and bundles --------------------------------------------------------

inline const std::u16string kPluginsDir = u"C:\\Program Files\\Common Files\\OFX\\Plugins";
inline const std::u16string kBundlePath = kPluginsDir + u"\\" + qv::kBundleName;
inline const std::u16string kSelfPath = kBundlePath + u"\\" + qv::kUninstallerRelPath;
inline const std::u16string kTempDir = u"C:\\Users\\ana\\AppData\\Local\\Temp\\";
inline const std::u16string kVersion = u"1.0.1";

// The bundle the installer carries.
inline Files NewBundle() {
    std::string plugin(6000, '\0');
    for (std::size_t i = 0; i < plugin.size(); ++i) plugin[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    return {
        {"Contents\\Info.plist", "<plist>new 1.0.1</plist>"},
        {"Contents/Win64/Quorvel.ofx", plugin},
        {"Contents\\Win64\\Uninstall Quorvel.exe", "MZ new uninstaller"},
        {"Contents\\Resources\\presets\\Default.xml", "<preset name=\"default\"/>"},
        {"Contents\\Resources\\empty.dat", ""},
    };
}

// What the new bundle looks like on disk, as emulated::Snapshot lists it.
inline std::map<std::u16string, std::string> TreeOf(const Files& files) {
    std::map<std::u16string, std::string> tree;
    for (const auto& [name, data] : files) {
        std::u16string path = emulated::U16(name);
        for (char16_t& c : path) {
            if (c == u'/') c = u'\\';
        }
        tree[path] = data;
        for (std::size_t cut = path.find(u'\\'); cut != std::u16string::npos; cut = path.find(u'\\', cut + 1)) {
            tree[path.substr(0, cut + 1)] = "";
        }
    }
    return tree;
}

// An installed older bundle, as an earlier install left it.
inline Files OldBundle() {
    return {
        {"Contents\\Info.plist", "<plist>old 1.0.0</plist>"},
        {"Contents\\Win64\\Quorvel.ofx", std::string(3000, 'o')},
        {"Contents\\Win64\\Uninstall Quorvel.exe", "MZ old uninstaller"},
        {"Contents\\Resources\\old-only.txt", "only in the old bundle"},
    };
}

inline void PlaceBundle(const std::u16string& bundlePath, const Files& files) {
    for (const auto& [name, data] : files) emulated::WriteFile(bundlePath + u"\\" + emulated::U16(name), data);
}

// ---- The uninstall entry ----------------------------------------------------------

inline std::vector<std::uint8_t> TextBytes(const std::u16string& text) {
    std::vector<std::uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

inline std::u16string TextOf(const std::vector<std::uint8_t>& bytes) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

inline void PlaceEntry(const std::u16string& installLocation, const std::u16string& version) {
    emulated::RegistryKey key;
    key.values.push_back({u"DisplayName", {plat::REG_SZ, TextBytes(qv::kProductName)}});
    key.values.push_back({u"DisplayVersion", {plat::REG_SZ, TextBytes(version)}});
    key.values.push_back({u"InstallLocation", {plat::REG_SZ, TextBytes(installLocation)}});
    emulated::Registry()[qv::kUninstallKey] = key;
}

// The entry as comparable text: value name -> type and bytes. Empty when there is no key.
using EntryImage = std::map<std::u16string, std::pair<plat::DWORD, std::vector<std::uint8_t>>>;
inline EntryImage EntryNow(bool* present = nullptr) {
    EntryImage image;
    const emulated::RegistryKey* key = emulated::FindKey(qv::kUninstallKey);
    if (present) *present = key != nullptr;
    if (key == nullptr) return image;
    for (const auto& [name, value] : key->values) image[name] = {value.type, value.data};
    return image;
}

inline std::u16string EntryText(const std::u16string& valueName) {
    const EntryImage image = EntryNow();
    const auto it = image.find(valueName);
    return it == image.end() ? std::u16string() : TextOf(it->second.second);
}

// ---- A fresh machine per run ---------------------------------------------------------

// How the run on a fresh machine was started.
enum class RunMode { Quiet, Interactive };

// A fresh machine in `sandbox` (as FreshMachine(sandbox)) with what a run of
// the program finds: a parent console to write to, process 4242, tick count
// 1000, a temporary directory, nothing else running; /quiet or not.
inline void FreshMachine(const std::string& sandbox, RunMode mode) {
    FreshMachine(sandbox);
    qvtest::ChangeRunSettings([&](qv::RunSettings& settings) { settings.quiet = mode == RunMode::Quiet; });
    emulated::SetConsole(true);
    emulated::SetProcessId(4242);
    emulated::SetTickCount(1000);
    emulated::MachineAnswers().tempPath = kTempDir;
    emulated::MakeDirectory(kTempDir);
}

inline void NewProcess() {
    emulated::Revive();
    qv::ResetConsoleAttachmentForTests();
}

// Every line the run wrote, without its CR LF.
inline std::vector<std::u16string> Lines() {
    std::vector<std::u16string> lines;
    for (const std::u16string& written : emulated::ConsoleWrites()) {
        std::u16string line = written;
        if (line.size() >= 2 && line.compare(line.size() - 2, 2, u"\r\n") == 0) line.resize(line.size() - 2);
        lines.push_back(line);
    }
    return lines;
}

// The lines of the install and removal transactions.
inline std::u16string InstalledLine(const std::u16string& version = kVersion,
                                    const std::u16string& pluginsDir = kPluginsDir) {
    return qv::FillText(qv::kInstalledLine, {{u"version", version}, {u"directory", pluginsDir}});
}
inline std::u16string InstallSuccessLine() {
    return std::u16string(qv::kInstalledInstruction) + qv::kSuccessLineSeparator + qv::kInstalledContent;
}
inline std::u16string InstallFailureLine(const std::u16string& content) {
    return std::u16string(qv::kInstallFailedInstruction) + qv::kFailureLineSeparator + content;
}
inline std::u16string IncompleteContent() {
    return qv::FillText(qv::kIncompleteInstallerContent, {{u"site", qv::kProductWebHost}});
}
inline std::u16string RemovedLine(const std::u16string& bundleParent = kPluginsDir) {
    return qv::FillText(qv::kRemovedLine, {{u"directory", bundleParent}});
}
inline std::u16string RemoveSuccessLine(bool complete) {
    return std::u16string(qv::kRemovedInstruction) + qv::kSuccessLineSeparator +
           (complete ? qv::kRemovedContent : qv::kRemovedRestartContent);
}
inline std::u16string RemoveFailureLine() {
    return std::u16string(qv::kRemoveFailedInstruction) + qv::kFailureLineSeparator + qv::kInUseContent;
}

// Names in `dir` of the working-directory forms: the bundle name followed by
// ".new-", ".old-" or ".removing-" (compared folding ASCII case, as the sweep does).
inline std::vector<std::u16string> WorkingDirectories(const std::u16string& dir = kPluginsDir) {
    std::vector<std::u16string> found;
    const std::string linux = emulated::LinuxPath(dir);
    std::error_code error;
    if (!std::filesystem::is_directory(linux, error)) return found;
    for (const auto& item : std::filesystem::directory_iterator(linux, error)) {
        std::string name = item.path().filename().string();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const char* marker : {".new-", ".old-", ".removing-"}) {
            const std::string stem = "quorvel.ofx.bundle" + std::string(marker);
            if (name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0) {
                found.push_back(emulated::U16(item.path().filename().string()));
            }
        }
    }
    return found;
}

// Compared folding ASCII case only, without asking the platform (which would count as a call).
inline bool SameText(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

inline bool RegisteredForRestart(const std::u16string& path) {
    for (const std::u16string& registered : emulated::RestartDeletions()) {
        if (SameText(registered, path)) return true;
    }
    return false;
}

inline std::string Show(const std::u16string& text) { return emulated::U8(text); }

// The paths in which two trees differ, for a readable failure message.
inline std::string TreeDiff(const std::map<std::u16string, std::string>& got,
                            const std::map<std::u16string, std::string>& want) {
    std::string out;
    for (const auto& [path, content] : got) {
        const auto it = want.find(path);
        if (it == want.end()) {
            out += "  unexpected " + emulated::U8(path) + "\n";
        } else if (it->second != content) {
            out += "  different  " + emulated::U8(path) + " (" + std::to_string(content.size()) + " bytes, expected " +
                   std::to_string(it->second.size()) + ")\n";
        }
    }
    for (const auto& [path, content] : want) {
        if (got.count(path) == 0) out += "  missing    " + emulated::U8(path) + "\n";
    }
    return out;
}

inline std::string Show(const std::vector<std::u16string>& lines) {
    std::string out;
    for (const auto& line : lines) out += "  [" + emulated::U8(line) + "]\n";
    return out;
}

}  // namespace qvtest
