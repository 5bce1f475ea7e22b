#include "log/RunLog.h"

#include <cstdio>
#include <string>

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

plat::DWORD OpenRunLog(const std::u16string& path, const std::u16string& firstLine) {
    CloseRunLog();
    // Shared for reading and writing: an administrator may watch it, and
    // runs started at once may share one log.
    plat::HANDLE file =
        plat::CreateFileW(path.c_str(), plat::FILE_APPEND_DATA, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, nullptr,
                          plat::OPEN_ALWAYS, plat::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == plat::INVALID_HANDLE_VALUE) {
        const plat::DWORD error = plat::GetLastError();
        return error != 0 ? error : plat::ERROR_INVALID_NAME;
    }
    // OPEN_ALWAYS tells an existing file by this code.
    const bool created = plat::GetLastError() != plat::ERROR_ALREADY_EXISTS;
    logFile = file;
    logPath = path;
    firstFailure = 0;
    if (!WriteLine(firstLine)) {
        const plat::DWORD error = firstFailure;
        CloseRunLog();
        firstFailure = 0;
        // The run changes nothing, so it leaves no empty log behind either.
        if (created) plat::DeleteFileW(path.c_str());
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
