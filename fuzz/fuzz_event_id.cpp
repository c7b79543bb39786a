// The canonical ID path. For every event that passes the structure rules (with
// a created_at that a time_t holds exactly and that cJSON prints as that
// integer; creation refuses the others), an event created from its members
// with a fixed key validates; the same members under that key's pubkey, id and
// sig validate too, so both sides hash one text; and neither result depends on
// the order of the members.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "fuzz_support.hpp"
#include "nip001/canonical/canonical_writer.hpp"
#include "nostr/nostr_raii.hpp"

namespace {

using nostr::detail::json_ptr;

constexpr unsigned char private_key[32] = {
    0x3b, 0x1e, 0x8c, 0x47, 0x2a, 0x91, 0x5d, 0x06, 0xe4, 0x7f, 0x13, 0xc8, 0x59, 0xa2, 0x0d, 0xb6,
    0x64, 0xf0, 0x2e, 0x9b, 0x87, 0x35, 0xca, 0x1d, 0x40, 0x7e, 0xb3, 0x58, 0x96, 0x0c, 0xe1, 0x2f,
};

constexpr const char *member_names[] = {"id",   "pubkey",  "created_at", "kind",
                                        "tags", "content", "sig"};
constexpr std::size_t member_count = std::size(member_names);
static_assert(member_count == 7);

// The seven members in the order given by perm, as copies under the names they
// had; extra members are left out (they take no part in any rule).
json_ptr reordered(const cJSON *const (&members)[member_count], const std::size_t (&perm)[7]) {
    json_ptr object(cJSON_CreateObject());
    FUZZ_REQUIRE(object != nullptr);
    for (std::size_t i : perm) {
        cJSON *copy = cJSON_Duplicate(members[i], 1);
        FUZZ_REQUIRE(copy != nullptr);
        FUZZ_REQUIRE(cJSON_AddItemToObject(object.get(), members[i]->string, copy));
    }
    return object;
}

// One of the 5040 orders, chosen by the input.
void permutation(std::uint32_t choice, std::size_t (&perm)[7]) {
    std::size_t left[7] = {0, 1, 2, 3, 4, 5, 6};
    std::size_t remaining = 7;
    for (std::size_t i = 0; i < 7; ++i) {
        const std::size_t pick = choice % remaining;
        choice /= static_cast<std::uint32_t>(remaining);
        perm[i] = left[pick];
        for (std::size_t j = pick; j + 1 < remaining; ++j)
            left[j] = left[j + 1];
        --remaining;
    }
}

void find_members(const cJSON *event, const cJSON *(&members)[member_count]) {
    for (std::size_t i = 0; i < member_count; ++i) {
        members[i] = cJSON_GetObjectItemCaseSensitive(event, member_names[i]);
        FUZZ_REQUIRE(members[i] != nullptr);
    }
}

void require_created_order(const cJSON *created) {
    constexpr const char *expected[] = {"pubkey",  "created_at", "kind", "tags",
                                        "content", "id",         "sig"};
    const cJSON *item = created->child;
    for (const char *name : expected) {
        FUZZ_REQUIRE(item != nullptr && std::strcmp(item->string, name) == 0);
        item = item->next;
    }
    FUZZ_REQUIRE(item == nullptr);
}

std::uint32_t input_hash(const std::uint8_t *data, std::size_t size) {
    std::uint32_t h = 2166136261u; // FNV-1a
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

// Creation signs only times that cJSON prints as their exact integer.
// Whether the canonical text writes created_at as the timestamp's digits,
// which creation requires before it signs.
bool prints_exactly(const cJSON *created_at, std::time_t timestamp) {
    char printed[32];
    const std::size_t length = nostr::detail::format_number(created_at->valuedouble, printed);
    return std::to_string(timestamp) == std::string_view(printed, length);
}

// The time_t that holds this created_at exactly, or false.
bool exact_time(double created_at, std::time_t &out) {
    // 2^63: every double below it converts; the round trip proves exactness.
    if (!std::isfinite(created_at) || created_at >= 9223372036854775808.0) return false;
    out = static_cast<std::time_t>(created_at);
    return static_cast<double>(out) == created_at;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::start_library();
    json_ptr event(cJSON_ParseWithLength(reinterpret_cast<const char *>(data), size));
    if (nostr_validate_event_structure(event.get()) != NOSTR_SUCCESS) return 0;

    const cJSON *members[member_count];
    find_members(event.get(), members);
    const cJSON *created_at = members[2], *kind = members[3], *tags = members[4],
                *content = members[5];
    std::time_t timestamp = 0;
    if (!exact_time(cJSON_GetNumberValue(created_at), timestamp)) return 0;
    // The rules admit only integral kinds from 0 to 65535.
    const int kind_value = static_cast<int>(cJSON_GetNumberValue(kind));

    json_ptr created(nostr_create_and_sign_event(kind_value, cJSON_GetStringValue(content), tags,
                                                 private_key, timestamp));
    if (timestamp != 0 && !prints_exactly(created_at, timestamp)) {
        FUZZ_REQUIRE(created == nullptr);
        return 0;
    }
    FUZZ_REQUIRE(created != nullptr);
    FUZZ_REQUIRE(nostr_validate_event(created.get()) == NOSTR_SUCCESS);
    require_created_order(created.get());
    const cJSON *created_members[member_count];
    find_members(created.get(), created_members);
    FUZZ_REQUIRE(cJSON_Compare(created_members[4], tags, 1));
    FUZZ_REQUIRE(
        std::strcmp(cJSON_GetStringValue(created_members[5]), cJSON_GetStringValue(content)) == 0);
    FUZZ_REQUIRE(cJSON_GetNumberValue(created_members[3]) == cJSON_GetNumberValue(kind));

    std::size_t perm[7];
    permutation(input_hash(data, size), perm);
    json_ptr created_reordered = reordered(created_members, perm);
    FUZZ_REQUIRE(nostr_validate_event(created_reordered.get()) == NOSTR_SUCCESS);

    // A created_at of 0 means "now" to creation, so the members differ then.
    if (timestamp == 0) return 0;
    FUZZ_REQUIRE(cJSON_GetNumberValue(created_members[2]) == cJSON_GetNumberValue(created_at));

    // The received event's own members, signed over by the fixed key: the
    // strings have the same lengths, so they are overwritten in place.
    for (std::size_t i : {0, 1, 6}) {
        cJSON *member = const_cast<cJSON *>(members[i]);
        FUZZ_REQUIRE(cJSON_SetValuestring(member, cJSON_GetStringValue(created_members[i])) !=
                     nullptr);
    }
    FUZZ_REQUIRE(nostr_validate_event(event.get()) == NOSTR_SUCCESS);
    json_ptr event_reordered = reordered(members, perm);
    FUZZ_REQUIRE(nostr_validate_event(event_reordered.get()) == NOSTR_SUCCESS);
    return 0;
}
