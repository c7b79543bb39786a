// The options shared by the commands that talk to relays.
#include "relay_args.hpp"

#include <iostream>
#include <iterator>
#include <new>

#include "commands.hpp"
#include "secret.hpp"

namespace nostr_tool {

namespace {

// The filters of --filter, added to filters. False, with error set, for one
// that is not a valid filter.
bool add_raw_filters(const parsed_args &args, cJSON *filters, std::string &error) {
    // Filters accepted before a bad one stay in the caller's array.
    for (const std::string_view given : args.values("filter")) {
        std::string text(given);
        if (given == "-")
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        nostr::json_ptr value = nostr::parse_json_value(text);
        if (cJSON_IsObject(value.get())) {
            // A single object is wrapped in an array so that one loop serves both forms. The array
            // owns the object once it is added, hence the release before value is replaced;
            // otherwise it would be freed twice.
            nostr::json_ptr one(cJSON_CreateArray());
            if (!one || !cJSON_AddItemToArray(one.get(), value.get())) throw std::bad_alloc();
            value.release();
            value = std::move(one);
        }
        // cJSON's type checks are false for null, so a null value ends here too.
        if (!cJSON_IsArray(value.get()) || cJSON_GetArraySize(value.get()) == 0) {
            error = "--filter needs a JSON filter object or a non-empty array of them";
            return false;
        }
        // Detaching from the front keeps the given order and passes ownership here: a refused
        // filter must be deleted, an accepted one belongs to filters.
        while (cJSON *filter = cJSON_DetachItemFromArray(value.get(), 0)) {
            if (nostr_filter_validate(filter) != NOSTR_SUCCESS) {
                cJSON_Delete(filter);
                error = "--filter: not a valid NIP-01 filter";
                return false;
            }
            cJSON_AddItemToArray(filters, filter);
        }
    }
    return true;
}

bool has_option_filter(const parsed_args &args) {
    // "filter" is left out on purpose, as filters_of must tell the two kinds apart.
    for (const char *name : {"kind", "author", "id", "tag", "since", "until", "limit"})
        if (args.has(name)) return true;
    return false;
}

} // namespace

bool auth_key(std::string_view command, const parsed_args &args,
              std::optional<nostr::signer> &out) {
    const auto file = args.value("sec-file");
    // No key is a success with out left empty, so callers test out as well as the result.
    if (!file && !secret_key_in_environment()) return true;
    secret_key key;
    std::string error;
    if (!load_secret_key(file, key, error)) {
        print_error(command, error);
        return false;
    }
    out = nostr::signer::from(nostr::span32(key.bytes));
    if (!out) print_error(command, "the secret key cannot be used");
    return out.has_value();
}

std::optional<std::int64_t> timeout_seconds(std::string_view command, const parsed_args &args,
                                            int &status) {
    const auto v = args.value("timeout");
    if (!v) return 10;
    const auto n = parse_integer(*v, 1, 86400);
    if (!n) status = usage_error(command, "--timeout needs seconds from 1 to 86400");
    return n;
}

bool has_filter_options(const parsed_args &args) {
    return args.has("filter") || has_option_filter(args);
}

nostr::json_ptr filters_of(const parsed_args &args, std::string &error) {
    // Runs even when only --filter was given, so a bad filter option is reported before standard
    // input is read.
    nostr::json_ptr filter = filter_of(args, error);
    if (!filter) return nullptr;
    nostr::json_ptr filters(cJSON_CreateArray());
    if (!filters) return nullptr;
    if (!add_raw_filters(args, filters.get(), error)) return nullptr;
    // The options make one more filter, unless only --filter was given.
    if (!args.has("filter") || has_option_filter(args)) {
        // The raw filters come first, then this one. With no filter options at all it is the only
        // one and sets no conditions. Ownership is released only after the array took it.
        if (!cJSON_AddItemToArray(filters.get(), filter.get())) return nullptr;
        filter.release();
    }
    return filters;
}

} // namespace nostr_tool
