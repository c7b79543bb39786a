// Stack copies of the adapter's opaque values in libsecp256k1's own types.
#pragma once

#include <cstring>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>

#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_secp256k1.h"

namespace nostr::detail {

static_assert(sizeof(nostr_secp256k1_pubkey) == sizeof(secp256k1_pubkey));
static_assert(sizeof(nostr_secp256k1_xonly_pubkey) == sizeof(secp256k1_xonly_pubkey));
static_assert(sizeof(nostr_secp256k1_keypair) == sizeof(secp256k1_keypair));

// The libsecp256k1 type behind each adapter type, and whether it holds a secret.
template <class Adapter> struct lib_type;
template <> struct lib_type<nostr_secp256k1_pubkey> {
    using type = secp256k1_pubkey;
    static constexpr bool secret = false;
};
template <> struct lib_type<nostr_secp256k1_xonly_pubkey> {
    using type = secp256k1_xonly_pubkey;
    static constexpr bool secret = false;
};
template <> struct lib_type<nostr_secp256k1_keypair> {
    using type = secp256k1_keypair;
    static constexpr bool secret = true;
};

// An adapter value copied into libsecp256k1's own type, so the caller's byte
// array needs no alignment of its own. Keypair copies hold the private key and
// are wiped when the scope ends.
template <class Adapter> class lib_local {
  public:
    using value_type = typename lib_type<Adapter>::type;

    lib_local() noexcept = default;
    explicit lib_local(const Adapter &from) noexcept { std::memcpy(&value_, &from, sizeof value_); }
    lib_local(const lib_local &) = delete;
    lib_local &operator=(const lib_local &) = delete;
    ~lib_local() {
        if constexpr (lib_type<Adapter>::secret) secure_wipe(&value_, sizeof value_);
    }

    value_type *get() noexcept { return &value_; }
    void copy_to(Adapter &to) const noexcept { std::memcpy(&to, &value_, sizeof to); }

  private:
    value_type value_{};
};

} // namespace nostr::detail
