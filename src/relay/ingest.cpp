#if NOSTR_WITH_RELAY

#include "relay/ingest.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "nip001/event_text.hpp"
#include "nip001/events.hpp"
#include "nip001/key_cache.hpp"
#include "nip001_message/event_span.hpp"
#include "nostr/nip001.h"
#include "nostr/nip001_kinds.h"
#include "nostr/nostr_common.h"

namespace nostr::detail::relay {

namespace {

// A group stops growing here, so that the first events of a long burst are
// answered before the whole burst is written.
constexpr std::size_t max_group = 2048;
// The most events a validator takes at once.
constexpr std::size_t max_taken = 8;

// Parses (when the service thread has not) and validates one EVENT message,
// deciding its answer unless it is to be stored.
void validate(ingest_job &j) {
    const bool from_text = !j.parsed;
    if (!j.parsed) {
        const int rc =
            nostr_message_parse(j.text.data(), j.text.size(), NOSTR_FROM_CLIENT, &j.message);
        if (rc != NOSTR_SUCCESS || j.message.type != NOSTR_MESSAGE_EVENT) {
            j.notice = true;
            j.reason = std::string("invalid: ") +
                       nostr_strerror(rc != NOSTR_SUCCESS ? rc : NOSTR_ERROR_INVALID_INPUT);
            return;
        }
        j.parsed = true;
    }
    const cJSON *event = j.message.event;
    const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event, "id"));
    j.id = id != nullptr ? id : "";
    if (j.rate_limited) {
        j.reason = "rate-limited: slow down";
        return;
    }
    // The event is kept as its sender wrote it: validated as text (the NUL
    // rule needs the text; the tree cannot show an escaped NUL), by the same
    // path as a batch, and stored without printing the tree again.
    const auto [begin, end] =
        from_text ? event_span(j.text) : std::pair<std::size_t, std::size_t>{};
    int code = NOSTR_SUCCESS;
    if (end != 0) {
        code = validate_event_text(j.text.data() + begin, end - begin);
        if (code == NOSTR_SUCCESS) {
            j.event_text = std::move(j.text);
            j.event_text.erase(end);
            j.event_text.erase(0, begin);
        }
    } else {
        code = nostr_check_event_text(j.text.data(), j.text.size()) != NOSTR_SUCCESS
                   ? NOSTR_ERROR_EVENT_INVALID_STRUCTURE
                   : validate_event(event, thread_key_cache());
        if (code == NOSTR_SUCCESS) {
            const std::unique_ptr<char, decltype(&cJSON_free)> printed(
                cJSON_PrintUnformatted(event), &cJSON_free);
            if (!printed) {
                j.reason = "error: out of memory";
                return;
            }
            j.event_text = printed.get();
        }
    }
    if (code != NOSTR_SUCCESS) {
        j.reason = std::string("invalid: ") + nostr_strerror(code);
        return;
    }
    // What is left of the message is not needed again.
    std::string().swap(j.text);
    const cJSON *kind = cJSON_GetObjectItemCaseSensitive(event, "kind");
    if (nostr_kind_class(static_cast<long>(kind->valuedouble)) == NOSTR_KIND_EPHEMERAL) {
        j.accepted = true;
        j.broadcast = true;
        return;
    }
    // The writer only writes: what it needs of the tree is read here.
    j.prepared = prepare_event(event);
    j.store = true;
}

void answer_stored(ingest_job &j, put_result r) {
    switch (r) {
    case put_result::stored:
        j.accepted = true;
        j.broadcast = true;
        break;
    case put_result::duplicate:
        j.accepted = true;
        j.reason = "duplicate: already have this event";
        break;
    case put_result::older:
        j.reason = "duplicate: a newer event holds this address";
        break;
    case put_result::deleted:
        j.reason = "blocked: its author deleted this event";
        break;
    case put_result::failed:
        j.reason = "error: the store refused the event";
        break;
    }
}

} // namespace

unsigned usable_cores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

ingest::ingest(store &events, unsigned validators, std::function<void()> wake)
    : events_(events), wake_(std::move(wake)) {
    try {
        for (unsigned i = 0; i < std::max(1u, validators); ++i)
            validators_.emplace_back([this] {
                pthread_setname_np(pthread_self(), "relay-validate");
                validate_loop();
            });
        writer_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "relay-write");
            write_loop();
        });
    } catch (...) {
        {
            const std::lock_guard<std::mutex> g(lock_);
            stopping_ = true;
        }
        work_.notify_all();
        ready_.notify_all();
        for (std::thread &t : validators_)
            t.join();
        throw;
    }
}

ingest::~ingest() {
    {
        const std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread &t : validators_)
        t.join();
    ready_.notify_all();
    writer_.join();
}

void ingest::push(std::vector<std::unique_ptr<ingest_job>> &jobs) {
    std::size_t bytes = 0;
    for (const auto &job : jobs) {
        job->charged = job->text.size();
        bytes += job->charged;
    }
    pending_bytes_ += bytes;
    const std::size_t n = jobs.size();
    {
        const std::lock_guard<std::mutex> g(lock_);
        for (auto &job : jobs) {
            to_validate_.push_back(job.get());
            ordered_.push_back(std::move(job));
        }
    }
    jobs.clear();
    if (n >= validators_.size())
        work_.notify_all();
    else
        for (std::size_t i = 0; i < n; ++i)
            work_.notify_one();
}

std::vector<std::unique_ptr<ingest_job>> ingest::take_answered() {
    std::vector<std::unique_ptr<ingest_job>> out;
    {
        const std::lock_guard<std::mutex> g(answered_lock_);
        out.swap(answered_);
    }
    std::size_t bytes = 0;
    for (const auto &j : out)
        bytes += j->charged;
    pending_bytes_ -= bytes;
    return out;
}

void ingest::validate_loop() {
    std::vector<ingest_job *> mine;
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
        work_.wait(lk, [this] { return !to_validate_.empty() || stopping_; });
        if (to_validate_.empty()) return; // stopping, and nothing left
        // A share of what waits, so that the lock is taken less often than
        // once an event and the others get work too.
        const std::size_t n =
            std::clamp<std::size_t>(to_validate_.size() / validators_.size(), 1, max_taken);
        mine.assign(to_validate_.begin(), to_validate_.begin() + static_cast<std::ptrdiff_t>(n));
        to_validate_.erase(to_validate_.begin(),
                           to_validate_.begin() + static_cast<std::ptrdiff_t>(n));
        lk.unlock();
        for (ingest_job *job : mine)
            validate(*job);
        lk.lock();
        for (ingest_job *job : mine)
            job->ready = true;
        newly_ready_ = true;
        ready_.notify_one();
    }
}

void ingest::write_loop() {
    std::vector<std::unique_ptr<ingest_job>> group;
    std::vector<put_item> items;
    std::vector<std::uint64_t> blocked; // connections with an earlier job unchecked
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
        ready_.wait(lk, [this] { return newly_ready_ || (stopping_ && ordered_.empty()); });
        newly_ready_ = false;
        if (ordered_.empty()) {
            if (stopping_) return;
            continue;
        }
        // Each connection's checked events up to its first unchecked one:
        // the events of one connection are stored in the order it sent them,
        // and one connection's slow event holds up no other.
        blocked.clear();
        auto kept = ordered_.begin();
        for (auto it = ordered_.begin(); it != ordered_.end(); ++it) {
            const std::uint64_t from = (*it)->connection;
            const bool waits = std::find(blocked.begin(), blocked.end(), from) != blocked.end();
            if (!waits && (*it)->ready && group.size() < max_group) {
                group.push_back(std::move(*it));
                continue;
            }
            if (!waits) blocked.push_back(from);
            // Checked but left for the next group: look again then.
            if (!waits && (*it)->ready) newly_ready_ = true;
            if (kept != it) *kept = std::move(*it);
            ++kept;
        }
        ordered_.erase(kept, ordered_.end());
        if (group.empty()) continue;
        lk.unlock();
        items.clear();
        for (const auto &j : group)
            if (j->store)
                items.push_back(
                    {j->message.event, j->event_text, put_result::failed, &j->prepared});
        events_.put_all(items);
        std::size_t next = 0;
        for (const auto &j : group)
            if (j->store) {
                j->serial = items[next].serial;
                answer_stored(*j, items[next++].result);
            }
        {
            const std::lock_guard<std::mutex> g(answered_lock_);
            for (auto &j : group)
                answered_.push_back(std::move(j));
        }
        group.clear();
        wake_();
        lk.lock();
    }
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
