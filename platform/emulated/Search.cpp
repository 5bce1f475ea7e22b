// Directory search: FindFirstFileW, FindNextFileW, FindClose, listing in
// NTFS order ("." and ".." first, then by upper-cased name).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/emulated/EmulatedState.h"

namespace emulated::detail {

// Wildcard match of a whole name without regard to case: '*' any run, '?' one unit.
bool MatchesPattern(const std::u16string& pattern, const std::u16string& name) {
    // starP is the last '*' seen and starN the place in the name where its run currently ends. On
    // a mismatch that run grows by one unit and matching resumes behind the star. For "a*c" and
    // "abcc" the run grows from nothing to "b", then to "bc", and the final "c" matches.
    std::size_t p = 0, n = 0, starP = std::u16string::npos, starN = 0;
    while (n < name.size()) {
        // The star is tested before the literal comparison, so a '*' within a Linux file name
        // cannot use up the wildcard as a plain character.
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || UpperUnit(pattern[p]) == UpperUnit(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::u16string::npos) {
            // Going back to the last star is enough: earlier stars took the shortest run that
            // worked, which leaves the most of the name for what follows.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    // Pattern left over here means the name was too short, as with "a?" against "a".
    return p == pattern.size();
}

namespace {

// The Unix epoch itself becomes 116444736000000000. A negative tv_sec wraps in the unsigned cast,
// and adding the offset wraps it back, so times between 1601 and 1970 come out right.
FILETIME ToFileTime(const struct timespec& t) {
    // 100 ns intervals since 1601-01-01.
    std::uint64_t value = (static_cast<std::uint64_t>(t.tv_sec) + 11644473600ull) * 10000000ull +
                          static_cast<std::uint64_t>(t.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// If stat fails, the times and size stay zero and the entry is still returned.
WIN32_FIND_DATAW Entry(const std::string& linuxPath, const std::u16string& name) {
    WIN32_FIND_DATAW data;
    std::memset(&data, 0, sizeof data);
    data.dwFileAttributes = AttributesOf(linuxPath);
    struct stat st;
    if (::stat(linuxPath.c_str(), &st) == 0) {
        // This is the inode change time, as struct stat has no creation time; a chmod, for
        // example, moves it.
        data.ftCreationTime = ToFileTime(st.st_ctim);
        data.ftLastAccessTime = ToFileTime(st.st_atim);
        data.ftLastWriteTime = ToFileTime(st.st_mtim);
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
            std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
            data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
            data.nFileSizeLow = static_cast<DWORD>(size);
        }
    }
    // A longer name is cut so that the zero from the memset remains as terminator.
    std::size_t length = std::min<std::size_t>(name.size(), MAX_PATH - 1);
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length), data.cFileName);
    return data;
}

}  // namespace
}  // namespace emulated::detail

namespace plat {

using namespace emulated::detail;

// The whole listing is taken here and stored with the handle, so FindNextFileW does not see files
// added or removed later.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    if (InjectedFailure("FindFirstFileW")) return INVALID_HANDLE_VALUE;
    Guard guard(StateLock());
    Resolved r = Resolve(pattern, true);
    auto fail = [](DWORD code) { return Fail(code, INVALID_HANDLE_VALUE); };
    if (r.error) return fail(r.error);
    if (data == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (r.isRoot()) return fail(ERROR_FILE_NOT_FOUND);
    if (!r.parentIsDir) {
        // True when the file met in the path is the direct parent of the last component. For
        // C:\a\f.txt\* the file has index 1 and there are 3 components, giving ERROR_DIRECTORY;
        // for C:\f.txt\b\* it has index 0, giving ERROR_PATH_NOT_FOUND.
        bool parentIsFile = r.fileInPath >= 0 && static_cast<std::size_t>(r.fileInPath) + 2 == r.components.size();
        return fail(parentIsFile ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND);
    }
    std::u16string wanted = r.components.back();
    // Matched literally, "*.*" would miss names without a dot.
    if (wanted == u"*.*") wanted.resize(1);  // "*.*" matches every name, as "*" does

    std::vector<std::pair<std::u16string, std::string>> names;  // Windows name, Linux name
    DIR* listing = ::opendir(r.parent.c_str());
    if (listing == nullptr) return fail(ERROR_PATH_NOT_FOUND);
    while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        // Left out here because they must precede the sorted names and are not listed for a
        // drive's root.
        if (name == "." || name == "..") continue;
        std::u16string windowsName = FromFs(name);
        if (MatchesPattern(wanted, windowsName)) names.emplace_back(windowsName, name);
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return Upper(a.first) < Upper(b.first); });

    SearchObject search;
    // A directory other than a drive's root lists "." and ".." first, as NTFS does.
    bool driveRoot = r.components.size() == 1;
    if (!driveRoot) {
        // The dot entries must match the pattern as well: "*" lists both, "*.txt" neither.
        if (MatchesPattern(wanted, u".")) search.found.push_back(Entry(r.parent, u"."));
        if (MatchesPattern(wanted, u".."))
            search.found.push_back(Entry(r.parent.substr(0, r.parent.rfind('/')), u".."));
    }
    for (const auto& name : names) search.found.push_back(Entry(r.parent + "/" + name.second, name.first));
    // Fails before AddObject, so an empty result leaves no handle to close.
    if (search.found.empty()) return fail(ERROR_FILE_NOT_FOUND);
    *data = search.found[0];
    // Entry 0 has just been handed out, so FindNextFileW starts at 1.
    search.next = 1;
    return AddObject(std::move(search));
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
    if (InjectedFailure("FindNextFileW")) return FALSE;
    Guard guard(StateLock());
    SearchObject* search = FindObject<SearchObject>(find);
    if (search == nullptr || data == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
    // The position stays at the end, so further calls give the same answer.
    if (search->next >= search->found.size()) return Fail(ERROR_NO_MORE_FILES, FALSE);
    *data = search->found[search->next++];
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    Gate gate = Enter("FindClose");
    if (gate.dead) return Fail(gate.error, FALSE);
    Guard guard(StateLock());
    if (FindObject<SearchObject>(find) == nullptr) return Fail(gate.fail ? gate.error : ERROR_INVALID_HANDLE, FALSE);
    // An injected failure still releases the search before it is reported; only a dead gate leaves
    // it in place.
    RemoveObject(find);
    if (gate.fail) return Fail(gate.error, FALSE);
    return TRUE;
}

}  // namespace plat
