// Standard output of every command. All of it goes through stdio's stdout;
// these helpers keep track of whether it was written, so that a failed write
// (a full disk, a closed pipe) is never reported as success.
#pragma once

#include <cstdint>
#include <string_view>

namespace nostr_tool {

// Exit status when the reader of standard output went away (a pipe into
// `head`): quiet, and the status a shell reports for a program that SIGPIPE
// ended, so that `set -o pipefail` scripts still see the cut.
inline constexpr int exit_broken_pipe = 141;

// Called once at start-up: a closed pipe then fails the write with EPIPE
// instead of killing the process in the middle of a line.
void ignore_sigpipe();

// Buffered writes to standard output. False when this or an earlier write
// failed; once one has failed the rest are not attempted, so that loops can
// simply stop on the first false.
bool write_out(std::string_view text);
bool print_out(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Writes text straight to standard output, past stdio's buffer, so that no
// copy of a secret stays behind in it. Flushes earlier buffered output first.
// False when this or an earlier write failed.
bool write_stdout_unbuffered(std::string_view text);

// True once a write to standard output failed.
bool output_failed();

// Flushes and closes standard output, after the command returned `status`.
// Returns status when everything was written; exit_broken_pipe, quietly, when
// the reader had gone away; otherwise exit_error after one line on standard
// error, "nostr COMMAND: cannot write standard output: REASON".
int finish_output(std::string_view command, int status);

} // namespace nostr_tool
