#include "fs/Locations.h"

#include <vector>

#include "fs/Names.h"
#include "fs/Paths.h"
#include "fs/VersionApi.h"
#include "platform/Platform.h"

namespace qv {

namespace {
// The longest value GetEnvironmentVariableW and GetModuleFileNameW can return.
constexpr plat::DWORD kLongTextBuffer = 32768;
}  // namespace

std::u16string ReadEnvironment(const std::u16string& name) {
    std::vector<char16_t> buffer(kLongTextBuffer, u'\0');
    const plat::DWORD n = plat::GetEnvironmentVariableW(name.c_str(), buffer.data(), kLongTextBuffer);
    // 0: absent or empty; 32768 or more: the value did not fit (the size it would need).
    if (n == 0 || n >= kLongTextBuffer) return {};
    return std::u16string(buffer.data(), n);
}

bool InstallDirOverridden() { return !ReadEnvironment(kInstallDirVariable).empty(); }

std::u16string ModulePath() {
    std::vector<char16_t> buffer(kLongTextBuffer, u'\0');
    const plat::DWORD n = plat::GetModuleFileNameW(nullptr, buffer.data(), kLongTextBuffer);
    if (n == 0) return {};
    return std::u16string(buffer.data(), n < kLongTextBuffer ? n : kLongTextBuffer);
}

std::u16string PluginsDirectory() {
    std::u16string overridden = ReadEnvironment(kInstallDirVariable);
    // Windows takes "/" as a separator; here every path is composed and taken
    // apart at "\", so the one separator is made the only one.
    for (char16_t& c : overridden) {
        if (c == u'/') c = u'\\';
    }
    if (!overridden.empty()) return overridden;

    char16_t* folder = nullptr;
    const plat::HRESULT hr = plat::SHGetKnownFolderPath(plat::FOLDERID_ProgramFilesCommon, 0, nullptr, &folder);
    std::u16string candidate;
    if (hr >= 0 && folder != nullptr) candidate = JoinPath(folder, kPluginsSubdirectory);
    // The buffer is ours to free whether or not the call succeeded.
    plat::CoTaskMemFree(folder);

    if (!candidate.empty()) return candidate;
    return kFallbackPluginsDirectory;
}

ProductVersionRead ReadProductVersion(const std::u16string& path) {
    ProductVersionRead read;
    VersionApi api;
    read.libraryError = LoadVersionApi(api);
    if (read.libraryError != 0) return read;

    plat::DWORD handle = 0;
    const plat::DWORD size = api.getFileVersionInfoSize(path.c_str(), &handle);
    if (size == 0) return read;

    std::vector<std::uint8_t> block(size, 0);
    if (!api.getFileVersionInfo(path.c_str(), 0, size, block.data())) return read;

    void* value = nullptr;
    plat::UINT length = 0;
    if (!api.verQueryValue(block.data(), kProductVersionValuePath, &value, &length) || length == 0 ||
        value == nullptr) {
        return read;
    }
    // Up to the first null, never beyond the reported length.
    const auto* text = static_cast<const char16_t*>(value);
    for (plat::UINT i = 0; i < length && text[i] != u'\0'; ++i) read.version.push_back(text[i]);
    return read;
}

std::u16string FileProductVersion(const std::u16string& path) { return ReadProductVersion(path).version; }

}  // namespace qv
