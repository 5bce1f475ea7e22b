/*
 * Replaces a file in one step and reads a whole file into memory, on POSIX calls. Both functions
 * hold their descriptor in a Descriptor, which closes it on every return, and report trouble by
 * returning false with a message in `error`. Writing goes through a temporary file that takes the
 * target's name only after its bytes are written, flushed and closed.
 */
#include "tools/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace qvpack {

namespace {

// Close can be called early to learn its result; the destructor then finds -1 and does nothing.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool Close() {
        if (fd_ < 0) return true;
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

private:
    int fd_;
};

// Reads errno, so it has to be called before anything else can change it.
std::string Reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// Messages name `path`, never the temporary file: that one is gone when the message is read.
bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
    // In the target's own directory, because rename cannot cross file systems; the process id
    // keeps two running processes from sharing the name.
    const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0) {
        error = Reason("cannot create a file beside", path);
        return false;
    }
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t written = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = Reason("cannot write", path);
            ok = false;
        } else {
            done += static_cast<std::size_t>(written);
        }
    }
    // Flushed before the rename, so that after a crash the new name does not stand for data that
    // never reached the disk.
    if (ok && ::fsync(file.get()) != 0) {
        error = Reason("cannot flush", path);
        ok = false;
    }
    // Close stands first in the condition so that it also runs after a failure, whose earlier
    // message is then kept.
    if (!file.Close() && ok) {
        error = Reason("cannot close", path);
        ok = false;
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = Reason("cannot put in place", path);
        ok = false;
    }
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info;
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        error = Reason("cannot open", path);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    try {
        // The size is taken once, from fstat; bytes appended to the file later are not read.
        bytes.assign(static_cast<std::size_t>(info.st_size), 0);
    } catch (const std::bad_alloc&) {
        error = path + ": too large to read";
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = Reason("cannot read", path);
            return false;
        }
        // End of file before the expected size means that the file shrank after fstat.
        if (got == 0) {
            error = path + ": changed while it was being read";
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace qvpack
