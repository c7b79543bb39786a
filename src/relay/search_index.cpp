/*
 * Keeps a SQLite full-text index of event contents and turns a search string into event ids ranked
 * by relevance. The events table gives each 32-byte id a rowid, and the words table holds the FTS5
 * entry under that same rowid, so add and remove change both tables inside one transaction. Since
 * words keeps no text, a removal has to supply the content again, which remove_texts reads out of
 * the events' JSON. query passes the user's string through fts5_query_of, matches it and joins the
 * rowids back to ids.
 */
#if NOSTR_WITH_RELAY

#include "relay/search_index.hpp"

#include <array>

#include <sqlite3.h>

#include "crypto/hex.hpp"
#include "internal/types.hpp"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail::relay {
namespace {

using event_id = std::array<unsigned char, 32>;

bool id_of(std::string_view hex, event_id &id) noexcept {
    return hex.size() == 64 && from_public_hex(hex, id);
}

// A prepared statement, finalized when it goes.
class statement {
  public:
    statement(sqlite3 *db, const char *sql) noexcept {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~statement() { sqlite3_finalize(stmt_); }
    statement(const statement &) = delete;
    statement &operator=(const statement &) = delete;

    explicit operator bool() const noexcept { return stmt_ != nullptr; }
    sqlite3_stmt *get() const noexcept { return stmt_; }
    // SQLITE_STATIC makes SQLite keep the pointer and copy nothing, so the bytes must stay alive
    // and unchanged until the statement has run or the binding is cleared. bind_text has the same
    // rule.
    bool bind_blob(int at, const void *p, std::size_t n) noexcept {
        return sqlite3_bind_blob(stmt_, at, p, static_cast<int>(n), SQLITE_STATIC) == SQLITE_OK;
    }
    bool bind_text(int at, std::string_view text) noexcept {
        return sqlite3_bind_text64(stmt_, at, text.data(), text.size(), SQLITE_STATIC,
                                   SQLITE_UTF8) == SQLITE_OK;
    }
    bool bind_int(int at, std::int64_t v) noexcept {
        return sqlite3_bind_int64(stmt_, at, v) == SQLITE_OK;
    }
    int step() noexcept { return sqlite3_step(stmt_); }
    // sqlite3_reset leaves bindings in place, so they are cleared too; otherwise the statement
    // would still point at an id that goes out of scope with its loop turn.
    void reset() noexcept {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }

  private:
    sqlite3_stmt *stmt_ = nullptr;
};

// The index is derived from the store, which holds every promise of OK true,
// so its commits need not wait for the disk (WAL, synchronous NORMAL).
constexpr const char *schema = R"(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
CREATE TABLE IF NOT EXISTS events(rowid INTEGER PRIMARY KEY, id BLOB NOT NULL UNIQUE,
                                  created_at INTEGER NOT NULL);
CREATE VIRTUAL TABLE IF NOT EXISTS words
    USING fts5(content, content='', tokenize='unicode61 remove_diacritics 2');
)";

bool is_word_byte(unsigned char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

// `language:en`, `include:spam` and the like: a name of letters, a colon, a value.
bool is_extension(std::string_view token) noexcept {
    // `language:en` has its colon at 8 and passes, while `:en` and `note:` fail here. `10:30` and
    // `Re:cats` fail in the loop below, where digits and capitals are no part of a name, and are
    // searched as words.
    const std::size_t colon = token.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon + 1 == token.size() ||
        token[colon + 1] == '/')
        return false; // not an extension: a URL, or a word that ends in a colon
    for (std::size_t i = 0; i < colon; ++i)
        if (!((token[i] >= 'a' && token[i] <= 'z') || token[i] == '_')) return false;
    return true;
}

} // namespace

// Splits at spaces and control characters and joins the quoted tokens with spaces, which FTS5
// reads as AND. The search `cats language:en -- 5"` becomes `"cats" "5"""`: the extension goes,
// `--` has no word byte, and the inner quote is doubled.
std::string fts5_query_of(std::string_view search) {
    std::string query;
    std::size_t at = 0;
    while (at < search.size()) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and
        // pass for a space.
        while (at < search.size() && static_cast<unsigned char>(search[at]) <= ' ')
            ++at;
        std::size_t end = at;
        while (end < search.size() && static_cast<unsigned char>(search[end]) > ' ')
            ++end;
        const std::string_view token = search.substr(at, end - at);
        at = end;
        if (token.empty() || is_extension(token)) continue;
        bool has_word = false;
        for (const char c : token)
            has_word = has_word || is_word_byte(static_cast<unsigned char>(c));
        if (!has_word) continue;
        // A quoted FTS5 string is a phrase of the tokenizer's words, whatever
        // the operators or punctuation inside; a quote is written twice.
        if (!query.empty()) query += ' ';
        query += '"';
        for (const char c : token) {
            if (c == '"') query += '"';
            query += c;
        }
        query += '"';
    }
    return query;
}

std::unique_ptr<search_index> search_index::open(const std::string &path) {
    sqlite3 *db = nullptr;
    // SQLITE_OPEN_NOMUTEX leaves the connection without a lock of its own, so two threads must not
    // use one index at the same time. SQLite can hand back a connection even when opening fails,
    // hence the close.
    if (sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<search_index> index(new (std::nothrow) search_index(db));
    if (!index) {
        sqlite3_close(db);
        return nullptr;
    }
    // A relay and an import may write the same index: each waits its turn.
    sqlite3_busy_timeout(db, 10000);
    // Runs after the busy timeout is set, so that it too waits for a lock. On failure the
    // destructor closes db, which index owns by now.
    if (!index->run(schema)) return nullptr;
    return index;
}

search_index::~search_index() {
    sqlite3_close(db_);
}

bool search_index::run(const char *sql) const {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool search_index::add(std::span<const search_entry> entries) {
    statement add_id(db_, "INSERT OR IGNORE INTO events(id, created_at) VALUES(?1, ?2)");
    statement add_words(db_, "INSERT INTO words(rowid, content) VALUES(?1, ?2)");
    if (!add_id || !add_words || !run("BEGIN")) return false;
    for (const search_entry &e : entries) {
        event_id id;
        if (!id_of(e.id, id)) continue;
        if (!add_id.bind_blob(1, id.data(), id.size()) || !add_id.bind_int(2, e.created_at) ||
            add_id.step() != SQLITE_DONE) {
            run("ROLLBACK");
            return false;
        }
        add_id.reset();
        // INSERT OR IGNORE changes no row for a known id. Going on would take the rowid of some
        // earlier insert and file the words under the wrong event.
        if (sqlite3_changes(db_) == 0) continue; // indexed already
        if (!add_words.bind_int(1, sqlite3_last_insert_rowid(db_)) ||
            !add_words.bind_text(2, e.content) || add_words.step() != SQLITE_DONE) {
            run("ROLLBACK");
            return false;
        }
        add_words.reset();
    }
    // A failed COMMIT can leave the transaction open, which would make the next BEGIN fail, so it
    // is rolled back; the comma expression then yields false.
    return run("COMMIT") || (run("ROLLBACK"), false);
}

bool search_index::remove(std::span<const search_entry> entries) {
    statement find(db_, "SELECT rowid FROM events WHERE id = ?1");
    // The FTS5 'delete' command takes the words of the given content out of the index for this
    // rowid. The table has no text to compare with, so the content must be exactly what add was
    // given, or the index no longer agrees with its entries.
    statement drop_words(db_, "INSERT INTO words(words, rowid, content) VALUES('delete', ?1, ?2)");
    statement drop_id(db_, "DELETE FROM events WHERE rowid = ?1");
    if (!find || !drop_words || !drop_id || !run("BEGIN")) return false;
    for (const search_entry &e : entries) {
        event_id id;
        if (!id_of(e.id, id)) continue;
        if (!find.bind_blob(1, id.data(), id.size())) break;
        const int found = find.step();
        // The column has to be read before the reset, which ends its validity.
        const std::int64_t rowid = found == SQLITE_ROW ? sqlite3_column_int64(find.get(), 0) : 0;
        find.reset();
        if (found == SQLITE_DONE) continue; // never indexed
        if (found != SQLITE_ROW || !drop_words.bind_int(1, rowid) ||
            !drop_words.bind_text(2, e.content) || drop_words.step() != SQLITE_DONE ||
            !drop_id.bind_int(1, rowid) || drop_id.step() != SQLITE_DONE) {
            run("ROLLBACK");
            return false;
        }
        drop_words.reset();
        drop_id.reset();
    }
    return run("COMMIT") || (run("ROLLBACK"), false);
}

// A text that does not parse, or lacks a string id or content, is skipped. remove does not read
// created_at, hence the 0.
bool search_index::remove_texts(std::span<const std::string> texts) {
    std::vector<search_entry> gone;
    std::vector<json_ptr> trees; // hold the strings gone points into
    for (const std::string &text : texts) {
        json_ptr tree = parse_json_value(text);
        const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(tree.get(), "id"));
        const char *words =
            cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(tree.get(), "content"));
        if (id == nullptr || words == nullptr) continue;
        gone.push_back({id, 0, words});
        trees.push_back(std::move(tree));
    }
    return remove(gone);
}

std::optional<std::vector<std::string>> search_index::query(std::string_view search,
                                                            std::size_t limit) const {
    std::vector<std::string> ids;
    const std::string match = fts5_query_of(search);
    if (match.empty() || limit == 0) return ids;
    // bm25 gives better matches lower numbers, so ascending order puts the best first; the id
    // settles what is still equal and keeps the order repeatable.
    statement q(db_, R"(
        SELECT e.id FROM (SELECT rowid, bm25(words) AS score FROM words WHERE words MATCH ?1) m
        JOIN events e ON e.rowid = m.rowid
        ORDER BY m.score, e.created_at DESC, e.id LIMIT ?2)");
    // Without the clamp, a limit above INT64_MAX would turn negative in the cast, which SQLite
    // takes as no limit.
    if (!q || !q.bind_text(1, match) ||
        !q.bind_int(2, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX))))
        return std::nullopt;
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        const void *blob = sqlite3_column_blob(q.get(), 0);
        if (blob == nullptr || sqlite3_column_bytes(q.get(), 0) != 32) continue;
        char hex[65];
        to_hex(byte_view(static_cast<const unsigned char *>(blob), 32), hex);
        ids.emplace_back(hex, 64);
    }
    if (rc != SQLITE_DONE) return std::nullopt;
    return ids;
}

// A failing query also gives 0, so 0 does not prove the index empty.
std::size_t search_index::size() const {
    statement q(db_, "SELECT count(*) FROM events");
    return q && q.step() == SQLITE_ROW ? static_cast<std::size_t>(sqlite3_column_int64(q.get(), 0))
                                       : 0;
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
