// LZMS_CHECK: the one validity check of the decoder. Every condition that
// untrusted input (a buffer header, a block list, a block's two streams) must
// meet goes through it, so that `grep LZMS_CHECK lzms/` lists them all. A
// failed check makes the enclosing function return false: the input is
// invalid, nothing more is read from it, and nothing outside the caller's
// output is written. Conditions that no input can break (consequences of the
// code's own construction) are not written as checks: they are stated where
// they are relied on, with a static_assert on the constants they rest on.
#pragma once

#include "lzms/Bytes.h"

#define LZMS_CHECK(condition)                          \
    do {                                               \
        if (LZMS_UNLIKELY(!(condition))) return false; \
    } while (0)
