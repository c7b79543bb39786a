// The subcommands. Each takes the arguments after its own name and returns
// the exit status.
#pragma once

#include <span>

namespace nostr_tool {

int run_verify(std::span<char *const> args);
int run_event(std::span<char *const> args);
int run_key(std::span<char *const> args);
int run_key_public(std::span<char *const> args);
int run_key_from_mnemonic(std::span<char *const> args);
int run_key_generate(std::span<char *const> args);
int run_id(std::span<char *const> args);
int run_encode(std::span<char *const> args);
int run_decode(std::span<char *const> args);
int run_filter(std::span<char *const> args);
int run_nip05(std::span<char *const> args);
int run_encrypt(std::span<char *const> args);
int run_decrypt(std::span<char *const> args);

} // namespace nostr_tool
