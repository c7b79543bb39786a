// Constant-time check under valgrind's memcheck. Every secret input is marked
// undefined before the call; memcheck then reports each conditional jump and
// each memory address that depends on it. Values that are public by design
// are marked defined again, each with the reason. Outputs are marked defined
// after a call only so that the test itself can compare them.
//
// Run: valgrind --error-exitcode=1 build/<dir>/bin/nostr_ct_test
// Natively the marks do nothing and the test only checks the results.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <secp256k1.h>
#include <secp256k1_ecdh.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>
#include <valgrind/memcheck.h>

#include "internal/declassify.hpp"
#include "internal/test_seams.hpp"
#include "nip019/entity.hpp"
#include "nostr/nostr.h"

namespace {

void secret(const void *p, std::size_t n) {
    (void)VALGRIND_MAKE_MEM_UNDEFINED(p, n);
}
void declassify(const void *p, std::size_t n) {
    (void)VALGRIND_MAKE_MEM_DEFINED(p, n);
}

int failures = 0;

void expect(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

// A result code, declassified: whether an operation on a secret succeeded is
// what the caller is told, and it acts on it openly.
int result(int r) {
    declassify(&r, sizeof r);
    return r;
}

} // namespace

// libsecp256k1 is built without its own valgrind declassification, so its
// public results are declared here, at the library's boundary.
extern "C" {

int __real_secp256k1_ec_seckey_verify(const secp256k1_context *, const unsigned char *);
int __real_secp256k1_ec_pubkey_create(const secp256k1_context *, secp256k1_pubkey *,
                                      const unsigned char *);
int __real_secp256k1_keypair_create(const secp256k1_context *, secp256k1_keypair *,
                                    const unsigned char *);
int __real_secp256k1_ec_seckey_tweak_add(const secp256k1_context *, unsigned char *,
                                         const unsigned char *);
int __real_secp256k1_schnorrsig_sign32(const secp256k1_context *, unsigned char *,
                                       const unsigned char *, const secp256k1_keypair *,
                                       const unsigned char *);
int __real_secp256k1_ecdh(const secp256k1_context *, unsigned char *, const secp256k1_pubkey *,
                          const unsigned char *, secp256k1_ecdh_hash_function, void *);

// Validity of a private key: public, an invalid key is refused openly.
int __wrap_secp256k1_ec_seckey_verify(const secp256k1_context *ctx, const unsigned char *seckey) {
    return result(__real_secp256k1_ec_seckey_verify(ctx, seckey));
}

// A public key is public.
int __wrap_secp256k1_ec_pubkey_create(const secp256k1_context *ctx, secp256k1_pubkey *pubkey,
                                      const unsigned char *seckey) {
    const int r = result(__real_secp256k1_ec_pubkey_create(ctx, pubkey, seckey));
    declassify(pubkey, sizeof *pubkey);
    return r;
}

// A keypair holds the secret scalar in its first 32 bytes (libsecp256k1's
// layout) and the public key after it; only the public half is declassified.
int __wrap_secp256k1_keypair_create(const secp256k1_context *ctx, secp256k1_keypair *keypair,
                                    const unsigned char *seckey) {
    const int r = result(__real_secp256k1_keypair_create(ctx, keypair, seckey));
    declassify(keypair->data + 32, sizeof keypair->data - 32);
    return r;
}

// Whether a tweak gave a valid key: BIP-32 reports an invalid child openly.
int __wrap_secp256k1_ec_seckey_tweak_add(const secp256k1_context *ctx, unsigned char *seckey,
                                         const unsigned char *tweak) {
    return result(__real_secp256k1_ec_seckey_tweak_add(ctx, seckey, tweak));
}

// A signature is published.
int __wrap_secp256k1_schnorrsig_sign32(const secp256k1_context *ctx, unsigned char *sig64,
                                       const unsigned char *msg32, const secp256k1_keypair *keypair,
                                       const unsigned char *aux_rand32) {
    const int r =
        result(__real_secp256k1_schnorrsig_sign32(ctx, sig64, msg32, keypair, aux_rand32));
    declassify(sig64, 64);
    return r;
}

// Success of ECDH: public (the private key was valid); the secret stays secret.
int __wrap_secp256k1_ecdh(const secp256k1_context *ctx, unsigned char *output,
                          const secp256k1_pubkey *pubkey, const unsigned char *seckey,
                          secp256k1_ecdh_hash_function hashfp, void *data) {
    return result(__real_secp256k1_ecdh(ctx, output, pubkey, seckey, hashfp, data));
}

} // extern "C"

namespace {

// Each check runs twice, on defined and on secret inputs, and compares.
unsigned char key[32] = {0x5c, 0x0e, 0x8a, 0x3b, 0x17, 0xd4, 0xf6, 0x2e, 0x9b, 0x08, 0x5c,
                         0x7d, 0x3a, 0x1f, 0x46, 0xe2, 0xb9, 0xd0, 0x7c, 0x5a, 0x8e, 0x3f,
                         0x1b, 0x6d, 0x40, 0x2c, 0x9e, 0x7a, 0x5b, 0x8d, 0x1f, 0x30};

template <class F> void twice_equal(const char *what, std::size_t out_len, F run) {
    unsigned char plain[256] = {};
    unsigned char marked[256] = {};
    const int r_plain = run(plain, false);
    const int r_marked = result(run(marked, true));
    declassify(marked, out_len);
    expect(r_plain == 0 && r_marked == 0, what);
    expect(std::memcmp(plain, marked, out_len) == 0, what);
}

} // namespace

int main() {
    // The library's own points where a secret-derived value is public by design
    // (each says why at the call) are declassified through this hook.
    nostr::detail::set_declassify_hook(&declassify);
    if (nostr_init() != NOSTR_SUCCESS) {
        std::fprintf(stderr, "nostr_init failed\n");
        return 1;
    }
    unsigned char hash[32];
    for (int i = 0; i < 32; ++i)
        hash[i] = static_cast<unsigned char>(0xa0 + i);

    twice_equal("x-only public key", 32, [](unsigned char *out, bool mark) {
        unsigned char k[32];
        std::memcpy(k, key, 32);
        if (mark) secret(k, 32);
        const int r = nostr_ec_public_key_from_private_key(k, out);
        declassify(out, 32); // the public key
        return r;
    });

    twice_equal("Schnorr signature", 64, [&](unsigned char *out, bool mark) {
        unsigned char k[32];
        std::memcpy(k, key, 32);
        if (mark) secret(k, 32);
        return nostr_schnorr_sign(k, hash, out);
    });

    twice_equal("ECDH", 32, [](unsigned char *out, bool mark) {
        unsigned char peer_secret[32];
        std::memcpy(peer_secret, key, 32);
        peer_secret[31] ^= 0x55;
        unsigned char peer[32];
        if (nostr_ec_public_key_from_private_key(peer_secret, peer) != 0) return -1;
        unsigned char k[32];
        std::memcpy(k, key, 32);
        if (mark) secret(k, 32);
        return ecdh_shared_secret(k, peer, out);
    });

    twice_equal("hex of a private key", 65, [](unsigned char *out, bool mark) {
        unsigned char k[32];
        std::memcpy(k, key, 32);
        if (mark) secret(k, 32);
        nostr_bytes_to_hex(k, 32, reinterpret_cast<char *>(out));
        return 0;
    });

    twice_equal("nsec of a private key", NOSTR_NIP19_KEY_TEXT_SIZE,
                [](unsigned char *out, bool mark) {
                    unsigned char k[32];
                    std::memcpy(k, key, 32);
                    if (mark) secret(k, 32);
                    return nostr_nip19_encode_key("nsec", k, reinterpret_cast<char *>(out),
                                                  NOSTR_NIP19_KEY_TEXT_SIZE);
                });

    // The data part of an nsec is secret, its prefix is not. Through the
    // typed core, whose texts carry their length: strlen would look at
    // every byte of a C string.
    twice_equal("private key of an nsec", 32, [](unsigned char *out, bool mark) {
        char text[NOSTR_NIP19_KEY_TEXT_SIZE];
        if (nostr_nip19_encode_key("nsec", key, text, sizeof text) != 0) return -1;
        if (mark) secret(text + 5, 58);
        nostr::detail::nip19::payload decoded;
        if (!nostr::detail::nip19::decode_text({text, 63}, decoded)) return -1;
        std::memcpy(out, decoded.bytes.data(), 32);
        return decoded.type == nostr::detail::nip19::entity_type::nsec && decoded.size == 32 ? 0
                                                                                             : -1;
    });

    for (const std::size_t key_len :
         {std::size_t{20}, std::size_t{64}, std::size_t{65}, std::size_t{200}}) {
        twice_equal("HMAC-SHA256", 32, [&](unsigned char *out, bool mark) {
            unsigned char k[200];
            unsigned char data[100];
            std::memset(k, 0x0b, sizeof k);
            std::memset(data, 0xdd, sizeof data);
            if (mark) {
                secret(k, sizeof k);
                secret(data, sizeof data);
            }
            return nostr_hmac_sha256(k, key_len, data, sizeof data, out);
        });
        twice_equal("HMAC-SHA512", 64, [&](unsigned char *out, bool mark) {
            unsigned char k[200];
            unsigned char data[150];
            std::memset(k, 0x0b, sizeof k);
            std::memset(data, 0xdd, sizeof data);
            if (mark) {
                secret(k, sizeof k);
                secret(data, sizeof data);
            }
            return nostr_hmac_sha512(k, key_len, data, sizeof data, out);
        });
    }

    twice_equal("PBKDF2-HMAC-SHA512", 128, [](unsigned char *out, bool mark) {
        unsigned char password[] = "legal winner thank year wave sausage worth useful";
        unsigned char salt[] = "mnemonicTREZOR";
        if (mark) {
            secret(password, sizeof password);
            secret(salt, sizeof salt);
        }
        return nostr_pbkdf2_hmac_sha512(password, sizeof password - 1, salt, sizeof salt - 1, 64,
                                        out, 128);
    });

    twice_equal("RFC 6979 nonce", 32, [&](unsigned char *out, bool mark) {
        unsigned char k[32];
        std::memcpy(k, key, 32);
        if (mark) secret(k, 32);
        return nostr_rfc6979_generate_k(k, hash, out);
    });

    // BIP-32: the seed, then every private key and chain code, are secret;
    // public keys are public.
    twice_equal("BIP-32 path", sizeof(nostr_bip32_key), [](unsigned char *out, bool mark) {
        unsigned char seed[32];
        for (int i = 0; i < 32; ++i)
            seed[i] = static_cast<unsigned char>(i * 7 + 1);
        if (mark) secret(seed, sizeof seed);
        nostr_bip32_key master{};
        if (result(nostr_bip32_key_from_seed(seed, sizeof seed, &master)) != 0) return -1;
        const std::uint32_t path[] = {0x8000002cu, 0x80000507u, 0x80000000u, 0, 7};
        nostr_bip32_key derived{};
        const int r = nostr_bip32_derive_path(&master, path, 5, &derived);
        std::memcpy(out, &derived, sizeof derived);
        return r;
    });

    // Event creation: the key flows only into key derivation and signing.
    twice_equal("signed event", 128, [](unsigned char *out, bool mark) {
        unsigned char k[32];
        std::memcpy(k, key, 32);
        if (mark) secret(k, 32);
        cJSON *event = nostr_create_and_sign_event(1, "hello", nullptr, k, 1700000000);
        if (event == nullptr) return -1;
        const char *sig = cJSON_GetStringValue(cJSON_GetObjectItem(event, "sig"));
        const int r = sig != nullptr && std::strlen(sig) == 128 ? 0 : -1;
        if (r == 0) std::memcpy(out, sig, 128);
        cJSON_Delete(event);
        return r;
    });

    // NIP-44: the conversation key from a secret key; a message under a secret
    // conversation key. The MAC verdict and the length prefix are the only
    // values the library declassifies, each public by design.
    twice_equal("NIP-44 conversation key", 32, [](unsigned char *out, bool mark) {
        unsigned char k[32];
        std::memcpy(k, key, 32);
        if (mark) secret(k, 32);
        const unsigned char peer[32] = {0x79, 0xbe, 0x66, 0x7e, 0xf9, 0xdc, 0xbb, 0xac,
                                        0x55, 0xa0, 0x62, 0x95, 0xce, 0x87, 0x0b, 0x07,
                                        0x02, 0x9b, 0xfc, 0xdb, 0x2d, 0xce, 0x28, 0xd9,
                                        0x59, 0xf2, 0x81, 0x5b, 0x16, 0xf8, 0x17, 0x98};
        return nostr_nip44_conversation_key(k, peer, out);
    });
    static const unsigned char nonce[32] = {7};
    static char payload[256];
    twice_equal("NIP-44 payload", 132, [](unsigned char *out, bool mark) {
        unsigned char k[32];
        unsigned char text[] = "a secret message";
        std::memcpy(k, key, 32);
        if (mark) {
            secret(k, 32);
            secret(text, sizeof text);
        }
        char *p = nullptr;
        const int r = nostr_nip44_encrypt(k, nonce, text, sizeof text, &p);
        if (r != 0) return r;
        std::memcpy(out, p, 132);
        std::memcpy(payload, p, 132);
        std::free(p);
        return 0;
    });
    twice_equal("NIP-44 decryption", 17, [](unsigned char *out, bool mark) {
        unsigned char k[32];
        std::memcpy(k, key, 32);
        if (mark) secret(k, 32);
        unsigned char *p = nullptr;
        std::size_t n = 0;
        int r = nostr_nip44_decrypt(k, payload, 132, &p, &n);
        if (r == 0) {
            std::memcpy(out, p, n);
            std::free(p);
        }
        // A MAC that does not match: refused, with nothing decrypted.
        k[0] ^= 1;
        if (result(nostr_nip44_decrypt(k, payload, 132, &p, &n)) !=
            NOSTR_ERROR_NIP44_DECRYPT_FAILED)
            r = -1;
        return r;
    });

    twice_equal("hex to a private key", 32, [](unsigned char *out, bool mark) {
        char text[65];
        nostr_bytes_to_hex(key, 32, text);
        if (mark) secret(text, 64);
        return nostr_hex_to_bytes(text, out, 32);
    });

    twice_equal("HKDF-SHA256", 100, [](unsigned char *out, bool mark) {
        unsigned char ikm[32];
        std::memcpy(ikm, key, 32);
        unsigned char salt[] = "salt";
        unsigned char info[] = "info";
        if (mark) secret(ikm, sizeof ikm);
        return nostr_hkdf(salt, sizeof salt - 1, ikm, sizeof ikm, info, sizeof info - 1, out, 100);
    });

    // BIP-39: the entropy and every sentence are secret; only the results
    // (valid or not) and the length of a text are public.
    static char sentence[NOSTR_BIP39_MNEMONIC_SIZE];
    for (const std::size_t entropy_len : {std::size_t{16}, std::size_t{32}}) {
        twice_equal("BIP-39 sentence of entropy", NOSTR_BIP39_MNEMONIC_SIZE,
                    [&](unsigned char *out, bool mark) {
                        unsigned char entropy[32];
                        std::memcpy(entropy, key, 32);
                        if (mark) secret(entropy, entropy_len);
                        const int r =
                            nostr_bip39_mnemonic_from_bytes(entropy, entropy_len, sentence);
                        std::memcpy(out, sentence, sizeof sentence);
                        declassify(sentence, sizeof sentence); // the next checks mark it anew
                        return r;
                    });
        twice_equal("BIP-39 validation and checksum", 0, [&](unsigned char *, bool mark) {
            char text[NOSTR_BIP39_MNEMONIC_SIZE];
            std::memcpy(text, sentence, sizeof text);
            if (mark) secret(text, std::strlen(sentence));
            int r = result(nostr_bip39_mnemonic_validate(text)) == 0 ? 0 : -1;
            if (result(nostr_bip39_mnemonic_check(text)) != 0) r = -1;
            // A wrong last word: listed, but its checksum is off.
            std::memcpy(text, sentence, sizeof text);
            char *last = std::strrchr(text, ' ') + 1;
            std::strcpy(last, std::strcmp(last, "zoo") == 0 ? "abandon" : "zoo");
            const std::size_t len = std::strlen(text);
            if (mark) secret(text, len);
            if (result(nostr_bip39_mnemonic_check(text)) == 0) r = -1;
            return r;
        });
        twice_equal("BIP-39 seed", 64, [&](unsigned char *out, bool mark) {
            char text[NOSTR_BIP39_MNEMONIC_SIZE];
            std::memcpy(text, sentence, sizeof text);
            char passphrase[] = "TREZOR";
            if (mark) {
                secret(text, std::strlen(sentence));
                secret(passphrase, 6);
            }
            return nostr_bip39_mnemonic_to_seed(text, passphrase, out, 64);
        });
    }

    nostr_cleanup();
    if (failures != 0) return 1;
    std::printf("constant-time checks ran: all results as expected\n");
    return 0;
}
