// The lenient Base64 of the C API, for the library's own callers, which call
// these rather than any exported name, so that another library's or the
// program's base64_encode can never stand in for them.
#pragma once

#include <cstddef>

namespace nostr::detail {

// As nostr_base64_encode and nostr_base64_decode (nostr/nostr_utils.h).
std::size_t base64_encode(const unsigned char *data, std::size_t len, char *out,
                          std::size_t out_size) noexcept;
std::size_t base64_decode(const char *text, unsigned char *out) noexcept;

} // namespace nostr::detail
