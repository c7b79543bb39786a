#include "nostr_secp256k1/context.hpp"

#include <array>

#include <fcntl.h>
#include <unistd.h>

#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_secp256k1.h"

namespace nostr::detail {

secp256k1_context *g_ctx = nullptr;

namespace {
random_source g_random_source = nullptr;
// SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY.
constexpr unsigned int context_flags = 0x301;
static_assert(context_flags == (SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY));
} // namespace

random_source set_random_source(random_source source) noexcept {
    random_source previous = g_random_source;
    g_random_source = source;
    return previous;
}

} // namespace nostr::detail

using nostr::detail::g_ctx;

extern "C" int nostr_secp256k1_get_random_bytes(unsigned char *buf, size_t len) {
    if (buf == nullptr || len == 0) return 0;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t got = read(fd, buf, len);
    close(fd);
    return got >= 0 && static_cast<size_t>(got) == len ? 1 : 0;
}

extern "C" int nostr_secp256k1_context_create(void) {
    if (g_ctx != nullptr) return 1;
    g_ctx = secp256k1_context_create(nostr::detail::context_flags);
    if (g_ctx == nullptr) return 0;

    std::array<unsigned char, 32> seed{};
    nostr::detail::wipe_guard seed_wipe(seed);
    auto source = nostr::detail::g_random_source != nullptr ? nostr::detail::g_random_source
                                                            : nostr_secp256k1_get_random_bytes;
    if (source(seed.data(), seed.size()) == 1 &&
        secp256k1_context_randomize(g_ctx, seed.data()) == 1) {
        return 1;
    }
    // A context that was made but not randomized is never left behind.
    secp256k1_context_destroy(g_ctx);
    g_ctx = nullptr;
    return 0;
}

extern "C" void nostr_secp256k1_context_destroy(void) {
    if (g_ctx == nullptr) return;
    secp256k1_context_destroy(g_ctx);
    g_ctx = nullptr;
}
