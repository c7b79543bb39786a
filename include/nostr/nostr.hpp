// C++20 layer over the libnostr C API, header-only: owners for what the
// library hands out and typed byte strings. Every call goes to the C function
// of its family; the layer only refuses what those functions cannot carry
// (texts with an embedded NUL).
//
// Usable with -fno-exceptions: nothing here throws; failures come back as
// values (std::optional, bool, nostr::status). As everywhere in C++, the
// standard containers returned (std::string, std::vector) allocate, and an
// allocation failure there follows the standard library's rules.
#ifndef NOSTR_HPP
#define NOSTR_HPP

#if __cplusplus < 202002L
#error "nostr/nostr.hpp needs C++20 (-std=c++20, or link the CMake target nostr::cpp)"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"

namespace nostr {

template <std::size_t N> using bytes = std::array<unsigned char, N>;
using byte_span = std::span<const unsigned char>;
// 32-byte inputs: private keys, x-only public keys, hashes.
using span32 = std::span<const unsigned char, 32>;
using span64 = std::span<const unsigned char, 64>;

// The bytes of a text, for the hashing functions.
inline byte_span byte_view(std::string_view text) noexcept {
    return {reinterpret_cast<const unsigned char *>(text.data()), text.size()};
}

namespace detail {

// The C functions refuse NULL even with length 0, and an empty span may have
// no storage at all.
inline const unsigned char *data_or_empty(byte_span s) noexcept {
    static constexpr unsigned char none = 0;
    return s.data() != nullptr ? s.data() : &none;
}

// The C functions read NUL-terminated texts, which would silently stop at an
// embedded NUL; such texts are refused instead.
inline bool has_nul(std::string_view text) noexcept {
    return text.find('\0') != std::string_view::npos;
}

// The adapter refuses every call while no context exists, so a valid key
// tells whether the library is started.
inline bool started() noexcept {
    bytes<32> one{};
    one[31] = 1;
    return nostr_secp256k1_ec_seckey_verify(one.data()) == 1;
}

} // namespace detail

// ---- Result codes ----

// A result code of the event checks and of nostr_init, with its message.
class status {
  public:
    constexpr status() noexcept = default;
    constexpr explicit status(int code) noexcept : code_(code) {}

    constexpr int code() const noexcept { return code_; }
    constexpr bool ok() const noexcept { return code_ == NOSTR_SUCCESS; }
    constexpr explicit operator bool() const noexcept { return ok(); }
    // Static text from the library's table; "Unknown error" for other codes.
    const char *message() const noexcept { return nostr_strerror(code_); }

    friend constexpr bool operator==(status, status) noexcept = default;

  private:
    int code_ = NOSTR_SUCCESS;
};

// ---- Lifecycle ----

inline status init() noexcept {
    return status{nostr_init()};
}
inline void cleanup() noexcept {
    nostr_cleanup();
}

// The version of the library linked at run time.
inline std::string_view version() noexcept {
    return nostr_version();
}

// Starts the library for the guard's lifetime. Only the guard that actually
// started it shuts it down, so nested guards are harmless. Like nostr_init,
// it must not overlap with any other library call.
class library {
  public:
    library() noexcept : was_started_(detail::started()), status_(init()) {}
    library(const library &) = delete;
    library &operator=(const library &) = delete;
    ~library() {
        if (!was_started_ && status_.ok()) cleanup();
    }

    nostr::status status() const noexcept { return status_; }
    explicit operator bool() const noexcept { return status_.ok(); }

  private:
    bool was_started_;
    nostr::status status_;
};

// ---- JSON owners ----

// A text printed by cJSON, released with cJSON_free.
class json_text {
  public:
    json_text() noexcept = default;
    explicit json_text(char *adopt) noexcept : text_(adopt) {}

    explicit operator bool() const noexcept { return text_ != nullptr; }
    // "" when empty (printing failed).
    const char *c_str() const noexcept { return text_ ? text_.get() : ""; }
    std::string_view view() const noexcept { return c_str(); }
    char *release() noexcept { return text_.release(); }

  private:
    detail::json_text text_;
};

// A cJSON tree, released with cJSON_Delete.
class json {
  public:
    json() noexcept = default;
    explicit json(cJSON *adopt) noexcept : tree_(adopt) {}

    static std::optional<json> parse(std::string_view text) noexcept {
        cJSON *tree = cJSON_ParseWithLength(text.data(), text.size());
        if (tree == nullptr) return std::nullopt;
        return json{tree};
    }

    explicit operator bool() const noexcept { return tree_ != nullptr; }
    cJSON *get() const noexcept { return tree_.get(); }
    cJSON *release() noexcept { return tree_.release(); }

    json_text print() const noexcept { return json_text{tree_ ? cJSON_Print(get()) : nullptr}; }
    json_text print_unformatted() const noexcept {
        return json_text{tree_ ? cJSON_PrintUnformatted(get()) : nullptr};
    }

  private:
    detail::json_ptr tree_;
};

// ---- Events ----

inline status validate_event_structure(const cJSON *event) noexcept {
    return status{nostr_validate_event_structure(event)};
}
inline status verify_event_signature(const cJSON *event) noexcept {
    return status{nostr_verify_event_signature(event)};
}
inline status validate_event(const cJSON *event) noexcept {
    return status{nostr_validate_event(event)};
}
// The one to use on received text: it also sees what a parsed tree hides.
inline status validate_event_text(std::string_view text) noexcept {
    return status{nostr_validate_event_text(text.data(), text.size())};
}

// An owned event object. It is whatever tree it was given: validate() judges it.
class event {
  public:
    explicit event(json tree) noexcept : tree_(std::move(tree)) {}

    // Parses a text; nullopt when it is not JSON. The event is not checked.
    static std::optional<event> parse(std::string_view text) noexcept {
        std::optional<json> tree = json::parse(text);
        if (!tree) return std::nullopt;
        return event{std::move(*tree)};
    }

    const cJSON *get() const noexcept { return tree_.get(); }
    cJSON *release() noexcept { return tree_.release(); }

    status validate() const noexcept { return validate_event(get()); }
    status validate_structure() const noexcept { return validate_event_structure(get()); }
    status verify_signature() const noexcept { return verify_event_signature(get()); }

    json_text print() const noexcept { return tree_.print(); }
    json_text print_unformatted() const noexcept { return tree_.print_unformatted(); }

    // String members, found as the library finds them; "" when absent or not a string.
    std::string_view id() const noexcept { return string_member("id"); }
    std::string_view pubkey() const noexcept { return string_member("pubkey"); }
    std::string_view content() const noexcept { return string_member("content"); }
    std::string_view sig() const noexcept { return string_member("sig"); }

  private:
    std::string_view string_member(const char *name) const noexcept {
        const char *value = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(get(), name));
        return value != nullptr ? value : "";
    }

    json tree_;
};

// Creates and signs an event (nostr_create_and_sign_event). tags: NULL means
// [], and the caller's tree is copied; created_at 0 means now. nullopt on any
// failure, and for content holding a NUL, which the C API cannot carry.
inline std::optional<event> create_event(span32 private_key, int kind, std::string_view content,
                                         const cJSON *tags = nullptr, std::time_t created_at = 0) {
    if (detail::has_nul(content)) return std::nullopt;
    const std::string text(content);
    cJSON *created =
        nostr_create_and_sign_event(kind, text.c_str(), tags, private_key.data(), created_at);
    if (created == nullptr) return std::nullopt;
    return event{json{created}};
}

// ---- Hex ----

inline std::string to_hex(byte_span data) {
    std::string hex(2 * data.size(), '\0');
    // Writes the terminating NUL at hex[size()], which std::string allows.
    if (!data.empty()) nostr_bytes_to_hex(data.data(), data.size(), hex.data());
    return hex;
}

namespace detail {

// Decodes the 2 * n digits of hex into out through a small wiped stack buffer
// that holds each piece NUL-terminated for the C function: the text may be a
// secret key, so no copy of it is left on the heap. After false, out is wiped.
inline bool decode_hex(std::string_view hex, unsigned char *out, std::size_t n) noexcept {
    constexpr std::size_t piece = 32; // bytes per call
    char digits[2 * piece + 1];
    wipe_range_guard wipe_digits(digits, sizeof digits);
    for (std::size_t done = 0; done < n; done += piece) {
        const std::size_t take = n - done < piece ? n - done : piece;
        std::memcpy(digits, hex.data() + 2 * done, 2 * take);
        digits[2 * take] = '\0'; // an embedded NUL makes the piece too short: refused
        if (nostr_hex_to_bytes(digits, out + done, take) != 0) {
            secure_wipe(out, n);
            return false;
        }
    }
    return true;
}

} // namespace detail

// Either case; nullopt for an odd length or a non-hex character.
inline std::optional<std::vector<unsigned char>> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::vector<unsigned char> out(hex.size() / 2);
    if (!detail::decode_hex(hex, out.data(), out.size())) return std::nullopt;
    return out;
}

// Exactly 2*N hex digits, for keys, hashes and signatures: from_hex<32>(text).
template <std::size_t N> std::optional<bytes<N>> from_hex(std::string_view hex) {
    static_assert(N > 0);
    if (hex.size() != 2 * N) return std::nullopt;
    bytes<N> out{};
    if (!detail::decode_hex(hex, out.data(), N)) return std::nullopt;
    return out;
}

// ---- SHA-2 and HMAC ----

inline bytes<32> sha256(byte_span data) noexcept {
    bytes<32> hash{};
    nostr_sha256(detail::data_or_empty(data), data.size(), hash.data());
    return hash;
}

inline bytes<64> sha512(byte_span data) noexcept {
    bytes<64> hash{};
    nostr_sha512(detail::data_or_empty(data), data.size(), hash.data());
    return hash;
}

inline bytes<32> hmac_sha256(byte_span key, byte_span data) noexcept {
    bytes<32> mac{};
    nostr_hmac_sha256(detail::data_or_empty(key), key.size(), detail::data_or_empty(data),
                      data.size(), mac.data());
    return mac;
}

inline bytes<64> hmac_sha512(byte_span key, byte_span data) noexcept {
    bytes<64> mac{};
    nostr_hmac_sha512(detail::data_or_empty(key), key.size(), detail::data_or_empty(data),
                      data.size(), mac.data());
    return mac;
}

// ---- Base64 ----

inline std::string to_base64(byte_span data) {
    if (data.empty()) return {};
    std::string text(data.size() / 3 * 4 + (data.size() % 3 != 0 ? 4 : 0), '\0');
    base64_encode(data.data(), data.size(), text.data(), text.size() + 1);
    return text;
}

// The library's lenient decoder (pads optional); nullopt for a refused text.
inline std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
    if (text.empty()) return std::vector<unsigned char>{};
    if (detail::has_nul(text)) return std::nullopt;
    const std::string copy(text);
    std::vector<unsigned char> out(text.size() / 4 * 3 + (text.size() % 4 != 0 ? 3 : 0));
    const std::size_t n = base64_decode(copy.c_str(), out.data());
    if (n == 0) return std::nullopt;
    out.resize(n);
    return out;
}

// ---- Keys, BIP-340 signatures, ECDH (need a started library) ----

inline bool is_private_key(span32 private_key) noexcept {
    return nostr_ec_private_key_verify(private_key.data()) == 0;
}

// The x-only public key.
inline std::optional<bytes<32>> public_key(span32 private_key) noexcept {
    bytes<32> key{};
    if (nostr_ec_public_key_from_private_key(private_key.data(), key.data()) != 0)
        return std::nullopt;
    return key;
}

// Deterministic BIP-340 signature over a 32-byte hash.
inline std::optional<bytes<64>> sign(span32 private_key, span32 hash) noexcept {
    bytes<64> signature{};
    if (nostr_schnorr_sign(private_key.data(), hash.data(), signature.data()) != 0)
        return std::nullopt;
    return signature;
}

// BIP-340 verification against an x-only public key.
inline bool verify(span64 signature, span32 hash, span32 public_key) noexcept {
    nostr_secp256k1_xonly_pubkey key;
    return nostr_secp256k1_xonly_pubkey_parse(&key, public_key.data()) == 1 &&
           nostr_secp256k1_schnorrsig_verify(signature.data(), hash.data(), &key) == 1;
}

// Raw x coordinate of private_key times the peer's x-only key.
inline std::optional<bytes<32>> shared_secret(span32 private_key, span32 peer_public_key) noexcept {
    bytes<32> secret{};
    if (ecdh_shared_secret(private_key.data(), peer_public_key.data(), secret.data()) != 0)
        return std::nullopt;
    return secret;
}

// ---- BIP-39 and NIP-06 ----

// 16..32 bytes of entropy as English words (the word counts of the C function).
inline std::optional<std::string> mnemonic_from_entropy(byte_span entropy) {
    char words[NOSTR_BIP39_MNEMONIC_MAX_BYTES];
    detail::wipe_range_guard wipe_words(words, sizeof words);
    if (nostr_bip39_mnemonic_from_bytes(detail::data_or_empty(entropy), entropy.size(), words) != 0)
        return std::nullopt;
    return std::string(words);
}

// A Nostr key pair. The private key is wiped when the value is destroyed.
struct key_pair {
    bytes<32> private_key;
    bytes<32> public_key; // x-only
    ~key_pair() { detail::secure_wipe(private_key.data(), private_key.size()); }
};

// The NIP-06 key at m/44'/1237'/account'/0/0 of a BIP-39 mnemonic. nullopt
// when the mnemonic is not valid, account is 2^31 or more, a text holds a NUL,
// or the library is not started. The seed and the derived key records are wiped.
inline std::optional<key_pair>
nip06_key(std::string_view mnemonic, std::string_view passphrase = {}, std::uint32_t account = 0) {
    constexpr std::uint32_t hardened = NOSTR_BIP32_HARDENED;
    if (account >= hardened || detail::has_nul(mnemonic) || detail::has_nul(passphrase))
        return std::nullopt;
    std::string words(mnemonic);
    std::string salt_text(passphrase);
    detail::wipe_range_guard wipe_words(words.data(), words.size());
    detail::wipe_range_guard wipe_salt_text(salt_text.data(), salt_text.size());
    if (nostr_bip39_mnemonic_validate(words.c_str()) != 0) return std::nullopt;

    unsigned char seed[NOSTR_BIP39_SEED_BYTES];
    nostr_bip32_key master;
    nostr_bip32_key derived;
    detail::wipe_range_guard wipe_seed(seed, sizeof seed);
    detail::wipe_range_guard wipe_master(&master, sizeof master);
    detail::wipe_range_guard wipe_derived(&derived, sizeof derived);
    const std::uint32_t path[] = {44 | hardened, 1237 | hardened, account | hardened, 0, 0};
    if (nostr_bip39_mnemonic_to_seed(words.c_str(), salt_text.c_str(), seed, sizeof seed) != 0 ||
        nostr_bip32_key_from_seed(seed, sizeof seed, &master) != 0 ||
        nostr_bip32_derive_path(&master, path, std::size(path), &derived) != 0)
        return std::nullopt;

    std::optional<key_pair> keys{std::in_place};
    std::memcpy(keys->private_key.data(), derived.private_key, 32);
    // The compressed key without its parity byte is the x-only key.
    std::memcpy(keys->public_key.data(), derived.public_key + 1, 32);
    return keys;
}

} // namespace nostr

// NIP-19 entities (nostr::nip19), kept in a header of their own.
#include "nostr/nip019.hpp"

#endif // NOSTR_HPP
