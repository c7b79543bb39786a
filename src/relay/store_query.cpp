#if NOSTR_WITH_RELAY

#include "relay/store_query.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "crypto/hex.hpp"
#include "nip001_filter/compiled_filter.hpp"
#include "nostr/nostr_raii.hpp"
#include "relay/packed_record.hpp"
#include "relay/search_index.hpp"
#include "relay/store_keys.hpp"

namespace nostr::detail::relay {

using namespace keys;

namespace {

// The clock is read once per this many index entries.
constexpr unsigned clock_stride = 64;
// A filter of authors and at most this many kinds reads the author-and-kind
// index, one range per pair.
constexpr std::size_t max_kind_pairs = 20;
// A search filter's candidates: the best this many matches of its words, or
// more for a larger limit; the rest of the filter is matched against them.
constexpr std::size_t min_search_candidates = 500;

char tag_letter(int index) {
    return static_cast<char>(index < 26 ? 'a' + index : 'A' + (index - 26));
}

key_t hash_key(const hash32 &h) {
    return key_t(reinterpret_cast<const char *>(h.data()), h.size());
}

struct range {
    MDB_dbi dbi;
    key_t prefix;
};

} // namespace

// Newest first and each event once; among events of the same second, the
// lowest id first (NIP-01). The index keys order a second's events by serial,
// so ids are read from the records, and only for hits that share a second.
void store_query::sort_unique(MDB_txn *txn, std::vector<hit> &hits) {
    std::sort(hits.begin(), hits.end(), [](const hit &a, const hit &b) {
        return a.created_at != b.created_at ? a.created_at > b.created_at : a.serial > b.serial;
    });
    hits.erase(std::unique(hits.begin(), hits.end(),
                           [](const hit &a, const hit &b) { return a.serial == b.serial; }),
               hits.end());
    for (auto run = hits.begin(); run != hits.end();) {
        const auto end = std::find_if(
            run, hits.end(), [&](const hit &h) { return h.created_at != run->created_at; });
        if (end - run > 1) {
            for (auto h = run; h != end; ++h) {
                if (h->id_read) continue;
                h->id_read = true;
                key_t k;
                put_be(k, h->serial, 8);
                MDB_val key = val_of(k), data{};
                const std::string_view bytes =
                    mdb_get(txn, store_.records_, &key, &data) == 0
                        ? std::string_view(static_cast<const char *>(data.mv_data), data.mv_size)
                        : std::string_view();
                if (packed_record::fits(bytes))
                    std::memcpy(h->id.data(), packed_record(bytes).id(), h->id.size());
            }
            std::sort(run, end, [](const hit &a, const hit &b) { return a.id < b.id; });
        }
        run = end;
    }
}

struct store_query::plan {
    compiled_filter filter;
    std::vector<key_t> ids; // read by id instead of ranges
    bool by_id = false;
    std::vector<range> ranges;
    std::uint64_t since = 0, until = UINT64_MAX;
    std::size_t limit = SIZE_MAX;
    bool limited = false; // keeps its newest limit (a REQ, or a COUNT's filter with a limit)
    // The index the filter reads answers every condition of the filter, so
    // its entries need no look at the events.
    bool implied = false;
    bool disjoint = true; // no event lies in two of its ranges
    // A NIP-50 search: ids holds the best matches of its words, best first,
    // and the answer keeps that order.
    bool ranked = false;
    std::vector<hit> found;
};

store_query::store_query(store &events, std::span<const cJSON *const> filters, mode m,
                         std::size_t max_limit, std::size_t budget)
    : store_(events), mode_(m), budget_(budget) {
    plans_.reserve(filters.size());
    for (const cJSON *f : filters) {
        plan p;
        p.filter = compile_filter(f);
        const cJSON *l = cJSON_GetObjectItemCaseSensitive(f, "limit");
        const bool own_limit = cJSON_IsNumber(l);
        p.limited = m == mode::req || own_limit;
        if (p.limited) {
            p.limit = max_limit;
            if (own_limit && l->valuedouble < static_cast<double>(max_limit))
                p.limit = static_cast<std::size_t>(l->valuedouble);
        }
        const compiled_filter &c = p.filter;
        if (c.filed == filed_under::nothing || p.limit == 0) continue;
        if (const cJSON *s = cJSON_GetObjectItemCaseSensitive(f, "search"); s != nullptr) {
            // Without an index a search matches nothing, and so does one
            // that is not a string.
            if (!cJSON_IsString(s) || events.search() == nullptr) continue;
            const std::size_t wanted =
                std::min(budget, std::max(min_search_candidates,
                                          p.limited ? 4 * p.limit : min_search_candidates));
            const auto best = events.search()->query(s->valuestring, wanted);
            if (!best) continue;
            for (const std::string &id : *best)
                p.ids.push_back(hex32(id.c_str()));
            approximate_ = approximate_ || (m == mode::count && best->size() == wanted);
            p.by_id = p.ranked = true;
            ranked_ = true;
            plans_.push_back(std::move(p));
            continue;
        }
        if (c.until && *c.until < 0) continue; // before every event
        if (c.since && *c.since > 0) p.since = static_cast<std::uint64_t>(*c.since);
        if (c.until && *c.until < 1.8e19) p.until = static_cast<std::uint64_t>(*c.until);
        if (p.since > p.until) continue;
        const bool times = c.since || c.until;
        if (c.ids) {
            p.by_id = true;
            for (const hash32 &h : *c.ids)
                p.ids.push_back(hash_key(h));
            p.implied = !c.authors && !c.kinds && c.tags.empty() && !times;
        } else if (c.authors) {
            const bool pairs = c.kinds && c.kinds->size() <= max_kind_pairs;
            for (const hash32 &h : *c.authors) {
                if (!pairs) {
                    p.ranges.push_back({events.authors_, hash_key(h)});
                    continue;
                }
                for (const std::uint16_t k : *c.kinds) {
                    key_t prefix = hash_key(h);
                    put_be(prefix, k, 2);
                    p.ranges.push_back({events.author_kinds_, prefix});
                }
            }
            p.implied = (!c.kinds || pairs) && c.tags.empty();
        } else if (!c.tags.empty()) {
            const tag_condition *fewest = &c.tags[0];
            for (const tag_condition &t : c.tags)
                if (t.values.size() < fewest->values.size()) fewest = &t;
            bool whole = true;
            for (const heap_string &v : fewest->values) {
                whole = whole && v.size() < max_indexed_value;
                p.ranges.push_back(
                    {events.tags_, tag_prefix(tag_letter(fewest->letter), std::string_view(v))});
            }
            p.implied = whole && !c.kinds && c.tags.size() == 1;
            p.disjoint = p.ranges.size() == 1;
        } else if (c.kinds) {
            for (const std::uint16_t k : *c.kinds) {
                key_t prefix;
                put_be(prefix, k, 2);
                p.ranges.push_back({events.kinds_, prefix});
            }
            p.implied = true;
        } else {
            p.ranges.push_back({events.times_, key_t{}});
            p.implied = true;
        }
        plans_.push_back(std::move(p));
    }
    dedupe_ =
        m == mode::serials ||
        (m == mode::count && (plans_.size() > 1 || (plans_.size() == 1 && !plans_[0].disjoint)));
}

store_query::~store_query() = default;

// One candidate of p: matched (read from the store unless the index implies
// it) and kept. Once its range holds p's limit of matches, boundary_ says
// where the range ends: the newest limit of the filter lie within those of
// each range. False when the store could not be read (ok false).
bool store_query::consider(MDB_txn *txn, plan &p, std::uint64_t created_at, std::uint64_t serial,
                           bool &ok) {
    if (!p.implied || p.by_id) {
        key_t k;
        put_be(k, serial, 8);
        MDB_val key = val_of(k), data{};
        const int rc = mdb_get(txn, store_.records_, &key, &data);
        if (rc != 0) {
            ok = rc == MDB_NOTFOUND;
            return ok;
        }
        const std::string_view bytes(static_cast<const char *>(data.mv_data), data.mv_size);
        if (!packed_record::fits(bytes)) return true;
        const packed_record r(bytes);
        if (!p.implied && !packed_matches(p.filter, r)) return true;
        created_at = r.created_at();
    }
    if (!p.limited) {
        if (dedupe_)
            counted_.push_back(serial);
        else
            ++count_;
        return true;
    }
    if (p.ranked) {
        p.found.push_back({created_at, serial});
        return true;
    }
    p.found.push_back({created_at, serial});
    if (p.found.size() >= 2 * p.limit + 64) {
        sort_unique(txn, p.found);
        if (p.found.size() > p.limit) p.found.resize(p.limit);
    }
    // The range is read on through the second of its limit-th match, whose
    // lowest ids may come later.
    if (++in_range_ == p.limit) boundary_ = created_at;
    return true;
}

void store_query::finish_filter(MDB_txn *txn, plan &p) {
    if (!p.limited) return;
    if (!p.ranked) sort_unique(txn, p.found);
    if (p.found.size() > p.limit) p.found.resize(p.limit);
    if (mode_ == mode::req) {
        answer_.insert(answer_.end(), p.found.begin(), p.found.end());
    } else if (dedupe_) {
        for (const hit &h : p.found)
            counted_.push_back(h.serial);
    } else {
        count_ += p.found.size();
    }
    std::vector<hit>().swap(p.found);
}

store_query::status store_query::scan(std::chrono::steady_clock::time_point deadline) {
    const store::reading reading(store_);
    txn_guard t;
    if (store_.env_ == nullptr || mdb_txn_begin(store_.env_, nullptr, MDB_RDONLY, &t.txn) != 0)
        return status::failed;
    if (!started_) {
        cursor_guard c;
        if (mdb_cursor_open(t.txn, store_.events_, &c.cursor) != 0) return status::failed;
        MDB_val last{}, data{};
        const int rc = mdb_cursor_get(c.cursor, &last, &data, MDB_LAST);
        if (rc != 0 && rc != MDB_NOTFOUND) return status::failed;
        if (rc == 0 && last.mv_size == 8)
            snapshot_ = get_be(static_cast<const unsigned char *>(last.mv_data), 8);
        started_ = true;
    }
    bool ok = true;
    unsigned tick = 0;
    const auto out_of_time = [&] {
        return ++tick % clock_stride == 0 && std::chrono::steady_clock::now() >= deadline;
    };
    while (filter_ < plans_.size()) {
        plan &p = plans_[filter_];
        if (p.by_id) {
            for (; range_ < p.ids.size(); ++range_) {
                if (out_of_time()) return status::more;
                if (budget_ == 0) break;
                --budget_;
                MDB_val k = val_of(p.ids[range_]), data{};
                const int rc = mdb_get(t.txn, store_.ids_, &k, &data);
                if (rc == MDB_NOTFOUND || (rc == 0 && data.mv_size != 8)) continue;
                if (rc != 0) return status::failed;
                const std::uint64_t serial =
                    get_be(static_cast<const unsigned char *>(data.mv_data), 8);
                in_range_ = 0;
                if (serial <= snapshot_) consider(t.txn, p, 0, serial, ok);
                if (!ok) return status::failed;
                if (p.ranked && p.limited && p.found.size() >= p.limit) break;
            }
        }
        while (!p.by_id && range_ < p.ranges.size()) {
            const range &r = p.ranges[range_];
            cursor_guard c;
            if (mdb_cursor_open(t.txn, r.dbi, &c.cursor) != 0) return status::failed;
            // The entries of the range are read newest first, from just below
            // the last one read.
            key_t target = resume_;
            if (target.empty()) {
                target = r.prefix;
                put_be(target, p.until, 8);
                target.append(8, '\xff');
            }
            MDB_val key = val_of(target), data{};
            int rc = mdb_cursor_get(c.cursor, &key, &data, MDB_SET_RANGE);
            if (rc == MDB_NOTFOUND)
                rc = mdb_cursor_get(c.cursor, &key, &data, MDB_LAST);
            else if (rc == 0)
                rc = mdb_cursor_get(c.cursor, &key, &data, MDB_PREV);
            bool ended = false;
            for (;;) {
                if (rc != 0) {
                    if (rc != MDB_NOTFOUND) return status::failed;
                    ended = true;
                    break;
                }
                const auto *kp = static_cast<const unsigned char *>(key.mv_data);
                ended = key.mv_size != r.prefix.size() + 16 ||
                        std::string_view(reinterpret_cast<const char *>(kp), r.prefix.size()) !=
                            r.prefix ||
                        get_be(kp + r.prefix.size(), 8) < std::max(p.since, boundary_);
                if (ended || budget_ == 0) break;
                --budget_;
                const std::uint64_t serial = get_be(kp + r.prefix.size() + 8, 8);
                if (serial <= snapshot_)
                    ended = !consider(t.txn, p, get_be(kp + r.prefix.size(), 8), serial, ok);
                if (!ok) return status::failed;
                if (ended) break;
                if (out_of_time()) {
                    resume_.assign(static_cast<const char *>(key.mv_data), key.mv_size);
                    return status::more;
                }
                rc = mdb_cursor_get(c.cursor, &key, &data, MDB_PREV);
            }
            if (!ended) break; // out of budget
            ++range_;
            resume_.clear();
            in_range_ = 0;
            boundary_ = 0;
        }
        if (budget_ == 0 && (p.by_id ? range_ < p.ids.size() : range_ < p.ranges.size())) {
            // Out of budget: the rest goes unread.
            approximate_ = true;
            for (; filter_ < plans_.size(); ++filter_)
                finish_filter(t.txn, plans_[filter_]);
            break;
        }
        finish_filter(t.txn, p);
        ++filter_;
        range_ = 0;
        in_range_ = 0;
        boundary_ = 0;
    }
    if (mode_ == mode::req && !ranked_) {
        sort_unique(t.txn, answer_);
    } else if (mode_ == mode::req) {
        // Search results keep their filters' order, best first; an event that
        // two filters found goes out once, where it came first.
        std::vector<std::uint64_t> seen;
        std::vector<hit> ordered;
        for (const hit &h : answer_) {
            if (std::find(seen.begin(), seen.end(), h.serial) != seen.end()) continue;
            seen.push_back(h.serial);
            ordered.push_back(h);
        }
        answer_.swap(ordered);
    } else if (dedupe_) {
        std::sort(counted_.begin(), counted_.end());
        counted_.erase(std::unique(counted_.begin(), counted_.end()), counted_.end());
        count_ = counted_.size();
        if (mode_ != mode::serials) std::vector<std::uint64_t>().swap(counted_);
    }
    return status::done;
}

namespace {

// NIP-40: an expired event is never served. Only a text that names the tag is
// read as JSON.
bool expired(std::string_view text, std::uint64_t now) {
    if (text.find("\"expiration\"") == std::string_view::npos) return false;
    const json_ptr tree = parse_json_value(text);
    const std::optional<std::uint64_t> at = expiration_of(tree.get());
    return at && *at <= now;
}

} // namespace

// Whether the reader may have the event stored under key.
bool store_query::readable(MDB_txn *txn, MDB_val key) const {
    MDB_val data{};
    if (mdb_get(txn, store_.records_, &key, &data) != 0) return true; // emit finds it gone
    const std::string_view bytes(static_cast<const char *>(data.mv_data), data.mv_size);
    if (!packed_record::fits(bytes)) return false;
    const packed_record r(bytes);
    if (!is_private_kind(r.kind())) return true;
    if (reader_.size() != 64) return false;
    char author[65];
    to_hex(byte_view(r.pubkey(), 32), author);
    if (reader_ == author) return true;
    return r.any_tag(
        [this](char letter, std::string_view value) { return letter == 'p' && value == reader_; });
}

store_query::status store_query::emit(std::size_t max_bytes,
                                      const std::function<void(std::string_view)> &f) {
    const store::reading reading(store_);
    txn_guard t;
    if (store_.env_ == nullptr || mdb_txn_begin(store_.env_, nullptr, MDB_RDONLY, &t.txn) != 0)
        return status::failed;
    std::size_t bytes = 0;
    const auto now = static_cast<std::uint64_t>(std::time(nullptr));
    while (next_ < answer_.size() && bytes < max_bytes) {
        key_t k;
        put_be(k, answer_[next_++].serial, 8);
        MDB_val key = val_of(k), data{};
        if (!readable(t.txn, key)) continue;
        const int rc = mdb_get(t.txn, store_.events_, &key, &data);
        if (rc == MDB_NOTFOUND) continue;
        if (rc != 0) return status::failed;
        const std::string_view text(static_cast<const char *>(data.mv_data), data.mv_size);
        if (expired(text, now)) continue; // until the writer's sweep removes it
        f(text);
        bytes += data.mv_size;
    }
    if (next_ < answer_.size()) return status::more;
    std::vector<hit>().swap(answer_);
    next_ = 0;
    return status::done;
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
