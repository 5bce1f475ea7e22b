// Named mutexes, machine-wide across real processes: each is a lock file
// under <sandbox>/.mutex/ held with flock(). While a mutex is owned, an owner
// marker file sits beside its lock file; an owner that ends without
// ReleaseMutex leaves the marker, and the next owner gets WAIT_ABANDONED.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/host/HostState.h"

namespace plat {

using namespace host::detail;

namespace {

// Builds Windows mutexes from flock(), with the object table linking each handle to an open lock
// file. CreateMutexW opens the file, WaitForSingleObject obtains the lock and passes to
// TakeOwnership, and ReleaseMutex undoes both. Each creation opens the file anew, so two handles
// to one name compete even within one process. The state lock guards the object fields but is not
// held during a wait.
constexpr DWORD WAIT_TIMEOUT = 0x102;

std::string LockFileName(const std::u16string& name) {
    static int anonymous = 0;
    // The process id separates processes and the counter separates calls within one, so unnamed
    // mutexes do not share a lock file. CreateMutexW calls this under the state lock, which also
    // protects the counter.
    if (name.empty()) return "anonymous-" + std::to_string(::getpid()) + "-" + std::to_string(++anonymous);
    std::string out;
    for (char c : ToFs(Upper(name))) {
        // Other bytes become a percent sign and two hex digits, so a name cannot add a directory
        // level: a backslash turns into %5C. The percent sign is itself escaped, as %25, which
        // keeps different inputs from meeting in one file name.
        bool plain = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (plain) {
            out += c;
        } else {
            static const char* hex = "0123456789ABCDEF";
            out += '%';
            out += hex[(c >> 4) & 0xF];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// Takes ownership once the lock is held: the marker tells whether the last owner vanished.
DWORD TakeOwnership(Object& mutex) {
    std::string marker = mutex.mutexPath + ".owner";
    struct stat st;
    // This must precede the open below, which creates the marker and would make every takeover
    // look abandoned.
    bool abandoned = ::stat(marker.c_str(), &st) == 0;
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        std::string pid = std::to_string(::getpid());
        ssize_t ignored = ::write(fd, pid.data(), pid.size());
        (void)ignored;
        ::close(fd);
    }
    mutex.mutexOwned = true;
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

}  // namespace

HANDLE CreateMutexW(void* securityAttributes, BOOL initialOwner, LPCWSTR name) {
    (void)securityAttributes;
    Gate gate = Enter("CreateMutexW");
    if (gate.fail) {
        host::detail::SetLastError(gate.error);
        return nullptr;
    }
    Guard guard(StateLock());
    std::string dir = M().sandbox + "/.mutex";
    ::mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + LockFileName(FromPtr(name));
    // O_CLOEXEC keeps the descriptor out of programs started later; an inherited one would hold
    // the lock after this process ended.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        host::detail::SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    auto mutex = std::make_unique<Object>();
    mutex->kind = Kind::Mutex;
    mutex->fd = fd;
    mutex->mutexPath = path;
    // Creation does not wait. If another owner holds the lock, the handle is still returned, only
    // unowned.
    if (initialOwner && ::flock(fd, LOCK_EX | LOCK_NB) == 0) TakeOwnership(*mutex);
    host::detail::SetLastError(ERROR_SUCCESS);
    return AddObject(std::move(mutex));
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    Gate gate = Enter("WaitForSingleObject");
    if (gate.fail) {
        host::detail::SetLastError(gate.error);
        return WAIT_FAILED;
    }
    int fd;
    {
        Guard guard(StateLock());
        Object* mutex = FindObject(handle);
        if (mutex == nullptr || mutex->kind != Kind::Mutex) {
            host::detail::SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        if (mutex->mutexOwned) return WAIT_OBJECT_0;  // a mutex is recursive for its owner
        // Copied out because the object may not be touched once the state lock is released.
        fd = mutex->fd;
    }
    // Wait without holding the state lock: another thread may own the mutex.
    if (milliseconds == INFINITE) {
        // A signal can interrupt the blocking call, which is then simply repeated.
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                host::detail::SetLastError(ErrorFromErrno(errno));
                return WAIT_FAILED;
            }
        }
    } else {
        // flock() has no timeout, so the lock is tried every 2 ms until the deadline. With 0
        // milliseconds there is one attempt and, if it fails, WAIT_TIMEOUT at once.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    Guard guard(StateLock());
    // The table may have changed during the wait, so the object is looked up again.
    Object* mutex = FindObject(handle);
    if (mutex == nullptr) return WAIT_FAILED;
    return TakeOwnership(*mutex);
}

// An ordinary injected failure still releases the mutex and then reports the error; only a dead
// gate leaves it held.
BOOL ReleaseMutex(HANDLE handle) {
    Gate gate = Enter("ReleaseMutex");
    if (gate.dead) {
        host::detail::SetLastError(gate.error);
        return FALSE;
    }
    Guard guard(StateLock());
    Object* mutex = FindObject(handle);
    if (mutex == nullptr || mutex->kind != Kind::Mutex) {
        host::detail::SetLastError(gate.fail ? gate.error : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!mutex->mutexOwned) {
        host::detail::SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    ::unlink((mutex->mutexPath + ".owner").c_str());
    // The marker is removed while the lock is still held. In the other order the next owner could
    // find it and report an abandoned mutex, or have its own new marker deleted.
    mutex->mutexOwned = false;
    ::flock(mutex->fd, LOCK_UN);
    if (gate.fail) {
        host::detail::SetLastError(gate.error);
        return FALSE;
    }
    return TRUE;
}

}  // namespace plat
