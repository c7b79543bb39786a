// What the operator decides while the relay runs, through the management API
// (NIP-86) and by requests to vanish (NIP-62): banned and allowed keys,
// banned and approved events, allowed and disallowed kinds, blocked
// addresses, the information document's texts, and the keys that vanished.
// Read by the writer's thread for every event and by the service thread, and
// changed by the service thread; one lock guards it. Each change comes with
// the settings the store must keep for it (store::put_setting), so that it
// outlives a restart.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <cjson/cJSON.h>

namespace nostr::detail::relay {

class event_store;

// A setting to write (value) or to erase (no value).
struct setting_change {
    std::string key;
    std::optional<std::string> value;
};

// The information document's texts; empty: not set.
struct relay_texts {
    std::string name, description, icon;
};

class moderation {
  public:
    enum class list { banned_pubkeys, allowed_pubkeys, banned_events, allowed_events, blocked_ips };

    // Reads what the store keeps. False when it cannot be read.
    bool load(event_store &events);

    // The configuration's allow lists (hex pubkeys, kinds), which the
    // API's add to; replaced as a whole on reload.
    void configure(std::vector<std::string> allowed_pubkeys, std::vector<unsigned> allowed_kinds);

    // Adds (with its reason) or removes an entry; the settings to write.
    std::vector<setting_change> add(list which, const std::string &key, const std::string &reason);
    std::vector<setting_change> remove(list which, const std::string &key);
    // The entries of a list, in key order.
    std::vector<std::pair<std::string, std::string>> entries(list which) const;
    bool contains(list which, const std::string &key) const;

    std::vector<setting_change> allow_kind(unsigned kind);
    std::vector<setting_change> disallow_kind(unsigned kind);
    // The kinds allowed by the configuration and the API together; empty:
    // every kind not disallowed.
    std::vector<unsigned> allowed_kinds() const;

    std::vector<setting_change> set_text(std::string_view which, const std::string &text);
    relay_texts texts() const;

    // NIP-62: the key's events up to until are gone and refused from now
    // on, and the gift wraps p-tagged to it. request is the signed request,
    // kept for the operator's records. A later request extends an earlier one.
    std::vector<setting_change> vanish(const std::string &pubkey, std::uint64_t until,
                                       std::string_view request);
    std::optional<std::uint64_t> vanished_until(const std::string &pubkey) const;
    // Whether a request to vanish covers the event: its author's, or a gift
    // wrap to the key, dated up to the request.
    bool vanished(const cJSON *event) const;

    bool ip_blocked(const std::string &address) const;

    // The refusal (with its NIP-01 prefix) of a valid event, or empty.
    std::string refusal(const cJSON *event) const;

  private:
    std::map<std::string, std::string> &table(list which);
    const std::map<std::string, std::string> &table(list which) const;
    void note_active();
    const char *vanished_locked(const cJSON *event) const;

    mutable std::shared_mutex lock_;
    std::map<std::string, std::string> banned_pubkeys_, allowed_pubkeys_, banned_events_,
        allowed_events_, blocked_ips_;
    std::set<unsigned> allowed_kinds_, disallowed_kinds_;
    std::set<std::string> configured_pubkeys_;
    std::set<unsigned> configured_kinds_;
    relay_texts texts_;
    std::map<std::string, std::uint64_t> vanished_;
    // Something could refuse an event: when false, refusal() needs no lock.
    std::atomic<bool> active_{false};
};

} // namespace nostr::detail::relay

namespace nostr::detail::relay {

// Writes the settings in order. False when the store refused one.
bool keep_settings(event_store &events, const std::vector<setting_change> &changes);

} // namespace nostr::detail::relay
