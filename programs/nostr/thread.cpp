// nostr thread: the NIP-10 thread of each event.
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "commands.hpp"
#include "input_lines.hpp"
#include "json_out.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"
#include "output.hpp"

namespace nostr_tool {

namespace {

constexpr char help[] = R"(Usage: nostr thread [FILE...]

Reads events as JSON lines from the files or standard input and prints, for
each, where it sits in its thread (NIP-10) as one JSON line:
  {"id":ID,"root":REF|null,"reply":REF|null,"mentions":[REF...],"marked":BOOL}
with REF = {"id":ID,"relay":URL,"pubkey":PK} ("" where the tag has none).
"reply" is the event replied to: the root itself for a direct reply. "marked"
is false for events in the deprecated positional form (e tags without
markers), read as: first tag the root, last the reply, the others mentions.
Lines that are not events with an array of tags are reported and skipped.
Exit status: 0 when every line was read, 2 otherwise.
)";

// The result is a string of its own because the json_object holding the text ends with this call.
// It is finished JSON, so run_thread puts it in with raw() or append(); string() would quote it a
// second time.
std::string ref_json(const nostr_nip10_ref &r) {
    json_object o;
    o.string("id", r.id).string("relay", r.relay).string("pubkey", r.pubkey);
    return std::string(o.text());
}

} // namespace

int run_thread(std::span<char *const> args) {
    std::string error;
    const auto parsed = parse_args(args, {}, error);
    if (!parsed) return usage_error("thread", error);
    if (parsed->help) {
        write_out(help);
        return exit_ok;
    }
    // Cleared by the handler below, which holds it by reference, so one bad line still lets the
    // later ones be read but turns the exit status into exit_error.
    bool all = true;
    line_handlers handlers;
    handlers.on_line = [&](const input_line &line) {
        nostr::json_ptr event = parse_json_value(line.text);
        nostr_nip10_thread t{};
        // This first parse has no room for mentions: it tells whether the line is an event and
        // sets t.mention_count. Text that did not parse leaves a null event, which cJSON_IsObject
        // answers with false.
        if (line.too_long || !cJSON_IsObject(event.get()) ||
            nostr_nip10_parse(event.get(), &t, nullptr, 0) != NOSTR_SUCCESS) {
            print_error("thread", "line " + std::to_string(line.number) + ": not an event");
            all = false;
            return true;
        }
        // The count from the first parse sizes the vector, and the second parse of the same event
        // fills it. The two must stay in this order.
        std::vector<nostr_nip10_ref> mentions(t.mention_count);
        nostr_nip10_parse(event.get(), &t, mentions.data(), mentions.size());
        // cJSON gives a null pointer when "id" is missing or not a string; the line is then
        // printed with an empty id.
        const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event.get(), "id"));
        json_object o;
        o.string("id", id != nullptr ? id : "");
        if (t.has_root != 0)
            o.raw("root", ref_json(t.root));
        else
            o.null("root");
        if (t.has_reply != 0)
            o.raw("reply", ref_json(t.reply));
        else
            o.null("reply");
        // Built by hand as an array of objects: no mentions give [], two give [{...},{...}].
        std::string list = "[";
        for (std::size_t i = 0; i < mentions.size(); ++i) {
            if (i != 0) list.push_back(',');
            list.append(ref_json(mentions[i]));
        }
        list.push_back(']');
        o.raw("mentions", list);
        o.boolean("marked", t.marked != 0);
        return write_out(o.line());
    };
    const bool read = for_each_line("thread", inputs_from(parsed->positionals), handlers);
    if (output_failed()) return exit_error;
    return read && all ? exit_ok : exit_error;
}

} // namespace nostr_tool
