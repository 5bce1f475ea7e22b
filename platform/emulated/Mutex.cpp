// Named mutexes, machine-wide across real processes: each is a lock file
// under <sandbox>/.mutex/ held with flock(). While a mutex is owned, an owner
// marker file sits beside its lock file; an owner that ends without
// ReleaseMutex leaves the marker, and the next owner gets WAIT_ABANDONED.
// A handle stands for one owner: its waits while it owns the mutex count up,
// and only as many releases let the lock go.
//
// A name "<alias>\<object>" lives in the private namespace of that alias
// that the process has open (PrivateNamespace.cpp), any other name machine-wide.
//
// A mutex exists while some handle to it is open: every handle holds a shared
// lock on "<lock file>.open". The first handle, the creator, records in
// "<lock file>.dacl" its account and the security descriptor it gave; every
// later open is checked against that record.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/emulated/EmulatedState.h"

namespace emulated::detail {

std::string ObjectsDirectory() {
    const std::string dir = M().sandbox + "/.mutex";
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

std::string ObjectFileName(const std::u16string& name) {
    static int anonymous = 0;
    if (name.empty()) return "anonymous-" + std::to_string(::getpid()) + "-" + std::to_string(++anonymous);
    std::string out;
    for (char c : ToFs(Upper(name))) {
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

}  // namespace emulated::detail

namespace plat {

using namespace emulated::detail;

namespace {

constexpr DWORD CREATE_MUTEX_INITIAL_OWNER = 0x1;

// Takes ownership once the lock is held: the marker tells whether the last owner vanished.
DWORD TakeOwnership(MutexObject& mutex) {
    std::string marker = mutex.path + ".owner";
    struct stat st;
    bool abandoned = ::stat(marker.c_str(), &st) == 0;
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        std::string pid = std::to_string(::getpid());
        ssize_t ignored = ::write(fd, pid.data(), pid.size());
        (void)ignored;
        ::close(fd);
    }
    mutex.recursion = 1;
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

// The rights that the allow entries of a descriptor's text give `account`:
// "(A;;GA;;;SY)" gives everything, "(A;;0x00100001;;;BA)" those bits.
DWORD GrantedBy(const std::string& sddl, const std::string& account) {
    DWORD granted = 0;
    for (std::size_t open = sddl.find('('); open != std::string::npos; open = sddl.find('(', open + 1)) {
        const std::size_t close = sddl.find(')', open);
        if (close == std::string::npos) break;
        std::vector<std::string> fields;
        std::stringstream ace(sddl.substr(open + 1, close - open - 1));
        for (std::string field; std::getline(ace, field, ';');) fields.push_back(field);
        if (fields.size() != 6 || fields[0] != "A" || fields[5] != account) continue;
        if (fields[2] == "GA") {
            granted |= MUTEX_ALL_ACCESS;
        } else if (fields[2].rfind("0x", 0) == 0) {
            granted |= static_cast<DWORD>(std::stoul(fields[2].substr(2), nullptr, 16));
        }
    }
    return granted;
}

// The rights that the mutex's record gives the account the process runs as.
DWORD GrantedToCaller(const std::string& lockPath) {
    std::ifstream record(lockPath + ".dacl");
    std::string creator, sddl;
    std::getline(record, creator);
    std::getline(record, sddl);
    const std::string account = ToFs(M().account);
    // Without a descriptor the creator's default one applies: its own account only.
    if (sddl.empty()) return creator == account ? MUTEX_ALL_ACCESS : 0;
    return GrantedBy(sddl, account);
}

HANDLE OpenOrCreate(const char* function, SECURITY_ATTRIBUTES* attributes, LPCWSTR name, DWORD flags,
                    DWORD desiredAccess) {
    if (InjectedFailure(function)) return nullptr;
    Guard guard(StateLock());
    const std::string dir = ObjectsDirectory();
    std::u16string objectName;
    const std::string objectDir = DirectoryOfName(FromPtr(name), objectName);
    const std::string path = objectDir + "/" + ObjectFileName(objectName);
    // One opener at a time across processes, so that "exists" and "created" cannot race.
    const int namespaceFd = ::open((dir + "/.namespace").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (namespaceFd < 0) return Fail(ErrorFromErrno(errno), HANDLE{nullptr});
    while (::flock(namespaceFd, LOCK_EX) != 0 && errno == EINTR) {}
    const auto fail = [namespaceFd](DWORD code, int fd1 = -1, int fd2 = -1) -> HANDLE {
        if (fd1 >= 0) ::close(fd1);
        if (fd2 >= 0) ::close(fd2);
        ::close(namespaceFd);
        return Fail(code, HANDLE{nullptr});
    };
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(ErrorFromErrno(errno));
    int openFd = ::open((path + ".open").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (openFd < 0) return fail(ErrorFromErrno(errno), fd);

    const bool exists = ::flock(openFd, LOCK_EX | LOCK_NB) != 0;
    DWORD granted = desiredAccess;
    if (exists) {
        if ((desiredAccess & ~GrantedToCaller(path)) != 0) return fail(ERROR_ACCESS_DENIED, fd, openFd);
    } else {
        const char* sddl = attributes != nullptr && attributes->lpSecurityDescriptor != nullptr
                               ? static_cast<const char*>(attributes->lpSecurityDescriptor)
                               : "";
        std::ofstream(path + ".dacl", std::ios::trunc) << ToFs(M().account) << "\n" << sddl << "\n";
    }
    ::flock(openFd, LOCK_SH);
    ::close(namespaceFd);

    MutexObject mutex{path, fd, openFd, granted};
    // Only the creator can own the mutex from the start: an existing one ignores the flag.
    if (!exists && (flags & CREATE_MUTEX_INITIAL_OWNER) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) TakeOwnership(mutex);
    // A handle it gives always says whether the mutex was there before.
    emulated::detail::SetLastError(exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return AddObject(std::move(mutex));
}

}  // namespace

HANDLE CreateMutexW(void* securityAttributes, BOOL initialOwner, LPCWSTR name) {
    return OpenOrCreate("CreateMutexW", static_cast<SECURITY_ATTRIBUTES*>(securityAttributes), name,
                        initialOwner ? CREATE_MUTEX_INITIAL_OWNER : 0, MUTEX_ALL_ACCESS);
}

HANDLE CreateMutexExW(SECURITY_ATTRIBUTES* securityAttributes, LPCWSTR name, DWORD flags, DWORD desiredAccess) {
    return OpenOrCreate("CreateMutexExW", securityAttributes, name, flags, desiredAccess);
}

// The emulation's descriptor is its text, kept in a block the program frees with LocalFree.
BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR text, DWORD revision, void** descriptor,
                                                          DWORD* size) {
    if (InjectedFailure("ConvertStringSecurityDescriptorToSecurityDescriptorW")) return FALSE;
    Guard guard(StateLock());
    if (text == nullptr || descriptor == nullptr || revision != SDDL_REVISION_1)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    const std::string utf8 = ToFs(FromPtr(text));
    char* block = static_cast<char*>(Allocate(Allocator::Local, utf8.size() + 1));
    std::copy(utf8.begin(), utf8.end(), block);
    *descriptor = block;
    if (size) *size = static_cast<DWORD>(utf8.size() + 1);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (InjectedFailure("WaitForSingleObject")) return WAIT_FAILED;
    int fd;
    {
        Guard guard(StateLock());
        MutexObject* mutex = FindObject<MutexObject>(handle);
        if (mutex == nullptr) return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
        if (!(mutex->access & SYNCHRONIZE)) return Fail(ERROR_ACCESS_DENIED, WAIT_FAILED);
        // The owner owns it once more, and must release it once more.
        if (mutex->recursion > 0) {
            ++mutex->recursion;
            return WAIT_OBJECT_0;
        }
        fd = mutex->fd;
    }
    // Wait without holding the state lock: another thread may own the mutex.
    if (milliseconds == INFINITE) {
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) return Fail(ErrorFromErrno(errno), WAIT_FAILED);
        }
    } else {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    Guard guard(StateLock());
    MutexObject* mutex = FindObject<MutexObject>(handle);
    if (mutex == nullptr) return WAIT_FAILED;
    return TakeOwnership(*mutex);
}

BOOL ReleaseMutex(HANDLE handle) {
    Gate gate = Enter("ReleaseMutex");
    if (gate.dead) return Fail(gate.error, FALSE);
    Guard guard(StateLock());
    MutexObject* mutex = FindObject<MutexObject>(handle);
    if (mutex == nullptr) return Fail(gate.fail ? gate.error : ERROR_INVALID_HANDLE, FALSE);
    if (mutex->recursion == 0) return Fail(ERROR_NOT_OWNER, FALSE);
    if (!(mutex->access & MUTEX_MODIFY_STATE)) return Fail(ERROR_ACCESS_DENIED, FALSE);
    // Another process can take the mutex only after the last of the owner's releases.
    if (--mutex->recursion == 0) {
        ::unlink((mutex->path + ".owner").c_str());
        ::flock(mutex->fd, LOCK_UN);
    }
    return gate.fail ? Fail(gate.error, FALSE) : TRUE;
}

}  // namespace plat

namespace emulated {

void SetAccount(const std::u16string& account) {
    detail::Guard guard(detail::StateLock());
    detail::M().account = account;
}

}  // namespace emulated
