// Passwords of encrypted secret keys (NIP-49): from a file, or asked for at
// the terminal with echo off. Held in wiped buffers only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "secret.hpp"

namespace nostr_tool {

// Room for a long passphrase.
inline constexpr std::size_t password_capacity = 1024;
using password_text = secret_text<password_capacity>;

// The environment variable naming a password file, for every command that
// meets an ncryptsec without a --password-file of its own.
inline constexpr char password_file_variable[] = "NOSTR_PASSWORD_FILE";

// The password: from file (its first line, without the line end) when given,
// else from the file NOSTR_PASSWORD_FILE names, else asked for on the
// controlling terminal after prompt (twice, when confirm, and both must
// match). False, with error set, when none can be had.
bool read_password(std::optional<std::string_view> file, const char *prompt, bool confirm,
                   password_text &password, std::string &error);

} // namespace nostr_tool
