// Mnemonic and HD-key costs: the BIP-39 seed (2048 PBKDF2 iterations), the
// NIP-06 derivation path, and validating, checking and writing a 24-word
// sentence. OpenSSL's PBKDF2 is the reference for the seed; for the sentence
// functions, which scan the whole word list for every word so that nothing
// depends on the secret words, the reference is the plain way: a binary
// search, a table index.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include "nostr/nostr_common.h"
#include "nostr/nostr_sizes.h"
#include "nostr/nostr_utils.h"

namespace {

// NIP-06 test vector 1.
constexpr const char *NIP06_MNEMONIC =
    "leader monkey parrot ring guide accident before fence cannon height naive bean";
// The top bit marks a hardened step, so the five entries read m/44'/1237'/0'/0/0: 0x2c is 44 and
// 0x4d5 is 1237.
constexpr uint32_t NIP06_PATH[] = {0x8000002c, 0x800004d5, 0x80000000, 0, 0};

// BIP-39 vector for 32 bytes of 0x7f.
constexpr const char *SENTENCE_24 =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage "
    "worth useful legal winner thank year wave sausage worth title";

void BM_bip39_mnemonic_to_seed(benchmark::State &state) {
    std::array<unsigned char, 64> seed{};
    for (auto _ : state) {
        if (nostr_bip39_mnemonic_to_seed(NIP06_MNEMONIC, "", seed.data(), seed.size()) != 0)
            state.SkipWithError("mnemonic_to_seed failed");
        benchmark::DoNotOptimize(seed.data());
    }
}
BENCHMARK(BM_bip39_mnemonic_to_seed)->Unit(benchmark::kMillisecond);

// Does the same derivation directly in OpenSSL: the sentence is the password, the eight letters of
// "mnemonic" are the salt, and 2048 rounds of HMAC-SHA512 fill the 64-byte seed.
void BM_openssl_pbkdf2_sha512_2048(benchmark::State &state) {
    std::array<unsigned char, 64> seed{};
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC(NIP06_MNEMONIC, static_cast<int>(std::strlen(NIP06_MNEMONIC)),
                          reinterpret_cast<const unsigned char *>("mnemonic"), 8, 2048,
                          EVP_sha512(), static_cast<int>(seed.size()), seed.data());
        benchmark::DoNotOptimize(seed.data());
    }
}
BENCHMARK(BM_openssl_pbkdf2_sha512_2048)->Unit(benchmark::kMillisecond);

void BM_bip32_derive_path_nip06(benchmark::State &state) {
    if (nostr_init() != NOSTR_SUCCESS) {
        state.SkipWithError("nostr_init failed");
        return;
    }
    // The seed and master key are made once, before the loop, so the slow PBKDF2 step stays out of
    // the time measured for the path.
    std::array<unsigned char, 64> seed{};
    nostr_bip32_key master{}, key{};
    if (nostr_bip39_mnemonic_to_seed(NIP06_MNEMONIC, "", seed.data(), seed.size()) != 0 ||
        nostr_bip32_key_from_seed(seed.data(), seed.size(), &master) != 0) {
        state.SkipWithError("master key failed");
        return;
    }
    for (auto _ : state) {
        // Each iteration starts again from the master key and walks all five steps. The last two
        // are not hardened, and BIP-32 hashes the parent's public key for those, so they cost an
        // extra curve multiplication.
        if (nostr_bip32_derive_path(&master, NIP06_PATH, std::size(NIP06_PATH), &key) != 0)
            state.SkipWithError("derive_path failed");
        benchmark::DoNotOptimize(key.private_key);
    }
    nostr_cleanup();
}
BENCHMARK(BM_bip32_derive_path_nip06)->Unit(benchmark::kMicrosecond);

void BM_bip39_validate_24_words(benchmark::State &state) {
    for (auto _ : state) {
        if (nostr_bip39_mnemonic_validate(SENTENCE_24) != 0) state.SkipWithError("validate failed");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_bip39_validate_24_words);

void BM_bip39_check_24_words(benchmark::State &state) {
    for (auto _ : state) {
        if (nostr_bip39_mnemonic_check(SENTENCE_24) != 0) state.SkipWithError("check failed");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_bip39_check_24_words);

void BM_bip39_sentence_of_32_bytes(benchmark::State &state) {
    std::array<unsigned char, 32> entropy{};
    // The same entropy as in the reference benchmark further down, so both write the same 24 words
    // and their times can be compared directly.
    entropy.fill(0x7f);
    char sentence[NOSTR_BIP39_MNEMONIC_SIZE];
    for (auto _ : state) {
        if (nostr_bip39_mnemonic_from_bytes(entropy.data(), entropy.size(), sentence) != 0)
            state.SkipWithError("mnemonic_from_bytes failed");
        benchmark::DoNotOptimize(sentence);
    }
}
BENCHMARK(BM_bip39_sentence_of_32_bytes);

// Reads the list on the first call and keeps it for the rest of the process. A file that cannot be
// opened leaves the list empty, which is why the callers compare its size with 2048. The lines
// must be in sorted order for the binary search to work.
const std::vector<std::string> &word_list() {
    static const std::vector<std::string> words = [] {
        std::ifstream in(NOSTR_TEST_DATA_DIR "/bip39-english.txt");
        std::vector<std::string> list;
        for (std::string word; std::getline(in, word);)
            list.push_back(word);
        return list;
    }();
    return words;
}

// The reference: each word found by binary search, branching on its letters.
bool reference_validate(std::string_view text) {
    std::size_t count = 0;
    // Leading, trailing and repeated spaces are skipped here; the loop ends once nothing but
    // spaces remains.
    for (std::size_t start = text.find_first_not_of(' '); start != std::string_view::npos;
         start = text.find_first_not_of(' ', start)) {
        // The last word has no space after it, so find returns npos and min brings the end back to
        // the text's length.
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (!std::binary_search(word_list().begin(), word_list().end(),
                                text.substr(start, end - start)))
            return false;
        if (++count > 24) return false;
        start = end;
    }
    // BIP-39 sentences have 12 to 24 words in steps of three. Only the words and their number are
    // tested here; the checksum is not computed.
    return count == 12 || count == 15 || count == 18 || count == 21 || count == 24;
}

void BM_reference_validate_24_words(benchmark::State &state) {
    // Besides checking the list, this call loads it before the loop, so reading the file is not
    // timed. After SkipWithError the loop body does not run.
    if (word_list().size() != 2048) state.SkipWithError("bip39-english.txt");
    for (auto _ : state) {
        if (!reference_validate(SENTENCE_24)) state.SkipWithError("reference failed");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_reference_validate_24_words);

// The reference: each word picked from the list by its index.
void BM_reference_sentence_of_32_bytes(benchmark::State &state) {
    if (word_list().size() != 2048) state.SkipWithError("bip39-english.txt");
    // Holds 32 bytes of entropy, one checksum byte and zero padding. The last word starts at bit
    // 253 and its window reads bytes 31 to 33, so the padding keeps that read inside the array.
    std::array<unsigned char, 35> bits{};
    std::fill(bits.begin(), bits.begin() + 32, 0x7f);
    char sentence[NOSTR_BIP39_MNEMONIC_SIZE];
    for (auto _ : state) {
        unsigned char digest[32];
        nostr_sha256(bits.data(), 32, digest);
        // For 32 bytes of entropy the checksum is the first 8 bits of its SHA-256; 256 + 8 = 264
        // bits make exactly 24 words of 11 bits. Hashing inside the loop keeps that cost in the
        // measured time.
        bits[32] = digest[0];
        char *out = sentence;
        for (std::size_t w = 0; w < 24; ++w) {
            const std::size_t pos = 11 * w;
            // Three bytes always cover 11 bits, whatever the starting offset within the first
            // byte. Word 1 starts at bit 11, which is byte 1 with offset 3; the window 0x7f7f7f
            // shifted right by 10 and masked with 2047 gives index 2015.
            const std::uint32_t window = std::uint32_t{bits[pos / 8]} << 16 |
                                         std::uint32_t{bits[pos / 8 + 1]} << 8 | bits[pos / 8 + 2];
            const std::string &word = word_list()[(window >> (13 - pos % 8)) & 2047];
            if (w != 0) *out++ = ' ';
            // Copies the letters without a terminator; the single one is written after the last
            // word.
            std::memcpy(out, word.data(), word.size());
            out += word.size();
        }
        *out = '\0';
        benchmark::DoNotOptimize(sentence);
    }
}
BENCHMARK(BM_reference_sentence_of_32_bytes);

} // namespace
