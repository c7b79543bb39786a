// The typed core of NIP-59. The C functions of nostr/nip059.h check their
// arguments, draw the one-time key and the times, and call these.
#pragma once

#include <cstddef>
#include <ctime>
#include <string_view>

#include <cjson/cJSON.h>

#include "internal/heap.hpp"
#include "internal/types.hpp"
#include "nostr/nostr_raii.hpp"

namespace nostr::detail::nip59 {

// Every item of tags is an array of UTF-8 strings.
bool tags_are_strings(const cJSON *tags) noexcept;

// NOSTR_SUCCESS, or NOSTR_ERROR_NIP59_INVALID_RUMOR for anything but an
// unsigned event whose id is its ID.
int check_rumor(const cJSON *rumor) noexcept;

// A time drawn evenly from the two days before now; false when the random
// source fails.
bool random_past(std::time_t now, std::time_t &out) noexcept;

struct wrap_request {
    const cJSON *rumor = nullptr;
    int wrap_kind = 1059;
    const char *relay_hint = nullptr;  // may be null
    const cJSON *extra_tags = nullptr; // may be null
    std::time_t seal_time = 0;
    std::time_t wrap_time = 0;
};

// The keys are valid; one_time is the wrap's key.
int gift_wrap(const wrap_request &request, private_key_in sender, public_key_in recipient,
              private_key_in one_time, json_ptr &wrap) noexcept;

// The wrap of a seal (checked by the caller) under one_time.
int wrap_seal(const cJSON *seal, private_key_in one_time, public_key_in recipient,
              const wrap_request &request, json_ptr &wrap) noexcept;

// NIP-44 of an event's text (a seal or a rumor) to the holder of public_key,
// with a fresh nonce; the conversation key is wiped.
int encrypt_event(const cJSON *event, private_key_in private_key, public_key_in public_key,
                  heap_ptr<char> &payload) noexcept;

// The decrypted content of event (a seal's or a wrap's) under the
// conversation key of private_key and the event's author, into size bytes
// the caller wipes; the conversation key is wiped. NOSTR_SUCCESS, -3, or
// fails (any other code) when it does not decrypt.
int decrypt_content(const cJSON *event, private_key_in private_key, heap_ptr<unsigned char> &bytes,
                    std::size_t &size) noexcept;

// The layers of unwrap, for decryption done elsewhere (a remote signer).
int check_wrap(const cJSON *wrap) noexcept;
int check_seal(const cJSON *seal) noexcept;
int open_seal(std::string_view text, secret_json_ptr &seal) noexcept;
int open_rumor(std::string_view text, const cJSON *seal, secret_json_ptr &rumor,
               byte_array<32> &sender) noexcept;

int unwrap(const cJSON *wrap, private_key_in recipient, json_ptr &rumor,
           byte_array<32> &sender) noexcept;

} // namespace nostr::detail::nip59
