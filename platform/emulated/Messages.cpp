// FormatMessageW with the English system message texts, and LocalFree for
// the buffers that it and CommandLineToArgvW hand out.
#include <cstring>

#include "platform/emulated/EmulatedState.h"

namespace emulated::detail {
namespace {

// Turns a system error code into its text by a search of a fixed table, and hands the text out in
// one of two ways: copied into the caller's buffer, or in a block taken from the Local allocator.
// LocalFree gives such a block back to the same allocator, so the two functions have to name the
// same one. Both work under the state lock and report failure through Fail.
struct Message {
    DWORD code;
    const char16_t* text;
};

// The texts as an English Windows 10 gives them, each ended by CR LF.
constexpr Message kMessages[] = {
    {0, u"The operation completed successfully.\r\n"},
    {1, u"Incorrect function.\r\n"},
    {2, u"The system cannot find the file specified.\r\n"},
    {3, u"The system cannot find the path specified.\r\n"},
    {4, u"The system cannot open the file.\r\n"},
    {5, u"Access is denied.\r\n"},
    {6, u"The handle is invalid.\r\n"},
    {8, u"Not enough memory resources are available to process this command.\r\n"},
    {13, u"The data is invalid.\r\n"},
    {14, u"Not enough memory resources are available to complete this operation.\r\n"},
    {15, u"The system cannot find the drive specified.\r\n"},
    {17, u"The system cannot move the file to a different disk drive.\r\n"},
    {18, u"There are no more files.\r\n"},
    {19, u"The media is write protected.\r\n"},
    {21, u"The device is not ready.\r\n"},
    {24, u"The program issued a command but the command length is incorrect.\r\n"},
    {32, u"The process cannot access the file because it is being used by another process.\r\n"},
    {33, u"The process cannot access the file because another process has locked a portion of the file.\r\n"},
    {39, u"The disk is full.\r\n"},
    {50, u"The request is not supported.\r\n"},
    {53, u"The network path was not found.\r\n"},
    {67, u"The network name cannot be found.\r\n"},
    {80, u"The file exists.\r\n"},
    {82, u"The directory or file cannot be created.\r\n"},
    {87, u"The parameter is incorrect.\r\n"},
    {112, u"There is not enough space on the disk.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {123, u"The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {126, u"The specified module could not be found.\r\n"},
    {127, u"The specified procedure could not be found.\r\n"},
    {145, u"The directory is not empty.\r\n"},
    {161, u"The specified path is invalid.\r\n"},
    {183, u"Cannot create a file when that file already exists.\r\n"},
    {203, u"The system could not find the environment option that was entered.\r\n"},
    {206, u"The filename or extension is too long.\r\n"},
    {234, u"More data is available.\r\n"},
    {267, u"The directory name is invalid.\r\n"},
    {288, u"Attempt to release mutex not owned by caller.\r\n"},
    {1004, u"Invalid flags.\r\n"},
    {1018, u"Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1067, u"The process terminated unexpectedly.\r\n"},
    {1113, u"No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
    {1337, u"The security ID structure is invalid.\r\n"},
    {1392, u"The file or directory is corrupted and unreadable.\r\n"},
    {1630, u"Data of this type is not supported.\r\n"},
    {1812, u"The specified image file did not contain a resource section.\r\n"},
    {1813, u"The specified resource type cannot be found in the image file.\r\n"},
    {1814, u"The specified resource name cannot be found in the image file.\r\n"},
    {1920, u"The file cannot be accessed by the system.\r\n"},
};

// Scans the table from the top and returns a pointer into it, so the text is constant and must not
// be freed. A code without an entry, such as 7, gives null, which FormatMessageW turns into
// ERROR_MR_MID_NOT_FOUND.
const char16_t* MessageText(DWORD code) {
    for (const Message& message : kMessages) {
        if (message.code == code) return message.text;
    }
    return nullptr;
}

}  // namespace
}  // namespace emulated::detail

namespace plat {

using namespace emulated::detail;

DWORD FormatMessageW(DWORD flags, const void* source, DWORD messageId, DWORD languageId, LPWSTR buffer, DWORD size,
                     void* arguments) {
    (void)source;
    (void)languageId;
    (void)arguments;
    if (InjectedFailure("FormatMessageW")) return 0;
    Guard guard(StateLock());
    // The null check serves both modes: buffer is either the place for the text or the address of
    // the pointer to be set. Without the FROM_SYSTEM flag there is no other message source to turn
    // to, so the call is refused.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER, 0);
    const char16_t* text = MessageText(messageId);
    if (text == nullptr) return Fail(ERROR_MR_MID_NOT_FOUND, 0);
    // Counted in UTF-16 units without the terminator, which is also what the function returns.
    std::size_t length = std::char_traits<char16_t>::length(text);
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // In this mode size is a minimum, not a limit. "Access is denied." with its CR LF is 19
        // units: size 0 allocates 20 units, size 64 allocates 64.
        std::size_t units = length + 1 > size ? length + 1 : size;
        auto* copy = static_cast<char16_t*>(Allocate(Allocator::Local, units * sizeof(char16_t)));
        // The extra unit carries the terminator. When size asked for a larger block, the units
        // after it are not written here.
        std::memcpy(copy, text, (length + 1) * sizeof(char16_t));
        *reinterpret_cast<LPWSTR*>(buffer) = copy;
        return static_cast<DWORD>(length);
    }
    // The terminator must fit too: a text of 19 units is refused with size 19 and accepted with
    // size 20. On refusal the buffer is left untouched; there is no truncated copy.
    if (size < length + 1) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
    std::memcpy(buffer, text, (length + 1) * sizeof(char16_t));
    return static_cast<DWORD>(length);
}

// Follows the Windows convention: null means success, and the handle itself comes back on failure.
// A null handle succeeds with nothing to free.
HLOCAL LocalFree(HLOCAL mem) {
    Gate gate = Enter("LocalFree");
    // A dead gate ends the call before anything is freed, so the block still belongs to the
    // caller.
    if (gate.dead) return Fail(gate.error, mem);
    Guard guard(StateLock());
    bool freed = mem != nullptr && Free(Allocator::Local, mem);
    // Checked after the free on purpose: this kind of failure is reported although the block has
    // already gone, unlike the dead gate above.
    if (gate.fail) return Fail(gate.error, mem);
    // Free answered that it did not release this pointer as a Local block.
    if (mem != nullptr && !freed) return Fail(ERROR_INVALID_HANDLE, mem);
    return nullptr;
}

}  // namespace plat
