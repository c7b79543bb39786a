// Identifiers: what splits into a name and a domain, and what is refused
// before any request is made.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "nostr/nostr.h"
#include "nostr/nostr.hpp"

namespace {

// Checks the C parser of NAME@DOMAIN identifiers and its C++ wrapper against tables of accepted
// and refused text. An accepted row carries the lowercased name and domain it must yield, and the
// lookup URL is derived from those two. A refused row must return the invalid-identifier code and
// leave the caller's struct as it was. The long constants sit exactly on the length limits, so one
// more character tips them into the refused table.
struct good_case {
    std::string text;
    std::string name;
    std::string domain;
};

const std::string name64(64, 'a');
const std::string label63(63, 'b');
// 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 characters.
const std::string host253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'c');

TEST(Nip05Identifier, SplitsAndLowercases) {
    const good_case cases[] = {
        {"bob@example.com", "bob", "example.com"},
        {"Bob@Example.COM", "bob", "example.com"},
        {"_@bob.com", "_", "bob.com"}, // the root identifier
        {"a.b-c_d9@sub.example.co.uk", "a.b-c_d9", "sub.example.co.uk"},
        {"bob@localhost", "bob", "localhost"},
        {"bob@127.0.0.1:8443", "bob", "127.0.0.1:8443"},
        {"bob@xn--bcher-kva.example", "bob", "xn--bcher-kva.example"},
        {"bob@a-b.example:1", "bob", "a-b.example:1"},
        {"bob@example.com:65535", "bob", "example.com:65535"},
        {name64 + "@" + host253 + ":65535", name64, host253 + ":65535"},
    };
    for (const good_case &c : cases) {
        SCOPED_TRACE(c.text);
        nostr_nip05_identifier id;
        // An ASSERT, since after a failure the checks below would read an id that was never
        // filled.
        ASSERT_EQ(nostr_nip05_parse_identifier(c.text.c_str(), &id), NOSTR_SUCCESS);
        EXPECT_EQ(id.name, c.name);
        EXPECT_EQ(id.domain, c.domain);
        EXPECT_EQ(std::string(id.url),
                  std::string("https://") + c.domain + "/.well-known/nostr.json?name=" + c.name);
    }
}

TEST(Nip05Identifier, RefusesEverythingElse) {
    // The non-ASCII rows are split in two literals because a hex escape takes every hex digit
    // after it, and the next letter, b or c, is one.
    const std::string refused[] = {
        "",
        "bob",
        "example.com", // a bare domain is not taken as _@domain
        "@example.com",
        "bob@",
        "bob@@example.com",
        "bob@exa@mple.com",
        "bob smith@example.com",
        "bob+tag@example.com",
        "bob%40@example.com",
        "b\xc3\xb3"
        "b@example.com",
        "bob@b\xc3\xbc"
        "cher.example", // an IDN must come in its xn-- form
        " bob@example.com",
        "bob@example.com ",
        "bob@-example.com",
        "bob@example-.com",
        "bob@exa_mple.com",
        "bob@example..com",
        "bob@.example.com",
        "bob@example.com.",
        "bob@example.com:",
        "bob@example.com:0",
        "bob@example.com:080",
        "bob@example.com:65536",
        "bob@example.com:123456",
        "bob@example.com:8a",
        "bob@example.com:80:80",
        "bob@[::1]",
        "bob@[::1]:443",
        "bob@example.com/path",
        "bob@example.com?name=x",
        "bob@example.com#x",
        "bob@user:pass@example.com",
        name64 + "a@example.com",
        "bob@" + label63 + "b.example",
        "bob@" + host253 + "c",
    };
    for (const std::string &text : refused) {
        SCOPED_TRACE(text);
        nostr_nip05_identifier id;
        // A known non-zero fill makes a partial write or a clearing to zero show up in the memcmp
        // below.
        std::memset(&id, 0x5a, sizeof id);
        const nostr_nip05_identifier before = id;
        EXPECT_EQ(nostr_nip05_parse_identifier(text.c_str(), &id),
                  NOSTR_ERROR_NIP05_INVALID_IDENTIFIER);
        EXPECT_EQ(std::memcmp(&id, &before, sizeof id), 0) << "written on refusal";
        EXPECT_FALSE(nostr::nip05::parse_identifier(text));
    }
    nostr_nip05_identifier id;
    // Null pointers get a code of their own, apart from the one for malformed text.
    EXPECT_EQ(nostr_nip05_parse_identifier(nullptr, &id), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip05_parse_identifier("bob@example.com", nullptr), NOSTR_ERROR_INVALID_INPUT);
    // The C++ layer refuses what the C text would cut short.
    EXPECT_FALSE(nostr::nip05::parse_identifier(std::string_view("bob@example.com\0x", 17)));
    EXPECT_TRUE(nostr::nip05::parse_identifier("bob@example.com"));
}

} // namespace
