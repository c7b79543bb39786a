// NIP-19 texts: an npub encoded and decoded with the fixed-size helpers,
// against two references in the same run: 32 bytes to and from hex (the
// floor of any text form of a key) and one BIP-340 verification (the work a
// client does for every event it shows). Decoding a full nevent to cJSON is
// reported beside them.
#include <array>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "nostr/nostr.hpp"

namespace {

constexpr char npub[] = "npub180cvv07tjdrrgpa0j7j7tmnyl2yr6yr7l8j4s3evf6u64th6gkwsyjh6w6";
constexpr char public_hex[] = "3bf0c63fcb93463407af97a5e5ee64fa883d107ef9e558472c4eb9aaaefa459d";
// An event ID with a relay, an author and kind 1 (tests/data/nip19-vectors.json,
// made with nostr-tools).
constexpr char nevent[] =
    "nevent1qvzqqqqqqypzqqcwryjz7wj92pdkvutus7ffm29nhmyafhl275qqk93p9sm5yn2cqy8hwumn8ghj7u3wv4uxz"
    "mtsd3jsqgx7a8607zs4yq4nvs2v2a3x67yr36v6fta6chgdheh3lsr3y8fgxvy69tyx";

std::array<unsigned char, 32> public_key() {
    std::array<unsigned char, 32> key{};
    nostr_hex_to_bytes(public_hex, key.data(), key.size());
    return key;
}

void BM_Nip19_EncodeNpub(benchmark::State &state) {
    const auto key = public_key();
    char text[NOSTR_NIP19_KEY_TEXT_SIZE];
    for (auto _ : state) {
        if (nostr_nip19_encode_key("npub", key.data(), text, sizeof text) != 0)
            state.SkipWithError("nostr_nip19_encode_key failed");
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_Nip19_EncodeNpub);

void BM_Nip19_DecodeNpub(benchmark::State &state) {
    std::array<unsigned char, 32> key{};
    for (auto _ : state) {
        if (nostr_nip19_decode_key(npub, "npub", key.data()) != 0)
            state.SkipWithError("nostr_nip19_decode_key failed");
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_Nip19_DecodeNpub);

void BM_Nip19_Reference_HexEncode32(benchmark::State &state) {
    const auto key = public_key();
    char text[65];
    for (auto _ : state) {
        nostr_bytes_to_hex(key.data(), key.size(), text);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_Nip19_Reference_HexEncode32);

void BM_Nip19_Reference_HexDecode32(benchmark::State &state) {
    std::array<unsigned char, 32> key{};
    for (auto _ : state) {
        if (nostr_hex_to_bytes(public_hex, key.data(), key.size()) != 0)
            state.SkipWithError("nostr_hex_to_bytes failed");
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_Nip19_Reference_HexDecode32);

void BM_Nip19_Reference_SchnorrVerify(benchmark::State &state) {
    nostr::library library;
    const auto secret =
        nostr::from_hex<32>("7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a");
    const auto hash = nostr::sha256(nostr::byte_view("message"));
    const auto pub = secret ? nostr::public_key(*secret) : std::nullopt;
    const auto signature = secret ? nostr::sign(*secret, hash) : std::nullopt;
    if (!library || !pub || !signature) {
        state.SkipWithError("cannot make a signature");
        return;
    }
    for (auto _ : state) {
        bool ok = nostr::verify(*signature, hash, *pub);
        if (!ok) state.SkipWithError("verification failed");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_Nip19_Reference_SchnorrVerify);

void BM_Nip19_DecodeNeventToJson(benchmark::State &state) {
    for (auto _ : state) {
        cJSON *entity = nullptr;
        if (nostr_nip19_decode(nevent, &entity) != 0)
            state.SkipWithError("nostr_nip19_decode failed");
        benchmark::DoNotOptimize(entity);
        cJSON_Delete(entity);
    }
}
BENCHMARK(BM_Nip19_DecodeNeventToJson);

} // namespace
