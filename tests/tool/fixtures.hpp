// Events and keys for the tool tests: keys from the published NIP-06 vectors,
// events made and signed by the library.
#pragma once

#include <string>
#include <vector>

#include "nostr/nostr_raii.hpp"

namespace tool_test {

struct nip06_vector {
    std::string mnemonic;
    std::string private_key;
    std::string public_key;
    std::string nsec;
    std::string npub;
};

// Both vectors of tests/data/nip06-vectors.json.
const std::vector<nip06_vector> &nip06_vectors();

// A signed event under the first vector's key, as compact JSON.
std::string make_event(int kind, const std::string &content, long long created_at = 1755599338,
                       const char *tags_json = "[]");

// The same under another secret key (hex).
std::string make_event_by(const std::string &secret_hex, int kind, const std::string &content,
                          long long created_at, const char *tags_json = "[]");

// The event text with one member replaced by a JSON value.
std::string with_member(const std::string &event, const char *name, const std::string &json);

nostr::detail::json_ptr parse(const std::string &text);

} // namespace tool_test
