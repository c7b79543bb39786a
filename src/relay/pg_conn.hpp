// libpq for the relay's PostgreSQL store: owned connections and results,
// statements with parameters, binary columns, and a pool of connections to
// one server that reconnects with back-off when the server goes away.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>

namespace nostr::detail::relay::pg {

struct result_deleter {
    void operator()(PGresult *r) const noexcept { PQclear(r); }
};
using result = std::unique_ptr<PGresult, result_deleter>;

struct conn_deleter {
    void operator()(PGconn *c) const noexcept { PQfinish(c); }
};
using conn = std::unique_ptr<PGconn, conn_deleter>;

// Whether a libpq connection URI is one the relay takes: postgresql:// or
// postgres://, parsed by libpq, with no password in it (a password on the
// command line is visible to every user of the machine; it belongs in a
// passfile). why is set when not.
bool is_uri(std::string_view where) noexcept;
bool check_uri(const std::string &uri, std::string &why);

// Connects, with synchronous_commit on for this session (so that COMMIT
// returns only once the commit is durable, whatever the server's default).
// Null, with why set, on failure.
conn connect(const std::string &uri, std::string &why);

// A statement with text parameters (nullptr: NULL) whose results come in
// binary; binary_params marks those given as raw bytes (bytea).
struct params {
    std::vector<std::string> values;
    std::vector<bool> is_null, binary;
    params &text(std::string v);
    params &bytes(std::string v);
    params &null();
};
result exec(PGconn *c, const char *sql, const params &p = {});
// The same sent without waiting (pipeline mode); false when it cannot be.
bool send(PGconn *c, const char *sql, const params &p);
bool ok(const result &r) noexcept; // a command or a query that succeeded

// Binary columns of row i.
std::int64_t int8_at(const PGresult *r, int row, int col) noexcept;
std::int32_t int4_at(const PGresult *r, int row, int col) noexcept;
std::string_view bytes_at(const PGresult *r, int row, int col) noexcept;

// '\x...' as a bytea literal, for values put into a statement's text.
std::string bytea_literal(std::string_view bytes);
std::string hex(std::string_view bytes);

// Connections to one server for any thread: taken and given back, a broken
// one dropped. After a failed connect the next is tried only once a wait has
// passed, from 100 ms doubling up to 5 s, so that a server that is down
// costs each request a check, not a connect.
class pool {
  public:
    explicit pool(std::string uri) : uri_(std::move(uri)) {}
    conn take(std::string &why);
    void give(conn c); // dropped when broken
    const std::string &uri() const noexcept { return uri_; }

  private:
    std::string uri_;
    std::mutex lock_;
    std::vector<conn> idle_;
    std::chrono::steady_clock::time_point next_try_{};
    std::chrono::milliseconds wait_{0};
    std::string last_why_;
};

} // namespace nostr::detail::relay::pg
