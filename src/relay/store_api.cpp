// The C API over the relay's store for its operator's tools.
#include <cstdlib>

#include "nostr/nostr_common.h"
#include "nostr/nostr_relay.h"

#if NOSTR_WITH_RELAY

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "nip001/text/event_text.hpp"
#include "nip001_filter/filter.hpp"
#include "nip001_kinds/kinds.hpp"
#include "nostr/nip001_filter.h"
#include "nostr/nip001_kinds.h"
#include "relay/moderation.hpp"
#include "relay/open_store.hpp"
#include "relay/search_index.hpp"
#include "relay/store.hpp"

// Gives C callers a handle on an event store, with calls to open it, attach a search index,
// export, import, measure and compact it. Opening fills the store and its directory; the index and
// the vanish decisions are attached later, and imports consult both. An import validates and sorts
// out its texts first, stores the rest as one group, then updates the index from the results, so
// an index must be attached before the imports it is to follow. Calls that work on the store check
// their arguments and turn C++ exceptions into error codes. Without NOSTR_WITH_RELAY the same
// functions exist as stubs.
struct nostr_relay_store {
    std::unique_ptr<nostr::detail::relay::event_store> s;
    // The LMDB store's own figures and copy, when it is one.
    nostr::detail::relay::store *lmdb() const {
        // Null when the store is of another kind; callers test for that before they ask for LMDB's
        // figures, its copy or the index file beside it.
        return dynamic_cast<nostr::detail::relay::store *>(s.get());
    }
    // The directory as given at opening; the search index file is placed in it.
    std::string dir;
    std::unique_ptr<nostr::detail::relay::search_index> search; // kept by imports when set
    // The requests to vanish the relay honoured (NIP-62), read at the first
    // import: what they removed is not brought back.
    std::unique_ptr<nostr::detail::relay::moderation> decisions;
};

namespace {

using json_ptr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The length bounds the read, so the text needs no terminating NUL. The result is null when the
// text does not parse.
json_ptr parse(std::string_view text) {
    return {cJSON_ParseWithLength(text.data(), text.size()), &cJSON_Delete};
}

// NIP-40: a past time in the event's first expiration tag, as the relay
// refuses on EVENT.
bool has_expired(const cJSON *event) {
    const cJSON *tag = nullptr;
    // A missing tags array runs the loop zero times, so such an event never counts as expired.
    cJSON_ArrayForEach(tag, cJSON_GetObjectItemCaseSensitive(event, "tags")) {
        const char *name = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 0));
        // Both cJSON getters pass null along, so an empty tag or one whose name is not a string is
        // skipped.
        if (name == nullptr || std::strcmp(name, "expiration") != 0) continue;
        const char *at = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
        // The first expiration tag decides: without a string value the event counts as not
        // expiring, and later tags are not looked at.
        if (at == nullptr) return false;
        std::uint64_t when = 0;
        const char *end = at + std::strlen(at);
        const auto [stop, ec] = std::from_chars(at, end, when);
        // The whole value must be a decimal number that fits 64 bits. "17x" stops early, and "-5"
        // or an empty value fails to parse; all three count as not expired. A time equal to now
        // has expired.
        return ec == std::errc{} && stop == end &&
               when <= static_cast<std::uint64_t>(std::time(nullptr));
    }
    return false;
}

// An existing path that is not an empty directory.
bool occupied(const char *path) {
    struct stat st {};
    // Only a path that does not exist is free. Any other stat error, such as a denied permission,
    // counts as occupied.
    if (::stat(path, &st) != 0) return errno != ENOENT;
    if (!S_ISDIR(st.st_mode)) return true;
    DIR *d = ::opendir(path);
    // A directory that cannot be listed cannot be shown to be empty, so it counts as occupied.
    if (d == nullptr) return true;
    bool any = false;
    while (const dirent *e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) any = true;
    ::closedir(d);
    return any;
}

// A JSON text released with free(), whatever cJSON's allocator.
int json_out_of(const cJSON *root, char **out) {
    // The print comes from cJSON's allocator, which may be set to something other than malloc, so
    // the text is copied into a malloc block that nostr_relay_store_free can release.
    char *printed = cJSON_PrintUnformatted(root);
    if (printed == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
    char *copy = static_cast<char *>(std::malloc(std::strlen(printed) + 1));
    if (copy != nullptr) std::strcpy(copy, printed);
    // Freed before the copy is tested, so that both outcomes release it. *out is written only on
    // success.
    cJSON_free(printed);
    if (copy == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
    *out = copy;
    return NOSTR_SUCCESS;
}

// The figures of a PostgreSQL store.
int database_stats(const std::vector<std::pair<unsigned, std::uint64_t>> &kinds,
                   std::uint64_t bytes, char **out) {
    const json_ptr root(cJSON_CreateObject(), &cJSON_Delete);
    if (!root) return NOSTR_ERROR_MEMORY_FAILED;
    std::uint64_t total = 0;
    // The new object belongs to root and is freed with it.
    cJSON *by_kind = cJSON_AddObjectToObject(root.get(), "kinds");
    for (const auto &[kind, n] : kinds) {
        total += n;
        // JSON keys are strings, so kind 1 becomes "1". Counts go through double, which is exact
        // up to 2^53.
        cJSON_AddNumberToObject(by_kind, std::to_string(kind).c_str(), static_cast<double>(n));
    }
    cJSON_AddNumberToObject(root.get(), "events", static_cast<double>(total));
    cJSON_AddNumberToObject(root.get(), "database_bytes", static_cast<double>(bytes));
    return json_out_of(root.get(), out);
}

// What the group stored joins the search index, and what storing it removed
// (replaced versions, deleted events) leaves it. The store holds the events
// whatever becomes of the index.
void index_for_search(nostr::detail::relay::search_index &index,
                      const std::vector<nostr::detail::relay::put_item> &items) {
    std::vector<nostr::detail::relay::search_entry> added;
    std::vector<std::string> removed;
    for (const auto &item : items) {
        // Items with any other result are passed over, along with their removed lists.
        if (item.result != nostr::detail::relay::put_result::stored) continue;
        const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(item.event, "id"));
        const char *content =
            cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(item.event, "content"));
        const cJSON *created = cJSON_GetObjectItemCaseSensitive(item.event, "created_at");
        if (id != nullptr && content != nullptr)
            added.push_back(
                {id, static_cast<std::int64_t>(cJSON_GetNumberValue(created)), content});
        removed.insert(removed.end(), item.removed.begin(), item.removed.end());
    }
    // Added first: what the group removed may have been stored in it.
    if (!added.empty()) index.add(added);
    // If a group stores version A and then version B replacing it, both are in added and A is also
    // in removed. Removing last leaves only B in the index.
    if (!removed.empty()) index.remove_texts(removed);
}

} // namespace

// The pointer leads into a string the library owns, so it must not be passed to
// nostr_relay_store_free.
extern "C" const char *nostr_relay_store_error(void) {
    return nostr::detail::relay::last_store_error().c_str();
}

// On success the caller owns the handle and gives it back with nostr_relay_store_close. On failure
// *out is left as it was.
extern "C" int nostr_relay_store_open(const char *dir, size_t map_size_mib,
                                      nostr_relay_store **out) {
    if (dir == nullptr || out == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    try {
        auto st = std::make_unique<nostr_relay_store>();
        // 0 asks for the default of 1024 MiB. The shift by 20 turns MiB into bytes: 1024 << 20 is
        // 1073741824.
        const std::size_t mib = map_size_mib == 0 ? 1024 : map_size_mib;
        std::string why;
        nostr::detail::relay::store_place place{dir, "", mib << 20, 0};
        place.live = false;
        st->s = nostr::detail::relay::open_event_store(place, why);
        // The unique_ptr still holds the handle here, so this exit frees it; release() comes only
        // once nothing more can fail.
        if (!st->s) return NOSTR_ERROR_IO_FAILED;
        st->dir = dir;
        *out = st.release();
        return NOSTR_SUCCESS;
    } catch (const std::bad_alloc &) {
        return NOSTR_ERROR_MEMORY_FAILED;
    } catch (...) {
        return NOSTR_ERROR_IO_FAILED;
    }
}

// Null is accepted, since delete ignores it. Members go in reverse order of declaration: the
// decisions and the search index before the event store.
extern "C" void nostr_relay_store_close(nostr_relay_store *store) {
    delete store;
}

extern "C" int nostr_relay_store_index_search(nostr_relay_store *store, int create) {
    if (store == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    if (store->lmdb() == nullptr) return NOSTR_ERROR_IO_FAILED; // the index lies beside LMDB's
    try {
        const std::string path = store->dir + "/search.sqlite";
        struct stat st {};
        // With create at 0 the index file must already exist; a missing one is refused before
        // search_index::open is reached.
        if (create == 0 && ::stat(path.c_str(), &st) != 0) return NOSTR_ERROR_IO_FAILED;
        auto index = nostr::detail::relay::search_index::open(path);
        if (!index) return NOSTR_ERROR_IO_FAILED;
        // Replaced only after the new index has opened, so a failure leaves an index attached
        // earlier in use.
        store->search = std::move(index);
        return NOSTR_SUCCESS;
    } catch (const std::bad_alloc &) {
        return NOSTR_ERROR_MEMORY_FAILED;
    } catch (...) {
        return NOSTR_ERROR_IO_FAILED;
    }
}

extern "C" int nostr_relay_store_export(nostr_relay_store *store, const char *filter_json,
                                        nostr_relay_store_visit visit, void *context) {
    if (store == nullptr || visit == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    try {
        // Stays null when no filter is given; every text then goes to the visitor without being
        // parsed.
        json_ptr filter(nullptr, &cJSON_Delete);
        if (filter_json != nullptr) {
            filter = parse(filter_json);
            if (!filter || nostr::detail::validate_filter(filter.get()) != NOSTR_SUCCESS)
                return NOSTR_ERROR_MESSAGE_BAD_FILTER;
            // A limit must still be valid, but takes no part in the export:
            // {"kinds":[1],"limit":10} is matched as {"kinds":[1]}.
            cJSON_DeleteItemFromObjectCaseSensitive(filter.get(), "limit");
        }
        // True asks each_text for the next text, so an event that does not match returns true to
        // be skipped. A nonzero answer from the visitor ends the walk early.
        const bool ok = store->s->each_text([&](std::string_view text) {
            if (filter) {
                const json_ptr event = parse(text);
                if (!nostr::detail::valid_filter_matches(filter.get(), event.get())) return true;
            }
            // The text is passed with its length; the visitor must not count on a NUL at its end.
            return visit(text.data(), text.size(), context) == 0;
        });
        return ok ? NOSTR_SUCCESS : NOSTR_ERROR_IO_FAILED;
    } catch (const std::bad_alloc &) {
        return NOSTR_ERROR_MEMORY_FAILED;
    } catch (...) {
        return NOSTR_ERROR_IO_FAILED;
    }
}

// Takes count texts and fills outcomes and codes at the same positions. Both arrays are written
// together at the end, so an earlier return leaves them untouched. When the store refuses some
// events the arrays are still filled, and the call then returns NOSTR_ERROR_IO_FAILED. With count
// 0 the arrays may be null.
extern "C" int nostr_relay_store_import_many(nostr_relay_store *store, const char *const *texts,
                                             const size_t *lengths, size_t count, int *outcomes,
                                             int *codes) {
    if (store == nullptr || (count != 0 && (texts == nullptr || lengths == nullptr ||
                                            outcomes == nullptr || codes == nullptr)))
        return NOSTR_ERROR_INVALID_INPUT;
    // Checked before any work, so one null text refuses the whole batch with nothing stored.
    for (size_t i = 0; i < count; ++i)
        if (texts[i] == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    using nostr::detail::relay::put_item;
    using nostr::detail::relay::put_result;
    try {
        // Loaded once per handle. It is kept only after a successful load, so a failed one is
        // tried again at the next import.
        if (!store->decisions) {
            auto d = std::make_unique<nostr::detail::relay::moderation>();
            if (!d->load(*store->s)) return NOSTR_ERROR_IO_FAILED;
            store->decisions = std::move(d);
        }
        // Each text starts as stored without error; the steps below overwrite only the entries
        // that end otherwise.
        std::vector<int> outcome(count, NOSTR_RELAY_IMPORT_STORED), code(count, NOSTR_SUCCESS);
        std::vector<json_ptr> events;
        std::vector<put_item> items;
        // Maps an item's position back to its text's. If text 1 of 0, 1, 2 is invalid, items has
        // two entries and item_of is {0, 2}.
        std::vector<size_t> item_of;
        // Owns the parsed events that items point to, so it must outlive put_all and the indexing.
        // Moving a json_ptr does not move the cJSON tree, so those pointers stay good.
        events.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            std::string_view t(texts[i], lengths[i]);
            // Trims the view only, not the caller's text. A carriage return is cut at the end, as
            // left by lines split at "\n" from a CRLF file; a newline itself is not cut.
            while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
                t.remove_prefix(1);
            while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r'))
                t.remove_suffix(1);
            const int valid = nostr::detail::validate_event_text(t.data(), t.size());
            // An invalid text keeps the validator's code as its reason and does not stop the rest
            // of the batch.
            if (valid != NOSTR_SUCCESS) {
                outcome[i] = NOSTR_RELAY_IMPORT_INVALID;
                code[i] = valid;
                continue;
            }
            json_ptr event = parse(t);
            // The text has just passed validation, so a failed parse is taken as lack of memory.
            // The call ends before put_all, with nothing stored.
            if (!event) return NOSTR_ERROR_MEMORY_FAILED;
            const long kind = static_cast<long>(
                cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(event.get(), "kind")));
            // The first test that holds names the outcome, so an ephemeral event that has also
            // expired is reported as not stored.
            if (kind == 22242 || nostr::detail::kind_class(kind) == NOSTR_KIND_EPHEMERAL) {
                outcome[i] = NOSTR_RELAY_IMPORT_NOT_STORED;
            } else if (has_expired(event.get())) {
                outcome[i] = NOSTR_RELAY_IMPORT_EXPIRED;
            } else if (store->decisions->vanished(event.get())) {
                outcome[i] = NOSTR_RELAY_IMPORT_DELETED;
            } else {
                items.push_back(put_item{event.get(), t});
                item_of.push_back(i);
                events.push_back(std::move(event));
            }
        }
        // One call for the whole group, in the order of the texts, so a text given twice comes out
        // as stored and then as duplicate.
        store->s->put_all(items);
        // Must follow put_all, which fills in the results and removed lists the index is updated
        // from.
        if (store->search) index_for_search(*store->search, items);
        bool failed = false;
        for (size_t k = 0; k < items.size(); ++k) {
            int &o = outcome[item_of[k]];
            switch (items[k].result) {
            case put_result::stored:
                break;
            case put_result::duplicate:
                o = NOSTR_RELAY_IMPORT_DUPLICATE;
                break;
            case put_result::older:
                o = NOSTR_RELAY_IMPORT_OLDER;
                break;
            case put_result::deleted:
                o = NOSTR_RELAY_IMPORT_DELETED;
                break;
            // Both mark the text as failed and make the whole call report an error, while the
            // other texts keep their own outcomes.
            case put_result::full:
            case put_result::failed:
                o = NOSTR_RELAY_IMPORT_FAILED;
                failed = true;
                break;
            }
        }
        for (size_t i = 0; i < count; ++i) {
            outcomes[i] = outcome[i];
            codes[i] = code[i];
        }
        return failed ? NOSTR_ERROR_IO_FAILED : NOSTR_SUCCESS;
    } catch (const std::bad_alloc &) {
        return NOSTR_ERROR_MEMORY_FAILED;
    } catch (...) {
        return NOSTR_ERROR_IO_FAILED;
    }
}

// Imports one text as a batch of one, the addresses of text and length serving as arrays of one
// element. Unless the batch succeeds, *outcome and *code are left untouched.
extern "C" int nostr_relay_store_import(nostr_relay_store *store, const char *text, size_t length,
                                        int *outcome, int *code) {
    if (store == nullptr || text == nullptr || outcome == nullptr || code == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    int o = 0, c = 0;
    const int rc = nostr_relay_store_import_many(store, &text, &length, 1, &o, &c);
    if (rc != NOSTR_SUCCESS) return rc;
    *outcome = o;
    *code = c;
    return NOSTR_SUCCESS;
}

// Writes the figures as a JSON object, which the caller releases with nostr_relay_store_free.
// Every store reports its events by kind and their total; an LMDB store adds file, page and
// per-database figures.
extern "C" int nostr_relay_store_stats(nostr_relay_store *store, char **json_out) {
    if (store == nullptr || json_out == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    try {
        std::vector<std::pair<unsigned, std::uint64_t>> kinds;
        std::vector<std::pair<std::string, MDB_stat>> dbs;
        std::string path;
        std::uint64_t used = 0;
        nostr::detail::relay::store *lmdb = store->lmdb();
        // The null test comes first in the inner condition, so LMDB's own figures are asked for
        // only when there is an LMDB store.
        if (!store->s->count_kinds(kinds) ||
            (lmdb != nullptr && (!lmdb->database_stats(dbs) || !lmdb->used_bytes(path, used))))
            return NOSTR_ERROR_IO_FAILED;
        if (lmdb == nullptr) return database_stats(kinds, store->s->size_bytes(), json_out);
        struct stat file {};
        const std::string data = path + "/data.mdb";
        // Counts the blocks the file really occupies, in units of 512 bytes, since a sparse file
        // can look larger than it is: 8 blocks are 4096 bytes. A failed stat gives 0, not an
        // error.
        const std::uint64_t file_bytes =
            ::stat(data.c_str(), &file) == 0 ? static_cast<std::uint64_t>(file.st_blocks) * 512 : 0;
        const json_ptr root(cJSON_CreateObject(), &cJSON_Delete);
        if (!root) return NOSTR_ERROR_MEMORY_FAILED;
        std::uint64_t total = 0;
        cJSON *by_kind = cJSON_AddObjectToObject(root.get(), "kinds");
        for (const auto &[kind, n] : kinds) {
            total += n;
            cJSON_AddNumberToObject(by_kind, std::to_string(kind).c_str(), static_cast<double>(n));
        }
        cJSON_AddNumberToObject(root.get(), "events", static_cast<double>(total));
        cJSON_AddNumberToObject(root.get(), "file_bytes", static_cast<double>(file_bytes));
        cJSON_AddNumberToObject(root.get(), "used_bytes", static_cast<double>(used));
        // The databases of one LMDB environment share a page size, so the first one's serves for
        // all; 0 when there is none.
        const unsigned page = dbs.empty() ? 0 : dbs.front().second.ms_psize;
        cJSON_AddNumberToObject(root.get(), "page_bytes", page);
        cJSON *databases = cJSON_AddObjectToObject(root.get(), "databases");
        for (const auto &[name, st] : dbs) {
            cJSON *d = cJSON_AddObjectToObject(databases, name.c_str());
            // Pages of all three sorts make up the database's size: 1 branch, 10 leaf and 4
            // overflow pages of 4096 bytes give 61440 bytes.
            const std::uint64_t pages =
                st.ms_branch_pages + st.ms_leaf_pages + st.ms_overflow_pages;
            cJSON_AddNumberToObject(d, "entries", static_cast<double>(st.ms_entries));
            cJSON_AddNumberToObject(d, "depth", st.ms_depth);
            cJSON_AddNumberToObject(d, "branch_pages", static_cast<double>(st.ms_branch_pages));
            cJSON_AddNumberToObject(d, "leaf_pages", static_cast<double>(st.ms_leaf_pages));
            cJSON_AddNumberToObject(d, "overflow_pages", static_cast<double>(st.ms_overflow_pages));
            cJSON_AddNumberToObject(d, "bytes", static_cast<double>(pages * st.ms_psize));
        }
        return json_out_of(root.get(), json_out);
    } catch (const std::bad_alloc &) {
        return NOSTR_ERROR_MEMORY_FAILED;
    } catch (...) {
        return NOSTR_ERROR_IO_FAILED;
    }
}

// Releases the text from nostr_relay_store_stats, which was allocated with malloc; null is
// allowed.
extern "C" void nostr_relay_store_free(char *text) {
    std::free(text);
}

extern "C" int nostr_relay_store_compact(nostr_relay_store *store, const char *out_dir) {
    // The null tests come first, so occupied() is never given a null path. The target must be
    // absent or an empty directory.
    if (store == nullptr || out_dir == nullptr || occupied(out_dir))
        return NOSTR_ERROR_INVALID_INPUT;
    // EEXIST is expected when the caller made the empty directory beforehand. A new one is open to
    // its owner only, and missing parents are not created.
    if (::mkdir(out_dir, 0700) != 0 && errno != EEXIST) return NOSTR_ERROR_IO_FAILED;
    try {
        nostr::detail::relay::store *lmdb = store->lmdb();
        // Only an LMDB store can make this copy; another kind gives NOSTR_ERROR_IO_FAILED.
        return lmdb != nullptr && lmdb->copy_compact(out_dir) ? NOSTR_SUCCESS
                                                              : NOSTR_ERROR_IO_FAILED;
    } catch (...) {
        return NOSTR_ERROR_IO_FAILED;
    }
}

#else

extern "C" const char *nostr_relay_store_error(void) {
    return "";
}
// Leaves the out pointer unwritten, so a caller must look at the returned code before using a
// handle.
extern "C" int nostr_relay_store_open(const char *, size_t, nostr_relay_store **) {
    return NOSTR_ERROR_NETWORK_FAILED;
}
extern "C" void nostr_relay_store_close(nostr_relay_store *) {}
extern "C" int nostr_relay_store_index_search(nostr_relay_store *, int) {
    return NOSTR_ERROR_NETWORK_FAILED;
}
extern "C" int nostr_relay_store_export(nostr_relay_store *, const char *, nostr_relay_store_visit,
                                        void *) {
    return NOSTR_ERROR_NETWORK_FAILED;
}
extern "C" int nostr_relay_store_import(nostr_relay_store *, const char *, size_t, int *, int *) {
    return NOSTR_ERROR_NETWORK_FAILED;
}
extern "C" int nostr_relay_store_import_many(nostr_relay_store *, const char *const *,
                                             const size_t *, size_t, int *, int *) {
    return NOSTR_ERROR_NETWORK_FAILED;
}
extern "C" int nostr_relay_store_stats(nostr_relay_store *, char **) {
    return NOSTR_ERROR_NETWORK_FAILED;
}
// Still frees, unlike the stubs around it, so callers can release text the same way in either
// build.
extern "C" void nostr_relay_store_free(char *text) {
    std::free(text);
}
extern "C" int nostr_relay_store_compact(nostr_relay_store *, const char *) {
    return NOSTR_ERROR_NETWORK_FAILED;
}

#endif // NOSTR_WITH_RELAY
