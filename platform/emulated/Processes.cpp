// Processes: the scripted process list (toolhelp snapshots) and started
// processes, recorded and never run.
#include <cstring>

#include "platform/emulated/EmulatedState.h"

namespace emulated {

// When fails is true, later snapshots are refused with ERROR_ACCESS_DENIED whatever imageNames
// holds.
void SetProcesses(std::vector<std::u16string> imageNames, bool fails) {
    detail::Guard guard(detail::StateLock());
    detail::M().processNames = std::move(imageNames);
    detail::M().snapshotFails = fails;
}

// Counts refused snapshots too, since the counter moves before the scripted failure and the flags
// are looked at; an injected failure returns earlier and is not counted.
int SnapshotCalls() {
    detail::Guard guard(detail::StateLock());
    return detail::M().snapshotCalls;
}

// Hands out the live list without the state lock, so read it while no other thread is in
// CreateProcessW: a push_back there can move the elements.
const std::vector<StartedProcess>& StartedProcesses() { return detail::M().started; }

}  // namespace emulated

namespace plat {

using namespace emulated::detail;

namespace {

// Shared body of Process32FirstW and Process32NextW. The position lives in the snapshot object, so
// each handle walks its list on its own.
BOOL FillEntry(HANDLE snapshot, PROCESSENTRY32W* entry, bool first) {
    Guard guard(StateLock());
    SnapshotObject* object = FindObject<SnapshotObject>(snapshot);
    if (object == nullptr || entry == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
    // The caller must set dwSize beforehand. The check comes before the position moves, so a
    // refused call skips no process.
    if (entry->dwSize != sizeof(PROCESSENTRY32W)) return Fail(ERROR_BAD_LENGTH, FALSE);
    if (first) object->next = 0;
    if (object->next >= object->processes.size()) return Fail(ERROR_NO_MORE_FILES, FALSE);
    std::size_t index = object->next++;
    const std::u16string& name = object->processes[index];
    // Clears everything behind the leading dwSize, which the caller set. The name copied below
    // relies on these zeros for its terminator.
    std::memset(reinterpret_cast<char*>(entry) + sizeof(DWORD), 0, sizeof(PROCESSENTRY32W) - sizeof(DWORD));
    // Ids follow from the position alone: index 0 gives 1000, index 1 gives 1004, index 2 gives
    // 1008.
    entry->th32ProcessID = static_cast<DWORD>(1000 + 4 * index);
    entry->cntThreads = 1;
    entry->th32ParentProcessID = 4;
    entry->pcPriClassBase = 8;
    // At most MAX_PATH - 1 units are copied, so the last unit of szExeFile stays zero; a longer
    // name is cut.
    std::size_t length = name.size() < MAX_PATH ? name.size() : MAX_PATH - 1;
    std::memcpy(entry->szExeFile, name.data(), length * sizeof(char16_t));
    return TRUE;
}

// True only when cb is the exact structure size and every other field is zero or null; a null
// pointer gives false.
bool StartupInfoZeroButSize(const STARTUPINFOW* s) {
    if (s == nullptr || s->cb != sizeof(STARTUPINFOW)) return false;
    return s->lpReserved == nullptr && s->lpDesktop == nullptr && s->lpTitle == nullptr && s->dwX == 0 && s->dwY == 0 &&
           s->dwXSize == 0 && s->dwYSize == 0 && s->dwXCountChars == 0 && s->dwYCountChars == 0 &&
           s->dwFillAttribute == 0 && s->dwFlags == 0 && s->wShowWindow == 0 && s->cbReserved2 == 0 &&
           s->lpReserved2 == nullptr && s->hStdInput == nullptr && s->hStdOutput == nullptr && s->hStdError == nullptr;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
    (void)processId;
    if (InjectedFailure("CreateToolhelp32Snapshot")) return INVALID_HANDLE_VALUE;
    Guard guard(StateLock());
    ++M().snapshotCalls;
    if (M().snapshotFails) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    // Other flags may be set as well; only the process bit is required.
    if (!(flags & TH32CS_SNAPPROCESS)) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    return AddObject(SnapshotObject{M().processNames});
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
    if (InjectedFailure("Process32FirstW")) return FALSE;
    return FillEntry(snapshot, entry, true);
}

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
    if (InjectedFailure("Process32NextW")) return FALSE;
    return FillEntry(snapshot, entry, false);
}

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, void* processAttributes, void* threadAttributes,
                    BOOL inheritHandles, DWORD creationFlags, void* environment, LPCWSTR currentDirectory,
                    STARTUPINFOW* startupInfo, PROCESS_INFORMATION* processInformation) {
    (void)processAttributes;
    (void)threadAttributes;
    if (InjectedFailure("CreateProcessW")) return FALSE;
    Guard guard(StateLock());
    // Bad arguments are refused before anything is recorded, so StartedProcesses holds accepted
    // calls only.
    if ((applicationName == nullptr && commandLine == nullptr) || startupInfo == nullptr ||
        processInformation == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    }
    emulated::StartedProcess started;
    started.applicationName = FromPtr(applicationName);
    started.commandLine = FromPtr(commandLine);
    started.inheritHandles = inheritHandles;
    started.creationFlags = creationFlags;
    // Kept as a flag because the contents of the environment block are not recorded. The directory
    // has its own flag too, as a string cannot tell a null pointer from an empty path.
    started.environmentNull = environment == nullptr;
    started.currentDirectoryNull = currentDirectory == nullptr;
    started.currentDirectory = FromPtr(currentDirectory);
    started.startupInfoZeroButSize = StartupInfoZeroButSize(startupInfo);
    M().started.push_back(started);

    processInformation->hProcess = AddObject(ProcessObject{});
    processInformation->hThread = AddObject(ThreadObject{});
    // Process and thread ids share one sequence: with nextProcessId at 2000 the process gets 2000,
    // its thread 2004, and the next process 2008. The step of 8 keeps them distinct.
    processInformation->dwProcessId = M().nextProcessId;
    processInformation->dwThreadId = M().nextProcessId + 4;
    M().nextProcessId += 8;
    return TRUE;
}

}  // namespace plat
