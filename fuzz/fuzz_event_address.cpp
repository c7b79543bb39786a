// Event addresses ("<kind>:<pubkey>:<d>") and replacement against a
// reference: two bytes of kind, a byte of choices (pubkey, created_at, a
// second event's changes), and the rest read as the tags (any JSON).
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "nostr/nostr_raii.hpp"

namespace {

using nostr::detail::json_ptr;

bool replaceable(long k) {
    return k == 0 || k == 3 || (k >= 10000 && k < 20000);
}
bool addressable(long k) {
    return k >= 30000 && k < 40000;
}

// The second element of the first tag named "d", "" when it has none.
std::string d_of(const cJSON *tags) {
    if (!cJSON_IsArray(tags)) return "";
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, tags) {
        if (!cJSON_IsArray(tag)) continue;
        const char *name = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 0));
        if (name == nullptr || std::string(name) != "d") continue;
        const char *value = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
        return value != nullptr ? value : "";
    }
    return "";
}

// The address the reference gives, or "" for none.
std::string reference_address(long kind, const char *pubkey, const cJSON *tags) {
    if (pubkey == nullptr) return "";
    const std::string head = std::to_string(kind) + ":" + pubkey + ":";
    if (replaceable(kind)) return head;
    if (addressable(kind)) return head + d_of(tags);
    return "";
}

std::string address_of(const cJSON *event) {
    char *a = nostr_event_address(event);
    std::string out = a != nullptr ? a : "";
    cJSON_free(a);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3) return 0;
    const long kind = data[0] * 256L + data[1];
    const unsigned pick = data[2];
    json_ptr tags(cJSON_ParseWithLength(reinterpret_cast<const char *>(data + 3), size - 3));
    if (!tags) return 0;
    // The address holds the d value; a NUL in it cannot be written.
    if (d_of(tags.get()).find('\0') != std::string::npos) return 0;

    json_ptr a(cJSON_CreateObject());
    const char *pubkey = (pick & 1) != 0 ? "abcd" : nullptr;
    if (pubkey != nullptr)
        cJSON_AddStringToObject(a.get(), "pubkey", pubkey);
    else if ((pick & 2) != 0)
        cJSON_AddNumberToObject(a.get(), "pubkey", 7);
    cJSON_AddNumberToObject(a.get(), "kind", static_cast<double>(kind));
    cJSON_AddNumberToObject(a.get(), "created_at", (pick >> 2) & 3);
    cJSON_AddStringToObject(a.get(), "id", "10");
    cJSON_AddItemToObject(a.get(), "tags", cJSON_Duplicate(tags.get(), 1));

    const std::string address = address_of(a.get());
    FUZZ_REQUIRE(address == reference_address(kind, pubkey, tags.get()));

    // A second event of the same slot, or not, newer, older or tied.
    json_ptr b(cJSON_Duplicate(a.get(), 1));
    cJSON_ReplaceItemInObject(b.get(), "created_at", cJSON_CreateNumber((pick >> 4) & 3));
    cJSON_ReplaceItemInObject(b.get(), "id", cJSON_CreateString((pick & 0x40) != 0 ? "0f" : "20"));
    if ((pick & 0x80) != 0) cJSON_ReplaceItemInObject(b.get(), "tags", cJSON_CreateArray());
    const std::string other = address_of(b.get());
    const int ab = nostr_replaceable_keep(a.get(), b.get());
    const int ba = nostr_replaceable_keep(b.get(), a.get());
    const bool one_slot = !address.empty() && address == other;
    FUZZ_REQUIRE((ab >= 0) == one_slot && (ba >= 0) == one_slot);
    if (!one_slot) {
        FUZZ_REQUIRE(ab == NOSTR_ERROR_INVALID_INPUT && ba == NOSTR_ERROR_INVALID_INPUT);
        return 0;
    }
    // The later one stays; on a tie the lower id; the ids differ.
    const int a_time = (pick >> 2) & 3, b_time = (pick >> 4) & 3;
    const bool b_wins = b_time != a_time ? b_time > a_time : (pick & 0x40) != 0;
    FUZZ_REQUIRE(ab == (b_wins ? 1 : 0));
    FUZZ_REQUIRE(ba == (b_wins ? 0 : 1));
    return 0;
}
