// The relay's links to other relays: a live subscription to each relay it
// streams from, and a NIP-77 reconciliation on a schedule with each relay it
// syncs from, on a thread per link. What they bring goes through the EVENT
// pipeline as a client's EVENT does, with no answer to send; connections
// that fail are made again after waits that double.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_relay.h"
#include "relay/event_store.hpp"
#include "relay/ingest.hpp"

namespace nostr::detail::relay {

struct peer_settings {
    std::vector<std::string> stream_from, sync_from; // ws:// or wss:// URLs
    std::chrono::seconds sync_every{3600};
    std::string filter = "{}"; // one filter's JSON: what is taken from peers
    std::string self_tag;      // this relay's subscription id upstream (peer_tag of its URL)
    std::size_t max_records = 1000000; // records of one reconciliation, at most
    std::chrono::milliseconds first_wait{1000}, longest_wait{30000}; // between attempts
    int timeout_ms = 10000;                                          // each wait for a peer
};

// The subscription id a relay known by url takes on its peers; an event that
// came from that relay is not sent to subscriptions of that id. Hosts
// compared without case, the port made explicit, trailing "/" ignored.
// Empty for a URL that is not ws:// or wss://.
std::string peer_tag(std::string_view url);

// The settings the relay's options give (NOSTR_SUCCESS), with self_url the
// URL this relay is known by; NOSTR_ERROR_INVALID_INPUT for a URL or filter
// that cannot be used. None of streams or syncs when the lists are empty.
int peer_settings_of(const nostr_relay_options &options, std::string_view self_url,
                     peer_settings &out);

class peer_links {
  public:
    // False from valid() when a URL or the filter is not usable.
    peer_links(event_store &events, ingest &pipeline, peer_settings settings);
    // Stops every link (each within one wait for its peer) and joins.
    ~peer_links();
    peer_links(const peer_links &) = delete;
    peer_links &operator=(const peer_links &) = delete;

    bool valid() const noexcept { return valid_; }
    // Starts the threads; call once, when valid().
    void start();

  private:
    struct link {
        std::string url, tag;
        bool sync_due = true; // for a sync link: reconcile at the next chance
    };

    void stream_loop(link &l);
    void sync_loop(link &l);
    // One reconciliation and the fetch of what it found missing; false on a
    // failure of the peer.
    bool sync_once(const link &l);
    // Hands jobs to the pipeline once it has room.
    void submit(std::vector<std::unique_ptr<ingest_job>> &jobs);
    std::unique_ptr<ingest_job> job_for(const link &l, std::string event_text,
                                        policy_source source) const;
    void request_sync(std::string_view url);
    // Waits for d (or a sync request for l, when given); false once stopping.
    bool wait(std::chrono::steady_clock::duration d, link *l = nullptr);
    bool stopping();

    event_store &events_;
    ingest &pipeline_;
    peer_settings settings_;
    json_ptr filter_;
    bool valid_ = true;
    std::vector<std::unique_ptr<link>> streams_, syncs_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace nostr::detail::relay
