// Full validation of arbitrary text parsed by cJSON: every result is a code of
// the table, the three entry points agree with each other, and the event is
// only read.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.hpp"
#include "nostr/nostr_raii.hpp"

namespace {

using nostr::detail::json_ptr;
using nostr::detail::json_text;

bool is_structure_code(int code) {
    return code == NOSTR_SUCCESS || (code <= NOSTR_ERROR_EVENT_INVALID_STRUCTURE &&
                                     code >= NOSTR_ERROR_EVENT_INVALID_CONTENT);
}

// Verification on its own: no structure rules beyond presence and hex decoding.
bool is_verify_code(int code) {
    switch (code) {
    case NOSTR_SUCCESS:
    case NOSTR_ERROR_INVALID_INPUT:
    case NOSTR_ERROR_CRYPTO_FAILED:
    case NOSTR_ERROR_MEMORY_FAILED:
    case NOSTR_ERROR_EVENT_INVALID_STRUCTURE:
    case NOSTR_ERROR_EVENT_INVALID_ID:
    case NOSTR_ERROR_EVENT_INVALID_PUBKEY:
    case NOSTR_ERROR_EVENT_INVALID_SIGNATURE:
        return true;
    default:
        return false;
    }
}

// Once the structure rules hold, id, pubkey and sig are lowercase hex of the
// right lengths, so decoding cannot fail and only these remain.
bool is_verify_code_after_structure(int code) {
    return code == NOSTR_SUCCESS || code == NOSTR_ERROR_MEMORY_FAILED ||
           code == NOSTR_ERROR_EVENT_INVALID_ID || code == NOSTR_ERROR_EVENT_INVALID_PUBKEY ||
           code == NOSTR_ERROR_EVENT_INVALID_SIGNATURE;
}

std::string printed(const cJSON *item) {
    if (item == nullptr) return "(none)";
    json_text text(cJSON_PrintUnformatted(item));
    FUZZ_REQUIRE(text != nullptr);
    return text.get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::start_library();
    json_ptr event(cJSON_ParseWithLength(reinterpret_cast<const char *>(data), size));
    const std::string before = printed(event.get());

    const int structure = nostr_validate_event_structure(event.get());
    const int verify = nostr_verify_event_signature(event.get());
    const int full = nostr_validate_event(event.get());

    FUZZ_REQUIRE(is_structure_code(structure));
    FUZZ_REQUIRE(is_verify_code(verify));
    FUZZ_REQUIRE(full == (structure != NOSTR_SUCCESS ? structure : verify));
    if (structure == NOSTR_SUCCESS) FUZZ_REQUIRE(is_verify_code_after_structure(verify));
    if (event == nullptr) {
        FUZZ_REQUIRE(structure == NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
        FUZZ_REQUIRE(verify == NOSTR_ERROR_INVALID_INPUT);
    }
    FUZZ_REQUIRE(std::strcmp(nostr_strerror(full), "Unknown error") != 0);
    FUZZ_REQUIRE(std::strcmp(nostr_strerror(verify), "Unknown error") != 0);

    FUZZ_REQUIRE(printed(event.get()) == before);
    return 0;
}
