/*
 * Adds up file sizes depth first, holding one search open for each level it has entered.
 */
#include "fs/FindHandle.h"
#include "fs/Paths.h"
#include "fs/TreeOps.h"
#include "platform/Platform.h"

namespace qv {

std::uint64_t TreeSize(const std::u16string& dir) {
    plat::WIN32_FIND_DATAW data{};
    const FindHandle find(JoinPath(dir, u"*"), &data);
    // Inside the recursion, a subdirectory that cannot be listed adds nothing and the sum goes on.
    if (!find.valid()) return 0;

    std::uint64_t sum = 0;
    do {
        const std::u16string name = EntryName(data);
        // Following "." would enter the same directory again without end.
        if (IsDotEntry(name)) continue;
        if (data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) {
            // Directory links are measured through, like real directories.
            sum += TreeSize(JoinPath(dir, name));
        } else {
            sum += (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
    } while (find.Next(&data));
    return sum;
}

}  // namespace qv
