// Proof-of-work search: the event text split at its nonce, the SHA-256 state
// of the whole blocks before the nonce, and a worker that hashes candidates
// from that state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <cjson/cJSON.h>

#include "crypto/sha2_internal.hpp"

namespace nostr::detail {

// Leading zero bits of a 32-byte hash, 0..256.
int leading_zero_bits(const unsigned char *hash32) noexcept;

// nostr_pow_check for a non-null event and known flags.
int check_pow(const cJSON *event, int min_difficulty, unsigned flags) noexcept;

// The canonical text of an event as head + nonce + tail. The whole 64-byte
// blocks of head are absorbed once; only the rest of head (under 64 bytes),
// the nonce and the tail are hashed for each candidate.
struct nonce_template {
    sha256_state midstate;
    std::uint64_t absorbed = 0; // bytes of head in midstate
    std::string head_rest;
    std::string tail;
};

// Throws std::bad_alloc.
nonce_template make_nonce_template(std::string_view head, std::string_view tail);

// Walks the nonces first, first + 1, ... for one thread: the decimal digits are
// counted up in place in a buffer laid out as head_rest + nonce + tail.
class nonce_worker {
  public:
    // first must leave room for counter_digits digits of counting without
    // changing its width; see first_nonce. Throws std::bad_alloc.
    nonce_worker(const nonce_template &t, std::uint64_t first);

    // The nonce of thread t: (t + 1) * 10^12, so each thread counts 10^12
    // nonces of a fixed width.
    static std::uint64_t first_nonce(unsigned thread) noexcept;

    // Hashes the current candidate into hash32 and steps to the next nonce.
    // False once the thread's range is used up (no hash written).
    bool next(unsigned char *hash32) noexcept;

    // The nonce whose hash next() wrote last.
    std::string_view last_nonce() const noexcept { return last_; }
    // Bytes hashed for each candidate, after the midstate.
    std::size_t candidate_size() const noexcept { return buffer_.size(); }
    std::size_t changing_size() const noexcept { return buffer_.size() - digits_at_; }

  private:
    static constexpr std::size_t counter_digits = 12;

    const nonce_template &t_;
    std::string buffer_;
    std::size_t digits_at_;
    std::size_t digits_len_;
    std::string last_;
    bool exhausted_ = false;
};

} // namespace nostr::detail
