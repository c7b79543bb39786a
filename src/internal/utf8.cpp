/*
 * Passes the bytes to simdjson in one call, viewed as char without a copy.
 */
#include "internal/utf8.hpp"

#include <simdjson.h>

namespace nostr::detail {

bool is_utf8_vectorized(std::span<const std::uint8_t> text) noexcept {
    return simdjson::validate_utf8(reinterpret_cast<const char *>(text.data()), text.size());
}

} // namespace nostr::detail
