#include <cstring>

#include "nostr/nip001.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_secp256k1.h"
#include "nostr/nostr_utils.h"

#include "nip001/canonical.hpp"
#include "nip001/members.hpp"

namespace {

using nostr::detail::digest_status;

constexpr std::size_t pubkey_size = 32;
constexpr std::size_t signature_size = 64;

} // namespace

// The order of the checks is part of the contract: the ID is compared before
// anything is decoded, so a wrong id gives -31 whatever else is broken.
extern "C" int nostr_verify_event_signature(const cJSON *event) {
    if (event == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    // Only an object has members; an array's items may carry names too.
    if (!cJSON_IsObject(event)) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    const nostr::detail::all_members members = nostr::detail::look_up_all_members(event);
    if (members.repeated || !members.all_present()) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;

    nostr::detail::event_digest digest;
    switch (nostr::detail::compute_event_digest(members.hashed(), digest)) {
    case digest_status::ok:
        break;
    case digest_status::memory_failed:
        return NOSTR_ERROR_MEMORY_FAILED;
    case digest_status::hash_failed:
        return NOSTR_ERROR_CRYPTO_FAILED;
    }

    const char *id_text = cJSON_GetStringValue(members.id); // null unless a string
    if (id_text == nullptr || std::strcmp(id_text, digest.id.data()) != 0)
        return NOSTR_ERROR_EVENT_INVALID_ID;

    const char *pubkey_text = cJSON_GetStringValue(members.pubkey);
    const char *sig_text = cJSON_GetStringValue(members.sig);
    if (pubkey_text == nullptr || sig_text == nullptr) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;

    unsigned char pubkey_bytes[pubkey_size];
    unsigned char sig_bytes[signature_size];
    if (nostr_hex_to_bytes(pubkey_text, pubkey_bytes, pubkey_size) != 0 ||
        nostr_hex_to_bytes(sig_text, sig_bytes, signature_size) != 0)
        return NOSTR_ERROR_CRYPTO_FAILED;

    nostr_secp256k1_xonly_pubkey key;
    if (nostr_secp256k1_xonly_pubkey_parse(&key, pubkey_bytes) == 0)
        return NOSTR_ERROR_EVENT_INVALID_PUBKEY;
    if (nostr_secp256k1_schnorrsig_verify(sig_bytes, digest.hash.data(), &key) == 0)
        return NOSTR_ERROR_EVENT_INVALID_SIGNATURE;
    return NOSTR_SUCCESS;
}

extern "C" int nostr_validate_event(const cJSON *event) {
    const int structure = nostr_validate_event_structure(event);
    if (structure != NOSTR_SUCCESS) return structure;
    return nostr_verify_event_signature(event);
}
