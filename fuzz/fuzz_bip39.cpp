// BIP-39 sentences of any length: validation agrees with a reference built on
// the published word list (only the first 1023 bytes judged, words split on
// runs of spaces), and reads nothing past the text. Entropy of 16 to 32 bytes
// gives the reference sentence, which fits its 216-byte buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"

namespace {

// Each input serves twice: as text, whose validation result must equal the reference's, and, when
// short enough, as entropy for a sentence. The sentence is rebuilt bit by bit from the word list
// and compared, then fed back through validation.
constexpr std::size_t judged_bytes = 1023;
// The longest sentence is 24 words of 8 letters, 23 spaces and the terminator: 192 + 23 + 1 = 216.
constexpr std::size_t mnemonic_buffer = 216;

// The set is built once, on the first call; std::less<> lets it be searched by string_view without
// building a string.
bool is_list_word(std::string_view word) {
    static const std::set<std::string, std::less<>> words(fuzz::bip39_words().begin(),
                                                          fuzz::bip39_words().end());
    return words.find(word) != words.end();
}

// The cut can fall inside a word, and the piece before it is then looked up as a word. Only a
// space separates, so a tab or newline makes its word unknown.
bool reference_validate(std::string_view text) {
    text = text.substr(0, std::min(text.size(), judged_bytes));
    std::size_t words = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        const std::size_t end = std::min(text.find(' ', i), text.size());
        if (!is_list_word(text.substr(i, end - i))) return false;
        ++words;
        i = end;
    }
    return words == 12 || words == 15 || words == 18 || words == 21 || words == 24;
}

std::string reference_sentence(const std::uint8_t *entropy, std::size_t len) {
    unsigned char digest[32];
    FUZZ_REQUIRE(nostr_sha256(entropy, len, digest) == 0);
    std::vector<int> bits;
    for (std::size_t i = 0; i < len; ++i)
        for (int b = 7; b >= 0; --b)
            bits.push_back(entropy[i] >> b & 1);
    // One checksum bit per 4 bytes of entropy, at most 8, so the first digest byte is enough. 16
    // bytes give 128 + 4 = 132 bits, or 12 words.
    for (std::size_t b = 0; b < len / 4; ++b)
        bits.push_back(digest[0] >> (7 - b) & 1);
    std::string sentence;
    for (std::size_t w = 0; w + 11 <= bits.size(); w += 11) {
        int index = 0;
        for (std::size_t b = 0; b < 11; ++b)
            index = index << 1 | bits[w + b];
        if (!sentence.empty()) sentence += ' ';
        sentence += fuzz::bip39_words()[static_cast<std::size_t>(index)];
    }
    return sentence;
}

void check_sentence_from(const std::uint8_t *entropy, std::size_t len) {
    fuzz::guarded_bytes out(mnemonic_buffer, 0xa5);
    const int result = nostr_bip39_mnemonic_from_bytes(entropy, len, out.chars());
    // A refused length must leave the whole buffer untouched.
    if (len < 16 || len > 32) {
        FUZZ_REQUIRE(result == -1);
        FUZZ_REQUIRE(out.untouched_from(0));
        return;
    }
    FUZZ_REQUIRE(result == 0);
    FUZZ_REQUIRE(out.guard_intact());
    const std::string expected = reference_sentence(entropy, len);
    FUZZ_REQUIRE(expected.size() < mnemonic_buffer);
    FUZZ_REQUIRE(std::strcmp(out.chars(), expected.c_str()) == 0);
    FUZZ_REQUIRE(nostr_bip39_mnemonic_validate(out.chars()) ==
                 (reference_validate(expected) ? 0 : -1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const fuzz::heap_text text(data, size);
    const int result = nostr_bip39_mnemonic_validate(text.c_str());
    FUZZ_REQUIRE(result == (reference_validate(text.c_str()) ? 0 : -1));
    // The limit of 40 reaches past the accepted 32 bytes, so refusals on both sides are tried.
    if (size <= 40) check_sentence_from(data, size);
    return 0;
}
