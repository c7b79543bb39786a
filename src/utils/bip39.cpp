// BIP-39 mnemonics with the English word list: entropy to sentence, sentence
// check, sentence to seed.
//
// Deliberate differences from BIP-39: entropy lengths that are not multiples
// of four bytes are accepted (their last 2, 5 or 8 bits appear in no word),
// the checksum of a sentence is not verified, and texts are used byte for byte
// without NFKD normalization (the same for ASCII, hence for every list word).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>

#include "internal/heap.hpp"
#include "internal/wipe.hpp"
#include "nostr/nostr_utils.h"
#include "utils/bip39_wordlist.hpp"

namespace nostr::detail {
namespace {

constexpr std::size_t MIN_ENTROPY_LEN = 16;
constexpr std::size_t MAX_ENTROPY_LEN = 32;
constexpr unsigned BITS_PER_WORD = 11;
constexpr std::uint32_t WORD_INDEX_MASK = (1u << BITS_PER_WORD) - 1;
static_assert(WORD_INDEX_MASK + 1 == BIP39_WORD_COUNT);

// Only this many leading bytes of a sentence are judged.
constexpr std::size_t VALIDATE_LIMIT = 1023;

constexpr std::string_view SALT_PREFIX = "mnemonic";
constexpr int SEED_ITERATIONS = 2048;
constexpr std::size_t SEED_LEN = 64;

// Entropy, the checksum byte, and two spare zero bytes so that reading a
// three-byte window at the last word's position never leaves the buffer.
using bit_string = unsigned char[MAX_ENTROPY_LEN + 3];

// The 11-bit number at bit `pos` of `bits`, most significant bit first.
std::uint32_t word_index_at(const bit_string &bits, std::size_t pos) {
    const std::size_t byte = pos / 8;
    const std::uint32_t window =
        std::uint32_t{bits[byte]} << 16 | std::uint32_t{bits[byte + 1]} << 8 | bits[byte + 2];
    return (window >> (24 - BITS_PER_WORD - pos % 8)) & WORD_INDEX_MASK;
}

void write_mnemonic(std::span<const unsigned char> entropy, char *mnemonic) {
    const std::size_t checksum_bits = entropy.size() / 4;
    const std::size_t word_count = (8 * entropy.size() + checksum_bits) / BITS_PER_WORD;

    unsigned char digest[32];
    wipe_guard digest_guard(digest);
    nostr_sha256(entropy.data(), entropy.size(), digest);

    bit_string bits{};
    wipe_guard bits_guard(bits);
    std::memcpy(bits, entropy.data(), entropy.size());
    bits[entropy.size()] = static_cast<unsigned char>(digest[0] & (0xff << (8 - checksum_bits)));

    char *out = mnemonic;
    for (std::size_t i = 0; i < word_count; ++i) {
        if (i != 0) *out++ = ' ';
        const std::string_view word = BIP39_WORDLIST[word_index_at(bits, BITS_PER_WORD * i)];
        std::memcpy(out, word.data(), word.size());
        out += word.size();
    }
    *out = '\0';
}

bool is_list_word(std::string_view word) {
    return std::binary_search(std::begin(BIP39_WORDLIST), std::end(BIP39_WORDLIST), word);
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

} // namespace
} // namespace nostr::detail

using namespace nostr::detail;

extern "C" int nostr_bip39_mnemonic_from_bytes(const unsigned char *entropy, size_t len,
                                               char *mnemonic) {
    if (entropy == nullptr || mnemonic == nullptr) return -1;
    if (len < MIN_ENTROPY_LEN || len > MAX_ENTROPY_LEN) return -1;
    write_mnemonic({entropy, len}, mnemonic);
    return 0;
}

extern "C" int nostr_bip39_mnemonic_validate(const char *mnemonic) {
    if (mnemonic == nullptr) return -1;
    // The sentence is a secret: the bounded copy is wiped like any other.
    char copy[VALIDATE_LIMIT];
    wipe_guard copy_guard(copy);
    const std::size_t len = strnlen(mnemonic, VALIDATE_LIMIT);
    std::memcpy(copy, mnemonic, len);
    return is_sentence({copy, len}) ? 0 : -1;
}

extern "C" int nostr_bip39_mnemonic_to_seed(const char *mnemonic, const char *passphrase,
                                            unsigned char *seed, size_t seed_len) {
    if (seed == nullptr || seed_len != SEED_LEN || mnemonic == nullptr) return -1;
    const std::size_t passphrase_len = passphrase != nullptr ? std::strlen(passphrase) : 0;
    std::size_t salt_len = 0;
    if (!checked_add(SALT_PREFIX.size(), passphrase_len, salt_len)) return -1;
    secure_bytes salt(salt_len);
    if (!salt) return -1;
    std::memcpy(salt.data(), SALT_PREFIX.data(), SALT_PREFIX.size());
    if (passphrase_len != 0)
        std::memcpy(salt.data() + SALT_PREFIX.size(), passphrase, passphrase_len);
    const int result = nostr_pbkdf2_hmac_sha512(reinterpret_cast<const unsigned char *>(mnemonic),
                                                std::strlen(mnemonic), salt.data(), salt_len,
                                                SEED_ITERATIONS, seed, SEED_LEN);
    return result == 0 ? 0 : -1;
}
