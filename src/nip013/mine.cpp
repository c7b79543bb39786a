/*
 * Mines a nonce for an event and returns the event signed. The event is first made once with nonce
 * "0" to catch bad input and learn the public key, then its canonical text is split around the
 * nonce. Threads try separate ranges of nonces, each hashing from a shared SHA-256 state of the
 * text before the nonce, and the first hit is kept in a shared result that stops the others. The
 * event is then made again with that nonce and its difficulty checked, so the text mined and the
 * text signed must be byte for byte the same.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "nip001/canonical/canonical.hpp"
#include "nip001/events.hpp"
#include "nip013/pow.hpp"
#include "nostr/nip013.h"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail {
namespace {

// This matches the 12 digits a worker counts through, so ranges of different threads cannot
// overlap: thread 0 has 1000000000000 to 1999999999999, and thread 1 starts at 2000000000000.
constexpr std::uint64_t counter_span = 1'000'000'000'000; // 10^12
constexpr std::size_t block_size = 64;
// Each thread counts from (thread + 1) * 10^12, which stays far inside 64 bits.
constexpr unsigned max_threads = 1024;

bool is_nonce_tag(const cJSON *tag) noexcept {
    const cJSON *name = cJSON_IsArray(tag) ? tag->child : nullptr;
    return cJSON_IsString(name) && name->valuestring != nullptr &&
           std::strcmp(name->valuestring, "nonce") == 0;
}

// The caller's tags without their nonce tags, then ["nonce", nonce, target].
json_ptr tags_with_nonce(const cJSON *tags, const char *nonce, const char *target) noexcept {
    json_ptr out(cJSON_CreateArray());
    if (!out) return nullptr;
    if (tags != nullptr)
        for (const cJSON *tag = tags->child; tag != nullptr; tag = tag->next)
            if (!is_nonce_tag(tag) && !append_item(out.get(), json_ptr(cJSON_Duplicate(tag, 1))))
                return nullptr;
    json_ptr nonce_tag(cJSON_CreateArray());
    if (!nonce_tag || !append_item(nonce_tag.get(), json_ptr(cJSON_CreateString("nonce"))) ||
        !append_item(nonce_tag.get(), json_ptr(cJSON_CreateString(nonce))) ||
        !append_item(nonce_tag.get(), json_ptr(cJSON_CreateString(target))) ||
        !append_item(out.get(), std::move(nonce_tag)))
        return nullptr;
    return out;
}

struct event_parts {
    json_ptr pubkey, created_at, kind, content;
};

// The canonical text with the given nonce, or null when memory ran out.
json_text text_with_nonce(const event_parts &p, const cJSON *tags, const char *nonce,
                          const char *target) noexcept {
    json_ptr all_tags = tags_with_nonce(tags, nonce, target);
    if (!all_tags) return nullptr;
    return canonical_text(
        {p.pubkey.get(), p.created_at.get(), p.kind.get(), all_tags.get(), p.content.get()});
}

// Splits the text at its nonce: printed with nonce "0" and with "00", the two
// texts first differ just after the nonce's first character.
std::optional<nonce_template> split_at_nonce(const event_parts &p, const cJSON *tags,
                                             const char *target) {
    json_text one = text_with_nonce(p, tags, "0", target);
    json_text two = text_with_nonce(p, tags, "00", target);
    // Throwing here lets the caller use the returned template without testing it.
    if (!one || !two) throw std::bad_alloc();
    const std::string_view a(one.get()), b(two.get());
    const auto diff = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    // With the nonce printed as "0" and "00" inside quotes, the texts part at the closing quote of
    // the first, one past its zero. Stepping back one gives the zero itself, so head ends with the
    // opening quote and tail begins with the closing one.
    const std::size_t at = static_cast<std::size_t>(diff.first - a.begin()) - 1;
    return make_nonce_template(a.substr(0, at), a.substr(at + 1));
}

// The caller's progress report, made on its own thread (the first searcher).
struct progress_report {
    nostr_pow_progress_fn fn = nullptr;
    void *user = nullptr;
    // Needs no lock: only thread 0 gets a pointer to the report, the pool threads get null.
    std::chrono::steady_clock::time_point next{};
};
constexpr auto progress_interval = std::chrono::milliseconds(100);

// lock guards nonce; found is set only after nonce is written, or by the joiner to stop the
// search. tried grows in steps of 1024, so it lags behind the true count.
struct search_result {
    std::mutex lock;
    std::atomic<bool> found{false};
    std::atomic<std::uint64_t> tried{0};
    std::string nonce;
};

void search(const nonce_template &t, unsigned thread, int difficulty, search_result &result,
            progress_report *progress) {
    nonce_worker worker(t, nonce_worker::first_nonce(thread));
    unsigned char hash[32];
    for (std::uint32_t n = 0;; ++n) {
        // The shared state is touched once per 1024 candidates to keep the hashing loop cheap. A
        // thread may therefore go on for up to that many hashes after another has found a nonce.
        if ((n & 1023) == 0) {
            if (result.found.load(std::memory_order_relaxed)) return;
            if (n != 0) result.tried.fetch_add(1024, std::memory_order_relaxed);
            if (progress != nullptr && std::chrono::steady_clock::now() >= progress->next) {
                progress->fn(result.tried.load(std::memory_order_relaxed), progress->user);
                // The interval starts when the callback returns, so a slow callback does not lead
                // to reports back to back.
                progress->next = std::chrono::steady_clock::now() + progress_interval;
            }
        }
        if (!worker.next(hash)) return;
        if (leading_zero_bits(hash) < difficulty) continue;
        std::lock_guard<std::mutex> guard(result.lock);
        // Two threads can succeed at nearly the same time; the first to take the lock keeps its
        // nonce and the second leaves it alone.
        if (!result.found.load()) {
            result.nonce = worker.last_nonce();
            result.found.store(true);
        }
        return;
    }
}

// Runs the search on the threads; the nonce found, or nullopt.
std::optional<std::string> find_nonce(const nonce_template &t, int difficulty, unsigned threads,
                                      progress_report *progress) {
    search_result result;
    std::vector<std::thread> pool;
    struct joiner {
        std::vector<std::thread> &pool;
        search_result &result;
        // Runs on a normal return and when an exception passes. The threads hold references to the
        // template and the result, so they must end before either goes away, and destroying a
        // std::thread that was not joined would terminate the program.
        ~joiner() {
            result.found.store(true); // stops the others when starting one failed
            for (std::thread &th : pool)
                th.join();
        }
    };
    {
        joiner join{pool, result};
        // Room is made before any thread starts, so adding one never has to move the pool.
        pool.reserve(threads);
        // The calling thread is number 0, so one thread fewer is started; with threads at 1 the
        // pool stays empty.
        for (unsigned i = 1; i < threads; ++i)
            pool.emplace_back(search, std::cref(t), i, difficulty, std::ref(result), nullptr);
        search(t, 0, difficulty, result, progress);
        if (result.found.load()) {
            // The guard is released before the joiner runs. Joining with the lock held would
            // deadlock with a thread that waits for it to offer its own nonce.
            std::lock_guard<std::mutex> guard(result.lock);
            return result.nonce;
        }
        return std::nullopt;
    }
}

} // namespace

nonce_template make_nonce_template(std::string_view head, std::string_view tail) {
    nonce_template t;
    sha256_init(t.midstate);
    // For a head of 150 bytes, 2 blocks are absorbed (128 bytes) and 22 bytes stay in head_rest.
    const std::size_t whole = head.size() / block_size;
    sha256_blocks(t.midstate, reinterpret_cast<const unsigned char *>(head.data()), whole);
    t.absorbed = whole * block_size;
    t.head_rest.assign(head.substr(t.absorbed));
    t.tail.assign(tail);
    return t;
}

std::uint64_t nonce_worker::first_nonce(unsigned thread) noexcept {
    return (std::uint64_t{thread} + 1) * counter_span;
}

// Keeps a reference to the template, which must outlive the worker; several workers may share one
// since they only read it.
nonce_worker::nonce_worker(const nonce_template &t, std::uint64_t first) : t_(t) {
    const std::string digits = std::to_string(first);
    buffer_ = t.head_rest + digits + t.tail;
    digits_at_ = t.head_rest.size();
    digits_len_ = digits.size();
    last_.reserve(digits_len_);
}

bool nonce_worker::next(unsigned char *hash32) noexcept {
    if (exhausted_) return false;
    // Works on a copy, so every candidate starts from the same midstate.
    sha256_state s = t_.midstate;
    // The absorbed count goes along because SHA-256 padding carries the length of the whole
    // message, not just of this buffer.
    sha256_finish(s, reinterpret_cast<const unsigned char *>(buffer_.data()), buffer_.size(),
                  t_.absorbed, hash32);
    char *digits = buffer_.data() + digits_at_;
    // Must come before the counting below, which overwrites the digits just hashed.
    last_.assign(digits, digits_len_); // fits the reserved room: no allocation
    // Counts up the last counter_digits digits; a carry out of them ends the range.
    std::size_t i = digits_len_;
    // Ends before the digits that mark the thread's range. Counting from 1000000000199, two nines
    // turn to 0 and the 1 becomes 2, giving 1000000000200.
    while (i > digits_len_ - std::min(counter_digits, digits_len_)) {
        --i;
        if (digits[i] != '9') {
            ++digits[i];
            return true;
        }
        digits[i] = '0';
    }
    // Still returns true, since the last candidate's hash was written; the next call returns
    // false.
    exhausted_ = true;
    return true;
}

} // namespace nostr::detail

extern "C" cJSON *nostr_pow_create_and_sign_event(int kind, const char *content, const cJSON *tags,
                                                  const unsigned char *private_key32,
                                                  time_t timestamp, int difficulty,
                                                  unsigned threads) {
    return nostr_pow_create_and_sign_event_progress(kind, content, tags, private_key32, timestamp,
                                                    difficulty, threads, nullptr, nullptr);
}

extern "C" cJSON *
nostr_pow_create_and_sign_event_progress(int kind, const char *content, const cJSON *tags,
                                         const unsigned char *private_key32, time_t timestamp,
                                         int difficulty, unsigned threads,
                                         nostr_pow_progress_fn progress, void *user) {
    using namespace nostr::detail;
    if (private_key32 == nullptr || difficulty < 0 || difficulty > 256) return nullptr;
    if (tags != nullptr && !cJSON_IsArray(tags)) return nullptr;
    if (content == nullptr) content = "";
    // The time is fixed once here, because the trial, the mined text and the final event must all
    // carry the same one.
    if (timestamp == 0) timestamp = std::time(nullptr);
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of one.
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    threads = std::min(threads, max_threads);

    signing_key key;
    if (!key.set(view_of<NOSTR_PRIVATE_KEY_BYTES>(private_key32))) return nullptr;
    const std::string target = std::to_string(difficulty);

    try {
        // Whatever event creation would refuse (text that is not UTF-8, a time
        // it cannot print exactly; the key was checked above) is refused
        // before the work, and its pubkey is the one mined for.
        json_ptr trial_tags = tags_with_nonce(tags, "0", target.c_str());
        if (!trial_tags) return nullptr;
        json_ptr trial = create_event(kind, content, trial_tags.get(), key, timestamp);
        const char *pubkey_hex =
            cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(trial.get(), "pubkey"));
        // Also catches a failed trial: cJSON gives null for a member of a null object.
        if (pubkey_hex == nullptr) return nullptr;

        // The members as nostr_create_and_sign_event makes them, so that the
        // text mined is the text it hashes.
        event_parts parts{json_ptr(cJSON_CreateString(pubkey_hex)),
                          json_ptr(cJSON_CreateNumber(static_cast<double>(timestamp))),
                          json_ptr(cJSON_CreateNumber(static_cast<double>(kind))),
                          json_ptr(cJSON_CreateString(content))};
        if (!parts.pubkey || !parts.created_at || !parts.kind || !parts.content) return nullptr;
        std::optional<nonce_template> t = split_at_nonce(parts, tags, target.c_str());
        // The first report comes before any thread can find the nonce.
        progress_report report{progress, user,
                               std::chrono::steady_clock::now() + progress_interval};
        if (progress != nullptr) progress(0, user);
        // All threads are joined when this returns or throws, so t and report can live on this
        // stack frame.
        std::optional<std::string> nonce =
            find_nonce(*t, difficulty, threads, progress != nullptr ? &report : nullptr);
        if (!nonce) return nullptr;

        json_ptr final_tags = tags_with_nonce(tags, nonce->c_str(), target.c_str());
        if (!final_tags) return nullptr;
        // Builds the id anew from the final tags instead of taking over the mined hash.
        json_ptr event = create_event(kind, content, final_tags.get(), key, timestamp);
        if (!event) return nullptr;
        // A text printed otherwise than mined would show here.
        if (check_pow(event.get(), difficulty, 0) != 0) return nullptr;
        return event.release();
    } catch (...) {
        // No exception may cross into C callers; running out of memory or failing to start a
        // thread ends here as null.
        return nullptr;
    }
}
