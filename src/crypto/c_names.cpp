// The unprefixed C names of Base64 and ECDH, kept for their callers as thin
// aliases of nostr_base64_encode, nostr_base64_decode and
// nostr_ecdh_shared_secret. They are weak, so that a program or another
// library that defines a function of the same name wins without a clash at
// link time; the library never calls these names (its code calls its internal
// functions, and a shared libnostr binds its own calls with
// -Bsymbolic-functions), so it works the same either way.
#include "nostr/nostr_utils.h"

extern "C" __attribute__((weak)) size_t base64_encode(const unsigned char *data, size_t len,
                                                      char *out, size_t out_size) {
    return nostr_base64_encode(data, len, out, out_size);
}

extern "C" __attribute__((weak)) size_t base64_decode(const char *text, unsigned char *out) {
    return nostr_base64_decode(text, out);
}

extern "C" __attribute__((weak)) int ecdh_shared_secret(const unsigned char *private_key32,
                                                        const unsigned char *peer_public_key32,
                                                        unsigned char *shared_secret32) {
    return nostr_ecdh_shared_secret(private_key32, peer_public_key32, shared_secret32);
}
