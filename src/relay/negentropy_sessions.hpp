// NIP-77 on the relay: NEG-OPEN, NEG-MSG and NEG-CLOSE of every connection,
// each session the responder side of a negentropy reconciliation over the
// (created_at, id) of the stored events its filter matches. Runs on the
// service thread; the server hands it the messages and sends what it returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nip077/session.hpp"
#include "relay/store.hpp"

namespace nostr::detail::relay {

class negentropy_sessions {
  public:
    using clock = std::chrono::steady_clock;

    // max_records: the most records one NEG-OPEN may read (past it: NEG-ERR
    // blocked:); idle: a session without a message for this long is closed
    // (NEG-ERR closed:); max_message_bytes: the largest frame a client takes,
    // which bounds the hex of each NEG-MSG.
    negentropy_sessions(store &events, std::size_t max_records, clock::duration idle,
                        std::size_t max_message_bytes, std::size_t max_sessions);
    ~negentropy_sessions();
    negentropy_sessions(const negentropy_sessions &) = delete;
    negentropy_sessions &operator=(const negentropy_sessions &) = delete;

    // Whether text is a NEG- message, told without parsing it.
    static bool is_negentropy_message(std::string_view text) noexcept;

    // Handles one NEG- message of a connection; returns the frames to send it.
    std::vector<std::string> handle(std::uint64_t connection, std::string_view text,
                                    clock::time_point now);

    // Closes the sessions idle since before now - idle; returns each one's
    // connection and its NEG-ERR frame.
    std::vector<std::pair<std::uint64_t, std::string>> expire(clock::time_point now);

    // Forgets a connection's sessions.
    void drop(std::uint64_t connection);

    std::size_t size() const noexcept { return sessions_.size(); }

  private:
    struct session {
        std::unique_ptr<nip077::storage> records;
        std::unique_ptr<nip077::session> state;
        clock::time_point last;
    };
    using key = std::pair<std::uint64_t, std::string>;

    std::string open(const key &k, const cJSON *filter, std::string_view hex,
                     clock::time_point now);
    std::string next(const key &k, std::string_view hex, clock::time_point now);
    bool collect(const cJSON *filter, nip077::storage &out, bool &too_many);

    store &events_;
    std::size_t max_records_;
    clock::duration idle_;
    std::uint64_t frame_size_limit_;
    std::size_t max_sessions_;
    std::map<key, session> sessions_;
};

} // namespace nostr::detail::relay
