#include <nostr/nostr_raii.hpp>

#include <nostr/nostr.hpp>
#include <nostr/relay_client.hpp>
