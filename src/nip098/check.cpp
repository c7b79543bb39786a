// NIP-98 checks: an authorization event against the request it came with.
#include "nostr/nip098.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/hex.hpp"
#include "crypto/sha2_internal.hpp"
#include "internal/types.hpp"
#include "nip098/header.hpp"
#include "nostr/nip001.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail::nip98 {

namespace {

bool is_space(char c) noexcept {
    return c == ' ' || c == '\t';
}

} // namespace

std::vector<unsigned char> decode_header(std::string_view value) {
    constexpr std::string_view scheme = "nostr";
    // At least one character must follow the scheme, which makes the front() after remove_prefix
    // valid.
    if (value.size() <= scheme.size()) return {};
    // Setting bit 0x20 folds case: 'N' (0x4e) and 'n' (0x6e) both give 'n', and no other character
    // does.
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if ((value[i] | 0x20) != scheme[i]) return {};
    value.remove_prefix(scheme.size());
    if (!is_space(value.front())) return {};
    while (!value.empty() && is_space(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && is_space(value.back()))
        value.remove_suffix(1);
    if (value.empty()) return {};
    // The buffer is sized from the encoded length, then cut to the count that decode_base64
    // returns. A count of 0 leaves it empty, which check_header refuses.
    std::vector<unsigned char> text(base64_decoded_capacity(value.size()));
    const std::size_t n = decode_base64(value, text);
    text.resize(n);
    return text;
}

namespace {

// The value of the first tag named name; nullptr when there is none.
const char *tag_value(const cJSON *event, std::string_view name) noexcept {
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, cJSON_GetObjectItemCaseSensitive(event, "tags")) {
        const char *n = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 0));
        // The first tag with this name decides. If its value is absent or not a string the result
        // is nullptr, the same as for no tag, and later tags of that name are not looked at.
        if (n != nullptr && name == n) return cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
    }
    return nullptr;
}

// Compares digits without regard to case, since a payload tag may spell its hash in upper case.
bool same_hex(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'F') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'F') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

int check(const cJSON *event, const char *url, const char *method, const unsigned char *body,
          std::size_t body_len, std::time_t now, long window) noexcept {
    // The event must be valid in itself before its fields are compared with the request. After
    // that the first mismatch sets the code, in the order kind, time, URL, method, payload.
    const int valid = nostr_validate_event(event);
    if (valid != NOSTR_SUCCESS) return valid;
    // cJSON gives NaN for a member that is missing or not a number, and NaN differs from any kind,
    // so such an event is refused.
    const double kind = cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(event, "kind"));
    if (kind != NOSTR_NIP98_KIND) return NOSTR_ERROR_NIP98_WRONG_KIND;
    const double at = cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(event, "created_at"));
    // Zero stands for the current time, so a caller can't ask for a check at time 0 itself.
    if (now == 0) now = std::time(nullptr);
    const double w = window < 0 ? 0.0 : static_cast<double>(window);
    // Both ends are included: now = 1000 with a window of 60 accepts 940 to 1060, and a negative
    // window counts as 0. The test is written as a negated "inside" so that NaN, which fails both
    // comparisons, lands outside.
    if (!(at >= static_cast<double>(now) - w && at <= static_cast<double>(now) + w))
        return NOSTR_ERROR_NIP98_OUTSIDE_WINDOW;
    const char *u = tag_value(event, "u");
    // The URL is compared byte for byte, with no normalising: a trailing slash or a different
    // letter case is a mismatch.
    if (u == nullptr || std::strcmp(u, url) != 0) return NOSTR_ERROR_NIP98_URL_MISMATCH;
    const char *m = tag_value(event, "method");
    if (m == nullptr || std::strcmp(m, method) != 0) return NOSTR_ERROR_NIP98_METHOD_MISMATCH;
    // A null body skips the payload check. A non-null body of length 0 is still hashed and needs a
    // payload tag with the hash of empty input.
    if (body != nullptr) {
        const char *payload = tag_value(event, "payload");
        byte_array<32> hash{};
        sha256(view_of(body, body_len), hash);
        const auto hex = to_hex(bytes_in<32>(hash));
        if (payload == nullptr || !same_hex(payload, std::string_view(hex.data(), 64)))
            return NOSTR_ERROR_NIP98_PAYLOAD_MISMATCH;
    }
    return NOSTR_SUCCESS;
}

int check_header(std::string_view value, const char *url, const char *method,
                 const unsigned char *body, std::size_t body_len, std::time_t now, long window,
                 cJSON **event_out) {
    // The length is limited before decoding, so the header can't make the buffer grow without
    // bound.
    if (value.size() > NOSTR_NIP98_MAX_HEADER_LEN) return NOSTR_ERROR_NIP98_INVALID_HEADER;
    const std::vector<unsigned char> text = decode_header(value);
    if (text.empty() || text.front() != '{') return NOSTR_ERROR_NIP98_INVALID_HEADER;
    const auto *chars = reinterpret_cast<const char *>(text.data());
    // The decoded text has no terminating zero, hence the parse by length. The tree belongs to
    // event, so the early returns below free it.
    json_ptr event(cJSON_ParseWithLength(chars, text.size()));
    if (!cJSON_IsObject(event.get())) return NOSTR_ERROR_NIP98_INVALID_HEADER;
    // The text check sees what the tree hides (repeated members, escapes).
    const int valid = nostr_validate_event_text(chars, text.size());
    if (valid != NOSTR_SUCCESS) return valid;
    const int rc = check(event.get(), url, method, body, body_len, now, window);
    if (rc != NOSTR_SUCCESS) return rc;
    // Ownership passes to the caller only when the checks have succeeded; on failure *event_out is
    // left as it was. With a null event_out the tree is freed here.
    if (event_out != nullptr) *event_out = event.release();
    return NOSTR_SUCCESS;
}

} // namespace

} // namespace nostr::detail::nip98

extern "C" int nostr_nip98_check(const cJSON *event, const char *url, const char *method,
                                 const unsigned char *body, size_t body_len, time_t now,
                                 long window) {
    // A null body means "no body to check", so it can't come with a length.
    if (event == nullptr || url == nullptr || method == nullptr ||
        (body == nullptr && body_len != 0))
        return NOSTR_ERROR_INVALID_INPUT;
    return nostr::detail::nip98::check(event, url, method, body, body_len, now, window);
}

extern "C" int nostr_nip98_check_header(const char *header, size_t header_len, const char *url,
                                        const char *method, const unsigned char *body,
                                        size_t body_len, time_t now, long window, cJSON **event) {
    if (header == nullptr || url == nullptr || method == nullptr ||
        (body == nullptr && body_len != 0))
        return NOSTR_ERROR_INVALID_INPUT;
    // Decoding allocates in a std::vector, which may throw, and an exception must not cross into C
    // callers.
    try {
        return nostr::detail::nip98::check_header({header, header_len}, url, method, body, body_len,
                                                  now, window, event);
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}
