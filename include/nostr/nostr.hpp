// C++20 layer over the libnostr C API, header-only: this header includes all
// of it. Its parts may also be included on their own; each includes the core
// (nostr/core.hpp), never this header.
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

// Owners, byte strings, result codes, start-up, hex.
#include "nostr/core.hpp"

// Events, signers, NIP-44 and NIP-04.
#include "nostr/event.hpp"

// Hashes, Base64, keys and signatures, BIP-39 and NIP-06.
#include "nostr/crypto.hpp"

// NIP-05 identifiers.
#include "nostr/nip005.hpp"

// NIP-19 entities (nostr::nip19), kept in a header of their own.
#include "nostr/nip019.hpp"

// Filters, the subscription index, protocol messages, kind rules and proof of
// work (protocol.hpp).
#include "nostr/protocol.hpp"

// NIP-10 threads, NIP-65 relay lists and NIP-98 HTTP authorization.
#include "nostr/nip010.hpp"
#include "nostr/nip065.hpp"
#include "nostr/nip098.hpp"

// Encrypted secret keys (nostr::nip49).
#include "nostr/nip049.hpp"

// Gift wraps and private direct messages (nostr::nip59, nostr::nip17).
#include "nostr/nip059.hpp"

// NIP-77 negentropy set reconciliation (nip077.hpp).
#include "nostr/nip077.hpp"

#endif // NOSTR_HPP
