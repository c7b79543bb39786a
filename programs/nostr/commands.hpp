// The subcommands. Each takes the arguments after its own name and returns
// the exit status; main then flushes and closes standard output
// (finish_output), so a failed write never ends as success.
//
// The pieces every command shares:
//   cli.hpp          options, numbers, one-line errors, exit statuses
//   output.hpp       write_out / print_out: checked writes to standard output;
//                    stop a loop once they return false (output_failed())
//   json_out.hpp     json_object for --json (json_option), add_line_failure
//                    for {"line":N,"code":C,"message":M}
//   input_lines.hpp  inputs_from + for_each_line: JSON lines from files or
//                    standard input, with line numbers; parse_json_value
//   secret.hpp       secret keys (hex or nsec) from files, the variable or
//                    standard input, in wiped buffers
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <chrono>

#include <cjson/cJSON.h>

#include "nostr/nostr_raii.hpp"

namespace nostr {
class signer;
class event_signer;
struct client_options;
} // namespace nostr

namespace nostr_tool {

int run_verify(std::span<char *const> args);
int run_event(std::span<char *const> args);
int run_key(std::span<char *const> args);
int run_key_public(std::span<char *const> args);
int run_key_from_mnemonic(std::span<char *const> args);
int run_key_generate(std::span<char *const> args);
int run_key_encrypt(std::span<char *const> args);
int run_key_decrypt(std::span<char *const> args);
int run_dm(std::span<char *const> args);
int run_wrap(std::span<char *const> args);
int run_unwrap(std::span<char *const> args);
int run_id(std::span<char *const> args);
int run_encode(std::span<char *const> args);
int run_decode(std::span<char *const> args);
int run_filter(std::span<char *const> args);
int run_nip05(std::span<char *const> args);
int run_encrypt(std::span<char *const> args);
int run_decrypt(std::span<char *const> args);
int run_relay(std::span<char *const> args);
// relay export, import, stats and compact (relay_store_commands.cpp): the
// status, or -1 when name is none of them.
int run_relay_store(std::string_view name, std::span<char *const> args);
// The filter of the --kind, --author, --id, --tag, --since, --until and
// --limit options of args; null (with error set, or empty when out of
// memory) when one cannot be used.
nostr::json_ptr filter_of(const parsed_args &args, std::string &error);
int run_req_command(std::span<char *const> args);
int run_publish_command(std::span<char *const> args);
int run_count(std::span<char *const> args);
int run_fetch(std::span<char *const> args);
int run_relay_info(std::span<char *const> args);
int run_thread(std::span<char *const> args);
int run_http_auth(std::span<char *const> args);
int run_relay_list(std::span<char *const> args);
int run_bunker(std::span<char *const> args);

// Sends each event line to every relay and prints each answer as a JSON line
// (nostr publish); the lines come from next_line until it gives null.
// auth, when not null, answers the relays' AUTH challenges. Returns
// publish's exit status.
int publish_events(std::string_view command, const std::vector<std::string_view> &urls,
                   const std::function<const std::string *()> &next_line, int timeout_ms,
                   const nostr::event_signer *auth);

struct parsed_args;

// The filter of req's options (--kind, --author, --id, --tag, --since,
// --until, --limit); null with error set when one is bad.
nostr::json_ptr req_filter_of(const parsed_args &args, std::string &error);
int run_sync(std::span<char *const> args);

// --outbox of nostr req: replaces urls (the relays given) with the write
// relays of the --author keys, found there; the relays given stay for authors
// without a list. False (after a usage line) without --author.
bool outbox_read_relays(std::string_view command, const parsed_args &args,
                        const nostr::client_options &options, std::chrono::milliseconds timeout,
                        std::vector<std::string> &urls);

// --outbox of nostr publish: the author's write relays and the read relays of
// each key in the event's p tags, found on discovery (which stands in when
// no list is found).
std::vector<std::string> outbox_publish_relays(std::string_view command, const cJSON *event,
                                               const std::vector<std::string> &discovery,
                                               const nostr::client_options &options,
                                               std::chrono::milliseconds timeout);

} // namespace nostr_tool
