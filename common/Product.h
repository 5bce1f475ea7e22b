// The product's fixed names: what the uninstall entry, the captions and the
// messages carry.
#pragma once

namespace qv {

inline constexpr char16_t kProductName[] = u"Quorvel for DaVinci Resolve";
inline constexpr char16_t kTestCopySuffix[] = u" (test copy)";
inline constexpr char16_t kPublisher[] = u"Quorvel";
inline constexpr char16_t kProductUninstallId[] = u"com.quorvel.resolve-ofx";
inline constexpr char16_t kProductWebAddress[] = u"https://quorvel.com/resolve";
// The administrator's guide (deployment, exit codes, detection rules).
inline constexpr char16_t kProductGuideAddress[] = u"https://quorvel.com/resolve/guide";
// The host part of kProductWebAddress, which ends the incomplete-installer message.
inline constexpr char16_t kProductWebHost[] = u"quorvel.com";
inline constexpr char16_t kUninstallKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.quorvel.resolve-ofx";

}  // namespace qv
