// Gathers lines into small blocks and validates them with nostr_validate_events
// on a pool of threads that keep running while lines are read and reported:
// the reading, the checking and the reporting overlap, and no thread waits for
// the others at the end of a batch.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nostr_tool {

struct checked_line {
    std::size_t input_index; // which input the line came from
    std::uint64_t line;      // its line number there
    bool too_long;           // not checked: its code is meaningless
    std::uint64_t bytes_in;  // input bytes read when the line was added, for progress
};

class batch_checker {
  public:
    // Every line reaches `report` with its code, in the order of add calls,
    // on the thread that calls add, flush and finish. A line whose check ran
    // out of memory is checked again alone; when memory runs out again, add
    // or finish throws std::bad_alloc after every line before it was
    // reported: no line is ever reported invalid for want of memory.
    using report_fn = std::function<void(const checked_line &, int code)>;

    // jobs: threads checking lines (0: one per processor). With one job
    // everything runs on the calling thread.
    batch_checker(unsigned jobs, report_fn report);
    ~batch_checker();
    batch_checker(const batch_checker &) = delete;
    batch_checker &operator=(const batch_checker &) = delete;

    // text is ignored for a line that is too long.
    void add(const checked_line &line, std::string_view text);
    // Reports every line added so far.
    void finish();

  private:
    struct batch {
        std::vector<checked_line> lines;
        std::vector<std::size_t> offsets;
        std::vector<std::size_t> lengths;
        std::string text;
        std::vector<int> results;
        // Memory ran out during validate: results of -30 and -3 may be wrong.
        bool memory_short = false;
        bool done = false; // validated; guarded by the checker's mutex
        void clear();
        void validate() noexcept;
        // Line i validated alone; throws std::bad_alloc when memory runs out again.
        int recheck(std::size_t i) const;
    };

    bool full(std::size_t next_size) const;
    void append(const checked_line &line, std::string_view text);
    void submit();                         // hands the gathered block to the pool
    void report_done(bool wait_for_first); // reports the finished blocks at the front
    void report(batch &b);
    void start_workers();
    void work(unsigned index);

    unsigned jobs_;
    report_fn report_;
    std::unique_ptr<batch> gathering_;
    // Submitted blocks in the order of their lines, and the ones waiting for a
    // thread (the pool's queue); both shared with the workers under mutex_.
    std::deque<std::unique_ptr<batch>> in_order_;
    std::deque<batch *> queue_;
    std::vector<std::unique_ptr<batch>> spare_;
    std::size_t in_flight_bytes_ = 0;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable block_done_;
    std::vector<std::thread> workers_;
    unsigned active_workers_ = 0; // workers from this index on leave
    bool stopping_ = false;
    bool workers_tried_ = false;
};

} // namespace nostr_tool
