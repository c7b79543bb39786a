// nostr_sync: a local store reconciled with a relay by NIP-77, then the
// missing events fetched and sent.
#include "nostr/nostr_relay.h"

#include "nostr/nostr_common.h"

#if NOSTR_WITH_RELAY

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "nip001/events.hpp"
#include "nip001_filter/filter.hpp"
#include "nostr/nip001.h"
#include "nostr/nip001_filter.h"
#include "nostr/nostr_raii.hpp"
#include "relay/negentropy_sessions.hpp"
#include "relay/peer_exchange.hpp"
#include "relay/store.hpp"

namespace nostr::detail::relay {

namespace {

// Events sent before their OK replies are awaited, so at most this many are unanswered at once.
constexpr std::size_t uploads_in_flight = 100;
// The store's map: room to grow, taken from the address space only.
constexpr std::size_t map_size_bytes = std::size_t{16} << 30;

// Closes the connection on every way out, exceptions included. A null ws is fine, since
// nostr_ws_close deletes the pointer it gets.
struct ws_owner {
    nostr_ws *ws = nullptr;
    ~ws_owner() { nostr_ws_close(ws); }
};

// One sync from start to end. It counts straight into the caller's summary, so the progress
// callback sees running totals and a failed run still shows how far it came.
class syncing {
  public:
    syncing(nostr_sync_summary &out, int timeout_ms, nostr_sync_progress_fn progress, void *context)
        : out_(out), timeout_ms_(timeout_ms), progress_(progress), context_(context) {}

    void report(int phase) const {
        if (progress_ != nullptr) progress_(phase, &out_, context_);
    }

    // Passes code through so that callers can return it in one statement. The "%s" keeps percent
    // signs in why from being read as a format, and a long text is cut to fit reason.
    int fail(int code, const std::string &why) {
        std::snprintf(out_.reason, sizeof out_.reason, "%s", why.c_str());
        return code;
    }

    // The local records are collected before the relay is contacted, so an unreadable store fails
    // without opening a connection. Reconciling comes next, and its two id lists drive the
    // download and then the upload.
    int run(const char *url, const char *db_dir, const cJSON *filter, unsigned directions) {
        store local;
        if (!local.open(db_dir, map_size_bytes))
            return fail(NOSTR_ERROR_IO_FAILED, "the store cannot be opened");
        nip077::storage records;
        bool too_many = false;
        // An incomplete set is refused: a stored event left out of records would look as if the
        // store lacked it.
        if (!negentropy_sessions::collect(local, filter, SIZE_MAX - 1, records, too_many) ||
            too_many)
            return fail(NOSTR_ERROR_IO_FAILED, "the store cannot be read");
        if (const int rc = nostr_ws_connect(url, timeout_ms_, &ws_.ws); rc != NOSTR_SUCCESS)
            return fail(rc, "the relay cannot be reached");
        relay_exchange relay(ws_.ws, timeout_ms_);
        reconciled r;
        std::string why;
        const int rc = reconcile_with_relay(relay, records, filter, "sync", r, why);
        // Set before rc is checked, so a failed reconciliation still reports its rounds.
        out_.rounds = r.rounds;
        if (rc != NOSTR_SUCCESS) return fail(rc, why);
        // have lists the ids the relay lacks, which upload() sends; need lists those the store
        // lacks, which download() fetches.
        out_.have = r.have.size();
        out_.need = r.need.size();
        report(NOSTR_SYNC_PHASE_RECONCILED);
        if ((directions & NOSTR_SYNC_DOWN) != 0)
            if (const int rc2 = download(relay, local, r.need); rc2 != NOSTR_SUCCESS) return rc2;
        if ((directions & NOSTR_SYNC_UP) != 0)
            if (const int rc2 = upload(relay, local, r.have); rc2 != NOSTR_SUCCESS) return rc2;
        return NOSTR_SUCCESS;
    }

  private:
    // Hands fetch_by_ids a callback that validates each batch, stores it in one put_all and counts
    // the outcome. A nonzero return from the callback signals failure.
    int download(relay_exchange &relay, store &local, const std::vector<nip077::id_t> &need) {
        std::string why;
        const int rc = fetch_by_ids(
            relay, need, "sync-down",
            [&](std::vector<fetched_event> &batch) {
                std::vector<std::string> texts;
                std::vector<cJSON *> events;
                for (fetched_event &f : batch) {
                    // A bad event is counted and skipped, so it does not cost the rest of its
                    // batch.
                    if (validate_event(f.event.get()) != NOSTR_SUCCESS) {
                        ++out_.rejected;
                        continue;
                    }
                    // The tree that was validated is what is stored.
                    const json_text text(cJSON_PrintUnformatted(f.event.get()));
                    // Printing yields null when memory runs out; nostr_sync_progress turns the
                    // exception into NOSTR_ERROR_MEMORY_FAILED.
                    if (!text) throw std::bad_alloc();
                    texts.emplace_back(text.get());
                    // events only borrows the trees, which batch keeps alive through put_all. It
                    // grows in step with texts, so index i pairs a tree with its own text.
                    events.push_back(f.event.get());
                }
                std::vector<put_item> items;
                for (std::size_t i = 0; i < events.size(); ++i)
                    items.push_back({events[i], texts[i]});
                local.put_all(items);
                for (const put_item &i : items) {
                    if (i.result == put_result::failed) {
                        // The reason is written here because download() copies why only for a
                        // network failure and returns other codes as they are.
                        fail(NOSTR_ERROR_IO_FAILED, "the store refused an event");
                        return NOSTR_ERROR_IO_FAILED;
                    }
                    // Only a newly stored event counts; a result that is neither stored nor failed
                    // changes no counter.
                    if (i.result == put_result::stored) ++out_.downloaded;
                }
                report(NOSTR_SYNC_PHASE_DOWNLOAD);
                return 0;
            },
            out_.rejected, why);
        // Limited to network failures so that a reason already written by the callback is not
        // overwritten.
        if (rc == NOSTR_ERROR_NETWORK_FAILED) return fail(rc, why);
        return rc;
    }

    // Sends in batches and settles each before starting the next. 250 ids go as 0 to 99, 100 to
    // 199 and 200 to 249, with a progress report after each batch.
    int upload(relay_exchange &relay, store &local, const std::vector<nip077::id_t> &have) {
        for (std::size_t at = 0; at < have.size(); at += uploads_in_flight) {
            const std::size_t end = std::min(have.size(), at + uploads_in_flight);
            std::size_t waiting = 0;
            for (std::size_t i = at; i < end; ++i) {
                std::string text;
                // An event that can no longer be read is not sent, so it must not raise waiting,
                // or the loop below would wait for a reply that never comes.
                if (!negentropy_sessions::text_of(local, bytes_in<32>(have[i].data(), 32), text))
                    continue; // replaced since
                if (!relay.send("[\"EVENT\"," + text + "]"))
                    return fail(NOSTR_ERROR_NETWORK_FAILED, "the relay closed");
                ++waiting;
            }
            while (waiting > 0) {
                bool timed_out = false;
                json_ptr m = relay.next(timed_out);
                // A time-out and a lost connection both end the upload here; batches already
                // settled stay counted.
                if (!m) return fail(NOSTR_ERROR_NETWORK_FAILED, "no OK from the relay");
                const char *type = cJSON_GetStringValue(cJSON_GetArrayItem(m.get(), 0));
                // Other messages, such as a NOTICE, may arrive between the replies and do not
                // count as answers.
                if (type == nullptr || std::strcmp(type, "OK") != 0) continue;
                --waiting;
                const cJSON *accepted = cJSON_GetArrayItem(m.get(), 2);
                const char *reason = cJSON_GetStringValue(cJSON_GetArrayItem(m.get(), 3));
                // An OK message holds the type, event id, accepted flag and reason. A "duplicate:"
                // reason means the relay already has the event, so it counts as uploaded even if
                // the flag is false.
                if (cJSON_IsTrue(accepted) ||
                    (reason != nullptr && std::strncmp(reason, "duplicate:", 10) == 0))
                    ++out_.uploaded;
                else
                    ++out_.rejected;
            }
            report(NOSTR_SYNC_PHASE_UPLOAD);
        }
        return NOSTR_SUCCESS;
    }

    nostr_sync_summary &out_;
    int timeout_ms_;
    nostr_sync_progress_fn progress_;
    void *context_;
    // Outlives the relay_exchange in run(), which works on this connection without owning it here.
    ws_owner ws_;
};

} // namespace

} // namespace nostr::detail::relay

extern "C" int nostr_sync_progress(const char *url, const char *db_dir, const char *filter_json,
                                   unsigned directions, int timeout_ms,
                                   nostr_sync_progress_fn progress, void *context,
                                   nostr_sync_summary *out) {
    using namespace nostr::detail;
    // directions needs at least one of the two bits and may hold no others.
    if (url == nullptr || db_dir == nullptr || out == nullptr || directions == 0 ||
        (directions & ~(NOSTR_SYNC_DOWN | NOSTR_SYNC_UP)) != 0)
        return NOSTR_ERROR_INVALID_INPUT;
    // A null filter becomes "{}", which sets no condition and so selects every event. The summary
    // is cleared only after these checks, so invalid input leaves it untouched.
    const json_ptr filter = parse_json_value(filter_json != nullptr ? filter_json : "{}");
    if (!filter || validate_filter(filter.get()) != NOSTR_SUCCESS) return NOSTR_ERROR_INVALID_INPUT;
    *out = nostr_sync_summary{};
    // Exceptions must not cross the C boundary, so running out of memory becomes an error code.
    try {
        relay::syncing s(*out, timeout_ms, progress, context);
        return s.run(url, db_dir, filter.get(), directions);
    } catch (const std::bad_alloc &) {
        std::snprintf(out->reason, sizeof out->reason, "out of memory");
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

#else

// Without relay support the function still links, but it always fails and leaves the summary
// alone.
extern "C" int nostr_sync_progress(const char *, const char *, const char *, unsigned, int,
                                   nostr_sync_progress_fn, void *, nostr_sync_summary *) {
    return NOSTR_ERROR_NETWORK_FAILED;
}

#endif // NOSTR_WITH_RELAY

extern "C" int nostr_sync(const char *url, const char *db_dir, const char *filter_json,
                          unsigned directions, int timeout_ms, nostr_sync_summary *out) {
    return nostr_sync_progress(url, db_dir, filter_json, directions, timeout_ms, nullptr, nullptr,
                               out);
}
