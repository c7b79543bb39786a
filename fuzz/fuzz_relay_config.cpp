// The relay's configuration file: whatever the bytes, reading them either
// fails with a message naming the file and a line, or gives options of the
// table only, which print as TOML that reads back to the same options.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "relay_config.hpp"

namespace {

// One option of each kind the relay's table holds.
constexpr nostr_tool::option_def defs[] = {
    {"config", true},      {"print-config", false},  {"db", true},         {"url", true},
    {"max-filters", true}, {"auth-required", false}, {"allow-kind", true}, {"deny-pubkey", true}};

bool known(std::string_view name) {
    return std::any_of(std::begin(defs) + 2, std::end(defs),
                       [&](const nostr_tool::option_def &d) { return d.name == name; });
}

void sort_by_name(std::vector<std::pair<std::string_view, std::string_view>> &options) {
    std::stable_sort(options.begin(), options.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    nostr_tool::config_options read;
    std::string error;
    if (!nostr_tool::read_relay_config(input, "f.toml", defs, read, error)) {
        FUZZ_REQUIRE(error.rfind("f.toml:", 0) == 0);
        return 0;
    }
    for (const auto &[name, value] : read.options)
        FUZZ_REQUIRE(known(name));

    nostr_tool::parsed_args args;
    args.options = read.options;
    const std::string printed = nostr_tool::relay_config_toml(args, defs);
    nostr_tool::config_options again;
    FUZZ_REQUIRE(nostr_tool::read_relay_config(printed, "printed", defs, again, error));
    auto expected = read.options;
    sort_by_name(expected);
    sort_by_name(again.options);
    FUZZ_REQUIRE(expected == again.options);
    return 0;
}
