// What every source of the windows backend starts with: the platform
// boundary, then the real Windows headers, then the conversions between the
// boundary's types and the real ones.
//
// Platform.h must come first: <windows.h> defines many of the boundary's
// constant names (TRUE, MAX_PATH, ERROR_...) as macros, which would break its
// declarations. For the same reason the backend sources use only the Windows
// spelling of such constants after this point.
#pragma once

#include "platform/Platform.h"

#include <windows.h>

namespace winplat {

// On Windows wchar_t and char16_t are the same 16-bit UTF-16 code unit.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t must be a 16-bit unit on Windows");

inline const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
inline char16_t* Utf16(wchar_t* text) { return reinterpret_cast<char16_t*>(text); }

// The boundary's handles are plain pointers; the Windows ones are distinct
// pointer types per kind.
inline HKEY Key(plat::HKEY key) { return reinterpret_cast<HKEY>(key); }
inline HMODULE Module(plat::HMODULE module) { return reinterpret_cast<HMODULE>(module); }
inline HRSRC Resource(plat::HRSRC resource) { return reinterpret_cast<HRSRC>(resource); }
inline HWND Window(plat::HWND window) { return reinterpret_cast<HWND>(window); }
inline HINSTANCE Instance(plat::HINSTANCE instance) { return reinterpret_cast<HINSTANCE>(instance); }

// Windows' DWORD is an unsigned long and the boundary's a uint32_t: the same
// 32 bits, but distinct types, so out-parameters go through a local.
static_assert(sizeof(DWORD) == sizeof(plat::DWORD), "DWORD must have 32 bits");
static_assert(sizeof(LONG) == sizeof(plat::LONG), "LONG must have 32 bits");
static_assert(sizeof(ULONG_PTR) == sizeof(plat::ULONG_PTR), "ULONG_PTR must be pointer-sized");

class DwordOut {
public:
    explicit DwordOut(plat::DWORD* target) : target_(target), value_(target ? *target : 0) {}
    ~DwordOut() {
        if (target_) *target_ = static_cast<plat::DWORD>(value_);
    }
    DWORD* get() { return target_ ? &value_ : nullptr; }
    DwordOut(const DwordOut&) = delete;
    DwordOut& operator=(const DwordOut&) = delete;

private:
    plat::DWORD* target_;
    DWORD value_;
};

}  // namespace winplat
