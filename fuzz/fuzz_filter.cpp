// A filter and an event from arbitrary text (the first line the filter, the
// rest the event): validation and matching give only their documented
// results, one filter alone and in a list agree, the subscription index gives
// what matching gives, the AVX-512 code (where the CPU has it) and the code for
// any x86-64 agree, and neither tree is changed.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "internal/test_seams.hpp"
#include "nip001_filter/filter.hpp"
#include "nostr/nostr_raii.hpp"

namespace {

using nostr::detail::json_ptr;
using nostr::detail::json_text;

// The filter is null when its line is no JSON, and cJSON_PrintUnformatted gives null for null,
// which would trip the check below. A fixed text stands in for it, and as it is not JSON it cannot
// equal the print of a real value.
std::string printed(const cJSON *item) {
    if (item == nullptr) return "(none)";
    json_text text(cJSON_PrintUnformatted(item));
    FUZZ_REQUIRE(text != nullptr);
    return text.get();
}

// The callback only returns 0 and records nothing, so the number compared with the result of
// matching is the return value of nostr_subscriptions_match alone.
int count_matches(const nostr_subscriptions *index, const cJSON *event) {
    return nostr_subscriptions_match(
        index, event, [](void *, const char *, void *) { return 0; }, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t cut = input.find('\n');
    const std::string_view filter_text = input.substr(0, cut);
    const std::string_view event_text =
        cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);
    json_ptr filter(cJSON_ParseWithLength(filter_text.data(), filter_text.size()));
    json_ptr event(cJSON_ParseWithLength(event_text.data(), event_text.size()));
    if (!event) event.reset(cJSON_CreateObject());
    FUZZ_REQUIRE(event != nullptr);
    const std::string filter_before = printed(filter.get());
    const std::string event_before = printed(event.get());

    const int valid = nostr_filter_validate(filter.get());
    FUZZ_REQUIRE(valid == NOSTR_SUCCESS || valid == NOSTR_ERROR_INVALID_INPUT);
    const int match = nostr_filter_matches(filter.get(), event.get());
    if (valid != NOSTR_SUCCESS) {
        FUZZ_REQUIRE(match == NOSTR_ERROR_INVALID_INPUT);
    } else {
        FUZZ_REQUIRE(match == 0 || match == 1);
        if (!cJSON_IsObject(event.get())) FUZZ_REQUIRE(match == 0);
    }

    nostr::detail::filter_use_portable(true);
    FUZZ_REQUIRE(nostr_filter_validate(filter.get()) == valid);
    FUZZ_REQUIRE(nostr_filter_matches(filter.get(), event.get()) == match);
    nostr::detail::filter_use_portable(false);

    if (filter) {
        json_ptr list(cJSON_CreateArray());
        FUZZ_REQUIRE(list && cJSON_AddItemReferenceToArray(list.get(), filter.get()));
        FUZZ_REQUIRE(nostr_filters_match(list.get(), event.get()) == match);
        // The filter once more after one that matches every event: checked
        // alone, without the event.
        json_ptr everything(cJSON_CreateObject());
        json_ptr two(cJSON_CreateArray());
        FUZZ_REQUIRE(everything && two &&
                     cJSON_AddItemReferenceToArray(two.get(), everything.get()) &&
                     cJSON_AddItemReferenceToArray(two.get(), filter.get()));
        const int both = nostr_filters_match(two.get(), event.get());
        FUZZ_REQUIRE(both == (valid != NOSTR_SUCCESS        ? NOSTR_ERROR_INVALID_INPUT
                              : cJSON_IsObject(event.get()) ? 1
                                                            : 0));

        nostr_subscriptions *index = nostr_subscriptions_create();
        FUZZ_REQUIRE(index != nullptr);
        const int added = nostr_subscriptions_add(index, "f", list.get(), nullptr);
        FUZZ_REQUIRE(added == (valid == NOSTR_SUCCESS ? NOSTR_SUCCESS : NOSTR_ERROR_INVALID_INPUT));
        if (added == NOSTR_SUCCESS) FUZZ_REQUIRE(count_matches(index, event.get()) == match);
        // The filter as a second subscription, then the first one gone.
        if (added == NOSTR_SUCCESS) {
            FUZZ_REQUIRE(nostr_subscriptions_add(index, "g", list.get(), nullptr) == 0);
            FUZZ_REQUIRE(nostr_subscriptions_remove(index, "f") == 1);
            FUZZ_REQUIRE(count_matches(index, event.get()) == match);
        }
        nostr_subscriptions_destroy(index);
    }

    FUZZ_REQUIRE(printed(filter.get()) == filter_before);
    FUZZ_REQUIRE(printed(event.get()) == event_before);
    return 0;
}
