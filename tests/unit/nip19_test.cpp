/*
 * Checks bech32 texts and the NIP-19 entities in them in both directions, against vector files and
 * against texts built here. A small local encoder turns raw bytes into correctly checksummed
 * texts, so that malformed payloads reach the library's payload checks instead of failing on the
 * checksum. The wrappers decode and encode turn the C calls into values that own their results,
 * and most round trips compare JSON trees, since several texts can stand for one entity. Refusals
 * are checked for their code and often for leaving the output alone, which is why many outputs
 * start with a marker value. The last tests strip the nostr: scheme and make allocations fail one
 * by one.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_guard.hpp"
#include "nip019/bech32.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"
#include "test_support.hpp"

namespace {

using nostr::detail::json_ptr;
using test_support::from_hex;
using test_support::json_cases;
using test_support::json_string;
using test_support::parse;

// ---- Test-local bech32, independent of the library's, to build texts the
// library's encoder refuses to write (bad padding, 31-byte keys, bad TLVs).

constexpr char alphabet[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Computes the BIP-173 checksum state over 5-bit values, starting from 1. A sequence that ends in
// a correct checksum gives 1, which from_words uses to work out the six closing characters.
std::uint32_t polymod(const std::vector<std::uint8_t> &values) {
    static constexpr std::uint32_t gen[] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                            0x2a1462b3};
    std::uint32_t chk = 1;
    for (std::uint8_t v : values) {
        // The state has 30 bits; these are the five about to be shifted out, and each one that is
        // set folds its own generator constant back in.
        std::uint32_t top = chk >> 25;
        // Shift binds tighter than xor, so this is the masked state shifted by 5, then xored with
        // v. Without the 25-bit mask the state would outgrow its 30 bits.
        chk = (chk & 0x1ffffff) << 5 ^ v;
        for (int i = 0; i < 5; ++i)
            if ((top >> i) & 1) chk ^= gen[i];
    }
    return chk;
}

// Writes prefix, separator, words and checksum. Neither the words nor their padding are checked,
// since building bad ones is the point, but each word must be below 32 because it indexes the
// alphabet.
std::string from_words(const std::string &hrp, const std::vector<std::uint8_t> &words) {
    std::vector<std::uint8_t> values;
    for (char c : hrp)
        values.push_back(static_cast<std::uint8_t>(c >> 5));
    // The prefix enters the checksum as the high bits of its characters, a zero, then their low
    // five bits. For n, code 110, that gives 3 before the zero and 14 after it.
    values.push_back(0);
    for (char c : hrp)
        values.push_back(static_cast<std::uint8_t>(c & 31));
    values.insert(values.end(), words.begin(), words.end());
    // Six zeros hold the place of the checksum, so that the state computed next is the one the six
    // real characters have to cancel.
    values.insert(values.end(), 6, 0);
    // The xor with 1 is what makes the finished text come out as 1 when a decoder runs the same
    // computation over it.
    const std::uint32_t chk = polymod(values) ^ 1;
    std::string text = hrp + "1";
    for (std::uint8_t w : words)
        text += alphabet[w];
    // The highest group goes first: i = 0 shifts by 25, i = 5 by 0.
    for (int i = 0; i < 6; ++i)
        text += alphabet[(chk >> (5 * (5 - i))) & 31];
    return text;
}

// Regroups bytes into 5-bit words, highest bit first. The byte 0xff gives 31 and leaves three set
// bits, which are padded to 11100, or 28.
std::vector<std::uint8_t> to_words(const std::vector<std::uint8_t> &bytes) {
    std::vector<std::uint8_t> words;
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::uint8_t b : bytes) {
        // Old bits run off the top of the accumulator unharmed: at most 4 unused bits wait here,
        // so 12 matter after a byte is added, and the mask below drops the rest.
        acc = acc << 8 | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            words.push_back(static_cast<std::uint8_t>((acc >> bits) & 31));
        }
    }
    // Left-over bits move to the top of a last word and zeros fill it. Without this step the final
    // bits of a 32-byte key would be lost, as 256 is not a multiple of 5.
    if (bits > 0) words.push_back(static_cast<std::uint8_t>((acc << (5 - bits)) & 31));
    return words;
}

std::string bech32_text(const std::string &hrp, const std::vector<std::uint8_t> &bytes) {
    return from_words(hrp, to_words(bytes));
}

// TLV payload builder.
struct tlv {
    std::vector<std::uint8_t> bytes;
    // Appends one item as type, length, value, with no check on type, size or repetition, so rows
    // can hold wrong ones. The length is a single byte, so values must stay within 255 bytes for
    // it to be true.
    tlv &item(std::uint8_t type, const std::vector<std::uint8_t> &value) {
        bytes.push_back(type);
        bytes.push_back(static_cast<std::uint8_t>(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
        return *this;
    }
    // Copies the bytes as they are, invalid UTF-8 included. A literal ends at its first NUL when
    // it becomes a string, so a value with a NUL inside has to use the vector overload.
    tlv &item(std::uint8_t type, const std::string &text) {
        return item(type, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
};

const std::vector<std::uint8_t> key_a =
    from_hex("3bf0c63fcb93463407af97a5e5ee64fa883d107ef9e558472c4eb9aaaefa459d");
const std::vector<std::uint8_t> key_b =
    from_hex("7e7e9c42a91bfef19fa929e5fda1b72e0ebc1a4c1141673e2794234d86addf4e");
const std::vector<std::uint8_t> kind_1 = {0, 0, 0, 1};

// Works on its own copy and appends raw bytes without computing a length, which lets a row write
// an item whose stated length runs past the payload.
std::vector<std::uint8_t> with(std::vector<std::uint8_t> bytes,
                               std::initializer_list<std::uint8_t> more) {
    bytes.insert(bytes.end(), more);
    return bytes;
}

// ---- Library calls as values ----

struct decoded {
    int code;
    json_ptr entity;
};

decoded decode(const std::string &text) {
    // Starts out null, so a refused text gives an empty owner and callers may look at the code
    // alone.
    cJSON *entity = nullptr;
    int code = nostr_nip19_decode(text.c_str(), &entity);
    return {code, json_ptr(entity)};
}

struct encoded {
    int code;
    std::string text;
};

encoded encode(const cJSON *entity) {
    char *text = nullptr;
    int code = nostr_nip19_encode(entity, &text);
    // The text is copied before the C buffer is freed; a failure leaves the pointer null and shows
    // as an empty string beside its code.
    encoded result{code, text != nullptr ? text : ""};
    std::free(text);
    return result;
}

std::string print(const cJSON *item) {
    nostr::detail::json_text text(cJSON_PrintUnformatted(item));
    // Used in failure messages and comparisons, so a missing tree shows up as a word instead of a
    // null pointer.
    return text ? text.get() : "(null)";
}

// The vector's entity in the library's shape: an absent author or kind is
// written null in the vector file.
json_ptr expected_entity(const cJSON *vector) {
    json_ptr entity(cJSON_CreateObject());
    cJSON_AddStringToObject(entity.get(), "type", json_string(vector, "type").c_str());
    // A deep copy, because the optional members are removed from it and the result must own its
    // data, while the vector file's tree stays as it was.
    cJSON *data = cJSON_Duplicate(cJSON_GetObjectItemCaseSensitive(vector, "data"), true);
    // For key types data is a plain string with no members; the lookups then find nothing and the
    // loop leaves it alone.
    for (const char *optional : {"author", "kind"})
        if (cJSON_IsNull(cJSON_GetObjectItemCaseSensitive(data, optional)))
            cJSON_DeleteItemFromObjectCaseSensitive(data, optional);
    cJSON_AddItemToObject(entity.get(), "data", data);
    return entity;
}

// ---- Bech32 (BIP-173) ----

TEST(Bech32, Bip173ValidTextsDecodeAndComeBackInLowercase) {
    json_cases cases("bip173-vectors.json", "valid");
    // Pins the number of cases, since a loop over an empty or cut vector list would otherwise pass
    // without testing anything.
    ASSERT_EQ(cases.size(), 7u);
    for (const cJSON *c : cases) {
        const std::string text = json_string(c, "text");
        SCOPED_TRACE(text);
        nostr::detail::bech32::hrp_text hrp;
        // A text of at most 90 characters has at most 82 data characters after a one-letter
        // prefix, the separator and the checksum. That is 410 bits, or 51 bytes, so 64 are enough.
        std::array<std::uint8_t, 64> data{};
        std::size_t size = 0;
        ASSERT_TRUE(nostr::detail::bech32::decode(
            text, nostr::detail::bech32::bip173_max_text_length, hrp, data, size));
        EXPECT_EQ(hrp.view(), json_string(c, "hrp"));
        EXPECT_EQ(test_support::to_hex(data.data(), size), json_string(c, "data_hex"));

        std::string lower = text;
        // The cast to unsigned char matters: std::tolower is undefined for the negative values
        // that a plain char can hold.
        for (char &ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // Has room for the 90 characters of the longest BIP-173 text and its terminator.
        std::array<char, 100> out{};
        ASSERT_TRUE(nostr::detail::bech32::encode(hrp.view(), {data.data(), size}, out));
        EXPECT_EQ(std::string(out.data()), lower);
    }
}

TEST(Bech32, Bip173InvalidTextsAreRefused) {
    json_cases cases("bip173-vectors.json", "invalid");
    ASSERT_EQ(cases.size(), 12u);
    for (const cJSON *c : cases) {
        const std::string text = json_string(c, "text");
        SCOPED_TRACE(json_string(c, "why"));
        nostr::detail::bech32::hrp_text hrp;
        std::array<std::uint8_t, 64> data{};
        std::size_t size = 0;
        EXPECT_FALSE(nostr::detail::bech32::decode(
            text, nostr::detail::bech32::bip173_max_text_length, hrp, data, size));
    }
}

TEST(Bech32, PaddingMustBeShortAndZero) {
    // 32 bytes take 52 groups with 4 padding bits.
    std::vector<std::uint8_t> words = to_words(key_a);
    // 256 bits are 51 full groups and one bit more, so the last word holds one key bit above four
    // padding bits.
    ASSERT_EQ(words.size(), 52u);
    EXPECT_EQ(decode(from_words("npub", words)).code, 0);
    words.back() |= 1; // a padding bit set
    EXPECT_EQ(decode(from_words("npub", words)).code, NOSTR_ERROR_INVALID_INPUT);
    // Clears the bit set above, so the next refusal comes from the extra word alone.
    words.back() &= 0x1e;
    words.push_back(0); // 9 bits of padding: a whole byte's worth too many
    EXPECT_EQ(decode(from_words("npub", words)).code, NOSTR_ERROR_INVALID_INPUT);
}

TEST(Bech32, FivePaddingBitsAreAGroupTooMany) {
    // 40 bytes fill 64 groups exactly; a 65th adds 5 bits of padding.
    const std::vector<std::uint8_t> payload = tlv{}.item(0, key_a).item(1, "ws:/").bytes;
    // Two items: 2 + 32 bytes for the key and 2 + 4 for the relay. That makes 320 bits, a multiple
    // of 5, so there is no padding to begin with.
    ASSERT_EQ(payload.size(), 40u);
    std::vector<std::uint8_t> words = to_words(payload);
    ASSERT_EQ(words.size(), 64u);
    EXPECT_EQ(decode(from_words("nprofile", words)).code, 0);
    // The added bits are zero and fewer than a byte, so only the rule of at most four padding bits
    // can reject them.
    words.push_back(0);
    EXPECT_EQ(decode(from_words("nprofile", words)).code, NOSTR_ERROR_INVALID_INPUT);
}

TEST(Bech32, HumanReadablePartsOver83CharactersAreRefused) {
    // Valid checksums, within the 5000 characters of an entity text (no
    // entity has such a prefix, so 83 is refused too, later); the long ones
    // would run far past a buffer sized for 83.
    for (const std::size_t length : {83u, 84u, 90u, 200u, 2000u}) {
        const std::string hrp(length, 'n');
        // With the key's 52 words and 7 characters of separator and checksum, even the longest
        // prefix gives a text of just 2059 characters.
        EXPECT_EQ(decode(bech32_text(hrp, key_a)).code, NOSTR_ERROR_INVALID_INPUT) << length;
    }
}

// ---- Entities: the vector file ----

TEST(Nip19, EveryValidVectorDecodesAndEncodes) {
    // Texts whose items another encoder ordered differently (the NIP's own
    // example puts the key first) or that hold an item the decoder skips:
    // they decode to the entity but are not what encoding writes.
    const std::vector<std::string> written_otherwise = {
        "nprofile1qqsrhuxx8l9ex335q7he0f09aej04zpazpl0ne2cgukyawd24mayt8gpp4mhxue69uhhytnc9e3k7mgpz"
        "4"
        "mhxue69uhkg6nzv9ejuumpv34kytnrdaksjlyr9p",
        "nprofile1qqste37jmh508lsfzs0j5d2qfdtxzmrhs2xe3gawh8zvlkh97rasvygfqvqsyqcs2gqmh"};
    std::size_t count = 0;
    for (const char *group : {"published", "computed"}) {
        for (const cJSON *v : json_cases("nip19-vectors.json", group)) {
            const std::string text = json_string(v, "text");
            SCOPED_TRACE(text);
            const json_ptr expected = expected_entity(v);
            decoded d = decode(text);
            ASSERT_EQ(d.code, 0);
            // The comparison ignores the order of object members but not that of array elements,
            // so relays must come back in the order of the text.
            EXPECT_TRUE(cJSON_Compare(d.entity.get(), expected.get(), true))
                << print(d.entity.get()) << "\n"
                << print(expected.get());

            // Encodes the expected entity, not the decoded one, so that a decoding mistake cannot
            // hide an encoding mistake.
            encoded e = encode(expected.get());
            ASSERT_EQ(e.code, 0);
            // A text on the list must really differ from what encoding writes, so an entry that no
            // longer belongs there fails the test.
            if (std::find(written_otherwise.begin(), written_otherwise.end(), text) ==
                written_otherwise.end())
                EXPECT_EQ(e.text, text);
            else
                EXPECT_NE(e.text, text);
            // Either way the text written decodes to the same entity.
            decoded again = decode(e.text);
            ASSERT_EQ(again.code, 0);
            EXPECT_TRUE(cJSON_Compare(again.entity.get(), expected.get(), true));
            ++count;
        }
    }
    EXPECT_EQ(count, 17u);
}

TEST(Nip19, EveryInvalidVectorIsRefusedAndNothingIsWritten) {
    json_cases cases("nip19-vectors.json", "invalid");
    ASSERT_EQ(cases.size(), 14u);
    for (const cJSON *v : cases) {
        const std::string text = json_string(v, "text");
        SCOPED_TRACE(json_string(v, "why"));
        // Any non-null address will do as a marker; it is only compared, never followed. Even a
        // write of null to the output on failure would show.
        cJSON *sentinel = reinterpret_cast<cJSON *>(&cases);
        cJSON *entity = sentinel;
        EXPECT_EQ(nostr_nip19_decode(text.c_str(), &entity), NOSTR_ERROR_INVALID_INPUT);
        EXPECT_EQ(entity, sentinel);
        std::array<unsigned char, 32> key;
        // The fill pattern makes partial writes and zeroing visible when the key is compared
        // below.
        key.fill(0xa5);
        const auto untouched = key;
        EXPECT_EQ(nostr_nip19_decode_key(text.c_str(), "npub", key.data()),
                  NOSTR_ERROR_INVALID_INPUT);
        EXPECT_EQ(key, untouched);
    }
}

TEST(Nip19, Nip06KeysGiveThePublishedNsecAndNpub) {
    for (const cJSON *v : json_cases("nip06-vectors.json", "vectors")) {
        const auto secret = test_support::hex_member(v, "private_key");
        const auto pub = test_support::hex_member(v, "public_key_xonly");
        std::array<char, NOSTR_NIP19_KEY_TEXT_SIZE> text{};
        ASSERT_EQ(nostr_nip19_encode_key("nsec", secret.data(), text.data(), text.size()), 0);
        EXPECT_EQ(std::string(text.data()), json_string(v, "nsec"));
        ASSERT_EQ(nostr_nip19_encode_key("npub", pub.data(), text.data(), text.size()), 0);
        EXPECT_EQ(std::string(text.data()), json_string(v, "npub"));

        // One buffer takes both decoded keys in turn, so each comparison has to come before the
        // next decode overwrites it.
        std::array<unsigned char, 32> back{};
        ASSERT_EQ(nostr_nip19_decode_key(json_string(v, "nsec").c_str(), "nsec", back.data()), 0);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), secret.begin()));
        ASSERT_EQ(nostr_nip19_decode_key(json_string(v, "npub").c_str(), "npub", back.data()), 0);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), pub.begin()));
    }
}

// ---- Fixed-size key helpers ----

TEST(Nip19Key, TypeMustMatchAndBuffersMustFit) {
    const std::string npub = "npub180cvv07tjdrrgpa0j7j7tmnyl2yr6yr7l8j4s3evf6u64th6gkwsyjh6w6";
    std::array<unsigned char, 32> key;
    key.fill(0xa5);
    const auto untouched = key;
    // The text itself is a valid npub; each type asked for is wrong. NPUB is among them because
    // the type is matched exactly, although the text may be in either case.
    for (const char *type : {"nsec", "note", "nprofile", "NPUB", ""})
        EXPECT_EQ(nostr_nip19_decode_key(npub.c_str(), type, key.data()), NOSTR_ERROR_INVALID_INPUT)
            << type;
    EXPECT_EQ(key, untouched);
    EXPECT_EQ(nostr_nip19_decode_key(npub.c_str(), "npub", key.data()), 0);
    EXPECT_EQ(test_support::to_hex(key), test_support::to_hex(key_a));
    // Uppercase texts are bech32 too; mixed case is not.
    std::string upper = npub;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(nostr_nip19_decode_key(upper.c_str(), "npub", key.data()), 0);
    // Index 7 is the first letter after the separator; the two characters before it are digits,
    // which have no case and would leave the text valid.
    upper[7] = static_cast<char>(std::tolower(static_cast<unsigned char>(upper[7])));
    EXPECT_EQ(nostr_nip19_decode_key(upper.c_str(), "npub", key.data()), NOSTR_ERROR_INVALID_INPUT);
    // The appended q has value 0 and moves the checksum state from 1 to 32, so the text no longer
    // verifies.
    EXPECT_EQ(nostr_nip19_decode_key((npub + "q").c_str(), "npub", key.data()),
              NOSTR_ERROR_INVALID_INPUT);

    std::array<char, 80> text;
    text.fill('#');
    // The text takes 4 + 1 + 52 + 6 = 63 characters and its terminator one more, so 63 is one byte
    // short and 64 just fits.
    EXPECT_EQ(nostr_nip19_encode_key("npub", key_a.data(), text.data(), 63),
              NOSTR_ERROR_INVALID_INPUT);
    for (const char *type : {"nprofile", "nevent", "naddr", "nrelay", "Npub"})
        EXPECT_EQ(nostr_nip19_encode_key(type, key_a.data(), text.data(), text.size()),
                  NOSTR_ERROR_INVALID_INPUT)
            << type;
    // Covers all the refusals above: had any of them started to write, the first marker would be
    // gone.
    EXPECT_EQ(text[0], '#');
    ASSERT_EQ(nostr_nip19_encode_key("npub", key_a.data(), text.data(), 64), 0);
    EXPECT_EQ(std::string(text.data()), npub);
    // The array is longer than the size passed in, so a write past the 64 bytes allowed would show
    // here.
    EXPECT_EQ(text[64], '#');

    // Each pointer argument is null in turn, with the others valid, so every one of them needs its
    // own check.
    EXPECT_EQ(nostr_nip19_encode_key(nullptr, key_a.data(), text.data(), 64), -1);
    EXPECT_EQ(nostr_nip19_encode_key("npub", nullptr, text.data(), 64), -1);
    EXPECT_EQ(nostr_nip19_encode_key("npub", key_a.data(), nullptr, 64), -1);
    EXPECT_EQ(nostr_nip19_decode_key(nullptr, "npub", key.data()), -1);
    EXPECT_EQ(nostr_nip19_decode_key(npub.c_str(), nullptr, key.data()), -1);
    EXPECT_EQ(nostr_nip19_decode_key(npub.c_str(), "npub", nullptr), -1);
}

// ---- Decoding checks on built texts ----

TEST(Nip19Decode, TlvRulesOfEachType) {
    const std::vector<std::uint8_t> key_31(key_a.begin(), key_a.end() - 1);
    std::vector<std::uint8_t> key_33 = key_a;
    key_33.push_back(0);
    // One built text and whether it should decode; what names the row when an expectation fails.
    struct row {
        const char *what;
        std::string text;
        bool valid;
    };
    // The meaning of a type depends on the prefix: type 0 is the key, the event id or the naddr
    // identifier, 1 a relay, 2 an author and 3 a kind. Items may come in any order, so many rows
    // put the required one last to show that the earlier item is judged too.
    const row rows[] = {
        {"note of 32 bytes", bech32_text("note", key_a), true},
        {"note of 31 bytes", bech32_text("note", key_31), false},
        {"nsec of 33 bytes", bech32_text("nsec", key_33), false},
        {"nprofile, empty payload", bech32_text("nprofile", {}), false},
        {"nprofile, key only", bech32_text("nprofile", tlv{}.item(0, key_a).bytes), true},
        {"nprofile, key twice", bech32_text("nprofile", tlv{}.item(0, key_a).item(0, key_b).bytes),
         false},
        {"nprofile, key of 33 bytes", bech32_text("nprofile", tlv{}.item(0, key_33).bytes), false},
        {"nprofile, author and kind types of any size are unknown there, so skipped",
         bech32_text("nprofile", tlv{}.item(2, key_31).item(3, "x").item(0, key_a).bytes), true},
        {"nprofile, a lone type byte at the end",
         bech32_text("nprofile",
                     [&] {
                         // The bytes are extended by hand because item always writes a length, and
                         // this row needs a type with none after it.
                         auto t = tlv{}.item(0, key_a).bytes;
                         t.push_back(1);
                         return t;
                     }()),
         false},
        {"nprofile, empty relay", bech32_text("nprofile", tlv{}.item(1, "").item(0, key_a).bytes),
         true},
        {"nprofile, relay not UTF-8",
         bech32_text("nprofile", tlv{}.item(1, "wss://\xff").item(0, key_a).bytes), false},
        {"nprofile, relay with an overlong slash",
         bech32_text("nprofile", tlv{}.item(1, "wss:\xc0\xaf").item(0, key_a).bytes), false},
        {"nprofile, relay with a surrogate",
         bech32_text("nprofile", tlv{}.item(1, "\xed\xa0\x80").item(0, key_a).bytes), false},
        {"nprofile, relay with a NUL",
         bech32_text("nprofile",
                     tlv{}.item(1, std::vector<std::uint8_t>{'w', 0, 's'}).item(0, key_a).bytes),
         false},
        {"nevent, kind of 4 bytes",
         bech32_text("nevent", tlv{}.item(3, kind_1).item(0, key_a).bytes), true},
        {"nevent, kind of 5 bytes",
         bech32_text("nevent",
                     tlv{}.item(3, std::vector<std::uint8_t>{0, 0, 0, 0, 1}).item(0, key_a).bytes),
         false},
        {"nevent, kind twice",
         bech32_text("nevent", tlv{}.item(3, kind_1).item(3, kind_1).item(0, key_a).bytes), false},
        {"nevent, author of 31 bytes",
         bech32_text("nevent", tlv{}.item(2, key_31).item(0, key_a).bytes), false},
        {"nevent, author twice",
         bech32_text("nevent", tlv{}.item(2, key_b).item(2, key_b).item(0, key_a).bytes), false},
        {"nevent, no id", bech32_text("nevent", tlv{}.item(2, key_b).bytes), false},
        {"nevent, unknown type 200 skipped",
         bech32_text("nevent", tlv{}.item(200, std::string(255, 'z')).item(0, key_a).bytes), true},
        {"naddr, all three",
         bech32_text("naddr", tlv{}.item(0, "d").item(2, key_a).item(3, kind_1).bytes), true},
        {"naddr, no kind", bech32_text("naddr", tlv{}.item(0, "d").item(2, key_a).bytes), false},
        {"naddr, no identifier", bech32_text("naddr", tlv{}.item(2, key_a).item(3, kind_1).bytes),
         false},
        {"naddr, identifier not UTF-8",
         bech32_text("naddr", tlv{}.item(0, "\xe2\x82").item(2, key_a).item(3, kind_1).bytes),
         false},
        {"naddr, four-byte UTF-8 identifier",
         bech32_text("naddr",
                     tlv{}.item(0, "\xf0\x9f\x98\x80").item(2, key_a).item(3, kind_1).bytes),
         true},
        {"naddr, above U+10FFFF",
         bech32_text("naddr",
                     tlv{}.item(0, "\xf4\x90\x80\x80").item(2, key_a).item(3, kind_1).bytes),
         false},
        {"naddr, author of 33 bytes",
         bech32_text("naddr", tlv{}.item(0, "d").item(2, key_33).item(3, kind_1).bytes), false},
        {"nrelay is not supported", bech32_text("nrelay", tlv{}.item(0, "wss://r").bytes), false},
        // An item of a skipped type at the end, its length one or two past
        // the payload (and one that ends exactly there).
        {"nprofile, last item ends at the end",
         bech32_text("nprofile", with(tlv{}.item(0, key_a).bytes, {7, 1, 'a'})), true},
        {"nprofile, last item 1 byte past the end",
         bech32_text("nprofile", with(tlv{}.item(0, key_a).bytes, {7, 2, 'a'})), false},
        {"nprofile, last item 2 bytes past the end",
         bech32_text("nprofile", with(tlv{}.item(0, key_a).bytes, {7, 3, 'a'})), false},
        {"nevent, empty last item 1 byte past the end",
         bech32_text("nevent", with(tlv{}.item(0, key_a).bytes, {7, 1})), false},
        {"nevent, a type byte alone at the end",
         bech32_text("nevent", with(tlv{}.item(0, key_a).bytes, {7})), false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        decoded d = decode(r.text);
        EXPECT_EQ(d.code, r.valid ? 0 : NOSTR_ERROR_INVALID_INPUT);
        // The second condition keeps a text that wrongly failed from being encoded without an
        // entity.
        if (r.valid && d.code == 0) {
            // What decodes also encodes, to a text that decodes the same.
            encoded e = encode(d.entity.get());
            ASSERT_EQ(e.code, 0);
            decoded again = decode(e.text);
            // Entities are compared, not texts, because encoding leaves out skipped items and
            // writes its own item order.
            EXPECT_TRUE(cJSON_Compare(again.entity.get(), d.entity.get(), true));
        }
    }
}

TEST(Nip19Decode, KindIsA32BitBigEndianNumber) {
    const std::string text = bech32_text(
        "nevent",
        tlv{}.item(3, std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0xfe}).item(0, key_a).bytes);
    decoded d = decode(text);
    ASSERT_EQ(d.code, 0);
    // The value lies above the signed 32-bit range, where cJSON's valueint stops at INT_MAX, so it
    // has to travel as a double. The relays array is there even when empty, while the absent
    // author is left out.
    EXPECT_EQ(print(d.entity.get()), "{\"type\":\"nevent\",\"data\":{\"id\":\"" +
                                         test_support::to_hex(key_a) +
                                         "\",\"relays\":[],\"kind\":4294967294}}");
    EXPECT_EQ(encode(d.entity.get()).text, text);
}

// naddr payloads of 3117 and 3118 bytes give texts of 5000 and 5001 characters.
json_ptr long_naddr(std::size_t identifier_size, std::vector<std::uint8_t> &payload) {
    // Builds the same entity twice, as raw payload and as JSON. The items go in the order that
    // encoding writes (kind, author, relays, identifier), since the caller compares the texts
    // exactly.
    tlv t;
    t.item(3, kind_1).item(2, key_a);
    json_ptr relays(cJSON_CreateArray());
    for (int i = 0; i < 12; ++i) {
        // Each relay has 253 bytes, within the one-byte length, and a letter of its own, so a
        // swapped or lost one shows in the comparison.
        const std::string relay = "wss://" + std::string(247, static_cast<char>('a' + i));
        t.item(1, relay);
        cJSON_AddItemToArray(relays.get(), cJSON_CreateString(relay.c_str()));
    }
    const std::string identifier(identifier_size, 'd');
    // Before this item there are 6 + 34 + 12 × 255 = 3100 bytes. An identifier of 15 adds 17 and
    // gives 3117; one of 16 gives 3118.
    t.item(0, identifier);
    payload = t.bytes;
    json_ptr entity = parse("{\"type\":\"naddr\",\"data\":{\"kind\":1}}");
    cJSON *data = cJSON_GetObjectItemCaseSensitive(entity.get(), "data");
    cJSON_AddStringToObject(data, "identifier", identifier.c_str());
    cJSON_AddStringToObject(data, "pubkey", test_support::to_hex(key_a).c_str());
    // The entity's tree takes over the array here; without release it would be freed twice.
    cJSON_AddItemToObject(data, "relays", relays.release());
    return entity;
}

TEST(Nip19, TextsUpTo5000CharactersOnly) {
    std::vector<std::uint8_t> payload;
    json_ptr longest = long_naddr(15, payload);
    ASSERT_EQ(payload.size(), 3117u);
    const std::string text = bech32_text("naddr", payload);
    // 3117 bytes are 24936 bits, so 4988 words; the prefix, separator and checksum add 12 and
    // reach the limit exactly. One byte more needs a 4989th word.
    ASSERT_EQ(text.size(), 5000u);
    decoded d = decode(text);
    ASSERT_EQ(d.code, 0);
    EXPECT_TRUE(cJSON_Compare(d.entity.get(), longest.get(), true));
    EXPECT_EQ(encode(longest.get()).text, text);

    json_ptr too_long = long_naddr(16, payload);
    const std::string text_5001 = bech32_text("naddr", payload);
    ASSERT_EQ(text_5001.size(), 5001u);
    EXPECT_EQ(decode(text_5001).code, NOSTR_ERROR_INVALID_INPUT);
    // The limit holds for writing too, so encoding cannot produce a text that decoding would
    // refuse.
    EXPECT_EQ(encode(too_long.get()).code, NOSTR_ERROR_INVALID_INPUT);
}

// ---- Encoding refusals ----

TEST(Nip19Encode, RefusesWhatDecodingWouldRefuse) {
    const std::string key = test_support::to_hex(key_a);
    const std::string k = "\"" + key + "\"";
    // Six characters of scheme and 250 more make 256, one over what an item's length byte can
    // state; the next string fits exactly. The quotes belong to the JSON and do not count.
    const std::string relay_256 = "\"wss://" + std::string(250, 'r') + "\"";
    const std::string relay_255 = "\"wss://" + std::string(249, 'r') + "\"";
    struct row {
        std::string json;
        bool valid;
    };
    // Many rows sit on an edge: 4294967295 is the largest 32-bit kind and the next number is
    // refused; a null author or kind counts as absent; an empty identifier is fine but a missing
    // one is not.
    const row rows[] = {
        {"{\"type\":\"npub\",\"data\":" + k + "}", true},
        {"{\"type\":\"npub\",\"data\":\"" + std::string(key.size(), 'A') + "\"}", true},
        {"[\"npub\"," + k + "]", false},
        {"{\"data\":" + k + "}", false},
        {"{\"type\":\"nrelay\",\"data\":" + k + "}", false},
        {"{\"type\":\"NPUB\",\"data\":" + k + "}", false},
        {"{\"type\":\"npub\",\"data\":\"" + key.substr(2) + "\"}", false},
        {"{\"type\":\"npub\",\"data\":\"" + key + "00\"}", false},
        {"{\"type\":\"note\",\"data\":\"" + key.substr(1) + "g\"}", false},
        {"{\"type\":\"nsec\",\"data\":{\"key\":" + k + "}}", false},
        {"{\"type\":\"nprofile\",\"data\":{\"pubkey\":" + k + "}}", true},
        {"{\"type\":\"nprofile\",\"data\":{\"pubkey\":" + k + ",\"relays\":[" + relay_255 + "]}}",
         true},
        {"{\"type\":\"nprofile\",\"data\":{\"pubkey\":" + k + ",\"relays\":[" + relay_256 + "]}}",
         false},
        {"{\"type\":\"nprofile\",\"data\":{\"pubkey\":" + k + ",\"relays\":\"wss://r\"}}", false},
        {"{\"type\":\"nprofile\",\"data\":{\"pubkey\":" + k + ",\"relays\":[1]}}", false},
        {"{\"type\":\"nprofile\",\"data\":{\"relays\":[]}}", false},
        {"{\"type\":\"nprofile\",\"data\":" + k + "}", false},
        {"{\"type\":\"nevent\",\"data\":{\"id\":" + k + ",\"author\":null,\"kind\":null}}", true},
        {"{\"type\":\"nevent\",\"data\":{\"id\":" + k + ",\"kind\":4294967295}}", true},
        {"{\"type\":\"nevent\",\"data\":{\"id\":" + k + ",\"kind\":4294967296}}", false},
        {"{\"type\":\"nevent\",\"data\":{\"id\":" + k + ",\"kind\":-1}}", false},
        {"{\"type\":\"nevent\",\"data\":{\"id\":" + k + ",\"kind\":1.5}}", false},
        {"{\"type\":\"nevent\",\"data\":{\"id\":" + k + ",\"kind\":\"1\"}}", false},
        {"{\"type\":\"nevent\",\"data\":{\"id\":" + k + ",\"author\":\"npub1\"}}", false},
        {"{\"type\":\"nevent\",\"data\":{\"pubkey\":" + k + "}}", false},
        {"{\"type\":\"naddr\",\"data\":{\"identifier\":\"\",\"pubkey\":" + k + ",\"kind\":0}}",
         true},
        {"{\"type\":\"naddr\",\"data\":{\"pubkey\":" + k + ",\"kind\":0}}", false},
        {"{\"type\":\"naddr\",\"data\":{\"identifier\":\"d\",\"kind\":0}}", false},
        {"{\"type\":\"naddr\",\"data\":{\"identifier\":\"d\",\"pubkey\":" + k + "}}", false},
        {"{\"type\":\"naddr\",\"data\":{\"identifier\":7,\"pubkey\":" + k + ",\"kind\":0}}", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.json);
        json_ptr entity = parse(r.json.c_str());
        char sentinel = 0;
        // Points at a local character, so an untouched output can be recognized after a refusal.
        // It must never reach free, which is why the refused branch continues before that call.
        char *text = &sentinel;
        const int code = nostr_nip19_encode(entity.get(), &text);
        EXPECT_EQ(code, r.valid ? 0 : NOSTR_ERROR_INVALID_INPUT);
        if (code != 0) {
            EXPECT_EQ(text, &sentinel);
            continue;
        }
        EXPECT_EQ(decode(text).code, 0) << text;
        std::free(text);
    }
    // Texts that are not UTF-8 can only be built, not parsed.
    for (const char *field : {"identifier", "relay"}) {
        json_ptr entity =
            parse(("{\"type\":\"naddr\",\"data\":{\"identifier\":\"d\",\"pubkey\":" + k +
                   ",\"kind\":0,\"relays\":[]}}")
                      .c_str());
        cJSON *data = cJSON_GetObjectItemCaseSensitive(entity.get(), "data");
        // The first byte is a two-byte UTF-8 lead with nothing after it, the second one never
        // occurs in UTF-8. cJSON stores both unchecked, so the encoder has to find them.
        if (std::string(field) == "identifier")
            cJSON_ReplaceItemInObjectCaseSensitive(data, "identifier", cJSON_CreateString("\xc3"));
        else
            cJSON_AddItemToArray(cJSON_GetObjectItemCaseSensitive(data, "relays"),
                                 cJSON_CreateString("wss://\xfe"));
        EXPECT_EQ(encode(entity.get()).code, NOSTR_ERROR_INVALID_INPUT) << field;
    }
    char *text = nullptr;
    EXPECT_EQ(nostr_nip19_encode(nullptr, &text), NOSTR_ERROR_INVALID_INPUT);
    json_ptr npub = parse(("{\"type\":\"npub\",\"data\":" + k + "}").c_str());
    EXPECT_EQ(nostr_nip19_encode(npub.get(), nullptr), NOSTR_ERROR_INVALID_INPUT);
    cJSON *entity = nullptr;
    EXPECT_EQ(nostr_nip19_decode(nullptr, &entity), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip19_decode("npub1", nullptr), NOSTR_ERROR_INVALID_INPUT);
}

// ---- NIP-21 ----

TEST(Nip21, SchemeIsStrippedInAnyCaseAndNsecIsRefused) {
    // The examples of NIP-21.
    const std::string examples[] = {
        "nostr:npub1sn0wdenkukak0d9dfczzeacvhkrgz92ak56egt7vdgzn8pv2wfqqhrjdv9",
        "nostr:"
        "nprofile1qqsrhuxx8l9ex335q7he0f09aej04zpazpl0ne2cgukyawd24mayt8gpp4mhxue69uhhytnc9e3k7"
        "mgpz4mhxue69uhkg6nzv9ejuumpv34kytnrdaksjlyr9p",
        "nostr:"
        "nevent1qqstna2yrezu5wghjvswqqculvvwxsrcvu7uc0f78gan4xqhvz49d9spr3mhxue69uhkummnw3ez6un"
        "9d3shjtn4de6x2argwghx6egpr4mhxue69uhkummnw3ez6ur4vgh8wetvd3hhyer9wghxuet5nxnepm",
        "nostr:"
        "naddr1qqyrzwrxvc6ngvfkqyghwumn8ghj7enfv96x5ctx9e3k7mgzyqalp33lewf5vdq847t6te0wvnags0g"
        "s0mu72kz8938tn24wlfze6qcyqqq823cph95ag",
        "nostr:"
        "nprofile1qyxhwumn8ghj7mn0wvhxcmmvqyd8wumn8ghj7un9d3shjtnhv4ehgetjde38gcewvdhk6qpq80cvv"
        "07tjdrrgpa0j7j7tmnyl2yr6yr7l8j4s3evf6u64th6gkwswpnfsn",
    };
    for (const std::string &uri : examples) {
        SCOPED_TRACE(uri);
        const char *text = nullptr;
        ASSERT_EQ(nostr_nip21_strip_scheme(uri.c_str(), &text), 0);
        // The result points into the caller's string, just past the six characters of the scheme.
        // Nothing is copied, so the string has to outlive it.
        EXPECT_EQ(text, uri.c_str() + 6);
        EXPECT_EQ(decode(text).code, 0);
        // Decoding does not strip the scheme itself; callers have to do that first.
        EXPECT_EQ(decode(uri).code, NOSTR_ERROR_INVALID_INPUT);
    }
    const std::string npub = "npub180cvv07tjdrrgpa0j7j7tmnyl2yr6yr7l8j4s3evf6u64th6gkwsyjh6w6";
    const char *text = nullptr;
    // The joined string is a temporary and text points into it, so only the code is checked and
    // text must not be read after this statement.
    ASSERT_EQ(nostr_nip21_strip_scheme(("NoStR:" + npub).c_str(), &text), 0);
    const std::string nsec = "nsec1vl029mgpspedva04g90vltkh6fvh240zqtv9k0t9af8935ke9laqsnlfe5";
    // The secret keys are refused in any letter case and even when cut short, so the prefix alone
    // decides, not a successful decode. The other entries lack the scheme or its colon, misspell
    // it, or start with a space.
    for (const std::string &uri :
         {"nostr:" + nsec, std::string("NOSTR:NSEC1VL029MGPSPEDVA04G90VLTKH6FVH240ZQTV9K"),
          std::string("nostr:Nsec1"), npub, std::string("nostr"), std::string("nost:") + npub,
          std::string(" nostr:") + npub}) {
        const char *none = nullptr;
        EXPECT_EQ(nostr_nip21_strip_scheme(uri.c_str(), &none), NOSTR_ERROR_INVALID_INPUT) << uri;
        EXPECT_EQ(none, nullptr);
    }
    EXPECT_EQ(nostr_nip21_strip_scheme(nullptr, &text), NOSTR_ERROR_INVALID_INPUT);
    EXPECT_EQ(nostr_nip21_strip_scheme("nostr:npub1", nullptr), NOSTR_ERROR_INVALID_INPUT);
}

// ---- Running out of memory ----

TEST(Nip19Memory, EveryAllocationFailureGivesMemoryFailedWithoutLeaks) {
    // Three shapes of result: a plain string, an object with optional members and two relays, and
    // an naddr, so that the failures land in different parts of the decoder.
    const std::string texts[] = {
        "nsec1vl029mgpspedva04g90vltkh6fvh240zqtv9k0t9af8935ke9laqsnlfe5",
        bech32_text("nevent", tlv{}
                                  .item(3, kind_1)
                                  .item(2, key_b)
                                  .item(1, "wss://a")
                                  .item(1, "wss://b")
                                  .item(0, key_a)
                                  .bytes),
        bech32_text("naddr", tlv{}.item(0, "d").item(2, key_a).item(3, kind_1).bytes),
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        bool succeeded = false;
        // The allowance grows by one each round until decoding succeeds, so each allocation on the
        // way gets its turn to fail. The cap of 64 only keeps a decoder that never succeeds from
        // looping on.
        for (long allowed = 0; allowed < 64 && !succeeded; ++allowed) {
            test_support::alloc_guard guard(test_support::alloc_seams::cjson,
                                            static_cast<std::size_t>(allowed));
            cJSON *entity = nullptr;
            const int code = nostr_nip19_decode(text.c_str(), &entity);
            if (code == 0) {
                succeeded = true;
                // The entity has to be freed before the live count is read below, or a successful
                // round would look like a leak.
                cJSON_Delete(entity);
            } else {
                EXPECT_EQ(code, NOSTR_ERROR_MEMORY_FAILED) << allowed;
                EXPECT_EQ(entity, nullptr);
            }
            // Checked after failures as well: whatever was built before the failing allocation
            // must have been released again.
            EXPECT_EQ(guard.live(), 0) << allowed;
        }
        // Without this, a decoder that failed in all 64 rounds would pass.
        EXPECT_TRUE(succeeded);
    }

    json_ptr npub =
        parse(("{\"type\":\"npub\",\"data\":\"" + test_support::to_hex(key_a) + "\"}").c_str());
    char sentinel = 0;
    char *text = &sentinel;
    {
        // The guard starts after the entity is parsed, since parsing allocates too, and its block
        // ends before the checks that follow.
        test_support::alloc_guard fail(test_support::alloc_seams::heap, 0);
        EXPECT_EQ(nostr_nip19_encode(npub.get(), &text), NOSTR_ERROR_MEMORY_FAILED);
    }
    EXPECT_EQ(text, &sentinel);
    // The fixed-size helpers allocate nothing.
    auto counting = test_support::alloc_guard::counting(test_support::alloc_seams::heap);
    std::array<char, 64> out{};
    std::array<unsigned char, 32> back{};
    EXPECT_EQ(nostr_nip19_encode_key("npub", key_a.data(), out.data(), out.size()), 0);
    EXPECT_EQ(nostr_nip19_decode_key(out.data(), "npub", back.data()), 0);
    // The output arrays live on the stack, so any request counted here would come from the two
    // helper calls.
    EXPECT_EQ(counting.requests(), 0u);
}

} // namespace
