// Rumors: events without a signature, made and checked with the event rules.
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "crypto/hex.hpp"
#include "internal/utf8.hpp"
#include "nip001/canonical/canonical.hpp"
#include "nip001/canonical/canonical_writer.hpp"
#include "nip001/events.hpp"
#include "nip059/nip059.hpp"
#include "nostr/nip059.h"
#include "nostr/nostr_common.h"
#include "nostr_secp256k1/key_generate.hpp"

namespace nostr::detail::nip59 {

bool tags_are_strings(const cJSON *tags) noexcept {
    if (!cJSON_IsArray(tags)) return false;
    for (const cJSON *tag = tags->child; tag != nullptr; tag = tag->next) {
        if (!cJSON_IsArray(tag)) return false;
        for (const cJSON *item = tag->child; item != nullptr; item = item->next)
            if (!cJSON_IsString(item) || item->valuestring == nullptr ||
                !is_utf8(std::string_view(item->valuestring)))
                return false;
    }
    return true;
}

namespace {

bool prints_as_integer(const cJSON *number, std::time_t value) noexcept {
    char printed[32];
    const std::size_t length = format_number(number->valuedouble, printed);
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    return error == std::errc{} &&
           std::string_view(printed, length) == std::string_view(digits, end - digits);
}

} // namespace

int check_rumor(const cJSON *rumor) noexcept {
    all_members members;
    if (!members_of(rumor, members) || members.sig != nullptr)
        return NOSTR_ERROR_NIP59_INVALID_RUMOR;
    // The rules of a signed event, with a well-formed stand-in for the sig
    // that a rumor lacks; the signature itself is never looked at.
    static constexpr auto zeros = [] {
        std::array<char, NOSTR_SIGNATURE_HEX_LEN + 1> text{};
        for (std::size_t i = 0; i < NOSTR_SIGNATURE_HEX_LEN; ++i)
            text[i] = '0';
        return text;
    }();
    cJSON stand_in{};
    stand_in.type = cJSON_String;
    stand_in.valuestring = const_cast<char *>(zeros.data()); // only read
    members.sig = &stand_in;
    if (check_structure(members) != NOSTR_SUCCESS) return NOSTR_ERROR_NIP59_INVALID_RUMOR;
    event_digest digest;
    if (event_id(members, digest) != NOSTR_SUCCESS ||
        std::string_view(members.id->valuestring) != std::string_view(digest.id.data()))
        return NOSTR_ERROR_NIP59_INVALID_RUMOR;
    return NOSTR_SUCCESS;
}

bool random_past(std::time_t now, std::time_t &out) noexcept {
    std::uint64_t draw = 0;
    if (!os_random({reinterpret_cast<std::uint8_t *>(&draw), sizeof draw})) return false;
    // The bias of a 64-bit draw taken modulo two days is below 2^-46.
    out = now - static_cast<std::time_t>(draw % NOSTR_NIP59_TIME_SPREAD);
    return true;
}

namespace {

int make_rumor(public_key_in author, int kind, const char *content, const cJSON *tags,
               std::time_t created_at, json_ptr &out) noexcept {
    if (!is_utf8(std::string_view(content)) || (tags != nullptr && !tags_are_strings(tags)))
        return NOSTR_ERROR_INVALID_INPUT;
    json_ptr rumor(cJSON_CreateObject());
    json_ptr tag_copy(tags != nullptr ? cJSON_Duplicate(tags, 1) : cJSON_CreateArray());
    if (!rumor || !tag_copy) return NOSTR_ERROR_MEMORY_FAILED;
    const auto pubkey_hex = to_hex(author);
    cJSON *r = rumor.get();
    // The id goes first and is filled in once the other members are there.
    cJSON *id = cJSON_AddStringToObject(r, "id", "");
    const event_members members{
        cJSON_AddStringToObject(r, "pubkey", pubkey_hex.data()),
        cJSON_AddNumberToObject(r, "created_at", static_cast<double>(created_at)),
        cJSON_AddNumberToObject(r, "kind", static_cast<double>(kind)),
        cJSON_AddItemToObject(r, "tags", tag_copy.get()) ? tag_copy.release() : nullptr,
        cJSON_AddStringToObject(r, "content", content),
    };
    if (id == nullptr || members.pubkey == nullptr || members.created_at == nullptr ||
        members.kind == nullptr || members.tags == nullptr || members.content == nullptr)
        return NOSTR_ERROR_MEMORY_FAILED;
    if (!prints_as_integer(members.created_at, created_at)) return NOSTR_ERROR_INVALID_INPUT;
    event_digest digest;
    if (compute_event_digest(members, digest) != digest_status::ok)
        return NOSTR_ERROR_MEMORY_FAILED;
    if (cJSON_SetValuestring(id, digest.id.data()) == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
    out = std::move(rumor);
    return NOSTR_SUCCESS;
}

} // namespace

} // namespace nostr::detail::nip59

extern "C" int nostr_nip59_rumor(const unsigned char *author_public_key32, int kind,
                                 const char *content, const cJSON *tags, time_t created_at,
                                 cJSON **rumor) {
    using namespace nostr::detail;
    if (author_public_key32 == nullptr || rumor == nullptr || kind < 0 || kind > 65535)
        return NOSTR_ERROR_INVALID_INPUT;
    if (created_at == 0) created_at = std::time(nullptr);
    json_ptr out;
    const int rc = nip59::make_rumor(view_of<32>(author_public_key32), kind,
                                     content != nullptr ? content : "", tags, created_at, out);
    if (rc == NOSTR_SUCCESS) *rumor = out.release();
    return rc;
}
