// BIP-39 mnemonics with the English word list: entropy to sentence, sentence
// check, sentence to seed.
//
// Deliberate differences from BIP-39: entropy lengths that are not multiples
// of four bytes are accepted (their last 2, 5 or 8 bits appear in no word),
// and nostr_bip39_mnemonic_validate does not verify the checksum (that is
// nostr_bip39_mnemonic_check). Seeds are made from the NFKD forms of the
// mnemonic and passphrase, as BIP-39 says.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>

#include "internal/heap.hpp"
#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_sizes.h"
#include "nostr/nostr_utils.h"
#include "utils/bip39.hpp"
#include "utils/bip39_wordlist.hpp"
#include "utils/nfkd.hpp"
#include "utils/pbkdf2.hpp"
#include "utils/sha2_internal.hpp"

namespace nostr::detail {
namespace {

constexpr std::size_t min_entropy_len = NOSTR_BIP39_ENTROPY_MIN_BYTES;
constexpr std::size_t max_entropy_len = NOSTR_BIP39_ENTROPY_MAX_BYTES;
constexpr unsigned bits_per_word = 11;
constexpr std::uint32_t word_index_mask = (1u << bits_per_word) - 1;
static_assert(word_index_mask + 1 == bip39_word_count);

// Only this many leading bytes of a sentence are judged.
constexpr std::size_t validate_limit = 1023;

constexpr std::string_view salt_prefix = "mnemonic";
constexpr int seed_iterations = 2048;

// Entropy, the checksum byte, and two spare zero bytes so that reading a
// three-byte window at the last word's position never leaves the buffer.
using bit_string = unsigned char[max_entropy_len + 3];

// The 11-bit number at bit `pos` of `bits`, most significant bit first.
std::uint32_t word_index_at(const bit_string &bits, std::size_t pos) {
    const std::size_t byte = pos / 8;
    const std::uint32_t window =
        std::uint32_t{bits[byte]} << 16 | std::uint32_t{bits[byte + 1]} << 8 | bits[byte + 2];
    return (window >> (24 - bits_per_word - pos % 8)) & word_index_mask;
}

void write_mnemonic(std::span<const unsigned char> entropy, char *mnemonic) {
    const std::size_t checksum_bits = entropy.size() / 4;
    const std::size_t word_count = (8 * entropy.size() + checksum_bits) / bits_per_word;

    byte_array<NOSTR_SHA256_BYTES> digest;
    wipe_guard digest_guard(digest);
    sha256(entropy, digest);

    bit_string bits{};
    wipe_guard bits_guard(bits);
    std::memcpy(bits, entropy.data(), entropy.size());
    bits[entropy.size()] = static_cast<unsigned char>(digest[0] & (0xff << (8 - checksum_bits)));

    char *out = mnemonic;
    for (std::size_t i = 0; i < word_count; ++i) {
        if (i != 0) *out++ = ' ';
        const std::string_view word = bip39_wordlist[word_index_at(bits, bits_per_word * i)];
        std::memcpy(out, word.data(), word.size());
        out += word.size();
    }
    *out = '\0';
}

bool is_list_word(std::string_view word) {
    return std::binary_search(std::begin(bip39_wordlist), std::end(bip39_wordlist), word);
}

bool is_sentence_length(std::size_t word_count) {
    return word_count == 12 || word_count == 15 || word_count == 18 || word_count == 21 ||
           word_count == 24;
}

// Words are separated by runs of the space character alone; a tab or a line
// break stays inside its word and so makes it unknown.
bool is_sentence(std::string_view text) {
    std::size_t word_count = 0;
    std::size_t start = text.find_first_not_of(' ');
    while (start != std::string_view::npos) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (!is_list_word(text.substr(start, end - start))) return false;
        if (++word_count > 24) return false;
        start = text.find_first_not_of(' ', end);
    }
    return is_sentence_length(word_count);
}

// The index of a list word, or -1.
int word_index(std::string_view word) {
    const auto *found =
        std::lower_bound(std::begin(bip39_wordlist), std::end(bip39_wordlist), word);
    if (found == std::end(bip39_wordlist) || *found != word) return -1;
    return static_cast<int>(found - std::begin(bip39_wordlist));
}

// A sentence's words carry its entropy and then a checksum of entropy bits /
// 32 bits: the leading bits of the entropy's SHA-256. text is a sentence.
bool has_checksum(std::string_view text) {
    bit_string bits{};
    wipe_guard bits_guard(bits);
    std::size_t word_count = 0;
    for (std::size_t start = text.find_first_not_of(' '); start != std::string_view::npos;
         start = text.find_first_not_of(' ', start)) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::uint32_t index =
            static_cast<std::uint32_t>(word_index(text.substr(start, end - start)));
        // 11 bits at bit 11 * word_count, most significant first
        for (unsigned bit = 0; bit < bits_per_word; ++bit) {
            const std::size_t pos = bits_per_word * word_count + bit;
            if ((index >> (bits_per_word - 1 - bit)) & 1u)
                bits[pos / 8] = static_cast<unsigned char>(bits[pos / 8] | (0x80u >> (pos % 8)));
        }
        ++word_count;
        start = end;
    }
    const std::size_t entropy_len = word_count * bits_per_word * 32 / 33 / 8;
    const std::size_t checksum_bits = entropy_len / 4;
    byte_array<NOSTR_SHA256_BYTES> digest;
    wipe_guard digest_guard(digest);
    sha256(byte_view(bits, entropy_len), digest);
    const unsigned mask = 0xffu << (8 - checksum_bits) & 0xffu;
    return ((digest[0] ^ bits[entropy_len]) & mask) == 0;
}

bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

normalized_mnemonic::normalized_mnemonic(const char *typed) noexcept
    : nfkd_(typed), words_(nfkd_.view().size() + 1) {
    if (!nfkd_ || !words_) return;
    const std::string_view text = nfkd_.view();
    char *out = reinterpret_cast<char *>(words_.data());
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (is_white_space(text[i])) {
            ++i;
            continue;
        }
        if (n != 0) out[n++] = ' ';
        while (i < text.size() && !is_white_space(text[i]))
            out[n++] = text[i++];
    }
    out[n] = '\0';
    size_ = n;
    ok_ = true;
}

bool mnemonic_from_entropy(byte_view entropy, char *mnemonic) noexcept {
    if (entropy.size() < min_entropy_len || entropy.size() > max_entropy_len) return false;
    write_mnemonic(entropy, mnemonic);
    return true;
}

bool is_mnemonic(const char *text) noexcept {
    // The sentence is a secret: the bounded copy is wiped like any other.
    char copy[validate_limit];
    wipe_guard copy_guard(copy);
    const std::size_t len = strnlen(text, validate_limit);
    std::memcpy(copy, text, len);
    return is_sentence({copy, len});
}

bool mnemonic_checks(const char *text) noexcept {
    // The longest sentence is 24 words of 8 letters: anything longer is none.
    const std::size_t len = strnlen(text, NOSTR_BIP39_MNEMONIC_MAX_BYTES);
    if (len == NOSTR_BIP39_MNEMONIC_MAX_BYTES) return false;
    return is_sentence({text, len}) && has_checksum({text, len});
}

bool mnemonic_to_seed(const char *mnemonic, const char *passphrase, seed_out seed) noexcept {
    const nfkd_text words(mnemonic);
    const nfkd_text extra(passphrase != nullptr ? passphrase : "");
    if (!words || !extra) return false;
    const std::string_view extra_text = extra.view();
    std::size_t salt_len = 0;
    if (!checked_add(salt_prefix.size(), extra_text.size(), salt_len)) return false;
    secure_bytes salt(salt_len);
    if (!salt) return false;
    std::memcpy(salt.data(), salt_prefix.data(), salt_prefix.size());
    if (!extra_text.empty())
        std::memcpy(salt.data() + salt_prefix.size(), extra_text.data(), extra_text.size());
    const std::string_view words_text = words.view();
    return pbkdf2_hmac_sha512(
        byte_view(reinterpret_cast<const std::uint8_t *>(words_text.data()), words_text.size()),
        byte_view(salt.data(), salt_len), seed_iterations, seed);
}

} // namespace nostr::detail

using namespace nostr::detail;

extern "C" int nostr_bip39_mnemonic_from_bytes(const unsigned char *entropy, size_t len,
                                               char *mnemonic) {
    if (entropy == nullptr || mnemonic == nullptr) return -1;
    return mnemonic_from_entropy(view_of(entropy, len), mnemonic) ? 0 : -1;
}

extern "C" int nostr_bip39_mnemonic_validate(const char *mnemonic) {
    if (mnemonic == nullptr) return -1;
    return is_mnemonic(mnemonic) ? 0 : -1;
}

extern "C" int nostr_bip39_mnemonic_check(const char *mnemonic) {
    if (mnemonic == nullptr) return -1;
    return mnemonic_checks(mnemonic) ? 0 : -1;
}

extern "C" int nostr_bip39_mnemonic_normalize(const char *typed, char *out, size_t out_size) {
    if (typed == nullptr || out == nullptr) return -1;
    const normalized_mnemonic words(typed);
    if (!words || words.size() >= out_size) return -1;
    std::memcpy(out, words.c_str(), words.size() + 1);
    return 0;
}

extern "C" int nostr_bip39_mnemonic_to_seed(const char *mnemonic, const char *passphrase,
                                            unsigned char *seed, size_t seed_len) {
    if (seed == nullptr || seed_len != NOSTR_BIP39_SEED_BYTES || mnemonic == nullptr) return -1;
    return mnemonic_to_seed(mnemonic, passphrase, buffer_of<NOSTR_BIP39_SEED_BYTES>(seed)) ? 0 : -1;
}
