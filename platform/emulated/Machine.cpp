// The emulated machine as a whole: its state, Reset and Revive, the table of
// handles, memory handed to the program, the last error. The accounting of
// calls that fault injection works on is in Faults.cpp.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/emulated/EmulatedState.h"

namespace emulated::detail {

namespace {

// One value per thread, as on Windows, so it is read and set without StateLock.
thread_local DWORD lastError = 0;

// Built on first use, so it is ready even when a static initialiser in another source file asks
// for it.
Machine& Instance() {
    static Machine machine;
    return machine;
}

// Setting -1 makes a second call harmless; the system may by then have given the same number to
// another file.
void CloseDescriptor(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A mutex's owner marker stays when its handle goes without ReleaseMutex:
// the next owner then sees an abandoned mutex, as after a crash.
void CloseObjectResources(Object& object) {
    if (auto* file = std::get_if<FileObject>(&object)) {
        CloseDescriptor(file->fd);
        // As on Windows, the last close (or the end of the process) deletes a
        // file whose deletion was asked for through the handle.
        if (file->deletePending) {
            const std::string deleted = DeletedByName(file->open.path);
            if (::unlink(deleted.c_str()) == 0) ForgetAttributes(Canonical(deleted));
        }
    }
    if (auto* mutex = std::get_if<MutexObject>(&object)) {
        CloseDescriptor(mutex->fd);
        CloseDescriptor(mutex->openFd);
    }
    if (auto* privateNamespace = std::get_if<NamespaceObject>(&object)) CloseDescriptor(privateNamespace->openFd);
}

// Drops what dies with a process: handles, memory, console, COM depth and current directory. The
// disk, the attributes and the fault plan stay. Descriptors and blocks are released before their
// tables are cleared, as the tables are what lists them.
void DropProgramState(Machine& m) {
    for (auto& entry : m.objects) CloseObjectResources(entry.second);
    m.objects.clear();
    for (auto& entry : m.allocations) std::free(entry.first);
    m.allocations.clear();
    m.consoleAttached = false;
    m.comInitDepth = 0;
    // A new process starts with a current directory of its own.
    m.holds.erase(m.currentDirectoryHold);
    m.currentDirectoryHold = 0;
    m.currentDirectory.clear();
    m.versionBuffers.clear();
}

}  // namespace

Machine& M() { return Instance(); }

// Recursive, so a function that holds the lock may call another that takes it again.
std::recursive_mutex& StateLock() {
    static std::recursive_mutex lock;
    return lock;
}

void SetLastError(DWORD code) { lastError = code; }

// Values rise by 4 and are not reused until Reset, so a closed handle stays unknown instead of
// reaching a newer object.
HANDLE AddObject(Object object) {
    Machine& m = M();
    std::uintptr_t value = m.nextHandle;
    m.nextHandle += 4;
    m.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

Object* FindAnyObject(HANDLE handle) {
    auto it = M().objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == M().objects.end() ? nullptr : &it->second;
}

void RemoveObject(HANDLE handle) {
    auto it = M().objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == M().objects.end()) return;
    CloseObjectResources(it->second);
    M().objects.erase(it);
}

// The pointers lead into the live tables: use the list at once, before anything is closed or
// released.
std::vector<const OpenFile*> AllOpens() {
    std::vector<const OpenFile*> opens;
    for (auto& entry : M().objects) {
        if (auto* file = std::get_if<FileObject>(&entry.second)) opens.push_back(&file->open);
    }
    for (auto& hold : M().holds) opens.push_back(&hold.second);
    return opens;
}

// Sharing is checked both ways: the earlier open must share what the new one wants, and the new
// one must share what the earlier one has. A reader that shares only reading thus refuses a new
// writer, whatever that writer shares.
bool ShareConflict(const std::string& path, DWORD access, DWORD share) {
    auto reads = [](DWORD a) { return (a & GENERIC_READ) != 0; };
    auto writes = [](DWORD a) { return (a & GENERIC_WRITE) != 0; };
    auto deletes = [](DWORD a) { return (a & DELETE_ACCESS) != 0; };
    for (const OpenFile* open : AllOpens()) {
        if (open->path != path) continue;
        if (reads(access) && !(open->share & FILE_SHARE_READ)) return true;
        if (writes(access) && !(open->share & FILE_SHARE_WRITE)) return true;
        if (deletes(access) && !(open->share & FILE_SHARE_DELETE)) return true;
        if (reads(open->access) && !(share & FILE_SHARE_READ)) return true;
        if (writes(open->access) && !(share & FILE_SHARE_WRITE)) return true;
        if (deletes(open->access) && !(share & FILE_SHARE_DELETE)) return true;
    }
    return false;
}

void* Allocate(Allocator allocator, std::size_t bytes) {
    // Zero bytes still get a block, so each allocation has its own non-null address to be recorded
    // under.
    void* memory = std::calloc(1, bytes == 0 ? 1 : bytes);
    if (memory == nullptr) std::abort();
    M().allocations[memory] = allocator;
    return memory;
}

bool Free(Allocator allocator, void* memory) {
    auto it = M().allocations.find(memory);
    // Memory that is unknown, already freed, null or from another allocator is refused; in the
    // last case the block stays recorded and OpenHandleCount still counts it.
    if (it == M().allocations.end() || it->second != allocator) return false;
    M().allocations.erase(it);
    std::free(memory);
    return true;
}

}  // namespace emulated::detail

namespace emulated {

using namespace detail;

void Reset(const std::string& sandbox) {
    Guard guard(StateLock());
    Machine& m = M();
    DropProgramState(m);
    m = Machine();
    SetLastError(0);

    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::create_directories(sandbox, ignored);
    for (const auto& entry : fs::directory_iterator(sandbox, ignored)) fs::remove_all(entry.path(), ignored);
    m.sandbox = fs::absolute(sandbox).lexically_normal().string();
    while (m.sandbox.size() > 1 && m.sandbox.back() == '/') m.sandbox.pop_back();
    for (char16_t drive : m.drives) fs::create_directories(m.sandbox + "/" + char(drive), ignored);

    m.modulePath = u"C:\\Program Files\\Quorvel\\installer.exe";
    m.commandLine = u"\"" + m.modulePath + u"\"";
    MakeDirectory(m.answers.tempPath);
}

// Starts a new process on the same machine: files, attributes and restart deletions survive. The
// call count and log run on too, so FailCall and KillAtCall still count from the current call.
void Revive() {
    Guard guard(StateLock());
    Machine& m = M();
    DropProgramState(m);
    m.faults.dead = false;
    m.faults.killPending = false;
    m.faults.killAt = 0;
    m.faults.failAt.clear();
    m.faults.failFunctions.clear();
}

Answers& MachineAnswers() { return M().answers; }

// Counts handles and allocated blocks together, so 0 means that both have been released; the hold
// on the current directory is not included.
int OpenHandleCount() {
    Guard guard(StateLock());
    return static_cast<int>(M().objects.size() + M().allocations.size());
}

}  // namespace emulated

namespace plat {

DWORD GetLastError() { return emulated::detail::lastError; }

}  // namespace plat
