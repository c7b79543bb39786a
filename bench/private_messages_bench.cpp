// Gift wraps (NIP-59) of a 1 KiB message against the NIP-44 and signature
// operations they are made of, run the same way in the same process; and
// NIP-49 at log_n 16 against scrypt alone, from OpenSSL (which the library
// uses) and from libsodium.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include "nostr/nostr.h"

namespace {

constexpr char sender_hex[] = "0beebd062ec8735f4243466049d7747ef5d6594ee838de147f8aab842b15e273";
constexpr char recipient_hex[] = "e108399bd8424357a710b606ae0c13166d853d327e47a6e5e038197346bdbf45";

// Both private keys are decoded and their public keys derived once, outside the timed loops.
// nostr_init comes first because the other library calls in the condition follow it, and the chain
// stops at the first failure. A failure aborts, so no benchmark runs on the zeroed arrays.
struct keys {
    std::array<unsigned char, 32> sender{}, recipient{}, sender_pub{}, recipient_pub{};
    keys() {
        if (nostr_init() != 0 || nostr_hex_to_bytes(sender_hex, sender.data(), 32) != 0 ||
            nostr_hex_to_bytes(recipient_hex, recipient.data(), 32) != 0 ||
            nostr_ec_public_key_from_private_key(sender.data(), sender_pub.data()) != 0 ||
            nostr_ec_public_key_from_private_key(recipient.data(), recipient_pub.data()) != 0)
            std::abort();
    }
};

// The static is built on the first call, so library initialization waits until a benchmark asks
// for a key, and later calls return the same object.
const keys &the_keys() {
    static const keys k;
    return k;
}

// Copies the text into a string the caller owns and gives cJSON's buffer back through cJSON_free,
// the release that matches its allocator.
std::string printed(const cJSON *event) {
    char *text = cJSON_PrintUnformatted(event);
    std::string out = text;
    cJSON_free(text);
    return out;
}

// The rumor of 1 KiB of text.
cJSON *message_rumor() {
    // The letter m needs no JSON escaping, so the content stays 1024 bytes inside the rumor's
    // text.
    const std::string content(1024, 'm');
    cJSON *rumor = nullptr;
    if (nostr_nip59_rumor(the_keys().sender_pub.data(), 14, content.c_str(), nullptr, 1700000000,
                          &rumor) != 0)
        std::abort();
    // The caller owns the rumor and releases it with cJSON_Delete.
    return rumor;
}

// Derives the conversation key anew on each call, so the two calls per wrap below pay for two
// derivations. The payload comes from the library and is released with std::free after being
// copied.
std::string nip44(const unsigned char *key, const unsigned char *peer, const std::string &text) {
    unsigned char conversation[32];
    char *payload = nullptr;
    if (nostr_nip44_conversation_key(key, peer, conversation) != 0 ||
        nostr_nip44_encrypt(conversation, nullptr,
                            reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                            &payload) != 0)
        std::abort();
    std::string out = payload;
    std::free(payload);
    return out;
}

void BM_GiftWrap1KiB(benchmark::State &state) {
    const keys &k = the_keys();
    cJSON *rumor = message_rumor();
    // The rumor is built once beforehand. Each pass times one complete wrap and the release of its
    // tree.
    for (auto _ : state) {
        cJSON *wrap = nullptr;
        if (nostr_nip59_gift_wrap(rumor, k.sender.data(), k.recipient_pub.data(), 1059, nullptr,
                                  nullptr, &wrap) != 0)
            std::abort();
        benchmark::DoNotOptimize(wrap);
        cJSON_Delete(wrap);
    }
    cJSON_Delete(rumor);
}
BENCHMARK(BM_GiftWrap1KiB);

// What a wrap is made of, through the public functions: a one-time key, two
// conversation keys, two NIP-44 encryptions (of the rumor's text and of the
// seal's) and two signed events.
void BM_GiftWrap1KiB_Parts(benchmark::State &state) {
    const keys &k = the_keys();
    cJSON *rumor = message_rumor();
    // Printed once, so turning the rumor into text is not timed; the seal's printing, inside the
    // loop, is.
    const std::string rumor_text = printed(rumor);
    cJSON *tags = cJSON_CreateArray();
    // The p tag holds 64 hex digits, the length of a 32-byte key, so the signed wrap has the size
    // of one that names its recipient.
    const std::string p_tags = std::string("[[\"p\",\"") + std::string(64, '0') + "\"]]";
    cJSON *wrap_tags = cJSON_Parse(p_tags.c_str());
    for (auto _ : state) {
        unsigned char one_time[32];
        if (nostr_ec_private_key_generate(one_time) != 0) std::abort();
        // NIP-44 padding makes the layers grow: a rumor text between 1025 and 1280 bytes is padded
        // to 1280, which with 67 bytes of framing gives 1347 bytes, or 1796 base64 characters. The
        // second encryption then covers the whole signed seal around those.
        const std::string sealed = nip44(k.sender.data(), k.recipient_pub.data(), rumor_text);
        cJSON *seal = nostr_create_and_sign_event(13, sealed.c_str(), tags, k.sender.data(), 1);
        const std::string wrapped = nip44(one_time, k.recipient_pub.data(), printed(seal));
        cJSON *wrap = nostr_create_and_sign_event(1059, wrapped.c_str(), wrap_tags, one_time, 1);
        benchmark::DoNotOptimize(wrap);
        cJSON_Delete(seal);
        cJSON_Delete(wrap);
    }
    // Both tag arrays serve every pass and stay owned here, so they are released only once the
    // loop is over.
    cJSON_Delete(tags);
    cJSON_Delete(wrap_tags);
    cJSON_Delete(rumor);
}
BENCHMARK(BM_GiftWrap1KiB_Parts);

void BM_Unwrap1KiB(benchmark::State &state) {
    const keys &k = the_keys();
    cJSON *rumor = message_rumor();
    cJSON *wrap = nullptr;
    if (nostr_nip59_gift_wrap(rumor, k.sender.data(), k.recipient_pub.data(), 1059, nullptr,
                              nullptr, &wrap) != 0)
        std::abort();
    // The same wrap is opened on each pass; making it is setup and is not timed.
    for (auto _ : state) {
        cJSON *opened = nullptr;
        if (nostr_nip59_unwrap(wrap, k.recipient.data(), &opened, nullptr) != 0) std::abort();
        benchmark::DoNotOptimize(opened);
        cJSON_Delete(opened);
    }
    cJSON_Delete(wrap);
    cJSON_Delete(rumor);
}
BENCHMARK(BM_Unwrap1KiB);

// What opening is made of: the wrap verified, two conversation keys, two
// NIP-44 decryptions, the seal's text verified, the rumor parsed.
void BM_Unwrap1KiB_Parts(benchmark::State &state) {
    const keys &k = the_keys();
    cJSON *rumor = message_rumor();
    cJSON *wrap = nullptr;
    if (nostr_nip59_gift_wrap(rumor, k.sender.data(), k.recipient_pub.data(), 1059, nullptr,
                              nullptr, &wrap) != 0)
        std::abort();
    // The wrap's pubkey is the one-time key's public half. With the recipient's private key it
    // yields the same conversation key that the wrapping side derived from the opposite halves.
    unsigned char wrap_pub[32];
    nostr_hex_to_bytes(cJSON_GetStringValue(cJSON_GetObjectItem(wrap, "pubkey")), wrap_pub, 32);
    // Points into the wrap's tree, which must therefore outlive the loop.
    const char *wrap_content = cJSON_GetStringValue(cJSON_GetObjectItem(wrap, "content"));
    for (auto _ : state) {
        if (nostr_validate_event(wrap) != 0) std::abort();
        unsigned char conversation[32];
        unsigned char *seal_text = nullptr;
        std::size_t seal_len = 0;
        if (nostr_nip44_conversation_key(k.recipient.data(), wrap_pub, conversation) != 0 ||
            nostr_nip44_decrypt(conversation, wrap_content, std::strlen(wrap_content), &seal_text,
                                &seal_len) != 0 ||
            nostr_validate_event_text(reinterpret_cast<char *>(seal_text), seal_len) != 0)
            std::abort();
        cJSON *seal = cJSON_ParseWithLength(reinterpret_cast<char *>(seal_text), seal_len);
        // Points into the seal's tree, so the seal can be deleted only after the second
        // decryption.
        const char *content = cJSON_GetStringValue(cJSON_GetObjectItem(seal, "content"));
        unsigned char *rumor_text = nullptr;
        std::size_t rumor_len = 0;
        if (nostr_nip44_conversation_key(k.recipient.data(), k.sender_pub.data(), conversation) !=
                0 ||
            nostr_nip44_decrypt(conversation, content, std::strlen(content), &rumor_text,
                                &rumor_len) != 0)
            std::abort();
        cJSON *opened = cJSON_ParseWithLength(reinterpret_cast<char *>(rumor_text), rumor_len);
        benchmark::DoNotOptimize(opened);
        cJSON_Delete(opened);
        cJSON_Delete(seal);
        // The decrypted buffers are released with std::free, the trees with cJSON_Delete. cJSON
        // copies the strings it parses, so neither depends on the other by now.
        std::free(seal_text);
        std::free(rumor_text);
    }
    cJSON_Delete(wrap);
    cJSON_Delete(rumor);
}
BENCHMARK(BM_Unwrap1KiB_Parts);

// Shared by the NIP-49 and plain scrypt runs so their times compare. The cost is 1 << 16 = 65536,
// and with block size 8 scrypt needs 128 * 65536 * 8 bytes, or 64 MiB.
constexpr unsigned log_n = 16;
// An array rather than a pointer, so sizeof counts the terminator: 29 - 1 passes the 28
// characters.
constexpr char password[] = "correct horse battery staple";

void BM_Ncryptsec_Encrypt(benchmark::State &state) {
    const keys &k = the_keys();
    char text[NOSTR_NIP49_TEXT_SIZE];
    for (auto _ : state)
        if (nostr_nip49_encrypt(k.sender.data(), password, sizeof password - 1, log_n, 2, text,
                                sizeof text) != 0)
            std::abort();
}
BENCHMARK(BM_Ncryptsec_Encrypt)->Unit(benchmark::kMillisecond);

void BM_Ncryptsec_Decrypt(benchmark::State &state) {
    const keys &k = the_keys();
    char text[NOSTR_NIP49_TEXT_SIZE];
    // Encrypted once before timing, since this costs a key derivation too; the loop measures
    // decryption alone.
    if (nostr_nip49_encrypt(k.sender.data(), password, sizeof password - 1, log_n, 2, text,
                            sizeof text) != 0)
        std::abort();
    unsigned char key[32];
    for (auto _ : state)
        if (nostr_nip49_decrypt(text, password, sizeof password - 1, key, nullptr, nullptr) != 0)
            std::abort();
}
BENCHMARK(BM_Ncryptsec_Decrypt)->Unit(benchmark::kMillisecond);

// Both scrypt references use this salt, so they derive from identical input.
const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void BM_Scrypt_OpenSSL(benchmark::State &state) {
    unsigned char out[32];
    // The 1 << 30 is the memory limit, 1 GiB. It must exceed the 64 MiB needed, or OpenSSL refuses
    // the parameters. Success is 1 here, not 0.
    for (auto _ : state)
        if (EVP_PBE_scrypt(password, sizeof password - 1, salt, sizeof salt, 1u << log_n, 8, 1,
                           std::uint64_t{1} << 30, out, sizeof out) != 1)
            std::abort();
}
BENCHMARK(BM_Scrypt_OpenSSL)->Unit(benchmark::kMillisecond);

void BM_Scrypt_Libsodium(benchmark::State &state) {
    // A return of 1 means libsodium was already initialized, so only a negative result is a
    // failure.
    if (sodium_init() < 0) std::abort();
    unsigned char out[32];
    // The low-level call takes the cost, block size and parallelism directly, which lets it run
    // with the same 65536, 8 and 1 as the OpenSSL benchmark.
    for (auto _ : state)
        if (crypto_pwhash_scryptsalsa208sha256_ll(reinterpret_cast<const unsigned char *>(password),
                                                  sizeof password - 1, salt, sizeof salt,
                                                  1u << log_n, 8, 1, out, sizeof out) != 0)
            std::abort();
}
BENCHMARK(BM_Scrypt_Libsodium)->Unit(benchmark::kMillisecond);

} // namespace
