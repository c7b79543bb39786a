// NIP-77 on the relay: NEG-OPEN, NEG-MSG and NEG-CLOSE of every connection,
// each session the responder side of a negentropy reconciliation over the
// (created_at, id) of the stored events its filter matches. The server hands
// it the messages on the service thread and sends what it returns. A
// NEG-OPEN reads its records on a thread of its own, which calls wake when
// the answer is ready for take_opened.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "nip077/session.hpp"
#include "nostr/nostr_raii.hpp"
#include "relay/event_store.hpp"

namespace nostr::detail::relay {

class negentropy_sessions {
  public:
    using clock = std::chrono::steady_clock;

    // max_records: the most records one NEG-OPEN may read (past it: NEG-ERR
    // blocked:); idle: a session without a message for this long is closed
    // (NEG-ERR closed:); max_message_bytes: the largest frame a client takes,
    // which bounds the hex of each NEG-MSG.
    negentropy_sessions(event_store &events, std::size_t max_records, clock::duration idle,
                        std::size_t max_message_bytes, std::size_t max_sessions,
                        std::function<void()> wake);
    ~negentropy_sessions();
    negentropy_sessions(const negentropy_sessions &) = delete;
    negentropy_sessions &operator=(const negentropy_sessions &) = delete;

    // Whether text is a NEG- message, told without parsing it.
    static bool is_negentropy_message(std::string_view text) noexcept;

    // Handles one NEG- message of a connection; returns the frames to send it
    // (a NEG-OPEN's answer comes later, from take_opened).
    std::vector<std::string> handle(std::uint64_t connection, std::string_view text,
                                    clock::time_point now);

    // The answers of the NEG-OPENs read since the last call: each one's
    // connection and frame. Those closed or replaced meanwhile are dropped.
    std::vector<std::pair<std::uint64_t, std::string>> take_opened(clock::time_point now);

    // Closes the sessions idle since before now - idle; returns each one's
    // connection and its NEG-ERR frame.
    std::vector<std::pair<std::uint64_t, std::string>> expire(clock::time_point now);

    // Forgets a connection's sessions.
    void drop(std::uint64_t connection);

    // The (created_at, id) of the stored events that filter matches, sealed
    // into out; too_many (out then left empty) when that is over max_records
    // records read. False when the store could not be read.
    static bool collect(event_store &events, const cJSON *filter, std::size_t max_records,
                        nip077::storage &out, bool &too_many);
    // The stored text of the event with this id; false when there is none.
    static bool text_of(event_store &events, bytes_in<32> id, std::string &text);

  private:
    struct session {
        std::unique_ptr<nip077::storage> records;
        std::unique_ptr<nip077::session> state;
        clock::time_point last;
    };
    using key = std::pair<std::uint64_t, std::string>;
    // A NEG-OPEN on its way through the reading thread; number tells it from
    // a later NEG-OPEN of the same id.
    struct opening {
        key k;
        std::uint64_t number = 0;
        json_ptr filter;
        nip077::message_bytes query;
        std::string frame; // the answer, once read
        session opened;    // state set when the answer is a NEG-MSG
    };

    std::string open(const key &k, const cJSON *filter, std::string_view hex);
    std::string next(const key &k, std::string_view hex, clock::time_point now);
    void read_loop();
    void read(opening &o);

    event_store &events_;
    std::size_t max_records_;
    clock::duration idle_;
    std::uint64_t frame_size_limit_;
    std::size_t max_sessions_;
    std::function<void()> wake_;
    std::map<key, session> sessions_;
    std::map<key, std::uint64_t> pending_; // NEG-OPENs being read, by their number
    std::uint64_t next_number_ = 1;

    std::mutex lock_;
    std::condition_variable work_;
    std::deque<std::unique_ptr<opening>> queue_;
    std::vector<std::unique_ptr<opening>> done_;
    bool stopping_ = false;
    std::thread reader_;
};

} // namespace nostr::detail::relay
