// The live events of the other relay processes on one database: LISTEN on
// nostr_events, each notice's id fetched and handed to the relay. A lost
// connection is made again with back-off; once it is, the events stored
// meanwhile are read by serial, so that no live subscriber misses one.
#if NOSTR_WITH_RELAY

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "relay/pg_store.hpp"

namespace nostr::detail::relay {

namespace {

// The most serials remembered as seen.
constexpr std::size_t seen_capacity = 65536;
// How far below the highest serial seen a re-read begins: a transaction that
// took its serial earlier may commit later.
constexpr std::uint64_t reread_margin = 4096;
// The most events waiting to be taken.
constexpr std::size_t max_waiting = 100000;
// The most events one re-read hands over.
constexpr int reread_limit = 100000;

} // namespace

void pg_store::remember(std::uint64_t serial) {
    if (!seen_.insert(serial).second) return;
    seen_order_.push_back(serial);
    if (seen_order_.size() > seen_capacity) {
        seen_.erase(seen_order_.front());
        seen_order_.pop_front();
    }
    watermark_ = std::max(watermark_, serial);
}

// Rows of (serial, text) to hand over, those seen already left out.
void pg_store::deliver(const PGresult *rows) {
    // The relay is woken under the lock, so that once on_foreign({}) has
    // returned no wake of the relay's is under way.
    {
        const std::lock_guard<std::mutex> g(foreign_lock_);
        for (int row = 0; row < PQntuples(rows); ++row) {
            const auto serial = static_cast<std::uint64_t>(pg::int8_at(rows, row, 0));
            if (seen_.count(serial) != 0) continue;
            remember(serial);
            // Nobody taking them (no relay on this store) keeps none.
            if (foreign_.size() < max_waiting)
                foreign_.push_back({serial, std::string(pg::bytes_at(rows, row, 1))});
        }
        if (!foreign_.empty() && wake_) wake_();
    }
}

std::vector<foreign_event> pg_store::take_foreign() {
    const std::lock_guard<std::mutex> g(foreign_lock_);
    return std::move(foreign_);
}

void pg_store::on_foreign(std::function<void()> wake) {
    const std::lock_guard<std::mutex> g(foreign_lock_);
    wake_ = std::move(wake);
}

// Listens on c until it breaks or the store stops; true when stopping.
bool pg_store::listen_once(pg::conn &c, std::uint64_t margin) {
    PGconn *pc = c.get();
    if (!pg::ok(pg::exec(pc, "LISTEN nostr_events"))) return false;
    {
        std::uint64_t from = 0;
        {
            const std::lock_guard<std::mutex> g(foreign_lock_);
            from = watermark_ > margin ? watermark_ - margin : 0;
        }
        const pg::result r =
            pg::exec(pc,
                     "SELECT serial, text FROM nostr_events WHERE serial > $1::bigint "
                     "ORDER BY serial LIMIT $2::bigint",
                     pg::params().text(std::to_string(from)).text(std::to_string(reread_limit)));
        if (!pg::ok(r)) return false;
        deliver(r.get());
    }
    for (;;) {
        {
            const std::lock_guard<std::mutex> g(stop_lock_);
            if (stopping_) return true;
        }
        pollfd p{PQsocket(pc), POLLIN, 0};
        if (p.fd < 0) return false;
        const int ready = ::poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0 && PQconsumeInput(pc) == 0) return false;
        std::string ids;
        {
            const std::lock_guard<std::mutex> g(foreign_lock_);
            while (PGnotify *n = PQnotifies(pc)) {
                const bool ours = own_backends_.count(n->be_pid) != 0;
                const std::string_view id = n->extra != nullptr ? n->extra : "";
                if (!ours && id.size() == 64 &&
                    id.find_first_not_of("0123456789abcdef") == std::string_view::npos) {
                    if (!ids.empty()) ids.push_back(',');
                    ids.append(id);
                }
                PQfreemem(n);
            }
        }
        if (ids.empty()) continue;
        const pg::result r =
            pg::exec(pc,
                     "SELECT serial, text FROM nostr_events WHERE id IN (SELECT decode(x, 'hex') "
                     "FROM unnest(string_to_array($1::text, ',')) x) ORDER BY serial",
                     pg::params().text(std::move(ids)));
        if (!pg::ok(r)) return false;
        deliver(r.get());
    }
}

void pg_store::listen_loop() {
    std::chrono::milliseconds wait(100);
    // What was stored between the open and the first LISTEN is read from
    // the serial the open saw; after a loss, from below the highest seen.
    std::uint64_t margin = 0;
    for (;;) {
        std::string why;
        pg::conn c = pg::connect(writers_.uri(), why);
        if (c) {
            if (listen_once(c, margin)) return;
            margin = reread_margin;
            wait = std::chrono::milliseconds(100);
        }
        std::unique_lock<std::mutex> lk(stop_lock_);
        if (stop_changed_.wait_for(lk, wait, [this] { return stopping_; })) return;
        wait = std::min(2 * wait, std::chrono::milliseconds(5000));
    }
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
