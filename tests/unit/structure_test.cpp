/*
 * Checks nostr_validate_event_structure against a table in which each event is expected to give
 * one return code. An event is usually made by parsing a valid base event and applying edits to
 * its cJSON tree; a few come from their own JSON text or are null. Many cases break two rules at
 * once, and the expected code then shows which rule is tested first. The table thus fixes the
 * order of the checks as well as the rules. Events are built when the test calls their maker, not
 * when the table is filled.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nip001.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"

namespace {

using nostr::detail::json_ptr;

// A valid kind-1 event; every case below is this event with a few edits.
constexpr const char base_event[] =
    R"({"kind":1,"id":"f1e582c90f071c0110cc5bcac2dcc6d8c32250e3cc26fcbe93470d918f2ffaf0",)"
    R"("pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4",)"
    R"("created_at":1755599338,"tags":[],"content":"Test event 1",)"
    R"("sig":"b9c7148e5a3e4ae1985a4b83a6317df72e2ef78dc4389063b7b83d5642aeccb5)"
    R"(fb42f7e820ccfaf38c8077f9f6fef1fa1fd7d05c27c7fbc797cf53ee249ea640"})";
// These three repeat the values inside base_event so that cases can cut or alter them. If the base
// event changes, they have to change with it, or a case meant to break one character would replace
// the whole value.
const std::string base_id = "f1e582c90f071c0110cc5bcac2dcc6d8c32250e3cc26fcbe93470d918f2ffaf0";
const std::string base_pubkey = "aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4";
const std::string base_sig = "b9c7148e5a3e4ae1985a4b83a6317df72e2ef78dc4389063b7b83d5642aeccb5"
                             "fb42f7e820ccfaf38c8077f9f6fef1fa1fd7d05c27c7fbc797cf53ee249ea640";
constexpr const char *member_names[] = {"id",   "pubkey",  "created_at", "kind",
                                        "tags", "content", "sig"};

// ---- Values and edits ----

// JSON text, or a number item built directly (JSON has no NaN or infinity).
using json_value = std::variant<std::string, double>;

// Adds the quotes and escapes nothing. The escaped NUL case depends on this: its backslash
// sequence has to reach the JSON parser as written.
std::string quoted(const std::string &text) {
    return '"' + text + '"';
}

std::string with_byte_at(std::string text, size_t position, char byte) {
    // at() throws for a position past the end, so a wrong index in a case cannot pass as an edit.
    text.at(position) = byte;
    return text;
}

// Changes a to f only. The result is still hexadecimal of the same length, so a refusal can be due
// to the letter case alone.
std::string upper(std::string text) {
    for (char &c : text)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Returns a new item that the caller has to attach to a tree or delete. A double goes straight
// into a number item, which is how NaN and infinity get in; text is parsed as JSON, so a string
// value must bring its own quotes.
cJSON *make_item(const json_value &value) {
    if (const double *number = std::get_if<double>(&value)) return cJSON_CreateNumber(*number);
    cJSON *item = cJSON_Parse(std::get<std::string>(value).c_str());
    if (item == nullptr) throw std::invalid_argument("bad JSON in a test case");
    return item;
}

enum class action { set, drop, append, prepend, rename, null_text };

// Which fields count depends on the action: value is read by set, append and prepend, new_name by
// rename alone. The defaults let the other helpers leave them out.
struct edit {
    action what;
    std::string member;
    json_value value = std::string{};
    std::string new_name = {};
};

// The argument's type picks how the item is made: set("kind", 1.5) builds a number directly, while
// set("kind", "-0") sends the text -0 through the parser.
edit set(std::string member, json_value value) {
    return {action::set, std::move(member), value};
}
edit drop(std::string member) {
    return {action::drop, std::move(member)};
}
edit append(std::string member, json_value value) {
    return {action::append, std::move(member), value};
}
edit prepend(std::string member, json_value value) {
    return {action::prepend, std::move(member), value};
}
edit rename(std::string member, std::string new_name) {
    return {action::rename, std::move(member), std::string{}, std::move(new_name)};
}
// A string member whose text pointer is NULL, as a hand-built item can be.
edit null_text(std::string member) {
    return {action::null_text, std::move(member)};
}

// Throws when the member is absent. cJSON's own replace and delete would do nothing in that case,
// and a misspelt name would leave the base event unedited.
cJSON *existing_member(cJSON *event, const std::string &name) {
    cJSON *item = cJSON_GetObjectItemCaseSensitive(event, name.c_str());
    if (item == nullptr) throw std::invalid_argument("no member " + name + " to edit");
    return item;
}

// The copy ends up in a cJSON item and is released by cJSON with its own hooks, so it has to come
// from cJSON_malloc. The extra byte holds the terminating NUL.
char *cjson_strdup(const std::string &text) {
    auto *copy = static_cast<char *>(cJSON_malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Carries out one edit on the tree in place. Items made here pass into the event's ownership, so
// deleting the event frees them too.
void apply(cJSON *event, const edit &e) {
    switch (e.what) {
    case action::set:
        // Called for its exception only; the returned item is not needed because the replacement
        // looks the name up again.
        existing_member(event, e.member);
        cJSON_ReplaceItemInObjectCaseSensitive(event, e.member.c_str(), make_item(e.value));
        break;
    case action::drop:
        existing_member(event, e.member);
        cJSON_DeleteItemFromObjectCaseSensitive(event, e.member.c_str());
        break;
    case action::append:
        // cJSON adds the item without looking for the name, so append("kind", -1.0) leaves two
        // members called kind. The cases on repeated names rely on that.
        cJSON_AddItemToObject(event, e.member.c_str(), make_item(e.value));
        break;
    case action::prepend: {
        // Adding the item by name first is what gives it its name. It is then detached, which
        // keeps the name, and put in at index 0. cJSON keeps object members in the same linked
        // list as array elements, so the array function works on an object.
        cJSON *item = make_item(e.value);
        cJSON_AddItemToObject(event, e.member.c_str(), item);
        cJSON_InsertItemInArray(event, 0, cJSON_DetachItemViaPointer(event, item));
        break;
    }
    case action::rename: {
        // Changes the name inside the item, so the member keeps its value and its place in the
        // object. The old name is heap memory owned by the item and has to be freed before the
        // pointer is overwritten.
        cJSON *item = existing_member(event, e.member);
        cJSON_free(item->string);
        item->string = cjson_strdup(e.new_name);
        break;
    }
    case action::null_text: {
        // The item keeps its string type and loses only its text, so a type test still passes and
        // the validator has to notice the null pointer itself. cJSON skips a null text when it
        // deletes the item.
        cJSON *item = existing_member(event, e.member);
        cJSON_free(item->valuestring);
        item->valuestring = nullptr;
        break;
    }
    }
}

// ---- The cases ----

using event_maker = std::function<json_ptr()>;

// Yields a null pointer instead of a JSON null item, so the validator is called without any event.
event_maker no_event() {
    return [] { return json_ptr{}; };
}

// The text is captured by value because the maker runs long after this call has returned. Text
// that does not parse throws; otherwise a typo would turn into the null pointer case and might
// still give the expected code.
event_maker parsed(std::string text) {
    return [text] {
        json_ptr event(cJSON_Parse(text.c_str()));
        if (!event) throw std::invalid_argument("bad JSON in a test case");
        return event;
    };
}

// Each call parses the base event anew, so the edits of one case cannot reach another. They are
// applied in the order given: rename("id", "ID") has to come before set("ID", ...), which throws
// if no member ID exists.
event_maker edited(std::vector<edit> edits) {
    return [edits] {
        json_ptr event = parsed(base_event)();
        for (const edit &e : edits)
            apply(event.get(), e);
        return event;
    };
}

struct structure_case {
    std::string name;
    event_maker make_event;
    int expected;
};

constexpr int ok = NOSTR_SUCCESS;
// One code serves several faults: bad_id covers a wrong type, a wrong length and a wrong
// character. A case that breaks only the id cannot show which check refused it; the cases with two
// faults do.
constexpr int bad_structure = NOSTR_ERROR_EVENT_INVALID_STRUCTURE;
constexpr int bad_id = NOSTR_ERROR_EVENT_INVALID_ID;
constexpr int bad_pubkey = NOSTR_ERROR_EVENT_INVALID_PUBKEY;
constexpr int bad_sig = NOSTR_ERROR_EVENT_INVALID_SIGNATURE;
constexpr int bad_created_at = NOSTR_ERROR_EVENT_INVALID_CREATED_AT;
constexpr int bad_kind = NOSTR_ERROR_EVENT_INVALID_KIND;
constexpr int bad_tags = NOSTR_ERROR_EVENT_INVALID_TAGS;
constexpr int bad_content = NOSTR_ERROR_EVENT_INVALID_CONTENT;

// Builds the whole table. Where two rules are broken, expected names the one tested first. A
// string as kind together with created_at -5 gives bad_kind, since all types are tested before any
// value. A sig of 127 characters with an upper-case id gives bad_sig, since all lengths are tested
// before any character. A new case with two faults has to follow the same order.
std::vector<structure_case> structure_cases() {
    // Some rows need a closer look. A bad pubkey character at 5 beats a bad id character at 10,
    // because the lower position wins. The escaped NUL ends the id after 10 characters, so its
    // length is wrong. The two-byte letter replaces two characters, which keeps the length at 64
    // and leaves the refusal to the character check. NaN and -0 pass as created_at because neither
    // compares less than zero, but NaN is no integer and fails as kind.
    std::vector<structure_case> cases = {
        {"the base event", edited({}), ok},

        // Not an object.
        {"null pointer", no_event(), bad_structure},
        {"array", parsed("[]"), bad_structure},
        {"string", parsed(R"("event")"), bad_structure},
        {"number", parsed("1"), bad_structure},
        {"empty object", parsed("{}"), bad_structure},

        // Types, each against the one tested after it.
        {"id a number", edited({set("id", 1.0)}), bad_id},
        {"id null", edited({set("id", "null")}), bad_id},
        {"id a number, pubkey a number", edited({set("id", 1.0), set("pubkey", 1.0)}), bad_id},
        {"pubkey a number, created_at a string",
         edited({set("pubkey", 1.0), set("created_at", R"("1")")}), bad_pubkey},
        {"created_at a string, kind a string",
         edited({set("created_at", R"("1")"), set("kind", R"("1")")}), bad_created_at},
        {"kind a string, tags a string", edited({set("kind", R"("1")"), set("tags", R"("x")")}),
         bad_kind},
        {"tags an object, content a number", edited({set("tags", "{}"), set("content", 1.0)}),
         bad_tags},
        {"content a number, sig a number", edited({set("content", 1.0), set("sig", 1.0)}),
         bad_content},
        {"content an object", edited({set("content", "{}")}), bad_content},
        {"sig a number", edited({set("sig", 1.0)}), bad_sig},
        {"content a number, id of a wrong length",
         edited({set("content", 5.0), set("id", quoted(base_id.substr(0, 63)))}), bad_content},
        {"sig a number, id of a wrong length",
         edited({set("sig", 5.0), set("id", quoted(base_id.substr(0, 63)))}), bad_sig},
        {"kind a string, created_at -5", edited({set("kind", R"("1")"), set("created_at", -5.0)}),
         bad_kind},

        // Lengths, all before any character.
        {"id 63, pubkey 62",
         edited({set("id", quoted(base_id.substr(0, 63))),
                 set("pubkey", quoted(base_pubkey.substr(0, 62)))}),
         bad_id},
        {"id 65", edited({set("id", quoted(base_id + "0"))}), bad_id},
        {"id empty", edited({set("id", R"("")")}), bad_id},
        {"id ends at an escaped NUL",
         edited({set("id", quoted(base_id.substr(0, 10) + "\\u0000" + base_id.substr(11)))}),
         bad_id},
        {"pubkey 65, sig 127",
         edited({set("pubkey", quoted(base_pubkey + "0")), set("sig", quoted(base_sig.substr(1)))}),
         bad_pubkey},
        {"sig 127, id upper-case",
         edited({set("sig", quoted(base_sig.substr(1))), set("id", quoted(upper(base_id)))}),
         bad_sig},
        {"sig 129", edited({set("sig", quoted(base_sig + "0"))}), bad_sig},
        {"id without text", edited({null_text("id")}), bad_id},
        {"pubkey without text", edited({null_text("pubkey")}), bad_pubkey},
        {"sig without text", edited({null_text("sig")}), bad_sig},

        // Characters: id and pubkey side by side, id first at a tie, then sig.
        {"id bad at 10, pubkey bad at 5",
         edited({set("id", quoted(with_byte_at(base_id, 10, 'g'))),
                 set("pubkey", quoted(with_byte_at(base_pubkey, 5, 'g')))}),
         bad_pubkey},
        {"id and pubkey bad at 7",
         edited({set("id", quoted(with_byte_at(base_id, 7, 'g'))),
                 set("pubkey", quoted(with_byte_at(base_pubkey, 7, 'g')))}),
         bad_id},
        {"id upper-case", edited({set("id", quoted(upper(base_id)))}), bad_id},
        {"pubkey upper-case", edited({set("pubkey", quoted(upper(base_pubkey)))}), bad_pubkey},
        {"sig upper-case", edited({set("sig", quoted(upper(base_sig)))}), bad_sig},
        {"id with a space at 0", edited({set("id", quoted(with_byte_at(base_id, 0, ' ')))}),
         bad_id},
        {"id with '/' at 63", edited({set("id", quoted(with_byte_at(base_id, 63, '/')))}), bad_id},
        {"pubkey with ':' at 63",
         edited({set("pubkey", quoted(with_byte_at(base_pubkey, 63, ':')))}), bad_pubkey},
        {"pubkey with '`' at 0", edited({set("pubkey", quoted(with_byte_at(base_pubkey, 0, '`')))}),
         bad_pubkey},
        {"sig with '-' at 127", edited({set("sig", quoted(with_byte_at(base_sig, 127, '-')))}),
         bad_sig},
        {"id with a two-byte UTF-8 letter",
         edited({set("id", quoted(base_id.substr(0, 20) + "\xc3\xa9" + base_id.substr(22)))}),
         bad_id},
        {"sig with a byte 0xff, not UTF-8",
         edited({set("sig", quoted(base_sig.substr(0, 127) + "\xff"))}), bad_structure},
        {"id bad at 63, sig bad at 0",
         edited({set("id", quoted(with_byte_at(base_id, 63, 'x'))),
                 set("sig", quoted(with_byte_at(base_sig, 0, 'x')))}),
         bad_id},
        {"sig bad, created_at -1",
         edited({set("sig", quoted(with_byte_at(base_sig, 64, 'x'))), set("created_at", -1.0)}),
         bad_sig},

        // created_at: only negative values fail.
        {"created_at 0", edited({set("created_at", 0.0)}), ok},
        {"created_at -1", edited({set("created_at", -1.0)}), bad_created_at},
        {"created_at -0.5", edited({set("created_at", -0.5)}), bad_created_at},
        {"created_at 1.5", edited({set("created_at", 1.5)}), ok},
        {"created_at -0", edited({set("created_at", "-0")}), ok},
        {"created_at NaN", edited({set("created_at", std::nan(""))}), ok},
        {"created_at 1e300", edited({set("created_at", 1e300)}), ok},
        {"created_at -1, kind -1", edited({set("created_at", -1.0), set("kind", -1.0)}),
         bad_created_at},

        // kind: an integer from 0 to 65535.
        {"kind 0", edited({set("kind", 0.0)}), ok},
        {"kind 65535", edited({set("kind", 65535.0)}), ok},
        {"kind -0", edited({set("kind", "-0")}), ok},
        {"kind -1", edited({set("kind", -1.0)}), bad_kind},
        {"kind 65536", edited({set("kind", 65536.0)}), bad_kind},
        {"kind 65535.5", edited({set("kind", 65535.5)}), bad_kind},
        {"kind -0.5", edited({set("kind", -0.5)}), bad_kind},
        {"kind 1.5", edited({set("kind", 1.5)}), bad_kind},
        {"kind 1e10", edited({set("kind", 1e10)}), bad_kind},
        {"kind NaN", edited({set("kind", std::nan(""))}), bad_kind},
        {"kind infinity", edited({set("kind", HUGE_VAL)}), bad_kind},
        {"kind 65536, tags [[1]]", edited({set("kind", 65536.0), set("tags", "[[1]]")}), bad_kind},
        {"kind 1.5, tags [1]", edited({set("kind", 1.5), set("tags", "[1]")}), bad_kind},

        // tags: an array of arrays of strings.
        {"tags a string", edited({set("tags", R"("not an array")")}), bad_tags},
        {"tags [[]]", edited({set("tags", "[[]]")}), ok},
        {"tags with two tags", edited({set("tags", R"([["e","x","y"],["p"]])")}), ok},
        {R"(tags ["a"])", edited({set("tags", R"(["a"])")}), bad_tags},
        {R"(tags [["a",1]])", edited({set("tags", R"([["a",1]])")}), bad_tags},
        {R"(tags [["a"],[1]])", edited({set("tags", R"([["a"],[1]])")}), bad_tags},
        {R"(tags [["a"],"b"])", edited({set("tags", R"([["a"],"b"])")}), bad_tags},
        {"tags [[null]]", edited({set("tags", "[[null]]")}), bad_tags},
        {R"(tags [[["a"]]])", edited({set("tags", R"([[["a"]]])")}), bad_tags},
        {"tags [{}]", edited({set("tags", "[{}]")}), bad_tags},

        // content: any text.
        {"content empty", edited({set("content", R"("")")}), ok},

        // Names match exactly; a repeated one is refused; others are ignored.
        {"member ID", edited({rename("id", "ID")}), bad_structure},
        {"member ID upper-case hex",
         edited({rename("id", "ID"), set("ID", quoted(upper(base_id)))}), bad_structure},
        {"member Kind -1", edited({rename("kind", "Kind"), set("Kind", -1.0)}), bad_structure},
        {"extra members", edited({append("extra", R"({"a":[1]})"), prepend("nonce", -1.0)}), ok},
        {"second kind -1 after the first", edited({append("kind", -1.0)}), bad_structure},
        {"kind -1 before the first", edited({prepend("kind", -1.0)}), bad_structure},
        {"KIND -1 before the first", edited({prepend("KIND", -1.0)}), ok},
        {"second id of a wrong length", edited({append("id", R"("00")")}), bad_structure},
    };

    // Presence is tested before any type, so a missing member wins over a wrong one.
    for (const char *member : member_names) {
        std::string name = member;
        // The second fault needs a member that is still there, as set throws for a missing one. It
        // is content, except when content itself is dropped; then kind takes its place.
        const char *other = name == "content" ? "kind" : "content";
        cases.push_back({"without " + name, edited({drop(name)}), bad_structure});
        // The object is a wrong type for content and for kind alike. Seeing bad_structure instead
        // of bad_content or bad_kind shows that the missing member was noticed first. Seven names
        // with two cases each add 14 rows.
        cases.push_back({"without " + name + ", " + other + " an object",
                         edited({drop(name), set(other, "{}")}), bad_structure});
    }
    return cases;
}

TEST(EventStructure, FirstBrokenRuleDecides) {
    for (const structure_case &c : structure_cases()) {
        // The event lives for one pass of the loop and is freed by json_ptr. The validator only
        // borrows the raw pointer, which is null for the case without an event.
        json_ptr event = c.make_event();
        // EXPECT lets the loop go on after a mismatch, so one run names every case that fails.
        EXPECT_EQ(nostr_validate_event_structure(event.get()), c.expected) << c.name;
    }
}

} // namespace
