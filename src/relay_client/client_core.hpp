// The client of several relays behind nostr_client.h: subscriptions and
// pending events, each resent on a new connection, and the updates they give.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nostr/nostr_raii.hpp"
#include "relay_client/relay_link.hpp"

namespace nostr::detail::client {

struct update {
    int type = 0;
    std::size_t relay = 0;
    std::string subscription_id;
    json_ptr event;
    std::string event_id;
    bool accepted = false;
    int code = 0;
    std::string text;
    unsigned long long count = 0;
    bool approximate = false;
};

class client {
  public:
    // The settings are the client's from then on.
    client(const std::vector<std::string> &urls, std::unique_ptr<settings> s, bool stay_connected);

    std::size_t relay_count() const noexcept { return relays_.size(); }
    const std::string &url(std::size_t i) const noexcept { return relays_[i]->link.url(); }

    // The codes of nostr_client_subscribe, unsubscribe and publish, with
    // their arguments checked for NULL already.
    int subscribe(std::string_view id, std::string_view filters_json,
                  std::optional<std::chrono::milliseconds> eose_timeout);
    int unsubscribe(std::string_view id);
    int publish(std::string_view event_json, std::optional<std::chrono::milliseconds> timeout);
    int count(std::string_view id, std::string_view filters_json,
              std::optional<std::chrono::milliseconds> timeout);
    int send(std::size_t r, std::string_view text, bool after_auth);
    int relay_state(std::size_t r) const noexcept;

    // The next update, waiting until deadline at most (nullopt: no limit);
    // false when the time passed with nothing to report.
    bool next(std::optional<clock::time_point> deadline);
    // The update next() found, taken out once handed over.
    update &front() noexcept { return updates_.front(); }
    void pop() noexcept { updates_.pop_front(); }

  private:
    enum class phase { before_eose, after_eose, failed };
    struct sub_relay {
        phase state = phase::before_eose;
        bool auth_retried = false;
        std::int64_t newest = -1; // created_at of the newest event it sent
        std::string last_error;
    };
    struct subscription {
        std::string id;
        json_ptr filters; // an array
        std::optional<clock::time_point> eose_deadline;
        std::vector<sub_relay> relays;
        std::set<std::string, std::less<>> seen;
    };
    struct pub_relay {
        bool pending = false;
        bool auth_retried = false;
        std::string answer; // the auth-required refusal, kept while AUTH is tried
        std::string last_error;
    };
    struct pending_event {
        std::string id;
        std::string message; // ["EVENT", ...]
        std::optional<clock::time_point> deadline;
        std::vector<pub_relay> relays;
    };
    // A COUNT waiting for each relay's answer.
    struct pending_count {
        std::string id;
        std::string message; // ["COUNT", id, filters...]
        std::optional<clock::time_point> deadline;
        std::vector<pub_relay> relays;
    };
    struct relay {
        relay(std::string url, const settings &s) : link(std::move(url), s) {}
        relay_link link;
        bool left_out = false; // of later events, after one went unanswered
    };

    bool has_work(std::size_t r) const;
    void check_deadlines();
    void step(std::size_t r, clock::time_point end, clock::time_point until);
    void on_connected(std::size_t r);
    void on_lost(std::size_t r, int type, int code, const char *why);
    bool on_message(std::size_t r, const std::string &text, const nostr_message &m);
    void on_event(std::size_t r, subscription &s, const std::string &text, const nostr_message &m);
    void on_auth_refused(std::size_t r, const std::string &reason);
    std::string request(const subscription &s, std::size_t r) const;
    void fail(subscription &s, std::size_t r, int code, std::string why);
    void emit(int type, std::size_t r, std::string text = {});
    subscription *find_subscription(std::string_view id);
    void drop_finished_events();
    void drop_finished_counts();
    bool on_count_message(std::size_t r, const nostr_message &m);
    void fail_count(pending_count &c, std::size_t r, int code, std::string why);

    std::unique_ptr<settings> settings_;
    std::vector<std::unique_ptr<relay>> relays_;
    std::vector<std::unique_ptr<subscription>> subscriptions_;
    std::vector<pending_event> events_;
    std::vector<pending_count> counts_;
    std::deque<update> updates_;
    bool stay_connected_ = false;
};

} // namespace nostr::detail::client
