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
#include "relay/store.hpp"
#include "utils/hex.hpp"

namespace nostr::detail::relay {

namespace {

constexpr std::size_t ids_per_req = 500;
constexpr std::size_t uploads_in_flight = 100;
// Messages of 60,000 bytes, 120,000 in hex: within what relays take.
constexpr std::uint64_t frame_size_limit = 60000;
// The store's map: room to grow, taken from the address space only.
constexpr std::size_t map_size_bytes = std::size_t{16} << 30;

struct ws_owner {
    nostr_ws *ws = nullptr;
    ~ws_owner() { nostr_ws_close(ws); }
};

std::string hex_of(byte_view bytes) {
    std::string out(2 * bytes.size() + 1, '\0');
    to_hex(bytes, out.data());
    out.pop_back();
    return out;
}

class syncing {
  public:
    syncing(nostr_sync_summary &out, int timeout_ms) : out_(out), timeout_ms_(timeout_ms) {}

    int fail(int code, const std::string &why) {
        std::snprintf(out_.reason, sizeof out_.reason, "%s", why.c_str());
        return code;
    }

    bool send(const std::string &text) {
        return nostr_ws_send(ws_.ws, text.data(), text.size(), timeout_ms_) == NOSTR_SUCCESS;
    }

    // The next message other than AUTH and NOTICE (which are counted), or
    // null after the time-out or at the connection's end.
    json_ptr next(bool &timed_out) {
        timed_out = false;
        for (;;) {
            char *text = nullptr;
            std::size_t len = 0;
            const int rc = nostr_ws_receive(ws_.ws, timeout_ms_, &text, &len);
            if (rc != NOSTR_SUCCESS) {
                timed_out = rc == 1;
                return nullptr;
            }
            json_ptr m(cJSON_ParseWithLength(text, len));
            nostr_ws_free(text);
            const char *type = cJSON_GetStringValue(cJSON_GetArrayItem(m.get(), 0));
            if (type == nullptr) continue;
            if (std::strcmp(type, "NOTICE") == 0) {
                ++notices_;
                continue;
            }
            if (std::strcmp(type, "AUTH") == 0) continue;
            return m;
        }
    }

    int run(const char *url, const char *db_dir, const cJSON *filter, unsigned directions) {
        store local;
        if (!local.open(db_dir, map_size_bytes))
            return fail(NOSTR_ERROR_IO_FAILED, "the store cannot be opened");
        nip077::storage records;
        bool too_many = false;
        if (!negentropy_sessions::collect(local, filter, SIZE_MAX - 1, records, too_many) ||
            too_many)
            return fail(NOSTR_ERROR_IO_FAILED, "the store cannot be read");
        if (const int rc = nostr_ws_connect(url, timeout_ms_, &ws_.ws); rc != NOSTR_SUCCESS)
            return fail(rc, "the relay cannot be reached");

        std::vector<nip077::id_t> have, need;
        if (const int rc = reconcile(records, filter, have, need); rc != NOSTR_SUCCESS) return rc;
        out_.have = have.size();
        out_.need = need.size();
        if ((directions & NOSTR_SYNC_DOWN) != 0)
            if (const int rc = download(local, need); rc != NOSTR_SUCCESS) return rc;
        if ((directions & NOSTR_SYNC_UP) != 0)
            if (const int rc = upload(local, have); rc != NOSTR_SUCCESS) return rc;
        return NOSTR_SUCCESS;
    }

  private:
    int reconcile(const nip077::storage &records, const cJSON *filter,
                  std::vector<nip077::id_t> &have, std::vector<nip077::id_t> &need) {
        nip077::session initiator(records, frame_size_limit);
        nip077::message_bytes msg;
        initiator.initiate(msg);
        const json_text filter_text(cJSON_PrintUnformatted(filter));
        if (!filter_text) throw std::bad_alloc();
        std::string frame = "[\"NEG-OPEN\",\"sync\"," + std::string(filter_text.get()) + ",\"" +
                            hex_of({msg.data(), msg.size()}) + "\"]";
        std::set<nip077::id_t> haves, needs;
        for (bool first = true;; first = false) {
            ++out_.rounds;
            if (!send(frame)) return fail(NOSTR_ERROR_NETWORK_FAILED, "the relay closed");
            bool timed_out = false;
            json_ptr m;
            for (;;) {
                m = next(timed_out);
                if (!m) break;
                const char *sub = cJSON_GetStringValue(cJSON_GetArrayItem(m.get(), 1));
                if (sub != nullptr && std::strcmp(sub, "sync") == 0) break;
            }
            const char *type = cJSON_GetStringValue(cJSON_GetArrayItem(m.get(), 0));
            if (m == nullptr || (first && (std::strcmp(type, "NEG-MSG") != 0 &&
                                           std::strcmp(type, "NEG-ERR") != 0))) {
                // A relay without NIP-77 says nothing, a NOTICE, or CLOSED.
                if (first && (timed_out || notices_ > 0 || m != nullptr))
                    return fail(NOSTR_ERROR_NEGENTROPY_UNSUPPORTED,
                                "the relay does not answer NEG-OPEN (no NIP-77)");
                return fail(NOSTR_ERROR_NETWORK_FAILED, "the relay stopped answering");
            }
            const char *payload = cJSON_GetStringValue(cJSON_GetArrayItem(m.get(), 2));
            if (std::strcmp(type, "NEG-ERR") == 0)
                return fail(NOSTR_ERROR_NETWORK_FAILED,
                            std::string("NEG-ERR: ") + (payload != nullptr ? payload : ""));
            nip077::message_bytes reply;
            const std::string_view hex = payload != nullptr ? payload : "";
            reply.resize(hex.size() / 2);
            if (std::strcmp(type, "NEG-MSG") != 0 || hex.size() % 2 != 0 ||
                !from_public_hex(hex, byte_buffer(reply.data(), reply.size())))
                return fail(NOSTR_ERROR_NETWORK_FAILED, "the relay sent a malformed NEG-MSG");
            nip077::id_list step_have, step_need;
            msg.clear();
            const nip077::outcome r =
                initiator.reconcile({reply.data(), reply.size()}, msg, step_have, step_need);
            if (r != nip077::outcome::ok)
                return fail(NOSTR_ERROR_NETWORK_FAILED, "the relay's negentropy message is bad");
            haves.insert(step_have.begin(), step_have.end());
            needs.insert(step_need.begin(), step_need.end());
            if (msg.empty()) break;
            frame = "[\"NEG-MSG\",\"sync\",\"" + hex_of({msg.data(), msg.size()}) + "\"]";
        }
        send("[\"NEG-CLOSE\",\"sync\"]");
        have.assign(haves.begin(), haves.end());
        need.assign(needs.begin(), needs.end());
        return NOSTR_SUCCESS;
    }

    int download(store &local, const std::vector<nip077::id_t> &need) {
        for (std::size_t at = 0; at < need.size(); at += ids_per_req) {
            const std::size_t end = std::min(need.size(), at + ids_per_req);
            std::set<std::string> wanted;
            std::string req = "[\"REQ\",\"sync-down\",{\"ids\":[";
            for (std::size_t i = at; i < end; ++i) {
                std::string id = hex_of({need[i].data(), need[i].size()});
                req += (i == at ? "\"" : ",\"") + id + "\"";
                wanted.insert(std::move(id));
            }
            req += "]}]";
            if (!send(req)) return fail(NOSTR_ERROR_NETWORK_FAILED, "the relay closed");
            std::vector<json_ptr> events;
            std::vector<std::string> texts;
            for (;;) {
                bool timed_out = false;
                json_ptr m = next(timed_out);
                if (!m) return fail(NOSTR_ERROR_NETWORK_FAILED, "no EOSE from the relay");
                const char *type = cJSON_GetStringValue(cJSON_GetArrayItem(m.get(), 0));
                const char *sub = cJSON_GetStringValue(cJSON_GetArrayItem(m.get(), 1));
                if (sub == nullptr || std::strcmp(sub, "sync-down") != 0) continue;
                if (std::strcmp(type, "EOSE") == 0 || std::strcmp(type, "CLOSED") == 0) break;
                if (std::strcmp(type, "EVENT") != 0) continue;
                cJSON *event = cJSON_DetachItemFromArray(m.get(), 2);
                json_ptr owned(event);
                const char *id =
                    cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event, "id"));
                if (id == nullptr || wanted.erase(id) == 0 ||
                    validate_event(event) != NOSTR_SUCCESS) {
                    ++out_.rejected;
                    continue;
                }
                const json_text text(cJSON_PrintUnformatted(event));
                if (!text) throw std::bad_alloc();
                texts.emplace_back(text.get());
                events.push_back(std::move(owned));
            }
            send("[\"CLOSE\",\"sync-down\"]");
            std::vector<put_item> items;
            for (std::size_t i = 0; i < events.size(); ++i)
                items.push_back({events[i].get(), texts[i]});
            local.put_all(items);
            for (const put_item &i : items) {
                if (i.result == put_result::failed)
                    return fail(NOSTR_ERROR_IO_FAILED, "the store refused an event");
                if (i.result == put_result::stored) ++out_.downloaded;
            }
        }
        return NOSTR_SUCCESS;
    }

    int upload(store &local, const std::vector<nip077::id_t> &have) {
        for (std::size_t at = 0; at < have.size(); at += uploads_in_flight) {
            const std::size_t end = std::min(have.size(), at + uploads_in_flight);
            std::size_t waiting = 0;
            for (std::size_t i = at; i < end; ++i) {
                std::string text;
                if (!negentropy_sessions::text_of(local, bytes_in<32>(have[i].data(), 32), text))
                    continue; // replaced since
                if (!send("[\"EVENT\"," + text + "]"))
                    return fail(NOSTR_ERROR_NETWORK_FAILED, "the relay closed");
                ++waiting;
            }
            while (waiting > 0) {
                bool timed_out = false;
                json_ptr m = next(timed_out);
                if (!m) return fail(NOSTR_ERROR_NETWORK_FAILED, "no OK from the relay");
                const char *type = cJSON_GetStringValue(cJSON_GetArrayItem(m.get(), 0));
                if (type == nullptr || std::strcmp(type, "OK") != 0) continue;
                --waiting;
                const cJSON *accepted = cJSON_GetArrayItem(m.get(), 2);
                const char *reason = cJSON_GetStringValue(cJSON_GetArrayItem(m.get(), 3));
                if (cJSON_IsTrue(accepted) ||
                    (reason != nullptr && std::strncmp(reason, "duplicate:", 10) == 0))
                    ++out_.uploaded;
                else
                    ++out_.rejected;
            }
        }
        return NOSTR_SUCCESS;
    }

    nostr_sync_summary &out_;
    int timeout_ms_;
    ws_owner ws_;
    std::size_t notices_ = 0;
};

} // namespace

} // namespace nostr::detail::relay

extern "C" int nostr_sync(const char *url, const char *db_dir, const char *filter_json,
                          unsigned directions, int timeout_ms, nostr_sync_summary *out) {
    using namespace nostr::detail;
    if (url == nullptr || db_dir == nullptr || out == nullptr || directions == 0 ||
        (directions & ~(NOSTR_SYNC_DOWN | NOSTR_SYNC_UP)) != 0)
        return NOSTR_ERROR_INVALID_INPUT;
    const json_ptr filter(cJSON_Parse(filter_json != nullptr ? filter_json : "{}"));
    if (!filter || validate_filter(filter.get()) != NOSTR_SUCCESS) return NOSTR_ERROR_INVALID_INPUT;
    *out = nostr_sync_summary{};
    try {
        relay::syncing s(*out, timeout_ms);
        return s.run(url, db_dir, filter.get(), directions);
    } catch (const std::bad_alloc &) {
        std::snprintf(out->reason, sizeof out->reason, "out of memory");
        return NOSTR_ERROR_MEMORY_FAILED;
    }
}

#else

extern "C" int nostr_sync(const char *, const char *, const char *, unsigned, int,
                          nostr_sync_summary *) {
    return NOSTR_ERROR_NETWORK_FAILED;
}

#endif // NOSTR_WITH_RELAY
