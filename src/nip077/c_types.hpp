// The C API's storage type, shared with the modules that read a caller's
// storage through the typed core.
#pragma once

#include "nip077/items.hpp"

struct nostr_negentropy_storage {
    nostr::detail::nip077::storage records;
};
