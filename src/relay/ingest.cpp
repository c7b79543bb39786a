#if NOSTR_WITH_RELAY

#include "relay/ingest.hpp"

#include <sched.h>

#include <algorithm>
#include <memory>

#include "nip001/events.hpp"
#include "nip001/key_cache.hpp"
#include "nostr/nip001.h"
#include "nostr/nip001_kinds.h"
#include "nostr/nostr_common.h"

namespace nostr::detail::relay {

namespace {

// A group stops growing here, so that the first events of a long burst are
// answered before the whole burst is written.
constexpr std::size_t max_group = 2048;

// Parses (when the service thread has not) and validates one EVENT message,
// deciding its answer unless it is to be stored.
void validate(ingest_job &j) {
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
    // The tree cannot show an escaped NUL; the text of the message can.
    int code = nostr_check_event_text(j.text.data(), j.text.size()) != NOSTR_SUCCESS
                   ? NOSTR_ERROR_EVENT_INVALID_STRUCTURE
                   : validate_event(event, thread_key_cache());
    if (code != NOSTR_SUCCESS) {
        j.reason = std::string("invalid: ") + nostr_strerror(code);
        return;
    }
    const std::unique_ptr<char, decltype(&cJSON_free)> printed(cJSON_PrintUnformatted(event),
                                                               &cJSON_free);
    if (!printed) {
        j.reason = "error: out of memory";
        return;
    }
    j.event_text = printed.get();
    // What is left of the message is not needed again.
    std::string().swap(j.text);
    const cJSON *kind = cJSON_GetObjectItemCaseSensitive(event, "kind");
    if (nostr_kind_class(static_cast<long>(kind->valuedouble)) == NOSTR_KIND_EPHEMERAL) {
        j.accepted = true;
        j.broadcast = true;
        return;
    }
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
            validators_.emplace_back([this] { validate_loop(); });
        writer_ = std::thread([this] { write_loop(); });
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

void ingest::push(std::unique_ptr<ingest_job> job) {
    job->charged = job->text.size();
    pending_bytes_ += job->charged;
    {
        const std::lock_guard<std::mutex> g(lock_);
        to_validate_.push_back(job.get());
        ordered_.push_back(std::move(job));
    }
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
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
        work_.wait(lk, [this] { return !to_validate_.empty() || stopping_; });
        if (to_validate_.empty()) return; // stopping, and nothing left
        ingest_job *job = to_validate_.front();
        to_validate_.pop_front();
        lk.unlock();
        validate(*job);
        lk.lock();
        job->ready = true;
        if (ordered_.front().get() == job) ready_.notify_one();
    }
}

void ingest::write_loop() {
    std::vector<std::unique_ptr<ingest_job>> group;
    std::vector<put_item> items;
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
        ready_.wait(lk, [this] {
            return (!ordered_.empty() && ordered_.front()->ready) ||
                   (stopping_ && ordered_.empty());
        });
        if (ordered_.empty()) return;
        while (!ordered_.empty() && ordered_.front()->ready && group.size() < max_group) {
            group.push_back(std::move(ordered_.front()));
            ordered_.pop_front();
        }
        lk.unlock();
        items.clear();
        for (const auto &j : group)
            if (j->store) items.push_back({j->message.event, j->event_text});
        events_.put_all(items);
        std::size_t next = 0;
        for (const auto &j : group)
            if (j->store) answer_stored(*j, items[next++].result);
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
