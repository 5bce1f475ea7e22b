// The registry: HKEY_LOCAL_MACHINE in memory, 64-bit view. Every call that
// does not ask for the 64-bit view is recorded as a mistake.
#include <cstring>

#include "platform/emulated/EmulatedState.h"

namespace emulated::detail {
namespace {

// Holds the registry as one flat map from full path, without the root's name, to the values of
// that key; parent and child are related only by their path prefix. A key handle stands for a
// stored path and the access asked for, so each call builds the full path, looks it up again and
// notices when the key has been deleted. Errors are returned as the status, not set as the last
// error. Calls that leave out the 64-bit view still go on, with a note in the list of mistakes.
constexpr DWORD KEY_SET_VALUE = 0x2;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
// The low 16 bits of the flags, one for each value type that the caller accepts.
constexpr DWORD RRF_RT_ANY = 0xFFFF;
constexpr DWORD RRF_ZEROONFAILURE = 0x20000000;

// Lets "A\B\" and "A\B" denote the same key. Leading backslashes are kept.
std::u16string TrimKey(std::u16string path) {
    while (!path.empty() && path.back() == u'\\') path.pop_back();
    return path;
}

// An empty side adds no backslash, so a path directly under the root does not begin with one.
std::u16string Join(const std::u16string& base, const std::u16string& sub) {
    if (base.empty()) return sub;
    if (sub.empty()) return base;
    return base + u"\\" + sub;
}

// A linear search, because the map orders its keys by exact spelling and its own find would miss
// "SOFTWARE" when "Software" is stored. The caller holds the state lock.
std::map<std::u16string, RegistryKey>::iterator Lookup(const std::u16string& path) {
    auto& registry = M().registry;
    for (auto it = registry.begin(); it != registry.end(); ++it) {
        if (EqualNoCase(it->first, path)) return it;
    }
    return registry.end();
}

bool HasSubkeys(const std::u16string& path) {
    // The backslash at the end keeps "Soft\AB" from counting as a subkey of "Soft\A".
    std::u16string prefix = Upper(path) + u"\\";
    for (const auto& entry : M().registry) {
        if (Upper(entry.first).compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

// The full path a key handle and a subkey name denote; false for an unknown handle.
bool KeyPath(HKEY key, const char16_t* subKey, std::u16string* path) {
    std::u16string base;
    // The predefined root has no object behind it and stands for the empty base path.
    if (key != HKEY_LOCAL_MACHINE) {
        const KeyObject* object = FindObject<KeyObject>(key);
        if (object == nullptr) return false;
        base = object->path;
    }
    *path = TrimKey(Join(base, FromPtr(subKey)));
    return true;
}

void Mistake(const char* call, const std::u16string& path) {
    M().registryViewMistakes.push_back(std::string(call) + " without the 64-bit view: " + ToFs(path));
}

}  // namespace
}  // namespace emulated::detail

namespace emulated {

// Gives the live map without taking the lock. Keys put in directly should have no trailing
// backslash, since lookups trim the path they search for.
std::map<std::u16string, RegistryKey>& Registry() { return detail::M().registry; }

// Null when there is no such key. The pointer leads into the map and stays valid until that key is
// erased; adding other keys does not move it.
const RegistryKey* FindKey(const std::u16string& path) {
    detail::Guard guard(detail::StateLock());
    auto it = detail::Lookup(detail::TrimKey(path));
    return it == detail::M().registry.end() ? nullptr : &it->second;
}

const std::vector<std::string>& RegistryViewMistakes() { return detail::M().registryViewMistakes; }

}  // namespace emulated

namespace plat {

using namespace emulated::detail;

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options, DWORD samDesired,
                        void* securityAttributes, HKEY* result, DWORD* disposition) {
    (void)reserved;
    (void)className;
    (void)options;
    (void)securityAttributes;
    Gate gate = Enter("RegCreateKeyExW");
    // Here a failing gate stops the call before it has any effect, while RegCloseKey does its work
    // first.
    if (gate.fail) return static_cast<LSTATUS>(gate.error);
    Guard guard(StateLock());
    std::u16string path;
    if (!KeyPath(key, subKey, &path)) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    // Checked before the view, so a call refused here records no mistake.
    if (result == nullptr || (subKey != nullptr && subKey[0] == u'\\'))
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    if (!(samDesired & KEY_WOW64_64KEY)) Mistake("RegCreateKeyExW", path);
    // Must be read before the loop, after which the key exists in either case.
    bool existed = Lookup(path) != M().registry.end();
    // Every missing key on the way is created too, each under the case it was given.
    std::size_t at = 0;
    // Walks the prefixes from the top: "A\B\C" yields "A", then "A\B", and at npos the whole path.
    while (at != std::u16string::npos) {
        at = path.find(u'\\', at + 1);
        std::u16string prefix = path.substr(0, at);
        // The lookup ignores case, so an existing key keeps its spelling and its values, and no
        // second entry differing only in case arises.
        if (!prefix.empty() && Lookup(prefix) == M().registry.end()) M().registry[prefix] = emulated::RegistryKey{};
    }
    *result = AddObject(KeyObject{Lookup(path)->first, samDesired});
    if (disposition) *disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
    (void)reserved;
    Gate gate = Enter("RegSetValueExW");
    if (gate.fail) return static_cast<LSTATUS>(gate.error);
    Guard guard(StateLock());
    const KeyObject* object = FindObject<KeyObject>(key);
    if (object == nullptr) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    // The access comes from the opening of the handle, not from this call.
    if (!(object->access & KEY_SET_VALUE)) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    auto it = Lookup(object->path);
    // The handle may outlive its key: RegDeleteKeyExW erases the entry and leaves handles as they
    // are.
    if (it == M().registry.end()) return static_cast<LSTATUS>(ERROR_KEY_DELETED);
    // Null data is accepted with size 0 and stores an empty value.
    if (data == nullptr && size != 0) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    if (type == REG_DWORD && size != 4) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    std::u16string name = FromPtr(valueName);
    emulated::RegistryValue value{type, std::vector<std::uint8_t>(data, data + size)};
    for (auto& entry : it->second.values) {
        // A match replaces type and data but keeps the position and the spelling of the name from
        // the first time it was set.
        if (EqualNoCase(entry.first, name)) {
            entry.second = value;
            return static_cast<LSTATUS>(ERROR_SUCCESS);
        }
    }
    it->second.values.emplace_back(name, value);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS RegCloseKey(HKEY key) {
    Gate gate = Enter("RegCloseKey");
    if (gate.dead) return static_cast<LSTATUS>(gate.error);
    Guard guard(StateLock());
    const bool open = FindObject<KeyObject>(key) != nullptr;
    // Happens before the failure is reported, so the handle is gone even when the gate makes the
    // call fail. A dead gate, by contrast, leaves it open.
    if (open) RemoveObject(key);
    if (gate.fail) return static_cast<LSTATUS>(gate.error);
    // Closing the predefined root succeeds although it has no object to remove.
    if (!open && key != HKEY_LOCAL_MACHINE) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD flags, DWORD* type, void* data, DWORD* size) {
    Gate gate = Enter("RegGetValueW");
    if (gate.fail) return static_cast<LSTATUS>(gate.error);
    Guard guard(StateLock());
    std::u16string path;
    if (!KeyPath(key, subKey, &path)) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    if (!(flags & RRF_SUBKEY_WOW6464KEY)) Mistake("RegGetValueW", path);
    // A caller that accepts no type could never get a value, and a buffer without a size has no
    // known end. These two refusals do not clear the buffer, unlike those through fail below.
    if ((flags & RRF_RT_ANY) == 0 || (data != nullptr && size == nullptr))
        return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    // Clears as many bytes as *size says, so *size must still hold the caller's capacity when this
    // runs.
    auto fail = [&](DWORD code) {
        if ((flags & RRF_ZEROONFAILURE) && data != nullptr && size != nullptr) std::memset(data, 0, *size);
        return static_cast<LSTATUS>(code);
    };
    auto it = Lookup(path);
    if (it == M().registry.end()) return fail(ERROR_FILE_NOT_FOUND);
    const emulated::RegistryValue* found = nullptr;
    std::u16string name = FromPtr(value);
    for (const auto& entry : it->second.values) {
        if (EqualNoCase(entry.first, name)) found = &entry.second;
    }
    if (found == nullptr) return fail(ERROR_FILE_NOT_FOUND);
    // The type number is the position of its bit: type 4 needs flag 0x10. Only 16 such bits exist,
    // and the first test also keeps the shift within range.
    if (found->type >= 16 || !(flags & (1u << found->type))) return fail(ERROR_UNSUPPORTED_TYPE);
    // A copy, so that the terminator added below does not change the stored value.
    std::vector<std::uint8_t> bytes = found->data;
    if (found->type == REG_SZ) {
        // RegGetValueW guarantees a terminated text: a missing terminator is added.
        if (bytes.size() % 2) bytes.push_back(0);
        // Odd data was padded to whole units first: the three bytes 41 00 42 become 41 00 42 00,
        // then 00 00 is added for a length of 6. Empty data becomes a lone terminator of 2 bytes.
        if (bytes.size() < 2 || bytes[bytes.size() - 1] != 0 || bytes[bytes.size() - 2] != 0) {
            bytes.push_back(0);
            bytes.push_back(0);
        }
    }
    // Set before the size is checked, so the caller learns the type even with ERROR_MORE_DATA.
    if (type) *type = found->type;
    DWORD needed = static_cast<DWORD>(bytes.size());
    // A call without a buffer asks only for the size, which includes any terminator added above.
    if (data == nullptr) {
        if (size) *size = needed;
        return static_cast<LSTATUS>(ERROR_SUCCESS);
    }
    if (*size < needed) {
        // Must come before *size is changed: with a buffer of 4 bytes and 10 needed, clearing
        // afterwards would write 6 bytes past its end.
        LSTATUS status = fail(ERROR_MORE_DATA);
        *size = needed;
        return status;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    *size = needed;
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR subKey, DWORD samDesired, DWORD reserved) {
    (void)reserved;
    Gate gate = Enter("RegDeleteKeyExW");
    if (gate.fail) return static_cast<LSTATUS>(gate.error);
    Guard guard(StateLock());
    std::u16string path;
    if (!KeyPath(key, subKey, &path)) return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
    // Null is refused, but an empty name passes and denotes the key of the handle itself.
    if (subKey == nullptr) return static_cast<LSTATUS>(ERROR_INVALID_PARAMETER);
    if (!(samDesired & KEY_WOW64_64KEY)) Mistake("RegDeleteKeyExW", path);
    auto it = Lookup(path);
    if (it == M().registry.end()) return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
    // Keys are deleted from the bottom up. Erasing a parent first would leave its children in the
    // map with no key above them.
    if (HasSubkeys(it->first)) return static_cast<LSTATUS>(ERROR_ACCESS_DENIED);
    M().registry.erase(it);
    return static_cast<LSTATUS>(ERROR_SUCCESS);
}

}  // namespace plat
