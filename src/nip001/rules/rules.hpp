// The event rules, written once for every tree they run on: cJSON's, for the
// functions over cJSON events, and the one-pass parser's, for event texts.
// Both give the same code for the same event, since both are this code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "crypto/hex.hpp"
#include "internal/utf8.hpp"
#include "nip001/canonical/canonical_sinks.hpp"
#include "nip001/key_cache.hpp"
#include "nip001/rules/members.hpp"
#include "nostr/nip001.h"
#include "nostr/nostr_common.h"
#include "nostr_secp256k1/curve.hpp"

namespace nostr::detail {
namespace rules {

constexpr std::size_t id_hex_length = NOSTR_EVENT_ID_HEX_LEN;
constexpr std::size_t pubkey_hex_length = NOSTR_PUBLIC_KEY_HEX_LEN;
constexpr std::size_t sig_hex_length = NOSTR_SIGNATURE_HEX_LEN;
constexpr double max_kind = 65535.0;

template <class Access> bool is_string(typename Access::node n) noexcept {
    return Access::kind(n) == json_kind::string;
}
template <class Access> bool is_array(typename Access::node n) noexcept {
    return Access::kind(n) == json_kind::array;
}

// A member that is not a string, or a string without text, is left to the
// type and length rules.
template <class Access> bool is_utf8_or_not_text(typename Access::node n) noexcept {
    if constexpr (Access::strings_are_utf8) {
        return true;
    } else {
        const std::optional<std::string_view> text = Access::string_value(n);
        return !text || is_utf8(*text);
    }
}

template <class Access> bool tag_strings_are_utf8(typename Access::node tags) noexcept {
    if constexpr (Access::strings_are_utf8) return true;
    if (!is_array<Access>(tags)) return true;
    bool ok = true;
    Access::for_each_child(tags, [&ok](typename Access::node tag) {
        if (!is_array<Access>(tag)) return true;
        Access::for_each_child(tag, [&ok](typename Access::node element) {
            ok = is_utf8_or_not_text<Access>(element);
            return ok;
        });
        return ok;
    });
    return ok;
}

// Peers refuse strings that are not UTF-8, and could neither verify nor show
// such an event, so this comes before the rules on what the strings say.
template <class Access> int check_encoding(const basic_members<Access> &m) noexcept {
    if (!is_utf8_or_not_text<Access>(m.id) || !is_utf8_or_not_text<Access>(m.pubkey) ||
        !is_utf8_or_not_text<Access>(m.sig))
        return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    if (!tag_strings_are_utf8<Access>(m.tags)) return NOSTR_ERROR_EVENT_INVALID_TAGS;
    if (!is_utf8_or_not_text<Access>(m.content)) return NOSTR_ERROR_EVENT_INVALID_CONTENT;
    return NOSTR_SUCCESS;
}

template <class Access> int check_types(const basic_members<Access> &m) noexcept {
    if (!is_string<Access>(m.id)) return NOSTR_ERROR_EVENT_INVALID_ID;
    if (!is_string<Access>(m.pubkey)) return NOSTR_ERROR_EVENT_INVALID_PUBKEY;
    if (Access::kind(m.created_at) != json_kind::number)
        return NOSTR_ERROR_EVENT_INVALID_CREATED_AT;
    if (Access::kind(m.kind) != json_kind::number) return NOSTR_ERROR_EVENT_INVALID_KIND;
    if (!is_array<Access>(m.tags)) return NOSTR_ERROR_EVENT_INVALID_TAGS;
    if (!is_string<Access>(m.content)) return NOSTR_ERROR_EVENT_INVALID_CONTENT;
    if (!is_string<Access>(m.sig)) return NOSTR_ERROR_EVENT_INVALID_SIGNATURE;
    return NOSTR_SUCCESS;
}

// A string item built by hand may carry no text at all; that is a wrong length.
template <class Access> bool has_length(typename Access::node n, std::size_t length) noexcept {
    const std::optional<std::string_view> text = Access::string_value(n);
    return text && text->size() == length;
}

template <class Access> int check_lengths(const basic_members<Access> &m) noexcept {
    if (!has_length<Access>(m.id, id_hex_length)) return NOSTR_ERROR_EVENT_INVALID_ID;
    if (!has_length<Access>(m.pubkey, pubkey_hex_length)) return NOSTR_ERROR_EVENT_INVALID_PUBKEY;
    if (!has_length<Access>(m.sig, sig_hex_length)) return NOSTR_ERROR_EVENT_INVALID_SIGNATURE;
    return NOSTR_SUCCESS;
}

// The first bad position in either string decides, and id wins a tie.
template <class Access>
int check_id_and_pubkey_characters(const basic_members<Access> &m) noexcept {
    static_assert(id_hex_length == pubkey_hex_length);
    const std::size_t id = lower_hex_prefix(*Access::string_value(m.id));
    const std::size_t pubkey = lower_hex_prefix(*Access::string_value(m.pubkey));
    if (id == id_hex_length && pubkey == pubkey_hex_length) return NOSTR_SUCCESS;
    return id <= pubkey ? NOSTR_ERROR_EVENT_INVALID_ID : NOSTR_ERROR_EVENT_INVALID_PUBKEY;
}

template <class Access> int check_sig_characters(const basic_members<Access> &m) noexcept {
    return lower_hex_prefix(*Access::string_value(m.sig)) == sig_hex_length
               ? NOSTR_SUCCESS
               : NOSTR_ERROR_EVENT_INVALID_SIGNATURE;
}

// Only negative times are refused; NaN compares false and so passes.
inline bool is_valid_created_at(double value) noexcept {
    return !(0.0 > value);
}

inline bool is_valid_kind(double value) noexcept {
    // The range test also rejects NaN, before a conversion that would be undefined for it.
    if (!(value >= 0.0 && value <= max_kind)) return false;
    return static_cast<double>(static_cast<std::int32_t>(value)) == value;
}

template <class Access> bool is_valid_tags(typename Access::node tags) noexcept {
    using node = typename Access::node;
    bool ok = true;
    Access::for_each_child(tags, [&ok](node tag) {
        if (!is_array<Access>(tag)) return ok = false;
        Access::for_each_child(tag,
                               [&ok](node element) { return ok = is_string<Access>(element); });
        return ok;
    });
    return ok;
}

// The digits of a hex member, bounded: a longer text is refused by its
// length without being read to its end. The members are public.
template <std::size_t N> bool decode_member(std::string_view text, byte_array<N> &out) noexcept {
    const std::string_view digits = text.substr(0, 2 * N + 1);
    return from_public_hex({digits.data(), digits.size()}, out);
}

} // namespace rules

// The structure rules, in their fixed order; -30 for a repeated or missing member.
template <class Access> int check_structure_of(const basic_members<Access> &members) noexcept {
    using namespace rules;
    if (members.repeated || !members.all_present()) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    // The order of the checks decides which fault an event with several is reported for.
    if (int code = check_encoding(members); code != NOSTR_SUCCESS) return code;
    if (int code = check_types(members); code != NOSTR_SUCCESS) return code;
    if (int code = check_lengths(members); code != NOSTR_SUCCESS) return code;
    if (int code = check_id_and_pubkey_characters(members); code != NOSTR_SUCCESS) return code;
    if (int code = check_sig_characters(members); code != NOSTR_SUCCESS) return code;
    if (!is_valid_created_at(Access::number(members.created_at)))
        return NOSTR_ERROR_EVENT_INVALID_CREATED_AT;
    if (!is_valid_kind(Access::number(members.kind))) return NOSTR_ERROR_EVENT_INVALID_KIND;
    if (!is_valid_tags<Access>(members.tags)) return NOSTR_ERROR_EVENT_INVALID_TAGS;
    return NOSTR_SUCCESS;
}

// The ID of the five hashed members; memory_failed where cJSON could not
// have printed them.
template <class Access>
digest_status digest_of(const hashed_members<typename Access::node> &members,
                        event_digest &out) noexcept {
    sha256_sink sink;
    if (!write_canonical<Access>(members, sink)) return digest_status::memory_failed;
    sink.finish(out.hash);
    to_hex(byte_view(out.hash), out.id.data());
    return digest_status::ok;
}

// The ID, then the signature; -30 for a repeated or missing member. The order
// of the checks is part of the contract: the ID is compared before anything
// is decoded, so a wrong id gives -31 whatever else is broken. With a cache,
// an author's key is parsed once.
template <class Access>
int verify_signature_of(const basic_members<Access> &members, key_cache *keys = nullptr) noexcept {
    using namespace rules;
    if (members.repeated || !members.all_present()) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;

    event_digest digest;
    if (const digest_status status = digest_of<Access>(members.hashed(), digest);
        status != digest_status::ok)
        return digest_error_code(status);

    const std::optional<std::string_view> id = Access::string_value(members.id);
    if (!id || *id != std::string_view(digest.id.data(), NOSTR_EVENT_ID_HEX_LEN))
        return NOSTR_ERROR_EVENT_INVALID_ID;

    const std::optional<std::string_view> pubkey_text = Access::string_value(members.pubkey);
    const std::optional<std::string_view> sig_text = Access::string_value(members.sig);
    if (!pubkey_text || !sig_text) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;

    byte_array<NOSTR_PUBLIC_KEY_BYTES> pubkey;
    byte_array<NOSTR_SIGNATURE_BYTES> sig;
    if (!decode_member(*pubkey_text, pubkey) || !decode_member(*sig_text, sig))
        return NOSTR_ERROR_CRYPTO_FAILED;

    const verify_result result = keys != nullptr ? keys->verify(pubkey, digest.hash, sig)
                                                 : schnorr_verify(pubkey, digest.hash, sig);
    switch (result) {
    case verify_result::ok:
        return NOSTR_SUCCESS;
    case verify_result::bad_public_key:
        return NOSTR_ERROR_EVENT_INVALID_PUBKEY;
    case verify_result::bad_signature:
        break;
    }
    return NOSTR_ERROR_EVENT_INVALID_SIGNATURE;
}

template <class Access>
int validate_members_of(const basic_members<Access> &members, key_cache *keys = nullptr) noexcept {
    const int structure = check_structure_of(members);
    if (structure != NOSTR_SUCCESS) return structure;
    return verify_signature_of(members, keys);
}

} // namespace nostr::detail
