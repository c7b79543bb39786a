// The `a` targets of a NIP-09 deletion request that either store honours.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

#include "nip001_kinds/kinds.hpp"
#include "nostr/nip001_kinds.h"

namespace nostr::detail::relay {

// The kind of address (kind:pubkey:d) when it names a replaceable or
// addressable event of the request's own author, pubkey_hex; else none.
inline std::optional<unsigned> own_deletable_address(std::string_view address,
                                                     std::string_view pubkey_hex) {
    const std::size_t first = address.find(':');
    if (first == std::string_view::npos || address.size() < first + 66 ||
        address.substr(first + 1, 64) != pubkey_hex || address[first + 65] != ':')
        return std::nullopt;
    const std::string_view kind_text = address.substr(0, first);
    unsigned kind = 0;
    const auto [end, ec] =
        std::from_chars(kind_text.data(), kind_text.data() + kind_text.size(), kind);
    if (ec != std::errc{} || end != kind_text.data() + kind_text.size() || kind > 65535)
        return std::nullopt;
    const int cls = kind_class(static_cast<long>(kind));
    if (cls != NOSTR_KIND_REPLACEABLE && cls != NOSTR_KIND_ADDRESSABLE) return std::nullopt;
    return kind;
}

} // namespace nostr::detail::relay
