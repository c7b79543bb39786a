// NIP-98 authorization events: their tags, and the Authorization header
// that carries one.
#include "nostr/nip098.h"

#include <cstdlib>
#include <cstring>

#include "crypto/base64.hpp"
#include "crypto/hex.hpp"
#include "crypto/sha2_internal.hpp"
#include "internal/heap.hpp"
#include "internal/types.hpp"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"

extern "C" int nostr_nip98_tags(const char *url, const char *method, const unsigned char *body,
                                size_t body_len, cJSON **tags) {
    using namespace nostr::detail;
    // An empty URL or method is refused along with null. A null body is allowed only with length 0
    // and means that no payload tag is wanted.
    if (url == nullptr || method == nullptr || tags == nullptr || url[0] == '\0' ||
        method[0] == '\0' || (body == nullptr && body_len != 0))
        return NOSTR_ERROR_INVALID_INPUT;
    // The array belongs to out until it is released at the end, so a failure part way frees it and
    // leaves *tags untouched.
    json_ptr out(cJSON_CreateArray());
    if (!out || !append_tag(out.get(), {"u", url}) || !append_tag(out.get(), {"method", method}))
        return NOSTR_ERROR_MEMORY_FAILED;
    // A non-null body gets a payload tag even at length 0, matching what nostr_nip98_check demands
    // for the same arguments.
    if (body != nullptr) {
        byte_array<32> hash{};
        sha256(view_of(body, body_len), hash);
        const auto hex = to_hex(bytes_in<32>(hash));
        if (!append_tag(out.get(), {"payload", hex.data()})) return NOSTR_ERROR_MEMORY_FAILED;
    }
    *tags = out.release();
    return NOSTR_SUCCESS;
}

extern "C" int nostr_nip98_header(const cJSON *event, char **header) {
    using namespace nostr::detail;
    if (event == nullptr || header == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    // text owns the printed event, so the returns below free it.
    const json_text text(cJSON_PrintUnformatted(event));
    if (!text) return NOSTR_ERROR_MEMORY_FAILED;
    const std::size_t length = std::strlen(text.get());
    std::size_t size = 0;
    constexpr std::string_view scheme = "Nostr ";
    // The second test keeps scheme.size() + size from wrapping round, which would allocate too
    // little for the copies below.
    if (!base64_encoded_size(length, size) || size > SIZE_MAX - scheme.size())
        return NOSTR_ERROR_MEMORY_FAILED;
    // On success this buffer is handed over through *header, and the caller then owns it.
    auto *out = static_cast<char *>(nostr::detail::heap_alloc(scheme.size() + size));
    if (out == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
    std::memcpy(out, scheme.data(), scheme.size());
    encode_base64(view_of(reinterpret_cast<const unsigned char *>(text.get()), length),
                  out + scheme.size(), size);
    *header = out;
    return NOSTR_SUCCESS;
}
