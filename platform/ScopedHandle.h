// Holders that release a platform handle exactly once, however the scope is
// left. One template; each kind of handle names only its "no handle" value
// and its release call.
#pragma once

#include "platform/Platform.h"

namespace qv {

template <typename Kind>
class Scoped {
public:
    using Handle = typename Kind::Handle;

    explicit Scoped(Handle handle) : handle_(handle) {}
    ~Scoped() { Release(); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

    bool valid() const { return handle_ != Kind::None(); }
    Handle get() const { return handle_; }
    // Releases the handle now, before the end of the scope; later calls do nothing.
    void Release() {
        if (valid()) Kind::Close(handle_);
        handle_ = Kind::None();
    }

private:
    Handle handle_;
};

// Files, the console and process snapshots: INVALID_HANDLE_VALUE when the call failed.
struct KernelHandleKind {
    using Handle = plat::HANDLE;
    static Handle None() { return plat::INVALID_HANDLE_VALUE; }
    static void Close(Handle handle) { plat::CloseHandle(handle); }
};
// Directory searches of FindFirstFileW.
struct SearchHandleKind {
    using Handle = plat::HANDLE;
    static Handle None() { return plat::INVALID_HANDLE_VALUE; }
    static void Close(Handle handle) { plat::FindClose(handle); }
};
// Registry keys.
struct RegistryKeyKind {
    using Handle = plat::HKEY;
    static Handle None() { return nullptr; }
    static void Close(Handle key) { plat::RegCloseKey(key); }
};

using ScopedKernelHandle = Scoped<KernelHandleKind>;
using ScopedSearch = Scoped<SearchHandleKind>;
using ScopedRegistryKey = Scoped<RegistryKeyKind>;

}  // namespace qv
