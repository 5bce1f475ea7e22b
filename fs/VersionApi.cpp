/*
 * Finds three functions in the system's VERSION.dll, all or nothing: they are gathered in a local
 * and reach the caller only once the last is found. A failure is logged here and returned as a
 * nonzero code.
 */
#include "fs/VersionApi.h"

#include <string>

#include "log/RunLog.h"
#include "platform/SystemLibrary.h"

namespace qv {

namespace {

constexpr char16_t kVersionLibrary[] = u"VERSION.dll";

plat::DWORD Missing(const char* function, plat::DWORD error) {
    LogError(u"finding " + FunctionNameText(function) + u" in " + kVersionLibrary, error);
    return error;
}

}  // namespace

plat::DWORD LoadVersionApi(VersionApi& api) {
    const plat::HMODULE library = LoadSystemLibrary(kVersionLibrary);
    if (library == nullptr) {
        // Read before LogError, whose own system calls may replace the last error.
        const plat::DWORD error = plat::GetLastError();
        LogError(std::u16string(u"loading ") + kVersionLibrary + u" from the system directory", error);
        // 0 tells the caller that the functions are ready, so a failure without a code gets one.
        return error != 0 ? error : plat::ERROR_MOD_NOT_FOUND;
    }
    VersionApi found;
    if (const plat::DWORD error = FindFunction(library, "GetFileVersionInfoSizeW", found.getFileVersionInfoSize))
        return Missing("GetFileVersionInfoSizeW", error);
    if (const plat::DWORD error = FindFunction(library, "GetFileVersionInfoW", found.getFileVersionInfo))
        return Missing("GetFileVersionInfoW", error);
    if (const plat::DWORD error = FindFunction(library, "VerQueryValueW", found.verQueryValue))
        return Missing("VerQueryValueW", error);
    api = found;
    return 0;
}

}  // namespace qv
