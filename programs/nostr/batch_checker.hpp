// Gathers lines into batches and validates each batch with
// nostr_validate_events, in the background while the next batch is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

    // jobs: threads for the library (0: one per processor). With one job
    // everything runs on the calling thread; otherwise one batch is validated
    // while the next is gathered.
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
        void clear();
        void validate(unsigned jobs) noexcept;
        // Line i validated alone; throws std::bad_alloc when memory runs out again.
        int recheck(std::size_t i) const;
    };

    bool full(std::size_t next_size) const;
    void append(const checked_line &line, std::string_view text);
    void start_current();   // hands the gathered batch over to validation
    void collect_running(); // waits for it and reports its lines

    unsigned jobs_;
    report_fn report_;
    std::size_t lines_limit_; // lines in the batch being gathered, at most
    batch gathering_;
    batch running_;
    bool running_pending_ = false;
    std::thread worker_;
};

} // namespace nostr_tool
