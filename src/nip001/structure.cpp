#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/utf8.hpp"
#include "nip001/events.hpp"
#include "nostr/nip001.h"
#include "nostr/nostr_common.h"

namespace nostr::detail {
namespace {

constexpr std::size_t id_hex_length = NOSTR_EVENT_ID_HEX_LEN;
constexpr std::size_t pubkey_hex_length = NOSTR_PUBLIC_KEY_HEX_LEN;
constexpr std::size_t sig_hex_length = NOSTR_SIGNATURE_HEX_LEN;
constexpr double max_kind = 65535.0;

// Hex members are lowercase only: '0'-'9' and 'a'-'f', indexed by unsigned byte.
constexpr std::array<bool, 256> make_lower_hex_table() {
    std::array<bool, 256> table{};
    for (unsigned char c = '0'; c <= '9'; ++c)
        table[c] = true;
    for (unsigned char c = 'a'; c <= 'f'; ++c)
        table[c] = true;
    return table;
}
constexpr std::array<bool, 256> lower_hex_table = make_lower_hex_table();
static_assert(std::count(lower_hex_table.begin(), lower_hex_table.end(), true) == 16);
static_assert(lower_hex_table['0'] && lower_hex_table['9'] && lower_hex_table['a'] &&
              lower_hex_table['f']);
static_assert(!lower_hex_table['/'] && !lower_hex_table[':'] && !lower_hex_table['`'] &&
              !lower_hex_table['g'] && !lower_hex_table['A'] && !lower_hex_table['F'] &&
              !lower_hex_table[0xe0]);

bool is_lower_hex(char c) {
    return lower_hex_table[static_cast<unsigned char>(c)];
}

// A member that is not a string, or a string without text, is left to the
// type and length rules.
bool is_utf8_or_not_text(const cJSON *item) {
    const char *text = cJSON_GetStringValue(item);
    return text == nullptr || is_utf8(text);
}

bool tag_strings_are_utf8(const cJSON *tags) {
    if (!cJSON_IsArray(tags)) return true;
    for (const cJSON *tag = tags->child; tag != nullptr; tag = tag->next) {
        if (!cJSON_IsArray(tag)) continue;
        for (const cJSON *element = tag->child; element != nullptr; element = element->next)
            if (!is_utf8_or_not_text(element)) return false;
    }
    return true;
}

// Peers refuse strings that are not UTF-8, and could neither verify nor show
// such an event, so this comes before the rules on what the strings say.
int check_encoding(const all_members &m) {
    if (!is_utf8_or_not_text(m.id) || !is_utf8_or_not_text(m.pubkey) || !is_utf8_or_not_text(m.sig))
        return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    if (!tag_strings_are_utf8(m.tags)) return NOSTR_ERROR_EVENT_INVALID_TAGS;
    if (!is_utf8_or_not_text(m.content)) return NOSTR_ERROR_EVENT_INVALID_CONTENT;
    return NOSTR_SUCCESS;
}

int check_types(const all_members &m) {
    if (!cJSON_IsString(m.id)) return NOSTR_ERROR_EVENT_INVALID_ID;
    if (!cJSON_IsString(m.pubkey)) return NOSTR_ERROR_EVENT_INVALID_PUBKEY;
    if (!cJSON_IsNumber(m.created_at)) return NOSTR_ERROR_EVENT_INVALID_CREATED_AT;
    if (!cJSON_IsNumber(m.kind)) return NOSTR_ERROR_EVENT_INVALID_KIND;
    if (!cJSON_IsArray(m.tags)) return NOSTR_ERROR_EVENT_INVALID_TAGS;
    if (!cJSON_IsString(m.content)) return NOSTR_ERROR_EVENT_INVALID_CONTENT;
    if (!cJSON_IsString(m.sig)) return NOSTR_ERROR_EVENT_INVALID_SIGNATURE;
    return NOSTR_SUCCESS;
}

// A string item built by hand may carry no text at all; that is a wrong length.
bool has_length(const cJSON *string_item, std::size_t length) {
    const char *text = cJSON_GetStringValue(string_item);
    return text != nullptr && std::strlen(text) == length;
}

int check_lengths(const all_members &m) {
    if (!has_length(m.id, id_hex_length)) return NOSTR_ERROR_EVENT_INVALID_ID;
    if (!has_length(m.pubkey, pubkey_hex_length)) return NOSTR_ERROR_EVENT_INVALID_PUBKEY;
    if (!has_length(m.sig, sig_hex_length)) return NOSTR_ERROR_EVENT_INVALID_SIGNATURE;
    return NOSTR_SUCCESS;
}

// Both strings are walked side by side, so the first bad position in either one
// decides, and id wins a tie.
int check_id_and_pubkey_characters(const all_members &m) {
    const char *id = cJSON_GetStringValue(m.id);
    const char *pubkey = cJSON_GetStringValue(m.pubkey);
    static_assert(id_hex_length == pubkey_hex_length);
    for (std::size_t i = 0; i < id_hex_length; ++i) {
        if (!is_lower_hex(id[i])) return NOSTR_ERROR_EVENT_INVALID_ID;
        if (!is_lower_hex(pubkey[i])) return NOSTR_ERROR_EVENT_INVALID_PUBKEY;
    }
    return NOSTR_SUCCESS;
}

int check_sig_characters(const all_members &m) {
    const char *sig = cJSON_GetStringValue(m.sig);
    for (std::size_t i = 0; i < sig_hex_length; ++i)
        if (!is_lower_hex(sig[i])) return NOSTR_ERROR_EVENT_INVALID_SIGNATURE;
    return NOSTR_SUCCESS;
}

// Only negative times are refused; NaN compares false and so passes.
bool is_valid_created_at(double value) {
    return !(0.0 > value);
}

bool is_valid_kind(double value) {
    // The range test also rejects NaN, before a conversion that would be undefined for it.
    if (!(value >= 0.0 && value <= max_kind)) return false;
    return static_cast<double>(static_cast<std::int32_t>(value)) == value;
}

bool is_array_of_strings(const cJSON *array) {
    for (const cJSON *element = array->child; element != nullptr; element = element->next)
        if (!cJSON_IsString(element)) return false;
    return true;
}

bool is_valid_tags(const cJSON *tags) {
    for (const cJSON *tag = tags->child; tag != nullptr; tag = tag->next)
        if (!cJSON_IsArray(tag) || !is_array_of_strings(tag)) return false;
    return true;
}

} // namespace

// On false, members keeps its former value, so callers must test the result before using it.
bool members_of(const cJSON *event, all_members &members) noexcept {
    if (event == nullptr || !cJSON_IsObject(event)) return false;
    members = look_up_all_members(event);
    return true;
}

int check_structure(const all_members &members) noexcept {
    if (members.repeated || !members.all_present()) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    // The order of the checks decides which fault an event with several is reported for.
    if (int code = check_encoding(members); code != NOSTR_SUCCESS) return code;
    if (int code = check_types(members); code != NOSTR_SUCCESS) return code;
    if (int code = check_lengths(members); code != NOSTR_SUCCESS) return code;
    if (int code = check_id_and_pubkey_characters(members); code != NOSTR_SUCCESS) return code;
    if (int code = check_sig_characters(members); code != NOSTR_SUCCESS) return code;
    if (!is_valid_created_at(cJSON_GetNumberValue(members.created_at)))
        return NOSTR_ERROR_EVENT_INVALID_CREATED_AT;
    if (!is_valid_kind(cJSON_GetNumberValue(members.kind))) return NOSTR_ERROR_EVENT_INVALID_KIND;
    if (!is_valid_tags(members.tags)) return NOSTR_ERROR_EVENT_INVALID_TAGS;
    return NOSTR_SUCCESS;
}

} // namespace nostr::detail

extern "C" int nostr_validate_event_structure(const cJSON *event) {
    nostr::detail::all_members members;
    if (!nostr::detail::members_of(event, members)) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    return nostr::detail::check_structure(members);
}
