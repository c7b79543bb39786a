// The relay's event store on a PostgreSQL server (libpq), which several
// relay processes may share. Writes go to the primary, each group in one
// transaction that holds the advisory lock of each author it writes (taken
// in order, so that two groups never wait on each other in a circle); the
// kind rules, NIP-09 and NIP-40 run in the database (nostr_put, see
// relay/pg_schema.cpp) with the same outcomes as the LMDB store. Each stored
// event is announced on the channel nostr_events (NOTIFY, its id in hex),
// delivered only when the transaction commits; every relay process listens
// and hands the events of the others to its live subscriptions. Reads (REQ,
// COUNT, NEG-OPEN) may go to a standby instead.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "relay/event_store.hpp"
#include "relay/pg_conn.hpp"

namespace nostr::detail::relay {

class pg_store final : public event_store {
  public:
    ~pg_store() override;

    // Connects to uri (and read_uri, when not empty, for the reads), creates
    // or brings up the schema, and starts listening for the other processes'
    // events (when listen). Null, with why set to one line, on failure.
    static std::unique_ptr<pg_store> open(const std::string &uri, const std::string &read_uri,
                                          bool listen, std::string &why);

    void put_all(std::span<put_item> items) override;
    bool remove_expired(std::uint64_t now, std::size_t max_events,
                        std::vector<std::string> &removed) override;
    std::unique_ptr<event_query> start_query(std::span<const cJSON *const> filters,
                                             event_query::mode m, std::size_t max_limit,
                                             std::size_t budget) override;
    bool
    records_of(std::span<const std::uint64_t> serials,
               std::vector<std::pair<std::uint64_t, std::array<std::uint8_t, 32>>> &out) override;
    bool text_by_id(const std::uint8_t *id, std::string &text) override;
    std::uint64_t size_bytes() const override;
    std::uint64_t commits() const override { return commits_.load(); }
    bool each_text(const std::function<bool(std::string_view)> &f) override;
    bool count_kinds(std::vector<std::pair<unsigned, std::uint64_t>> &out) override;
    std::vector<foreign_event> take_foreign() override;
    void on_foreign(std::function<void()> wake) override;
    std::string unavailable() const override;

    // The operator's settings, in nostr_settings; the primary's.
    bool put_setting(std::string_view key, std::string_view value) override;
    bool erase_setting(std::string_view key) override;
    bool each_setting(const std::function<void(std::string_view, std::string_view)> &f) override;
    bool remove_matching(std::span<const cJSON *const> filters,
                         std::vector<std::string> &removed) override;

    // For pg_query: a connection for reading (from the primary when
    // primary), and back (a broken one dropped).
    pg::conn take_reader(bool primary, std::string &why) {
        return (primary ? writers_ : readers_).take(why);
    }
    void give_reader(bool primary, pg::conn c) {
        (primary ? writers_ : readers_).give(std::move(c));
    }

  private:
    pg_store(const std::string &uri, const std::string &read_uri);
    struct pending; // one item's statement and outcome
    bool write_group(std::span<pending> group, bool &broken);
    static bool send_puts(PGconn *c, std::span<pending> group);
    bool writer_ready();
    void listen_loop();
    bool listen_once(pg::conn &c, std::uint64_t margin);
    void deliver(const PGresult *rows);
    void remember(std::uint64_t serial); // under foreign_lock_

    pg::pool writers_, readers_;
    // The writer's connection, for put_all and remove_expired.
    std::mutex write_lock_;
    pg::conn writer_;
    std::atomic<std::uint64_t> commits_{0};
    std::atomic<std::uint64_t> size_{0}; // the tables' bytes, as the writer last read them
    std::chrono::steady_clock::time_point next_size_{};
    mutable std::mutex state_lock_;
    std::string unavailable_; // why the last write could not reach the database

    // Events from the other processes, and what was seen (stored here, or
    // delivered) so that the read after a reconnection skips it.
    std::mutex foreign_lock_;
    std::vector<foreign_event> foreign_;
    std::function<void()> wake_;
    std::unordered_set<std::uint64_t> seen_;
    std::deque<std::uint64_t> seen_order_;
    std::uint64_t watermark_ = 0; // the highest serial seen
    std::set<int> own_backends_;  // the writer's server processes, whose notices are ours
    std::mutex stop_lock_;
    std::condition_variable stop_changed_;
    bool stopping_ = false;
    std::thread listener_;
};

} // namespace nostr::detail::relay
