// Reading secrets (keys, mnemonics) without leaving copies behind: fixed
// buffers wiped on every way out, never a growing string.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "nostr/nostr_raii.hpp"

namespace nostr_tool {

// Text read from a secret source, wiped when it goes.
template <std::size_t Capacity> struct secret_text {
    std::array<char, Capacity> bytes{};
    std::size_t size = 0;

    secret_text() = default;
    secret_text(const secret_text &) = delete;
    secret_text &operator=(const secret_text &) = delete;
    ~secret_text() { nostr::secure_wipe(bytes.data(), bytes.size()); }
    std::string_view view() const { return {bytes.data(), size}; }
};

struct secret_key {
    std::array<unsigned char, 32> bytes{};

    secret_key() = default;
    secret_key(const secret_key &) = delete;
    secret_key &operator=(const secret_key &) = delete;
    ~secret_key() { nostr::secure_wipe(bytes.data(), bytes.size()); }
};

enum class read_status { ok, too_long, error };

// Marks the process not dumpable (no core file, no ptrace by the same user)
// from now on: it holds a secret. Called by every function here that reads one.
void keep_secrets_out_of_dumps();

// Reads fd to its end into buf (at most cap bytes). At a terminal it reads
// one line with echo off, after showing prompt on standard error.
read_status read_secret_input(int fd, char *buf, std::size_t cap, std::size_t &size,
                              const char *prompt);

template <std::size_t Capacity>
read_status read_secret_input(int fd, secret_text<Capacity> &text, const char *prompt) {
    return read_secret_input(fd, text.bytes.data(), Capacity, text.size, prompt);
}

// Decodes 64 hex characters or an nsec (whitespace around them, such as a
// trailing newline, allowed) into a valid
// secp256k1 secret key. The message on failure names `source`, never the text.
bool parse_secret_key(std::string_view text, const std::string &source, secret_key &key,
                      std::string &error);

// The secret key in the file at path: a trailing newline and spaces are
// allowed. Warns on standard error when group or others can read the file.
bool load_secret_key_file(std::string_view path, secret_key &key, std::string &error);

// True when NOSTR_SECRET_KEY is set and not empty.
bool secret_key_in_environment();

// The secret key on standard input (asked for with echo off at a terminal).
bool read_secret_key_stdin(secret_key &key, std::string &error);

// The secret key of `nostr event`: from sec_file when given, else from the
// environment variable NOSTR_SECRET_KEY (wiped and removed from the
// environment once read), else from standard input.
bool load_secret_key(std::optional<std::string_view> sec_file, secret_key &key, std::string &error);

} // namespace nostr_tool
