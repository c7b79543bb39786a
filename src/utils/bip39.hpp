// BIP-39 in the typed core, for the NIP-06 keys.
#pragma once

#include <cstddef>
#include <string_view>

#include "internal/heap.hpp"
#include "utils/nfkd.hpp"

namespace nostr::detail {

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
