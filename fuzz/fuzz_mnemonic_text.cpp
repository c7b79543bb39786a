// Mnemonics as people type them: nostr_bip39_mnemonic_normalize refuses only
// text that is not UTF-8, gives single-spaced words with no white space around
// them and is its own fixed point; and on the normalized words,
// nostr_bip39_mnemonic_check passes exactly when validation passes and the
// sentence is the one nostr_bip39_mnemonic_from_bytes makes of the entropy the
// words carry.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "internal/utf8.hpp"

namespace {

std::vector<std::string> split(const std::string &sentence) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= sentence.size()) {
        const std::size_t end = std::min(sentence.find(' ', start), sentence.size());
        words.push_back(sentence.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The sentence from_bytes makes of the entropy that the words carry.
std::string remade(const std::vector<std::string> &words) {
    std::vector<int> bits;
    for (const std::string &word : words) {
        std::size_t index = 0;
        while (fuzz::bip39_words()[index] != word)
            ++index;
        for (int b = 10; b >= 0; --b)
            bits.push_back(static_cast<int>(index >> b & 1));
    }
    std::vector<unsigned char> entropy(words.size() * 11 * 32 / 33 / 8);
    for (std::size_t i = 0; i < entropy.size() * 8; ++i)
        entropy[i / 8] = static_cast<unsigned char>(entropy[i / 8] | bits[i] << (7 - i % 8));
    char out[216];
    FUZZ_REQUIRE(nostr_bip39_mnemonic_from_bytes(entropy.data(), entropy.size(), out) == 0);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const fuzz::heap_text text(data, size);
    const std::string_view typed(text.c_str());
    // NFKD makes a text at most 18 times as long.
    std::vector<char> out(18 * typed.size() + 1, '#');
    const int result = nostr_bip39_mnemonic_normalize(text.c_str(), out.data(), out.size());
    FUZZ_REQUIRE((result == 0) == nostr::detail::is_utf8(typed));
    if (result != 0) return 0;

    const std::string sentence(out.data());
    FUZZ_REQUIRE(nostr::detail::is_utf8(sentence));
    for (char c : std::string_view(" \t\n\v\f\r").substr(1))
        FUZZ_REQUIRE(sentence.find(c) == std::string::npos);
    FUZZ_REQUIRE(sentence.find("  ") == std::string::npos);
    FUZZ_REQUIRE(sentence.empty() || (sentence.front() != ' ' && sentence.back() != ' '));
    std::vector<char> again(sentence.size() + 1, '#');
    FUZZ_REQUIRE(nostr_bip39_mnemonic_normalize(sentence.c_str(), again.data(), again.size()) == 0);
    FUZZ_REQUIRE(sentence == again.data());
    // One byte short of room is refused.
    if (!sentence.empty())
        FUZZ_REQUIRE(nostr_bip39_mnemonic_normalize(text.c_str(), again.data(), sentence.size()) ==
                     -1);

    const bool valid = nostr_bip39_mnemonic_validate(sentence.c_str()) == 0;
    const bool checked = nostr_bip39_mnemonic_check(sentence.c_str()) == 0;
    if (!valid) {
        FUZZ_REQUIRE(!checked);
        return 0;
    }
    // Validation judges only the first 1023 bytes; a longer text is no sentence.
    if (sentence.size() >= 216) {
        FUZZ_REQUIRE(!checked);
        return 0;
    }
    FUZZ_REQUIRE(checked == (remade(split(sentence)) == sentence));
    return 0;
}
