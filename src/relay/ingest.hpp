// The relay's path for EVENT messages, off the service thread: a pool of
// threads parses and validates each message, and one writer thread stores
// whatever has been validated in one LMDB transaction, so that one sync
// covers a group of events while the pool goes on with the next ones.
// Each connection's events are stored in the order it sent them (those of
// different connections may pass each other, as they could on the network),
// and a group gives each event the answer it would have had alone after the
// ones before it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "nip001_message/message.hpp"
#include "nostr/nip001_message.h"
#include "relay/event_store.hpp"
#include "relay/metrics.hpp"
#include "relay/moderation.hpp"
#include "relay/policy_plugin.hpp"
#include "relay/rate_bucket.hpp"
#include "relay/search_index.hpp"

namespace nostr::detail::relay {

// What the operator allows of a valid event, beside the kind rules; zero and
// empty lists allow everything.
struct write_rules {
    std::size_t max_tags = 0;
    std::int64_t max_future_seconds = 0; // created_at at most this far ahead of the clock
    std::int64_t max_past_seconds = 0;   // nor this far behind it
    double events_per_pubkey = 0;        // per second, bursts as large
    std::vector<std::string> allowed_pubkeys, denied_pubkeys; // hex, sorted
    std::vector<unsigned> allowed_kinds, denied_kinds;        // sorted
};

// One EVENT message on its way from a connection to its answer, or an AUTH
// message whose event is checked here (its signature is the costly part)
// and the rest by the service thread.
struct ingest_job {
    ingest_job() = default;
    ~ingest_job() { release_message(message); }
    ingest_job(const ingest_job &) = delete;
    ingest_job &operator=(const ingest_job &) = delete;

    // Set by the service thread.
    std::uint64_t connection = 0;
    std::string text;    // the message as received
    bool parsed = false; // message holds its parse already
    bool rate_limited = false;
    bool auth = false;  // an AUTH message, parsed: accepted when its event is valid
    std::string author; // the connection's authenticated pubkey (hex), or empty
    std::string source; // the peer's address, for the write policy
    // From another relay (stream or sync, source its URL): never sent back
    // to the subscription that relay holds here, named peer_tag.
    bool from_relay = false;
    policy_source relay_source = policy_source::stream;
    std::string peer_tag;
    std::chrono::steady_clock::time_point received{};
    nostr_message message{};

    // The answer: a NOTICE with reason, or an OK for id.
    bool notice = false;
    std::string id;
    bool accepted = false;
    std::string reason;
    // The event to store (when store) and to send to live subscriptions
    // (when broadcast): message.event, printed as event_text.
    bool store = false;
    bool broadcast = false;
    std::string event_text;
    prepared_event prepared;  // when store
    std::uint64_t serial = 0; // once stored

    bool ready = false;      // validated; guarded by the pipeline's lock
    std::size_t charged = 0; // counted in pending_bytes
};

class ingest {
  public:
    // Starts `validators` threads (at least one) and the writer. wake is
    // called from the writer after each group; it must be safe to call from
    // any thread.
    // policy, when not null, judges every event that passed validation before
    // it is stored or sent on; search, when not null, is kept in step with what
    // the store holds. Both must outlive the pipeline.
    ingest(event_store &events, unsigned validators, std::function<void()> wake,
           policy_plugin *policy = nullptr, search_index *search = nullptr, write_rules rules = {});
    // Finishes every job queued (its answer is not delivered) and joins.
    ~ingest();
    ingest(const ingest &) = delete;
    ingest &operator=(const ingest &) = delete;

    // Takes the jobs (leaving jobs empty).
    void push(std::vector<std::unique_ptr<ingest_job>> &jobs);
    // The jobs answered since the last call, each connection's in the order
    // they were pushed.
    std::vector<std::unique_ptr<ingest_job>> take_answered();
    // Counts the write policy's verdicts there; set before the first push.
    void count_in(relay_metrics *metrics) noexcept { metrics_ = metrics; }
    // The operator's live decisions, checked by the writer on every event,
    // and requests to vanish (relay/vanish.hpp) honoured for the relay that
    // names_relay recognises; set before the first push.
    void moderate(moderation *m, std::function<bool(const char *)> names_relay) {
        moderation_ = m;
        names_relay_ = std::move(names_relay);
    }
    // Replaces the write rules for the events validated from now on.
    void set_rules(write_rules rules);
    // Runs task on the writer's thread between two groups (the store is
    // written by that thread only); what it removes from the store leaves
    // the search index too. Tasks run in the order given.
    using writer_task = std::function<void(event_store &, std::vector<std::string> &removed)>;
    void run_on_writer(writer_task task);

    // The bytes of messages pushed and not yet taken back.
    std::size_t pending_bytes() const noexcept { return pending_bytes_.load(); }

  private:
    void apply_rules(ingest_job &j, const write_rules &rules);
    void screen(std::vector<std::unique_ptr<ingest_job>> &group);
    void run_tasks();
    void remove_expired();
    void unindex(const std::vector<std::string> &texts);
    void validate_loop();
    void write_loop();

    void judge(std::vector<std::unique_ptr<ingest_job>> &group);
    void index_for_search(const std::vector<std::unique_ptr<ingest_job>> &group,
                          const std::vector<put_item> &items);

    event_store &events_;
    std::function<void()> wake_;
    policy_plugin *policy_;
    search_index *search_;
    std::shared_ptr<const write_rules> rules_; // guarded by lock_
    relay_metrics *metrics_ = nullptr;
    moderation *moderation_ = nullptr;
    std::function<bool(const char *)> names_relay_;
    std::deque<writer_task> tasks_; // guarded by lock_
    std::mutex authors_lock_;       // for author_rates_
    std::unordered_map<std::string, rate_bucket> author_rates_;
    std::atomic<std::size_t> pending_bytes_{0};

    std::mutex lock_;
    std::condition_variable work_;                    // for the validators
    std::condition_variable ready_;                   // for the writer
    std::deque<std::unique_ptr<ingest_job>> ordered_; // pushed, not yet written
    std::deque<ingest_job *> to_validate_;
    bool newly_ready_ = false; // a job was checked since the writer last looked
    bool stopping_ = false;

    std::mutex answered_lock_;
    std::vector<std::unique_ptr<ingest_job>> answered_;

    std::vector<std::thread> validators_;
    std::thread writer_;
};

// The number of cores this process may run on (at least 1).
unsigned usable_cores() noexcept;

} // namespace nostr::detail::relay
