// COM initialisation, recorded call by call, and the one known folder the
// program asks for (FOLDERID_ProgramFilesCommon), as the test sets it.
#include <cstring>
#include "platform/emulated/EmulatedState.h"

namespace emulated::detail {
namespace {

bool SameGuid(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

}  // namespace
}  // namespace emulated::detail

namespace emulated {

using namespace detail;

bool ComInitialized() {
    Guard guard(StateLock());
    return M().comInitDepth > 0;
}

int CoUninitializeCalls() {
    Guard guard(StateLock());
    return M().coUninitializeCalls;
}

// Holds accepted calls only; refused ones return before they are recorded.
const std::vector<plat::DWORD>& CoInitializeCalls() { return M().coInitializeCalls; }

}  // namespace emulated

namespace plat {

using namespace emulated::detail;

HRESULT CoInitializeEx(void* reserved, DWORD coInit) {
    Gate gate = Enter("CoInitializeEx");
    if (gate.fail) return HresultFromWin32(gate.error);
    Guard guard(StateLock());
    Machine& m = M();
    if (reserved != nullptr) return E_INVALIDARG;
    constexpr HRESULT S_FALSE = 1;
    constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
    // While COM is initialised, the last recorded call holds the current mode, since a call with
    // another apartment bit is refused here. The XOR leaves that bit set only if the two differ;
    // other flags may vary. Once the depth is back at 0, either mode is accepted.
    if (m.comInitDepth > 0 && !m.coInitializeCalls.empty() &&
        ((m.coInitializeCalls.back() ^ coInit) & COINIT_APARTMENTTHREADED))
        return RPC_E_CHANGED_MODE;
    m.coInitializeCalls.push_back(coInit);
    // S_FALSE is a success too: a nested call raises the depth and needs its own CoUninitialize.
    return m.comInitDepth++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    Gate gate = Enter("CoUninitialize");
    if (gate.dead) return;
    Guard guard(StateLock());
    // Calls without a matching initialisation are counted as well, while the depth stops at 0.
    ++M().coUninitializeCalls;
    if (M().comInitDepth > 0) --M().comInitDepth;
}

void CoTaskMemFree(void* mem) {
    Gate gate = Enter("CoTaskMemFree");
    // With no result to report a failure through, only a dead gate stops the release.
    if (gate.dead || mem == nullptr) return;
    Guard guard(StateLock());
    Free(Allocator::CoTask, mem);
}

HRESULT SHGetKnownFolderPath(const GUID& folderId, DWORD flags, HANDLE token, LPWSTR* path) {
    (void)flags;
    (void)token;
    Gate gate = Enter("SHGetKnownFolderPath");
    // Cleared before the first return, so a failed call leaves the caller a null path.
    if (path != nullptr) *path = nullptr;
    if (gate.fail) return HresultFromWin32(gate.error);
    Guard guard(StateLock());
    if (path == nullptr || !SameGuid(folderId, FOLDERID_ProgramFilesCommon)) return E_INVALIDARG;
    Machine& m = M();
    // Negative HRESULTs are failures. Zero or a positive value goes on to deliver the folder and
    // is returned as it was set.
    if (m.answers.programFilesCommonResult < 0) return m.answers.programFilesCommonResult;
    const std::u16string& folder = m.answers.programFilesCommon;
    // The caller owns this copy and releases it with CoTaskMemFree, which names the same
    // allocator. The extra unit holds the terminator.
    auto* copy = static_cast<char16_t*>(Allocate(Allocator::CoTask, (folder.size() + 1) * sizeof(char16_t)));
    std::memcpy(copy, folder.c_str(), (folder.size() + 1) * sizeof(char16_t));
    *path = copy;
    return m.answers.programFilesCommonResult;
}

}  // namespace plat
