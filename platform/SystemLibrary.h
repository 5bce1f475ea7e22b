// A system library that is no KnownDLL, loaded when first needed from the
// system directory alone, and its functions found by name. A statically
// imported one would be looked for in the program's own folder first, where
// a standard user (or a web page's download) can put a file of that name.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace qv {

// The library from the system directory, or null with the last error set
// (ERROR_MOD_NOT_FOUND when it is not there).
inline plat::HMODULE LoadSystemLibrary(const char16_t* fileName) {
    return plat::LoadLibraryExW(fileName, nullptr, plat::LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Finds `name` in `library` as a function of type Proc: 0, or the system's
// code for why it cannot be had (ERROR_PROC_NOT_FOUND when the library lacks it).
template <typename Proc>
plat::DWORD FindFunction(plat::HMODULE library, const char* name, Proc& function) {
    const plat::FARPROC found = plat::GetProcAddress(library, name);
    if (found == nullptr) {
        const plat::DWORD error = plat::GetLastError();
        return error != 0 ? error : plat::ERROR_PROC_NOT_FOUND;
    }
    function = reinterpret_cast<Proc>(found);
    return 0;
}

// A function's name (ASCII, as GetProcAddress takes it) for the log.
inline std::u16string FunctionNameText(const char* name) {
    std::u16string text;
    for (; *name != '\0'; ++name) text.push_back(static_cast<char16_t>(static_cast<unsigned char>(*name)));
    return text;
}

}  // namespace qv
