// The executable's own RT_RCDATA resources, as the test sets them.
#include "platform/emulated/EmulatedState.h"

namespace emulated {

// The record goes into two containers that share it. The map, keyed by upper-cased name, serves
// lookups, while allResources also keeps replaced and removed records, so a handle given out
// earlier stays valid.
void SetResource(const std::u16string& name, std::vector<std::uint8_t> bytes) {
    detail::Guard guard(detail::StateLock());
    auto record = std::make_shared<detail::ResourceRecord>(detail::ResourceRecord{name, std::move(bytes)});
    detail::M().resources[detail::Upper(name)] = record;
    detail::M().allResources.push_back(record);
}

// Takes the name out of lookup only. An unknown name changes nothing.
void RemoveResource(const std::u16string& name) {
    detail::Guard guard(detail::StateLock());
    detail::M().resources.erase(detail::Upper(name));
}

}  // namespace emulated

namespace plat {

using namespace emulated::detail;

namespace {

// Compares addresses without dereferencing the handle, so a made-up pointer is simply not found.
// The caller must hold the state lock.
ResourceRecord* Known(const void* handle) {
    for (const auto& record : M().allResources) {
        if (record.get() == handle) return record.get();
    }
    return nullptr;
}

bool OwnModule(HMODULE module) { return module == nullptr || module == kModuleHandle; }

}  // namespace

// The order of the checks decides which error is reported when several things are wrong. The
// integer-name test must come before Upper, because such a name is a number and not a pointer to
// text.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    if (InjectedFailure("FindResourceW")) return nullptr;
    Guard guard(StateLock());
    if (!OwnModule(module)) return Fail(ERROR_RESOURCE_DATA_NOT_FOUND, nullptr);
    if (type != RT_RCDATA) return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND, nullptr);
    if (name == nullptr || IS_INTRESOURCE(name)) return Fail(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
    // Windows upper-cases string names before it looks them up.
    auto it = M().resources.find(Upper(name));
    if (it == M().resources.end()) return Fail(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
    return it->second.get();
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    if (InjectedFailure("LoadResource")) return nullptr;
    Guard guard(StateLock());
    if (!OwnModule(module) || Known(resource) == nullptr) return Fail(ERROR_INVALID_HANDLE, nullptr);
    // Both handle types carry the record's address, which lets LockResource pass this value to
    // Known.
    return resource;
}

void* LockResource(HGLOBAL data) {
    if (InjectedFailure("LockResource")) return nullptr;
    Guard guard(StateLock());
    ResourceRecord* record = Known(data);
    if (record == nullptr) return nullptr;
    // An empty resource still has an address.
    if (record->bytes.empty()) record->bytes.reserve(1);
    return record->bytes.data();
}

// An empty resource also gives 0, so the result alone does not tell it from a failure.
DWORD SizeofResource(HMODULE module, HRSRC resource) {
    if (InjectedFailure("SizeofResource")) return 0;
    Guard guard(StateLock());
    ResourceRecord* record = Known(resource);
    if (!OwnModule(module) || record == nullptr) return Fail(ERROR_INVALID_HANDLE, 0);
    return static_cast<DWORD>(record->bytes.size());
}

}  // namespace plat
