/*
 * Answers JSON-RPC calls that read or change a relay's moderation lists and settings, for holders
 * of an admin key. handle() parses the body, checks the authorisation and passes the request to
 * call(), which builds a reply at once or, for a change, hands the setting changes and the
 * caller's done to the pipeline's writer. The job there stores them and queues the reply in
 * finished_, under finished_lock_, until deliver() calls done, so a change goes unanswered until
 * deliver() runs. Ids of authorisations spent on changes stay in used_ for a while, so that one
 * signed event makes one change at most.
 */
#if NOSTR_WITH_RELAY

#include "relay/management_api.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

#include "nip098/header.hpp"
#include "nostr/nip098.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"
#include "relay/event_store.hpp"

namespace nostr::detail::relay {

namespace {

// What supportedmethods returns. call() does not look here to choose its branch, so a method added
// there must be added here too.
constexpr const char *methods[] = {"supportedmethods",
                                   "banpubkey",
                                   "unbanpubkey",
                                   "listbannedpubkeys",
                                   "allowpubkey",
                                   "unallowpubkey",
                                   "listallowedpubkeys",
                                   "listeventsneedingmoderation",
                                   "allowevent",
                                   "banevent",
                                   "listbannedevents",
                                   "changerelayname",
                                   "changerelaydescription",
                                   "changerelayicon",
                                   "allowkind",
                                   "disallowkind",
                                   "listallowedkinds",
                                   "blockip",
                                   "unblockip",
                                   "listblockedips"};

// NIP-56 reports, which are what needs a moderator's look here.
constexpr unsigned report_kind = 1984;
// Limits the reports the query reads, not the entries listed: one report with three e tags can
// yield three entries.
constexpr std::size_t max_reports = 500;

std::string printed(const cJSON *value) {
    // cJSON allocates the text; the unique_ptr gives it back through cJSON_free even if copying it
    // into the string throws.
    const std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(value),
                                                            &cJSON_free);
    if (!text) throw std::bad_alloc();
    return text.get();
}

// Takes ownership of result. A null result counts as a failed allocation, so callers may pass on
// what a cJSON_Create call gave them unchecked.
management_reply result_reply(json_ptr result) {
    json_ptr out(cJSON_CreateObject());
    if (!out || !result || !cJSON_AddItemToObject(out.get(), "result", result.get()))
        throw std::bad_alloc();
    // The object owns the item from here on. Releasing it earlier would leak it when adding fails,
    // and not releasing it would free it twice.
    result.release();
    return {200, printed(out.get())};
}

// Errors in a call's method or parameters go out as HTTP 200 with the error in the body; only
// failures outside the call itself pass another status.
management_reply error_reply(std::string_view message, int status = 200) {
    json_ptr out(cJSON_CreateObject());
    if (!out || cJSON_AddNullToObject(out.get(), "result") == nullptr ||
        cJSON_AddStringToObject(out.get(), "error", std::string(message).c_str()) == nullptr)
        throw std::bad_alloc();
    return {status, printed(out.get())};
}

bool is_hex64(const char *text) {
    // The length is settled first, so the scan below stays within the text. Capitals are refused,
    // since ids and keys are compared as strings and two spellings would be two entries.
    if (text == nullptr || std::strlen(text) != 64) return false;
    return std::all_of(text, text + 64,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The value of the first tag named name, or nullptr.
const char *tag_value(const cJSON *event, const char *name) {
    const cJSON *tag = nullptr;
    // A null event or one without tags gives no rounds, and a tag that is not an array of strings
    // gives a null name and is passed over.
    cJSON_ArrayForEach(tag, cJSON_GetObjectItemCaseSensitive(event, "tags")) {
        const char *first = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 0));
        if (first != nullptr && std::strcmp(first, name) == 0)
            return cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
    }
    return nullptr;
}

// The relay's URL as an HTTP client writes it, in the form the relay's own
// URLs are compared in.
std::string as_websocket_url(std::string_view url) {
    // Only the scheme changes; host, port and path are kept as they are. 7 and 8 are the lengths
    // of the two prefixes, and a URL with another scheme, ws included, comes back unchanged.
    if (url.starts_with("http://")) return "ws://" + std::string(url.substr(7));
    if (url.starts_with("https://")) return "wss://" + std::string(url.substr(8));
    return std::string(url);
}

json_ptr listed(const std::vector<std::pair<std::string, std::string>> &entries, const char *name) {
    json_ptr out(cJSON_CreateArray());
    if (!out) throw std::bad_alloc();
    for (const auto &[key, reason] : entries) {
        // The item joins the array before its strings are set, so that out frees it if one of them
        // cannot be added.
        cJSON *item = cJSON_CreateObject();
        if (item == nullptr || !cJSON_AddItemToArray(out.get(), item) ||
            cJSON_AddStringToObject(item, name, key.c_str()) == nullptr ||
            cJSON_AddStringToObject(item, "reason", reason.c_str()) == nullptr)
            throw std::bad_alloc();
    }
    return out;
}

} // namespace

// Parsing and printing again gives one spelling per address, so that blocking in one form and
// unblocking in another meet the same entry. The copy is there because inet_pton needs a
// terminated string.
std::string normal_ip(std::string_view text) {
    const std::string t(text);
    unsigned char bytes[16];
    char out[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, t.c_str(), bytes) == 1)
        return inet_ntop(AF_INET, bytes, out, sizeof out) != nullptr ? out : "";
    if (inet_pton(AF_INET6, t.c_str(), bytes) != 1) return "";
    // An IPv4-mapped address is ten zero bytes, two 0xff bytes and then the four IPv4 bytes, hence
    // 12 bytes to compare and bytes + 12 to print.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, mapped, 12) == 0)
        return inet_ntop(AF_INET, bytes + 12, out, sizeof out) != nullptr ? out : "";
    return inet_ntop(AF_INET6, bytes, out, sizeof out) != nullptr ? out : "";
}

management_api::management_api(moderation &m, ingest &pipeline, event_store &events, setup s)
    : moderation_(m), pipeline_(pipeline), events_(events), setup_(std::move(s)) {}

// The event must name this relay in its u tag (under http or ws schemes),
// POST, the body's hash, be of an admin key and within a minute of the clock.
bool management_api::authorised(std::string_view authorization, std::string_view body,
                                std::string &id_out) {
    // This first decoding proves nothing yet: it only finds the URL the event claims, which the
    // full check below needs as an argument.
    const std::vector<unsigned char> text = nip98::decode_header(authorization);
    const json_ptr peek = parse_json_value(
        std::string_view(reinterpret_cast<const char *>(text.data()), text.size()));
    const char *u = tag_value(peek.get(), "u");
    // The check below is given the event's own u, so this is the test that ties the event to this
    // relay. With no names_relay set, every request is refused.
    if (u == nullptr || !setup_.names_relay || !setup_.names_relay(as_websocket_url(u).c_str()))
        return false;
    cJSON *checked = nullptr;
    // An empty view may have a null data pointer; this gives the check a valid address to go with
    // the size 0.
    static const unsigned char nothing = 0;
    const auto *bytes =
        body.empty() ? &nothing : reinterpret_cast<const unsigned char *>(body.data());
    if (nostr_nip98_check_header(authorization.data(), authorization.size(), u, "POST", bytes,
                                 body.size(), 0, NOSTR_NIP98_DEFAULT_WINDOW,
                                 &checked) != NOSTR_SUCCESS)
        return false;
    // Takes over the event the check handed out, so that it is freed on each return below.
    const json_ptr event(checked);
    const char *pubkey =
        cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event.get(), "pubkey"));
    const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event.get(), "id"));
    // The key is read from the checked event, not from the first decoding. Admin keys are matched
    // as exact strings, so they must be configured in the same hex form. id_out is written only on
    // success.
    if (pubkey == nullptr || id == nullptr ||
        std::find(setup_.admins.begin(), setup_.admins.end(), pubkey) == setup_.admins.end())
        return false;
    id_out = id;
    return true;
}

// A call that changes something takes an authorization once: the same event
// again is a replay (the same call twice in a second makes the same event,
// and the second is refused; it would have changed nothing).
bool management_api::first_use(const std::string &id) {
    // Forgotten once outside the window, where the check refuses them anyway.
    const auto now = std::time(nullptr);
    // Twice the window, because an event may be dated ahead: with a window of 60 seconds, one
    // dated 60 seconds in the future and used now still passes the check 120 seconds from now.
    // Forgetting it sooner would let it be used again.
    for (auto it = used_.begin(); it != used_.end();)
        it = it->second < now - 2 * NOSTR_NIP98_DEFAULT_WINDOW ? used_.erase(it) : std::next(it);
    // emplace leaves an existing entry alone and reports false, which is how a second use shows.
    return used_.emplace(id, now).second;
}

void management_api::handle(std::string_view authorization, std::string_view body,
                            std::function<void(management_reply)> done) {
    management_reply reply;
    try {
        if (!enabled()) {
            reply = error_reply("the management API needs an admin key configured", 401);
        } else {
            std::string id;
            const json_ptr request = parse_json_value(body);
            const char *method =
                cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(request.get(), "method"));
            // Calls that only read may repeat an authorisation. An unknown or absent method counts
            // as a change, so a new reading method needs a name starting with list or a place
            // here.
            const bool reads =
                method != nullptr && (std::string_view(method).starts_with("list") ||
                                      std::string_view(method) == "supportedmethods");
            // The order matters: first_use() runs only after authorised() has accepted the event
            // and filled in id, so refused events never enter used_. The id is spent even if
            // call() then rejects the parameters, and a retry needs a new event. The body's form
            // is reported only to an authorised caller.
            if (!authorised(authorization, body, id) || (!reads && !first_use(id)))
                reply = error_reply("unauthorized: a NIP-98 event of an admin key for this "
                                    "request is needed",
                                    401);
            else if (!cJSON_IsObject(request.get()))
                reply = error_reply("the request is not a JSON object", 400);
            else
                reply = call(request.get(), done);
        }
    } catch (const std::bad_alloc &) {
        // Written out as a literal because building it with cJSON could fail again.
        reply = {500, R"({"result":null,"error":"out of memory"})"};
    }
    // Empty when call() passed done on to a pending write; the reply held here is then only a
    // placeholder and is dropped.
    if (done) done(std::move(reply));
}

// The job holds this, so the object must outlive the jobs it has queued. An empty remove_id means
// that no event is to be removed.
void management_api::write_then_answer(std::vector<setting_change> changes, std::string remove_id,
                                       std::function<void(management_reply)> done) {
    pipeline_.run_on_writer(
        [this, changes = std::move(changes), remove_id = std::move(remove_id),
         done = std::move(done)](event_store &events, std::vector<std::string> &removed) mutable {
            bool ok = keep_settings(events, changes);
            if (!remove_id.empty()) {
                json_ptr filter(cJSON_CreateObject());
                cJSON *ids = filter ? cJSON_AddArrayToObject(filter.get(), "ids") : nullptr;
                const cJSON *const filters[] = {filter.get()};
                // ok comes last so that the removal is tried even when keeping the settings
                // failed; the answer is a success only if both worked.
                ok = ids != nullptr &&
                     cJSON_AddItemToArray(ids, cJSON_CreateString(remove_id.c_str())) &&
                     events.remove_matching(filters, removed) && ok;
            }
            management_reply reply;
            // Caught inside the job so that an answer is queued even when building it runs out of
            // memory.
            try {
                reply = ok ? result_reply(json_ptr(cJSON_CreateTrue()))
                           : error_reply("the store could not be written");
            } catch (const std::bad_alloc &) {
                reply = {500, R"({"result":null,"error":"out of memory"})"};
            }
            const std::lock_guard<std::mutex> g(finished_lock_);
            finished_.emplace_back(std::move(done), std::move(reply));
        });
}

void management_api::deliver() {
    std::deque<std::pair<std::function<void(management_reply)>, management_reply>> ready;
    {
        const std::lock_guard<std::mutex> g(finished_lock_);
        // Swapping empties the queue in one short step. The callbacks then run without the lock,
        // so a writer finishing another job need not wait for them.
        ready.swap(finished_);
    }
    for (auto &[done, reply] : ready)
        done(std::move(reply));
}

// Events that reports (NIP-56) name, and that no moderator has banned or
// approved yet, with the report's type (or its text) as the reason.
json_ptr management_api::needing_moderation() {
    json_ptr filter(cJSON_CreateObject());
    cJSON *kinds = filter ? cJSON_AddArrayToObject(filter.get(), "kinds") : nullptr;
    if (kinds == nullptr || !cJSON_AddItemToArray(kinds, cJSON_CreateNumber(report_kind)))
        throw std::bad_alloc();
    std::vector<std::pair<std::string, std::string>> found;
    // Ids already met, banned and approved ones included. An event named by several reports is
    // listed once, with the reason from the first report the query gives.
    std::set<std::string> seen;
    events_.query(filter.get(), max_reports, [&](std::string_view text) {
        const json_ptr report = parse_json_value(text);
        const cJSON *tag = nullptr;
        cJSON_ArrayForEach(tag, cJSON_GetObjectItemCaseSensitive(report.get(), "tags")) {
            const char *name = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 0));
            const char *id = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
            // is_hex64() refuses a null id as well, so it must stay ahead of the insert, which
            // makes a string of it.
            if (name == nullptr || std::strcmp(name, "e") != 0 || !is_hex64(id) ||
                !seen.insert(id).second ||
                moderation_.contains(moderation::list::banned_events, id) ||
                moderation_.contains(moderation::list::allowed_events, id))
                continue;
            const char *type = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 2));
            const char *content =
                cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(report.get(), "content"));
            // A tag of e, id and "spam" gives "spam"; with no third item and a content of "rude"
            // the reason is "rude"; with neither it is empty.
            found.emplace_back(id, type != nullptr && *type != '\0' ? type
                                   : content != nullptr             ? content
                                                                    : "");
        }
    });
    return listed(found, "id");
}

management_reply management_api::call(const cJSON *request,
                                      std::function<void(management_reply)> &done) {
    const char *method = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(request, "method"));
    const cJSON *params = cJSON_GetObjectItemCaseSensitive(request, "params");
    if (method == nullptr) return error_reply("no method");
    if (params != nullptr && !cJSON_IsArray(params)) return error_reply("params is not an array");
    // cJSON passes null along here: absent params or too few of them leave first, text and
    // reason_text null, and each branch checks what it needs.
    const cJSON *first = cJSON_GetArrayItem(params, 0);
    const char *text = cJSON_GetStringValue(first);
    const char *reason_text = cJSON_GetStringValue(cJSON_GetArrayItem(params, 1));
    const std::string reason = reason_text != nullptr ? reason_text : "";
    const std::string_view m = method;
    using list = moderation::list;
    // The calls that change something answer once the store keeps it.
    auto write = [&](std::vector<setting_change> changes, std::string remove_id = {}) {
        write_then_answer(std::move(changes), std::move(remove_id), std::move(done));
        // A moved-from std::function need not be empty, so it is cleared by hand; handle() would
        // otherwise answer a second time.
        done = nullptr;
        return management_reply{};
    };
    if (m == "supportedmethods") {
        json_ptr names(cJSON_CreateArray());
        for (const char *name : methods)
            if (!names || !cJSON_AddItemToArray(names.get(), cJSON_CreateString(name)))
                throw std::bad_alloc();
        return result_reply(std::move(names));
    }
    const std::pair<std::string_view, std::pair<list, const char *>> lists[] = {
        {"listbannedpubkeys", {list::banned_pubkeys, "pubkey"}},
        {"listallowedpubkeys", {list::allowed_pubkeys, "pubkey"}},
        {"listbannedevents", {list::banned_events, "id"}},
        {"listblockedips", {list::blocked_ips, "ip"}}};
    for (const auto &[name, which] : lists)
        if (m == name) return result_reply(listed(moderation_.entries(which.first), which.second));
    if (m == "listeventsneedingmoderation") return result_reply(needing_moderation());
    // The flag tells adding (true) from removing (false). A method listed here takes a 64-digit
    // key as its first parameter.
    const std::pair<std::string_view, std::pair<list, bool>> keyed[] = {
        {"banpubkey", {list::banned_pubkeys, true}},
        {"unbanpubkey", {list::banned_pubkeys, false}},
        {"allowpubkey", {list::allowed_pubkeys, true}},
        {"unallowpubkey", {list::allowed_pubkeys, false}},
        {"banevent", {list::banned_events, true}},
        {"allowevent", {list::allowed_events, true}}};
    for (const auto &[name, action] : keyed) {
        if (m != name) continue;
        if (!is_hex64(text))
            return error_reply(std::string(name) + " needs 64 lowercase hex digits");
        if (!action.second) return write(moderation_.remove(action.first, text));
        std::vector<setting_change> changes = moderation_.add(action.first, text, reason);
        // Banning an event also removes it from the store by its id. The other lists pass an empty
        // id, so banning a key leaves its stored events to this call untouched.
        return write(std::move(changes), action.first == list::banned_events ? text : "");
    }
    if (m == "changerelayname" || m == "changerelaydescription" || m == "changerelayicon") {
        if (text == nullptr) return error_reply(std::string(m) + " needs a string");
        // Cuts the 11 characters of "changerelay", so changerelayname sets "name" and
        // changerelayicon sets "icon". An empty string is accepted as a value.
        return write(moderation_.set_text(m.substr(std::strlen("changerelay")), text));
    }
    if (m == "allowkind" || m == "disallowkind") {
        const double kind = cJSON_GetNumberValue(first);
        // The range is tested before the cast, since converting a double that unsigned cannot hold
        // is undefined, and it is phrased so that NaN fails too. The last test refuses fractions:
        // 1.5 becomes 1, which differs from 1.5.
        if (!cJSON_IsNumber(first) || !(kind >= 0 && kind <= 65535) ||
            kind != static_cast<double>(static_cast<unsigned>(kind)))
            return error_reply(std::string(m) + " needs a kind from 0 to 65535");
        const auto k = static_cast<unsigned>(kind);
        return write(m == "allowkind" ? moderation_.allow_kind(k) : moderation_.disallow_kind(k));
    }
    if (m == "listallowedkinds") {
        json_ptr kinds(cJSON_CreateArray());
        for (const unsigned k : moderation_.allowed_kinds())
            if (!kinds || !cJSON_AddItemToArray(kinds.get(), cJSON_CreateNumber(k)))
                throw std::bad_alloc();
        return result_reply(std::move(kinds));
    }
    if (m == "blockip" || m == "unblockip") {
        const std::string ip = text != nullptr ? normal_ip(text) : "";
        // Covers both an absent parameter and text that is no address.
        if (ip.empty()) return error_reply(std::string(m) + " needs an IP address");
        if (m == "unblockip") return write(moderation_.remove(list::blocked_ips, ip));
        std::vector<setting_change> changes = moderation_.add(list::blocked_ips, ip, reason);
        // Called after the address has been added to the list and without waiting for the store,
        // so open connections need not outlast a slow write.
        if (setup_.blocked_ip) setup_.blocked_ip(ip);
        return write(std::move(changes));
    }
    return error_reply("unsupported method: " + std::string(m));
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
