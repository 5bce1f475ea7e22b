// The removal benchmark's measured program, run under Wine by
// bench/delete-tree-bench: deletes trees of many small files with
// qv::DeleteTree and with the earlier way of deleting (before DeleteTree made
// an empty stand-in take each file's name), in interleaved pairs, and prints
// the median of each and their ratio.
//
//     qvdeletetreebench.exe DIR [FILES] [PAIRS]
//
// DIR is a Windows path that the trees are made in (and removed from again).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "fs/FindHandle.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "platform/Platform.h"

namespace {

constexpr int kFilesPerDirectory = 200;

// The earlier way: every file had its attributes cleared and was deleted by its name.
void EarlierDeleteTree(const std::u16string& dir) {
    {
        plat::WIN32_FIND_DATAW data{};
        const qv::FindHandle find(qv::JoinPath(dir, u"*"), &data);
        if (find.valid()) {
            do {
                const std::u16string name = qv::EntryName(data);
                if (qv::IsDotEntry(name)) continue;
                const std::u16string child = qv::JoinPath(dir, name);
                if ((data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) &&
                    !qv::IsLinkAttributes(data.dwFileAttributes)) {
                    EarlierDeleteTree(child);
                    continue;
                }
                plat::SetFileAttributesW(child.c_str(), plat::FILE_ATTRIBUTE_NORMAL);
                if (data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) {
                    plat::RemoveDirectoryW(child.c_str());
                } else {
                    plat::DeleteFileW(child.c_str());
                }
            } while (find.Next(&data));
        }
    }
    plat::RemoveDirectoryW(dir.c_str());
}

std::u16string Number(int n) {
    std::u16string text;
    const std::string digits = std::to_string(n);
    for (char c : digits) text += static_cast<char16_t>(c);
    return text;
}

// A bundle-like tree: directories of kFilesPerDirectory small files each.
bool MakeTree(const std::u16string& root, int files) {
    if (plat::SHCreateDirectoryExW(nullptr, root.c_str(), nullptr) != 0) return false;
    const char bytes[] = "a small file of a plug-in bundle\n";
    for (int i = 0; i < files; ++i) {
        const std::u16string dir = qv::JoinPath(root, u"d" + Number(i / kFilesPerDirectory));
        if (i % kFilesPerDirectory == 0 && plat::SHCreateDirectoryExW(nullptr, dir.c_str(), nullptr) != 0) return false;
        const std::u16string path = qv::JoinPath(dir, u"f" + Number(i) + u".txt");
        const plat::HANDLE file = plat::CreateFileW(path.c_str(), plat::GENERIC_WRITE, 0, nullptr, plat::CREATE_NEW,
                                                    plat::FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == plat::INVALID_HANDLE_VALUE) return false;
        plat::DWORD written = 0;
        plat::WriteFile(file, bytes, sizeof bytes - 1, &written, nullptr);
        plat::CloseHandle(file);
    }
    return true;
}

double Seconds(void (*remove)(const std::u16string&), const std::u16string& root) {
    const auto start = std::chrono::steady_clock::now();
    remove(root);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Current(const std::u16string& root) { qv::DeleteTree(root); }

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qvdeletetreebench DIR [FILES] [PAIRS]\n");
        return 2;
    }
    std::u16string dir;
    for (const wchar_t* c = argv[1]; *c != 0; ++c) dir += static_cast<char16_t>(*c);
    const int files = argc > 2 ? static_cast<int>(std::wcstol(argv[2], nullptr, 10)) : 20000;
    const int pairs = argc > 3 ? static_cast<int>(std::wcstol(argv[3], nullptr, 10)) : 5;
    std::vector<double> earlier;
    std::vector<double> current;
    for (int pair = 0; pair < pairs; ++pair) {
        // Interleaved, each pair in the other order: neither way always meets a warmer disk.
        for (int k = 0; k < 2; ++k) {
            const bool currentFirst = pair % 2 == 0;
            const bool runCurrent = (k == 0) == currentFirst;
            const std::u16string root = qv::JoinPath(dir, u"tree" + Number(pair) + (runCurrent ? u"c" : u"e"));
            if (!MakeTree(root, files)) {
                std::fprintf(stderr, "qvdeletetreebench: could not make the tree\n");
                return 1;
            }
            const double seconds = Seconds(runCurrent ? Current : EarlierDeleteTree, root);
            if (plat::GetFileAttributesW(root.c_str()) != plat::INVALID_FILE_ATTRIBUTES) {
                std::fprintf(stderr, "qvdeletetreebench: a tree was not deleted\n");
                return 1;
            }
            (runCurrent ? current : earlier).push_back(seconds);
            std::printf("pair %d %s %.3f s\n", pair + 1, runCurrent ? "DeleteTree" : "earlier", seconds);
            std::fflush(stdout);
        }
    }
    const double e = Median(earlier);
    const double c = Median(current);
    std::printf("files %d\npairs %d\nearlier_median_s %.3f\ndeletetree_median_s %.3f\nratio %.3f\n", files, pairs, e, c,
                c / e);
    return 0;
}
