#include <cstring>

#include "nip001/canonical.hpp"
#include "nip001/events.hpp"
#include "nostr/nip001.h"
#include "nostr/nostr_common.h"
#include "utils/hex.hpp"

namespace nostr::detail {
namespace {

// The digits of a hex member, bounded: a longer text is refused by its
// length without being read to its end.
template <std::size_t N> bool decode_member(const char *text, byte_array<N> &out) noexcept {
    return from_hex({text, strnlen(text, 2 * N + 1)}, out);
}

} // namespace

// The order of the checks is part of the contract: the ID is compared before
// anything is decoded, so a wrong id gives -31 whatever else is broken.
int verify_signature(const all_members &members) noexcept {
    if (members.repeated || !members.all_present()) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;

    event_digest digest;
    if (const digest_status status = compute_event_digest(members.hashed(), digest);
        status != digest_status::ok)
        return digest_error_code(status);

    const char *id_text = cJSON_GetStringValue(members.id); // null unless a string
    if (id_text == nullptr || std::strcmp(id_text, digest.id.data()) != 0)
        return NOSTR_ERROR_EVENT_INVALID_ID;

    const char *pubkey_text = cJSON_GetStringValue(members.pubkey);
    const char *sig_text = cJSON_GetStringValue(members.sig);
    if (pubkey_text == nullptr || sig_text == nullptr) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;

    byte_array<NOSTR_PUBLIC_KEY_BYTES> pubkey;
    byte_array<NOSTR_SIGNATURE_BYTES> sig;
    if (!decode_member(pubkey_text, pubkey) || !decode_member(sig_text, sig))
        return NOSTR_ERROR_CRYPTO_FAILED;

    switch (schnorr_verify(pubkey, digest.hash, sig)) {
    case verify_result::ok:
        return NOSTR_SUCCESS;
    case verify_result::bad_public_key:
        return NOSTR_ERROR_EVENT_INVALID_PUBKEY;
    case verify_result::bad_signature:
        break;
    }
    return NOSTR_ERROR_EVENT_INVALID_SIGNATURE;
}

int validate_members(const all_members &members) noexcept {
    const int structure = check_structure(members);
    if (structure != NOSTR_SUCCESS) return structure;
    return verify_signature(members);
}

int validate_event(const cJSON *event) noexcept {
    all_members members;
    if (!members_of(event, members)) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    return validate_members(members);
}

} // namespace nostr::detail

extern "C" int nostr_verify_event_signature(const cJSON *event) {
    if (event == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    nostr::detail::all_members members;
    if (!nostr::detail::members_of(event, members)) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    return nostr::detail::verify_signature(members);
}

extern "C" int nostr_validate_event(const cJSON *event) {
    return nostr::detail::validate_event(event);
}
