// The cost of an event ID, of full validation and of creation, each beside
// its floor in the same run: SHA-256 of the same text; plain libsecp256k1 on
// a context of its own verifying the same event (verification time depends on
// the key and signature, so the floor uses the event's own); and
// BM_raw_secp256k1_sign from secp256k1_bench.cpp (signing is constant-time).
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include "nip001/canonical/canonical.hpp"
#include "nostr/nip001.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_utils.h"

namespace {

using nostr::detail::json_ptr;

// The tagged fixture event: two tags, a 143-byte canonical text.
constexpr const char *tagged_event =
    R"({"kind":1,"id":"781bf3185479315350c4039f719c3a8859a1ebb21a4b04e0e649addf0ae4665b","pubkey":"aa4fc8665f5696e33db7e1a572e3b0f5b3d615837b0f362dcb1c8068b098c7b4","created_at":1755599345,"tags":[["hello","world"],["test","value"]],"content":"Test event with tags","sig":"3a390ece9d746bd576cb8fbba6f9ed59730099781d0d414d1194f832ca072f23e7764935451a025399202e02f28a59fde2d4c25399e241f3de2ad0b3a4830d6a"})";

// BIP-340 test vector 1's secret key.
constexpr std::array<unsigned char, 32> seckey{
    0xB7, 0xE1, 0x51, 0x62, 0x8A, 0xED, 0x2A, 0x6A, 0xBF, 0x71, 0x58, 0x80, 0x9C, 0xF4, 0xF3, 0xC7,
    0x62, 0xE7, 0x16, 0x0F, 0x38, 0xB4, 0xDA, 0x56, 0xA7, 0x84, 0xD9, 0x04, 0x51, 0x90, 0xCF, 0xEF};

json_ptr parsed_event() {
    json_ptr event(cJSON_Parse(tagged_event));
    if (!event) throw std::runtime_error("fixture does not parse");
    return event;
}

nostr::detail::event_members members_of(const cJSON *event) {
    return {cJSON_GetObjectItem(event, "pubkey"), cJSON_GetObjectItem(event, "created_at"),
            cJSON_GetObjectItem(event, "kind"), cJSON_GetObjectItem(event, "tags"),
            cJSON_GetObjectItem(event, "content")};
}

bool start_library(benchmark::State &state) {
    if (nostr_init() == NOSTR_SUCCESS) return true;
    state.SkipWithError("nostr_init failed");
    return false;
}

void BM_events_id_tagged(benchmark::State &state) {
    json_ptr event = parsed_event();
    const auto members = members_of(event.get());
    nostr::detail::event_digest digest{};
    for (auto _ : state) {
        if (nostr::detail::compute_event_digest(members, digest) !=
            nostr::detail::digest_status::ok)
            state.SkipWithError("digest failed");
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_events_id_tagged);

void BM_events_id_sha256_only(benchmark::State &state) {
    json_ptr event = parsed_event();
    const nostr::detail::json_text text = nostr::detail::canonical_text(members_of(event.get()));
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.get());
    const std::size_t len = std::strlen(text.get());
    unsigned char hash[32];
    for (auto _ : state) {
        nostr_sha256(bytes, len, hash);
        benchmark::DoNotOptimize(hash);
    }
    state.SetLabel(std::to_string(len) + " bytes");
}
BENCHMARK(BM_events_id_sha256_only);

void BM_events_validate_tagged(benchmark::State &state) {
    if (!start_library(state)) return;
    json_ptr event = parsed_event();
    for (auto _ : state) {
        if (nostr_validate_event(event.get()) != NOSTR_SUCCESS)
            state.SkipWithError("the fixture does not validate");
    }
    nostr_cleanup();
}
BENCHMARK(BM_events_validate_tagged);

void BM_events_verify_tagged(benchmark::State &state) {
    if (!start_library(state)) return;
    json_ptr event = parsed_event();
    for (auto _ : state) {
        if (nostr_verify_event_signature(event.get()) != NOSTR_SUCCESS)
            state.SkipWithError("the fixture does not verify");
    }
    nostr_cleanup();
}
BENCHMARK(BM_events_verify_tagged);

// The floor of validation: x-only key parse and BIP-340 verification of the
// same event's hash, pubkey and sig (decoded once beforehand) straight through
// libsecp256k1 on a randomized context of its own.
void BM_events_raw_secp256k1_verify_tagged(benchmark::State &state) {
    secp256k1_context *ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    const std::array<unsigned char, 32> seed{1, 2, 3, 4, 5, 6, 7, 8};
    json_ptr event = parsed_event();
    unsigned char hash[32];
    unsigned char pubkey[32];
    unsigned char sig[64];
    if (ctx == nullptr || secp256k1_context_randomize(ctx, seed.data()) != 1 ||
        nostr_hex_to_bytes(cJSON_GetObjectItem(event.get(), "id")->valuestring, hash, 32) != 0 ||
        nostr_hex_to_bytes(cJSON_GetObjectItem(event.get(), "pubkey")->valuestring, pubkey, 32) !=
            0 ||
        nostr_hex_to_bytes(cJSON_GetObjectItem(event.get(), "sig")->valuestring, sig, 64) != 0)
        state.SkipWithError("setup failed");
    for (auto _ : state) {
        secp256k1_xonly_pubkey key;
        if (secp256k1_xonly_pubkey_parse(ctx, &key, pubkey) != 1 ||
            secp256k1_schnorrsig_verify(ctx, sig, hash, sizeof hash, &key) != 1)
            state.SkipWithError("raw verification failed");
    }
    if (ctx != nullptr) secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_events_raw_secp256k1_verify_tagged);

void BM_events_create_and_sign(benchmark::State &state) {
    if (!start_library(state)) return;
    json_ptr tags(cJSON_Parse(R"([["hello","world"],["test","value"]])"));
    for (auto _ : state) {
        cJSON *event = nostr_create_and_sign_event(1, "Test event with tags", tags.get(),
                                                   seckey.data(), 1755599345);
        if (event == nullptr) state.SkipWithError("creation failed");
        cJSON_Delete(event);
    }
    nostr_cleanup();
}
BENCHMARK(BM_events_create_and_sign);

} // namespace
