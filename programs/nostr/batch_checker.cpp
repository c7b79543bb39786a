#include "batch_checker.hpp"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "memory.hpp"

#include "nostr/nostr.h"

namespace nostr_tool {

namespace {

// A block goes to the threads when it holds this many lines or bytes: small,
// so that the threads start at once and finish together, large enough that
// handing blocks over costs little beside checking them.
constexpr std::size_t block_lines = 64;
constexpr std::size_t block_bytes = std::size_t{1} << 20;
// Reading waits for the oldest block once this much is in flight, so memory
// stays bounded whatever the size of the input.
constexpr std::size_t max_in_flight_bytes = std::size_t{64} << 20;
constexpr std::size_t max_in_flight_blocks = 4096;

// Capacity for `needed` elements, growing geometrically as push_back would.
template <class Container> void make_room(Container &c, std::size_t needed) {
    if (c.capacity() < needed) c.reserve(std::max(needed, 2 * c.capacity()));
}

} // namespace

void batch_checker::batch::clear() {
    lines.clear();
    offsets.clear();
    lengths.clear();
    text.clear();
    results.clear();
    memory_short = false;
    done = false;
}

void batch_checker::batch::validate() noexcept {
    const std::uint64_t failures_before = json_allocation_failures();
    memory_short = false;
    try {
        results.assign(lines.size(), NOSTR_ERROR_MEMORY_FAILED);
        std::vector<const char *> texts(lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i)
            texts[i] = lines[i].too_long ? nullptr : text.data() + offsets[i];
        // Only NULL arrays are refused, and these are not; should it happen
        // all the same, every line reads "Invalid input".
        std::fill(results.begin(), results.end(), NOSTR_ERROR_INVALID_INPUT);
        nostr_validate_events(texts.data(), lengths.data(), lines.size(), results.data(), 1);
    } catch (const std::bad_alloc &) {
        // results may be short too: every line is checked again alone.
        memory_short = true;
        return;
    }
    memory_short = json_allocation_failures() != failures_before;
}

int batch_checker::batch::recheck(std::size_t i) const {
    const char *line_text = text.data() + offsets[i];
    std::size_t length = lengths[i];
    int code = NOSTR_ERROR_MEMORY_FAILED;
    const std::uint64_t failures_before = json_allocation_failures();
    nostr_validate_events(&line_text, &length, 1, &code, 1);
    if (code == NOSTR_ERROR_MEMORY_FAILED || (code == NOSTR_ERROR_EVENT_INVALID_STRUCTURE &&
                                              json_allocation_failures() != failures_before))
        throw std::bad_alloc();
    return code;
}

batch_checker::batch_checker(unsigned jobs, report_fn report)
    : jobs_(jobs != 0 ? jobs : std::max(1u, std::thread::hardware_concurrency())),
      report_(std::move(report)) {}

batch_checker::~batch_checker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_ready_.notify_all();
    for (std::thread &t : workers_)
        t.join();
}

void batch_checker::start_workers() {
    workers_tried_ = true;
    if (jobs_ == 1) return;
    try {
        workers_.reserve(jobs_);
    } catch (const std::bad_alloc &) {
        return; // no room to keep threads: the lines are checked here
    }
    for (unsigned i = 0; i < jobs_; ++i) {
        // Counted before it starts, or the new thread would take itself for
        // one that is to leave.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            active_workers_ = i + 1;
        }
        try {
            workers_.emplace_back([this, i] { work(i); });
        } catch (const std::exception &) {
            // std::system_error or std::bad_alloc: no more threads to spare;
            // those started share the work, and with none the lines are
            // checked here.
            std::lock_guard<std::mutex> lock(mutex_);
            active_workers_ = i;
            return;
        }
    }
}

void batch_checker::work(unsigned index) {
    for (;;) {
        batch *b = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_ready_.wait(
                lock, [&] { return stopping_ || index >= active_workers_ || !queue_.empty(); });
            if (stopping_ || index >= active_workers_) return;
            b = queue_.front();
            queue_.pop_front();
        }
        b->validate();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            b->done = true;
        }
        block_done_.notify_one();
    }
}

bool batch_checker::full(std::size_t next_size) const {
    return gathering_->lines.size() >= block_lines ||
           (!gathering_->lines.empty() && gathering_->text.size() + next_size > block_bytes);
}

void batch_checker::add(const checked_line &line, std::string_view text) {
    if (line.too_long) text = {}; // given to the library as NULL
    try {
        if (gathering_ && full(text.size())) submit();
        if (!gathering_) {
            if (!spare_.empty()) {
                gathering_ = std::move(spare_.back());
                spare_.pop_back();
            } else {
                gathering_ = std::make_unique<batch>();
            }
        }
        append(line, text);
    } catch (const std::bad_alloc &) {
        // The blocks being checked hold memory: let them finish, report
        // them, give their memory back, and try once more.
        report_done(true);
        spare_.clear();
        if (!gathering_) gathering_ = std::make_unique<batch>();
        append(line, text);
    }
}

void batch_checker::append(const checked_line &line, std::string_view text) {
    batch &b = *gathering_;
    // Everything grows first, so that a failure leaves the block consistent.
    make_room(b.lines, b.lines.size() + 1);
    make_room(b.offsets, b.offsets.size() + 1);
    make_room(b.lengths, b.lengths.size() + 1);
    make_room(b.text, b.text.size() + text.size());
    b.lines.push_back(line);
    b.offsets.push_back(b.text.size());
    b.lengths.push_back(text.size());
    b.text.append(text);
}

void batch_checker::submit() {
    if (!gathering_ || gathering_->lines.empty()) return;
    if (!workers_tried_) start_workers();
    batch *b = gathering_.get();
    if (active_workers_ == 0) {
        // No pool: the block is checked and reported here.
        b->validate();
        b->done = true;
        in_order_.push_back(std::move(gathering_));
        report_done(true);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        in_order_.push_back(std::move(gathering_));
        try {
            queue_.push_back(b);
        } catch (const std::bad_alloc &) {
            gathering_ = std::move(in_order_.back());
            in_order_.pop_back();
            throw;
        }
        in_flight_bytes_ += b->text.size();
    }
    work_ready_.notify_one();
    report_done(false);
}

void batch_checker::report_done(bool all) {
    for (;;) {
        std::unique_ptr<batch> b;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (in_order_.empty()) return;
            const bool over =
                in_order_.size() > max_in_flight_blocks || in_flight_bytes_ > max_in_flight_bytes;
            if (!in_order_.front()->done) {
                if (!all && !over) return;
                block_done_.wait(lock, [this] { return in_order_.front()->done; });
            }
            // Taken off first: should a recheck throw, the block is not
            // reported twice.
            b = std::move(in_order_.front());
            in_order_.pop_front();
            in_flight_bytes_ -= std::min(in_flight_bytes_, b->text.size());
        }
        report(*b);
        b->clear();
        try {
            spare_.push_back(std::move(b));
        } catch (const std::bad_alloc &) {
            // The block is freed instead of kept.
        }
    }
}

void batch_checker::report(batch &b) {
    if (b.memory_short && active_workers_ > 1) {
        // Fewer threads for the blocks to come: each takes a stack and heap.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            active_workers_ = std::max(1u, active_workers_ / 2);
        }
        work_ready_.notify_all();
    }
    for (std::size_t i = 0; i < b.lines.size(); ++i) {
        int code = i < b.results.size() ? b.results[i] : NOSTR_ERROR_MEMORY_FAILED;
        const bool doubtful = code == NOSTR_ERROR_MEMORY_FAILED ||
                              (b.memory_short && code == NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
        if (!b.lines[i].too_long && doubtful) code = b.recheck(i);
        report_(b.lines[i], code);
    }
}

void batch_checker::finish() {
    submit();
    report_done(true);
}

} // namespace nostr_tool
