#include <nostr/nostr_raii.hpp>

#include <nostr/nostr.hpp>
