// NIP-19 decoding of arbitrary text. Whatever decodes encodes again, to a
// text that decodes to the same entity; the text comes back exactly (in
// lowercase) when its TLV items are all known and in the order the encoder
// writes them. The fixed-size key decoder agrees with the general one.
//
// The first byte chooses the input: even, the rest is the text; odd, the rest
// is a payload that is given a valid checksum under one of the prefixes
// (byte >> 1 picks it), so that the TLV rules are reached past the checksum.
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "nip019/bech32.hpp"
#include "nip019/entity.hpp"
#include "nostr/nostr_raii.hpp"

namespace {

namespace nip19 = nostr::detail::nip19;

constexpr const char *prefixes[] = {"npub",   "nsec",  "note",  "nprofile",
                                    "nevent", "naddr", "nrelay"};

// Whether the payload's items are known for the type and in the order
// kind, author, relays, special (the encoder's order), checked independently
// of the library's TLV reader.
bool canonical_payload(nip19::entity_type type, std::span<const std::uint8_t> bytes) {
    if (nip19::is_key_type(type)) return true;
    int previous = 256;
    for (std::size_t i = 0; i + 2 <= bytes.size(); i += 2 + bytes[i + 1]) {
        const int item = bytes[i];
        const bool known = item <= 1 || (type != nip19::entity_type::nprofile && item <= 3);
        if (!known || item > previous) return false;
        previous = item;
    }
    return true;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string encode(const cJSON *entity) {
    char *text = nullptr;
    FUZZ_REQUIRE(nostr_nip19_encode(entity, &text) == NOSTR_SUCCESS);
    std::string out(text);
    std::free(text);
    return out;
}

void check(const char *text) {
    cJSON *raw = nullptr;
    const int result = nostr_nip19_decode(text, &raw);
    FUZZ_REQUIRE(result == NOSTR_SUCCESS || result == NOSTR_ERROR_INVALID_INPUT);
    const nostr::detail::json_ptr entity(raw);

    std::array<unsigned char, 32> key{};
    for (const char *type : {"npub", "nsec", "note"}) {
        const bool is_this_type =
            result == NOSTR_SUCCESS &&
            std::strcmp(cJSON_GetStringValue(cJSON_GetObjectItem(raw, "type")), type) == 0;
        FUZZ_REQUIRE((nostr_nip19_decode_key(text, type, key.data()) == NOSTR_SUCCESS) ==
                     is_this_type);
    }
    if (result != NOSTR_SUCCESS) {
        FUZZ_REQUIRE(raw == nullptr);
        return;
    }

    const std::string again = encode(entity.get());
    cJSON *second_raw = nullptr;
    FUZZ_REQUIRE(nostr_nip19_decode(again.c_str(), &second_raw) == NOSTR_SUCCESS);
    const nostr::detail::json_ptr second(second_raw);
    FUZZ_REQUIRE(cJSON_Compare(entity.get(), second.get(), true));
    FUZZ_REQUIRE(encode(second.get()) == again);

    nip19::payload payload;
    FUZZ_REQUIRE(nip19::decode_text(text, payload));
    FUZZ_REQUIRE((again == lower(text)) == canonical_payload(payload.type, payload.view()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    if ((data[0] & 1) == 0) {
        const fuzz::heap_text text(data + 1, size - 1);
        check(text.c_str());
        return 0;
    }
    const char *prefix = prefixes[(data[0] >> 1) % std::size(prefixes)];
    const std::size_t payload_size = size - 1;
    const std::size_t length =
        nostr::detail::bech32::text_length(std::strlen(prefix), payload_size);
    fuzz::guarded_bytes text(length + 1, 0);
    FUZZ_REQUIRE(nostr::detail::bech32::encode(prefix, {data + 1, payload_size},
                                               {text.chars(), length + 1}));
    FUZZ_REQUIRE(text.guard_intact());
    check(text.chars());
    return 0;
}
