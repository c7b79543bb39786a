// One started library used from several threads at once: creation, signing,
// validation and the batch function share the one context. Every thread's
// results must equal those computed on one thread; under ThreadSanitizer
// (scripts/test --tsan) this is also the data-race check.
#include <array>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"
#include "secp256k1_test_support.hpp"

namespace {

constexpr int threads = 4;
constexpr int events_per_thread = 24;

std::array<unsigned char, 32> key_of(int thread) {
    std::array<unsigned char, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(0x11 * (thread + 1) + i);
    return key;
}

// The event texts one thread creates: the same on every run.
std::vector<std::string> create_events(int thread) {
    const auto key = key_of(thread);
    std::vector<std::string> texts;
    for (int i = 0; i < events_per_thread; ++i) {
        const std::string content = "note " + std::to_string(thread) + "/" + std::to_string(i);
        nostr::detail::json_ptr event(
            nostr_create_and_sign_event(1, content.c_str(), nullptr, key.data(), 1700000000 + i));
        if (!event) return {};
        if (nostr_validate_event(event.get()) != NOSTR_SUCCESS) return {};
        char *text = cJSON_PrintUnformatted(event.get());
        if (text == nullptr) return {};
        texts.emplace_back(text);
        cJSON_free(text);
    }
    return texts;
}

std::vector<int> validate_batch(const std::vector<std::string> &texts, unsigned jobs) {
    std::vector<const char *> pointers;
    std::vector<std::size_t> lengths;
    for (const std::string &t : texts) {
        pointers.push_back(t.c_str());
        lengths.push_back(t.size());
    }
    std::vector<int> results(texts.size(), 1);
    if (nostr_validate_events(pointers.data(), lengths.data(), texts.size(), results.data(),
                              jobs) != 0)
        return {};
    return results;
}

using Concurrency = secp_test::library_started;

TEST_F(Concurrency, CreationValidationAndBatchesOnOneContextMatchOneThread) {
    std::vector<std::vector<std::string>> expected;
    for (int t = 0; t < threads; ++t) {
        expected.push_back(create_events(t));
        ASSERT_EQ(expected.back().size(), static_cast<std::size_t>(events_per_thread));
    }
    // A batch with one broken text in it, validated on several threads of its own.
    std::vector<std::string> batch;
    for (const auto &texts : expected)
        batch.insert(batch.end(), texts.begin(), texts.end());
    batch[5].back() = ' '; // the closing brace gone
    const std::vector<int> batch_expected = validate_batch(batch, 1);
    ASSERT_EQ(batch_expected[5], NOSTR_ERROR_EVENT_INVALID_STRUCTURE);

    std::vector<std::vector<std::string>> created(threads);
    std::vector<std::vector<int>> batches(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            created[t] = create_events(t);
            batches[t] = validate_batch(batch, 3);
        });
    for (std::thread &w : workers)
        w.join();
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(created[t], expected[t]) << "thread " << t;
        EXPECT_EQ(batches[t], batch_expected) << "thread " << t;
    }
}

} // namespace
