// An operator's write policy as a program of its own: the relay starts it and
// writes one JSON object per line to its standard input for each event to
// judge,
//   {"type":"new","event":{...},"receivedAt":SECONDS,"sourceType":"IP4",
//    "sourceInfo":"127.0.0.1"}
// and reads one answer per line from its standard output,
//   {"id":"<event id>","action":"accept"|"reject"|"shadowReject","msg":"..."}
// the line format relay operators' existing plugins already speak. A plugin
// that answers too late, exits, or cannot be started gets the configured
// default action for the events it left, and is started again for the next.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace nostr::detail::relay {

enum class policy_action { accept, reject, shadow_reject };

// Where an event came from, as the line format names it.
enum class policy_source { ip4, ip6, import, stream, sync };

struct policy_request {
    std::string_view id;         // the event's id, 64 hex digits
    std::string_view event_text; // the validated event, one JSON object
    std::int64_t received_at = 0;
    policy_source source = policy_source::ip4;
    std::string_view source_info; // the address, or the upstream relay's URL
};

struct policy_verdict {
    policy_action action = policy_action::accept;
    std::string msg; // what the plugin said; for a reject the OK's reason
};

// One answer line as the plugin wrote it.
struct policy_answer {
    std::string id;
    policy_verdict verdict;
};

// The request line for one event, without its line feed.
std::string policy_request_line(const policy_request &request);

// An answer line, or nothing when it is not one: not a JSON object, an id that
// is not 64 lowercase hex digits, an unknown action, a msg that is not a string.
std::optional<policy_answer> parse_policy_answer(std::string_view line) noexcept;

struct policy_options {
    std::string program;                     // run through /bin/sh -c, as an operator writes it
    std::chrono::milliseconds timeout{2000}; // per event, from its line being sent
    policy_action default_action = policy_action::reject;
};

class policy_plugin {
  public:
    explicit policy_plugin(policy_options options);
    ~policy_plugin();
    policy_plugin(const policy_plugin &) = delete;
    policy_plugin &operator=(const policy_plugin &) = delete;

    // One verdict per request, in order. The requests are written as fast as
    // the plugin reads them and answered in any order; what is not answered
    // within the time-out gets the default action and restarts the plugin.
    // Not for concurrent calls.
    std::vector<policy_verdict> judge(std::span<const policy_request> requests);

    // Times the plugin was started (the first start included), for tests.
    unsigned starts() const noexcept { return starts_; }

  private:
    bool start();
    void stop();
    policy_verdict fallback() const;

    policy_options options_;
    pid_t pid_ = -1;
    int to_plugin_ = -1;   // its standard input
    int from_plugin_ = -1; // its standard output
    std::string partial_;  // an answer line not yet complete
    unsigned starts_ = 0;
};

} // namespace nostr::detail::relay
