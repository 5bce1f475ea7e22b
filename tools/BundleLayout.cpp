// Walks a bundle directory on the Linux file system. Only regular files
// travel: links are refused rather than followed (a link could pull in files
// from outside the bundle), and empty directories cannot be carried at all.
#include "tools/BundleLayout.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <set>

#include "common/Utf8.h"
#include "fs/Names.h"
#include "payload/Payload.h"
#include "tools/WindowsNames.h"

namespace qvpack {

namespace {

bool DecodeUtf8(const std::string& bytes, std::u16string& out) {
    return qv::Utf8ToUtf16Strict(bytes.data(), bytes.size(), out);
}

// Splits at each "\" and keeps empty pieces: "a\b" gives "a" and "b", "a\\b" gives "a", "" and
// "b", and an empty name gives one empty piece. NameRefusals therefore gets to judge empty
// components too.
std::vector<std::string> SplitComponents(const std::string& name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t next = name.find('\\', start);
        // At the last piece next is npos, and the huge count that results is cut by substr to the
        // rest of the string.
        parts.push_back(name.substr(start, next - start));
        if (next == std::string::npos) return parts;
        start = next + 1;
    }
}

// Expects well-formed UTF-16, as NameRefusals passes it after a successful decode: the unit after
// a high surrogate is taken as its low half without a test.
std::string ToUtf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            // Joins a surrogate pair and steps over its second unit. D83D DE00 becomes 0x10000 +
            // (0x3D << 10) + 0x200 = 0x1F600, which the last branch below writes as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Relative Linux path (with "/") for messages.
std::string ShownPath(const std::string& name) {
    std::string shown = name;
    // The separators are replaced before DisplayName runs, because its escapes contain a "\"
    // themselves: done afterwards, "\x1b" would turn into "/x1b".
    std::replace(shown.begin(), shown.end(), '\\', '/');
    return DisplayName(shown);
}

// Fills the caller's Layout, which it holds by reference, so the Layout must outlive the Walker. A
// refusal concerns one entry and the scan goes on with its siblings, so a single run can report
// several problems.
class Walker {
public:
    Walker(Layout& layout) : layout_(layout) {}

    // `relative` uses "\" between components: the container name so far.
    void Walk(const std::string& directory, const std::string& relative) {
        DIR* handle = opendir(directory.c_str());
        if (handle == nullptr) {
            Fail("cannot read directory " + DisplayName(directory) + ": " + std::strerror(errno));
            return;
        }
        std::vector<std::string> names;
        // readdir returns null both at the end and on an error; just errno tells them apart, so it
        // has to be cleared first.
        errno = 0;
        while (dirent* entry = readdir(handle)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        // Saved before closedir, which may set errno itself.
        const int readError = errno;
        closedir(handle);
        if (readError != 0) {
            Fail("cannot read directory " + DisplayName(directory) + ": " + std::strerror(readError));
            return;
        }
        // The bundle's root is excepted here, since LayOutBundle reports a bundle without files
        // itself.
        if (names.empty() && !relative.empty()) {
            layout_.warnings.push_back(ShownPath(relative) +
                                       "/: empty directory; an empty directory cannot be packed and is left out");
        }
        // readdir promises no order. Sorting makes warnings and refusals come out in the same
        // order on each run.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            const std::string path = directory + "/" + name;
            const std::string child = relative.empty() ? name : relative + "\\" + name;
            // A "\" inside a Linux name would split it into two components on Windows.
            if (name.find('\\') != std::string::npos) {
                const std::string shown = relative.empty() ? name : ShownPath(relative) + "/" + DisplayName(name);
                layout_.refusals.push_back(shown + ": contains the character \\ which Windows refuses");
                continue;
            }
            struct stat info;
            // lstat describes the link itself, where stat would describe its target and the
            // symbolic link test below could not match.
            if (lstat(path.c_str(), &info) != 0) {
                Fail("cannot read " + DisplayName(path) + ": " + std::strerror(errno));
                continue;
            }
            if (S_ISLNK(info.st_mode)) {
                layout_.refusals.push_back(ShownPath(child) + ": is a symbolic link; only regular files can be packed");
            } else if (S_ISDIR(info.st_mode)) {
                // Recorded before descending, so a parent stands ahead of its children, and an
                // empty directory still has its name checked although nothing of it is packed.
                directories_.push_back(child);
                Walk(path, child);
            } else if (S_ISREG(info.st_mode)) {
                layout_.files.push_back(LaidOutFile{child, path, static_cast<std::uint64_t>(info.st_size)});
            } else {
                layout_.refusals.push_back(ShownPath(child) + ": is not a regular file");
            }
        }
    }

    const std::vector<std::string>& Directories() const { return directories_; }

private:
    void Fail(const std::string& message) {
        // The first failure is kept and later ones are dropped. The scan itself continues, and
        // LayOutBundle gives up once it sees that the text is not empty.
        if (layout_.failure.empty()) layout_.failure = message;
    }

    Layout& layout_;
    std::vector<std::string> directories_;
};

// Two different names that Windows would take for the same file or directory.
void RefuseCaseCollisions(Layout& layout, const std::vector<std::string>& directories) {
    struct Seen {
        std::string name;
        bool directory;
    };
    std::map<std::u16string, Seen> seen;
    std::set<std::string> reported;
    auto check = [&](const std::string& name, bool directory) {
        std::u16string wide;
        if (!DecodeUtf8(name, wide)) return;  // already refused
        // The key is the case-folded name, and emplace leaves an existing entry in place, so later
        // spellings are compared with the first one seen. With directories "Data" and "data", the
        // second is reported against the first.
        const auto [it, inserted] = seen.emplace(FoldCase(wide), Seen{name, directory});
        // The same name of the same kind is no collision: a directory comes up again for each file
        // below it.
        if (inserted || (it->second.name == name && it->second.directory == directory)) return;
        const std::string message = it->second.name == name
                                        ? ShownPath(name) + ": would be both a file and a directory"
                                        : ShownPath(name) + ": the same name on Windows as " +
                                              ShownPath(it->second.name) + " (names differ only in case)";
        // A colliding directory is checked once from the list and again for each file inside it,
        // so the set lets an identical message through once.
        if (reported.insert(message).second) layout.refusals.push_back(message);
    };
    for (const std::string& directory : directories) check(directory, true);
    for (const LaidOutFile& file : layout.files) {
        check(file.name, false);
        // The uninstaller's directories exist on Windows even when the bundle lacks them.
        for (std::size_t at = file.name.find('\\'); at != std::string::npos; at = file.name.find('\\', at + 1)) {
            check(file.name.substr(0, at), true);
        }
    }
}

}  // namespace

std::string UninstallerName() {
    std::string name;
    // The cast keeps the low byte of each unit, so the constant must stay plain ASCII for the
    // result to be the same name in UTF-8.
    for (const char16_t* c = qv::kUninstallerRelPath; *c != u'\0'; ++c) name += static_cast<char>(*c);
    return name;
}

// Makes a name printable on one line: control bytes become escapes, such as "\x0a" for a line
// feed. Valid UTF-8 keeps its other characters, but a single bad sequence makes all bytes from
// 0x80 up appear as escapes, since the text cannot be decoded as a whole.
std::string DisplayName(const std::string& bytes) {
    std::u16string wide;
    const bool valid = DecodeUtf8(bytes, wide);
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    for (unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7F || (!valid && c >= 0x80)) {
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 0xF];
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

// Returns at most one refusal, for the first problem found; an empty result means the name passed.
// The order matters: length first, then each component, and the installer's own rule last, on the
// complete name.
std::vector<std::string> NameRefusals(const std::string& name, const std::string& display) {
    std::vector<std::string> refusals;
    // 65,535 bytes still pass and 65,536 are refused. The count is of UTF-8 bytes, not characters.
    if (name.size() > 0xFFFF) {
        refusals.push_back(display + ": the name is longer than 65,535 bytes of UTF-8");
        return refusals;
    }
    for (const std::string& component : SplitComponents(name)) {
        std::u16string wide;
        if (!DecodeUtf8(component, wide)) {
            refusals.push_back(display + ": the name is not valid UTF-8");
            return refusals;
        }
        const std::string problem = WindowsNameProblem(wide);
        if (!problem.empty()) {
            refusals.push_back(display + ": \"" + ToUtf8(wide) + "\" " + problem);
            return refusals;
        }
    }
    std::u16string wide;
    // The result needs no test: each component has decoded by now, and the "\" between them is
    // ASCII.
    DecodeUtf8(name, wide);
    if (!qv::PayloadNameAllowed(wide)) {
        refusals.push_back(display + ": the installer refuses this name (it contains \"..\", \":\" or is rooted)");
    }
    return refusals;
}

Layout LayOutBundle(const std::string& bundleDir, const std::string& uninstaller) {
    Layout layout;
    struct stat info;
    // stat follows links, so the bundle directory itself may be given as a symbolic link, unlike
    // the entries inside it.
    if (stat(bundleDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        layout.refusals.push_back(DisplayName(bundleDir) + ": no such bundle directory");
        return layout;
    }
    Walker walker(layout);
    walker.Walk(bundleDir, "");
    // After a read failure the file list may be incomplete, so no further checks are made on it.
    if (!layout.failure.empty()) return layout;

    for (const LaidOutFile& file : layout.files) {
        for (const std::string& refusal : NameRefusals(file.name, ShownPath(file.name)))
            layout.refusals.push_back(refusal);
    }
    for (const std::string& directory : walker.Directories()) {
        // Directories are named in messages; their files would repeat the same reason.
        for (const std::string& refusal : NameRefusals(directory, ShownPath(directory) + "/")) {
            layout.refusals.push_back(refusal);
        }
    }

    if (!uninstaller.empty()) {
        const std::string target = UninstallerName();
        std::u16string targetWide;
        DecodeUtf8(target, targetWide);
        const std::u16string targetKey = FoldCase(targetWide);
        auto sameAsUninstaller = [&](const LaidOutFile& file) {
            std::u16string wide;
            // A name that does not decode cannot match and stays in the list; its refusal has been
            // recorded above.
            return DecodeUtf8(file.name, wide) && FoldCase(wide) == targetKey;
        };
        // The warnings come before the erase, which removes the names they quote.
        for (const LaidOutFile& file : layout.files) {
            if (sameAsUninstaller(file)) {
                layout.warnings.push_back(ShownPath(file.name) + ": replaced by the uninstaller " +
                                          DisplayName(uninstaller));
            }
        }
        layout.files.erase(std::remove_if(layout.files.begin(), layout.files.end(), sameAsUninstaller),
                           layout.files.end());

        // Tested before the uninstaller is added, as the list could not be empty afterwards. A
        // bundle whose one file was an old uninstaller therefore counts as empty. When refusals
        // exist, they may be the reason for the empty list, so this message is left out.
        if (layout.files.empty() && layout.refusals.empty()) {
            layout.refusals.push_back(DisplayName(bundleDir) + ": the bundle holds no files");
        }
        struct stat uninstallerInfo;
        if (stat(uninstaller.c_str(), &uninstallerInfo) != 0 || !S_ISREG(uninstallerInfo.st_mode)) {
            layout.refusals.push_back(DisplayName(uninstaller) + ": no such uninstaller file");
        } else {
            layout.files.push_back(
                LaidOutFile{target, uninstaller, static_cast<std::uint64_t>(uninstallerInfo.st_size)});
        }
    } else if (layout.files.empty() && layout.refusals.empty()) {
        layout.refusals.push_back(DisplayName(bundleDir) + ": the bundle holds no files");
    }

    // Runs after the uninstaller has joined the list, so that its name and parent directories are
    // compared with the bundle's as well.
    RefuseCaseCollisions(layout, walker.Directories());
    // The walk's order is not the byte order of full names: it visits directory "a" before file
    // "a.b", yet "a.b" sorts before "a\x" because "." is 0x2E and "\" is 0x5C.
    std::sort(layout.files.begin(), layout.files.end(),
              [](const LaidOutFile& a, const LaidOutFile& b) { return a.name < b.name; });
    return layout;
}

}  // namespace qvpack
