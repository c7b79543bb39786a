/*
 * Fills a buffer from getrandom, which may return fewer bytes than asked, so the loop continues
 * from the count reached.
 */
#include "utils/os_random.hpp"

#include <cerrno>

#include <sys/random.h>

#include "nostr/nostr_raii.hpp"

namespace nostr::detail {

bool os_random(byte_buffer out) noexcept {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        // Zero counts as failure too, since it would leave filled unchanged and the loop endless.
        if (got <= 0) {
            secure_wipe(out.data(), out.size());
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace nostr::detail
