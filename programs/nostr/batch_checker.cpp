#include "batch_checker.hpp"

#include <system_error>
#include <utility>

#include "nostr/nostr.h"

namespace nostr_tool {

namespace {

// A batch is validated when it holds this many lines or bytes, so memory
// stays bounded (two batches at most) whatever the size of the input.
constexpr std::size_t batch_lines = 16384;
constexpr std::size_t batch_bytes = std::size_t{32} << 20;

} // namespace

void batch_checker::batch::clear() {
    lines.clear();
    offsets.clear();
    lengths.clear();
    text.clear();
    results.clear();
}

void batch_checker::batch::validate(unsigned jobs) {
    std::vector<const char *> texts(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        texts[i] = lines[i].too_long ? nullptr : text.data() + offsets[i];
    // Only NULL arrays are refused, and these are not; should it happen all
    // the same, every line reads "Invalid input".
    results.assign(lines.size(), NOSTR_ERROR_INVALID_INPUT);
    nostr_validate_events(texts.data(), lengths.data(), lines.size(), results.data(), jobs);
}

batch_checker::batch_checker(unsigned jobs, report_fn report)
    : jobs_(jobs), report_(std::move(report)) {}

batch_checker::~batch_checker() {
    if (worker_.joinable()) worker_.join();
}

bool batch_checker::full(std::size_t next_size) const {
    return gathering_.lines.size() >= batch_lines ||
           (!gathering_.lines.empty() && gathering_.text.size() + next_size > batch_bytes);
}

void batch_checker::add(const checked_line &line, std::string_view text) {
    if (line.too_long) text = {}; // given to the library as NULL
    if (full(text.size())) start_current();
    gathering_.lines.push_back(line);
    gathering_.offsets.push_back(gathering_.text.size());
    gathering_.lengths.push_back(text.size());
    gathering_.text.append(text);
}

void batch_checker::start_current() {
    collect_running();
    std::swap(gathering_, running_);
    running_pending_ = true;
    if (jobs_ != 1) {
        try {
            worker_ = std::thread([this] { running_.validate(jobs_); });
            return;
        } catch (const std::system_error &) {
            // No thread to spare: validate here, without the overlap.
        }
    }
    running_.validate(jobs_);
}

void batch_checker::collect_running() {
    if (worker_.joinable()) worker_.join();
    if (!running_pending_) return;
    for (std::size_t i = 0; i < running_.lines.size(); ++i)
        report_(running_.lines[i], running_.results[i]);
    running_.clear();
    running_pending_ = false;
}

void batch_checker::finish() {
    if (!gathering_.lines.empty()) start_current();
    collect_running();
}

} // namespace nostr_tool
