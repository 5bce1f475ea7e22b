// Internal state of the emulated backend, shared by its source files. Nothing
// outside platform/emulated includes this header: tests use EmulatedPlatform.h.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/Platform.h"
#include "platform/emulated/EmulatedPlatform.h"

namespace emulated::detail {

using namespace plat;

// Error codes that the emulation returns but the program never names.
constexpr DWORD ERROR_BAD_LENGTH = 24;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_INVALID_FLAGS = 1004;
constexpr DWORD ERROR_KEY_DELETED = 1018;
constexpr DWORD ERROR_PROCESS_ABORTED = 1067;
constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr DWORD ERROR_INVALID_SID = 1337;
constexpr DWORD ERROR_FILE_CORRUPT = 1392;
constexpr DWORD DELETE_ACCESS = 0x00010000u;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD STORED_ATTRIBUTES =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;

// The executable's module handle (its image base, as Windows gives it).
inline HMODULE const kModuleHandle = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x140000000ull));

inline HRESULT HresultFromWin32(DWORD code) {
    return code == 0 ? S_OK : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}

// ---- Calls, failures and the last error ------------------------------------

// The outcome of entering a platform call: whether it must fail, and with what.
struct Gate {
    bool fail = false;
    DWORD error = 0;
    bool dead = false;  // the "process" was killed: do nothing at all
};
// Counts the call, logs its name, applies the fault-injection plan. Throws
// emulated::Killed at the kill call. A dead "process" gets fail = dead = true.
//
// Release calls (CloseHandle, FindClose, ...) often run in destructors,
// which must not throw: when the kill call is one of them, the process dies
// there and the throw waits for its next call that is not a release. A
// release call whose failure is injected still releases, since the program
// cannot do anything about such a failure but leak.
Gate Enter(const char* name);
void SetLastError(DWORD code);

// The start of every emulated call but the release calls and those that
// answer with an error code instead of the last error: Enter, and true when
// the fault plan makes the call fail now, with the injected error as the
// last error. So an emulated call reads
//     if (InjectedFailure("DeleteFileW")) return FALSE;
bool InjectedFailure(const char* name);

// Sets the last error and gives `value` back: one line for a failed call,
//     if (r.lastIsDevice) return Fail(ERROR_ACCESS_DENIED, FALSE);
template <typename T>
T Fail(DWORD code, T value) {
    SetLastError(code);
    return value;
}

// The lock that guards all emulated state (the program has one thread, tests may have more).
std::recursive_mutex& StateLock();
using Guard = std::lock_guard<std::recursive_mutex>;

// ---- Text ----------------------------------------------------------------

// Windows' ordinal upper-casing of one UTF-16 code unit: the one table, common/OrdinalCase.h.
char16_t UpperUnit(char16_t c);
std::u16string Upper(std::u16string text);
bool EqualNoCase(const std::u16string& a, const std::u16string& b);
std::u16string FromPtr(const char16_t* text);  // null gives ""
// File names on the Linux side: UTF-16 as WTF-8, so that lone surrogates survive.
std::string ToFs(const std::u16string& name);
std::u16string FromFs(const std::string& name);

// ---- Paths ---------------------------------------------------------------

struct Resolved {
    DWORD error = 0;        // a syntax error of the path (nothing else valid then)
    bool relative = false;  // no drive: a relative path
    char16_t drive = 0;
    std::vector<std::u16string> components;  // after Win32 normalisation
    std::string linux;                       // where it lives (existing parts in their real case)
    std::string parent;                      // the Linux directory that holds the last component
    bool parentIsDir = false;                // every component above the last exists and is a directory
    int fileInPath = -1;                     // index of the first component above the last that is a file
    bool exists = false;                     // the last component exists (links included)
    bool lastIsDevice = false;               // the last component is a reserved device name
    bool isRoot() const { return components.empty(); }
};
// Resolves a Windows path of the emulation. With `lastIsPattern` the last
// component may hold the wildcards '*' and '?' and is not normalised.
Resolved Resolve(const char16_t* path, bool lastIsPattern = false);
// The key under which attributes and open files are recorded: the real parent directory plus the name.
std::string Canonical(const std::string& linuxPath);
// The Windows path ("C:\\...") of a real Linux path inside the sandbox; empty outside it.
std::u16string WindowsPathOf(const std::string& linuxPath);
// The volume (drive directory) that a Linux path really lies on.
std::string VolumeOf(const std::string& linuxPath);
DWORD ErrorFromErrno(int err);

// ---- File system records ---------------------------------------------------

// The Win32 attributes of what lives at a Linux path; INVALID_FILE_ATTRIBUTES when nothing does.
DWORD AttributesOf(const std::string& linuxPath);
// What a deletion of the file at `linuxPath` removes: the path itself, or for
// an unmarked file link (as Wine deletes one) the file it points to.
std::string DeletedByName(const std::string& linuxPath);
// After a rename: attributes and open files below `from` follow to `to`.
void MoveRecords(const std::string& fromCanonical, const std::string& toCanonical);
void ForgetAttributes(const std::string& canonical);

// ---- Objects behind handles ---------------------------------------------
//
// Each kind of handle has its own object with only its own fields. A call
// looks its handle up as the kind it works on, and a handle of any other
// kind is as unknown to it as a closed one:
//     FileObject* file = FindObject<FileObject>(handle);
//     if (file == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);

struct OpenFile {
    std::string path;  // Canonical() of the file or directory
    DWORD access = 0;
    DWORD share = 0;
};

struct FileObject {
    int fd = -1;
    OpenFile open;
    std::string volume;          // for the drive quota
    bool deletePending = false;  // SetFileInformationByHandle(FileDispositionInfo): deleted at the close
    bool directory = false;      // opened with FILE_FLAG_BACKUP_SEMANTICS; nothing can be written to it
    bool link = false;           // the link itself, opened with FILE_FLAG_OPEN_REPARSE_POINT
};

struct DeviceObject {};  // a device that a test made (MakeDevice): writes go nowhere

struct ConsoleObject {};  // CONOUT$

struct SearchObject {  // FindFirstFileW
    std::vector<WIN32_FIND_DATAW> found;
    std::size_t next = 0;
};

struct KeyObject {  // an open registry key
    std::u16string path;
    DWORD access = 0;
};

struct SnapshotObject {  // CreateToolhelp32Snapshot
    std::vector<std::u16string> processes;
    std::size_t next = 0;
};

struct ProcessObject {};  // CreateProcessW's two handles
struct ThreadObject {};

struct MutexObject {
    std::string path;   // the lock file
    int fd = -1;        // the lock file, locked exclusively by the owner
    int openFd = -1;    // shared lock held while the handle is open
    DWORD access = 0;   // the rights this handle was granted
    int recursion = 0;  // owned while above 0, one more for each wait of its owner
};

struct DecompressorObject {};  // CreateDecompressor

struct BoundaryObject {  // CreateBoundaryDescriptorW: memory of the process on Windows
    std::u16string name;
    std::vector<std::u16string> sids;  // by their SDDL abbreviation ("BA") or "S-1-..." text
};

struct NamespaceObject {  // an open private namespace
    std::u16string alias;
    std::string directory;  // where its named objects live, below <sandbox>/.mutex/private/
    int openFd = -1;        // shared lock held while the handle is open
};

using Object =
    std::variant<FileObject, ConsoleObject, SearchObject, KeyObject, SnapshotObject, ProcessObject, ThreadObject,
                 MutexObject, DecompressorObject, BoundaryObject, NamespaceObject, DeviceObject>;

// A new, unique handle for `object`.
HANDLE AddObject(Object object);
// The object behind a handle of any kind; null for a handle that is not open.
Object* FindAnyObject(HANDLE handle);
// The object behind `handle` when it is of kind T; null otherwise.
template <typename T>
T* FindObject(HANDLE handle) {
    Object* object = FindAnyObject(handle);
    return object == nullptr ? nullptr : std::get_if<T>(object);
}
// Closes what the object holds on the Linux side and forgets the handle.
void RemoveObject(HANDLE handle);

// Every open of a file system object: the program's file handles and the holds of "other processes".
std::vector<const OpenFile*> AllOpens();
// Whether a new open with `access` and `share` conflicts with an existing open of `path`.
bool ShareConflict(const std::string& path, DWORD access, DWORD share);

// ---- Named objects -------------------------------------------------------------

// The Linux directory that holds named objects: <sandbox>/.mutex, created if missing.
std::string ObjectsDirectory();
// A name as a file name of that directory (upper-cased, other than plain characters escaped).
std::string ObjectFileName(const std::u16string& name);
// Where a named object lives: a name "<alias>\<object>" whose alias is a
// private namespace this process has open lives in that namespace's
// directory as `objectName`; any other name lives in ObjectsDirectory() whole.
std::string DirectoryOfName(const std::u16string& name, std::u16string& objectName);
// The groups of the account the process runs as, by SDDL abbreviation: an
// administrator is also one of the users, LocalSystem one of the administrators.
std::vector<std::u16string> TokenGroups();

// ---- Memory handed to the program ------------------------------------------

enum class Allocator { Local, CoTask };
void* Allocate(Allocator allocator, std::size_t bytes);
bool Free(Allocator allocator, void* memory);

// ---- The machine ---------------------------------------------------------

struct ResourceRecord {
    std::u16string name;
    std::vector<std::uint8_t> bytes;
};

struct FaultPlan {
    std::uint64_t calls = 0;
    std::vector<std::string> log;
    std::map<std::uint64_t, DWORD> failAt;
    std::map<std::string, std::pair<DWORD, int>> failFunctions;
    std::uint64_t killAt = 0;
    bool dead = false;
    bool killPending = false;  // dead, Killed not thrown yet
};

struct Machine {
    std::string sandbox;
    std::set<char16_t> drives{u'C', u'D'};

    // File system
    std::map<std::string, DWORD> attributes;  // Canonical path -> READONLY|HIDDEN|SYSTEM|ARCHIVE
    std::set<std::string> unmarkedLinks;      // Canonical paths of MakeUnmarkedFileLink's links
    // Canonical path -> the security descriptor (its text) a directory was created with; follows renames.
    std::map<std::string, std::string> security;
    std::vector<std::u16string> restartDeletions;
    std::map<int, OpenFile> holds;
    int currentDirectoryHold = 0;     // the hold that stands for the process's current directory
    std::u16string currentDirectory;  // its full path; empty: none set, and relative paths are not found
    int nextHold = 1;
    std::map<char16_t, std::uint64_t> quota;
    bool shortWritesWhenFull = false;
    bool fileLinksAsWine = false;          // a link to a file looks and opens as its target
    std::set<std::u16string> devicePaths;  // upper-cased full paths that open as a device
    std::map<std::string, std::uint64_t> writtenPerVolume;
    std::vector<std::uint32_t> writeSizes;

    // Handles and memory
    std::map<std::uintptr_t, Object> objects;
    std::uintptr_t nextHandle = 0x1000;
    std::map<void*, Allocator> allocations;

    // Process environment
    Answers answers;                 // what the tests pick (EmulatedPlatform.h)
    std::u16string account = u"BA";  // who the process runs as: "BA" (an administrator), "SY" (LocalSystem) or "BU"
    bool privateNamespaces = true;   // false: a system without them, as Wine 8
    std::u16string commandLine;
    std::vector<std::pair<std::u16string, std::u16string>> environment;
    std::u16string modulePath;
    DWORD pid = 612;
    ULONGLONG ticks = 905;
    ULONGLONG tickStep = 1;
    int comInitDepth = 0;
    std::vector<DWORD> coInitializeCalls;
    int coUninitializeCalls = 0;

    // Resources: by upper-cased name; every record ever set is kept so that pointers stay valid.
    std::map<std::u16string, std::shared_ptr<ResourceRecord>> resources;
    std::vector<std::shared_ptr<ResourceRecord>> allResources;
    std::map<const void*, std::size_t> versionBuffers;  // GetFileVersionInfoW outputs and their sizes

    // Registry
    std::map<std::u16string, RegistryKey> registry;
    std::vector<std::string> registryViewMistakes;

    // Dialogs
    std::deque<DialogAnswer> dialogScript;
    std::vector<DialogRecord> dialogs;

    // Console
    bool consoleAttachable = false;
    bool conoutOpens = true;
    bool consoleAttached = false;
    int attachCalls = 0;
    std::vector<std::u16string> consoleWrites;

    // Processes
    std::vector<std::u16string> processNames;
    bool snapshotFails = false;
    int snapshotCalls = 0;
    std::vector<StartedProcess> started;
    DWORD nextProcessId = 7000;

    // Libraries loaded at run time
    DWORD defaultDllDirectories = 0;  // SetDefaultDllDirectories' flags; 0: never called
    std::vector<LibraryLoad> libraryLoads;

    FaultPlan faults;
};

Machine& M();

}  // namespace emulated::detail
