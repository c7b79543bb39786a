// REQ and COUNT off the service thread: a few threads run each query a slice
// at a time (about 10 ms of scanning, or one part of an answer), a query not
// done going back behind the others that wait, and hand what they made back
// to the service thread, which wake tells to look. A large or slow query thus
// never holds up another connection's OK or live events, nor the other
// queries for long.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relay/event_store.hpp"

namespace nostr::detail::relay {

// One REQ or COUNT. Between push and take_answered the task belongs to the
// pool; the service thread then reads it and may push it again for the next
// part of its answer.
struct query_task {
    // Set by the service thread.
    std::uint64_t connection = 0;
    std::string subscription;
    bool count = false;
    std::unique_ptr<event_query> query;
    std::string head; // REQ: ["EVENT",<subscription id>,
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::atomic<bool> cancelled{false}; // the pool drops it when it comes up

    // Set by the pool.
    bool scanned = false;
    bool finished = false;           // COUNT: counted; REQ: the whole answer is in frames so far
    bool failed = false;             // the store could not be read
    std::vector<std::string> frames; // REQ: this part's EVENT frames
    std::size_t sent_bytes = 0;      // REQ: of the frames made so far
};

class query_pool {
  public:
    // Starts `threads` threads (at least one). wake must be safe to call
    // from any thread.
    query_pool(unsigned threads, std::function<void()> wake);
    // Drops what waits and joins.
    ~query_pool();
    query_pool(const query_pool &) = delete;
    query_pool &operator=(const query_pool &) = delete;

    // Queues the task's next slice.
    void push(std::shared_ptr<query_task> task);
    // The tasks with something for the service thread since the last call.
    std::vector<std::shared_ptr<query_task>> take_answered();

  private:
    void run_loop();
    // One slice; false when the task goes back in the queue.
    bool run(query_task &t);

    std::function<void()> wake_;
    std::mutex lock_;
    std::condition_variable work_;
    std::deque<std::shared_ptr<query_task>> queue_;
    bool stopping_ = false;
    std::mutex answered_lock_;
    std::vector<std::shared_ptr<query_task>> answered_;
    std::atomic<std::int64_t> last_trim_{0};
    std::vector<std::thread> threads_;
};

} // namespace nostr::detail::relay
