// Values computed from secrets that are public by design (whether a nonce
// candidate is in range: the caller sees the outcome anyway) pass through
// declassify before the code branches on them. It does nothing unless a test
// installed a hook: the constant-time test tells valgrind that such bytes are
// defined, so that every other branch on a secret is reported.
#pragma once

#include <cstddef>

namespace nostr::detail {

void declassify(const void *p, std::size_t n) noexcept;

} // namespace nostr::detail
