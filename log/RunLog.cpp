#include "log/RunLog.h"

#include <cstdio>
#include <string>

#include "platform/FinalPath.h"

namespace qv {

namespace {

// The one log of the process; the program has a single thread.
plat::HANDLE logFile = nullptr;
std::u16string logPath;
// The code of the first write that failed or stopped short; 0 while every line got in.
plat::DWORD firstFailure = 0;

std::u16string Ascii(const char* text) {
    std::u16string result;
    for (const char* c = text; *c != '\0'; ++c) result.push_back(static_cast<char16_t>(*c));
    return result;
}

// "2026-03-14 09:26:53.589": local time, as the administrator's own clock shows it.
std::u16string TimeStamp() {
    plat::SYSTEMTIME now{};
    plat::GetLocalTime(&now);
    // Room for every field at its widest (16-bit values), so nothing is ever cut.
    char text[48] = {};
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned{now.wYear}, unsigned{now.wMonth},
                  unsigned{now.wDay}, unsigned{now.wHour}, unsigned{now.wMinute}, unsigned{now.wSecond},
                  unsigned{now.wMilliseconds});
    return Ascii(text);
}

// UTF-8 through the system, which turns a lone surrogate into U+FFFD, so
// the file is valid UTF-8 whatever a path holds. Empty when it fails.
std::string Utf8(const std::u16string& text) {
    const int length = static_cast<int>(text.size());
    const int size = plat::WideCharToMultiByte(plat::CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    plat::WideCharToMultiByte(plat::CP_UTF8, 0, text.data(), length, bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// One whole line in one write: with FILE_APPEND_DATA, runs that share a
// log never split each other's lines. The process id tells their lines apart.
bool WriteLine(const std::u16string& text) {
    const std::u16string pid = u"[" + DecimalText(plat::GetCurrentProcessId()) + u"] ";
    const std::string bytes = Utf8(TimeStamp() + u" " + pid + text + u"\r\n");
    plat::DWORD written = 0;
    const auto size = static_cast<plat::DWORD>(bytes.size());
    if (!bytes.empty() && plat::WriteFile(logFile, bytes.data(), size, &written, nullptr) && written == size)
        return true;
    if (firstFailure == 0) {
        firstFailure = plat::GetLastError();
        if (firstFailure == 0) firstFailure = plat::ERROR_DISK_FULL;  // a short write without a reason
    }
    return false;
}

}  // namespace

namespace {

// What a log is opened with: a link is opened as itself, not followed.
constexpr plat::DWORD kLogOpenFlags = plat::FILE_ATTRIBUTE_NORMAL | plat::FILE_FLAG_OPEN_REPARSE_POINT;
// Shared for reading and writing: an administrator may watch it, and runs
// started at once may share one log.
constexpr plat::DWORD kLogSharing = plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE;

struct OpenedLog {
    plat::HANDLE file = nullptr;
    bool created = false;
    plat::DWORD error = 0;
};

plat::DWORD LastErrorOr(plat::DWORD fallback) {
    const plat::DWORD error = plat::GetLastError();
    return error != 0 ? error : fallback;
}

plat::HANDLE OpenLogFile(const std::u16string& path, plat::DWORD disposition) {
    return plat::CreateFileW(path.c_str(), plat::FILE_APPEND_DATA, kLogSharing, nullptr, disposition, kLogOpenFlags,
                             nullptr);
}

// An existing log is opened, else a new one created: never with OPEN_ALWAYS,
// which would create the file a dangling link points to. CREATE_NEW creates
// nothing where any name, a link included, already is. A second round
// covers another run creating the same log between the two calls.
OpenedLog OpenOrCreate(const std::u16string& path) {
    for (int round = 0; round < 2; ++round) {
        plat::HANDLE file = OpenLogFile(path, plat::OPEN_EXISTING);
        if (file != plat::INVALID_HANDLE_VALUE) return {file, false, 0};
        plat::DWORD error = LastErrorOr(plat::ERROR_INVALID_NAME);
        if (error != plat::ERROR_FILE_NOT_FOUND && error != plat::ERROR_PATH_NOT_FOUND) return {nullptr, false, error};
        file = OpenLogFile(path, plat::CREATE_NEW);
        if (file != plat::INVALID_HANDLE_VALUE) return {file, true, 0};
        error = LastErrorOr(plat::ERROR_INVALID_NAME);
        if (error != plat::ERROR_FILE_EXISTS && error != plat::ERROR_ALREADY_EXISTS) return {nullptr, false, error};
    }
    // Something is at the name that cannot be opened as it is: a link that leads nowhere.
    return {nullptr, false, plat::ERROR_CANT_ACCESS_FILE};
}

bool SameText(const std::u16string& a, const std::u16string& b) {
    return plat::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                      plat::TRUE) == plat::CSTR_EQUAL;
}

// The directory a log path names its file in, as written: up to and with its
// last separator, or the current directory (of the drive) for a bare name.
std::u16string DirectoryOf(const std::u16string& path) {
    const std::size_t separator = path.find_last_of(u"\\/");
    if (separator != std::u16string::npos) return path.substr(0, separator + 1);
    if (path.size() >= 2 && path[1] == u':') return path.substr(0, 2) + u".";
    return u".";
}

// Whether the open log is the plain file that its path names in its folder.
// On Windows a link is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT) and
// shows as a reparse point; Wine 8 opens what a Linux symbolic link to a file
// points to and shows it as a plain file, so there only the path of what was
// opened tells: it must lie in the folder the path names, under the name that
// folder lists for it. The folder is held open without delete sharing while
// it is compared, so it cannot be swapped for another meanwhile. A device
// (NUL, a pipe, a port) is no file on a disk; a second hard link makes the
// log another name of a file somewhere else.
plat::DWORD RefusalOfOpenedLog(plat::HANDLE file, plat::HANDLE folder, const std::u16string& path) {
    if (plat::GetFileType(file) != plat::FILE_TYPE_DISK) return plat::ERROR_CANT_ACCESS_FILE;
    plat::BY_HANDLE_FILE_INFORMATION information{};
    if (!plat::GetFileInformationByHandle(file, &information)) return LastErrorOr(plat::ERROR_CANT_ACCESS_FILE);
    if (information.dwFileAttributes & (plat::FILE_ATTRIBUTE_REPARSE_POINT | plat::FILE_ATTRIBUTE_DIRECTORY))
        return plat::ERROR_CANT_ACCESS_FILE;
    if (information.nNumberOfLinks != 1) return plat::ERROR_CANT_ACCESS_FILE;

    plat::WIN32_FIND_DATAW listed{};
    const plat::HANDLE find = plat::FindFirstFileW(path.c_str(), &listed);
    if (find == plat::INVALID_HANDLE_VALUE) return plat::ERROR_CANT_ACCESS_FILE;
    plat::FindClose(find);
    std::u16string folderPath = FinalPathOf(folder);
    const std::u16string filePath = FinalPathOf(file);
    if (folderPath.empty() || filePath.empty()) return plat::ERROR_CANT_ACCESS_FILE;
    if (folderPath.back() != u'\\') folderPath += u'\\';
    if (!SameText(filePath, folderPath + listed.cFileName)) return plat::ERROR_CANT_ACCESS_FILE;
    return 0;
}

}  // namespace

plat::DWORD OpenRunLog(const std::u16string& path, const std::u16string& firstLine) {
    CloseRunLog();
    const plat::HANDLE folder = plat::CreateFileW(DirectoryOf(path).c_str(), 0, kLogSharing, nullptr,
                                                  plat::OPEN_EXISTING, plat::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == plat::INVALID_HANDLE_VALUE) {
        const plat::DWORD error = LastErrorOr(plat::ERROR_PATH_NOT_FOUND);
        // The folder that is missing is what a missing file in it would say.
        return error == plat::ERROR_FILE_NOT_FOUND ? plat::ERROR_PATH_NOT_FOUND : error;
    }
    const OpenedLog opened = OpenOrCreate(path);
    if (opened.file == nullptr) {
        plat::CloseHandle(folder);
        return opened.error;
    }
    const plat::DWORD refusal = RefusalOfOpenedLog(opened.file, folder, path);
    plat::CloseHandle(folder);
    if (refusal != 0) {
        // Nothing was written to it. Not even a file this run created is
        // deleted by its name, which might lead elsewhere by now.
        plat::CloseHandle(opened.file);
        return refusal;
    }
    logFile = opened.file;
    logPath = path;
    firstFailure = 0;
    if (!WriteLine(firstLine)) {
        const plat::DWORD error = firstFailure;
        CloseRunLog();
        firstFailure = 0;
        // The run changes nothing, so it leaves no empty log behind either.
        if (opened.created) plat::DeleteFileW(path.c_str());
        return error;
    }
    return 0;
}

void LogLine(const std::u16string& text) {
    // After a failed write the log ends there: a line written later would
    // join the one that was cut off.
    if (logFile == nullptr || firstFailure != 0) return;
    WriteLine(text);
}

std::u16string LogErrorText(plat::DWORD code) {
    char16_t* buffer = nullptr;
    plat::FormatMessageW(
        plat::FORMAT_MESSAGE_ALLOCATE_BUFFER | plat::FORMAT_MESSAGE_IGNORE_INSERTS | plat::FORMAT_MESSAGE_FROM_SYSTEM,
        nullptr, code, 0, reinterpret_cast<plat::LPWSTR>(&buffer), 0, nullptr);
    if (buffer == nullptr) return u"(the system has no text for it)";
    std::u16string text(buffer);
    plat::LocalFree(buffer);
    // One line per event: the system's line ends become spaces, and the trailing ones go.
    for (char16_t& c : text) {
        if (c == u'\r' || c == u'\n') c = u' ';
    }
    while (!text.empty() && text.back() == u' ') text.pop_back();
    return text;
}

void LogError(const std::u16string& what, plat::DWORD code) {
    if (logFile == nullptr || firstFailure != 0) return;
    WriteLine(what + u": error " + DecimalText(code) + u": " + LogErrorText(code));
}

void CloseRunLog() {
    if (logFile != nullptr) plat::CloseHandle(logFile);
    logFile = nullptr;
}

RunLogGap IncompleteRunLog() { return {logPath, firstFailure}; }

}  // namespace qv
