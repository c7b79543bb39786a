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
#include <type_traits>

#include "crypto/bip39.hpp"
#include "crypto/bip39_wordlist.hpp"
#include "crypto/nfkd.hpp"
#include "crypto/pbkdf2.hpp"
#include "crypto/sha2_internal.hpp"
#include "internal/declassify.hpp"
#include "internal/heap.hpp"
#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_sizes.h"
#include "nostr/nostr_utils.h"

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

// Sentences and entropy are secrets, so every word is found by a scan of the
// whole list with masks: no branch and no table index depends on a word or
// on the bits it stands for. The list words, 3 to 8 lowercase letters, are
// packed into one 64-bit number each.

constexpr std::size_t max_word_letters = 8;
constexpr std::size_t max_words = 24;

// Letters in the low bytes, the last letter lowest: what reading a typed word
// letter by letter into (value << 8 | letter) gives.
constexpr std::uint64_t pack_low(std::string_view word) {
    std::uint64_t v = 0;
    for (char c : word)
        v = v << 8 | static_cast<unsigned char>(c);
    return v;
}

struct packed_list {
    std::uint64_t low[bip39_word_count];  // pack_low of each word
    std::uint64_t high[bip39_word_count]; // the same letters, the first one in the top byte
    std::uint8_t length[bip39_word_count];
};

constexpr packed_list make_packed_list() {
    packed_list list{};
    for (std::size_t i = 0; i < bip39_word_count; ++i) {
        const std::string_view word = bip39_wordlist[i];
        list.low[i] = pack_low(word);
        list.high[i] = list.low[i] << 8 * (max_word_letters - word.size());
        list.length[i] = static_cast<std::uint8_t>(word.size());
    }
    return list;
}
constexpr packed_list packed_words = make_packed_list();
static_assert(packed_words.length[0] == 7 && packed_words.high[2047] == 0x7a6f6f0000000000);

// Hides a value from the optimizer, which could otherwise fold a loop counter
// and a secret into one register (and so into an address or a loop bound) or
// turn a mask back into a branch.
constexpr std::uint64_t opaque(std::uint64_t v) {
    if (!std::is_constant_evaluated()) asm("" : "+r"(v));
    return v;
}

// All ones when a == b, else zero; no branch.
constexpr std::uint64_t equal_mask(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t x = opaque(opaque(a) ^ opaque(b));
    return opaque(((x | (0 - x)) >> 63) - 1);
}
// All ones when a < b (both below 2^63), else zero.
constexpr std::uint64_t less_mask(std::uint64_t a, std::uint64_t b) {
    return opaque(0 - (opaque(opaque(a) - opaque(b)) >> 63));
}
static_assert(equal_mask(5, 5) == ~std::uint64_t{0} && equal_mask(5, 6) == 0);
static_assert(less_mask(3, 4) == ~std::uint64_t{0} && less_mask(4, 4) == 0 && less_mask(5, 4) == 0);

// The list entry of packed letters: all ones when found, and its index.
std::uint64_t find_word(std::uint64_t letters, std::uint32_t &index) {
    std::uint64_t found = 0;
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < bip39_word_count; ++i) {
        const std::uint64_t hit = equal_mask(letters, packed_words.low[i]);
        found |= hit;
        at |= i & hit;
    }
    index = static_cast<std::uint32_t>(at);
    return found;
}

// The list word with the given index: the scan of find_word the other way.
void word_at(std::uint32_t index, std::uint64_t &letters_high, std::uint64_t &length) {
    letters_high = 0;
    length = 0;
    for (std::uint64_t i = 0; i < bip39_word_count; ++i) {
        const std::uint64_t hit = equal_mask(index, i);
        letters_high |= packed_words.high[i] & hit;
        length |= packed_words.length[i] & hit;
    }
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

    // Each word in a slot of nine bytes (its letters, padding, a space); then
    // the letters and spaces are moved together. Where a byte lands depends on
    // the lengths of the words before it, so every output byte takes the one
    // slot byte whose place matches, out of all of them.
    constexpr std::size_t slot = max_word_letters + 1;
    unsigned char slots[max_words * slot] = {};
    std::uint8_t place[max_words * slot] = {}; // output position + 1; 0: not written
    wipe_guard slots_guard(slots);
    wipe_guard place_guard(place);
    std::uint64_t next = 1;
    for (std::size_t w = 0; w < word_count; ++w) {
        std::uint64_t letters = 0;
        std::uint64_t length = 0;
        word_at(word_index_at(bits, bits_per_word * w), letters, length);
        for (std::size_t j = 0; j < max_word_letters; ++j) {
            const std::uint64_t kept = less_mask(j, length);
            slots[w * slot + j] = static_cast<unsigned char>(letters >> (56 - 8 * j));
            place[w * slot + j] = static_cast<std::uint8_t>(next & kept);
            next += kept & 1;
        }
        slots[w * slot + max_word_letters] = ' ';
        if (w + 1 != word_count)
            place[w * slot + max_word_letters] = static_cast<std::uint8_t>(next++);
        secure_wipe(&letters, sizeof letters);
    }
    // Every byte of the longest sentence of this many words is written, the
    // NUL after the last letter and zeros after it.
    const std::size_t used = word_count * slot;
    for (std::size_t out = 0; out < used; ++out) {
        std::uint64_t byte = 0;
        for (std::size_t s = 0; s < used; ++s)
            byte |= slots[s] & equal_mask(place[s], out + 1);
        mnemonic[out] = static_cast<char>(byte);
    }
}

// A text read as a sentence: the words in up to 24 slots, packed as find_word
// wants, and how many words there are; every byte handled alike.
struct sentence_words {
    std::uint64_t letters[max_words] = {};
    std::uint64_t length[max_words] = {};
    std::uint64_t count = 0;

    explicit sentence_words(std::string_view text) {
        std::uint64_t after_space = ~std::uint64_t{0};
        for (const char ch : text) {
            const std::uint64_t c = static_cast<unsigned char>(ch);
            const std::uint64_t space = equal_mask(c, ' ');
            count += ~space & after_space & 1; // a word starts
            for (std::size_t k = 0; k < max_words; ++k) {
                const std::uint64_t here = equal_mask(count, k + 1) & ~space;
                letters[k] = (letters[k] & ~here) | ((letters[k] << 8 | c) & here);
                length[k] += here & 1;
            }
            after_space = space;
        }
    }
    sentence_words(const sentence_words &) = delete;
    sentence_words &operator=(const sentence_words &) = delete;
    ~sentence_words() {
        secure_wipe(letters, sizeof letters);
        secure_wipe(length, sizeof length);
    }

    // All ones when there are 12, 15, 18, 21 or 24 words, all on the list;
    // index gets each word's place in the list.
    std::uint64_t all_listed(std::uint32_t (&index)[max_words]) const {
        std::uint64_t ok = equal_mask(count, 12) | equal_mask(count, 15) | equal_mask(count, 18) |
                           equal_mask(count, 21) | equal_mask(count, 24);
        for (std::size_t k = 0; k < max_words; ++k) {
            const std::uint64_t used = less_mask(k, count);
            const std::uint64_t fits = less_mask(length[k], max_word_letters + 1);
            ok &= ~used | (find_word(letters[k], index[k]) & fits);
        }
        return ok;
    }
};

// Words are separated by runs of the space character alone; a tab or a line
// break stays inside its word and so makes it unknown. The answer is public.
bool is_sentence(std::string_view text) {
    const sentence_words words(text);
    std::uint32_t index[max_words];
    wipe_guard index_guard(index);
    std::uint64_t ok = words.all_listed(index);
    declassify(&ok, sizeof ok);
    return ok != 0;
}

// A sentence's words carry its entropy and then a checksum of entropy bits /
// 32 bits: the leading bits of the entropy's SHA-256. The checksum is worked
// out for each of the five sentence lengths and the one of this sentence is
// kept, so that nothing depends on the number of words either.
bool is_sentence_with_checksum(std::string_view text) {
    const sentence_words words(text);
    std::uint32_t index[max_words];
    wipe_guard index_guard(index);
    std::uint64_t ok = words.all_listed(index);

    bit_string bits{};
    wipe_guard bits_guard(bits);
    for (std::size_t k = 0; k < max_words; ++k)
        for (unsigned bit = 0; bit < bits_per_word; ++bit) {
            const std::size_t pos = bits_per_word * k + bit;
            const unsigned value = (index[k] >> (bits_per_word - 1 - bit)) & 1u;
            bits[pos / 8] = static_cast<unsigned char>(bits[pos / 8] | value << (7 - pos % 8));
        }
    std::uint64_t checksum_ok = 0;
    byte_array<NOSTR_SHA256_BYTES> digest;
    wipe_guard digest_guard(digest);
    bit_string prefix{};
    wipe_guard prefix_guard(prefix);
    for (std::size_t count = 12; count <= max_words; count += 3) {
        const std::size_t entropy_len = count * bits_per_word * 32 / 33 / 8;
        const std::size_t last_bit = count * bits_per_word; // bits past the sentence are zero
        std::memcpy(prefix, bits, sizeof prefix);
        for (std::size_t pos = last_bit; pos < 8 * sizeof prefix; ++pos)
            prefix[pos / 8] = static_cast<unsigned char>(prefix[pos / 8] & ~(0x80u >> (pos % 8)));
        sha256(byte_view(prefix, entropy_len), digest);
        const unsigned mask = 0xffu << (8 - entropy_len / 4) & 0xffu;
        checksum_ok |= equal_mask(count, words.count) &
                       equal_mask((digest[0] ^ prefix[entropy_len]) & mask, 0);
    }
    ok &= checksum_ok;
    declassify(&ok, sizeof ok);
    return ok != 0;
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
    const std::size_t len = strnlen(text, NOSTR_BIP39_MNEMONIC_SIZE);
    if (len == NOSTR_BIP39_MNEMONIC_SIZE) return false;
    return is_sentence_with_checksum({text, len});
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
