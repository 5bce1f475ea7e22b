// Files, directories and directory search: forwarded to kernel32 and shell32.
#include "platform/windows/Win32.h"

#include <shlobj.h>

#include <cstddef>

namespace {

// The boundary's WIN32_FIND_DATAW is laid out like the real one; the copy
// below is field by field all the same, so a difference cannot go unnoticed.
static_assert(sizeof(plat::WIN32_FIND_DATAW) == sizeof(::WIN32_FIND_DATAW), "WIN32_FIND_DATAW size");
// The total size alone would not show a shift between fields. An equal offset here means that the
// fields before the name take up the same room on both sides.
static_assert(offsetof(plat::WIN32_FIND_DATAW, cFileName) == offsetof(::WIN32_FIND_DATAW, cFileName),
              "WIN32_FIND_DATAW::cFileName offset");
// The copy loops below take their bounds from the destination arrays. Equal sizes keep them from
// reading past the end of the system's arrays or leaving part of them out.
static_assert(sizeof(plat::WIN32_FIND_DATAW::cFileName) == sizeof(::WIN32_FIND_DATAW::cFileName),
              "WIN32_FIND_DATAW::cFileName size");
static_assert(sizeof(plat::WIN32_FIND_DATAW::cAlternateFileName) == sizeof(::WIN32_FIND_DATAW::cAlternateFileName),
              "WIN32_FIND_DATAW::cAlternateFileName size");

plat::FILETIME Copy(const ::FILETIME& from) {
    plat::FILETIME to;
    to.dwLowDateTime = from.dwLowDateTime;
    to.dwHighDateTime = from.dwHighDateTime;
    return to;
}

// The parameter types pick this overload over the FILETIME one, which it calls for the three
// times. The reserved fields are copied too: for a reparse point, dwReserved0 holds the tag that
// tells a junction from other kinds.
void Copy(const ::WIN32_FIND_DATAW& from, plat::WIN32_FIND_DATAW* to) {
    to->dwFileAttributes = from.dwFileAttributes;
    to->ftCreationTime = Copy(from.ftCreationTime);
    to->ftLastAccessTime = Copy(from.ftLastAccessTime);
    to->ftLastWriteTime = Copy(from.ftLastWriteTime);
    to->nFileSizeHigh = from.nFileSizeHigh;
    to->nFileSizeLow = from.nFileSizeLow;
    to->dwReserved0 = from.dwReserved0;
    to->dwReserved1 = from.dwReserved1;
    // Copies the whole array, terminator included, unit by unit, because wchar_t and char16_t are
    // distinct types even where both have 16 bits.
    for (std::size_t i = 0; i < sizeof(to->cFileName) / sizeof(to->cFileName[0]); ++i)
        to->cFileName[i] = static_cast<char16_t>(from.cFileName[i]);
    for (std::size_t i = 0; i < sizeof(to->cAlternateFileName) / sizeof(to->cAlternateFileName[0]); ++i)
        to->cAlternateFileName[i] = static_cast<char16_t>(from.cAlternateFileName[i]);
}

}  // namespace

// Failure is INVALID_HANDLE_VALUE, not null, so a null test does not catch it. The caller owns the
// handle and ends it with CloseHandle.
plat::HANDLE plat::CreateFileW(plat::LPCWSTR fileName, plat::DWORD desiredAccess, plat::DWORD shareMode,
                               void* securityAttributes, plat::DWORD creationDisposition,
                               plat::DWORD flagsAndAttributes, plat::HANDLE templateFile) {
    return ::CreateFileW(winplat::Wide(fileName), desiredAccess, shareMode,
                         static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), creationDisposition,
                         flagsAndAttributes, templateFile);
}

plat::BOOL plat::WriteFile(plat::HANDLE file, const void* buffer, plat::DWORD bytesToWrite, plat::DWORD* bytesWritten,
                           void* overlapped) {
    // Stands between the caller's plat::DWORD pointer and the DWORD pointer the system expects. It
    // is a named local so that it outlives the call.
    winplat::DwordOut written(bytesWritten);
    return ::WriteFile(file, buffer, bytesToWrite, written.get(), static_cast<LPOVERLAPPED>(overlapped));
}

// Not for search handles, which FindClose ends, nor for private namespaces, which have their own
// closing call.
plat::BOOL plat::CloseHandle(plat::HANDLE handle) { return ::CloseHandle(handle); }

// Failure is INVALID_FILE_ATTRIBUTES, which has every bit set: compare with it before testing
// single bits, or a missing file looks like a directory.
plat::DWORD plat::GetFileAttributesW(plat::LPCWSTR fileName) { return ::GetFileAttributesW(winplat::Wide(fileName)); }

plat::BOOL plat::SetFileAttributesW(plat::LPCWSTR fileName, plat::DWORD attributes) {
    return ::SetFileAttributesW(winplat::Wide(fileName), attributes);
}

plat::BOOL plat::DeleteFileW(plat::LPCWSTR fileName) { return ::DeleteFileW(winplat::Wide(fileName)); }

// Windows removes only an empty directory, so its contents have to go first.
plat::BOOL plat::RemoveDirectoryW(plat::LPCWSTR path) { return ::RemoveDirectoryW(winplat::Wide(path)); }

// Windows takes a null newName together with MOVEFILE_DELAY_UNTIL_REBOOT as a request to delete
// the file at the next restart.
plat::BOOL plat::MoveFileExW(plat::LPCWSTR existing, plat::LPCWSTR newName, plat::DWORD flags) {
    return ::MoveFileExW(winplat::Wide(existing), winplat::Wide(newName), flags);
}

plat::HANDLE plat::FindFirstFileW(plat::LPCWSTR pattern, plat::WIN32_FIND_DATAW* data) {
    ::WIN32_FIND_DATAW found{};
    ::HANDLE find = ::FindFirstFileW(winplat::Wide(pattern), &found);
    // The system fills a local structure that is copied only on success, so a failed search leaves
    // the caller's data as it was.
    if (find != INVALID_HANDLE_VALUE) Copy(found, data);
    return find;
}

plat::BOOL plat::FindNextFileW(plat::HANDLE find, plat::WIN32_FIND_DATAW* data) {
    ::WIN32_FIND_DATAW found{};
    ::BOOL more = ::FindNextFileW(find, &found);
    // FALSE means the end of the listing as well as an error; GetLastError gives
    // ERROR_NO_MORE_FILES for the end. The caller's data keeps the previous entry.
    if (more) Copy(found, data);
    return more;
}

plat::BOOL plat::FindClose(plat::HANDLE find) { return ::FindClose(find); }

// The result is the length without the terminator when the path fits, but the size needed with it
// when the buffer is too small. A result larger than bufferLength therefore means that there is no
// path to read.
plat::DWORD plat::GetTempPathW(plat::DWORD bufferLength, plat::LPWSTR buffer) {
    return ::GetTempPathW(bufferLength, winplat::Wide(buffer));
}

plat::BOOL plat::SetCurrentDirectoryW(plat::LPCWSTR path) { return ::SetCurrentDirectoryW(winplat::Wide(path)); }

// The result is itself the error code, with 0 for success, unlike the BOOL calls around it.
int plat::SHCreateDirectoryExW(plat::HWND window, plat::LPCWSTR path, void* securityAttributes) {
    return ::SHCreateDirectoryExW(winplat::Window(window), winplat::Wide(path),
                                  static_cast<const ::SECURITY_ATTRIBUTES*>(securityAttributes));
}

// Read it directly after the call that failed, since later system calls may overwrite the code.
plat::DWORD plat::GetLastError() { return ::GetLastError(); }

// SetFileInformationByHandle hands this structure on as raw bytes, so its size must match the
// system's.
static_assert(sizeof(plat::FILE_DISPOSITION_INFO) == sizeof(::FILE_DISPOSITION_INFO), "one BOOLEAN");

plat::DWORD plat::GetFinalPathNameByHandleW(plat::HANDLE file, plat::LPWSTR path, plat::DWORD length,
                                            plat::DWORD flags) {
    return ::GetFinalPathNameByHandleW(file, winplat::Wide(path), length, flags);
}

// The class is cast by number and info is passed unconverted, so the boundary's enumerators and
// structures must agree with the system's. A new class needs a layout check like the one above.
plat::BOOL plat::SetFileInformationByHandle(plat::HANDLE file, plat::FILE_INFO_BY_HANDLE_CLASS infoClass, void* info,
                                            plat::DWORD size) {
    return ::SetFileInformationByHandle(file, static_cast<::FILE_INFO_BY_HANDLE_CLASS>(infoClass), info, size);
}
