// NIP-46 messages: requests and responses sealed in kind-24133 events with
// NIP-44, and opened again.
#include "nostr/nip046.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "internal/heap.hpp"
#include "nostr/nip001.h"
#include "nostr/nip044.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_utils.h"

namespace nostr::detail::nip46 {

namespace {

// A conversation key, wiped when it goes.
struct conversation {
    unsigned char key[32] = {};
    // Copies are deleted so that the key exists in one object only, whose destructor wipes it on
    // every return path.
    conversation() = default;
    conversation(const conversation &) = delete;
    conversation &operator=(const conversation &) = delete;
    ~conversation() { secure_wipe(key, sizeof key); }
};

// Bytes enough for the compact text of a tree of strings: each character may
// print as \uXXXX, plus quotes, separators and cJSON's spare bytes.
std::size_t printed_bound(const cJSON *item) noexcept {
    // For {"id":"a"} the object counts 8 and its member 8 + (6 * 2 + 3) + 6 = 29, together 37 for
    // a text of 10 characters. Numbers have no term of their own, so a body that gains them needs
    // a larger bound. item must not be null.
    std::size_t n = 8;
    if (item->string != nullptr) n += 6 * std::strlen(item->string) + 3;
    if (cJSON_IsString(item)) n += 6 * std::strlen(item->valuestring);
    for (const cJSON *child = item->child; child != nullptr; child = child->next)
        n += printed_bound(child);
    return n;
}

// The body printed into a buffer of our own: cJSON's growing print buffer
// would release copies of the secret unwiped. Wiped before it is freed.
struct secret_text {
    // Null after construction means failure, whether of the allocation or of the printing; seal
    // tests this before it uses the text.
    char *p = nullptr;
    std::size_t size = 0;
    explicit secret_text(const cJSON *body) noexcept {
        size = printed_bound(body) + 64;
        p = static_cast<char *>(heap_alloc(size));
        if (p != nullptr &&
            !cJSON_PrintPreallocated(const_cast<cJSON *>(body), p, static_cast<int>(size), 0)) {
            // A failed print may have left part of the body in the buffer, so it is wiped here as
            // well.
            secure_wipe(p, size);
            heap_release(p);
            p = nullptr;
        }
    }
    secret_text(const secret_text &) = delete;
    secret_text &operator=(const secret_text &) = delete;
    ~secret_text() {
        secure_wipe(p, size);
        heap_release(p);
    }
};

// Turns cJSON's returned item into a bool so that several additions can be chained in one
// condition. cJSON copies both name and value.
bool add_string(cJSON *object, const char *name, const char *value) noexcept {
    return cJSON_AddStringToObject(object, name, value) != nullptr;
}

// Seals body for peer and signs it as a kind-24133 event.
int seal(const unsigned char *private_key32, const unsigned char *peer32, const cJSON *body,
         time_t created_at, cJSON **event) noexcept {
    // Declared first so that every return below, early or late, wipes the key.
    conversation c;
    int rc = nostr_nip44_conversation_key(private_key32, peer32, c.key);
    if (rc != NOSTR_SUCCESS) return rc;
    const secret_text text(body);
    if (text.p == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
    char *payload = nullptr;
    // The null nonce makes nostr_nip44_encrypt draw a random one, so sealing the same body twice
    // gives different payloads.
    rc = nostr_nip44_encrypt(c.key, nullptr, reinterpret_cast<const unsigned char *>(text.p),
                             std::strlen(text.p), &payload);
    if (rc != NOSTR_SUCCESS) return rc;
    // From here on the payload is released on every path; it came from the library's heap and has
    // to go back through heap_release.
    const std::unique_ptr<char, decltype(&heap_release)> owned(payload, &heap_release);
    char peer_hex[65];
    nostr_bytes_to_hex(peer32, 32, peer_hex);
    json_ptr tags(cJSON_CreateArray());
    json_ptr p_tag(cJSON_CreateArray());
    // Builds [["p", peer_hex]], the tag by which open on the other side checks that the event is
    // meant for its key. append_item takes over the item it is given, hence the move of p_tag;
    // tags itself stays owned here.
    if (!tags || !p_tag || !append_item(p_tag.get(), json_ptr(cJSON_CreateString("p"))) ||
        !append_item(p_tag.get(), json_ptr(cJSON_CreateString(peer_hex))) ||
        !append_item(tags.get(), std::move(p_tag)))
        return NOSTR_ERROR_MEMORY_FAILED;
    cJSON *made = nostr_create_and_sign_event(NOSTR_NIP46_KIND, payload, tags.get(), private_key32,
                                              created_at);
    // The call reports failure only as null, so any cause, memory included, comes back as a crypto
    // failure. event is written only below this point.
    if (made == nullptr) return NOSTR_ERROR_CRYPTO_FAILED;
    *event = made;
    return NOSTR_SUCCESS;
}

// Null gives null, which is also the answer when memory runs out. Callers that read null as a
// memory failure must therefore make sure first that the source is not null, as read_body does.
char *copy_of(const char *s) noexcept {
    if (s == nullptr) return nullptr;
    const std::size_t n = std::strlen(s);
    auto *p = static_cast<char *>(nostr::detail::heap_alloc(n + 1));
    if (p != nullptr) std::memcpy(p, s, n + 1);
    return p;
}

// Accepts null, so the fields of a partly filled message can be passed without a check. The length
// is taken from the terminator, and the wipe has to come before the release.
void free_string(char *s) noexcept {
    if (s == nullptr) return;
    secure_wipe(s, std::strlen(s));
    nostr::detail::heap_release(s);
}

// Lets a unique_ptr hold a message while it is being filled: an early return in open then wipes
// and frees whatever read_body has stored so far.
struct message_deleter {
    void operator()(nostr_nip46_message *m) const noexcept { nostr_nip46_message_free(m); }
};

// The message of a decrypted body; -71 for one of another shape.
int read_body(const cJSON *body, nostr_nip46_message &m) noexcept {
    // cJSON answers null for a missing item and for a value that is not a string, so one test
    // covers both. The id must not be empty, since an answer is matched to its request by it.
    const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(body, "id"));
    if (!cJSON_IsObject(body) || id == nullptr || id[0] == '\0')
        return NOSTR_ERROR_NIP46_INVALID_MESSAGE;
    const cJSON *method = cJSON_GetObjectItemCaseSensitive(body, "method");
    const cJSON *result = cJSON_GetObjectItemCaseSensitive(body, "result");
    const cJSON *error = cJSON_GetObjectItemCaseSensitive(body, "error");
    if ((m.id = copy_of(id)) == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
    // The presence of method alone decides the kind: a body with both method and result is read as
    // a request and its result is ignored. Unlike a null result, a null method is not treated as
    // absent but refused.
    if (method != nullptr) {
        const cJSON *params = cJSON_GetObjectItemCaseSensitive(body, "params");
        if (!cJSON_IsString(method) || method->valuestring[0] == '\0' ||
            (params != nullptr && !cJSON_IsArray(params)))
            return NOSTR_ERROR_NIP46_INVALID_MESSAGE;
        if ((m.method = copy_of(method->valuestring)) == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
        // Missing params count as 0 in cJSON and the loop below then does nothing, so params stays
        // null and param_count 0.
        const int n = cJSON_GetArraySize(params);
        if (n > 0) {
            m.params = static_cast<char **>(
                nostr::detail::heap_calloc(static_cast<std::size_t>(n), sizeof(char *)));
            if (m.params == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
        }
        const cJSON *p = nullptr;
        cJSON_ArrayForEach(p, params) {
            // For ["a", 5] the first entry is copied and the second refused; the message then
            // holds one parameter, which the caller's deleter frees.
            if (!cJSON_IsString(p)) return NOSTR_ERROR_NIP46_INVALID_MESSAGE;
            if ((m.params[m.param_count] = copy_of(p->valuestring)) == nullptr)
                return NOSTR_ERROR_MEMORY_FAILED;
            // Raised only after the copy succeeded, so param_count never covers an entry that was
            // not filled.
            ++m.param_count;
        }
        return NOSTR_SUCCESS;
    }
    // A response: a string result or error; a null one counts as absent.
    const bool has_result = cJSON_IsString(result), has_error = cJSON_IsString(error);
    // Accepts {"result":"ok","error":null} and also both as strings. Refuses
    // {"result":5,"error":"x"} for the number, and a body where both are null or missing, as it
    // would answer nothing.
    if ((!has_result && result != nullptr && !cJSON_IsNull(result)) ||
        (!has_error && error != nullptr && !cJSON_IsNull(error)) || (!has_result && !has_error))
        return NOSTR_ERROR_NIP46_INVALID_MESSAGE;
    // A field that is absent stays null in the message, which is how a caller tells an empty
    // result from none.
    if (has_result && (m.result = copy_of(result->valuestring)) == nullptr)
        return NOSTR_ERROR_MEMORY_FAILED;
    if (has_error && (m.error = copy_of(error->valuestring)) == nullptr)
        return NOSTR_ERROR_MEMORY_FAILED;
    return NOSTR_SUCCESS;
}

// True if one tag starts with "p" and the given key. Further elements of a tag are ignored, short
// tags and values that are not strings are skipped, and the comparison is exact, letter case
// included.
bool tags_key(const cJSON *event, const char *key_hex) noexcept {
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, cJSON_GetObjectItemCaseSensitive(event, "tags")) {
        const char *name = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 0));
        const char *value = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
        if (name != nullptr && value != nullptr && std::strcmp(name, "p") == 0 &&
            std::strcmp(value, key_hex) == 0)
            return true;
    }
    return false;
}

int open(const unsigned char *private_key32, const cJSON *event, nostr_nip46_message **out) {
    unsigned char own[32];
    if (nostr_ec_public_key_from_private_key(private_key32, own) != 0)
        return NOSTR_ERROR_INVALID_INPUT;
    // Must come before the reads below: kind, pubkey and content are used without null checks,
    // relying on a validated event. Its error code is passed on unchanged.
    const int valid = nostr_validate_event(event);
    if (valid != NOSTR_SUCCESS) return valid;
    const cJSON *kind = cJSON_GetObjectItemCaseSensitive(event, "kind");
    char own_hex[65];
    nostr_bytes_to_hex(own, 32, own_hex);
    // An event of another kind, or one not tagged with our own key, is turned away before any key
    // agreement or decryption.
    if (kind->valuedouble != NOSTR_NIP46_KIND || !tags_key(event, own_hex))
        return NOSTR_ERROR_NIP46_INVALID_MESSAGE;
    unsigned char sender[32];
    const char *pubkey = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event, "pubkey"));
    if (nostr_hex_to_bytes(pubkey, sender, 32) != 0) return NOSTR_ERROR_NIP46_INVALID_MESSAGE;
    const char *content = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event, "content"));
    conversation c;
    // The shared key is the same from both ends: the sender derived it from its private key and
    // our public key, here it comes from our private key and the sender's public key.
    int rc = nostr_nip44_conversation_key(private_key32, sender, c.key);
    if (rc != NOSTR_SUCCESS) return rc;
    unsigned char *plain = nullptr;
    std::size_t plain_len = 0;
    rc = nostr_nip44_decrypt(c.key, content, std::strlen(content), &plain, &plain_len);
    if (rc != NOSTR_SUCCESS) return rc;
    // Set up right after the decryption succeeded and before the parse, so that the plaintext is
    // wiped and released on every later return.
    struct wipe_plain {
        unsigned char *p;
        std::size_t n;
        ~wipe_plain() {
            secure_wipe(p, n);
            nostr::detail::heap_release(p);
        }
    } guard{plain, plain_len};
    // Parsed by length, because plain_len does not include the terminator. A plaintext that is not
    // JSON is an invalid message, not a decryption failure.
    const secret_json_ptr body(
        cJSON_ParseWithLength(reinterpret_cast<const char *>(plain), plain_len));
    if (!body) return NOSTR_ERROR_NIP46_INVALID_MESSAGE;
    // Zeroed memory is required: read_body fills the fields one by one, and
    // nostr_nip46_message_free must find null in those not reached.
    std::unique_ptr<nostr_nip46_message, message_deleter> m(static_cast<nostr_nip46_message *>(
        nostr::detail::heap_calloc(1, sizeof(nostr_nip46_message))));
    if (!m) return NOSTR_ERROR_MEMORY_FAILED;
    // The key comes from the signed event, not from the body. Which senders to accept is left to
    // the caller.
    std::memcpy(m->sender, sender, 32);
    rc = read_body(body.get(), *m);
    if (rc != NOSTR_SUCCESS) return rc;
    *out = m.release();
    return NOSTR_SUCCESS;
}

} // namespace

} // namespace nostr::detail::nip46

// Builds {"params":[...],"id":...,"method":...} and seals it for the peer. The array is written
// even without parameters. On success the caller owns the event; on failure the pointer is not
// touched.
extern "C" int nostr_nip46_request(const unsigned char *private_key32,
                                   const unsigned char *peer_pubkey32, const char *id,
                                   const char *method, const char *const *params,
                                   size_t param_count, time_t created_at, cJSON **event) {
    using namespace nostr::detail;
    if (private_key32 == nullptr || peer_pubkey32 == nullptr || id == nullptr ||
        method == nullptr || event == nullptr || id[0] == '\0' || method[0] == '\0' ||
        (params == nullptr && param_count != 0))
        return NOSTR_ERROR_INVALID_INPUT;
    for (std::size_t i = 0; i < param_count; ++i)
        if (params[i] == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    const secret_json_ptr body(cJSON_CreateObject());
    // list points into body and is freed with it.
    cJSON *list = body ? cJSON_AddArrayToObject(body.get(), "params") : nullptr;
    if (list == nullptr || !nip46::add_string(body.get(), "id", id) ||
        !nip46::add_string(body.get(), "method", method))
        return NOSTR_ERROR_MEMORY_FAILED;
    for (std::size_t i = 0; i < param_count; ++i)
        if (!append_item(list, json_ptr(cJSON_CreateString(params[i]))))
            return NOSTR_ERROR_MEMORY_FAILED;
    return nip46::seal(private_key32, peer_pubkey32, body.get(), created_at, event);
}

// result is required even when an error is reported; a caller with nothing to return passes an
// empty string. Opened again, such a response has both result and error set, so the error has to
// be looked at first.
extern "C" int nostr_nip46_response(const unsigned char *private_key32,
                                    const unsigned char *peer_pubkey32, const char *id,
                                    const char *result, const char *error, time_t created_at,
                                    cJSON **event) {
    using namespace nostr::detail;
    if (private_key32 == nullptr || peer_pubkey32 == nullptr || id == nullptr ||
        result == nullptr || event == nullptr || id[0] == '\0')
        return NOSTR_ERROR_INVALID_INPUT;
    const secret_json_ptr body(cJSON_CreateObject());
    if (!body || !nip46::add_string(body.get(), "id", id) ||
        !nip46::add_string(body.get(), "result", result) ||
        (error != nullptr && !nip46::add_string(body.get(), "error", error)))
        return NOSTR_ERROR_MEMORY_FAILED;
    return nip46::seal(private_key32, peer_pubkey32, body.get(), created_at, event);
}

// On failure message is left as it was; on success the caller frees it with
// nostr_nip46_message_free. A bad_alloc is turned into a code so that it does not pass into C.
extern "C" int nostr_nip46_open(const unsigned char *private_key32, const cJSON *event,
                                nostr_nip46_message **message) {
    if (private_key32 == nullptr || event == nullptr || message == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    try {
        return nostr::detail::nip46::open(private_key32, event, message);
    } catch (const std::bad_alloc &) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

// Works on complete and on partly filled messages, as long as the fields not set are null.
extern "C" void nostr_nip46_message_free(nostr_nip46_message *message) {
    using namespace nostr::detail::nip46;
    if (message == nullptr) return;
    for (std::size_t i = 0; i < message->param_count; ++i)
        free_string(message->params[i]);
    // The array holds only pointers; the texts behind them were wiped in the loop, which has to
    // run first.
    nostr::detail::heap_release(message->params);
    for (char *s : {message->id, message->method, message->result, message->error})
        free_string(s);
    nostr::detail::secure_wipe(message, sizeof *message);
    nostr::detail::heap_release(message);
}
