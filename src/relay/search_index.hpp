// NIP-50 search over event contents, in SQLite's FTS5 full-text engine beside
// the LMDB store: a contentless index (the texts stay in the store only) of
// each stored event's words, ranked by BM25. The relay keeps it in step with
// the store: events are added after their commit and removed with the
// content they were indexed under when they are deleted or replaced.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace nostr::detail::relay {

struct search_entry {
    std::string_view id; // 64 hex digits
    std::int64_t created_at = 0;
    std::string_view content;
};

// What a NIP-50 search string asks the engine for: its words, each as a
// quoted FTS5 term, all required; `key:value` extensions that this relay does
// not know are dropped. Empty when nothing searchable is left.
std::string fts5_query_of(std::string_view search);

class search_index {
  public:
    // Opens or creates the index in the file at path. Null when SQLite cannot,
    // or when its FTS5 is missing.
    static std::unique_ptr<search_index> open(const std::string &path);
    ~search_index();
    search_index(const search_index &) = delete;
    search_index &operator=(const search_index &) = delete;

    // Each in one transaction; false when SQLite fails (nothing is changed
    // then). An id already indexed is left as it is.
    bool add(std::span<const search_entry> entries);
    bool remove(std::span<const search_entry> entries); // the content it was indexed under
    // The events of these texts (as stored), by the content they hold.
    bool remove_texts(std::span<const std::string> texts);

    // Ids (hex) of the events whose content matches, best first (BM25), newest
    // first among equals, at most limit of them. A search with no words
    // matches nothing; nullopt when SQLite fails.
    std::optional<std::vector<std::string>> query(std::string_view search, std::size_t limit) const;

    std::size_t size() const; // events indexed

  private:
    explicit search_index(sqlite3 *db) noexcept : db_(db) {}
    bool run(const char *sql) const;
    sqlite3 *db_;
};

} // namespace nostr::detail::relay
