// Control of the emulated backend: the emulated Windows that the Linux build's
// platform calls run against. Tests set the machine up through this header,
// run core code, and then read back what the program did.
//
// Emulated, with Windows semantics:
//   * drives: "C:\..." and "D:\..." map to directories of a sandbox on the
//     Linux file system; names are matched without regard to case; a move
//     between drives fails with ERROR_NOT_SAME_DEVICE;
//   * attributes (read-only, hidden, system) kept beside the real files;
//     a read-only file refuses deletion with ERROR_ACCESS_DENIED;
//   * share modes: a handle opened without FILE_SHARE_DELETE blocks the
//     deletion of its file (ERROR_SHARING_VIOLATION) and the rename of every
//     directory above it (ERROR_ACCESS_DENIED);
//   * directory links (junctions) and file links as Linux symbolic links; a
//     handle opened with FILE_FLAG_OPEN_REPARSE_POINT opens the link itself,
//     and tells its type, attributes, link count and final path; devices;
//   * restart registrations, the registry (64-bit view), dialogs answered from
//     a script, console lines, the process list, started processes, the
//     executable's resources and path, environment, time, known folders;
//   * fault injection: the n-th platform call can fail with a chosen
//     last-error code, or the run can end abruptly at that call.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace emulated {

// ---- Set-up ------------------------------------------------------------------

// Forgets every emulated state and makes `sandbox` (a Linux directory, created
// if missing and emptied) the root of the emulated drives C: and D:.
void Reset(const std::string& sandbox);

// The Linux path that holds a Windows path of the emulation (which need not
// exist). Drive letters map to <sandbox>/C, <sandbox>/D, ...; components are
// matched case-insensitively against what exists.
std::string LinuxPath(const std::u16string& windowsPath);

// UTF-8 <-> UTF-16 helpers for tests.
std::u16string U16(const std::string& utf8);
std::string U8(const std::u16string& utf16);

void SetCommandLine(const std::u16string& commandLine);
void SetEnvironment(const std::u16string& name, const std::u16string& value);  // empty value: still present, empty
void UnsetEnvironment(const std::u16string& name);
void SetModulePath(const std::u16string& path);  // GetModuleFileNameW's answer; "" makes it fail
void SetProcessId(plat::DWORD pid);
// The account the process runs as, by its SDDL abbreviation: "BA" (an
// administrator, the default), "SY" (LocalSystem) or "BU" (a standard user,
// one of the users only). A named mutex created
// without a security descriptor grants access to its creator's account only;
// one created with a descriptor grants what the descriptor's allow entries
// ("(A;;GA;;;SY)", "(A;;0x00100001;;;BA)") say. Opening an existing mutex
// asks for MUTEX_ALL_ACCESS (CreateMutexW) or the desired access
// (CreateMutexExW) and fails with ERROR_ACCESS_DENIED beyond the grant.
void SetAccount(const std::u16string& account);
// Whether the machine has private object namespaces (default true). Without
// them it answers as Wine 8: CreateBoundaryDescriptorW returns null and leaves
// the last error as it was, and any other namespace call ends the process.
// With them, creating a namespace needs every SID of its boundary among the
// account's groups (an administrator: BA, BU; LocalSystem: SY, BA; a standard
// user: BU), and opening one needs an allow entry of its descriptor for one
// of them.
void SetPrivateNamespaces(bool supported);
void SetTickCount(plat::ULONGLONG ticks);  // GetTickCount64 answers this, then this + 1, ...
void SetTickStep(plat::ULONGLONG step);    // how far the tick count moves per call (default 1)
// The process's current directory, held open as Windows holds it (an existing directory).
void SetCurrentDirectory(const std::u16string& path);

// What the emulated calls that only report a value of the machine answer.
// A test sets a field before the program runs; Reset brings back the
// defaults written here. A new call of that kind needs one more field here
// and nothing else outside its own emulation: no control, no line in Reset.
struct Answers {
    bool elevated = true;              // IsUserAnAdmin
    bool windowStationVisible = true;  // WSF_VISIBLE; a service's or LocalSystem agent's station has none
    plat::SYSTEMTIME localTime{2026, 12, 2, 22, 10, 30, 0, 0};  // GetLocalTime: a Tuesday
    // GetTempPathW, with its trailing backslash; "" makes it fail. Reset
    // creates the default directory.
    std::u16string tempPath = u"C:\\Users\\User\\AppData\\Local\\Temp\\";
    // SHGetKnownFolderPath(FOLDERID_ProgramFilesCommon); a result below 0 makes it fail.
    std::u16string programFilesCommon = u"C:\\Program Files\\Common Files";
    plat::HRESULT programFilesCommonResult = plat::S_OK;
};
// The running machine's answers, valid until the next Reset.
Answers& MachineAnswers();

// The executable's RT_RCDATA resources, by name (e.g. u"QVPAYLOAD").
void SetResource(const std::u16string& name, std::vector<std::uint8_t> bytes);
void RemoveResource(const std::u16string& name);

// ---- File system helpers for tests -------------------------------------------

void WriteFile(const std::u16string& path, const std::string& bytes);  // makes parents
std::optional<std::string> ReadFile(const std::u16string& path);
void MakeDirectory(const std::u16string& path);  // with parents
bool Exists(const std::u16string& path);
void SetAttributes(const std::u16string& path, plat::DWORD attributes);
plat::DWORD Attributes(const std::u16string& path);  // INVALID_FILE_ATTRIBUTES when absent
// A directory junction at `link` pointing at `target` (both Windows paths).
void MakeJunction(const std::u16string& link, const std::u16string& target);
// A link to a file as Wine shows a Linux symbolic link: attributes of a plain
// file (no reparse point), and DeleteFileW or a deletion through a handle
// deletes the file it points to; a rename that replaces its name replaces the
// link itself. GetFinalPathNameByHandleW of a handle to it names the target.
void MakeUnmarkedFileLink(const std::u16string& link, const std::u16string& target);
// From now on `path` (a full Windows path) opens as a character device, as
// "\\.\pipe\..." or a serial port does on Windows: GetFileType says
// FILE_TYPE_CHAR and writes go nowhere.
void MakeDevice(const std::u16string& path);
// From now on a link to a file shows the attributes of its target and opens
// its target even with FILE_FLAG_OPEN_REPARSE_POINT, as Wine 8 shows and
// opens a Linux symbolic link to a file; GetFinalPathNameByHandleW still
// names the target.
void SetFileLinksAsWine(bool asWine);
// Holds `path` (a file or a directory) open as another process would, with
// the given share mode and access, until released. Returns 0 when nothing is there.
int HoldOpen(const std::u16string& path, plat::DWORD shareMode, plat::DWORD access = plat::GENERIC_READ);
void Release(int holdId);
// The security descriptor (its text) that the directory at `path` was created
// with by SHCreateDirectoryExW, following renames; empty when it got none.
std::string SecurityOf(const std::u16string& path);
// The whole tree below a directory: relative path (with "\") -> content; directories end in "\".
std::map<std::u16string, std::string> Snapshot(const std::u16string& dir);

// ---- What the program did ---------------------------------------------------

// The byte count of every WriteFile call on a file handle, in order (failed writes included).
const std::vector<std::uint32_t>& WriteSizes();

// Paths registered with MoveFileExW(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT), in order.
const std::vector<std::u16string>& RestartDeletions();

struct RegistryValue {
    plat::DWORD type;
    std::vector<std::uint8_t> data;
};
struct RegistryKey {
    std::vector<std::pair<std::u16string, RegistryValue>> values;  // in the order first written
};
// HKEY_LOCAL_MACHINE, 64-bit view, by key path (case-insensitive lookup).
std::map<std::u16string, RegistryKey>& Registry();
const RegistryKey* FindKey(const std::u16string& path);
// Registry operations that do not use the 64-bit view flag are recorded here (each an error).
const std::vector<std::string>& RegistryViewMistakes();

// Task dialogs: every TaskDialogIndirect call is recorded with all fields (strings copied).
struct DialogRecord {
    plat::UINT cbSize;
    plat::HWND hwndParent;
    plat::HINSTANCE hInstance;
    int dwFlags;
    int dwCommonButtons;
    std::u16string windowTitle;
    std::uintptr_t mainIconId;  // the resource id when IS_INTRESOURCE, else 0
    std::u16string mainInstruction;
    std::u16string content;
    std::vector<std::pair<int, std::u16string>> buttons;
    int nDefaultButton;
    bool otherFieldsZero;  // every field the program must leave zero is zero
    bool radioOut;         // a radio-button result pointer was passed
    bool verificationOut;  // a verification result pointer was passed
    int presetButton;      // what *pnButton held on entry
};
struct DialogAnswer {
    plat::HRESULT result = plat::S_OK;
    int buttonId = 100;
    // Runs while the dialog is "open" (e.g. the user quits the host program).
    std::function<void()> whileOpen;
};
void ScriptDialogs(std::deque<DialogAnswer> answers);  // an unscripted dialog answers E_FAIL
const std::vector<DialogRecord>& Dialogs();

// Console: whether AttachConsole(ATTACH_PARENT_PROCESS) succeeds, and whether CONOUT$ opens.
void SetConsole(bool attachSucceeds, bool conoutOpens = true);
int AttachCalls();
// Every WriteConsoleW text, exactly as written (with its CR LF).
const std::vector<std::u16string>& ConsoleWrites();

// Process list: image names. `fails` makes CreateToolhelp32Snapshot fail.
void SetProcesses(std::vector<std::u16string> imageNames, bool fails = false);
int SnapshotCalls();

struct StartedProcess {
    std::u16string applicationName;  // empty when null
    std::u16string commandLine;
    plat::BOOL inheritHandles;
    plat::DWORD creationFlags;
    bool environmentNull;
    bool currentDirectoryNull;
    bool startupInfoZeroButSize;
    std::u16string currentDirectory;  // empty when null
};
const std::vector<StartedProcess>& StartedProcesses();

// Libraries loaded at run time: the flags of SetDefaultDllDirectories (0 when it
// was never called), and every LoadLibraryExW with its name and flags.
// The emulated system directory holds Cabinet.dll and VERSION.dll, with the
// functions below as their exports.
inline constexpr char16_t kSystemDirectory[] = u"C:\\Windows\\System32";
struct LibraryLoad {
    std::u16string name;
    plat::DWORD flags;
};
plat::DWORD DefaultDllDirectories();
const std::vector<LibraryLoad>& LibraryLoads();
// Handles the program opened and has not closed (files, searches, keys, snapshots, processes, ...),
// and buffers the system handed out and the program has not freed (LocalFree, CoTaskMemFree).
int OpenHandleCount();
bool ComInitialized();  // initialised now: CoInitializeEx calls not yet matched by CoUninitialize
int CoUninitializeCalls();
const std::vector<plat::DWORD>& CoInitializeCalls();  // the dwCoInit of every successful CoInitializeEx

// ---- Fault injection -----------------------------------------------------------

// Every platform call (other than GetLastError) counts as one call.
std::uint64_t CallCount();
const std::vector<std::string>& CallLog();  // the names of the calls, in order
// Make call number `n` (1-based, counted from now) fail with `lastError`.
// A failing call returns its documented failure value.
void FailCall(std::uint64_t n, plat::DWORD lastError);
// Make every call of `function` fail with `lastError` (e.g. "MoveFileExW").
void FailFunction(const std::string& function, plat::DWORD lastError, int times = -1);
// Make call number `n` end the run abruptly, as a killed process: it throws
// emulated::Killed, and every later platform call does nothing until Reset or Revive.
// A release call (CloseHandle, FindClose, RegCloseKey, CloseDecompressor,
// LocalFree, CoTaskMemFree, ReleaseMutex, CoUninitialize,
// DeleteBoundaryDescriptor, ClosePrivateNamespace) may run in a
// destructor, which must not throw: killed there, the process dies at that
// call and the throw comes at its next call that is not a release call (if
// there is none, the run returns normally and IsDead() tells).
// A release call made to fail by FailCall or FailFunction still releases.
void KillAtCall(std::uint64_t n);
bool IsDead();  // the kill call was reached (until Reset or Revive)
struct Killed {};
void Revive();  // a new "process" on the same machine: handles closed, state kept
// Limit the bytes that WriteFile can write to a drive from now on (a full disk): a write that
// would go beyond fails with ERROR_DISK_FULL and writes nothing.
void SetDriveQuota(char16_t drive, std::uint64_t bytes);
// From now on a write beyond a drive's quota writes what fits and succeeds
// with that short count, leaving the last error at 0 (as seen under Wine on
// small tmpfs drives), instead of failing with ERROR_DISK_FULL.
void SetShortWritesWhenFull(bool shortWrites);

}  // namespace emulated

// The exports of the emulated Cabinet.dll and VERSION.dll. The product finds
// them with GetProcAddress (their types are the Proc types of Platform.h);
// the emulation's own tests call them directly.
namespace plat {
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle);
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, void* data);
BOOL VerQueryValueW(const void* block, LPCWSTR subBlock, void** buffer, UINT* length);
BOOL CreateDecompressor(DWORD algorithm, void* allocationRoutines, DECOMPRESSOR_HANDLE* decompressorHandle);
BOOL Decompress(DECOMPRESSOR_HANDLE decompressorHandle, const void* compressedData, SIZE_T compressedDataSize,
                void* uncompressedBuffer, SIZE_T uncompressedBufferSize, SIZE_T* uncompressedDataSize);
BOOL CloseDecompressor(DECOMPRESSOR_HANDLE decompressorHandle);
}  // namespace plat
