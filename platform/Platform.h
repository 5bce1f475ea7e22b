// The boundary between the program and the operating system.
//
// Core code (app, ui, payload, fs, transactions, system) reaches the operating
// system only through the calls declared here. They keep their Win32 names,
// parameter order, structures and constant values, so that the core reads like
// ordinary Win32 code. Strings are UTF-16 (char16_t) on every build.
//
// Two backends define these functions:
//   platform/windows/  forwards every call to the real Win32 function;
//   platform/emulated/     emulates the calls on Linux for tests (see EmulatedPlatform.h).
//
// Windows backend sources include this header before <windows.h>: windows.h
// defines many of the constant names below as macros.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using BOOL = int;
using HRESULT = std::int32_t;
using LSTATUS = std::int32_t;
using ULONGLONG = std::uint64_t;
using SIZE_T = std::size_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using WCHAR = char16_t;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;

using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using HRSRC = void*;
using HGLOBAL = void*;
using HLOCAL = void*;
using HKEY = void*;
using HWND = void*;
using HICON = void*;
using DECOMPRESSOR_HANDLE = void*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

// MAKEINTRESOURCEW: a small integer identifier in place of a name.
inline LPCWSTR MAKEINTRESOURCEW(std::uintptr_t id) { return reinterpret_cast<LPCWSTR>(id); }
inline bool IS_INTRESOURCE(LPCWSTR p) { return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0; }

constexpr std::uintptr_t RT_ICON_ID = 3;
constexpr std::uintptr_t RT_RCDATA_ID = 10;
constexpr std::uintptr_t RT_GROUP_ICON_ID = 14;
constexpr std::uintptr_t RT_VERSION_ID = 16;
constexpr std::uintptr_t RT_MANIFEST_ID = 24;
inline LPCWSTR const RT_RCDATA = MAKEINTRESOURCEW(RT_RCDATA_ID);

// ---- Error codes ----------------------------------------------------------
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_RESOURCE_NOT_FOUND = 1814;
constexpr DWORD ERROR_UNSUPPORTED_TYPE = 1630;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

// ---- Files and directories ------------------------------------------------
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
// Writes go to the end of the file, each one whole, even with other writers.
constexpr DWORD FILE_APPEND_DATA = 0x4;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;

constexpr DWORD MAX_PATH = 260;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, void* securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped);
BOOL CloseHandle(HANDLE handle);
DWORD GetFileAttributesW(LPCWSTR fileName);
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes);
BOOL DeleteFileW(LPCWSTR fileName);
BOOL RemoveDirectoryW(LPCWSTR path);
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags);
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);
// The process's current directory is held open by the system: it cannot be renamed or removed.
BOOL SetCurrentDirectoryW(LPCWSTR path);
// shell32: creates a directory and every missing parent; returns a Win32 error code.
int SHCreateDirectoryExW(HWND window, LPCWSTR path, void* securityAttributes);

DWORD GetLastError();

// ---- What an open handle names ---------------------------------------------
// Opens a link itself instead of what it points to (on Windows; Wine 8 opens
// the target of a Linux symbolic link to a file all the same).
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;
// Needed to open a directory.
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr DWORD FILE_TYPE_UNKNOWN = 0;
constexpr DWORD FILE_TYPE_DISK = 1;
constexpr DWORD FILE_TYPE_CHAR = 2;
constexpr DWORD FILE_TYPE_PIPE = 3;
DWORD GetFileType(HANDLE file);
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* information);
// The path of what the handle really opened, links resolved, as "\\?\C:\..."
// or "\\?\UNC\server\share\..."; the length without the terminator, or the
// buffer size needed (terminator included) when it is too small; 0 on failure.
constexpr DWORD FILE_NAME_NORMALIZED = 0x0;
constexpr DWORD VOLUME_NAME_DOS = 0x0;
DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size, DWORD flags);
// The system has no text for ERROR_STOPPED_ON_SYMLINK under Wine; this one it has.
constexpr DWORD ERROR_CANT_ACCESS_FILE = 1920;

// ---- Process, environment, module ----------------------------------------
LPWSTR GetCommandLineW();
LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* numArgs);
HLOCAL LocalFree(HLOCAL mem);
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
HMODULE GetModuleHandleW(LPCWSTR moduleName);
DWORD GetCurrentProcessId();
ULONGLONG GetTickCount64();

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
void GetLocalTime(SYSTEMTIME* time);

constexpr DWORD CREATE_NO_WINDOW = 0x08000000u;

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* processAttributes, void* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void* environment, LPCWSTR currentDirectory,
                    STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation);

// Named mutex: one machine-wide lock shared by every running copy.
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 0x102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD SYNCHRONIZE = 0x00100000u;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001u;
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};
// CreateMutexW asks for MUTEX_ALL_ACCESS when the mutex exists already;
// CreateMutexExW asks for `desiredAccess` only.
HANDLE CreateMutexW(void* securityAttributes, BOOL initialOwner, LPCWSTR name);
HANDLE CreateMutexExW(SECURITY_ATTRIBUTES* securityAttributes, LPCWSTR name, DWORD flags, DWORD desiredAccess);
// advapi32: a security descriptor from its text form, to be freed with LocalFree.
constexpr DWORD SDDL_REVISION_1 = 1;
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision, void** descriptor, DWORD* size);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL ReleaseMutex(HANDLE mutex);

// ---- Resources of the executable -----------------------------------------
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
void* LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// ---- COM and the shell -----------------------------------------------------
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();
void CoTaskMemFree(void* mem);

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
// {F7F1ED05-9F6D-47A2-AAAE-29D317C6F066}
constexpr GUID FOLDERID_ProgramFilesCommon = {
    0xF7F1ED05, 0x9F6D, 0x47A2, {0xAA, 0xAE, 0x29, 0xD3, 0x17, 0xC6, 0xF0, 0x66}};
HRESULT SHGetKnownFolderPath(const GUID& folderId, DWORD flags, HANDLE token, LPWSTR* path);
// shell32: whether the process runs elevated, as a member of the administrators.
BOOL IsUserAnAdmin();

// ---- Version resources (version.dll, found with GetProcAddress) ---------------
using GetFileVersionInfoSizeWProc = DWORD (*)(LPCWSTR fileName, DWORD* handle);
using GetFileVersionInfoWProc = BOOL (*)(LPCWSTR fileName, DWORD handle, DWORD length, void* data);
using VerQueryValueWProc = BOOL (*)(const void* block, LPCWSTR subBlock, void** buffer, UINT* length);

// ---- Text ------------------------------------------------------------------
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByte, int multiByteLength, LPWSTR wide,
                        int wideLength);

// Without WC_ERR_INVALID_CHARS a lone surrogate becomes U+FFFD, so the result is always valid UTF-8.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, char* multiByte, int multiByteLength,
                        const char* defaultChar, BOOL* usedDefaultChar);

constexpr int CSTR_LESS_THAN = 1;
constexpr int CSTR_EQUAL = 2;
constexpr int CSTR_GREATER_THAN = 3;
int CompareStringOrdinal(LPCWSTR string1, int count1, LPCWSTR string2, int count2, BOOL ignoreCase);

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
// With FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really an LPWSTR* that receives a LocalAlloc'd text.
DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     void* arguments);

// ---- Console ---------------------------------------------------------------
constexpr DWORD ATTACH_PARENT_PROCESS = 0xFFFFFFFFu;
BOOL AttachConsole(DWORD processId);
BOOL WriteConsoleW(HANDLE console, const void* buffer, DWORD charsToWrite, DWORD* charsWritten, void* reserved);

// ---- Window station (user32) -----------------------------------------------
// A service, or a deployment agent running as LocalSystem, runs in a window
// station that no one sees: a dialog there waits for an answer that never comes.
using HWINSTA = void*;
constexpr int UOI_FLAGS = 1;
constexpr DWORD WSF_VISIBLE = 0x1;
struct USEROBJECTFLAGS {
    BOOL fInherit;
    BOOL fReserved;
    DWORD dwFlags;
};
// The station's handle belongs to the system: it is never closed.
HWINSTA GetProcessWindowStation();
BOOL GetUserObjectInformationW(HANDLE object, int index, void* info, DWORD length, DWORD* lengthNeeded);

// ---- Task dialogs (comctl32 version 6) ------------------------------------
constexpr int TDF_ALLOW_DIALOG_CANCELLATION = 0x0008;
constexpr int TDF_SIZE_TO_CONTENT = 0x01000000;
constexpr std::uintptr_t TD_ERROR_ICON_ID = 0xFFFE;  // MAKEINTRESOURCEW(-2)
constexpr int IDCANCEL = 2;

#pragma pack(push, 1)
struct TASKDIALOG_BUTTON {
    int nButtonID;
    LPCWSTR pszButtonText;
};

struct TASKDIALOGCONFIG {
    UINT cbSize;
    HWND hwndParent;
    HINSTANCE hInstance;
    int dwFlags;
    int dwCommonButtons;
    LPCWSTR pszWindowTitle;
    LPCWSTR pszMainIcon;
    LPCWSTR pszMainInstruction;
    LPCWSTR pszContent;
    UINT cButtons;
    const TASKDIALOG_BUTTON* pButtons;
    int nDefaultButton;
    UINT cRadioButtons;
    const TASKDIALOG_BUTTON* pRadioButtons;
    int nDefaultRadioButton;
    LPCWSTR pszVerificationText;
    LPCWSTR pszExpandedInformation;
    LPCWSTR pszExpandedControlText;
    LPCWSTR pszCollapsedControlText;
    LPCWSTR pszFooterIcon;
    LPCWSTR pszFooter;
    void* pfCallback;
    LONG_PTR lpCallbackData;
    UINT cxWidth;
};
#pragma pack(pop)
static_assert(sizeof(void*) != 8 || sizeof(TASKDIALOGCONFIG) == 160, "TASKDIALOGCONFIG is 160 bytes on 64-bit Windows");

HRESULT TaskDialogIndirect(const TASKDIALOGCONFIG* config, int* button, int* radioButton,
                           BOOL* verificationFlagChecked);

// ---- Registry ----------------------------------------------------------------
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD KEY_WOW64_64KEY = 0x100;
constexpr DWORD RRF_RT_REG_SZ = 0x2;
constexpr DWORD RRF_SUBKEY_WOW6464KEY = 0x10000;

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options, DWORD samDesired,
                        void* securityAttributes, HKEY* result, DWORD* disposition);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegCloseKey(HKEY key);
LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD flags, DWORD* type, void* data, DWORD* size);
LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, DWORD samDesired, DWORD reserved);

// ---- Process list ------------------------------------------------------------
constexpr DWORD TH32CS_SNAPPROCESS = 0x2;
struct PROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    WCHAR szExeFile[MAX_PATH];
};
static_assert(sizeof(void*) != 8 || sizeof(PROCESSENTRY32W) == 568, "PROCESSENTRY32W is 568 bytes on 64-bit Windows");

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);

// ---- Compression API (Cabinet.dll, found with GetProcAddress) ----------------
constexpr DWORD COMPRESS_ALGORITHM_LZMS = 5;
using CreateDecompressorProc = BOOL (*)(DWORD algorithm, void* allocationRoutines,
                                        DECOMPRESSOR_HANDLE* decompressorHandle);
using DecompressProc = BOOL (*)(DECOMPRESSOR_HANDLE decompressorHandle, const void* compressedData,
                                SIZE_T compressedDataSize, void* uncompressedBuffer, SIZE_T uncompressedBufferSize,
                                SIZE_T* uncompressedDataSize);
using CloseDecompressorProc = BOOL (*)(DECOMPRESSOR_HANDLE decompressorHandle);

// ---- Libraries loaded at run time and the system directory -------------------
// Cabinet.dll and VERSION.dll are no KnownDLLs: imported statically, they would
// be looked for in the program's own folder first, where anyone who can write
// a download folder can put one. They are loaded from the system directory
// alone, and their functions found by name. On x86-64 there is one calling
// convention, so the Proc types above are the functions' own.
constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x00000800u;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
// A procedure's address as GetProcAddress gives it; cast to its Proc type.
using FARPROC = void (*)();
BOOL SetDefaultDllDirectories(DWORD directoryFlags);
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);
FARPROC GetProcAddress(HMODULE module, const char* procName);
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);

// ---- A file deleted through a handle to it (DeleteTree) ----------------------
// The handle is opened on the name itself (never through a reparse point);
// its final path says which file it reaches, and the deletion goes through it,
// so the file looked at is the file deleted.
// (FILE_FLAG_OPEN_REPARSE_POINT and GetFinalPathNameByHandleW: "What an open handle names" above.)
using BOOLEAN = BYTE;
constexpr DWORD DELETE = 0x00010000u;
enum FILE_INFO_BY_HANDLE_CLASS { FileDispositionInfo = 4 };
struct FILE_DISPOSITION_INFO {
    BOOLEAN DeleteFile;
};
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, void* info, DWORD size);

// ---- Private object namespaces (kernel32) and well-known SIDs (advapi32) ----
// A name of the form "<alias>\<object>" is looked up in the private
// namespace that this process has open under that alias. Only a process whose
// token holds every SID of the boundary can create the namespace; opening it
// is up to the security the creator gave it.
constexpr int WinBuiltinAdministratorsSid = 26;  // WELL_KNOWN_SID_TYPE
constexpr DWORD SECURITY_MAX_SID_SIZE = 68;
BOOL CreateWellKnownSid(int wellKnownSidType, void* domainSid, void* sid, DWORD* sidSize);
// Null on failure. A boundary descriptor is memory of this process, freed by DeleteBoundaryDescriptor.
HANDLE CreateBoundaryDescriptorW(LPCWSTR name, DWORD flags);
// May move the descriptor: `boundaryDescriptor` is updated.
BOOL AddSIDToBoundaryDescriptor(HANDLE* boundaryDescriptor, void* requiredSid);
void DeleteBoundaryDescriptor(HANDLE boundaryDescriptor);
// Null on failure; ERROR_ALREADY_EXISTS when a namespace of that boundary and alias exists.
HANDLE CreatePrivateNamespaceW(SECURITY_ATTRIBUTES* privateNamespaceAttributes, void* boundaryDescriptor,
                               LPCWSTR aliasPrefix);
HANDLE OpenPrivateNamespaceW(void* boundaryDescriptor, LPCWSTR aliasPrefix);
// Without PRIVATE_NAMESPACE_FLAG_DESTROY the namespace lasts while another handle keeps it open.
BOOLEAN ClosePrivateNamespace(HANDLE handle, DWORD flags);
// Sets the calling thread's last error (so that a call that fails without setting one can be told apart).
void SetLastError(DWORD errorCode);

}  // namespace plat
