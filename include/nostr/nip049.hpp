// C++ layer over nostr/nip049.h: secret keys encrypted under a password
// (ncryptsec). Part of nostr.hpp, which includes it; it may also be included
// on its own. Nothing here throws, apart from the standard containers' own
// allocation failures.
#ifndef NOSTR_NIP049_HPP
#define NOSTR_NIP049_HPP

#include "nostr/core.hpp"

#include <string>
#include <string_view>

#include "nostr/nip049.h"

namespace nostr::nip49 {

// The ncryptsec text of private_key under password (UTF-8, no NUL), with a
// fresh salt and nonce. log_n: 1 to NOSTR_NIP49_MAX_LOG_N; key_security: one
// of NOSTR_NIP49_KEY_INSECURE, _SECURE, _UNKNOWN.
inline result<std::string> encrypt(span32 private_key, std::string_view password,
                                   unsigned log_n = NOSTR_NIP49_DEFAULT_LOG_N,
                                   int key_security = NOSTR_NIP49_KEY_UNKNOWN) {
    char text[NOSTR_NIP49_TEXT_SIZE];
    const int rc = nostr_nip49_encrypt(private_key.data(), detail::text_or_empty(password),
                                       password.size(), log_n, key_security, text, sizeof text);
    if (rc != NOSTR_SUCCESS) return status{rc};
    return std::string(text);
}

// What an ncryptsec text holds. The key is wiped when the value goes.
struct decrypted {
    bytes<32> private_key{};
    int key_security = NOSTR_NIP49_KEY_UNKNOWN;
    unsigned log_n = 0;

    decrypted() noexcept = default;
    decrypted(decrypted &&other) noexcept
        : private_key(other.private_key), key_security(other.key_security), log_n(other.log_n) {
        detail::secure_wipe(other.private_key.data(), other.private_key.size());
    }
    decrypted &operator=(decrypted &&) = delete;
    decrypted(const decrypted &) = delete;
    ~decrypted() { detail::secure_wipe(private_key.data(), private_key.size()); }
};

// The key of an ncryptsec text. Codes: -50 not an ncryptsec, -51 another
// version, -52 a wrong password (or an altered text), -53 a cost above the
// library's limit, -1 a password that is not UTF-8 or holds a NUL.
inline result<decrypted> decrypt(std::string_view text, std::string_view password) {
    if (detail::has_nul(text)) return status{NOSTR_ERROR_NIP49_INVALID_FORMAT};
    const std::string copy(text);
    decrypted out;
    const int rc =
        nostr_nip49_decrypt(copy.c_str(), detail::text_or_empty(password), password.size(),
                            out.private_key.data(), &out.key_security, &out.log_n);
    if (rc != NOSTR_SUCCESS) return status{rc};
    return out;
}

} // namespace nostr::nip49

#endif // NOSTR_NIP049_HPP
