// The list of running processes: forwarded to kernel32's tool help snapshot.
#include "platform/windows/Win32.h"

#include <tlhelp32.h>

#include <cstddef>

namespace {

// Walks the running processes through a snapshot that stays fixed once taken. The caller creates
// it, asks for the first entry, then for the next until the result is false, and finally closes
// the handle with CloseHandle. Each step fills a fresh system structure and copies it out when the
// call succeeded.
static_assert(sizeof(plat::PROCESSENTRY32W) == sizeof(::PROCESSENTRY32W), "PROCESSENTRY32W size");
static_assert(offsetof(plat::PROCESSENTRY32W, szExeFile) == offsetof(::PROCESSENTRY32W, szExeFile),
              "PROCESSENTRY32W::szExeFile offset");

void Copy(const ::PROCESSENTRY32W& from, plat::PROCESSENTRY32W* to) {
    // Replaces whatever the caller had in dwSize with the system's size, which the assertion above
    // makes equal to that of the boundary's structure.
    to->dwSize = from.dwSize;
    to->cntUsage = from.cntUsage;
    to->th32ProcessID = from.th32ProcessID;
    to->th32DefaultHeapID = from.th32DefaultHeapID;
    to->th32ModuleID = from.th32ModuleID;
    to->cntThreads = from.cntThreads;
    to->th32ParentProcessID = from.th32ParentProcessID;
    to->pcPriClassBase = from.pcPriClassBase;
    to->dwFlags = from.dwFlags;
    for (std::size_t i = 0; i < sizeof(to->szExeFile) / sizeof(to->szExeFile[0]); ++i)
        to->szExeFile[i] = static_cast<char16_t>(from.szExeFile[i]);
}

// The system reads dwSize to learn which structure it fills; it is always the
// real one here.
::PROCESSENTRY32W Blank() {
    ::PROCESSENTRY32W entry{};
    // With a wrong size here Process32FirstW fails, so this must be set before the call.
    entry.dwSize = sizeof(entry);
    return entry;
}

}  // namespace

plat::HANDLE plat::CreateToolhelp32Snapshot(plat::DWORD flags, plat::DWORD processId) {
    return ::CreateToolhelp32Snapshot(flags, processId);
}

plat::BOOL plat::Process32FirstW(plat::HANDLE snapshot, plat::PROCESSENTRY32W* entry) {
    ::PROCESSENTRY32W found = Blank();
    ::BOOL ok = ::Process32FirstW(snapshot, &found);
    if (ok) Copy(found, entry);
    return ok;
}

plat::BOOL plat::Process32NextW(plat::HANDLE snapshot, plat::PROCESSENTRY32W* entry) {
    ::PROCESSENTRY32W found = Blank();
    ::BOOL ok = ::Process32NextW(snapshot, &found);
    // False normally marks the end of the list; `entry` then still holds the last process
    // delivered.
    if (ok) Copy(found, entry);
    return ok;
}
