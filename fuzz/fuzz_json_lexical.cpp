// The lexical rules against simdjson, which parses RFC 8259 by the letter:
// what simdjson accepts passes them, and what passes them and cJSON accepts,
// simdjson accepts too, unless it is not UTF-8 or holds a number too large
// for a double.
#include <cstdint>
#include <string>

#include <cjson/cJSON.h>
#include <simdjson.h>

#include "fuzz_support.hpp"
#include "nip001/text/json_lexical.hpp"
#include "nostr/nostr_raii.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    const bool lexical = nostr::detail::follows_json_lexically(text, size);

    static simdjson::dom::parser parser;
    const simdjson::padded_string padded(text, size);
    const simdjson::error_code strict = parser.parse(padded).error();
    const bool bom = size >= 3 && std::string(text, 3) == "\xEF\xBB\xBF";
    if (strict == simdjson::SUCCESS && !bom) FUZZ_REQUIRE(lexical);

    const char *end = nullptr;
    nostr::detail::json_ptr tree(cJSON_ParseWithLengthOpts(text, size, &end, false));
    bool whole = tree != nullptr && end != nullptr;
    for (const char *p = end; whole && p != text + size; ++p)
        whole = *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r';
    if (lexical && whole && simdjson::validate_utf8(text, size))
        FUZZ_REQUIRE(strict == simdjson::SUCCESS || strict == simdjson::NUMBER_ERROR ||
                     strict == simdjson::NUMBER_OUT_OF_RANGE);
    return 0;
}
