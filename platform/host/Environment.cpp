// The process and its environment: command line and its splitting,
// environment variables, module path and handle, process id, tick count,
// local time, COM initialisation, the known folder.
#include <cstring>

#include "platform/host/HostState.h"

namespace host::detail {
namespace {

// Keeps a simulated process environment that the host functions set up and the plat functions read
// back in the form of the Windows API. Both sides meet in the state behind M(), guarded by
// StateLock. Most plat calls first pass a gate, which can make them fail on demand before they
// touch that state. Text is handed out in three ways: copied into the caller's buffer, copied into
// a block the caller must free, or, for the command line, as a pointer into the state itself.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The Windows rules: argument 0 is the program, taken up to the next blank
// or, when it starts with a quote, up to the next quote, with no escapes.
// Later arguments: 2n backslashes and a quote give n backslashes and toggle
// quoting; 2n+1 backslashes and a quote give n backslashes and a literal
// quote; inside quotes "" gives a literal quote and quoting goes on;
// backslashes not before a quote are literal.
std::vector<std::u16string> SplitCommandLine(const std::u16string& line) {
    std::vector<std::u16string> args;
    std::size_t i = 0, n = line.size();
    std::u16string program;
    if (i < n && line[i] == u'"') {
        ++i;
        while (i < n && line[i] != u'"') program += line[i++];
        // Steps over the closing quote. Without one the program name runs to the end of the line,
        // and there is nothing to step over.
        if (i < n) ++i;
    } else {
        while (i < n && !IsBlank(line[i])) program += line[i++];
    }
    // Pushed even when empty, so the result has at least one element. A line that starts with a
    // blank gives an empty argument 0.
    args.push_back(program);
    for (;;) {
        while (i < n && IsBlank(line[i])) ++i;
        // Trailing blanks end the loop here instead of adding an empty argument. A pair of quotes
        // standing alone does add one, because the loop below runs and leaves arg empty.
        if (i >= n) break;
        std::u16string arg;
        bool quoted = false;
        while (i < n && (quoted || !IsBlank(line[i]))) {
            char16_t c = line[i];
            if (c == u'\\') {
                std::size_t backslashes = 0;
                while (i < n && line[i] == u'\\') ++backslashes, ++i;
                // Only a quote after the run gives the backslashes a special meaning. For an even
                // count the quote is left in place, and the next round of the loop handles it as a
                // toggle. Two backslashes and a quote thus give one backslash and switch quoting;
                // three give one backslash and a literal quote.
                if (i < n && line[i] == u'"') {
                    arg.append(backslashes / 2, u'\\');
                    if (backslashes % 2) {
                        arg += u'"';
                        ++i;
                    }
                } else {
                    arg.append(backslashes, u'\\');
                }
            } else if (c == u'"') {
                // For "a""b" the first quote opens, the middle pair adds one quote and moves on by
                // two, and the last one closes, giving a"b.
                if (quoted && i + 1 < n && line[i + 1] == u'"') {
                    arg += u'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        args.push_back(arg);
    }
    return args;
}

// Returns a pointer into the environment table, so the caller must hold the state lock for as long
// as it uses the result. Names match without regard to case.
const std::u16string* FindVariable(const std::u16string& name) {
    for (auto& entry : M().environment) {
        if (EqualNoCase(entry.first, name)) return &entry.second;
    }
    return nullptr;
}

bool SameGuid(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

}  // namespace
}  // namespace host::detail

namespace host {

using namespace detail;

void SetCommandLine(const std::u16string& commandLine) {
    Guard guard(StateLock());
    M().commandLine = commandLine;
}

// Replaces the value of a name that differs only in case, so the table holds one entry per name.
// The spelling first stored stays.
void SetEnvironment(const std::u16string& name, const std::u16string& value) {
    Guard guard(StateLock());
    for (auto& entry : M().environment) {
        if (EqualNoCase(entry.first, name)) {
            entry.second = value;
            return;
        }
    }
    M().environment.emplace_back(name, value);
}

void UnsetEnvironment(const std::u16string& name) {
    Guard guard(StateLock());
    auto& environment = M().environment;
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        if (EqualNoCase(it->first, name)) {
            // Erasing invalidates the iterator, so the loop must end here. One removal is enough
            // because SetEnvironment adds no second entry for a name.
            environment.erase(it);
            return;
        }
    }
}

void SetModulePath(const std::u16string& path) {
    Guard guard(StateLock());
    M().modulePath = path;
}

void SetProcessId(plat::DWORD pid) {
    Guard guard(StateLock());
    M().pid = pid;
}

void SetTickCount(plat::ULONGLONG ticks) {
    Guard guard(StateLock());
    M().ticks = ticks;
}

void SetTickStep(plat::ULONGLONG step) {
    Guard guard(StateLock());
    M().tickStep = step;
}

void SetLocalTime(const plat::SYSTEMTIME& time) {
    Guard guard(StateLock());
    M().localTime = time;
}

void SetTempPath(const std::u16string& path) {
    Guard guard(StateLock());
    M().tempPath = path;
}

// The result decides the outcome of SHGetKnownFolderPath: a negative one makes it fail whatever
// the path is, any other is returned along with the path.
void SetProgramFilesCommon(const std::u16string& path, plat::HRESULT result) {
    Guard guard(StateLock());
    M().programFilesCommon = path;
    M().programFilesCommonResult = result;
}

bool ComInitialized() {
    Guard guard(StateLock());
    return M().comInitDepth > 0;
}

int CoUninitializeCalls() {
    Guard guard(StateLock());
    return M().coUninitializeCalls;
}

const std::vector<plat::DWORD>& CoInitializeCalls() { return M().coInitializeCalls; }

}  // namespace host

namespace plat {

using namespace host::detail;
using host::detail::SetLastError;

LPWSTR GetCommandLineW() {
    Gate gate = Enter("GetCommandLineW");
    static char16_t empty[1] = {0};
    // GetCommandLineW cannot fail; an injected failure gives an empty command line.
    if (gate.fail) return empty;
    Guard guard(StateLock());
    // No copy is made: the pointer leads into the stored string, and a later SetCommandLine can
    // leave it dangling.
    return M().commandLine.data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* numArgs) {
    if (InjectedFailure("CommandLineToArgvW")) return nullptr;
    Guard guard(StateLock());
    if (numArgs == nullptr) return Fail(ERROR_INVALID_PARAMETER, nullptr);
    std::u16string line = FromPtr(commandLine);
    // An empty line yields the module path as the only argument, as on Windows, instead of an
    // empty argument 0.
    std::vector<std::u16string> args =
        line.empty() ? std::vector<std::u16string>{M().modulePath} : SplitCommandLine(line);

    // One block, freed with a single LocalFree: the pointers, then the texts.
    std::size_t pointers = (args.size() + 1) * sizeof(LPWSTR);
    // Counts UTF-16 units, one terminator per argument included. For "a" and "bc" with 8-byte
    // pointers, the pointer part is 3 * 8 = 24 bytes and the texts take 2 + 3 = 5 units, so the
    // block has 34 bytes. The texts then start at offsets 24 and 28.
    std::size_t units = 0;
    for (const auto& arg : args) units += arg.size() + 1;
    auto* block = static_cast<unsigned char*>(Allocate(Allocator::Local, pointers + units * sizeof(char16_t)));
    auto** argv = reinterpret_cast<LPWSTR*>(block);
    auto* text = reinterpret_cast<char16_t*>(block + pointers);
    for (std::size_t k = 0; k < args.size(); ++k) {
        argv[k] = text;
        std::memcpy(text, args[k].c_str(), (args[k].size() + 1) * sizeof(char16_t));
        text += args[k].size() + 1;
    }
    // The extra pointer slot reserved above holds this closing null, which is not part of the
    // count.
    argv[args.size()] = nullptr;
    *numArgs = static_cast<int>(args.size());
    return argv;
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    if (InjectedFailure("GetEnvironmentVariableW")) return 0;
    Guard guard(StateLock());
    if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER, 0);
    const std::u16string* value = FindVariable(name);
    if (value == nullptr) return Fail(ERROR_ENVVAR_NOT_FOUND, 0);
    // The value "abc" needs a size of 4. With 3 the call returns 4 and writes nothing; with 4 it
    // returns 3, the length without the terminator. A result not below the size passed therefore
    // means that nothing was copied.
    if (buffer == nullptr || size < value->size() + 1) {
        // Too small: the size needed, terminator included.
        return static_cast<DWORD>(value->size() + 1);
    }
    std::memcpy(buffer, value->c_str(), (value->size() + 1) * sizeof(char16_t));
    if (value->empty()) SetLastError(ERROR_SUCCESS);  // 0 then means an empty value, not a failure
    return static_cast<DWORD>(value->size());
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    if (InjectedFailure("GetModuleFileNameW")) return 0;
    Guard guard(StateLock());
    const std::u16string& path = M().modulePath;
    if ((module != nullptr && module != kModuleHandle) || path.empty()) return Fail(ERROR_MOD_NOT_FOUND, 0);
    if (fileName == nullptr || size == 0) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
    // A path of 10 units and a size of 5 give 4 units and a terminator, and the call returns 5. A
    // complete copy returns at most size - 1, so a result equal to size marks truncation.
    if (size < path.size() + 1) {
        // Truncated to size units, terminator included, as Windows does.
        std::memcpy(fileName, path.c_str(), (size - 1) * sizeof(char16_t));
        fileName[size - 1] = 0;
        return Fail(ERROR_INSUFFICIENT_BUFFER, size);
    }
    std::memcpy(fileName, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    return static_cast<DWORD>(path.size());
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (InjectedFailure("GetModuleHandleW")) return nullptr;
    if (moduleName != nullptr) return Fail(ERROR_MOD_NOT_FOUND, nullptr);
    return kModuleHandle;
}

DWORD GetCurrentProcessId() {
    Gate gate = Enter("GetCurrentProcessId");
    if (gate.fail) return 0;  // cannot fail on Windows; an injected failure answers 0
    Guard guard(StateLock());
    return M().pid;
}

ULONGLONG GetTickCount64() {
    Gate gate = Enter("GetTickCount64");
    if (gate.fail) return 0;  // cannot fail on Windows; an injected failure answers 0
    Guard guard(StateLock());
    // The clock moves only when it is read: with ticks at 1000 and a step of 10, successive calls
    // give 1000, 1010 and 1020. A step of 0 keeps it still.
    ULONGLONG now = M().ticks;
    M().ticks += M().tickStep;
    return now;
}

void GetLocalTime(SYSTEMTIME* time) {
    Gate gate = Enter("GetLocalTime");
    if (gate.fail || time == nullptr) return;
    Guard guard(StateLock());
    *time = M().localTime;
}

HRESULT CoInitializeEx(void* reserved, DWORD coInit) {
    Gate gate = Enter("CoInitializeEx");
    if (gate.fail) return HresultFromWin32(gate.error);
    Guard guard(StateLock());
    Machine& m = M();
    if (reserved != nullptr) return E_INVALIDARG;
    constexpr HRESULT S_FALSE = 1;
    constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
    // While COM is initialised, a request must agree with the last accepted one in the
    // COINIT_APARTMENTTHREADED bit; the XOR leaves that bit set when they differ. A refused call
    // is neither recorded nor counted in the depth, so it needs no matching CoUninitialize.
    if (m.comInitDepth > 0 && !m.coInitializeCalls.empty() &&
        ((m.coInitializeCalls.back() ^ coInit) & COINIT_APARTMENTTHREADED))
        return RPC_E_CHANGED_MODE;
    m.coInitializeCalls.push_back(coInit);
    // The first initialisation gives S_OK and nested ones S_FALSE. Both raise the depth, so both
    // must be balanced by CoUninitialize.
    return m.comInitDepth++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    Gate gate = Enter("CoUninitialize");
    if (gate.dead) return;
    Guard guard(StateLock());
    // Calls are counted even when nothing is initialised, while the depth stops at 0. A surplus
    // call thus shows in the count without upsetting a later CoInitializeEx.
    ++M().coUninitializeCalls;
    if (M().comInitDepth > 0) --M().comInitDepth;
}

void CoTaskMemFree(void* mem) {
    Gate gate = Enter("CoTaskMemFree");
    if (gate.dead || mem == nullptr) return;
    Guard guard(StateLock());
    Free(Allocator::CoTask, mem);
}

HRESULT SHGetKnownFolderPath(const GUID& folderId, DWORD flags, HANDLE token, LPWSTR* path) {
    (void)flags;
    (void)token;
    Gate gate = Enter("SHGetKnownFolderPath");
    // Cleared before the gate is examined, so a failed call leaves the caller a null pointer and
    // not an old value.
    if (path != nullptr) *path = nullptr;
    if (gate.fail) return HresultFromWin32(gate.error);
    Guard guard(StateLock());
    if (path == nullptr || !SameGuid(folderId, FOLDERID_ProgramFilesCommon)) return E_INVALIDARG;
    Machine& m = M();
    // Negative HRESULT values are failures, and nothing has been allocated at this point.
    if (m.programFilesCommonResult < 0) return m.programFilesCommonResult;
    const std::u16string& folder = m.programFilesCommon;
    // The caller gets its own copy, tagged as CoTask memory to match CoTaskMemFree, and a later
    // change of the folder does not affect it.
    auto* copy = static_cast<char16_t*>(Allocate(Allocator::CoTask, (folder.size() + 1) * sizeof(char16_t)));
    std::memcpy(copy, folder.c_str(), (folder.size() + 1) * sizeof(char16_t));
    *path = copy;
    return m.programFilesCommonResult;
}

}  // namespace plat
