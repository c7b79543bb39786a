#include "nostr/nostr_batch.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "internal/test_seams.hpp"
#include "nip001/events.hpp"
#include "nip001/key_cache.hpp"
#include "nip001/text/event_text.hpp"

namespace nostr::detail {

namespace {

// Small enough that threads finish together, large enough that the shared
// counter is touched once per several signature checks.
constexpr std::size_t events_per_chunk = 16;

thread_start_hook g_thread_start_hook = nullptr;

// One of the two inputs is set: texts with their lengths, or parsed events.
struct batch_job {
    const char *const *texts;
    const std::size_t *lengths;
    const cJSON *const *events;
    int *results;
    std::size_t count;
    std::size_t chunks;
    std::atomic<std::size_t> next_chunk{0};
};

// Each result depends on its own text alone, so which thread takes which
// chunk never shows in the results.
void run_chunks(batch_job &job) noexcept {
    for (;;) {
        std::size_t chunk = job.next_chunk.fetch_add(1, std::memory_order_relaxed);
        if (chunk >= job.chunks) return;
        std::size_t begin = chunk * events_per_chunk;
        std::size_t end = std::min(job.count, begin + events_per_chunk);
        key_cache *keys = thread_key_cache();
        for (std::size_t i = begin; i < end; ++i)
            job.results[i] = job.events != nullptr
                                 ? validate_event(job.events[i], keys)
                                 : validate_event_text(job.texts[i], job.lengths[i]);
    }
}

unsigned worker_count(unsigned threads, std::size_t chunks) noexcept {
    unsigned wanted = threads;
    if (wanted == 0) wanted = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>(wanted, chunks));
}

// Starts up to `wanted` helper threads on the job; stops at the first one the
// system refuses, and the threads already running share the work.
void start_helpers(batch_job &job, unsigned wanted, std::vector<std::thread> &helpers) noexcept {
    try {
        helpers.reserve(wanted);
        for (unsigned worker = 1; worker <= wanted; ++worker) {
            if (g_thread_start_hook != nullptr && !g_thread_start_hook(worker))
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            helpers.emplace_back(run_chunks, std::ref(job));
        }
    } catch (const std::exception &) {
        // std::system_error from the thread, or std::bad_alloc for its state.
    }
}

void validate_all(batch_job &job, unsigned threads) noexcept {
    unsigned workers = worker_count(threads, job.chunks);
    std::vector<std::thread> helpers;
    if (workers > 1) start_helpers(job, workers - 1, helpers);
    run_chunks(job); // the calling thread is a worker too
    for (std::thread &helper : helpers)
        helper.join();
}

} // namespace

thread_start_hook set_thread_start_hook(thread_start_hook hook) noexcept {
    thread_start_hook previous = g_thread_start_hook;
    g_thread_start_hook = hook;
    return previous;
}

} // namespace nostr::detail

namespace {

std::size_t chunks_for(std::size_t count) noexcept {
    using nostr::detail::events_per_chunk;
    return count / events_per_chunk + (count % events_per_chunk != 0 ? 1 : 0);
}

} // namespace

extern "C" int nostr_validate_events(const char *const *texts, const size_t *lengths, size_t count,
                                     int *results, unsigned threads) {
    if (texts == nullptr || lengths == nullptr || results == nullptr) return -1;
    if (count == 0) return 0;
    nostr::detail::batch_job job{texts, lengths, nullptr, results, count, chunks_for(count)};
    nostr::detail::validate_all(job, threads);
    return 0;
}

extern "C" int nostr_validate_parsed_events(const cJSON *const *events, size_t count, int *results,
                                            unsigned threads) {
    if (events == nullptr || results == nullptr) return -1;
    if (count == 0) return 0;
    nostr::detail::batch_job job{nullptr, nullptr, events, results, count, chunks_for(count)};
    nostr::detail::validate_all(job, threads);
    return 0;
}
