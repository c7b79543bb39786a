/*
 * Opens libpq sessions, runs statements on them, decodes binary result columns and keeps idle
 * sessions for reuse. pool::take hands out an idle session or makes one through connect, and the
 * caller has it to itself until give takes it back. exec and send pass their parameters through
 * with_params and ask for binary results, the form that int8_at and int4_at decode. The pool's
 * idle list and back-off state are shared between threads under its mutex.
 */
#if NOSTR_WITH_RELAY

#include "relay/pg_conn.hpp"

#include <algorithm>
#include <cstring>

#include "crypto/byte_order.hpp"
#include "crypto/hex.hpp"

namespace nostr::detail::relay::pg {

bool is_uri(std::string_view where) noexcept {
    return where.starts_with("postgresql://") || where.starts_with("postgres://");
}

// The prefix is tested first because PQconninfoParse also accepts keyword=value strings, which
// would otherwise pass.
bool check_uri(const std::string &uri, std::string &why) {
    if (!is_uri(uri)) {
        why = "not a postgresql:// URI";
        return false;
    }
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(uri.c_str(), &error);
    if (options == nullptr) {
        std::string text = error != nullptr ? error : "out of memory";
        // error may still be null here, when libpq ran out of memory; PQfreemem accepts that.
        PQfreemem(error);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        why = "malformed database URI: " + text;
        return false;
    }
    bool password = false;
    // The array ends at a null keyword, and an option that was not given has a null val. Looking
    // at the parsed options finds a password written as user:word@host as well as one written as
    // password=. An empty one counts as none.
    for (const PQconninfoOption *o = options; o->keyword != nullptr; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && *o->val != '\0')
            password = true;
    PQconninfoFree(options);
    if (password) {
        why = "the database URI holds a password: put it in a passfile (PGPASSFILE, or "
              "passfile= in the URI) instead";
        return false;
    }
    return true;
}

namespace {

// Makes a libpq message fit one line: "a\nb\n" becomes "a b", and null becomes an empty string.
std::string one_line(const char *message) {
    std::string text = message != nullptr ? message : "";
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\t', ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

conn connect(const std::string &uri, std::string &why) {
    // A server out of reach is given up after 5 s unless the URI says
    // otherwise (it is read after, and wins).
    const char *const keywords[] = {"connect_timeout", "dbname", nullptr};
    const char *const values[] = {"5", uri.c_str(), nullptr};
    // The final 1 makes libpq expand dbname as a connection string; with 0 the whole URI would be
    // a database name. A failed connect still returns an object, which holds the error text and
    // must be closed, so null means only that memory ran out.
    conn c(PQconnectdbParams(keywords, values, 1));
    if (!c) {
        why = "out of memory";
        return nullptr;
    }
    if (PQstatus(c.get()) != CONNECTION_OK) {
        why = "cannot connect to the database: " + one_line(PQerrorMessage(c.get()));
        return nullptr;
    }
    // The server's notices (a shutdown's warning) are not the relay's output.
    PQsetNoticeProcessor(
        c.get(), [](void *, const char *) {}, nullptr);
    // PQexec returns the last result of the string, and the server stops at the first error, so
    // one check covers all three settings.
    const result r(PQexec(c.get(), "SET synchronous_commit = on; SET client_encoding = 'UTF8'; "
                                   "SET client_min_messages = warning"));
    if (!ok(r)) {
        why = "cannot set up the database session: " + one_line(PQerrorMessage(c.get()));
        return nullptr;
    }
    return c;
}

params &params::text(std::string v) {
    values.push_back(std::move(v));
    is_null.push_back(false);
    binary.push_back(false);
    return *this;
}

params &params::bytes(std::string v) {
    values.push_back(std::move(v));
    is_null.push_back(false);
    binary.push_back(true);
    return *this;
}

// The empty value is a placeholder: the three vectors must stay of equal length, as with_params
// reads them by one index.
params &params::null() {
    values.emplace_back();
    is_null.push_back(true);
    binary.push_back(false);
    return *this;
}

namespace {

// Calls f(count, values, lengths, formats) with p as libpq takes parameters.
template <class F> auto with_params(const params &p, F &&f) {
    const std::size_t n = p.values.size();
    std::vector<const char *> v(n);
    std::vector<int> lengths(n), formats(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The pointers lead into p's own strings, so p must stay unchanged until f returns. libpq
        // ignores the length of a text parameter and reads it up to its terminating zero.
        v[i] = p.is_null[i] ? nullptr : p.values[i].data();
        lengths[i] = static_cast<int>(p.values[i].size());
        formats[i] = p.binary[i] ? 1 : 0;
    }
    return f(static_cast<int>(n), v.data(), lengths.data(), formats.data());
}

} // namespace

// No parameter types are given, so the server infers them, and a statement casts where that
// matters, as in $1::bigint.
result exec(PGconn *c, const char *sql, const params &p) {
    return with_params(p, [&](int n, const char *const *v, const int *lengths, const int *formats) {
        return result(PQexecParams(c, sql, n, nullptr, v, lengths, formats, 1));
    });
}

// True means only that the statement was queued; its outcome comes with the results, which the
// caller has to read.
bool send(PGconn *c, const char *sql, const params &p) {
    return with_params(p, [&](int n, const char *const *v, const int *lengths, const int *formats) {
        return PQsendQueryParams(c, sql, n, nullptr, v, lengths, formats, 1) == 1;
    });
}

bool ok(const result &r) noexcept {
    if (!r) return false;
    const ExecStatusType s = PQresultStatus(r.get());
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// Gives 0 for NULL and for a column that is not 8 bytes wide, so an int4 needs a cast to bigint in
// the statement. Where NULL must differ from 0, the statement has to coalesce it.
std::int64_t int8_at(const PGresult *r, int row, int col) noexcept {
    if (PQgetisnull(r, row, col) || PQgetlength(r, row, col) != 8) return 0;
    return static_cast<std::int64_t>(
        load_be64(reinterpret_cast<const unsigned char *>(PQgetvalue(r, row, col))));
}

std::int32_t int4_at(const PGresult *r, int row, int col) noexcept {
    if (PQgetisnull(r, row, col) || PQgetlength(r, row, col) != 4) return 0;
    return static_cast<std::int32_t>(
        load_be32(reinterpret_cast<const unsigned char *>(PQgetvalue(r, row, col))));
}

// The view points into r and ends with it; NULL gives an empty view.
std::string_view bytes_at(const PGresult *r, int row, int col) noexcept {
    return {PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col))};
}

// The buffer has one byte more than the digits, removed at the end: 32 bytes take 65, and 64
// remain.
std::string hex(std::string_view bytes) {
    std::string out(2 * bytes.size() + 1, '\0');
    to_hex(byte_view(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()),
           out.data());
    out.pop_back();
    return out;
}

// Only hex digits come between the quotes, so no byte of the value can end the literal. The bytes
// 01 ab give '\x01ab'::bytea.
std::string bytea_literal(std::string_view bytes) {
    return "'\\x" + hex(bytes) + "'::bytea";
}

conn pool::take(std::string &why) {
    const std::lock_guard<std::mutex> g(lock_);
    while (!idle_.empty()) {
        conn c = std::move(idle_.back());
        idle_.pop_back();
        // PQstatus tells what the client side last knew; a connection the server closed while it
        // was idle can still pass, and its next statement then fails.
        if (PQstatus(c.get()) == CONNECTION_OK) return c;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < next_try_) {
        why = last_why_;
        return nullptr;
    }
    conn c = connect(uri_, why);
    if (c) {
        wait_ = std::chrono::milliseconds(0);
        return c;
    }
    // From 0 the clamp gives 100 ms, then 200, 400 and so on to 3200, and 5000 from there on. A
    // connect that succeeds sets it back to 0.
    wait_ = std::clamp(2 * wait_, std::chrono::milliseconds(100), std::chrono::milliseconds(5000));
    next_try_ = now + wait_;
    last_why_ = why;
    return nullptr;
}

void pool::give(conn c) {
    // A session still inside a transaction or a running command is closed as c goes out of scope,
    // so the next taker does not inherit it.
    if (!c || PQstatus(c.get()) != CONNECTION_OK || PQtransactionStatus(c.get()) != PQTRANS_IDLE)
        return;
    const std::lock_guard<std::mutex> g(lock_);
    // Beyond 16 idle connections the one given back is closed instead.
    if (idle_.size() < 16) idle_.push_back(std::move(c));
}

} // namespace nostr::detail::relay::pg

#endif // NOSTR_WITH_RELAY
