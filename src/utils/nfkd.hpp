// Unicode NFKD, as BIP-39 asks of mnemonics and passphrases, over
// libunistring's u8_normalize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nostr::detail {

// The NFKD form of a UTF-8 text. ASCII text is its own NFKD and is viewed in
// place; other text is normalized into a buffer that is wiped when this
// goes. libunistring's own work space during the call is not wiped.
class nfkd_text {
  public:
    // text must be valid UTF-8 (see is_utf8); otherwise, or when memory
    // runs out, the result is empty and false.
    explicit nfkd_text(std::string_view text) noexcept;
    nfkd_text(const nfkd_text &) = delete;
    nfkd_text &operator=(const nfkd_text &) = delete;
    ~nfkd_text();

    explicit operator bool() const noexcept { return ok_; }
    std::string_view view() const noexcept { return view_; }

  private:
    std::uint8_t *owned_ = nullptr;
    std::size_t owned_size_ = 0;
    std::string_view view_;
    bool ok_ = false;
};

} // namespace nostr::detail
