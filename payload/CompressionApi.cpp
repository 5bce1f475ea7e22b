#include "payload/CompressionApi.h"

#include <string>

#include "log/RunLog.h"
#include "platform/SystemLibrary.h"

namespace qv {

namespace {

constexpr char16_t kCabinet[] = u"Cabinet.dll";

plat::DWORD Missing(const char* function, plat::DWORD error) {
    LogError(u"finding " + FunctionNameText(function) + u" in " + kCabinet, error);
    return error;
}

}  // namespace

plat::DWORD LoadCompressionApi(CompressionApi& api) {
    const plat::HMODULE cabinet = LoadSystemLibrary(kCabinet);
    if (cabinet == nullptr) {
        const plat::DWORD error = plat::GetLastError();
        LogError(std::u16string(u"loading ") + kCabinet + u" from the system directory", error);
        return error != 0 ? error : plat::ERROR_MOD_NOT_FOUND;
    }
    CompressionApi found;
    if (const plat::DWORD error = FindFunction(cabinet, "CreateDecompressor", found.createDecompressor))
        return Missing("CreateDecompressor", error);
    if (const plat::DWORD error = FindFunction(cabinet, "Decompress", found.decompress))
        return Missing("Decompress", error);
    if (const plat::DWORD error = FindFunction(cabinet, "CloseDecompressor", found.closeDecompressor))
        return Missing("CloseDecompressor", error);
    api = found;
    return 0;
}

}  // namespace qv
