// The batch function: for any texts (the input's lines; an empty line stands
// for a NULL text) and any thread count from 0 to 8, every result equals the
// result of that text validated alone on one thread.
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *raw, std::size_t size) {
    fuzz::start_library();
    if (size == 0) return 0;
    const unsigned threads = raw[0] % 9;
    const std::string_view rest(reinterpret_cast<const char *>(raw + 1), size - 1);

    std::vector<const char *> texts;
    std::vector<std::size_t> lengths;
    for (std::size_t start = 0; start <= rest.size() && texts.size() < 256;) {
        const std::size_t end = std::min(rest.find('\n', start), rest.size());
        const std::string_view line = rest.substr(start, end - start);
        // Exact views into the input: a read past a text's length is an overread.
        texts.push_back(line.empty() ? nullptr : line.data());
        lengths.push_back(line.size());
        start = end + 1;
    }

    std::vector<int> together(texts.size(), 1);
    FUZZ_REQUIRE(nostr_validate_events(texts.data(), lengths.data(), texts.size(), together.data(),
                                       threads) == 0);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        int alone = 1;
        FUZZ_REQUIRE(nostr_validate_events(&texts[i], &lengths[i], 1, &alone, 1) == 0);
        FUZZ_REQUIRE(together[i] == alone);
    }
    return 0;
}
