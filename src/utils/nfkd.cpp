#include "utils/nfkd.hpp"

#include <cstdlib>

#include <uninorm.h>

#include "internal/utf8.hpp"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail {

namespace {

bool is_ascii(std::string_view text) noexcept {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

} // namespace

nfkd_text::nfkd_text(std::string_view text) noexcept {
    if (is_ascii(text)) {
        view_ = text;
        ok_ = true;
        return;
    }
    // u8_normalize turns bytes that are not UTF-8 into U+FFFD instead of
    // failing, so they are refused first.
    if (!is_utf8(text)) return;
    std::size_t length = 0;
    owned_ = u8_normalize(UNINORM_NFKD, reinterpret_cast<const std::uint8_t *>(text.data()),
                          text.size(), nullptr, &length);
    if (owned_ == nullptr) return;
    owned_size_ = length;
    view_ = {reinterpret_cast<const char *>(owned_), length};
    ok_ = true;
}

nfkd_text::~nfkd_text() {
    secure_wipe(owned_, owned_size_);
    std::free(owned_); // u8_normalize allocates with malloc
}

} // namespace nostr::detail
