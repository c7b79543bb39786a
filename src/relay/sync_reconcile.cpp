// nostr_sync_reconcile: the caller's own records reconciled with a relay by
// NIP-77, reporting the ids each side lacks and moving nothing.
#include "nostr/nostr_relay.h"

#include "nostr/nostr_common.h"

#if NOSTR_WITH_RELAY

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "nip001_filter/filter.hpp"
#include "nip077/c_types.hpp"
#include "nostr/nostr_raii.hpp"
#include "relay/peer_exchange.hpp"

namespace {

using nostr::detail::nip077::id_t;

// Ties the connection to a scope, so the early returns and the catch below need no close of their
// own.
struct ws_owner {
    nostr_ws *ws = nullptr;
    ~ws_owner() { nostr_ws_close(ws); }
};

// The ids concatenated in a malloc'd block (NULL for none), as the header
// promises; false when memory runs out.
bool concatenated(const std::vector<id_t> &ids, unsigned char *&out) {
    // Set first, so out is null both for an empty list and after a failed allocation, and can be
    // passed to free either way.
    out = nullptr;
    if (ids.empty()) return true;
    // The ids lie back to back without a separator: with 32-byte ids, the third begins at offset
    // 64.
    out = static_cast<unsigned char *>(std::malloc(ids.size() * sizeof(id_t)));
    if (out == nullptr) return false;
    for (std::size_t i = 0; i < ids.size(); ++i)
        std::memcpy(out + i * sizeof(id_t), ids[i].data(), sizeof(id_t));
    return true;
}

int fail(nostr_sync_summary &out, int code, const std::string &why) {
    std::snprintf(out.reason, sizeof out.reason, "%s", why.c_str());
    return code;
}

} // namespace

// The four id outputs are written together and only on success, so after an error the caller has
// nothing to free. On success the caller owns both blocks, either of which is null when its count
// is 0.
extern "C" int nostr_sync_reconcile(const char *url, const nostr_negentropy_storage *records,
                                    const char *filter_json, int timeout_ms, unsigned char **have,
                                    size_t *have_count, unsigned char **need, size_t *need_count,
                                    nostr_sync_summary *out) {
    using namespace nostr::detail;
    // The null tests come first because the last one reads through records. Records that are not
    // yet sealed are refused.
    if (url == nullptr || records == nullptr || have == nullptr || have_count == nullptr ||
        need == nullptr || need_count == nullptr || out == nullptr || !records->records.sealed())
        return NOSTR_ERROR_INVALID_INPUT;
    const json_ptr filter = parse_json_value(filter_json != nullptr ? filter_json : "{}");
    if (!filter || validate_filter(filter.get()) != NOSTR_SUCCESS) return NOSTR_ERROR_INVALID_INPUT;
    *out = nostr_sync_summary{};
    try {
        // Declared before relay, so it is destroyed after it and the connection outlasts the
        // exchange that uses it.
        ws_owner ws;
        if (const int rc = nostr_ws_connect(url, timeout_ms, &ws.ws); rc != NOSTR_SUCCESS)
            return fail(*out, rc, "the relay cannot be reached");
        relay::relay_exchange relay(ws.ws, timeout_ms);
        relay::reconciled r;
        std::string why;
        const int rc =
            relay::reconcile_with_relay(relay, records->records, filter.get(), "sync", r, why);
        // Filled in before the check, so the caller learns the number of rounds even from a failed
        // run.
        out->rounds = r.rounds;
        if (rc != NOSTR_SUCCESS) return fail(*out, rc, why);
        unsigned char *have_ids = nullptr, *need_ids = nullptr;
        // If the first copy fails, the second is not tried. If the second fails, the first must be
        // freed; need_ids is null in both cases.
        if (!concatenated(r.have, have_ids) || !concatenated(r.need, need_ids)) {
            std::free(have_ids);
            return fail(*out, NOSTR_ERROR_MEMORY_FAILED, "out of memory");
        }
        // The summary counts wait until both copies exist, so they stay 0 when memory runs out.
        out->have = r.have.size();
        out->need = r.need.size();
        *have = have_ids;
        *have_count = r.have.size();
        *need = need_ids;
        *need_count = r.need.size();
        return NOSTR_SUCCESS;
    } catch (const std::bad_alloc &) {
        return fail(*out, NOSTR_ERROR_MEMORY_FAILED, "out of memory");
    }
}

#else

// Without relay support this always fails and touches none of the outputs.
extern "C" int nostr_sync_reconcile(const char *, const nostr_negentropy_storage *, const char *,
                                    int, unsigned char **, size_t *, unsigned char **, size_t *,
                                    nostr_sync_summary *) {
    return NOSTR_ERROR_NETWORK_FAILED;
}

#endif // NOSTR_WITH_RELAY
