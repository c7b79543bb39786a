// Unicode NFKD, as BIP-39 asks of mnemonics and passphrases, and NFKC, as
// NIP-49 asks of passwords, over libunistring's u8_normalize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nostr::detail {

enum class unicode_form { nfkd, nfkc };

// The normal form of a UTF-8 text. ASCII text is its own NFKD and NFKC and
// is viewed in place; other text is normalized into a buffer that is wiped
// when this goes. libunistring's own work space during the call is not wiped.
class normalized_text {
  public:
    // text must be valid UTF-8 (see is_utf8); otherwise, or when memory
    // runs out, the result is empty and false.
    normalized_text(unicode_form form, std::string_view text) noexcept;
    normalized_text(const normalized_text &) = delete;
    normalized_text &operator=(const normalized_text &) = delete;
    ~normalized_text();

    explicit operator bool() const noexcept { return ok_; }
    std::string_view view() const noexcept { return view_; }

  private:
    std::uint8_t *owned_ = nullptr;
    std::size_t owned_size_ = 0;
    std::string_view view_;
    bool ok_ = false;
};

class nfkd_text : public normalized_text {
  public:
    explicit nfkd_text(std::string_view text) noexcept
        : normalized_text(unicode_form::nfkd, text) {}
};

class nfkc_text : public normalized_text {
  public:
    explicit nfkc_text(std::string_view text) noexcept
        : normalized_text(unicode_form::nfkc, text) {}
};

} // namespace nostr::detail
