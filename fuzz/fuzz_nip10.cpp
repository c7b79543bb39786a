// Events of any shape read as threads. A thread has a root exactly when it has
// a reply; every reference points at an "e" tag of the event at its index;
// mentions beyond the capacity are counted, not written; and reply tags made
// for a valid event read back as a marked thread that replies to it.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.hpp"

namespace {

void check_ref(const cJSON *tags, const nostr_nip10_ref &r) {
    const cJSON *tag = cJSON_GetArrayItem(tags, static_cast<int>(r.tag_index));
    FUZZ_REQUIRE(tag != nullptr);
    FUZZ_REQUIRE(std::strcmp(cJSON_GetStringValue(cJSON_GetArrayItem(tag, 0)), "e") == 0);
    FUZZ_REQUIRE(r.id == cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1)) && r.id[0] != '\0');
    FUZZ_REQUIRE(r.relay != nullptr && r.pubkey != nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::start_library();
    cJSON *event = cJSON_ParseWithLength(reinterpret_cast<const char *>(data), size);
    if (event == nullptr) return 0;
    nostr_nip10_thread t{};
    nostr_nip10_ref mentions[2] = {};
    if (nostr_nip10_parse(event, &t, mentions, 2) == NOSTR_SUCCESS) {
        const cJSON *tags = cJSON_GetObjectItemCaseSensitive(event, "tags");
        FUZZ_REQUIRE(t.has_root == t.has_reply);
        if (t.has_root != 0) {
            check_ref(tags, t.root);
            check_ref(tags, t.reply);
        }
        for (std::size_t i = 0; i < t.mention_count && i < 2; ++i)
            check_ref(tags, mentions[i]);
        cJSON *reply = nullptr;
        if (nostr_nip10_reply_tags(event, "wss://r", &reply) == NOSTR_SUCCESS) {
            cJSON *wrapper = cJSON_CreateObject();
            cJSON_AddItemToObject(wrapper, "tags", reply);
            nostr_nip10_thread back{};
            FUZZ_REQUIRE(nostr_nip10_parse(wrapper, &back, nullptr, 0) == NOSTR_SUCCESS);
            FUZZ_REQUIRE(back.marked == 1 && back.has_reply == 1);
            const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event, "id"));
            FUZZ_REQUIRE(std::strcmp(back.reply.id, id) == 0);
            cJSON_Delete(wrapper);
        }
    }
    cJSON_Delete(event);
    return 0;
}
