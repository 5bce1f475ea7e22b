// The emulation's loader: only the system directory's two libraries exist,
// their exports are the emulated functions, and the failures carry the codes
// Windows gives.
#include <gtest/gtest.h>

#include <vector>

#include "platform/emulated/EmulatedPlatform.h"
#include "tests/linux/Sandbox.h"

namespace {

using namespace plat;

// Checks the emulated module loader by calling the same Win32 functions that ported code would
// call. Handles from LoadLibraryExW go into GetProcAddress, and the pointers that come back are
// compared with the addresses of the emulation's own functions. A failed call is followed at once
// by GetLastError, since a later call may replace the code. Each test opens with its own
// FreshMachineScope, and the exact load count relies on starting with an empty record.
TEST(EmulationLibraries, OnlyTheSystemLibrariesLoadAndTheirExportsAreTheEmulatedFunctions) {
    qvtest::FreshMachineScope sandbox;
    const HMODULE cabinet = LoadLibraryExW(u"CABINET.DLL", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(cabinet, nullptr);
    EXPECT_EQ(LoadLibraryExW(u"cabinet.dll", nullptr, 0), cabinet) << "the same module, in any case";
    EXPECT_EQ(GetProcAddress(cabinet, "Decompress"), reinterpret_cast<FARPROC>(&Decompress));
    const HMODULE version = LoadLibraryExW(u"version.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(GetProcAddress(version, "VerQueryValueW"), reinterpret_cast<FARPROC>(&VerQueryValueW));

    struct Missing {
        const char16_t* library;
        DWORD error;
    };
    // The second path ends in a name that loads from the system directory, so matching the file
    // name alone would wrongly accept it.
    for (const Missing& m : {Missing{u"uxtheme.dll", ERROR_MOD_NOT_FOUND},
                             Missing{u"C:\\Users\\ana\\Downloads\\Cabinet.dll", ERROR_MOD_NOT_FOUND}}) {
        EXPECT_EQ(LoadLibraryExW(m.library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
        EXPECT_EQ(GetLastError(), m.error);
    }
    EXPECT_EQ(GetProcAddress(cabinet, "decompress"), nullptr) << "names are exact";
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(cabinet, "VerQueryValueW"), nullptr) << "another library's export";
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

    // Every load is recorded with its flags, the failed ones too.
    const std::vector<emulated::LibraryLoad>& loads = emulated::LibraryLoads();
    // Two cabinet loads, one version load and the two failures make five; index 1 is the repeat
    // with flags 0, and GetProcAddress adds nothing.
    ASSERT_EQ(loads.size(), 5u);
    EXPECT_EQ(loads[1].flags, 0u);
    EXPECT_EQ(loads[3].name, u"uxtheme.dll");
}

TEST(EmulationLibraries, SystemDirectoryAndDefaultDirectories) {
    qvtest::FreshMachineScope sandbox;
    // The filler is non-zero so that the string comparison below also proves the call wrote a
    // terminator.
    std::vector<char16_t> buffer(261, u'x');
    EXPECT_EQ(GetSystemDirectoryW(buffer.data(), 261), 19u);
    EXPECT_EQ(std::u16string(buffer.data()), u"C:\\Windows\\System32");
    // The path has 19 characters, so a buffer of 19 lacks room for the terminator and the result
    // is 20, whereas success returns 19 without it.
    EXPECT_EQ(GetSystemDirectoryW(buffer.data(), 19), 20u) << "too small: the size it needs, terminator included";

    EXPECT_EQ(emulated::DefaultDllDirectories(), 0u);
    EXPECT_FALSE(SetDefaultDllDirectories(0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32));
    EXPECT_EQ(emulated::DefaultDllDirectories(), LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace
