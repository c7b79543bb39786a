/*
 * Keeps the operator's decisions in memory and judges events by them. load() fills the tables from
 * the store's settings, configure() sets the configuration's lists beside them, and the methods
 * that change something update memory and return setting_change entries, which reach the store
 * through keep_settings(). Memory thus changes first, and a caller that drops the returned entries
 * loses the change at the next restart. Readers hold lock_ shared and writers hold it alone. A
 * writer that touches what refusal() or vanished() consult ends with note_active(), whose flag
 * lets those two return without taking the lock.
 */
#if NOSTR_WITH_RELAY

#include "relay/moderation.hpp"

#include <charconv>
#include <cstring>
#include <mutex>

#include "relay/event_store.hpp"

namespace nostr::detail::relay {

namespace {

constexpr unsigned gift_wrap_kind = 1059;

// The store's keys: a prefix per list, then the entry.
constexpr const char *prefixes[] = {"ban-pubkey/", "allow-pubkey/", "ban-event/", "allow-event/",
                                    "block-ip/"};
constexpr std::string_view allow_kind_prefix = "allow-kind/";
constexpr std::string_view disallow_kind_prefix = "disallow-kind/";
constexpr std::string_view text_prefix = "text/";
constexpr std::string_view vanish_prefix = "vanish/";

// Takes the text only when all of it is one decimal number: "1059" gives 1059, while "", "-1",
// "12a" and a value past 64 bits give nullopt.
std::optional<std::uint64_t> number_of(std::string_view text) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// nullptr when the member is absent or not a string. The text belongs to event and lives no longer
// than it.
const char *string_member(const cJSON *event, const char *name) {
    return cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event, name));
}

} // namespace

// Takes no lock itself, so the caller must hold lock_ for as long as it uses the reference.
std::map<std::string, std::string> &moderation::table(list which) {
    switch (which) {
    case list::banned_pubkeys:
        return banned_pubkeys_;
    case list::allowed_pubkeys:
        return allowed_pubkeys_;
    case list::banned_events:
        return banned_events_;
    case list::allowed_events:
        return allowed_events_;
    case list::blocked_ips:
        break;
    }
    return blocked_ips_;
}

const std::map<std::string, std::string> &moderation::table(list which) const {
    // The other overload only picks a member and writes nothing, so the cast changes no state, and
    // the result is const again.
    return const_cast<moderation *>(this)->table(which);
}

void moderation::note_active() {
    // Must run under the exclusive lock after each change to these containers; a flag left false
    // would make refusal() pass everything. allowed_events_ and blocked_ips_ are left out because
    // neither refusal() nor vanished() looks at them.
    active_.store(!banned_pubkeys_.empty() || !allowed_pubkeys_.empty() ||
                  !banned_events_.empty() || !allowed_kinds_.empty() ||
                  !disallowed_kinds_.empty() || !configured_pubkeys_.empty() ||
                  !configured_kinds_.empty() || !vanished_.empty());
}

bool moderation::load(event_store &events) {
    const std::unique_lock g(lock_);
    // The callback runs with lock_ held, so it works on the members directly; calling add() or
    // allow_kind() here would lock a second time. Entries are merged into what memory already
    // holds, and a key of no known form is passed over.
    const bool ok = events.each_setting([this](std::string_view key, std::string_view value) {
        for (std::size_t i = 0; i < std::size(prefixes); ++i)
            if (key.starts_with(prefixes[i])) {
                // The index becomes the list, so prefixes must keep the order of enum list:
                // "ban-event/" stands at 2, as banned_events does. add() and remove() rely on the
                // same pairing in the other direction.
                table(static_cast<list>(i))[std::string(key.substr(std::strlen(prefixes[i])))] =
                    std::string(value);
                return;
            }
        if (key.starts_with(allow_kind_prefix) || key.starts_with(disallow_kind_prefix)) {
            const bool allow = key.starts_with(allow_kind_prefix);
            const auto kind = number_of(
                key.substr(allow ? allow_kind_prefix.size() : disallow_kind_prefix.size()));
            // The bound comes before the narrowing cast, so a stored "allow-kind/70000" is ignored
            // and not cut down to another kind.
            if (kind && *kind <= 65535)
                (allow ? allowed_kinds_ : disallowed_kinds_).insert(static_cast<unsigned>(*kind));
        } else if (key == "text/name") {
            texts_.name = value;
        } else if (key == "text/description") {
            texts_.description = value;
        } else if (key == "text/icon") {
            texts_.icon = value;
        } else if (key.starts_with(vanish_prefix)) {
            // The value is what vanish() wrote: the time, a newline, then the request. Only the
            // time is needed here; without a newline, find() gives npos and the whole value is
            // read as the number.
            if (const auto until = number_of(value.substr(0, value.find('\n'))))
                vanished_[std::string(key.substr(vanish_prefix.size()))] = *until;
        }
    });
    note_active();
    return ok;
}

void moderation::configure(std::vector<std::string> allowed_pubkeys,
                           std::vector<unsigned> allowed_kinds) {
    const std::unique_lock g(lock_);
    // Kept apart from the API's lists, so a reload replaces these and leaves the operator's own
    // additions alone. Nothing is returned to store, as the configuration supplies them again.
    configured_pubkeys_ = std::set<std::string>(allowed_pubkeys.begin(), allowed_pubkeys.end());
    configured_kinds_ = std::set<unsigned>(allowed_kinds.begin(), allowed_kinds.end());
    note_active();
}

std::vector<setting_change> moderation::add(list which, const std::string &key,
                                            const std::string &reason) {
    const std::unique_lock g(lock_);
    std::vector<setting_change> out;
    const auto index = static_cast<std::size_t>(which);
    // Adding a key already listed replaces its reason, in memory and in the store alike.
    table(which)[key] = reason;
    out.push_back({prefixes[index] + key, reason});
    // An event is either banned or approved.
    if (which == list::banned_events || which == list::allowed_events) {
        const list other =
            which == list::banned_events ? list::allowed_events : list::banned_events;
        table(other).erase(key);
        // The erasure is returned even if the other list never had the key, so the store cannot
        // keep both entries and bring both back in load().
        out.push_back({prefixes[static_cast<std::size_t>(other)] + key, std::nullopt});
    }
    note_active();
    return out;
}

std::vector<setting_change> moderation::remove(list which, const std::string &key) {
    const std::unique_lock g(lock_);
    table(which).erase(key);
    note_active();
    return {{prefixes[static_cast<std::size_t>(which)] + key, std::nullopt}};
}

std::vector<std::pair<std::string, std::string>> moderation::entries(list which) const {
    const std::shared_lock g(lock_);
    const auto &t = table(which);
    return {t.begin(), t.end()};
}

bool moderation::contains(list which, const std::string &key) const {
    const std::shared_lock g(lock_);
    return table(which).count(key) != 0;
}

std::vector<setting_change> moderation::allow_kind(unsigned kind) {
    const std::unique_lock g(lock_);
    // A kind sits in at most one of the two sets, so the last call wins. Both changes go to the
    // store for the same reason.
    allowed_kinds_.insert(kind);
    disallowed_kinds_.erase(kind);
    note_active();
    const std::string n = std::to_string(kind);
    return {{std::string(allow_kind_prefix) + n, ""},
            {std::string(disallow_kind_prefix) + n, std::nullopt}};
}

std::vector<setting_change> moderation::disallow_kind(unsigned kind) {
    const std::unique_lock g(lock_);
    allowed_kinds_.erase(kind);
    disallowed_kinds_.insert(kind);
    note_active();
    const std::string n = std::to_string(kind);
    return {{std::string(disallow_kind_prefix) + n, ""},
            {std::string(allow_kind_prefix) + n, std::nullopt}};
}

std::vector<unsigned> moderation::allowed_kinds() const {
    const std::shared_lock g(lock_);
    // Disallowed kinds are taken out last and so win over the configuration: configured {1, 7},
    // allowed {30023} and disallowed {7} give {1, 30023}.
    std::set<unsigned> all = configured_kinds_;
    all.insert(allowed_kinds_.begin(), allowed_kinds_.end());
    for (const unsigned k : disallowed_kinds_)
        all.erase(k);
    return {all.begin(), all.end()};
}

// which must be "name", "description" or "icon": other words would land in the icon field, under a
// key that load() does not read back.
std::vector<setting_change> moderation::set_text(std::string_view which, const std::string &text) {
    const std::unique_lock g(lock_);
    std::string &field = which == "name"          ? texts_.name
                         : which == "description" ? texts_.description
                                                  : texts_.icon;
    field = text;
    return {{std::string(text_prefix) + std::string(which), text}};
}

relay_texts moderation::texts() const {
    const std::shared_lock g(lock_);
    return texts_;
}

std::vector<setting_change> moderation::vanish(const std::string &pubkey, std::uint64_t until,
                                               std::string_view request) {
    const std::unique_lock g(lock_);
    std::uint64_t &at = vanished_[pubkey];
    // A new key starts at 0, and the time only moves forward. After a request up to 2000, one up
    // to 1500 changes nothing and returns nothing to store, so the later request stays on record.
    if (until <= at) return {};
    at = until;
    note_active();
    return {
        {std::string(vanish_prefix) + pubkey, std::to_string(until) + "\n" + std::string(request)}};
}

std::optional<std::uint64_t> moderation::vanished_until(const std::string &pubkey) const {
    const std::shared_lock g(lock_);
    const auto found = vanished_.find(pubkey);
    if (found == vanished_.end()) return std::nullopt;
    return found->second;
}

bool moderation::ip_blocked(const std::string &address) const {
    const std::shared_lock g(lock_);
    return !blocked_ips_.empty() && blocked_ips_.count(address) != 0;
}

// The refusal when a request to vanish covers the event, or nullptr; with
// the lock held.
const char *moderation::vanished_locked(const cJSON *event) const {
    if (vanished_.empty()) return nullptr;
    const char *pubkey = string_member(event, "pubkey");
    if (pubkey == nullptr) return nullptr;
    const double created =
        cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(event, "created_at"));
    const auto covered = [&](const char *key) {
        const auto found = vanished_.find(key);
        // The request's own second is included: with 2000 recorded, an event dated 2000 is covered
        // and one dated 2001 is not.
        return found != vanished_.end() && created <= static_cast<double>(found->second);
    };
    if (covered(pubkey)) return "blocked: this key asked to vanish from this relay (NIP-62)";
    // A gift wrap is signed by a throwaway key, so its author says nothing about the recipient;
    // only the p tags tell whom it concerns.
    if (cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(event, "kind")) != gift_wrap_kind)
        return nullptr;
    const cJSON *tag = nullptr;
    cJSON_ArrayForEach(tag, cJSON_GetObjectItemCaseSensitive(event, "tags")) {
        const char *name = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 0));
        const char *value = cJSON_GetStringValue(cJSON_GetArrayItem(tag, 1));
        if (name != nullptr && value != nullptr && std::strcmp(name, "p") == 0 && covered(value))
            return "blocked: its recipient asked to vanish from this relay (NIP-62)";
    }
    return nullptr;
}

bool moderation::vanished(const cJSON *event) const {
    // Read without the lock: a change made at this very moment may be missed by this event, as if
    // the event had come just before it.
    if (!active_.load()) return false;
    const std::shared_lock g(lock_);
    return vanished_locked(event) != nullptr;
}

std::string moderation::refusal(const cJSON *event) const {
    if (!active_.load()) return {};
    const char *pubkey = string_member(event, "pubkey");
    const char *id = string_member(event, "id");
    const double kind_number =
        cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(event, "kind"));
    if (pubkey == nullptr || id == nullptr) return {};
    const auto kind = static_cast<unsigned>(kind_number);
    const std::string author(pubkey);
    const std::shared_lock g(lock_);
    // Past a request to vanish, neither the key's own events up to its time
    // nor gift wraps to it from before then come back.
    if (const char *why = vanished_locked(event)) return why;
    // The order decides which reason the client sees, and puts refusals by name before the allow
    // lists: a banned key is refused even when it is also on an allowed list.
    if (banned_pubkeys_.count(author) != 0) return "blocked: this key is banned here";
    if (banned_events_.count(id) != 0) return "blocked: this event is banned here";
    if (disallowed_kinds_.count(kind) != 0) return "blocked: not accepted here";
    // An allow list counts only once it has an entry, from either source. With kind 1 configured
    // and kind 7 allowed through the API, kinds 1 and 7 pass and kind 4 is restricted; with both
    // sets empty, this check passes every kind.
    const bool pubkeys_listed = !configured_pubkeys_.empty() || !allowed_pubkeys_.empty();
    if (pubkeys_listed && configured_pubkeys_.count(author) == 0 &&
        allowed_pubkeys_.count(author) == 0)
        return "restricted: not accepted here";
    const bool kinds_listed = !configured_kinds_.empty() || !allowed_kinds_.empty();
    if (kinds_listed && configured_kinds_.count(kind) == 0 && allowed_kinds_.count(kind) == 0)
        return "restricted: not accepted here";
    return {};
}

bool keep_settings(event_store &events, const std::vector<setting_change> &changes) {
    // The store call stands before "&& ok", so a failed setting does not keep the later ones from
    // being tried.
    bool ok = true;
    for (const setting_change &c : changes)
        ok = (c.value ? events.put_setting(c.key, *c.value) : events.erase_setting(c.key)) && ok;
    return ok;
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
