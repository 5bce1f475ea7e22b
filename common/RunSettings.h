// The run settings: what the command line and the copy itself say about how
// this run talks and waits. The entry point fixes them once, before any flow
// runs (SetRunSettings, the one door, which the tests use too); everything
// else reads them through ThisRun(), which gives no way to change them.
#pragma once

#include <cstdint>
#include <string>

#include "common/Product.h"

namespace qv {

// How long a run waits for the transaction lock while another run holds it:
// first without a word, then showing that it waits, and at most in all.
struct LockWait {
    std::uint32_t quietMs = 3000;
    std::uint32_t limitMs = 60000;
};

// A test copy (one that carries QVTEST) takes its lock waits from this
// variable, "<quiet>,<limit>" in milliseconds, so that tests need not wait a minute.
inline constexpr char16_t kTestLockWaitVariable[] = u"QUORVEL_TEST_LOCK_WAIT";

struct RunSettings {
    bool quiet = false;                         // /quiet: no dialogs, console lines instead
    std::u16string windowTitle = kProductName;  // caption of every task dialog
    LockWait lockWait;
};

// The lock waits that `text` ("<quiet>,<limit>", milliseconds, 0 < quiet <= limit) gives; `fallback` otherwise.
LockWait ParseLockWait(const std::u16string& text, LockWait fallback);

// Replaces the run's settings with `settings`, as a whole.
void SetRunSettings(const RunSettings& settings);

// The settings of this run, read-only. Before SetRunSettings: the defaults.
const RunSettings& ThisRun();

}  // namespace qv
