/*
 * Runs the operator's program as a child process behind two pipes and turns a batch of requests
 * into one verdict each. judge starts the child when none is running, then writes request lines
 * and reads answer lines in a single poll loop, matching answers to requests by event id. The
 * process id, both descriptors and the unfinished answer line outlive a call, so one child can
 * serve many batches. When the loop gives up, the unanswered requests get the default action and
 * stop clears all of that state, which makes the next judge start a new child.
 */
#include "relay/policy_plugin.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unordered_map>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "nip001/canonical/canonical_sinks.hpp"
#include "nip001/canonical/canonical_writer.hpp"
#include "nostr/nostr_raii.hpp"

extern char **environ;

namespace nostr::detail::relay {
namespace {

using clock = std::chrono::steady_clock;

std::string_view source_name(policy_source source) noexcept {
    switch (source) {
    case policy_source::ip4:
        return "IP4";
    case policy_source::ip6:
        return "IP6";
    case policy_source::import:
        return "Import";
    case policy_source::stream:
        return "Stream";
    case policy_source::sync:
        return "Sync";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return "IP4";
}

// Counts up to the terminating zero, so a 63 or 65 digit id fails the final comparison, as does
// one with an uppercase digit.
bool is_lower_hex_id(const char *text) noexcept {
    std::size_t n = 0;
    for (; text[n] != '\0'; ++n)
        if (!((text[n] >= '0' && text[n] <= '9') || (text[n] >= 'a' && text[n] <= 'f')))
            return false;
    return n == 64;
}

std::optional<policy_action> action_named(std::string_view name) noexcept {
    if (name == "accept") return policy_action::accept;
    if (name == "reject") return policy_action::reject;
    if (name == "shadowReject") return policy_action::shadow_reject;
    return std::nullopt;
}

// A write to a plugin that has exited raises SIGPIPE. The relay's own threads
// keep it blocked, so that the write fails with EPIPE instead of ending the
// process; a SIGPIPE left pending there is never delivered.
void block_sigpipe() noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Adds O_NONBLOCK to the flags already set, since F_SETFL replaces the whole set.
bool set_nonblocking(int fd) noexcept {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

// The event text goes in verbatim, so it must already be valid JSON without a line feed, or the
// plugin would see two lines. Only source_info is escaped here. The 128 extra bytes reserve room
// for the members around the event.
std::string policy_request_line(const policy_request &request) {
    string_sink line;
    line.text.reserve(request.event_text.size() + 128);
    line.text += R"({"type":"new","event":)";
    line.text += request.event_text;
    line.text += R"(,"receivedAt":)";
    line.text += std::to_string(request.received_at);
    line.text += R"(,"sourceType":")";
    line.text += source_name(request.source);
    line.text += R"(","sourceInfo":")";
    write_escaped(request.source_info, line);
    line.text += "\"}";
    // A member of a local is not moved implicitly on return; without std::move the whole line
    // would be copied.
    return std::move(line.text);
}

std::optional<policy_answer> parse_policy_answer(std::string_view line) noexcept {
    const json_ptr root = parse_json_value(line);
    if (!root || !cJSON_IsObject(root.get())) return std::nullopt;
    const cJSON *id = cJSON_GetObjectItemCaseSensitive(root.get(), "id");
    const cJSON *action = cJSON_GetObjectItemCaseSensitive(root.get(), "action");
    const cJSON *msg = cJSON_GetObjectItemCaseSensitive(root.get(), "msg");
    if (!cJSON_IsString(id) || !is_lower_hex_id(id->valuestring) || !cJSON_IsString(action))
        return std::nullopt;
    const std::optional<policy_action> named = action_named(action->valuestring);
    // An absent msg is accepted and becomes an empty string; one that is present must be a string,
    // so a null msg refuses the line.
    if (!named || (msg != nullptr && !cJSON_IsString(msg))) return std::nullopt;
    // Building the answer allocates strings, and an exception leaving a noexcept function would
    // end the process; running out of memory reads as no answer instead.
    try {
        return policy_answer{id->valuestring, {*named, msg != nullptr ? msg->valuestring : ""}};
    } catch (...) {
        return std::nullopt;
    }
}

policy_plugin::policy_plugin(policy_options options) : options_(std::move(options)) {}

policy_plugin::~policy_plugin() {
    stop();
}

policy_verdict policy_plugin::fallback() const {
    return {options_.default_action, options_.default_action == policy_action::accept
                                         ? std::string()
                                         : std::string("error: the write policy did not answer")};
}

// Sets the fields only once everything has succeeded, so after a failure pid_ is still negative
// and the next judge tries again.
bool policy_plugin::start() {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // Close-on-exec keeps the relay's pipe ends out of the child. dup2 clears the flag on the
    // copies, so the child keeps only its standard input and output.
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const char *argv[] = {"/bin/sh", "-c", options_.program.c_str(), nullptr};
    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop the child's ends: while it held out[1] itself, reading would not report
    // end of file after the plugin exits, and in[0] would likewise hide EPIPE.
    close(in[0]);
    close(out[1]);
    // Both ends must be non-blocking: a write blocked on a full pipe, while the plugin is itself
    // blocked writing answers, would leave both waiting for each other.
    if (rc != 0 || !set_nonblocking(in[1]) || !set_nonblocking(out[0])) {
        close(in[1]);
        close(out[0]);
        if (rc == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        return false;
    }
    pid_ = pid;
    to_plugin_ = in[1];
    from_plugin_ = out[0];
    ++starts_;
    return true;
}

// Can be called again or before any start, because the fields go back to -1 and are tested first.
// The child is killed and then reaped, with waitpid repeated when a signal interrupts it, so that
// no zombie stays. Clearing partial_ keeps half a line of the old process from being joined to the
// first line of the next.
void policy_plugin::stop() {
    if (to_plugin_ >= 0) close(to_plugin_);
    if (from_plugin_ >= 0) close(from_plugin_);
    to_plugin_ = from_plugin_ = -1;
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    partial_.clear();
}

std::vector<policy_verdict> policy_plugin::judge(std::span<const policy_request> requests) {
    // A fresh verdict means accept, so each slot must be overwritten before returning, by an
    // answer or by fallback.
    std::vector<policy_verdict> verdicts(requests.size());
    if (requests.empty()) return verdicts;
    block_sigpipe();
    if (pid_ < 0 && !start()) {
        for (policy_verdict &v : verdicts)
            v = fallback();
        return verdicts;
    }

    // The lines, each one's end in output, and which requests wait for an id.
    std::string output;
    // Example: lines of 100 and 50 bytes, line feeds included, end at 100 and 150. Once 120 bytes
    // are written only the first counts as sent and its time-out starts.
    std::vector<std::size_t> line_end(requests.size());
    // The keys are views into the requests, which must stay alive for the whole call. An id that
    // occurs twice keeps both indexes, and one answer settles both.
    std::unordered_map<std::string_view, std::vector<std::size_t>> waiting;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        output += policy_request_line(requests[i]);
        output += '\n';
        line_end[i] = output.size();
        waiting[requests[i].id].push_back(i);
    }
    std::vector<bool> answered(requests.size(), false);
    std::vector<clock::time_point> sent_at(requests.size());
    std::size_t written = 0, lines_sent = 0, left = requests.size();
    std::size_t oldest = 0; // the first request that may still wait for its answer

    const auto take_line = [&](std::string_view line) {
        std::optional<policy_answer> answer = parse_policy_answer(line);
        if (!answer) return;
        auto found = waiting.find(answer->id);
        if (found == waiting.end()) return; // an id it was not asked about
        for (std::size_t i : found->second) {
            // A second answer for the same id changes nothing, and left is not counted down twice.
            if (answered[i]) continue;
            verdicts[i] = answer->verdict;
            answered[i] = true;
            --left;
        }
    };

    while (left != 0) {
        while (oldest < requests.size() && answered[oldest])
            ++oldest;
        const clock::time_point now = clock::now();
        // Lines are sent in order, so the oldest unanswered request has the earliest deadline and
        // is the only one to check. sent_at holds a real time only below lines_sent.
        if (oldest < lines_sent && now >= sent_at[oldest] + options_.timeout) break;
        int wait_ms = static_cast<int>(options_.timeout.count());
        // Rounded up: with 0.4 ms left, rounding down would give 0 and poll would spin until the
        // deadline.
        if (oldest < lines_sent)
            wait_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(
                                           sent_at[oldest] + options_.timeout - now)
                                           .count());

        pollfd fds[2] = {{from_plugin_, POLLIN, 0}, {to_plugin_, POLLOUT, 0}};
        // The write end is polled only while output remains; an idle pipe is nearly always
        // writable, and poll would return at once each time.
        const nfds_t count = written < output.size() ? 2 : 1;
        const int ready = poll(fds, count, wait_ms);
        if (ready < 0 && errno != EINTR) break;
        // A time-out or an interrupted poll goes back to the top, where the deadline is checked.
        if (ready <= 0) continue;

        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = write(to_plugin_, output.data() + written, output.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
                const clock::time_point at = clock::now();
                // One write may complete several lines or none; those it completes share one time.
                while (lines_sent < requests.size() && line_end[lines_sent] <= written)
                    sent_at[lines_sent++] = at;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                break; // EPIPE: it no longer reads
            }
        }
        // A hang-up is read too, since answers written just before the plugin exited may still be
        // in the pipe; read returns 0 only after them.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[16384];
            const ssize_t n = read(from_plugin_, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                break; // it exited or closed its output
            }
            if (n > 0) {
                partial_.append(buffer, static_cast<std::size_t>(n));
                std::size_t start = 0;
                for (std::size_t nl; (nl = partial_.find('\n', start)) != std::string::npos;
                     start = nl + 1)
                    take_line(std::string_view(partial_).substr(start, nl - start));
                // With "A\nB\nC" both full lines are taken, start is 4 and "C" stays for the next
                // read. Erasing waits until the loop ends because the lines are views into
                // partial_.
                partial_.erase(0, start);
            }
        }
    }

    if (left != 0) {
        // Too late, or gone: the rest get the default, and the next call
        // starts the plugin afresh.
        for (std::size_t i = 0; i < requests.size(); ++i)
            if (!answered[i]) verdicts[i] = fallback();
        // Ending the process also discards its late answers, so they cannot turn up in the next
        // batch.
        stop();
    }
    return verdicts;
}

} // namespace nostr::detail::relay
