// File system helpers for tests: setting up files, directories, junctions,
// attributes and files held open by "other processes", and reading back
// what the program left. None of them counts as a platform call.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/emulated/EmulatedState.h"

namespace emulated {

using namespace detail;

namespace {

// Creates every missing directory of a Windows path; returns its Linux path ("" when impossible).
std::string MakeDirectories(const std::u16string& path) {
    // The whole path is resolved only to refuse a bad one before anything is made and to split it.
    // For C:\a\b the prefix then grows from C: to C:\a to C:\a\b. The caller must already hold the
    // state lock.
    Resolved whole = Resolve(path.c_str());
    if (whole.error) return std::string();
    std::u16string prefix = std::u16string(1, whole.drive) + u":";
    std::string linux = M().sandbox + "/" + char(whole.drive);
    for (const std::u16string& component : whole.components) {
        prefix += u"\\" + component;
        // Each prefix is resolved only after the one above it has been made, so the lookup sees
        // the new parent. A failed mkdir ends the walk and leaves the directories made so far.
        Resolved step = Resolve(prefix.c_str());
        if (!step.exists && ::mkdir(step.linux.c_str(), 0755) != 0) return std::string();
        linux = step.linux;
    }
    return linux;
}

void SnapshotInto(const std::string& linuxDir, const std::u16string& prefix,
                  std::map<std::u16string, std::string>& tree) {
    DIR* listing = ::opendir(linuxDir.c_str());
    if (listing == nullptr) return;
    // The names are gathered and the listing closed before any recursion, so only one directory
    // stream is open at a time, however deep the tree.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        std::string child = linuxDir + "/" + name;
        std::u16string relative = prefix + FromFs(name);
        struct stat st;
        // lstat looks at the link itself. With stat a junction would pass for a plain directory
        // and be entered, and one pointing at its own ancestor would be walked round and round.
        if (::lstat(child.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            // A junction: listed as a directory, its target not entered.
            tree[relative + u"\\"] = std::string();
        } else if (S_ISDIR(st.st_mode)) {
            tree[relative + u"\\"] = std::string();
            SnapshotInto(child, relative + u"\\", tree);
        } else {
            std::ifstream in(child, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            tree[relative] = content.str();
        }
    }
}

}  // namespace

// Creates or replaces a file, making its parent directories first. A path without a separator, or
// one that does not resolve, is ignored without a word, so a test that needs the file should check
// for it.
void WriteFile(const std::u16string& path, const std::string& bytes) {
    Guard guard(StateLock());
    std::size_t slash = path.find_last_of(u"\\/");
    if (slash == std::u16string::npos) return;
    // For C:\a\b.txt the last separator is at index 4, so C:\a is made. This comes before Resolve,
    // whose parentIsDir is tested next and would be false for a parent not yet made.
    MakeDirectories(path.substr(0, slash));
    Resolved r = Resolve(path.c_str());
    if (r.error || !r.parentIsDir) return;
    std::ofstream out(r.linux, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An empty file gives an empty string, while a missing path or a directory gives nullopt, so the
// two can be told apart. stat follows links, so a link to a regular file yields its target's
// content.
std::optional<std::string> ReadFile(const std::u16string& path) {
    Guard guard(StateLock());
    Resolved r = Resolve(path.c_str());
    if (r.error || !r.exists) return std::nullopt;
    struct stat st;
    if (::stat(r.linux.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::ifstream in(r.linux, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void MakeDirectory(const std::u16string& path) {
    Guard guard(StateLock());
    MakeDirectories(path);
}

bool Exists(const std::u16string& path) {
    Guard guard(StateLock());
    Resolved r = Resolve(path.c_str());
    return !r.error && r.exists;
}

void SetAttributes(const std::u16string& path, plat::DWORD attributes) {
    Guard guard(StateLock());
    Resolved r = Resolve(path.c_str());
    if (r.error || !r.exists) return;
    // Replaces the stored value rather than adding to it, and drops bits outside
    // STORED_ATTRIBUTES. The key is the canonical Linux path, as it is for security, holds and
    // unmarked links.
    M().attributes[Canonical(r.linux)] = attributes & STORED_ATTRIBUTES;
}

// An empty result means either that the path does not exist or that no security was recorded for
// it.
std::string SecurityOf(const std::u16string& path) {
    Guard guard(StateLock());
    Resolved r = Resolve(path.c_str());
    if (r.error || !r.exists) return std::string();
    const auto it = M().security.find(Canonical(r.linux));
    return it == M().security.end() ? std::string() : it->second;
}

plat::DWORD Attributes(const std::u16string& path) {
    Guard guard(StateLock());
    Resolved r = Resolve(path.c_str());
    if (r.error || !r.exists) return plat::INVALID_FILE_ATTRIBUTES;
    return AttributesOf(r.linux);
}

// Represents a junction by a symbolic link in the sandbox. The link's parents are made, but the
// target is not and need not exist; a link path that already exists is left as it is.
void MakeJunction(const std::u16string& link, const std::u16string& target) {
    Guard guard(StateLock());
    std::size_t slash = link.find_last_of(u"\\/");
    if (slash == std::u16string::npos) return;
    MakeDirectories(link.substr(0, slash));
    Resolved to = Resolve(target.c_str());
    Resolved from = Resolve(link.c_str());
    if (to.error || from.error || from.exists) return;
    if (::symlink(to.linux.c_str(), from.linux.c_str()) != 0) std::perror("MakeJunction");
}

void MakeUnmarkedFileLink(const std::u16string& link, const std::u16string& target) {
    // MakeJunction takes the lock itself and has released it on return. It has to run first, since
    // only a path that exists is marked.
    MakeJunction(link, target);
    Guard guard(StateLock());
    Resolved from = Resolve(link.c_str());
    if (!from.error && from.exists) M().unmarkedLinks.insert(Canonical(from.linux));
}

// Returns the id to hand to Release, or 0 when the path does not exist and nothing is held.
int HoldOpen(const std::u16string& path, plat::DWORD shareMode, plat::DWORD access) {
    Guard guard(StateLock());
    Resolved r = Resolve(path.c_str());
    if (r.error || !r.exists) return 0;
    int id = M().nextHold++;
    // OpenFile takes access before share mode, the reverse of this function's parameters.
    M().holds[id] = OpenFile{Canonical(r.linux), access, shareMode};
    return id;
}

void SetCurrentDirectory(const std::u16string& path) {
    Guard guard(StateLock());
    Resolved r = Resolve(path.c_str());
    if (r.error || !r.exists) return;
    Machine& m = M();
    // The old directory's hold goes before the new one is added, so the current directory has one
    // hold at a time. Its id comes from the same counter as HoldOpen's, so the two cannot collide.
    // A path that does not exist returns earlier and keeps the old directory.
    m.holds.erase(m.currentDirectoryHold);
    m.currentDirectoryHold = m.nextHold++;
    // No access, and sharing for reading and writing but not for deletion, as Windows holds a
    // process's current directory.
    m.holds[m.currentDirectoryHold] = OpenFile{Canonical(r.linux), 0, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE};
    m.currentDirectory = path;
}

// Erasing by key makes an unknown or already released id harmless.
void Release(int holdId) {
    Guard guard(StateLock());
    M().holds.erase(holdId);
}

// A missing directory and an empty one both give an empty map.
std::map<std::u16string, std::string> Snapshot(const std::u16string& dir) {
    Guard guard(StateLock());
    std::map<std::u16string, std::string> tree;
    Resolved r = Resolve(dir.c_str());
    if (!r.error && r.exists) SnapshotInto(r.linux, std::u16string(), tree);
    return tree;
}

// A reference to the live list, not a copy: it shows writes recorded later, so copy it to compare
// before and after.
const std::vector<std::uint32_t>& WriteSizes() { return M().writeSizes; }

const std::vector<std::u16string>& RestartDeletions() { return M().restartDeletions; }

void SetDriveQuota(char16_t drive, std::uint64_t bytes) {
    Guard guard(StateLock());
    // Upper-casing makes c and C the same volume. The count of written bytes restarts at zero with
    // each new quota. The two maps have different key types, a char16_t and a one-character
    // string.
    char16_t letter = UpperUnit(drive);
    M().quota[letter] = bytes;
    M().writtenPerVolume[std::string(1, char(letter))] = 0;
}

void SetShortWritesWhenFull(bool shortWrites) {
    Guard guard(StateLock());
    M().shortWritesWhenFull = shortWrites;
}

}  // namespace emulated
