// BIP-32 private derivation in the typed core, on the C API's key record.
#pragma once

#include <cstdint>
#include <span>

#include "internal/types.hpp"
#include "nostr/nostr_utils.h"

namespace nostr::detail {

// seed of 16..64 bytes: false for another length, with master untouched;
// after any other failure master is all zero.
bool bip32_master(byte_view seed, nostr_bip32_key &master) noexcept;

// child may be parent itself. After false child is all zero.
bool bip32_child(const nostr_bip32_key &parent, std::uint32_t index,
                 nostr_bip32_key &child) noexcept;

// One child step per index; derived may be master itself. An empty path gives
// false with derived untouched; a failing step leaves it all zero.
bool bip32_path(const nostr_bip32_key &master, std::span<const std::uint32_t> path,
                nostr_bip32_key &derived) noexcept;

} // namespace nostr::detail
