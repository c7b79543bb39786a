/*
 * Verifies signatures through a per-thread, direct-mapped table of parsed author keys, allocated
 * on the first call. Without memory for the table, each call verifies uncached and tries the
 * allocation again.
 */
#include "nip001/key_cache.hpp"

#include "internal/thread_owned.hpp"

#include <cstring>
#include <new>

namespace nostr::detail {

verify_result key_cache::verify(public_key_in public_key, hash_in hash,
                                signature_in signature) noexcept {
    if (!curve_ready()) return verify_result::bad_public_key; // as schnorr_verify says
    if (!table_) {
        table_.reset(new (std::nothrow) entry[slots]);
        if (!table_) return schnorr_verify(public_key, hash, signature);
    }
    // Only the low ten bits pick the slot: on a little-endian machine, a key starting 05 06 loads
    // as ...0605, and 0x0605 % 1024 is 517.
    std::size_t index = 0;
    std::memcpy(&index, public_key.data(), sizeof index);
    entry &e = table_[index % slots];
    if (e.used && std::memcmp(e.bytes.data(), public_key.data(), public_key.size()) == 0) {
        ++hits_;
        return schnorr_verify_parsed(e.parsed, hash, signature);
    }
    // Parsed into a local first, so a refused key leaves the slot's earlier author in place.
    secp256k1_xonly_pubkey parsed;
    if (!parse_public_key(public_key, parsed)) return verify_result::bad_public_key;
    std::memcpy(e.bytes.data(), public_key.data(), public_key.size());
    e.parsed = parsed;
    e.used = true;
    return schnorr_verify_parsed(parsed, hash, signature);
}

key_cache *thread_key_cache() noexcept {
    return thread_owned<key_cache>::get([] { return new (std::nothrow) key_cache; });
}

} // namespace nostr::detail
