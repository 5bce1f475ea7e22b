/*
 * Judges a directory by the container names of its files alone, without reading the disk, and
 * words a problem as advice on which directory to pass. BundleShapeProblem walks the list once
 * over lower-cased names: a plug-in at the right place ends the walk with success, while signs of
 * a wrong directory are only remembered. They are reported after the walk, a nested bundle ahead
 * of a Contents folder. BundleNameWarning stands apart and looks only at the directory's own name.
 */
#include "tools/BundleShape.h"

#include "common/AsciiCase.h"

namespace qvpack {

namespace {

// Goes only on the general message; the other two messages already tell which directory is
// probably meant.
const char kOverride[] = " (or pass --unusual-layout if this layout is deliberate)";

std::string Lower(std::string text) {
    for (char& c : text) c = qv::AsciiLower(c);
    return text;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// `name` (lower case) is <prefix>Win64\<something>.ofx, directly in Win64.
bool IsPluginUnder(const std::string& name, const std::string& prefix) {
    const std::string start = prefix + "win64\\";
    if (name.compare(0, start.size(), start) != 0) return false;
    const std::string rest = name.substr(start.size());
    // With the prefix `contents\`, `contents\win64\a.ofx` passes, `contents\win64\x\a.ofx` fails
    // on the extra separator, and `contents\win64\.ofx` fails because nothing stands before the
    // extension.
    return rest.size() > 4 && rest.find('\\') == std::string::npos && EndsWith(rest, ".ofx");
}

std::string LastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Trailing slashes are gone by now, so "out/Q.ofx.bundle//" yields "Q.ofx.bundle" and not an
    // empty name.
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string BundleShapeProblem(const std::string& bundleDir, const std::vector<LaidOutFile>& files) {
    std::string nested;  // the first directory that holds a bundle of its own
    bool looksLikeContents = Lower(LastComponent(bundleDir)) == "contents";
    for (const LaidOutFile& file : files) {
        const std::string name = Lower(file.name);
        if (IsPluginUnder(name, "contents\\")) return "";
        if (IsPluginUnder(name, "")) looksLikeContents = true;
        const std::size_t first = name.find('\\');
        // `Q.ofx.bundle\Contents\Win64\q.ofx` matches once its first component is cut off. That
        // component is then copied from the unlowered name, so the message shows its real
        // spelling.
        if (nested.empty() && first != std::string::npos && IsPluginUnder(name.substr(first + 1), "contents\\")) {
            nested = file.name.substr(0, first);
        }
    }
    const std::string shown = DisplayName(bundleDir);
    if (!nested.empty()) {
        return shown + " holds the bundle " + DisplayName(nested) + " instead of being it: pass " + shown + "/" +
               DisplayName(nested) + " as --bundle";
    }
    if (looksLikeContents) {
        return shown +
               " looks like the Contents folder of a bundle: pass the .ofx.bundle directory that holds it as --bundle";
    }
    return shown +
           " has no Contents/Win64/*.ofx, the plug-in that DaVinci Resolve loads: pass the .ofx.bundle "
           "directory as --bundle" +
           kOverride;
}

std::string BundleNameWarning(const std::string& bundleDir) {
    const std::string name = LastComponent(bundleDir);
    if (name == "Quorvel.ofx.bundle") return "";
    return "the bundle directory is named " + DisplayName(name) +
           ", but the installer installs it as Quorvel.ofx.bundle on every machine";
}

}  // namespace qvpack
