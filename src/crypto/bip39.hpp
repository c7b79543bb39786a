// BIP-39 in the typed core, for the NIP-06 keys.
#pragma once

#include <cstddef>
#include <string_view>

#include "crypto/nfkd.hpp"
#include "internal/heap.hpp"
#include "internal/types.hpp"

namespace nostr::detail {

using seed_out = bytes_out<NOSTR_BIP39_SEED_BYTES>;

// The English sentence of 16..32 bytes of entropy, written NUL-terminated to
// mnemonic (room for NOSTR_BIP39_MNEMONIC_SIZE); false, with nothing
// written, for another length.
bool mnemonic_from_entropy(byte_view entropy, char *mnemonic) noexcept;

// 12, 15, 18, 21 or 24 list words split on spaces, judged on the first 1023
// bytes; the checksum is not verified.
bool is_mnemonic(const char *text) noexcept;

// A sentence as is_mnemonic says whose checksum also holds.
bool mnemonic_checks(const char *text) noexcept;

// PBKDF2-HMAC-SHA512 of NFKD(mnemonic), salt "mnemonic" + NFKD(passphrase)
// (null means none), 2048 iterations. false when a text is not UTF-8 or
// memory runs out.
bool mnemonic_to_seed(const char *mnemonic, const char *passphrase, seed_out seed) noexcept;

// The one rule for a mnemonic as a person typed it: its NFKD form (which
// turns U+3000 and the other compatibility spaces into a space), then its
// words split on any run of ASCII white space and joined with single spaces,
// none before or after. Held in wiped buffers.
class normalized_mnemonic {
  public:
    // Empty and false when typed is not UTF-8 or memory ran out.
    explicit normalized_mnemonic(const char *typed) noexcept;

    explicit operator bool() const noexcept { return ok_; }
    // NUL-terminated.
    const char *c_str() const noexcept { return reinterpret_cast<const char *>(words_.data()); }
    std::size_t size() const noexcept { return size_; }

  private:
    nfkd_text nfkd_;
    secure_bytes words_; // never longer than the NFKD form
    std::size_t size_ = 0;
    bool ok_ = false;
};

} // namespace nostr::detail
