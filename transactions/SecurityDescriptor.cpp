#include "transactions/SecurityDescriptor.h"

namespace qv {

SecurityDescriptor::SecurityDescriptor(const char16_t* text) {
    if (!plat::ConvertStringSecurityDescriptorToSecurityDescriptorW(text, plat::SDDL_REVISION_1, &descriptor_,
                                                                    nullptr)) {
        error_ = plat::GetLastError();
        descriptor_ = nullptr;
        // A failure that gives no reason is still a failure.
        if (error_ == 0) error_ = plat::ERROR_INVALID_PARAMETER;
    }
    attributes_ = plat::SECURITY_ATTRIBUTES{sizeof(plat::SECURITY_ATTRIBUTES), descriptor_, plat::FALSE};
}

SecurityDescriptor::~SecurityDescriptor() {
    if (descriptor_ != nullptr) plat::LocalFree(descriptor_);
}

}  // namespace qv
