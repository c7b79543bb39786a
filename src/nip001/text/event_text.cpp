#include "nip001/text/event_text.hpp"

#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include <simdjson.h>

#include "internal/thread_owned.hpp"
#include "nip001/events.hpp"
#include "nip001/key_cache.hpp"
#include "nip001/rules/rules.hpp"
#include "nip001/rules/simdjson_access.hpp"
#include "nip001/text/json_lexical.hpp"
#include "nip001/text/text_scan.hpp"
#include "nostr/nip001.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail {

namespace {

bool is_escaped_nul(const char *u, const char *end) noexcept {
    // u points at the 'u' of an escape; its four digits must all be there.
    return end - u >= 5 && u[0] == 'u' && u[1] == '0' && u[2] == '0' && u[3] == '0' && u[4] == '0';
}

// The one-pass path takes texts up to this size: its parser holds several
// times the text, which it keeps for the thread's next event. Longer texts go
// through cJSON, whose tree holds about one copy of the strings.
constexpr std::size_t one_pass_max_length = std::size_t{1} << 20;
// Events nest three deep. A deeper text goes through cJSON, so that cJSON's
// own nesting limit decides it.
constexpr std::size_t one_pass_max_depth = 64;

// Each thread's parser and the padded copy of the text it reads, kept from
// one event to the next so that the steady state allocates nothing.
struct one_pass_parser {
    simdjson::dom::parser parser{one_pass_max_length};
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;

    const char *padded_copy(const char *text, std::size_t len) noexcept {
        if (capacity < len + simdjson::SIMDJSON_PADDING) {
            const std::size_t wanted = len + simdjson::SIMDJSON_PADDING;
            buffer.reset(new (std::nothrow) char[wanted]);
            capacity = buffer ? wanted : 0;
            if (!buffer) return nullptr;
        }
        std::memcpy(buffer.get(), text, len);
        std::memset(buffer.get() + len, 0, simdjson::SIMDJSON_PADDING);
        return buffer.get();
    }
};

one_pass_parser *thread_parser() noexcept {
    return thread_owned<one_pass_parser>::get([]() -> one_pass_parser * {
        std::unique_ptr<one_pass_parser> made(new (std::nothrow) one_pass_parser);
        if (made && made->parser.allocate(0, one_pass_max_depth) != simdjson::SUCCESS) made.reset();
        return made.release();
    });
}

bool has_nul(std::string_view text) noexcept {
    return std::memchr(text.data(), 0, text.size()) != nullptr;
}

// simdjson refuses a raw byte 0 (outside strings it is not JSON, inside it is
// an unescaped control character), so a NUL in a parsed string came from a
// \u0000 escape. Member names count, as they do on the cJSON path.
bool holds_nul(simdjson::dom::element value) noexcept {
    using simdjson::dom::element_type;
    switch (value.type()) {
    case element_type::STRING:
        return has_nul(value.get_string().value_unsafe());
    case element_type::ARRAY: {
        simdjson::dom::array array;
        if (value.get_array().get(array) != simdjson::SUCCESS) return false;
        for (simdjson::dom::element child : array)
            if (holds_nul(child)) return true;
        return false;
    }
    case element_type::OBJECT: {
        simdjson::dom::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS) return false;
        for (simdjson::dom::key_value_pair member : object)
            if (has_nul(member.key) || holds_nul(member.value)) return true;
        return false;
    }
    default:
        return false;
    }
}

// The one-pass path: the result for any text simdjson accepts, which is
// always a text cJSON accepts as the same value (JSON by the letter, no
// deeper than cJSON allows). Nothing for the rest, which the cJSON path then
// decides: numbers cJSON reads and JSON does not (01, 1., 1e400), bytes that
// are not UTF-8, control characters, trailing bytes, deep nesting.
std::optional<int> validate_in_one_pass(const char *text, std::size_t len,
                                        key_cache *keys) noexcept {
    if (len > one_pass_max_length) return std::nullopt;
    one_pass_parser *p = thread_parser();
    if (p == nullptr) return std::nullopt;
    const char *padded = p->padded_copy(text, len);
    if (padded == nullptr) return std::nullopt;
    simdjson::dom::element root;
    if (p->parser.parse(padded, len, false).get(root) != simdjson::SUCCESS) return std::nullopt;
    if (holds_nul(root) || !root.is_object()) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    const auto members = look_up_members<simdjson_access>({root, true});
    return validate_members_of(members, keys);
}

scan_document *thread_scan_document() noexcept {
    return thread_owned<scan_document>::get(
        []() -> scan_document * { return new (std::nothrow) scan_document; });
}

// A thread keeps the room its events needed, up to this many tokens, so that
// one unusual event does not hold memory for the rest of the thread.
constexpr std::size_t kept_scan_tokens = std::size_t{1} << 14;

// The scan path: the result for any text in the scanner's part of JSON,
// read where it lies; nothing for the rest.
std::optional<int> validate_by_scan(const char *text, std::size_t len, key_cache *keys) {
    scan_document *doc = thread_scan_document();
    if (doc == nullptr) return std::nullopt;
    struct trim {
        scan_document &doc;
        ~trim() {
            if (doc.tokens.capacity() > kept_scan_tokens)
                std::vector<scan_token>().swap(doc.tokens);
            if (doc.escapes.capacity() > 4 * kept_scan_tokens)
                std::vector<std::uint32_t>().swap(doc.escapes);
        }
    } trim_after{*doc};
    if (!scan_event_text(text, len, *doc)) return std::nullopt;
    const auto members = look_up_members<scan_access>({doc, doc->tokens.data()});
    // The hex members are read as text, which a string with escapes is not.
    for (const scan_access::node n : {members.id, members.pubkey, members.sig})
        if (n.token != nullptr && n.token->escaped) return std::nullopt;
    return validate_members_of(members, keys);
}

int validate_through_cjson(const char *text, std::size_t len, key_cache *keys) noexcept {
    if (text_holds_nul(text, len) || !follows_json_lexically(text, len))
        return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    json_ptr event = parse_json_value({text, len});
    if (!event) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    return validate_event(event.get(), keys);
}

} // namespace

bool text_holds_nul(const char *text, std::size_t len) noexcept {
    const char *end = text + len;
    bool in_string = false;
    for (const char *p = text; p != end; ++p) {
        if (*p == '\0') return true;
        if (*p == '"') {
            in_string = !in_string;
        } else if (in_string && *p == '\\') {
            if (end - p < 2) return false; // an unfinished escape: cJSON refuses the text
            if (is_escaped_nul(p + 1, end)) return true;
            ++p; // the escaped byte cannot end the string
        }
    }
    return false;
}

int validate_event_text(const char *text, std::size_t len, text_path path) noexcept {
    if (text == nullptr) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    key_cache *keys = thread_key_cache();
    if (path == text_path::any) {
        try {
            if (const std::optional<int> code = validate_by_scan(text, len, keys)) return *code;
            if (const std::optional<int> code = validate_in_one_pass(text, len, keys)) return *code;
        } catch (...) {
            // simdjson reports through codes; whatever else goes wrong, cJSON decides.
        }
    }
    return validate_through_cjson(text, len, keys);
}

std::optional<int> validate_event_text_one_pass(const char *text, std::size_t len) noexcept {
    if (text == nullptr) return std::nullopt;
    try {
        return validate_in_one_pass(text, len, thread_key_cache());
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<int> validate_event_text_scan(const char *text, std::size_t len) noexcept {
    if (text == nullptr) return std::nullopt;
    try {
        return validate_by_scan(text, len, thread_key_cache());
    } catch (...) {
        return std::nullopt;
    }
}

int check_event_text(const char *text, std::size_t len) noexcept {
    if (text_holds_nul(text, len) || !follows_json_lexically(text, len))
        return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    return NOSTR_SUCCESS;
}

} // namespace nostr::detail

extern "C" int nostr_validate_event_text(const char *text, size_t length) {
    return nostr::detail::validate_event_text(text, length);
}

extern "C" int nostr_check_event_text(const char *text, size_t length) {
    if (text == nullptr) return NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
    return nostr::detail::check_event_text(text, length);
}
