// A security descriptor built by the system from its text form (SDDL), held
// for the objects a transaction creates with it and freed (LocalFree) when
// the scope ends.
#pragma once

#include "platform/Platform.h"

namespace qv {

// The rights of the bundle wherever it is installed, those Program Files
// gives: LocalSystem and administrators full control, users read and execute
// (0x1200a9: FILE_GENERIC_READ | FILE_GENERIC_EXECUTE), each inherited by
// every file and directory below (OICI). The DACL is protected (P) from what
// the folder above would pass on, so an install folder that users can write
// does not make the bundle writable by them; the swap's rename keeps it.
// The directory that the running uninstaller moves into beside the bundle
// gets them too: a file there may go back into the bundle.
inline constexpr char16_t kBundleSecurity[] = u"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

class SecurityDescriptor {
public:
    // Builds the descriptor at once; built() says whether that worked.
    explicit SecurityDescriptor(const char16_t* text);
    ~SecurityDescriptor();
    SecurityDescriptor(const SecurityDescriptor&) = delete;
    SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;

    bool built() const { return descriptor_ != nullptr; }
    // Why it could not be built (the system's code); 0 when it was.
    plat::DWORD error() const { return error_; }
    // What a creating call takes to give a new object this descriptor (its
    // handle not inherited); only while built().
    plat::SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    void* descriptor_ = nullptr;
    plat::DWORD error_ = 0;
    plat::SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace qv
