// Libraries loaded at run time: SetDefaultDllDirectories, LoadLibraryExW and
// GetProcAddress over the two system libraries the program loads by name,
// and the system directory they lie in.
#include <cstring>

#include "common/AsciiCase.h"
#include "platform/emulated/EmulatedState.h"

namespace plat {

using namespace emulated::detail;

namespace {

struct Export {
    const char* name;
    FARPROC address;
};

template <typename Function>
FARPROC Address(Function* function) {
    return reinterpret_cast<FARPROC>(function);
}

struct Library {
    const char16_t* fileName;
    std::vector<Export> exports;
};

// A module handle is the address of its library's record, as a real one is the
// address its image was loaded at.
const std::vector<Library>& SystemLibraries() {
    static const std::vector<Library> libraries = {
        {u"cabinet.dll",
         {{"CreateDecompressor", Address(&CreateDecompressor)},
          {"Decompress", Address(&Decompress)},
          {"CloseDecompressor", Address(&CloseDecompressor)}}},
        {u"version.dll",
         {{"GetFileVersionInfoSizeW", Address(&GetFileVersionInfoSizeW)},
          {"GetFileVersionInfoW", Address(&GetFileVersionInfoW)},
          {"VerQueryValueW", Address(&VerQueryValueW)}}},
    };
    return libraries;
}

const Library* LibraryOf(HMODULE module) {
    for (const Library& library : SystemLibraries()) {
        if (module == &library) return &library;
    }
    return nullptr;
}

}  // namespace

BOOL SetDefaultDllDirectories(DWORD directoryFlags) {
    if (InjectedFailure("SetDefaultDllDirectories")) return FALSE;
    Guard guard(StateLock());
    if (directoryFlags == 0) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    M().defaultDllDirectories = directoryFlags;
    return TRUE;
}

// Only the system directory's libraries exist here, found by their file name
// (in any case); a path or any other name is not found.
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags) {
    if (InjectedFailure("LoadLibraryExW")) return nullptr;
    Guard guard(StateLock());
    if (fileName == nullptr || file != nullptr) return Fail(ERROR_INVALID_PARAMETER, nullptr);
    const std::u16string name = FromPtr(fileName);
    M().libraryLoads.push_back(emulated::LibraryLoad{name, flags});
    for (const Library& library : SystemLibraries()) {
        if (qv::EqualsAsciiNoCase(name, library.fileName)) return const_cast<Library*>(&library);
    }
    return Fail(ERROR_MOD_NOT_FOUND, nullptr);
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    if (InjectedFailure("GetProcAddress")) return nullptr;
    const Library* library = LibraryOf(module);
    if (library == nullptr) return Fail(ERROR_INVALID_HANDLE, FARPROC{nullptr});
    if (procName == nullptr) return Fail(ERROR_PROC_NOT_FOUND, FARPROC{nullptr});
    for (const Export& entry : library->exports) {
        if (std::strcmp(entry.name, procName) == 0) return entry.address;
    }
    return Fail(ERROR_PROC_NOT_FOUND, FARPROC{nullptr});
}

// The length without the terminator when the directory fits, else the size
// the buffer needs, terminator included.
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
    if (InjectedFailure("GetSystemDirectoryW")) return 0;
    const std::u16string directory = emulated::kSystemDirectory;
    if (buffer == nullptr || size < directory.size() + 1) return static_cast<UINT>(directory.size() + 1);
    std::memcpy(buffer, directory.c_str(), (directory.size() + 1) * sizeof(char16_t));
    return static_cast<UINT>(directory.size());
}

}  // namespace plat

namespace emulated {

using namespace detail;

plat::DWORD DefaultDllDirectories() {
    Guard guard(StateLock());
    return M().defaultDllDirectories;
}

const std::vector<LibraryLoad>& LibraryLoads() {
    Guard guard(StateLock());
    return M().libraryLoads;
}

}  // namespace emulated
