/*
 * Answers Nostr filters from PostgreSQL. The constructor turns each filter that can match into a
 * plan, which is the text of a FROM and WHERE plus an order; scan runs the plans on a reader
 * connection, and emit then hands out the texts in portions. The SQL may select too much, so fetch
 * checks each row again against its packed record; only a count whose plans are all exact is left
 * to the database. The row budget is shared by the plans, and running out of it marks the answer
 * approximate. covers tells afterwards which serials a req scan selected.
 */
#if NOSTR_WITH_RELAY

#include "relay/pg_query.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <unordered_set>

#include "crypto/hex.hpp"
#include "relay/packed_record.hpp"
#include "relay/pg_store.hpp"
#include "relay/search_index.hpp"
#include "relay/store_keys.hpp"

namespace nostr::detail::relay {

namespace {

// A search filter's candidates, as the LMDB store takes them.
constexpr std::size_t min_search_candidates = 500;

// Indexes 0 to 25 are a to z and 26 to 51 are A to Z, so 27 is B.
char letter_of(int index) {
    return static_cast<char>(index < 26 ? 'a' + index : 'A' + (index - 26));
}

std::string hash_list(const heap_vector<hash32> &hashes) {
    std::string out;
    for (const hash32 &h : hashes) {
        if (!out.empty()) out.push_back(',');
        out +=
            pg::bytea_literal(std::string_view(reinterpret_cast<const char *>(h.data()), h.size()));
    }
    return out;
}

// The values of a tag condition as the tags table holds them (their first
// bytes), and whether each fits whole.
std::string value_list(const tag_condition &t, bool &whole) {
    std::string out;
    for (const heap_string &v : t.values) {
        const std::string_view value(v);
        // whole is only ever turned false, so one flag can be passed through several conditions. A
        // value of exactly max_indexed_value bytes counts as cut too, because a longer value with
        // the same beginning is looked up by the same bytes.
        whole = whole && value.size() < keys::max_indexed_value;
        if (!out.empty()) out.push_back(',');
        out += pg::bytea_literal(value.substr(0, keys::max_indexed_value));
    }
    return out;
}

// The subquery refers to e.serial, so the statement around it must name nostr_events e.
std::string tag_exists(const tag_condition &t, bool &whole) {
    return "EXISTS (SELECT 1 FROM nostr_tags t WHERE t.serial = e.serial AND t.name = '" +
           std::string(1, letter_of(t.letter)) + "' AND t.value IN (" + value_list(t, whole) + "))";
}

// Newest first, the lowest id first among events of the same second.
bool newer(const pg_query::row &a, const pg_query::row &b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    // fetch drops records that do not fit, so rows from there are ordered by id; the serial is a
    // fallback that keeps memcmp off short records.
    if (!packed_record::fits(a.record) || !packed_record::fits(b.record))
        return a.serial < b.serial;
    return std::memcmp(packed_record(a.record).id(), packed_record(b.record).id(), 32) < 0;
}

// A negative expires_at means that the event has no expiry. An event expiring at this very second
// is already expired.
bool expired(const pg_query::row &r, std::uint64_t now) {
    return r.expires_at >= 0 && static_cast<std::uint64_t>(r.expires_at) <= now;
}

} // namespace

pg_query::pg_query(pg_store &events, std::span<const cJSON *const> filters, mode m,
                   std::size_t max_limit, std::size_t budget, bool primary)
    : store_(events), mode_(m), primary_(primary), budget_(budget) {
    for (const cJSON *f : filters) {
        plan p;
        p.filter = compile_filter(f);
        const cJSON *l = cJSON_GetObjectItemCaseSensitive(f, "limit");
        const bool own_limit = cJSON_IsNumber(l);
        // A req is always limited, while a count or a serials scan is limited only when the filter
        // says so. With max_limit 500, a limit of 20 gives 20, a limit of 9000 gives 500, and a
        // req without one gives 500.
        p.limited = m == mode::req || own_limit;
        if (p.limited) {
            p.limit = max_limit;
            if (own_limit && l->valuedouble < static_cast<double>(max_limit))
                p.limit = static_cast<std::size_t>(l->valuedouble);
        }
        const compiled_filter &c = p.filter;
        // A filter without a plan adds nothing to the answer, and the others still run. With no
        // plans at all, run succeeds with an empty answer.
        if (c.filed == filed_under::nothing || p.limit == 0) continue;
        if (const cJSON *s = cJSON_GetObjectItemCaseSensitive(f, "search"); s != nullptr) {
            // A search that cannot be carried out matches nothing; ignoring the field would return
            // events the client did not ask for.
            if (!cJSON_IsString(s) || events.search() == nullptr) continue;
            // More candidates than the limit are taken because fetch applies the rest of the
            // filter afterwards and may drop many. A limit of 10 gives 500 candidates and a limit
            // of 300 gives 1200, unless the budget is lower.
            const std::size_t wanted =
                std::min(budget, std::max(min_search_candidates,
                                          p.limited ? 4 * p.limit : min_search_candidates));
            const auto best = events.search()->query(s->valuestring, wanted);
            if (!best) continue;
            // A full list may have been cut off at wanted, so a count based on it cannot be called
            // exact.
            approximate_ = approximate_ || (m == mode::count && best->size() == wanted);
            std::string ids;
            for (const std::string &id : *best) {
                const keys::key_t bytes = keys::hex32(id.c_str());
                if (bytes.empty()) continue;
                // The order of search_ids is the ranking: fetch takes an id's position here as its
                // rank.
                p.search_ids.push_back(bytes);
                if (!ids.empty()) ids.push_back(',');
                ids += pg::bytea_literal(bytes);
            }
            if (ids.empty()) continue;
            p.ranked = ranked_ = true;
            // Kinds, authors, times and tags are left out of this statement; packed_matches in
            // fetch applies them.
            p.from = "nostr_events e WHERE e.id IN (" + ids + ")";
            p.order = "e";
            plans_.push_back(std::move(p));
            continue;
        }
        if (c.until && *c.until < 0) continue;
        std::uint64_t since = 0, until = UINT64_MAX;
        if (c.since && *c.since > 0) since = static_cast<std::uint64_t>(*c.since);
        // 1.8e19 lies just below 2^64, so the conversion fits. A larger until leaves the range
        // open at the top.
        if (c.until && *c.until < 1.8e19) until = static_cast<std::uint64_t>(*c.until);
        if (since > until) continue;
        std::vector<std::string> where;
        // Turns false once a value may have been cut to its indexed beginning. The statement can
        // then select events that do not match, and p.exact keeps run from counting them in SQL.
        bool whole = true;
        // Without ids or authors, a tag condition leads: the tags table's
        // index gives its events newest first.
        const tag_condition *lead = nullptr;
        if (!c.ids && !c.authors && !c.tags.empty()) {
            lead = &c.tags[0];
            // The condition with the fewest values leads, the first one on a tie. With three
            // values for e and one for p, p leads, and its single value also means that no event
            // is met twice.
            for (const tag_condition &t : c.tags)
                if (t.values.size() < lead->values.size()) lead = &t;
        }
        // The time range and the order must name the table that leads, so that its index can serve
        // both; the tags table has its own created_at and serial for this.
        const std::string o = lead != nullptr ? "d" : "e";
        if (since > 0) where.push_back(o + ".created_at >= " + std::to_string(since));
        // created_at is a signed 64-bit column, so a bound above INT64_MAX would exclude nothing.
        if (until <= static_cast<std::uint64_t>(INT64_MAX))
            where.push_back(o + ".created_at <= " + std::to_string(until));
        if (c.ids) where.push_back("e.id IN (" + hash_list(*c.ids) + ")");
        if (c.authors) where.push_back("e.pubkey IN (" + hash_list(*c.authors) + ")");
        if (c.kinds) {
            std::string kinds;
            for (const std::uint16_t k : *c.kinds) {
                if (!kinds.empty()) kinds.push_back(',');
                kinds += std::to_string(k);
            }
            where.push_back("e.kind IN (" + kinds + ")");
        }
        // The leading condition is told apart by its address, as it is already part of the join.
        for (const tag_condition &t : c.tags)
            if (&t != lead) where.push_back(tag_exists(t, whole));
        if (lead != nullptr) {
            p.from = "nostr_tags d JOIN nostr_events e ON e.serial = d.serial WHERE d.name = '" +
                     std::string(1, letter_of(lead->letter)) + "' AND d.value IN (" +
                     value_list(*lead, whole) + ")";
        } else {
            // The text must end inside a WHERE clause in both cases: the conditions below, and the
            // cursor in fetch, are appended with AND.
            p.from = "nostr_events e WHERE true";
        }
        for (const std::string &w : where)
            p.from += " AND " + w;
        p.order = o;
        // A lead of several values may meet one event twice.
        p.exact = whole && (lead == nullptr || lead->values.size() == 1);
        plans_.push_back(std::move(p));
    }
}

// Up to wanted distinct matches of p, in its order (newest first, or a
// search's best first), read a chunk at a time until enough have passed the
// record's match. Rows carry texts only when texts.
bool pg_query::fetch(PGconn *c, const plan &p, bool texts, std::size_t wanted,
                     std::vector<row> &out) {
    // A missing expiry is read as -1, because int8_at would turn NULL into 0, which expired takes
    // for a time long past.
    const std::string columns =
        texts ? "e.serial, e.created_at, e.record, e.text, coalesce(e.expires_at, -1)"
              : "e.serial, e.created_at, e.record";
    // The database returns these rows in no particular order, so each gets its rank from its id's
    // place in search_ids and is sorted by it.
    if (p.ranked) {
        const pg::result r = pg::exec(c, ("SELECT " + columns + ", e.id FROM " + p.from).c_str());
        if (!pg::ok(r)) return false;
        std::vector<std::pair<std::size_t, row>> ranked;
        // The id comes after the other columns, whose number depends on texts.
        const int id_col = texts ? 5 : 3;
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            row x;
            x.serial = static_cast<std::uint64_t>(pg::int8_at(r.get(), i, 0));
            x.created_at = static_cast<std::uint64_t>(pg::int8_at(r.get(), i, 1));
            x.record = pg::bytes_at(r.get(), i, 2);
            if (texts) {
                x.text = pg::bytes_at(r.get(), i, 3);
                x.expires_at = pg::int8_at(r.get(), i, 4);
            }
            if (!packed_record::fits(x.record) ||
                !packed_matches(p.filter, packed_record(x.record)))
                continue;
            const std::string_view id = pg::bytes_at(r.get(), i, id_col);
            const auto at = std::find(p.search_ids.begin(), p.search_ids.end(), id);
            ranked.emplace_back(static_cast<std::size_t>(at - p.search_ids.begin()), std::move(x));
        }
        std::sort(ranked.begin(), ranked.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto &[rank, x] : ranked) {
            // The cut comes after the match, so candidates that failed the filter do not use up
            // the limit.
            if (out.size() >= wanted) break;
            out.push_back(std::move(x));
        }
        return true;
    }
    std::unordered_set<std::uint64_t> kept;
    const std::string &o = p.order;
    std::string after;
    // Once wanted have matched, the rest of the last one's second is read
    // too: its lowest ids go first.
    std::optional<std::uint64_t> boundary;
    const auto finish = [&] {
        // The statement orders events of one second by serial, but the answer needs them by id, so
        // the rows are sorted before the cut. With 2 wanted and events at seconds 100, 99, 99 and
        // 98, both of second 99 are read and the one with the lower id is kept.
        std::sort(out.begin(), out.end(), newer);
        if (out.size() > wanted) out.resize(wanted);
        return true;
    };
    for (;;) {
        // Asks for as many rows as are still needed, between 16 and 10000: with 500 wanted and 490
        // kept, 10 becomes 16. Without a limit wanted is SIZE_MAX, which gives 10000. Finishing
        // the boundary's second goes by 1000.
        const std::size_t chunk =
            boundary
                ? 1000
                : std::min<std::size_t>(
                      std::max<std::size_t>(wanted - std::min(wanted, kept.size()), 16), 10000);
        const std::string sql =
            "SELECT " + columns + " FROM " + p.from + after +
            (boundary ? " AND " + o + ".created_at = " + std::to_string(*boundary) : "") +
            " ORDER BY " + o + ".created_at DESC, " + o + ".serial DESC LIMIT " +
            std::to_string(chunk);
        const pg::result r = pg::exec(c, sql.c_str());
        if (!pg::ok(r)) return false;
        const int n = PQntuples(r.get());
        for (int i = 0; i < n; ++i) {
            // The budget counts rows read, whether they match or not. When it runs out, what was
            // found so far is still the answer.
            if (budget_ == 0) {
                approximate_ = true;
                return finish();
            }
            --budget_;
            row x;
            x.serial = static_cast<std::uint64_t>(pg::int8_at(r.get(), i, 0));
            x.created_at = static_cast<std::uint64_t>(pg::int8_at(r.get(), i, 1));
            // The next chunk begins strictly below this row. This is set before the row can be
            // skipped, because a full chunk without a match would otherwise be read again without
            // end.
            after = " AND (" + o + ".created_at, " + o + ".serial) < (" +
                    std::to_string(x.created_at) + ", " + std::to_string(x.serial) + ")";
            // An event carrying two of the leading tag's values comes up once for each of them.
            if (kept.count(x.serial) != 0) continue;
            x.record = pg::bytes_at(r.get(), i, 2);
            if (!packed_record::fits(x.record) ||
                !packed_matches(p.filter, packed_record(x.record)))
                continue;
            if (texts) {
                x.text = pg::bytes_at(r.get(), i, 3);
                x.expires_at = pg::int8_at(r.get(), i, 4);
            }
            kept.insert(x.serial);
            // Set once, at the match that fills the limit. Older rows left in this chunk are still
            // added, and finish cuts them off after sorting.
            if (!boundary && kept.size() == wanted) boundary = x.created_at;
            out.push_back(std::move(x));
        }
        // A chunk that is not full means that nothing is left below the cursor, or in the
        // boundary's second.
        if (static_cast<std::size_t>(n) < chunk) return finish();
    }
}

bool pg_query::run(PGconn *c) {
    // scan may call run a second time on a new connection, so results of a failed attempt are
    // cleared first.
    answer_.clear();
    serials_.clear();
    count_ = 0;
    // Several filters read one state; one alone needs no transaction (its
    // later chunks, if any, may see events stored meanwhile).
    const bool transaction = plans_.size() > 1;
    if (transaction && !pg::ok(pg::exec(c, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")))
        return false;
    // Returns after BEGIN go through this, so that the session does not stay inside the
    // transaction.
    const auto done = [&](bool ok) {
        if (transaction) pg::exec(c, ok ? "COMMIT" : "ROLLBACK");
        return ok;
    };
    if (mode_ == mode::count) {
        // Filters the statements alone answer are counted by the database.
        const bool in_sql =
            !plans_.empty() && std::all_of(plans_.begin(), plans_.end(), [](const plan &p) {
                // A limit, a ranking or a cut value needs the work done in fetch, so one such plan
                // sends the whole count that way.
                return p.exact && !p.limited && !p.ranked;
            });
        if (in_sql) {
            std::string sql;
            for (const plan &p : plans_) {
                // UNION drops repeated serials, so an event matching two filters counts once:
                // serials 1, 2, 3 and 3, 4 give 4.
                if (!sql.empty()) sql += " UNION ";
                sql += "SELECT e.serial FROM " + p.from;
            }
            sql = "SELECT count(*)::bigint FROM (" + sql + ") u";
            const pg::result r = pg::exec(c, sql.c_str());
            if (!pg::ok(r) || PQntuples(r.get()) != 1) return done(false);
            count_ = static_cast<std::uint64_t>(pg::int8_at(r.get(), 0, 0));
            return done(true);
        }
    }
    // A count and a serials scan need only the record for matching, so the texts are not
    // transferred.
    const bool texts = mode_ == mode::req;
    std::vector<std::uint64_t> all;
    for (const plan &p : plans_) {
        std::vector<row> found;
        if (!fetch(c, p, texts, p.limited ? p.limit : SIZE_MAX, found)) return done(false);
        if (mode_ == mode::req) {
            for (row &x : found)
                answer_.push_back(std::move(x));
        } else {
            for (const row &x : found)
                all.push_back(x.serial);
        }
        if (approximate_) break;
    }
    if (mode_ == mode::req) {
        if (!ranked_) {
            std::sort(answer_.begin(), answer_.end(), newer);
            // Copies of one event compare equal in newer and so stand next to each other after the
            // sort, which unique requires.
            answer_.erase(
                std::unique(answer_.begin(), answer_.end(),
                            [](const row &a, const row &b) { return a.serial == b.serial; }),
                answer_.end());
        } else {
            // Sorting by time would lose the search ranking, so one ranked plan keeps the whole
            // answer in the order of the filters. An event found again later keeps its first
            // place.
            std::unordered_set<std::uint64_t> seen;
            std::vector<row> ordered;
            for (row &x : answer_)
                if (seen.insert(x.serial).second) ordered.push_back(std::move(x));
            answer_.swap(ordered);
        }
        for (const row &x : answer_)
            answered_.push_back(x.serial);
        // covers searches this list by halves, so it has to be sorted.
        std::sort(answered_.begin(), answered_.end());
    } else {
        // The serials come out ascending and without repeats, whatever filter found them.
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        count_ = all.size();
        if (mode_ == mode::serials) serials_ = std::move(all);
    }
    return done(true);
}

event_query::status pg_query::scan(std::chrono::steady_clock::time_point) {
    // A connection broken since its last use is found out by the first
    // statement: the scan is tried once more on a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string why;
        pg::conn c = store_.take_reader(primary_, why);
        if (!c) return status::failed;
        const bool ok = run(c.get());
        // The status has to be read before the connection is moved away on the next line.
        const bool broken = PQstatus(c.get()) != CONNECTION_OK;
        store_.give_reader(primary_, std::move(c));
        if (ok) return status::done;
        // On a connection that still works the statement itself failed, so a new connection is not
        // tried.
        if (!broken) return status::failed;
    }
    return status::failed;
}

// Whether the reader may have the event (see is_private_kind).
bool pg_query::readable(const row &r) const {
    if (!packed_record::fits(r.record)) return false;
    const packed_record rec(r.record);
    if (!is_private_kind(rec.kind())) return true;
    // An event of a private kind goes only to its author or to someone named in a p tag; a reader
    // without a 64-digit key gets none.
    if (reader_.size() != 64) return false;
    char author[65];
    to_hex(byte_view(rec.pubkey(), 32), author);
    if (reader_ == author) return true;
    return rec.any_tag(
        [this](char letter, std::string_view value) { return letter == 'p' && value == reader_; });
}

event_query::status pg_query::emit(std::size_t max_bytes,
                                   const std::function<void(std::string_view)> &f) {
    std::size_t bytes = 0;
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    // The size is checked before each text, so a portion can exceed max_bytes by part of its last
    // one: with 100 allowed, two texts of 60 bytes both go out.
    while (next_ < answer_.size() && bytes < max_bytes) {
        row &x = answer_[next_++];
        if (!readable(x) || expired(x, now)) continue; // expired: until the sweep removes it
        f(x.text);
        bytes += x.text.size();
        // Swapping with an empty string frees the text's memory at once, where clear could keep
        // the capacity.
        std::string().swap(x.text);
    }
    // The rows that remain may all turn out to be withheld or expired, so a call after this status
    // can hand over nothing.
    if (next_ < answer_.size()) return status::more;
    std::vector<row>().swap(answer_);
    next_ = 0;
    return status::done;
}

// Also true for events that emit withheld or found expired, and it keeps working after emit has
// released the answer. In the other modes the list stays empty, so the result is false.
bool pg_query::covers(std::uint64_t serial) const noexcept {
    return std::binary_search(answered_.begin(), answered_.end(), serial);
}

std::unique_ptr<event_query> pg_store::start_query(std::span<const cJSON *const> filters,
                                                   event_query::mode m, std::size_t max_limit,
                                                   std::size_t budget) {
    return std::make_unique<pg_query>(*this, filters, m, max_limit, budget);
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
