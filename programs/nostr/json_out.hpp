// --json output: one JSON object per line, built member by member, that jq
// and any JSON-lines reader take.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nostr_tool {

// The option every command with machine-readable output takes.
inline constexpr std::string_view json_option = "json";

// A JSON string literal of text, quotes included. Bytes that are not valid
// UTF-8 become U+FFFD, so that the output always parses.
void append_json_string(std::string &out, std::string_view text);

// {"name":value,...}, members in the order added. Its buffer is wiped when it
// goes, so that it may hold a secret key.
class json_object {
  public:
    json_object();
    ~json_object();
    json_object(const json_object &) = delete;
    json_object &operator=(const json_object &) = delete;

    json_object &string(std::string_view name, std::string_view value);
    json_object &number(std::string_view name, std::int64_t value);
    json_object &unsigned_number(std::string_view name, std::uint64_t value);
    json_object &boolean(std::string_view name, bool value);
    json_object &null(std::string_view name);
    // value is JSON text already (an event, an array, a nested object).
    json_object &raw(std::string_view name, std::string_view value);

    // The object with a '\n' after it. No member may be added afterwards.
    std::string_view line();
    // The object alone, to nest it with raw(). No member may be added afterwards.
    std::string_view text();

  private:
    void key(std::string_view name);

    std::string text_;
    bool closed_ = false;
    bool ended_ = false;
};

// Adds "line":N,"code":C,"message":"..." for a line that failed; message
// defaults to the library's message for code.
void add_line_failure(json_object &object, std::uint64_t line, int code,
                      std::string_view message = {});

} // namespace nostr_tool
