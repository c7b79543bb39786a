/*
 * Bounds what each relay can put on the terminal, with one record of counts per URL. add prints a
 * line, counts it as a repeat or counts it as withheld; finish prints what is still pending, so
 * without that last call those counts are lost.
 */
#include "relay_reports.hpp"

#include "cli.hpp"
#include "terminal_text.hpp"

namespace nostr_tool {

void relay_reports::flush_repeats(const std::string &url, relay &r) {
    if (r.repeats == 0) return;
    print_error(command_, terminal_text(url) + ": the same again " + std::to_string(r.repeats) +
                              (r.repeats == 1 ? " time" : " times"));
    r.repeats = 0;
}

void relay_reports::add(const std::string &url, std::string_view text) {
    relay &r = relays_[url];
    const std::string line = terminal_text(text);
    // Once a line has been withheld, even a repeat of the last printed one counts as withheld, so
    // the two counts do not mix.
    if (r.printed > 0 && line == r.last && r.withheld == 0) {
        ++r.repeats;
        return;
    }
    // Comes before the new line is printed, so that the count stands under the line it belongs to.
    flush_repeats(url, r);
    if (r.printed >= max_lines_) {
        if (r.withheld++ == 0)
            print_error(command_,
                        terminal_text(url) + ": more lines from it are counted, not shown");
        return;
    }
    print_error(command_, terminal_text(url) + ": " + line);
    r.last = line;
    ++r.printed;
}

void relay_reports::finish() {
    for (auto &[url, r] : relays_) {
        flush_repeats(url, r);
        if (r.withheld > 0)
            print_error(command_, terminal_text(url) + ": " + std::to_string(r.withheld) +
                                      " more lines not shown");
        r.withheld = 0;
    }
}

} // namespace nostr_tool
