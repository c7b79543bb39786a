#if NOSTR_WITH_RELAY

#include "relay/ingest.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <utility>

#include "nip001/events.hpp"
#include "nip001/key_cache.hpp"
#include "nip001/text/event_text.hpp"
#include "nip001_kinds/kinds.hpp"
#include "nip001_message/event_span.hpp"
#include "nip001_message/message.hpp"
#include "nostr/nip001.h"
#include "nostr/nip001_kinds.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"
#include "nostr_common/errors.hpp"
#include "relay/vanish.hpp"

namespace nostr::detail::relay {

namespace {

// A group stops growing here, so that the first events of a long burst are
// answered before the whole burst is written.
constexpr std::size_t max_group = 2048;
// The most events a validator takes at once.
constexpr std::size_t max_taken = 8;
// How often the writer looks for expired events.
constexpr std::chrono::seconds expiry_sweep{1};
// NIP-42's authentication events.
constexpr long auth_kind = 22242;

// The value of the first tag named name, or nullptr.
const char *tag_value(const cJSON *event, const char *name) {
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, cJSON_GetObjectItemCaseSensitive(event, "tags")) {
        const cJSON *first = cJSON_GetArrayItem(tag, 0);
        if (cJSON_IsString(first) && std::strcmp(first->valuestring, name) == 0) {
            const cJSON *value = cJSON_GetArrayItem(tag, 1);
            return cJSON_IsString(value) ? value->valuestring : "";
        }
    }
    return nullptr;
}

// NIP-40: a past time in the event's expiration tag.
bool has_expired(const cJSON *event) {
    const char *at = tag_value(event, "expiration");
    if (at == nullptr) return false;
    std::uint64_t when = 0;
    const char *end = at + std::strlen(at);
    const auto [stop, ec] = std::from_chars(at, end, when);
    return ec == std::errc{} && stop == end &&
           when <= static_cast<std::uint64_t>(std::time(nullptr));
}

// The answer for a valid event that the relay still does not take, or empty.
std::string refusal(const ingest_job &j, const cJSON *event, long kind) {
    if (kind == auth_kind) return "invalid: an AUTH event goes in an AUTH message";
    if (has_expired(event)) return "invalid: this event has expired";
    // NIP-70: a protected event ["-"] only from its authenticated author.
    if (tag_value(event, "-") != nullptr) {
        const char *pubkey =
            cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event, "pubkey"));
        if (j.author.empty())
            return "auth-required: this event may only be published by its author";
        if (pubkey == nullptr || j.author != pubkey)
            return "restricted: this event may only be published by its author";
    }
    return {};
}

// Parses (when the service thread has not) and validates one EVENT message,
// deciding its answer unless it is to be stored.
void validate(ingest_job &j) {
    const bool from_text = !j.parsed;
    if (!j.parsed) {
        const int rc = parse_message(j.text, NOSTR_FROM_CLIENT, j.message);
        if (rc != NOSTR_SUCCESS || j.message.type != NOSTR_MESSAGE_EVENT) {
            j.notice = true;
            j.reason = std::string("invalid: ") +
                       error_message(rc != NOSTR_SUCCESS ? rc : NOSTR_ERROR_INVALID_INPUT);
            return;
        }
        j.parsed = true;
    }
    const cJSON *event = j.message.event;
    const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event, "id"));
    j.id = id != nullptr ? id : "";
    if (j.auth) {
        const int code = check_event_text(j.text.data(), j.text.size()) != NOSTR_SUCCESS
                             ? NOSTR_ERROR_EVENT_INVALID_STRUCTURE
                             : validate_event(event, thread_key_cache());
        j.accepted = code == NOSTR_SUCCESS;
        if (!j.accepted) j.reason = std::string("invalid: ") + error_message(code);
        return;
    }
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
        code = check_event_text(j.text.data(), j.text.size()) != NOSTR_SUCCESS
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
        j.reason = std::string("invalid: ") + error_message(code);
        return;
    }
    // What is left of the message is not needed again.
    std::string().swap(j.text);
    const cJSON *kind = cJSON_GetObjectItemCaseSensitive(event, "kind");
    if (std::string why = refusal(j, event, static_cast<long>(kind->valuedouble)); !why.empty()) {
        j.reason = std::move(why);
        return;
    }
    if (kind_class(static_cast<long>(kind->valuedouble)) == NOSTR_KIND_EPHEMERAL) {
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
    case put_result::full:
        j.reason = "error: the store is full";
        break;
    case put_result::failed:
        j.reason = "error: the store refused the event";
        break;
    }
}

} // namespace

// NIP-40: what has expired leaves the store, and the search index, a
// thousand events a transaction.
void ingest::remove_expired() {
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    std::vector<std::string> removed;
    while (events_.remove_expired(now, 1000, removed) && !removed.empty()) {
        if (search_ != nullptr) unindex(removed);
        if (removed.size() < 1000) break;
        removed.clear();
    }
}

// The operator's write rules, on an event that validation let through.
void ingest::apply_rules(ingest_job &j, const write_rules &rules) {
    const cJSON *event = j.message.event;
    const char *pubkey = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event, "pubkey"));
    const cJSON *kind_item = cJSON_GetObjectItemCaseSensitive(event, "kind");
    const cJSON *created = cJSON_GetObjectItemCaseSensitive(event, "created_at");
    if (pubkey == nullptr || !cJSON_IsNumber(kind_item) || !cJSON_IsNumber(created)) return;
    const auto kind = static_cast<unsigned>(kind_item->valuedouble);
    const auto listed = [](const auto &list, const auto &value) {
        return std::binary_search(list.begin(), list.end(), value);
    };
    const std::string author(pubkey);
    std::string why;
    // NIP-62: whatever the key's standing here.
    const bool vanishing = kind == vanish_kind && asks_to_vanish(event, names_relay_);
    if (vanishing) {
        if (created->valuedouble > static_cast<double>(std::time(nullptr)) + 600)
            why = "invalid: a request to vanish cannot be dated in the future";
    } else if (listed(rules.denied_pubkeys, author) || listed(rules.denied_kinds, kind)) {
        why = "blocked: not accepted here";
    } else if (std::string refused = moderation_ != nullptr ? moderation_->refusal(event) : "";
               !refused.empty()) {
        // Checked again by the writer (screen), for decisions made meanwhile.
        why = std::move(refused);
    } else if ((!rules.allowed_pubkeys.empty() && !listed(rules.allowed_pubkeys, author)) ||
               (!rules.allowed_kinds.empty() && !listed(rules.allowed_kinds, kind))) {
        why = "restricted: not accepted here";
    } else if (rules.max_tags != 0 &&
               static_cast<std::size_t>(cJSON_GetArraySize(
                   cJSON_GetObjectItemCaseSensitive(event, "tags"))) > rules.max_tags) {
        why = "invalid: too many tags (at most " + std::to_string(rules.max_tags) + ")";
    } else {
        const double now = static_cast<double>(std::time(nullptr));
        const double at = created->valuedouble;
        if (rules.max_future_seconds > 0 &&
            at > now + static_cast<double>(rules.max_future_seconds))
            why = "invalid: created_at is too far in the future";
        else if (rules.max_past_seconds > 0 &&
                 at < now - static_cast<double>(rules.max_past_seconds))
            why = "invalid: created_at is too far in the past";
    }
    if (why.empty() && !vanishing && rules.events_per_pubkey > 0) {
        const std::lock_guard<std::mutex> g(authors_lock_);
        // A bucket is only a second or so of history: forgetting them all now
        // and then costs a burst at most.
        if (author_rates_.size() > 100000) author_rates_.clear();
        auto [bucket, fresh] = author_rates_.try_emplace(author);
        if (fresh) bucket->second.tokens = rules.events_per_pubkey;
        if (!bucket->second.take(rules.events_per_pubkey))
            why = "rate-limited: too many events from this key";
    }
    if (why.empty()) return;
    j.store = j.broadcast = j.accepted = false;
    j.reason = std::move(why);
}

// The write policy's verdicts on the events that validation let through: a
// rejected event is answered with the plugin's reason, a shadow-rejected one
// is answered as accepted and goes nowhere.
void ingest::judge(std::vector<std::unique_ptr<ingest_job>> &group) {
    std::vector<policy_request> requests;
    std::vector<ingest_job *> asked;
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    for (const auto &j : group) {
        if (!j->store && !j->broadcast) continue;
        const bool ip6 = j->source.find(':') != std::string::npos;
        const policy_source from = j->from_relay ? j->relay_source
                                   : ip6         ? policy_source::ip6
                                                 : policy_source::ip4;
        requests.push_back({j->id, j->event_text, now, from, j->source});
        asked.push_back(j.get());
    }
    if (requests.empty()) return;
    const std::vector<policy_verdict> verdicts = policy_->judge(requests);
    for (std::size_t i = 0; i < asked.size(); ++i) {
        ingest_job &j = *asked[i];
        const policy_verdict &v = verdicts[i];
        if (metrics_ != nullptr)
            ++(v.action == policy_action::accept   ? metrics_->policy_accepted
               : v.action == policy_action::reject ? metrics_->policy_rejected
                                                   : metrics_->policy_shadowed);
        if (v.action == policy_action::accept) continue;
        j.store = j.broadcast = false;
        j.accepted = v.action == policy_action::shadow_reject;
        if (j.accepted) continue;
        // A reason without one of NIP-01's prefixes gets blocked:.
        const std::size_t colon = v.msg.find(':');
        const bool prefixed = colon != std::string::npos && colon > 0 && v.msg.find(' ') > colon;
        j.reason = prefixed
                       ? v.msg
                       : "blocked: " + (v.msg.empty() ? std::string("not allowed here") : v.msg);
    }
}

// What the group stored joins the search index, and what it removed (the
// versions replaced, the events deleted) leaves it.
void ingest::index_for_search(const std::vector<std::unique_ptr<ingest_job>> &group,
                              const std::vector<put_item> &items) {
    std::vector<search_entry> added;
    std::vector<std::string> removed;
    std::size_t next = 0;
    for (const auto &j : group) {
        if (!j->store) continue;
        const put_item &item = items[next++];
        if (item.result != put_result::stored) continue;
        const cJSON *content = cJSON_GetObjectItemCaseSensitive(j->message.event, "content");
        if (cJSON_IsString(content))
            added.push_back(
                {j->id, static_cast<std::int64_t>(j->prepared.created_at), content->valuestring});
        removed.insert(removed.end(), item.removed.begin(), item.removed.end());
    }
    // The store holds the events whatever becomes of the index, which can be
    // made again from the store.
    // Added first: what the group removed may have been stored in it.
    if (!added.empty()) search_->add(added);
    if (!removed.empty()) unindex(removed);
}

// Takes the events of these texts out of the search index, by the content
// they were indexed under.
void ingest::unindex(const std::vector<std::string> &texts) {
    search_->remove_texts(texts);
}

void ingest::set_rules(write_rules rules) {
    auto next = std::make_shared<const write_rules>(std::move(rules));
    const std::lock_guard<std::mutex> g(lock_);
    rules_ = std::move(next);
}

void ingest::run_on_writer(writer_task task) {
    {
        const std::lock_guard<std::mutex> g(lock_);
        tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
}

void ingest::run_tasks() {
    std::deque<writer_task> tasks;
    {
        const std::lock_guard<std::mutex> g(lock_);
        tasks.swap(tasks_);
    }
    std::vector<std::string> removed;
    for (writer_task &t : tasks)
        t(events_, removed);
    if (search_ != nullptr && !removed.empty()) unindex(removed);
    wake_();
}

// The operator's live decisions, in the writer so that none is passed by an
// event checked before it was made: requests to vanish first (an older event
// of the key in the same group is refused too), then each event's refusal.
void ingest::screen(std::vector<std::unique_ptr<ingest_job>> &group) {
    std::vector<std::string> removed;
    for (const auto &j : group) {
        if (!j->store || j->prepared.kind != vanish_kind ||
            !asks_to_vanish(j->message.event, names_relay_))
            continue;
        if (!honour_vanish(events_, *moderation_, j->message.event, j->event_text, removed))
            j->reason = "error: the store failed to remove every event";
        else
            j->accepted = true;
        j->store = j->broadcast = false;
    }
    if (search_ != nullptr && !removed.empty()) unindex(removed);
    for (const auto &j : group) {
        if (!j->store && !j->broadcast) continue;
        std::string why = moderation_->refusal(j->message.event);
        if (why.empty()) continue;
        j->store = j->broadcast = j->accepted = false;
        j->reason = std::move(why);
    }
}

unsigned usable_cores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

ingest::ingest(event_store &events, unsigned validators, std::function<void()> wake,
               policy_plugin *policy, search_index *search, write_rules rules)
    : events_(events), wake_(std::move(wake)), policy_(policy), search_(search),
      rules_(std::make_shared<const write_rules>(std::move(rules))) {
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
        const std::shared_ptr<const write_rules> rules = rules_;
        to_validate_.erase(to_validate_.begin(),
                           to_validate_.begin() + static_cast<std::ptrdiff_t>(n));
        lk.unlock();
        for (ingest_job *job : mine) {
            validate(*job);
            if (job->store || job->broadcast) apply_rules(*job, *rules);
        }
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
    auto swept = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
        ready_.wait_for(lk, expiry_sweep, [this] {
            return newly_ready_ || !tasks_.empty() || (stopping_ && ordered_.empty());
        });
        newly_ready_ = false;
        if (!tasks_.empty()) {
            lk.unlock();
            run_tasks();
            lk.lock();
        }
        if (std::chrono::steady_clock::now() - swept >= expiry_sweep) {
            lk.unlock();
            remove_expired();
            swept = std::chrono::steady_clock::now();
            lk.lock();
        }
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
        if (moderation_ != nullptr) screen(group);
        if (policy_ != nullptr) judge(group);
        items.clear();
        for (const auto &j : group)
            if (j->store)
                items.push_back(
                    {j->message.event, j->event_text, put_result::failed, &j->prepared});
        events_.put_all(items);
        std::size_t next = 0;
        std::string down; // why the database is out of reach, when a write failed
        for (const auto &j : group)
            if (j->store) {
                j->serial = items[next].serial;
                const put_result r = items[next++].result;
                answer_stored(*j, r);
                if (r == put_result::failed && down.empty()) down = events_.unavailable();
                if (r == put_result::failed && !down.empty()) j->reason = "error: " + down;
            }
        if (search_ != nullptr) index_for_search(group, items);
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
