// The lines a relay makes the tool write to standard error (its notices,
// the invalid events it sent), bounded: a relay that floods notices must not
// flood the terminal. A line the same as the one before from that relay is
// counted, not printed again; past a number of lines per relay, the rest are
// only counted; the counts come out when the text changes and at the end.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace nostr_tool {

class relay_reports {
  public:
    explicit relay_reports(std::string_view command, std::size_t max_lines_per_relay = 20)
        : command_(command), max_lines_(max_lines_per_relay) {}
    relay_reports(const relay_reports &) = delete;
    relay_reports &operator=(const relay_reports &) = delete;

    // "nostr COMMAND: URL: TEXT", with text from the relay escaped for the
    // terminal, unless it repeats the last line or the relay is over its lines.
    void add(const std::string &url, std::string_view text);
    // Prints the counts not printed yet; called once the relays are done.
    void finish();

  private:
    struct relay {
        std::string last;         // the last line printed
        std::size_t repeats = 0;  // of last, not printed
        std::size_t printed = 0;  // lines
        std::size_t withheld = 0; // lines past the limit
    };
    void flush_repeats(const std::string &url, relay &r);

    std::string command_;
    std::size_t max_lines_;
    std::map<std::string, relay> relays_;
};

} // namespace nostr_tool
