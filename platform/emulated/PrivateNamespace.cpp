// Private object namespaces and well-known SIDs, machine-wide across real
// processes like the named mutexes (Mutex.cpp).
//
// A namespace is named by its boundary (the boundary descriptor's name and
// SIDs) and its alias: two of the same alias and other boundaries are two
// namespaces. Each is a directory under <sandbox>/.mutex/private/, and it
// exists while some handle to it is open: every handle holds a shared lock on
// its ".open" file. Creating one needs every SID of the boundary among the
// caller's groups (TokenGroups); its creator records in ".dacl" its account
// and the security descriptor it gave, and every open is checked against that
// record. A mutex named "<alias>\<object>" by a process that has the namespace
// open lives in that directory.
//
// A machine without private namespaces (SetPrivateNamespaces(false)) answers
// as Wine 8: CreateBoundaryDescriptorW fails without setting the last error,
// and the other calls, which Wine does not export, end the process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/emulated/EmulatedState.h"

namespace emulated::detail {

namespace {

constexpr int kWinLocalSystemSid = 22;
constexpr int kWinBuiltinUsersSid = 27;

struct WellKnownSid {
    int type;
    std::vector<DWORD> subAuthorities;  // below the NT authority (5)
    const char16_t* abbreviation;
};
const std::vector<WellKnownSid>& WellKnownSids() {
    static const std::vector<WellKnownSid> sids = {
        {kWinLocalSystemSid, {18}, u"SY"},
        {WinBuiltinAdministratorsSid, {32, 544}, u"BA"},
        {kWinBuiltinUsersSid, {32, 545}, u"BU"},
    };
    return sids;
}

// A binary SID as its SDDL abbreviation, or as "S-1-..." when it has none; empty when it is no SID.
std::u16string SidText(const void* sid) {
    if (sid == nullptr) return {};
    const auto* bytes = static_cast<const BYTE*>(sid);
    const int count = bytes[1];
    if (bytes[0] != 1 || count > 15) return {};
    std::uint64_t authority = 0;
    for (int i = 2; i < 8; ++i) authority = (authority << 8) | bytes[i];
    std::vector<DWORD> subAuthorities;
    for (int i = 0; i < count; ++i) {
        DWORD value = 0;
        for (int b = 3; b >= 0; --b) value = (value << 8) | bytes[8 + 4 * i + b];
        subAuthorities.push_back(value);
    }
    for (const WellKnownSid& known : WellKnownSids()) {
        if (authority == 5 && known.subAuthorities == subAuthorities) return known.abbreviation;
    }
    std::string text = "S-1-" + std::to_string(authority);
    for (DWORD value : subAuthorities) text += "-" + std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

void Unsupported(const char* function) {
    std::fprintf(stderr, "emulation: %s called on a machine without private namespaces (Wine ends the process)\n",
                 function);
    std::abort();
}

// Where the namespace of this boundary and alias lives (created if missing).
std::string NamespaceDirectory(const BoundaryObject& boundary, const std::u16string& alias) {
    std::vector<std::u16string> sids = boundary.sids;
    std::sort(sids.begin(), sids.end());
    std::u16string key = boundary.name + u"|";
    for (const std::u16string& sid : sids) key += sid + u",";
    key += u"|" + alias;
    const std::string parent = ObjectsDirectory() + "/private";
    ::mkdir(parent.c_str(), 0755);
    const std::string dir = parent + "/" + ObjectFileName(key);
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

// The rights the allow entries of a descriptor's text give any of `groups`.
bool GrantsAnyOf(const std::string& sddl, const std::vector<std::u16string>& groups) {
    for (std::size_t open = sddl.find('('); open != std::string::npos; open = sddl.find('(', open + 1)) {
        const std::size_t close = sddl.find(')', open);
        if (close == std::string::npos) break;
        std::vector<std::string> fields;
        std::stringstream ace(sddl.substr(open + 1, close - open - 1));
        for (std::string field; std::getline(ace, field, ';');) fields.push_back(field);
        if (fields.size() != 6 || fields[0] != "A" || fields[2].empty()) continue;
        for (const std::u16string& group : groups) {
            if (fields[5] == ToFs(group)) return true;
        }
    }
    return false;
}

// One creator or opener at a time across processes (the lock of Mutex.cpp).
class OpenerLock {
public:
    OpenerLock() : fd_(::open((ObjectsDirectory() + "/.namespace").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
        }
    }
    ~OpenerLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool held() const { return fd_ >= 0; }
    OpenerLock(const OpenerLock&) = delete;
    OpenerLock& operator=(const OpenerLock&) = delete;

private:
    int fd_;
};

}  // namespace

std::vector<std::u16string> TokenGroups() {
    const std::u16string& account = M().account;
    if (account == u"BA") return {u"BA", u"BU"};
    if (account == u"SY") return {u"SY", u"BA"};
    return {account};
}

std::string DirectoryOfName(const std::u16string& name, std::u16string& objectName) {
    const std::size_t separator = name.find(u'\\');
    if (separator != std::u16string::npos) {
        const std::u16string alias = name.substr(0, separator);
        for (auto& entry : M().objects) {
            const auto* open = std::get_if<NamespaceObject>(&entry.second);
            if (open != nullptr && EqualNoCase(open->alias, alias)) {
                objectName = name.substr(separator + 1);
                return open->directory;
            }
        }
    }
    objectName = name;
    return ObjectsDirectory();
}

}  // namespace emulated::detail

namespace plat {

using namespace emulated::detail;

BOOL CreateWellKnownSid(int wellKnownSidType, void* domainSid, void* sid, DWORD* sidSize) {
    if (InjectedFailure("CreateWellKnownSid")) return FALSE;
    Guard guard(StateLock());
    (void)domainSid;
    const auto known = std::find_if(WellKnownSids().begin(), WellKnownSids().end(),
                                    [&](const WellKnownSid& s) { return s.type == wellKnownSidType; });
    if (known == WellKnownSids().end() || sidSize == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    const DWORD needed = static_cast<DWORD>(8 + 4 * known->subAuthorities.size());
    if (sid == nullptr || *sidSize < needed) {
        *sidSize = needed;
        return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    }
    auto* bytes = static_cast<BYTE*>(sid);
    bytes[0] = 1;
    bytes[1] = static_cast<BYTE>(known->subAuthorities.size());
    std::fill(bytes + 2, bytes + 8, BYTE{0});
    bytes[7] = 5;  // the NT authority
    for (std::size_t i = 0; i < known->subAuthorities.size(); ++i) {
        for (int b = 0; b < 4; ++b) bytes[8 + 4 * i + b] = static_cast<BYTE>(known->subAuthorities[i] >> (8 * b));
    }
    *sidSize = needed;
    return TRUE;
}

HANDLE CreateBoundaryDescriptorW(LPCWSTR name, DWORD flags) {
    if (InjectedFailure("CreateBoundaryDescriptorW")) return nullptr;
    Guard guard(StateLock());
    if (!M().privateNamespaces) return nullptr;  // Wine's stub: no last error set
    if (name == nullptr || flags != 0) return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    return AddObject(BoundaryObject{FromPtr(name), {}});
}

BOOL AddSIDToBoundaryDescriptor(HANDLE* boundaryDescriptor, void* requiredSid) {
    if (!M().privateNamespaces) Unsupported("AddSIDToBoundaryDescriptor");
    if (InjectedFailure("AddSIDToBoundaryDescriptor")) return FALSE;
    Guard guard(StateLock());
    BoundaryObject* boundary =
        boundaryDescriptor != nullptr ? FindObject<BoundaryObject>(*boundaryDescriptor) : nullptr;
    if (boundary == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
    const std::u16string sid = SidText(requiredSid);
    if (sid.empty()) return Fail(ERROR_INVALID_SID, FALSE);
    boundary->sids.push_back(sid);
    return TRUE;
}

void DeleteBoundaryDescriptor(HANDLE boundaryDescriptor) {
    if (!M().privateNamespaces) Unsupported("DeleteBoundaryDescriptor");
    const Gate gate = Enter("DeleteBoundaryDescriptor");
    if (gate.dead) return;
    Guard guard(StateLock());
    if (FindObject<BoundaryObject>(boundaryDescriptor) != nullptr) RemoveObject(boundaryDescriptor);
}

HANDLE CreatePrivateNamespaceW(SECURITY_ATTRIBUTES* privateNamespaceAttributes, void* boundaryDescriptor,
                               LPCWSTR aliasPrefix) {
    if (!M().privateNamespaces) Unsupported("CreatePrivateNamespaceW");
    if (InjectedFailure("CreatePrivateNamespaceW")) return nullptr;
    Guard guard(StateLock());
    const BoundaryObject* boundary = FindObject<BoundaryObject>(boundaryDescriptor);
    if (boundary == nullptr) return Fail(ERROR_INVALID_HANDLE, HANDLE{nullptr});
    if (boundary->sids.empty() || aliasPrefix == nullptr) return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    // The creator must be within the boundary: every SID of it among its groups.
    const std::vector<std::u16string> groups = TokenGroups();
    for (const std::u16string& sid : boundary->sids) {
        if (std::find(groups.begin(), groups.end(), sid) == groups.end()) {
            return Fail(ERROR_ACCESS_DENIED, HANDLE{nullptr});
        }
    }
    const OpenerLock opener;
    if (!opener.held()) return Fail(ErrorFromErrno(errno), HANDLE{nullptr});
    const std::u16string alias = FromPtr(aliasPrefix);
    const std::string dir = NamespaceDirectory(*boundary, alias);
    const int openFd = ::open((dir + "/.open").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (openFd < 0) return Fail(ErrorFromErrno(errno), HANDLE{nullptr});
    if (::flock(openFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(openFd);
        return Fail(ERROR_ALREADY_EXISTS, HANDLE{nullptr});
    }
    const char* sddl = privateNamespaceAttributes != nullptr && privateNamespaceAttributes->lpSecurityDescriptor
                           ? static_cast<const char*>(privateNamespaceAttributes->lpSecurityDescriptor)
                           : "";
    std::ofstream(dir + "/.dacl", std::ios::trunc) << ToFs(M().account) << "\n" << sddl << "\n";
    ::flock(openFd, LOCK_SH);
    emulated::detail::SetLastError(ERROR_SUCCESS);
    return AddObject(NamespaceObject{alias, dir, openFd});
}

HANDLE OpenPrivateNamespaceW(void* boundaryDescriptor, LPCWSTR aliasPrefix) {
    if (!M().privateNamespaces) Unsupported("OpenPrivateNamespaceW");
    if (InjectedFailure("OpenPrivateNamespaceW")) return nullptr;
    Guard guard(StateLock());
    const BoundaryObject* boundary = FindObject<BoundaryObject>(boundaryDescriptor);
    if (boundary == nullptr) return Fail(ERROR_INVALID_HANDLE, HANDLE{nullptr});
    if (aliasPrefix == nullptr) return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    const OpenerLock opener;
    if (!opener.held()) return Fail(ErrorFromErrno(errno), HANDLE{nullptr});
    const std::u16string alias = FromPtr(aliasPrefix);
    const std::string dir = NamespaceDirectory(*boundary, alias);
    const int openFd = ::open((dir + "/.open").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (openFd < 0) return Fail(ErrorFromErrno(errno), HANDLE{nullptr});
    // No handle open anywhere: no such namespace.
    if (::flock(openFd, LOCK_EX | LOCK_NB) == 0) {
        ::close(openFd);
        return Fail(ERROR_FILE_NOT_FOUND, HANDLE{nullptr});
    }
    std::ifstream record(dir + "/.dacl");
    std::string creator, sddl;
    std::getline(record, creator);
    std::getline(record, sddl);
    // Without a descriptor the creator's default one applies: its own account only.
    const bool granted = sddl.empty() ? creator == ToFs(M().account) : GrantsAnyOf(sddl, TokenGroups());
    if (!granted) {
        ::close(openFd);
        return Fail(ERROR_ACCESS_DENIED, HANDLE{nullptr});
    }
    ::flock(openFd, LOCK_SH);
    emulated::detail::SetLastError(ERROR_SUCCESS);
    return AddObject(NamespaceObject{alias, dir, openFd});
}

BOOLEAN ClosePrivateNamespace(HANDLE handle, DWORD flags) {
    if (!M().privateNamespaces) Unsupported("ClosePrivateNamespace");
    const Gate gate = Enter("ClosePrivateNamespace");
    if (gate.dead) return FALSE;
    Guard guard(StateLock());
    (void)flags;
    if (FindObject<NamespaceObject>(handle) == nullptr) return Fail(ERROR_INVALID_HANDLE, BOOLEAN{0});
    RemoveObject(handle);
    return gate.fail ? Fail(gate.error, BOOLEAN{0}) : BOOLEAN{1};
}

// Not a counted call: like GetLastError, it cannot fail.
void SetLastError(DWORD errorCode) { emulated::detail::SetLastError(errorCode); }

}  // namespace plat

namespace emulated {

void SetPrivateNamespaces(bool supported) {
    detail::Guard guard(detail::StateLock());
    detail::M().privateNamespaces = supported;
}

}  // namespace emulated
