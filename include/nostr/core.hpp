// The core of the C++20 layer over the libnostr C API, header-only: owners
// for what the library hands out, typed byte strings, result codes, start-up,
// cJSON owners and hex. Every other part of the layer includes this header
// (the events part, nostr/event.hpp, among them); a program includes
// nostr/nostr.hpp for all of it. Every call goes to the C function of its
// family; the layer only refuses what those functions cannot carry (texts
// with an embedded NUL).
//
// Usable with -fno-exceptions: nothing here throws; failures come back as
// values (std::optional, bool, nostr::status). As everywhere in C++, the
// standard containers returned (std::string, std::vector) allocate, and an
// allocation failure there follows the standard library's rules.
#ifndef NOSTR_CORE_HPP
#define NOSTR_CORE_HPP

#if __cplusplus < 202002L
#error "the C++ layer of libnostr needs C++20 (-std=c++20, or link the CMake target nostr::cpp)"
#endif

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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

// A value, or the code of the failure that left none: where std::optional
// says only "nothing", a result keeps why.
template <class T> class result {
  public:
    result(T value) noexcept(std::is_nothrow_move_constructible_v<T>) : value_(std::move(value)) {}
    // failure is a failing code; a success code given here reads as -1, so
    // that a result without a value never claims success.
    result(nostr::status failure) noexcept
        : status_(failure.ok() ? nostr::status{NOSTR_ERROR_INVALID_INPUT} : failure) {}

    bool ok() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return ok(); }
    // Success when there is a value, else the failure.
    nostr::status status() const noexcept { return status_; }
    int code() const noexcept { return status_.code(); }

    // The value; only when ok().
    T &value() &noexcept { return *value_; }
    const T &value() const &noexcept { return *value_; }
    T &&value() &&noexcept { return std::move(*value_); }
    T &operator*() &noexcept { return *value_; }
    const T &operator*() const &noexcept { return *value_; }
    T *operator->() noexcept { return &*value_; }
    const T *operator->() const noexcept { return &*value_; }

    // The value, dropping the code: for code written against std::optional.
    std::optional<T> to_optional() && { return std::move(value_); }

  private:
    std::optional<T> value_;
    nostr::status status_{};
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

    // The one JSON value of text: nullopt when it is not JSON or when anything
    // but white space follows the value.
    static std::optional<json> parse(std::string_view text) noexcept {
        detail::json_ptr tree = detail::parse_json_value(text);
        if (tree == nullptr) return std::nullopt;
        return json{tree.release()};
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
// ---- C texts and buffers ----

namespace detail {

// An empty view may have no storage; the C functions refuse NULL.
inline const char *text_or_empty(std::string_view text) noexcept {
    return text.data() != nullptr ? text.data() : "";
}

// A buffer handed out by the C API, wiped and freed however the scope ends.
struct c_buffer {
    void *p = nullptr;
    std::size_t n = 0;
    c_buffer() noexcept = default;
    c_buffer(const c_buffer &) = delete;
    c_buffer &operator=(const c_buffer &) = delete;
    ~c_buffer() {
        secure_wipe(p, n);
        std::free(p);
    }
};

} // namespace detail

} // namespace nostr

#endif // NOSTR_CORE_HPP
