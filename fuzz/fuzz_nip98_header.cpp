// Authorization header values of any shape. The check gives success or one of
// its own codes, writes the event only on success, and an event it accepted
// passes the tree check too. The first byte picks whether a body is checked.
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    fuzz::start_library();
    const bool with_body = (data[0] & 1) != 0;
    const std::string value(reinterpret_cast<const char *>(data + 1), size - 1);
    static const unsigned char body[] = "{}";
    const char *url = "https://example.com/api?x=1";
    cJSON *event = nullptr;
    const int rc = nostr_nip98_check_header(value.data(), value.size(), url, "POST",
                                            with_body ? body : nullptr, with_body ? 2 : 0,
                                            1700000000, 60, &event);
    const bool known = rc == NOSTR_SUCCESS || (rc <= -60 && rc >= -65) || (rc <= -30 && rc >= -37);
    FUZZ_REQUIRE(known);
    FUZZ_REQUIRE((rc == NOSTR_SUCCESS) == (event != nullptr));
    if (event != nullptr) {
        FUZZ_REQUIRE(nostr_nip98_check(event, url, "POST", with_body ? body : nullptr,
                                       with_body ? 2 : 0, 1700000000, 60) == NOSTR_SUCCESS);
        cJSON_Delete(event);
    }
    return 0;
}
