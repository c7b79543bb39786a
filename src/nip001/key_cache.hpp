// Public keys of recently seen authors, parsed once. Relays and archives see
// most events from authors they have seen before; parsing an x-only key costs
// a square root, about a tenth of a small event's validation.
#pragma once

#include <cstddef>
#include <memory>

#include <secp256k1_extrakeys.h>

#include "internal/types.hpp"
#include "nostr_secp256k1/curve.hpp"

namespace nostr::detail {

// Direct-mapped on the key's first bytes. Only keys that parsed are kept, so
// a key off the curve is parsed, and refused, every time. Not thread-safe:
// each thread has its own (thread_key_cache).
class key_cache {
  public:
    static constexpr std::size_t slots = 1024;

    // schnorr_verify, with the key parsed at most once while it stays here.
    verify_result verify(public_key_in public_key, hash_in hash, signature_in signature) noexcept;

    std::size_t hits() const noexcept { return hits_; }

  private:
    struct entry {
        byte_array<NOSTR_PUBLIC_KEY_BYTES> bytes{};
        secp256k1_xonly_pubkey parsed{};
        bool used = false;
    };
    std::unique_ptr<entry[]> table_;
    std::size_t hits_ = 0;
};

// This thread's cache, made on first use; null when memory ran out (the
// caller then verifies without one).
key_cache *thread_key_cache() noexcept;

} // namespace nostr::detail
