// npub, nsec and note texts into and out of fixed buffers, without allocation.
#include <cstring>

#include "nip019/entity.hpp"
#include "nostr/nip019.h"
#include "nostr/nostr_common.h"

namespace nostr::detail::nip19 {
namespace {

// Exact lowercase names only. A TLV name such as "nevent" is known to type_of_prefix but gives
// nullopt here.
std::optional<entity_type> key_type_of(const char *name) noexcept {
    const std::optional<entity_type> type = type_of_prefix(name);
    if (!type || !is_key_type(*type)) return std::nullopt;
    return type;
}

} // namespace
} // namespace nostr::detail::nip19

extern "C" int nostr_nip19_encode_key(const char *type, const unsigned char *bytes32, char *text,
                                      size_t text_size) {
    using namespace nostr::detail::nip19;
    // The buffer needs at least 64 characters: 4 for the prefix, 1 separator, 52 for 32 bytes in
    // 5-bit groups, 6 for the checksum and the NUL.
    if (type == nullptr || bytes32 == nullptr || text == nullptr || text_size < key_text_length + 1)
        return NOSTR_ERROR_INVALID_INPUT;
    const std::optional<entity_type> key_type = key_type_of(type);
    if (!key_type) return NOSTR_ERROR_INVALID_INPUT;
    // Passes on just those 64 characters, however large the caller's buffer is.
    if (!encode_text(*key_type, {bytes32, key_size}, {text, key_text_length + 1}))
        return NOSTR_ERROR_INVALID_INPUT;
    return NOSTR_SUCCESS;
}

extern "C" int nostr_nip19_decode_key(const char *text, const char *type, unsigned char *bytes32) {
    using namespace nostr::detail::nip19;
    if (text == nullptr || type == nullptr || bytes32 == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    const std::optional<entity_type> key_type = key_type_of(type);
    if (!key_type) return NOSTR_ERROR_INVALID_INPUT;
    // Bounded: only a text of exactly the key length is read to its end.
    const std::size_t length = strnlen(text, key_text_length + 1);
    if (length != key_text_length) return NOSTR_ERROR_INVALID_INPUT;
    payload bytes;
    // The prefix has to match the type asked for, so an nsec text is refused when the caller
    // expects an npub.
    if (!decode_text({text, length}, bytes) || bytes.type != *key_type)
        return NOSTR_ERROR_INVALID_INPUT;
    // Copied only after every check, so bytes32 is unchanged on failure. The local payload is
    // wiped on return.
    std::memcpy(bytes32, bytes.bytes.data(), key_size);
    return NOSTR_SUCCESS;
}
