// Validation and creation against "raw": the work no implementation can skip
// (x-only key parse, SHA-256 of the canonical text's bytes, Schnorr verify;
// for creation key pair create, the hash and sign32), written with plain
// libsecp256k1 and OpenSSL's SHA-256 on the same events.
//
// Each benchmark times the library's call; its counter x_raw is the median,
// over interleaved rounds, of the library's time divided by raw's time for
// the same work, so that both sides see the same load on a shared machine.
// heap_calls counts the allocations of one call after a warm-up.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/sha.h>
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>
#include <unistd.h>

#include "nip001/canonical/canonical.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"

// Allocation counting for heap_calls: every operator new of the process, and
// cJSON's allocations through its hooks, while counting is on. The
// replacements pair malloc with free, which GCC cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<bool> counting{false};
std::atomic<long> heap_calls{0};
void note_allocation() {
    if (counting.load(std::memory_order_relaxed))
        heap_calls.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

void *operator new(std::size_t n) {
    note_allocation();
    if (void *p = std::malloc(n != 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n) {
    return operator new(n);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    note_allocation();
    return std::malloc(n != 0 ? n : 1);
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    return operator new(n, std::nothrow);
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using nostr::detail::json_ptr;
using clock_type = std::chrono::steady_clock;

void *counted_malloc(std::size_t n) {
    note_allocation();
    return std::malloc(n);
}

struct raw_context {
    secp256k1_context *ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    raw_context() {
        const std::array<unsigned char, 32> seed{9, 8, 7};
        if (ctx == nullptr || secp256k1_context_randomize(ctx, seed.data()) != 1)
            throw std::runtime_error("libsecp256k1 context");
    }
    ~raw_context() { secp256k1_context_destroy(ctx); }
};

raw_context &raw() {
    static raw_context context;
    return context;
}

// One signed event in every form the benchmarks need.
struct sample {
    std::string text;      // the event as a relay receives it
    std::string canonical; // the text that is hashed
    json_ptr tree;
    std::array<unsigned char, 32> pubkey{};
    std::array<unsigned char, 64> sig{};
};

std::array<unsigned char, 32> key_number(std::uint32_t n) {
    std::array<unsigned char, 32> key{};
    key[0] = 0x11;
    key[28] = static_cast<unsigned char>(n >> 24);
    key[29] = static_cast<unsigned char>(n >> 16);
    key[30] = static_cast<unsigned char>(n >> 8);
    key[31] = static_cast<unsigned char>(n | 1);
    return key;
}

// Text as notes have it: words, line breaks and blank lines, now and then a
// quote, a word that is not ASCII or an emoji.
std::string content_of(std::size_t size, std::uint32_t salt) {
    static const char *const words[] = {
        "the",    "relay",  "of",    "a",      "note",  "and",  "to",     "keys",   "is",
        "in",     "event",  "that",  "it",     "for",   "with", "signed", "on",     "this",
        "zap",    "client", "you",   "we",     "about", "time", "people", "nostr",  "just",
        "\"ok\"", "café",   "naïve", "日本語", "🤙",  "über", "—",      "données"};
    std::mt19937 rng(salt);
    std::string content;
    content.reserve(size);
    std::size_t in_line = 0;
    while (true) {
        const std::uint32_t draw = rng() % 100;
        // ASCII words mostly; one draw in twenty takes one of the rest.
        const char *word = draw < 95 ? words[rng() % 27] : words[27 + rng() % 8];
        std::string piece = word;
        if (++in_line >= 8 + rng() % 8) {
            piece += rng() % 4 == 0 ? ".\n\n" : "\n";
            in_line = 0;
        } else {
            piece += ' ';
        }
        if (content.size() + piece.size() > size) break;
        content += piece;
    }
    content.append(size - content.size(), '.');
    return content;
}

// Text where about one character in ten is escaped once printed: kind-0
// metadata as JSON inside the content, code and paths with backslashes, and
// now and then a tab or a line break.
std::string escape_dense_content_of(std::size_t size, std::uint32_t salt) {
    static const char *const pieces[] = {
        R"({"name":"alice","about":"relay operator","picture":"https://example.com/a.png"})",
        R"(printf("%s\n", path); )",
        R"(C:\Users\alice\nostr\keys.txt )",
        R"(if (/^\d+\.\d+$/.test(v)) return "ok"; )",
        "col\tcol\tcol\n",
        R"({"nip05":"bob@example.com","lud16":"bob@walletofsatoshi.com"})",
        "the note said ",
        "and then it ran fine. ",
        "so I moved the relay to the new box last night ",
        "nothing else changed. ",
        R"(\\server\share\dir )",
        "caf\xc3\xa9 ",
    };
    std::mt19937 rng(salt);
    std::string content;
    content.reserve(size);
    while (true) {
        const std::string piece = pieces[rng() % std::size(pieces)];
        if (content.size() + piece.size() > size) break;
        content += piece;
    }
    content.append(size - content.size(), '.');
    return content;
}

// Tags as a long contact or reply list has them, up to about size bytes of
// text, under a short note.
json_ptr large_tags_of(std::size_t size, std::uint32_t salt) {
    std::mt19937 rng(salt);
    json_ptr tags(cJSON_CreateArray());
    std::size_t written = 2;
    char hex[65];
    while (written < size) {
        for (int i = 0; i < 64; ++i)
            hex[i] = "0123456789abcdef"[rng() % 16];
        hex[64] = '\0';
        cJSON *tag = cJSON_CreateArray();
        const std::uint32_t draw = rng() % 3;
        const char *const fields[] = {draw == 0   ? "e"
                                      : draw == 1 ? "p"
                                                  : "t",
                                      draw == 2 ? "nostr" : hex, "wss://relay.example.com",
                                      draw == 0 ? "reply" : nullptr};
        for (const char *field : fields)
            if (field != nullptr) cJSON_AddItemToArray(tag, cJSON_CreateString(field));
        cJSON_AddItemToArray(tags.get(), tag);
        written += draw == 2 ? 40 : draw == 0 ? 112 : 103;
    }
    return tags;
}

// What the benchmarked events hold.
enum class content_kind { note = 0, escape_dense = 1, large_tags = 2 };

void unhex(const char *hex, unsigned char *out, std::size_t n) {
    if (nostr_hex_to_bytes(hex, out, n) != 0) throw std::runtime_error("hex");
}

sample make_sample(const std::array<unsigned char, 32> &key, std::size_t content_size,
                   std::uint32_t salt, content_kind kind = content_kind::note) {
    json_ptr tags(cJSON_Parse(
        R"([["t","nostr"],["p","aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4"]])"));
    std::string content;
    switch (kind) {
    case content_kind::note:
        content = content_of(content_size, salt);
        break;
    case content_kind::escape_dense:
        content = escape_dense_content_of(content_size, salt);
        break;
    case content_kind::large_tags:
        content = content_of(100, salt);
        tags = large_tags_of(content_size, salt);
        break;
    }
    sample s;
    s.tree.reset(
        nostr_create_and_sign_event(1, content.c_str(), tags.get(), key.data(), 1700000000 + salt));
    if (!s.tree) throw std::runtime_error("creation failed");
    nostr::detail::json_text text(cJSON_PrintUnformatted(s.tree.get()));
    s.text = text.get();
    const cJSON *e = s.tree.get();
    nostr::detail::json_text canonical = nostr::detail::canonical_text(
        {cJSON_GetObjectItem(e, "pubkey"), cJSON_GetObjectItem(e, "created_at"),
         cJSON_GetObjectItem(e, "kind"), cJSON_GetObjectItem(e, "tags"),
         cJSON_GetObjectItem(e, "content")});
    s.canonical = canonical.get();
    unhex(cJSON_GetStringValue(cJSON_GetObjectItem(e, "pubkey")), s.pubkey.data(), 32);
    unhex(cJSON_GetStringValue(cJSON_GetObjectItem(e, "sig")), s.sig.data(), 64);
    return s;
}

// The work no validator can skip.
bool raw_verify(const sample &s) {
    secp256k1_xonly_pubkey key;
    unsigned char hash[32];
    SHA256(reinterpret_cast<const unsigned char *>(s.canonical.data()), s.canonical.size(), hash);
    return secp256k1_xonly_pubkey_parse(raw().ctx, &key, s.pubkey.data()) == 1 &&
           secp256k1_schnorrsig_verify(raw().ctx, s.sig.data(), hash, 32, &key) == 1;
}

template <class F> double seconds_of(F &&f, int reps) {
    const auto start = clock_type::now();
    for (int i = 0; i < reps; ++i)
        f();
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The median over rounds of lib's time over raw's, the two run back to back
// in alternating order; after_round runs between rounds.
template <class Lib, class Raw, class After>
double median_ratio(Lib &&lib, Raw &&raw_work, int reps, int rounds, After &&after_round) {
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        double a, b;
        if (r % 2 == 0) {
            a = seconds_of(lib, reps);
            b = seconds_of(raw_work, reps);
        } else {
            b = seconds_of(raw_work, reps);
            a = seconds_of(lib, reps);
        }
        ratios.push_back(a / b);
        after_round();
    }
    std::nth_element(ratios.begin(), ratios.begin() + rounds / 2, ratios.end());
    return ratios[rounds / 2];
}

template <class Lib, class Raw> double median_ratio(Lib &&lib, Raw &&raw_work, int reps) {
    return median_ratio(lib, raw_work, reps, 21, [] {});
}

template <class F> double heap_calls_of(F &&f) {
    f(); // warm-up: per-thread state is made once
    heap_calls = 0;
    counting = true;
    f();
    counting = false;
    return static_cast<double>(heap_calls.load());
}

bool start(benchmark::State &state) {
    static bool hooks = [] {
        cJSON_Hooks h{counted_malloc, std::free};
        cJSON_InitHooks(&h);
        return true;
    }();
    (void)hooks;
    if (nostr_init() == NOSTR_SUCCESS) return true;
    state.SkipWithError("nostr_init failed");
    return false;
}

const sample &sample_of_size(std::size_t size) {
    static std::vector<std::pair<std::size_t, sample>> made;
    for (const auto &[s, value] : made)
        if (s == size) return value;
    made.emplace_back(size, make_sample(key_number(7), size, 0));
    return made.back().second;
}

// Distinct events of one size and kind, so that neither the branch predictor
// nor the caches learn one text: enough to leave the L2 cache from 100 KiB on.
constexpr std::size_t distinct_events = 32;

const std::vector<sample> &samples_of(std::size_t size, content_kind kind) {
    static std::vector<std::pair<std::pair<std::size_t, content_kind>, std::vector<sample>>> made;
    for (const auto &[key, value] : made)
        if (key == std::pair{size, kind}) return value;
    std::vector<sample> samples;
    for (std::uint32_t i = 0; i < distinct_events; ++i)
        samples.push_back(make_sample(key_number(7), size, 1000 + i, kind));
    made.emplace_back(std::pair{size, kind}, std::move(samples));
    return made.back().second;
}

// Each round of the ratio goes through every event once or more.
int reps_for(std::size_t size) {
    return static_cast<int>(size >= 100000 ? distinct_events : 4 * distinct_events);
}

// The benchmark's events (range 0 their size, range 1 their kind) through
// check, in turn, timed, then against raw on the same events.
template <class Check> void run_against_raw(benchmark::State &state, Check &&check) {
    if (!start(state)) return;
    const std::vector<sample> &samples = samples_of(static_cast<std::size_t>(state.range(0)),
                                                    static_cast<content_kind>(state.range(1)));
    std::size_t next = 0;
    auto lib = [&] {
        if (check(samples[next++ % distinct_events]) != 0) std::abort();
    };
    std::size_t next_raw = 0;
    auto reference = [&] {
        if (!raw_verify(samples[next_raw++ % distinct_events])) std::abort();
    };
    std::size_t bytes = 0, backslashes = 0;
    for (const sample &s : samples) {
        bytes += s.text.size();
        backslashes += static_cast<std::size_t>(std::count(s.text.begin(), s.text.end(), '\\'));
    }
    for (auto _ : state)
        lib();
    state.counters["x_raw"] = median_ratio(lib, reference, reps_for(samples[0].text.size()));
    state.counters["heap_calls"] = heap_calls_of(lib);
    state.counters["text_bytes"] = static_cast<double>(bytes) / distinct_events;
    // The share of the text's bytes that are backslashes: about the share of
    // characters escaped.
    state.counters["escaped_share"] = static_cast<double>(backslashes) / static_cast<double>(bytes);
}

// Sizes from a short note to 1 MiB, for each kind of content.
void text_sizes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"bytes", "content"});
    for (const int kind : {0, 1, 2})
        for (const int size : {100, 1024, 10240, 102400, 1048576})
            if (kind != 2 || size >= 1024) b->Args({size, kind});
}

void BM_text_vs_raw(benchmark::State &state) {
    run_against_raw(state, [](const sample &s) {
        return nostr_validate_event_text(s.text.data(), s.text.size());
    });
}
BENCHMARK(BM_text_vs_raw)->Apply(text_sizes)->Unit(benchmark::kMicrosecond);

// The peak resident memory of a process that validates one event text of
// 50 MB (its own copy of the text included), over the text's size: for
// nostr_validate_event_text, and for the cJSON path as a reference. The
// text is handed to bench/peak/text_peak.cpp through a temporary file.
struct peak_result {
    int code = -1;
    double peak = 0, size = 0;
};

peak_result peak_of(const std::string &file, bool through_cjson) {
    const std::string command =
        std::string(NOSTR_TEXT_PEAK_PATH) + (through_cjson ? " --cjson " : " ") + file;
    peak_result r;
    std::FILE *out = popen(command.c_str(), "r");
    if (out == nullptr) return r;
    long peak = 0;
    std::size_t size = 0;
    if (std::fscanf(out, "%d %ld %zu", &r.code, &peak, &size) != 3) r.code = -1;
    if (pclose(out) != 0) r.code = -1;
    r.peak = static_cast<double>(peak);
    r.size = static_cast<double>(size);
    return r;
}

void BM_text_50mb_peak_memory(benchmark::State &state) {
    if (!start(state)) return;
    const sample s = make_sample(key_number(7), 50'000'000, 0);
    char file[] = "/tmp/nostr_text_peak_XXXXXX";
    const int fd = mkstemp(file);
    if (fd < 0 || write(fd, s.text.data(), s.text.size()) != static_cast<ssize_t>(s.text.size())) {
        state.SkipWithError("could not write the text");
        return;
    }
    close(fd);
    peak_result library, cjson;
    for (auto _ : state) {
        library = peak_of(file, false);
        cjson = peak_of(file, true);
    }
    unlink(file);
    if (library.code != 0 || cjson.code != 0) {
        state.SkipWithError("the text did not validate");
        return;
    }
    state.counters["text_MB"] = library.size / 1e6;
    state.counters["peak_x_text"] = library.peak / library.size;
    state.counters["cjson_peak_x_text"] = cjson.peak / cjson.size;
}
BENCHMARK(BM_text_50mb_peak_memory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Every event by another author, more authors than the key cache holds: the
// cost when the cache never helps.
void BM_text_new_authors_vs_raw(benchmark::State &state) {
    if (!start(state)) return;
    static std::vector<sample> samples = [] {
        std::vector<sample> out;
        for (std::uint32_t i = 0; i < 2048; ++i)
            out.push_back(make_sample(key_number(5000 + i), 100, i));
        return out;
    }();
    std::size_t next = 0;
    auto lib = [&] {
        const sample &s = samples[next++ % samples.size()];
        if (nostr_validate_event_text(s.text.data(), s.text.size()) != 0) std::abort();
    };
    std::size_t next_raw = 0;
    auto reference = [&] {
        if (!raw_verify(samples[next_raw++ % samples.size()])) std::abort();
    };
    for (auto _ : state)
        lib();
    state.counters["x_raw"] = median_ratio(lib, reference, 200);
}
BENCHMARK(BM_text_new_authors_vs_raw)->Unit(benchmark::kMicrosecond);

void BM_parsed_vs_raw(benchmark::State &state) {
    run_against_raw(state, [](const sample &s) { return nostr_validate_event(s.tree.get()); });
}
BENCHMARK(BM_parsed_vs_raw)
    ->ArgNames({"bytes", "content"})
    ->Args({100, 0})
    ->Args({10240, 0})
    ->Args({102400, 1})
    ->Unit(benchmark::kMicrosecond);

// 100,000 small events by 2,000 authors, the author of each drawn from a
// Zipf distribution (exponent 1), validated by the batch on one thread in
// windows of 5,000, against raw on the same events.
void BM_batch_zipf_vs_raw(benchmark::State &state) {
    if (!start(state)) return;
    constexpr std::size_t events = 100000, authors = 2000, window = 5000;
    static std::vector<sample> samples = [] {
        std::vector<double> weights(authors);
        for (std::size_t i = 0; i < authors; ++i)
            weights[i] = 1.0 / static_cast<double>(i + 1);
        std::discrete_distribution<std::size_t> author(weights.begin(), weights.end());
        std::mt19937 rng(42);
        std::vector<sample> out;
        out.reserve(events);
        for (std::size_t i = 0; i < events; ++i)
            out.push_back(make_sample(key_number(static_cast<std::uint32_t>(author(rng)) + 100),
                                      100, static_cast<std::uint32_t>(i)));
        return out;
    }();
    std::vector<const char *> texts;
    std::vector<std::size_t> lengths;
    for (const sample &s : samples) {
        texts.push_back(s.text.data());
        lengths.push_back(s.text.size());
    }
    std::vector<int> results(window);
    std::size_t next = 0;
    auto lib = [&] {
        nostr_validate_events(texts.data() + next, lengths.data() + next, window, results.data(),
                              1);
        for (int r : results)
            if (r != 0) std::abort();
    };
    auto reference = [&] {
        for (std::size_t i = next; i < next + window; ++i)
            if (!raw_verify(samples[i])) std::abort();
    };
    for (auto _ : state) {
        lib();
        next = (next + window) % events;
    }
    state.counters["x_raw"] = median_ratio(lib, reference, 1, static_cast<int>(events / window),
                                           [&] { next = (next + window) % events; });
    state.counters["heap_calls_per_event"] = heap_calls_of(lib) / static_cast<double>(window);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * window));
}
BENCHMARK(BM_batch_zipf_vs_raw)->Unit(benchmark::kMillisecond)->Iterations(4);

// Creation from the private key, and from a key pair made once, against
// raw's key pair create + SHA-256 + sign32 (and sign32 + SHA-256).
void BM_create_vs_raw(benchmark::State &state) {
    if (!start(state)) return;
    const bool reuse = state.range(0) != 0;
    const auto key = key_number(7);
    const sample &s = sample_of_size(100);
    const std::string content = content_of(100, 0);
    json_ptr tags(cJSON_Duplicate(cJSON_GetObjectItem(s.tree.get(), "tags"), 1));
    nostr_keypair pair;
    if (nostr_keypair_create(&pair, key.data()) != 0) std::abort();
    secp256k1_keypair raw_pair;
    if (secp256k1_keypair_create(raw().ctx, &raw_pair, key.data()) != 1) std::abort();
    auto lib = [&] {
        cJSON *e = reuse
                       ? nostr_keypair_sign_event(&pair, 1, content.c_str(), tags.get(), 1700000000)
                       : nostr_create_and_sign_event(1, content.c_str(), tags.get(), key.data(),
                                                     1700000000);
        if (e == nullptr) std::abort();
        cJSON_Delete(e);
    };
    auto reference = [&] {
        unsigned char hash[32], sig[64];
        secp256k1_keypair fresh;
        if (!reuse && secp256k1_keypair_create(raw().ctx, &fresh, key.data()) != 1) std::abort();
        SHA256(reinterpret_cast<const unsigned char *>(s.canonical.data()), s.canonical.size(),
               hash);
        if (secp256k1_schnorrsig_sign32(raw().ctx, sig, hash, reuse ? &raw_pair : &fresh,
                                        nullptr) != 1)
            std::abort();
        benchmark::DoNotOptimize(sig);
    };
    for (auto _ : state)
        lib();
    state.counters["x_raw"] = median_ratio(lib, reference, 100);
    nostr_keypair_wipe(&pair);
}
BENCHMARK(BM_create_vs_raw)->ArgName("reused_key")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
