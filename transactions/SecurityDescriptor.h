// A security descriptor built by the system from its text form (SDDL), held
// for the objects a transaction creates with it and freed (LocalFree) when
// the scope ends.
#pragma once

#include "platform/Platform.h"

namespace qv {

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
