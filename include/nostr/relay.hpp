// The former name of nostr/protocol.hpp (filters, the subscription index,
// protocol messages, kind rules and proof of work), kept for the programs
// that include it.
#ifndef NOSTR_RELAY_HPP
#define NOSTR_RELAY_HPP

#include "nostr/protocol.hpp"

#endif // NOSTR_RELAY_HPP
