/*
 * Supplies test keys and signed events. The vectors are read from the JSON data file once and
 * shared by reference; event making turns a hex key into bytes, lets the library build and sign,
 * and prints the tree as compact text. Changing a member goes back through parse and print, so the
 * old id and signature stay in place.
 */
#include "fixtures.hpp"

#include <stdexcept>

#include "nostr/nostr.h"
#include "test_support.hpp"

namespace tool_test {

namespace {

std::vector<nip06_vector> load_vectors() {
    nostr::detail::json_ptr root = test_support::read_json_file("nip06-vectors.json");
    std::vector<nip06_vector> vectors;
    const cJSON *item = nullptr;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(root.get(), "vectors")) {
        vectors.push_back({test_support::json_string(item, "mnemonic"),
                           test_support::json_string(item, "private_key"),
                           test_support::json_string(item, "public_key_xonly"),
                           test_support::json_string(item, "nsec"),
                           test_support::json_string(item, "npub")});
    }
    // A missing or renamed "vectors" array makes the loop run zero times, so this check also
    // catches that.
    if (vectors.size() != 2) throw std::runtime_error("nip06-vectors.json: expected 2 vectors");
    return vectors;
}

std::string print(const cJSON *item) {
    nostr::detail::json_text text(cJSON_PrintUnformatted(item));
    if (!text) throw std::runtime_error("cannot print JSON");
    return text.get();
}

} // namespace

const std::vector<nip06_vector> &nip06_vectors() {
    // Loaded on the first call; if loading throws, the next call tries again.
    static const std::vector<nip06_vector> vectors = load_vectors();
    return vectors;
}

std::string make_event(int kind, const std::string &content, long long created_at,
                       const char *tags_json) {
    return make_event_by(nip06_vectors()[0].private_key, kind, content, created_at, tags_json);
}

std::string make_event_by(const std::string &secret_hex, int kind, const std::string &content,
                          long long created_at, const char *tags_json) {
    if (nostr_init() != NOSTR_SUCCESS) throw std::runtime_error("nostr_init failed");
    std::vector<unsigned char> key = test_support::from_hex(secret_hex);
    nostr::detail::json_ptr tags(cJSON_Parse(tags_json));
    nostr::detail::json_ptr event(
        nostr_create_and_sign_event(kind, content.c_str(), tags.get(), key.data(), created_at));
    if (!event) throw std::runtime_error("cannot create an event");
    return print(event.get());
}

std::string with_member(const std::string &event, const char *name, const std::string &json) {
    nostr::detail::json_ptr tree = parse(event);
    // The member must already exist: an unknown name, or a replacement text that does not parse,
    // makes the call return false and ends in the throw.
    if (!cJSON_ReplaceItemInObject(tree.get(), name, cJSON_Parse(json.c_str())))
        throw std::runtime_error("cannot replace a member");
    return print(tree.get());
}

nostr::detail::json_ptr parse(const std::string &text) {
    return nostr::detail::json_ptr(cJSON_ParseWithLength(text.data(), text.size()));
}

} // namespace tool_test
