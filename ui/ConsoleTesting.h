// Test support for the console output: the one-time attachment to the parent's
// console is process-wide, so tests that each play a fresh process reset it.
#pragma once

namespace qv {

// Forgets whether the console attachment was tried. Not thread-safe; for tests only.
void ResetConsoleAttachmentForTests();

}  // namespace qv
