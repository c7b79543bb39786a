/*
 * Worker threads take tasks from the front of one queue and give each a single turn. A task still
 * scanning goes to the back of the queue, while one with a result, a part of an answer or a
 * failure moves to the answered list and wake is called. The owner collects that list with
 * take_answered and pushes a task again to get its next part. The queue and the answered list have
 * separate locks, so collecting does not contend with queueing.
 */
#if NOSTR_WITH_RELAY

#include "relay/query_pool.hpp"

#include <pthread.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

namespace nostr::detail::relay {

namespace {

constexpr auto slice = std::chrono::milliseconds(10);
// A part of an answer holds about this much text.
constexpr std::size_t part_bytes = 256u << 10;
// After an answer this large, what the process no longer uses is given back
// to the system, at most once a second: glibc keeps the freed heap of each
// thread's arena otherwise, at the peak of the largest answers.
constexpr std::size_t trim_after_bytes = 4u << 20;

// A steady clock, so that setting the system time cannot disturb the interval between trims.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

query_pool::query_pool(unsigned threads, std::function<void()> wake) : wake_(std::move(wake)) {
    try {
        for (unsigned i = 0; i < std::max(1u, threads); ++i)
            threads_.emplace_back([this] {
                pthread_setname_np(pthread_self(), "relay-query");
                run_loop();
            });
    } catch (...) {
        {
            // The destructor does not run when a constructor throws, and destroying a thread that
            // is still joinable ends the process, so the threads already started are stopped and
            // joined here.
            const std::lock_guard<std::mutex> g(lock_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread &t : threads_)
            t.join();
        throw;
    }
}

// A turn in progress finishes before its thread sees stopping_. A task it puts back after the
// clear is not run, only released with the queue.
query_pool::~query_pool() {
    {
        const std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
        queue_.clear();
    }
    work_.notify_all();
    for (std::thread &t : threads_)
        t.join();
}

void query_pool::push(std::shared_ptr<query_task> task) {
    {
        const std::lock_guard<std::mutex> g(lock_);
        queue_.push_back(std::move(task));
    }
    work_.notify_one();
}

std::vector<std::shared_ptr<query_task>> query_pool::take_answered() {
    std::vector<std::shared_ptr<query_task>> out;
    const std::lock_guard<std::mutex> g(answered_lock_);
    out.swap(answered_);
    return out;
}

// Returns false only while the scan is unfinished. A REQ whose scan ends goes on to its first part
// in the same turn; on later pushes scanned is set and only emit runs.
bool query_pool::run(query_task &t) {
    if (!t.scanned) {
        const event_query::status st = t.query->scan(std::chrono::steady_clock::now() + slice);
        if (st == event_query::status::more) return false;
        t.scanned = true;
        t.failed = st == event_query::status::failed;
        if (t.failed || t.count) {
            t.finished = true;
            return true;
        }
    }
    // The frames of the previous part were handed over already and would otherwise be sent twice.
    t.frames.clear();
    const event_query::status st = t.query->emit(part_bytes, [&t](std::string_view text) {
        std::string frame;
        frame.reserve(t.head.size() + text.size() + 1);
        frame.append(t.head).append(text).push_back(']');
        t.sent_bytes += frame.size();
        t.frames.push_back(std::move(frame));
    });
    t.failed = st == event_query::status::failed;
    t.finished = st != event_query::status::more;
#if defined(__GLIBC__)
    if (t.finished && t.sent_bytes >= trim_after_bytes) {
        std::int64_t last = last_trim_.load();
        const std::int64_t now = now_ms();
        // Threads that finish together may read the same last trim time; the exchange lets just
        // one of them trim.
        if (now - last >= 1000 && last_trim_.compare_exchange_strong(last, now)) malloc_trim(0);
    }
#endif
    return true;
}

void query_pool::run_loop() {
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
        work_.wait(lk, [this] { return !queue_.empty() || stopping_; });
        if (stopping_) return;
        std::shared_ptr<query_task> task = std::move(queue_.front());
        queue_.pop_front();
        lk.unlock();
        // A cancelled task is dropped without reaching the answered list or calling wake.
        if (!task->cancelled.load()) {
            if (run(*task)) {
                {
                    const std::lock_guard<std::mutex> g(answered_lock_);
                    answered_.push_back(std::move(task));
                }
                // Called with neither lock held, so wake may itself call take_answered or push.
                wake_();
            } else {
                // Behind the others that wait.
                lk.lock();
                queue_.push_back(std::move(task));
                // Goes round with the lock still held, as the wait expects. No notify is needed,
                // since this thread finds the queue non-empty.
                continue;
            }
        }
        // May free the task and its query, so it is done before taking the lock again.
        task.reset();
        lk.lock();
    }
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
