// Text conversion, ordinal comparison and system message texts: forwarded to
// kernel32.
#include "platform/windows/Win32.h"

#include <cstdarg>

int plat::MultiByteToWideChar(plat::UINT codePage, plat::DWORD flags, const char* multiByte, int multiByteLength,
                              plat::LPWSTR wide, int wideLength) {
    return ::MultiByteToWideChar(codePage, flags, multiByte, multiByteLength, winplat::Wide(wide), wideLength);
}

int plat::WideCharToMultiByte(plat::UINT codePage, plat::DWORD flags, plat::LPCWSTR wide, int wideLength,
                              char* multiByte, int multiByteLength, const char* defaultChar,
                              plat::BOOL* usedDefaultChar) {
    return ::WideCharToMultiByte(codePage, flags, winplat::Wide(wide), wideLength, multiByte, multiByteLength,
                                 defaultChar, usedDefaultChar);
}

int plat::CompareStringOrdinal(plat::LPCWSTR string1, int count1, plat::LPCWSTR string2, int count2,
                               plat::BOOL ignoreCase) {
    return ::CompareStringOrdinal(winplat::Wide(string1), count1, winplat::Wide(string2), count2, ignoreCase);
}

plat::DWORD plat::FormatMessageW(plat::DWORD flags, const void* source, plat::DWORD messageId, plat::DWORD languageId,
                                 plat::LPWSTR buffer, plat::DWORD size, void* arguments) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the caller passes the address of its
    // pointer in `buffer`; the cast carries either form through unchanged.
    return ::FormatMessageW(flags, source, messageId, languageId, winplat::Wide(buffer), size,
                            static_cast<va_list*>(arguments));
}
