#include "batch_checker.hpp"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "memory.hpp"

#include "nostr/nostr.h"

namespace nostr_tool {

namespace {

// A batch is validated when it holds this many lines or bytes, so memory
// stays bounded (two batches at most) whatever the size of the input.
constexpr std::size_t batch_lines = 16384;
constexpr std::size_t batch_bytes = std::size_t{32} << 20;
// The first batch is this small, and each next one twice the one before up to
// batch_lines, so that the threads start checking while little is read.
constexpr std::size_t first_batch_lines = 256;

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
}

void batch_checker::batch::validate(unsigned jobs) noexcept {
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
        nostr_validate_events(texts.data(), lengths.data(), lines.size(), results.data(), jobs);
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
    : jobs_(jobs), report_(std::move(report)), lines_limit_(first_batch_lines) {}

batch_checker::~batch_checker() {
    if (worker_.joinable()) worker_.join();
}

bool batch_checker::full(std::size_t next_size) const {
    return gathering_.lines.size() >= lines_limit_ ||
           (!gathering_.lines.empty() && gathering_.text.size() + next_size > batch_bytes);
}

void batch_checker::add(const checked_line &line, std::string_view text) {
    if (line.too_long) text = {}; // given to the library as NULL
    if (full(text.size())) start_current();
    try {
        append(line, text);
    } catch (const std::bad_alloc &) {
        // The batch being validated holds memory and threads: let it finish,
        // report it, give its memory back, and try once more.
        collect_running();
        running_ = batch{};
        append(line, text);
    }
}

void batch_checker::append(const checked_line &line, std::string_view text) {
    // Everything grows first, so that a failure leaves the batch consistent.
    make_room(gathering_.lines, gathering_.lines.size() + 1);
    make_room(gathering_.offsets, gathering_.offsets.size() + 1);
    make_room(gathering_.lengths, gathering_.lengths.size() + 1);
    make_room(gathering_.text, gathering_.text.size() + text.size());
    gathering_.lines.push_back(line);
    gathering_.offsets.push_back(gathering_.text.size());
    gathering_.lengths.push_back(text.size());
    gathering_.text.append(text);
}

void batch_checker::start_current() {
    collect_running();
    std::swap(gathering_, running_);
    lines_limit_ = std::min(batch_lines, 2 * lines_limit_);
    running_pending_ = true;
    if (jobs_ != 1) {
        try {
            worker_ = std::thread([this] { running_.validate(jobs_); });
            return;
        } catch (const std::system_error &) {
            // No thread to spare: validate here, without the overlap.
        } catch (const std::bad_alloc &) {
            // No memory for one either.
        }
    }
    running_.validate(jobs_);
}

void batch_checker::collect_running() {
    if (worker_.joinable()) worker_.join();
    if (!running_pending_) return;
    // Marked done first: should a recheck throw, the batch is not reported twice.
    running_pending_ = false;
    if (running_.memory_short) {
        // Fewer threads for the batches to come: each takes a stack and heap.
        unsigned used = jobs_ != 0 ? jobs_ : std::max(1u, std::thread::hardware_concurrency());
        jobs_ = std::max(1u, used / 2);
    }
    for (std::size_t i = 0; i < running_.lines.size(); ++i) {
        int code = i < running_.results.size() ? running_.results[i] : NOSTR_ERROR_MEMORY_FAILED;
        const bool doubtful =
            code == NOSTR_ERROR_MEMORY_FAILED ||
            (running_.memory_short && code == NOSTR_ERROR_EVENT_INVALID_STRUCTURE);
        if (!running_.lines[i].too_long && doubtful) code = running_.recheck(i);
        report_(running_.lines[i], code);
    }
    running_.clear();
}

void batch_checker::finish() {
    if (!gathering_.lines.empty()) start_current();
    collect_running();
}

} // namespace nostr_tool
