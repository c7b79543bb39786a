#include "crypto/nfkd.hpp"

#include <cstdlib>

#include <uninorm.h>

#include "internal/declassify.hpp"
#include "internal/utf8.hpp"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail {

namespace {

// Without a branch on the bytes: mnemonics, passphrases and passwords are
// secrets. Only whether the text is ASCII is told, as it must be to pick the
// path.
bool is_ascii(std::string_view text) noexcept {
    unsigned high = 0;
    for (char c : text)
        high |= static_cast<unsigned char>(c);
    high &= 0x80u;
    declassify(&high, sizeof high);
    return high == 0;
}

} // namespace

normalized_text::normalized_text(unicode_form form, std::string_view text) noexcept {
    if (is_ascii(text)) {
        view_ = text;
        ok_ = true;
        return;
    }
    // u8_normalize turns bytes that are not UTF-8 into U+FFFD instead of
    // failing, so they are refused first.
    if (!is_utf8(text)) return;
    std::size_t length = 0;
    owned_ = u8_normalize(form == unicode_form::nfkc ? UNINORM_NFKC : UNINORM_NFKD,
                          reinterpret_cast<const std::uint8_t *>(text.data()), text.size(), nullptr,
                          &length);
    if (owned_ == nullptr) return;
    owned_size_ = length;
    view_ = {reinterpret_cast<const char *>(owned_), length};
    ok_ = true;
}

normalized_text::~normalized_text() {
    secure_wipe(owned_, owned_size_);
    std::free(owned_); // u8_normalize allocates with malloc
}

} // namespace nostr::detail
