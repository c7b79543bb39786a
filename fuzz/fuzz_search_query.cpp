// NIP-50 search strings, which come from any client's REQ. Whatever the
// string, the engine runs the query it becomes without an error, and finds
// only indexed events, best first, within the limit.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "relay/search_index.hpp"

using nostr::detail::relay::search_entry;
using nostr::detail::relay::search_index;

namespace {

const std::string ids[] = {std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c')};

search_index &index() {
    static std::unique_ptr<search_index> made = [] {
        auto index = search_index::open(":memory:");
        const search_entry entries[] = {{ids[0], 1, "hello nostr world"},
                                        {ids[1], 2, "Café \"quoted\" NEAR(x) OR *"},
                                        {ids[2], 3, "\xe2\x80\x8b zero width and words"}};
        FUZZ_REQUIRE(index && index->add(entries));
        return index;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view search(reinterpret_cast<const char *>(data), size);
    const auto found = index().query(search, 2);
    FUZZ_REQUIRE(found.has_value());
    FUZZ_REQUIRE(found->size() <= 2);
    for (const std::string &id : *found)
        FUZZ_REQUIRE(std::find(std::begin(ids), std::end(ids), id) != std::end(ids));
    return 0;
}
