/*
 * Makes private keys by rejection: 32 bytes are drawn until the curve check accepts them, and only
 * then copied to the caller. The C entry point supplies os_random as the source. The check also
 * fails while the library is not started, so every draw is then refused and the call ends in
 * failure.
 */
#include "nostr_secp256k1/key_generate.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <sys/random.h>

#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_utils.h"
#include "nostr_secp256k1/curve.hpp"

namespace nostr::detail {

namespace {
// Many more than a working source ever needs.
constexpr int max_draws = 8;
} // namespace

bool os_random(std::span<std::uint8_t> out) noexcept {
    while (!out.empty()) {
        ssize_t got = getrandom(out.data(), out.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        // getrandom may give fewer bytes than asked: 20 of 32 leave a span of 12 for the next
        // round.
        out = out.subspan(static_cast<std::size_t>(got));
    }
    return true;
}

bool generate_private_key(std::span<std::uint8_t, 32> key, random_fill fill) noexcept {
    std::array<std::uint8_t, 32> draw{};
    wipe_guard draw_wipe(draw);
    for (int i = 0; i < max_draws; ++i) {
        if (!fill(draw)) return false;
        if (private_key_valid(draw)) {
            std::memcpy(key.data(), draw.data(), draw.size());
            return true;
        }
    }
    return false;
}

} // namespace nostr::detail

extern "C" int nostr_ec_private_key_generate(unsigned char *private_key32) {
    if (private_key32 == nullptr) return -1;
    return nostr::detail::generate_private_key(std::span<std::uint8_t, 32>(private_key32, 32),
                                               nostr::detail::os_random)
               ? 0
               : -1;
}
