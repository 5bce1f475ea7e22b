#include "system/HostGuard.h"

#include "common/BoundedText.h"
#include "fs/Paths.h"
#include "log/RunLog.h"
#include "platform/Platform.h"
#include "platform/ScopedHandle.h"

namespace qv {

namespace {

constexpr char16_t kHostImageName[] = u"Resolve.exe";
constexpr char16_t kVoiceImageName[] = u"quorvel-voice.exe";

std::u16string ImageName(const plat::PROCESSENTRY32W& entry) { return TextUpToNull(entry.szExeFile, plat::MAX_PATH); }

}  // namespace

bool ProcessRunning(const std::u16string& imageName) {
    // A list that can't be read counts as nothing running: the transactions
    // still cope with files in use.
    const ScopedKernelHandle snapshot(plat::CreateToolhelp32Snapshot(plat::TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return false;

    plat::PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    if (!plat::Process32FirstW(snapshot.get(), &entry)) return false;
    do {
        if (EqualsAsciiNoCase(ImageName(entry), imageName)) return true;
    } while (plat::Process32NextW(snapshot.get(), &entry));
    return false;
}

bool WaitForHostClosed(const std::function<bool()>& tryAgain) {
    for (;;) {
        // Each pass takes new pictures of the process list; the voice process
        // is looked for only while the host is not seen.
        if (!ProcessRunning(kHostImageName) && !ProcessRunning(kVoiceImageName)) {
            LogLine(u"neither DaVinci Resolve nor the voice process is running");
            return true;
        }
        LogLine(u"DaVinci Resolve or the voice process is running");
        if (!tryAgain()) return false;
    }
}

}  // namespace qv
