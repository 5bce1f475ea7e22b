#include "system/Registration.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/BoundedText.h"
#include "common/Product.h"
#include "fs/Locations.h"
#include "fs/Names.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "log/RunLog.h"
#include "platform/Platform.h"
#include "platform/ScopedHandle.h"

namespace qv {

namespace {

// RegCreateKeyExW's access: KEY_WRITE in the 64-bit view, whatever the build.
constexpr plat::DWORD kWriteAccess = plat::KEY_WRITE | plat::KEY_WOW64_64KEY;
// RegGetValueW: text values only, looked up in the 64-bit view.
constexpr plat::DWORD kReadFlags = plat::RRF_RT_REG_SZ | plat::RRF_SUBKEY_WOW6464KEY;
// Values are read through a buffer of this many bytes (2047 characters and the null).
constexpr plat::DWORD kReadBufferBytes = 4096;

// The two kinds of value the entry holds. Results of single writes are not
// examined: a value that fails leaves the others listed.
void SetText(const ScopedRegistryKey& key, const char16_t* name, const std::u16string& text) {
    const auto bytes = static_cast<plat::DWORD>((text.size() + 1) * sizeof(char16_t));
    plat::RegSetValueExW(key.get(), name, 0, plat::REG_SZ, reinterpret_cast<const plat::BYTE*>(text.c_str()), bytes);
}
void SetNumber(const ScopedRegistryKey& key, const char16_t* name, std::uint32_t value) {
    const plat::BYTE bytes[4] = {static_cast<plat::BYTE>(value), static_cast<plat::BYTE>(value >> 8),
                                 static_cast<plat::BYTE>(value >> 16), static_cast<plat::BYTE>(value >> 24)};
    plat::RegSetValueExW(key.get(), name, 0, plat::REG_DWORD, bytes, sizeof(bytes));
}

std::u16string TodayText() {
    plat::SYSTEMTIME now{};
    plat::GetLocalTime(&now);
    char text[16] = {};
    std::snprintf(text, sizeof(text), "%04u%02u%02u", static_cast<unsigned>(now.wYear),
                  static_cast<unsigned>(now.wMonth), static_cast<unsigned>(now.wDay));
    std::u16string result;
    for (const char* c = text; *c != '\0'; ++c) result.push_back(static_cast<char16_t>(*c));
    return result;
}

}  // namespace

bool RegisterUninstall(const std::u16string& bundlePath, const std::u16string& version) {
    plat::HKEY opened = nullptr;
    const plat::LSTATUS created =
        plat::RegCreateKeyExW(plat::HKEY_LOCAL_MACHINE, kUninstallKey, 0, nullptr, plat::REG_OPTION_NON_VOLATILE,
                              kWriteAccess, nullptr, &opened, nullptr);
    if (created != static_cast<plat::LSTATUS>(plat::ERROR_SUCCESS)) {
        LogError(u"creating the Settings > Apps entry", static_cast<plat::DWORD>(created));
        return false;
    }
    const ScopedRegistryKey key(opened);

    const std::u16string uninstaller = JoinPath(bundlePath, kUninstallerRelPath);
    const std::u16string today = TodayText();
    const std::u16string quoted = u"\"" + uninstaller + u"\"";
    // Whole KiB, remainder dropped; Settings > Apps reads a 32-bit count.
    const auto sizeKiB = static_cast<std::uint32_t>(TreeSize(bundlePath) >> 10);

    // The product name, never the caption: a test copy's caption carries a suffix.
    SetText(key, u"DisplayName", kProductName);
    SetText(key, u"DisplayVersion", version);
    SetText(key, u"Publisher", kPublisher);
    SetText(key, u"DisplayIcon", uninstaller + u",0");
    SetText(key, u"InstallLocation", bundlePath);
    SetText(key, u"InstallDate", today);
    SetText(key, u"UninstallString", quoted);
    SetText(key, u"QuietUninstallString", quoted + u" /quiet");
    SetText(key, u"URLInfoAbout", kProductWebAddress);
    SetNumber(key, u"EstimatedSize", sizeKiB);
    SetNumber(key, u"NoModify", 1);
    SetNumber(key, u"NoRepair", 1);
    LogLine(u"listed in Settings > Apps: HKLM\\" + std::u16string(kUninstallKey) + u", version " + version);
    return true;
}

void UnregisterIfOurs(const std::u16string& bundlePath) {
    const std::u16string location = ReadUninstallValue(u"InstallLocation");
    // Whole texts, no normalisation: another spelling of the same place is another place.
    if (location.empty() || !SamePath(location, bundlePath)) return;
    const plat::LSTATUS result =
        plat::RegDeleteKeyExW(plat::HKEY_LOCAL_MACHINE, kUninstallKey, plat::KEY_WOW64_64KEY, 0);
    if (result == static_cast<plat::LSTATUS>(plat::ERROR_SUCCESS)) {
        LogLine(u"removed the Settings > Apps entry");
    } else {
        LogError(u"removing the Settings > Apps entry", static_cast<plat::DWORD>(result));
    }
}

std::u16string ReadUninstallValue(const std::u16string& valueName) {
    std::vector<char16_t> buffer(kReadBufferBytes / sizeof(char16_t), u'\0');
    plat::DWORD size = kReadBufferBytes;
    if (plat::RegGetValueW(plat::HKEY_LOCAL_MACHINE, kUninstallKey, valueName.c_str(), kReadFlags, nullptr,
                           buffer.data(), &size) != static_cast<plat::LSTATUS>(plat::ERROR_SUCCESS)) {
        return {};
    }
    return TextUpToNull(buffer.data(), buffer.size());
}

std::u16string InstalledVersion(const std::u16string& bundlePath) {
    // The uninstaller inside the bundle knows its version best.
    const std::u16string installed = FileProductVersion(JoinPath(bundlePath, kUninstallerRelPath));
    if (!installed.empty()) return installed;
    if (InstallDirOverridden()) return {};
    // An empty location never equals a bundle path, which is never empty.
    if (SamePath(ReadUninstallValue(u"InstallLocation"), bundlePath)) return ReadUninstallValue(u"DisplayVersion");
    return {};
}

}  // namespace qv
