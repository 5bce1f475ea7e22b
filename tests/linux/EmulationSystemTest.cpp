// The emulated system around the files: registry, environment, module,
// resources, dialogs, console, process list, started processes, COM, the
// known folder, and handles that serve only the calls of their own kind.
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "EmulationTesting.h"

namespace qvtest {
namespace {

using namespace plat;

class EmulationSystemTest : public EmulationTest {};

const char16_t* const kKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.quorvel.resolve";

std::vector<BYTE> Sz(const std::u16string& text, bool terminated = true) {
    std::vector<BYTE> bytes;
    for (char16_t c : text) bytes.push_back(BYTE(c)), bytes.push_back(BYTE(c >> 8));
    if (terminated) bytes.push_back(0), bytes.push_back(0);
    return bytes;
}

TEST_F(EmulationSystemTest, RegistryKeysValuesAndTheirReading) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, &disposition),
              LSTATUS(ERROR_SUCCESS));
    EXPECT_EQ(disposition, 1u);  // REG_CREATED_NEW_KEY
    auto location = Sz(u"C:\\X\\Quorvel.ofx.bundle");
    auto unterminated = Sz(u"1.0.1", false);
    DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(key, u"InstallLocation", 0, REG_SZ, location.data(), DWORD(location.size())), 0);
    EXPECT_EQ(RegSetValueExW(key, u"DisplayVersion", 0, REG_SZ, unterminated.data(), DWORD(unterminated.size())), 0);
    EXPECT_EQ(RegSetValueExW(key, u"NoModify", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), 0);
    EXPECT_EQ(RegCloseKey(key), 0);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);

    const emulated::RegistryKey* stored =
        emulated::FindKey(u"software\\microsoft\\WINDOWS\\CurrentVersion\\Uninstall\\COM.QUORVEL.RESOLVE");
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->values.size(), 3u);
    EXPECT_EQ(stored->values[1].first, u"DisplayVersion");
    EXPECT_EQ(stored->values[1].second.data, unterminated) << "REG_SZ data is stored as given";
    EXPECT_TRUE(emulated::RegistryViewMistakes().empty());

    const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;
    char16_t text[2048];
    DWORD size = sizeof text;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kKey, u"installlocation", flags, nullptr, text, &size), 0);
    EXPECT_EQ(std::u16string(text), u"C:\\X\\Quorvel.ofx.bundle");
    EXPECT_EQ(size, location.size());
    size = sizeof text;
    std::memset(text, 0xFF, sizeof text);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kKey, u"DisplayVersion", flags, nullptr, text, &size), 0);
    EXPECT_EQ(std::u16string(text), u"1.0.1") << "the missing terminator is added";
    EXPECT_EQ(size, unterminated.size() + 2);

    struct Case {
        const char16_t* subKey;
        const char16_t* value;
        DWORD size;
        LSTATUS status;
    };
    const Case cases[] = {
        {kKey, u"NoModify", sizeof text, LSTATUS(ERROR_UNSUPPORTED_TYPE)},
        {kKey, u"Missing", sizeof text, LSTATUS(ERROR_FILE_NOT_FOUND)},
        {u"SOFTWARE\\Missing", u"InstallLocation", sizeof text, LSTATUS(ERROR_FILE_NOT_FOUND)},
        {kKey, u"InstallLocation", 8, LSTATUS(ERROR_MORE_DATA)},
    };
    for (const Case& c : cases) {
        size = c.size;
        EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, c.subKey, c.value, flags, nullptr, text, &size), c.status)
            << emulated::U8(c.value);
    }
    EXPECT_EQ(size, location.size()) << "ERROR_MORE_DATA tells the size needed";
    EXPECT_TRUE(emulated::RegistryViewMistakes().empty());

    // A key with subkeys is not deleted; a key without goes with its values.
    const std::u16string parent = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, parent.c_str(), KEY_WOW64_64KEY, 0), LSTATUS(ERROR_ACCESS_DENIED));
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY, 0), 0);
    EXPECT_EQ(emulated::FindKey(kKey), nullptr);
    EXPECT_NE(emulated::FindKey(parent), nullptr);
    EXPECT_EQ(RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY, 0), LSTATUS(ERROR_FILE_NOT_FOUND));
}

TEST_F(EmulationSystemTest, RegistryCallsWithoutThe64BitViewAreRecorded) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), 0);
    RegCloseKey(key);
    DWORD size = 0;
    RegGetValueW(HKEY_LOCAL_MACHINE, kKey, u"x", RRF_RT_REG_SZ, nullptr, nullptr, &size);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, 0);
    ASSERT_EQ(emulated::RegistryViewMistakes().size(), 3u);
    EXPECT_NE(emulated::RegistryViewMistakes()[0].find("RegCreateKeyExW"), std::string::npos);
    EXPECT_NE(emulated::RegistryViewMistakes()[2].find("RegDeleteKeyExW"), std::string::npos);
}

TEST_F(EmulationSystemTest, EnvironmentVariablesFollowTheWin32ReturnRules) {
    std::vector<char16_t> buffer(32768, 0);
    auto [absent, error] =
        WithError([&] { return GetEnvironmentVariableW(u"QUORVEL_INSTALL_DIR", buffer.data(), 32768); });
    EXPECT_EQ(absent, 0u);
    EXPECT_EQ(error, 203u);  // ERROR_ENVVAR_NOT_FOUND

    emulated::SetEnvironment(u"QUORVEL_INSTALL_DIR", u"D:\\Plugins");
    EXPECT_EQ(GetEnvironmentVariableW(u"quorvel_install_dir", buffer.data(), 32768), 10u);
    EXPECT_EQ(std::u16string(buffer.data()), u"D:\\Plugins");
    char16_t small[4] = {u'z', u'z', u'z', u'z'};
    EXPECT_EQ(GetEnvironmentVariableW(u"QUORVEL_INSTALL_DIR", small, 4), 11u) << "the size needed, terminator included";
    EXPECT_EQ(GetEnvironmentVariableW(u"QUORVEL_INSTALL_DIR", small, 10), 11u);

    emulated::SetEnvironment(u"QUORVEL_INSTALL_DIR", u"");
    auto [empty, emptyError] =
        WithError([&] { return GetEnvironmentVariableW(u"QUORVEL_INSTALL_DIR", buffer.data(), 32768); });
    EXPECT_EQ(empty, 0u);
    EXPECT_EQ(emptyError, 0u);
    emulated::UnsetEnvironment(u"quorvel_INSTALL_dir");
    EXPECT_EQ(GetEnvironmentVariableW(u"QUORVEL_INSTALL_DIR", buffer.data(), 32768), 0u);
    EXPECT_EQ(GetLastError(), 203u);

    const std::u16string longValue(40000, u'v');
    emulated::SetEnvironment(u"LONG", longValue);
    EXPECT_EQ(GetEnvironmentVariableW(u"LONG", buffer.data(), 32768), 40001u);
}

TEST_F(EmulationSystemTest, ModuleProcessTimeAndKnownFolder) {
    std::vector<char16_t> buffer(32768, 0);
    const std::u16string module = u"C:\\Program Files\\Quorvel\\installer.exe";
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), 32768), module.size());
    EXPECT_EQ(std::u16string(buffer.data()), module);
    char16_t small[8];
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 8), 8u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(small), u"C:\\Prog");
    emulated::SetModulePath(u"");
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), 32768), 0u);
    EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
    EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleW(nullptr));

    EXPECT_EQ(GetCurrentProcessId(), 612u);
    emulated::SetTickCount(1000);
    emulated::SetTickStep(16);
    EXPECT_EQ(GetTickCount64(), 1000u);
    EXPECT_EQ(GetTickCount64(), 1016u);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_EQ(now.wYear, 2026);
    EXPECT_EQ(now.wMonth, 12);
    EXPECT_EQ(now.wDay, 22);
    EXPECT_EQ(now.wDayOfWeek, 2) << "a Tuesday";

    LPWSTR path = reinterpret_cast<LPWSTR>(&now);
    ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramFilesCommon, 0, nullptr, &path), S_OK);
    EXPECT_EQ(std::u16string(path), u"C:\\Program Files\\Common Files");
    EXPECT_EQ(emulated::OpenHandleCount(), 1);
    CoTaskMemFree(path);
    CoTaskMemFree(nullptr);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
    emulated::MachineAnswers().programFilesCommon = u"C:\\PF";
    emulated::MachineAnswers().programFilesCommonResult = E_FAIL;
    path = reinterpret_cast<LPWSTR>(&now);
    EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramFilesCommon, 0, nullptr, &path), E_FAIL);
    EXPECT_EQ(path, nullptr);

    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    EXPECT_TRUE(emulated::ComInitialized());
    CoUninitialize();
    EXPECT_FALSE(emulated::ComInitialized());
    EXPECT_EQ(emulated::CoUninitializeCalls(), 1);
    EXPECT_EQ(emulated::CoInitializeCalls(), std::vector<DWORD>{COINIT_APARTMENTTHREADED});
}

TEST_F(EmulationSystemTest, ResourcesOfTheExecutable) {
    emulated::SetResource(u"QVPAYLOAD", {1, 2, 3});
    emulated::SetResource(u"QVTEST", {});
    HRSRC found = FindResourceW(nullptr, u"qvpayload", RT_RCDATA);
    ASSERT_NE(found, nullptr);
    HGLOBAL loaded = LoadResource(nullptr, found);
    ASSERT_NE(loaded, nullptr);
    const auto* bytes = static_cast<const BYTE*>(LockResource(loaded));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, found), 3u);
    EXPECT_EQ(std::vector<BYTE>(bytes, bytes + 3), (std::vector<BYTE>{1, 2, 3}));
    HRSRC test = FindResourceW(nullptr, u"QVTEST", RT_RCDATA);
    ASSERT_NE(test, nullptr);
    EXPECT_NE(LockResource(LoadResource(nullptr, test)), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, test), 0u);

    struct Case {
        LPCWSTR name;
        LPCWSTR type;
        DWORD error;
    };
    const Case cases[] = {
        {u"QVPAYLOAD", MAKEINTRESOURCEW(RT_VERSION_ID), 1813},  // ERROR_RESOURCE_TYPE_NOT_FOUND
        {u"OTHER", RT_RCDATA, 1814},                            // ERROR_RESOURCE_NAME_NOT_FOUND
        {MAKEINTRESOURCEW(1), RT_RCDATA, 1814},
    };
    for (const Case& c : cases) {
        auto [none, error] = WithError([&] { return FindResourceW(nullptr, c.name, c.type); });
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(error, c.error);
    }
    emulated::RemoveResource(u"QVPAYLOAD");
    EXPECT_EQ(FindResourceW(nullptr, u"QVPAYLOAD", RT_RCDATA), nullptr);
    EXPECT_EQ(bytes[2], 3) << "locked bytes stay valid while the process runs";
}

TEST_F(EmulationSystemTest, DialogsAreRecordedWithEveryFieldAndAnsweredFromTheScript) {
    bool ranWhileOpen = false;
    emulated::ScriptDialogs({emulated::DialogAnswer{S_OK, 101, [&] { ranWhileOpen = true; }},
                             emulated::DialogAnswer{E_OUTOFMEMORY, 100, nullptr}});
    const TASKDIALOG_BUTTON buttons[] = {{100, u"Install"}, {101, u"Cancel"}};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hInstance = GetModuleHandleW(nullptr);
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT;
    config.pszWindowTitle = u"Quorvel for DaVinci Resolve";
    config.pszMainIcon = MAKEINTRESOURCEW(1);
    config.pszMainInstruction = u"Install Quorvel for DaVinci Resolve";
    config.pszContent = u"Adds Quorvel.";
    config.cButtons = 2;
    config.pButtons = buttons;
    config.nDefaultButton = 100;
    int pressed = 0;
    EXPECT_EQ(TaskDialogIndirect(&config, &pressed, nullptr, nullptr), S_OK);
    EXPECT_TRUE(ranWhileOpen);
    EXPECT_EQ(pressed, 101);
    pressed = 0;
    EXPECT_EQ(TaskDialogIndirect(&config, &pressed, nullptr, nullptr), E_OUTOFMEMORY);
    EXPECT_EQ(pressed, 0);
    config.pszFooter = u"footer";
    int radio = 0;
    EXPECT_EQ(TaskDialogIndirect(&config, &pressed, &radio, nullptr), E_FAIL) << "unscripted";

    ASSERT_EQ(emulated::Dialogs().size(), 3u);
    const emulated::DialogRecord& first = emulated::Dialogs()[0];
    EXPECT_EQ(first.cbSize, sizeof(TASKDIALOGCONFIG));
    EXPECT_EQ(first.hInstance, GetModuleHandleW(nullptr));
    EXPECT_EQ(first.dwFlags, TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT);
    EXPECT_EQ(first.windowTitle, u"Quorvel for DaVinci Resolve");
    EXPECT_EQ(first.mainIconId, 1u);
    EXPECT_EQ(first.mainInstruction, u"Install Quorvel for DaVinci Resolve");
    EXPECT_EQ(first.content, u"Adds Quorvel.");
    EXPECT_EQ(first.buttons, (std::vector<std::pair<int, std::u16string>>{{100, u"Install"}, {101, u"Cancel"}}));
    EXPECT_EQ(first.nDefaultButton, 100);
    EXPECT_TRUE(first.otherFieldsZero);
    EXPECT_FALSE(first.radioOut);
    EXPECT_FALSE(first.verificationOut);
    EXPECT_EQ(first.presetButton, 0);
    EXPECT_FALSE(emulated::Dialogs()[2].otherFieldsZero);
    EXPECT_TRUE(emulated::Dialogs()[2].radioOut);
}

TEST_F(EmulationSystemTest, ConsoleAttachAndWrite) {
    auto open = [] {
        return CreateFileW(u"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    EXPECT_FALSE(AttachConsole(ATTACH_PARENT_PROCESS));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);

    emulated::SetConsole(true);
    EXPECT_TRUE(AttachConsole(ATTACH_PARENT_PROCESS));
    EXPECT_EQ(emulated::AttachCalls(), 2);
    HANDLE console = open();
    ASSERT_NE(console, INVALID_HANDLE_VALUE);
    const std::u16string line = u"Quorvel 1.0.1 \u00E9 installed\r\n";
    DWORD written = 0;
    EXPECT_TRUE(WriteConsoleW(console, line.data(), DWORD(line.size()), &written, nullptr));
    EXPECT_EQ(written, line.size());
    EXPECT_TRUE(CloseHandle(console));
    EXPECT_EQ(emulated::ConsoleWrites(), std::vector<std::u16string>{line});
    EXPECT_FALSE(WriteConsoleW(console, line.data(), DWORD(line.size()), &written, nullptr));

    emulated::SetConsole(true, false);
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
}

TEST_F(EmulationSystemTest, ProcessListAndStartedProcesses) {
    emulated::SetProcesses({u"System", u"Resolve.exe", u"explorer.exe"});
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry - 4;
    EXPECT_FALSE(Process32FirstW(snapshot, &entry));
    EXPECT_EQ(GetLastError(), 24u);  // ERROR_BAD_LENGTH
    entry.dwSize = sizeof entry;
    std::vector<std::u16string> names;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        names.emplace_back(entry.szExeFile);
        EXPECT_EQ(entry.dwSize, sizeof entry);
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"System", u"Resolve.exe", u"explorer.exe"}));
    EXPECT_TRUE(CloseHandle(snapshot));
    emulated::SetProcesses({}, true);
    EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(emulated::SnapshotCalls(), 2);

    std::u16string command = u"cmd.exe /c ping -n 3 127.0.0.1 > nul & del \"C:\\T\\u.exe\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &info));
    EXPECT_EQ(emulated::OpenHandleCount(), 2);
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_TRUE(CloseHandle(info.hProcess));
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
    startup.dwFlags = 1;
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, u"C:\\", &startup, &info));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    ASSERT_EQ(emulated::StartedProcesses().size(), 2u);
    const emulated::StartedProcess& first = emulated::StartedProcesses()[0];
    EXPECT_EQ(first.applicationName, u"");
    EXPECT_EQ(first.commandLine, command);
    EXPECT_EQ(first.inheritHandles, FALSE);
    EXPECT_EQ(first.creationFlags, CREATE_NO_WINDOW);
    EXPECT_TRUE(first.environmentNull);
    EXPECT_TRUE(first.currentDirectoryNull);
    EXPECT_TRUE(first.startupInfoZeroButSize);
    const emulated::StartedProcess& second = emulated::StartedProcesses()[1];
    EXPECT_FALSE(second.currentDirectoryNull);
    EXPECT_FALSE(second.startupInfoZeroButSize);
}

TEST_F(EmulationSystemTest, AHandleServesOnlyTheCallsOfItsKind) {
    emulated::MakeDirectory(u"C:\\K");
    struct Handle {
        const char* kind;
        HANDLE handle;
    };
    std::vector<Handle> handles;
    handles.push_back({"file", CreateFileW(u"C:\\K\\f.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr)});
    WIN32_FIND_DATAW found{};
    handles.push_back({"search", FindFirstFileW(u"C:\\K\\*", &found)});
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              LSTATUS(ERROR_SUCCESS));
    handles.push_back({"key", key});
    DECOMPRESSOR_HANDLE decompressor = nullptr;
    ASSERT_TRUE(CreateDecompressor(COMPRESS_ALGORITHM_LZMS, nullptr, &decompressor));
    handles.push_back({"decompressor", decompressor});
    handles.push_back({"mutex", CreateMutexW(nullptr, FALSE, u"Local\\Quorvel.Kinds")});
    handles.push_back({"snapshot", CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)});
    std::u16string command = u"cmd.exe /c exit";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    handles.push_back({"process", info.hProcess});
    handles.push_back({"thread", info.hThread});
    std::set<HANDLE> distinct;
    for (const Handle& h : handles) {
        ASSERT_NE(h.handle, nullptr) << h.kind;
        ASSERT_NE(h.handle, INVALID_HANDLE_VALUE) << h.kind;
        distinct.insert(h.handle);
    }
    EXPECT_EQ(distinct.size(), handles.size()) << "every handle is unique, whatever its kind";

    // Each call that works on one kind, and whether it refused a handle as unknown.
    struct Call {
        const char* name;
        const char* kind;
        std::function<bool(HANDLE)> refuses;
    };
    const std::vector<Call> calls = {
        {"WriteFile", "file",
         [](HANDLE h) {
             DWORD written = 0;
             return !WriteFile(h, "x", 1, &written, nullptr) && GetLastError() == ERROR_INVALID_HANDLE;
         }},
        {"FindNextFileW", "search",
         [](HANDLE h) {
             WIN32_FIND_DATAW data{};
             return !FindNextFileW(h, &data) && GetLastError() == ERROR_INVALID_HANDLE;
         }},
        {"RegSetValueExW", "key",
         [](HANDLE h) {
             DWORD one = 1;
             return RegSetValueExW(static_cast<HKEY>(h), u"NoModify", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4) ==
                    LSTATUS(ERROR_INVALID_HANDLE);
         }},
        {"Decompress", "decompressor",
         [](HANDLE h) {
             SIZE_T size = 0;
             return !Decompress(h, nullptr, 0, nullptr, 0, &size) && GetLastError() == ERROR_INVALID_HANDLE;
         }},
        {"WaitForSingleObject", "mutex",
         [](HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_FAILED && GetLastError() == ERROR_INVALID_HANDLE; }},
        {"ReleaseMutex", "mutex", [](HANDLE h) { return !ReleaseMutex(h) && GetLastError() == ERROR_INVALID_HANDLE; }},
        {"Process32FirstW", "snapshot",
         [](HANDLE h) {
             PROCESSENTRY32W entry{};
             entry.dwSize = sizeof entry;
             return !Process32FirstW(h, &entry) && GetLastError() == ERROR_INVALID_HANDLE;
         }},
    };
    for (const Call& call : calls) {
        for (const Handle& h : handles) {
            const bool own = std::string(h.kind) == call.kind;
            EXPECT_EQ(call.refuses(h.handle), !own) << call.name << " given a " << h.kind << " handle";
        }
    }

    // Searches, registry keys and decompressors have closing calls of their own;
    // CloseHandle refuses them and leaves them open.
    for (const Handle& h : handles) {
        const std::string kind = h.kind;
        const bool ownClosingCall = kind == "search" || kind == "key" || kind == "decompressor";
        auto [closed, error] = WithError([&] { return CloseHandle(h.handle); });
        EXPECT_EQ(closed, ownClosingCall ? FALSE : TRUE) << kind;
        if (ownClosingCall) {
            EXPECT_EQ(error, ERROR_INVALID_HANDLE) << kind;
        }
    }
    EXPECT_EQ(emulated::OpenHandleCount(), 3);
    EXPECT_TRUE(FindClose(handles[1].handle));
    EXPECT_EQ(RegCloseKey(key), LSTATUS(ERROR_SUCCESS));
    EXPECT_TRUE(CloseDecompressor(decompressor));
    EXPECT_EQ(emulated::OpenHandleCount(), 0);
    EXPECT_FALSE(CloseHandle(handles[0].handle)) << "a closed handle is unknown";
}

}  // namespace
}  // namespace qvtest
