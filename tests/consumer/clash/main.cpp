// The program's own functions under two of the names libnostr first used
// without a prefix. They mean something else here, and they must win for the
// program's own calls, while the library and nostr.hpp keep theirs. The third
// old name, base64_decode, is the library's: it is in the same object as the
// other two, so a static link works only because those are weak.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nostr/nostr.hpp>

extern "C" size_t base64_encode(const unsigned char *, size_t, char *out, size_t out_size) {
    if (out_size >= 4) std::memcpy(out, "own", 4);
    return 3;
}
extern "C" int ecdh_shared_secret(const unsigned char *, const unsigned char *,
                                  unsigned char *secret) {
    std::memset(secret, 0x77, 32);
    return 0;
}

namespace {

int failures = 0;

void expect(bool ok, const char *what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

} // namespace

int main() {
    nostr::library library;
    if (!library) return 1;

    // The program's calls reach the program's functions: the clash is real.
    char own[8];
    const unsigned char abc[] = {'a', 'b', 'c'};
    expect(base64_encode(abc, 3, own, sizeof own) == 3 && std::strcmp(own, "own") == 0,
           "the program's base64_encode");
    unsigned char old_name[3];
    expect(base64_decode("YWJj", old_name) == 3 && std::memcmp(old_name, abc, 3) == 0,
           "the library's base64_decode");

    // The library's own names and nostr.hpp give the library's results.
    char text[8];
    expect(nostr_base64_encode(abc, 3, text, sizeof text) == 4 && std::strcmp(text, "YWJj") == 0,
           "nostr_base64_encode");
    unsigned char back[3];
    expect(nostr_base64_decode("YWJj", back) == 3 && std::memcmp(back, abc, 3) == 0,
           "nostr_base64_decode");
    expect(nostr::to_base64(abc) == "YWJj", "nostr::to_base64");
    const auto decoded = nostr::from_base64("YWJj");
    expect(decoded && decoded->size() == 3 && std::memcmp(decoded->data(), abc, 3) == 0,
           "nostr::from_base64");

    nostr::bytes<32> a, b;
    a.fill(0x11);
    b.fill(0x22);
    const auto a_pub = nostr::public_key(a), b_pub = nostr::public_key(b);
    if (!a_pub || !b_pub) return 1;
    const auto ab = nostr::shared_secret(a, *b_pub), ba = nostr::shared_secret(b, *a_pub);
    nostr::bytes<32> bogus;
    bogus.fill(0x77);
    expect(ab && ba && *ab == *ba && *ab != bogus, "nostr::shared_secret");
    unsigned char secret[32];
    expect(ecdh_shared_secret(a.data(), b_pub->data(), secret) == 0 &&
               std::memcmp(secret, bogus.data(), 32) == 0,
           "the program's ecdh_shared_secret");
    expect(nostr_ecdh_shared_secret(a.data(), b_pub->data(), secret) == 0 && ab &&
               std::memcmp(secret, ab->data(), 32) == 0,
           "nostr_ecdh_shared_secret");

    // Inside the library: NIP-04 encodes with Base64 and agrees on a secret.
    const char message[] = "clash";
    char *content = nullptr;
    unsigned char *plain = nullptr;
    size_t plain_len = 0;
    expect(nostr_nip04_encrypt(a.data(), b_pub->data(),
                               reinterpret_cast<const unsigned char *>(message), 5,
                               &content) == 0 &&
               nostr_nip04_decrypt(b.data(), a_pub->data(), content, std::strlen(content), &plain,
                                   &plain_len) == 0 &&
               plain_len == 5 && std::memcmp(plain, message, 5) == 0,
           "NIP-04 inside the library");
    std::free(content);
    std::free(plain);

    std::printf("libnostr %s: %s\n", NOSTR_VERSION_STRING, failures == 0 ? "Success" : "failed");
    return failures == 0 ? 0 : 1;
}
