// Fixed names of the installed layout and the environment.
#pragma once

namespace qv {

inline constexpr char16_t kBundleName[] = u"Quorvel.ofx.bundle";
inline constexpr char16_t kUninstallerRelPath[] = u"Contents\\Win64\\Uninstall Quorvel.exe";
inline constexpr char16_t kInstallDirVariable[] = u"QUORVEL_INSTALL_DIR";

// Markers that follow the bundle path in the names of a run's working directories.
inline constexpr char16_t kStagingMarker[] = u".new-";
inline constexpr char16_t kOldMarker[] = u".old-";
inline constexpr char16_t kRemovingMarker[] = u".removing-";
// The empty file that takes a file's name just before that file is deleted
// (DeleteTree), followed by UniqueSuffix().
inline constexpr char16_t kDeletingStandInPrefix[] = u"~qv-deleting-";
// A running uninstaller moves out of its bundle into bundle path +
// kRemovingMarker + UniqueSuffix() + this, beside the bundle.
inline constexpr char16_t kUninstallerDirectoryTail[] = u"-uninstaller";

inline constexpr char16_t kPluginsSubdirectory[] = u"OFX\\Plugins";
inline constexpr char16_t kFallbackPluginsDirectory[] = u"C:\\Program Files\\Common Files\\OFX\\Plugins";
inline constexpr char16_t kProductVersionValuePath[] = u"\\StringFileInfo\\040904b0\\ProductVersion";

}  // namespace qv
