// The key layout of the relay's store and the LMDB helpers its writer and
// its queries share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <lmdb.h>

namespace nostr::detail::relay::keys {

// Tag values longer than this are indexed by their first bytes; matching
// the filter afterwards tells them apart.
constexpr std::size_t max_indexed_value = 400;
using key_t = std::string;

// The indexes, as prepared_event::entries number them.
enum index_number { by_time, by_author, by_author_kind, by_kind, by_tag };

// Appends the lowest bytes of v, highest first, so that LMDB's default bytewise key order is also
// numeric order: 258 in 2 bytes gives 01 02. Higher bytes that do not fit are dropped.
inline void put_be(key_t &k, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        k.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline std::uint64_t get_be(const unsigned char *p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

// 64 lowercase hex digits as 32 bytes; empty for anything else.
inline key_t hex32(const char *text) {
    static constexpr auto digits = [] {
        std::array<signed char, 256> d{};
        d.fill(-1);
        for (int i = 0; i < 10; ++i)
            d['0' + i] = static_cast<signed char>(i);
        for (int i = 0; i < 6; ++i)
            d['a' + i] = static_cast<signed char>(10 + i);
        return d;
    }();
    if (text == nullptr) return {};
    key_t out(32, '\0');
    for (int i = 0; i < 32; ++i) {
        const int hi = digits[static_cast<unsigned char>(text[2 * i])];
        // A text that is too short stops here or at the next check, since its terminator is not a
        // digit, so nothing past its end is read.
        if (hi < 0) return {};
        const int lo = digits[static_cast<unsigned char>(text[2 * i + 1])];
        if (lo < 0) return {};
        out[static_cast<std::size_t>(i)] = static_cast<char>(hi * 16 + lo);
    }
    // Refuses a text that goes on after 64 digits.
    return text[64] == '\0' ? out : key_t{};
}

// The closing zero byte keeps a value apart from longer ones that begin with it: the prefix for
// "ab" does not match the keys of "abc".
inline key_t tag_prefix(char letter, std::string_view value) {
    key_t k(1, letter);
    k.append(value.substr(0, max_indexed_value));
    k.push_back('\0');
    return k;
}

// Borrows k's bytes, so k must outlive the result and stay unchanged while it is used.
inline MDB_val val_of(const key_t &k) {
    return MDB_val{k.size(), const_cast<char *>(k.data())};
}

struct txn_guard {
    MDB_txn *txn = nullptr;
    ~txn_guard() {
        if (txn != nullptr) mdb_txn_abort(txn);
    }
    int commit() {
        const int rc = mdb_txn_commit(txn);
        // LMDB frees the transaction even when the commit fails, so the destructor must not abort
        // it again.
        txn = nullptr;
        return rc;
    }
};

struct cursor_guard {
    MDB_cursor *cursor = nullptr;
    ~cursor_guard() {
        if (cursor != nullptr) mdb_cursor_close(cursor);
    }
};

inline std::string read_text(MDB_txn *txn, MDB_dbi events, std::uint64_t serial, bool &ok) {
    key_t k;
    put_be(k, serial, 8);
    MDB_val key = val_of(k), data{};
    ok = mdb_get(txn, events, &key, &data) == 0;
    if (!ok) return {};
    // Copied, because LMDB's data pointer is good only while the transaction lasts.
    return std::string(static_cast<const char *>(data.mv_data), data.mv_size);
}

// Walks the entries prefix + created_at + serial from until down to since,
// calling f(created_at, serial) until it returns false.
template <class F>
bool scan(MDB_txn *txn, MDB_dbi dbi, const key_t &prefix, std::uint64_t since, std::uint64_t until,
          std::size_t &budget, F &&f) {
    cursor_guard c;
    if (mdb_cursor_open(txn, dbi, &c.cursor) != 0) return false;
    key_t target = prefix;
    put_be(target, until, 8);
    // With the largest serial appended, the target sorts at or after each entry of the second
    // until, so that whole second is included.
    target.append(8, '\xff');
    MDB_val key = val_of(target), data{};
    int rc = mdb_cursor_get(c.cursor, &key, &data, MDB_SET_RANGE);
    // MDB_SET_RANGE lands on the first key at or above the target, and the entry wanted is the one
    // before it. When no such key exists, all keys are lower and the walk starts at the last.
    if (rc == MDB_NOTFOUND)
        rc = mdb_cursor_get(c.cursor, &key, &data, MDB_LAST);
    else if (rc == 0)
        rc = mdb_cursor_get(c.cursor, &key, &data, MDB_PREV);
    while (rc == 0) {
        // A spent budget also returns true, so a caller learns of it only from budget being zero.
        if (budget == 0) return true;
        --budget;
        const auto *p = static_cast<const unsigned char *>(key.mv_data);
        // The length is tested first, so the prefix comparison and the two numbers read below stay
        // within the key.
        if (key.mv_size != prefix.size() + 16 ||
            std::string_view(reinterpret_cast<const char *>(p), prefix.size()) != prefix)
            return true;
        const std::uint64_t created = get_be(p + prefix.size(), 8);
        if (created < since) return true;
        if (!f(created, get_be(p + prefix.size() + 8, 8))) return true;
        rc = mdb_cursor_get(c.cursor, &key, &data, MDB_PREV);
    }
    // Running off the front of the index is a normal end; any other code is a failed read.
    return rc == MDB_NOTFOUND;
}

} // namespace nostr::detail::relay::keys
