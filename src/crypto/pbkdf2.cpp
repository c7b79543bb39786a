// PBKDF2 with HMAC-SHA512 (RFC 8018 section 5.2), whole 64-byte blocks only.
//
// The password's ipad and opad blocks are absorbed once per call; every
// iteration then resumes from those two states and costs one inner and one
// outer compression on a block that already carries the padding.
#include "crypto/pbkdf2.hpp"

#include <cstdint>
#include <cstring>

#include "crypto/byte_order.hpp"
#include "crypto/hmac_key.hpp"
#include "internal/heap.hpp"
#include "internal/stack_wipe.hpp"
#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_utils.h"

namespace nostr::detail {
namespace {

constexpr std::size_t block_size = sha512_digest::block_size;   // 128
constexpr std::size_t digest_size = sha512_digest::digest_size; // 64
// RFC 8018 step 1: the block index is a 32-bit number.
constexpr std::uint64_t max_blocks = 0xffffffffu;

struct hmac_states {
    sha512_state inner; // after K0 ^ ipad
    sha512_state outer; // after K0 ^ opad
};

void absorb_key(const unsigned char *password, std::size_t password_len, hmac_states &keyed) {
    unsigned char pad[block_size];
    wipe_guard wipe_pad(pad);
    hmac_key_block<sha512_digest>(password, password_len, pad);
    xor_bytes(pad, hmac_ipad);
    sha512_init(keyed.inner);
    sha512_blocks(keyed.inner, pad, 1);
    xor_bytes(pad, hmac_ipad ^ hmac_opad);
    sha512_init(keyed.outer);
    sha512_blocks(keyed.outer, pad, 1);
}

// A 64-byte message that follows one absorbed pad block, already padded as the
// last block of a 192-byte message: bytes 0..63 the message, then 0x80, then
// zeros and the bit length 1536.
struct padded_digest_block {
    unsigned char bytes[block_size];

    padded_digest_block() noexcept {
        std::memset(bytes, 0, sizeof bytes);
        bytes[digest_size] = 0x80;
        store_be64(bytes + block_size - 8, (block_size + digest_size) * 8);
    }
    void set(const sha512_state &s) noexcept {
        for (int w = 0; w < 8; ++w)
            store_be64(bytes + 8 * w, s.h[w]);
    }
};

// s = the state of HMAC over `block`, from the given pad state.
void compress_from(const sha512_state &pad_state, const padded_digest_block &block,
                   sha512_state &s) {
    s = pad_state;
    sha512_blocks(s, block.bytes, 1);
}

// Stores T_i = U_1 ^ ... ^ U_c for the message salt || INT(i) into out64.
void derive_block(const hmac_states &keyed, const unsigned char *message, std::size_t message_len,
                  int iterations, unsigned char *out64) {
    padded_digest_block u;
    sha512_state s;
    std::uint64_t t[8];
    wipe_guard wipe_u(u);
    wipe_guard wipe_s(s);
    wipe_guard wipe_t(t);

    // U_1 = HMAC(password, salt || INT(i)).
    s = keyed.inner;
    const std::size_t full = message_len / block_size * block_size;
    sha512_blocks(s, message, full / block_size);
    sha512_finish(s, message + full, message_len - full, block_size + full, u.bytes);
    compress_from(keyed.outer, u, s);
    for (int w = 0; w < 8; ++w)
        t[w] = s.h[w];

    // U_j = HMAC(password, U_{j-1}).
    for (int j = 1; j < iterations; ++j) {
        u.set(s);
        compress_from(keyed.inner, u, s);
        u.set(s);
        compress_from(keyed.outer, u, s);
        for (int w = 0; w < 8; ++w)
            t[w] ^= s.h[w];
    }
    for (int w = 0; w < 8; ++w)
        store_be64(out64 + 8 * w, t[w]);
}

} // namespace

bool pbkdf2_hmac_sha512(byte_view password, byte_view salt, int iterations,
                        byte_buffer out) noexcept {
    if (iterations <= 0 || out.empty() || out.size() % digest_size != 0) return false;
    const std::size_t blocks = out.size() / digest_size;
    if (blocks > max_blocks) return false;
    std::size_t message_len = 0;
    if (!checked_add(salt.size(), 4, message_len)) return false;

    // salt || INT(i), reused for every block.
    secure_bytes message(message_len);
    if (!message) return false;
    if (!salt.empty()) std::memcpy(message.data(), salt.data(), salt.size());

    hmac_states keyed;
    wipe_guard wipe_keyed(keyed);
    absorb_key(password.data(), password.size(), keyed);

    for (std::size_t i = 1; i <= blocks; ++i) {
        store_be32(message.data() + salt.size(), static_cast<std::uint32_t>(i));
        derive_block(keyed, message.data(), message_len, iterations,
                     out.data() + (i - 1) * digest_size);
    }
    // The compressions' working variables held the midstates.
    wipe_dead_stack<hash_stack_bytes>();
    return true;
}

} // namespace nostr::detail

extern "C" int nostr_pbkdf2_hmac_sha512(const unsigned char *password, size_t password_len,
                                        const unsigned char *salt, size_t salt_len, int iterations,
                                        unsigned char *out, size_t out_len) {
    using namespace nostr::detail;
    if (password == nullptr || salt == nullptr || out == nullptr) return -1;
    return pbkdf2_hmac_sha512(view_of(password, password_len), view_of(salt, salt_len), iterations,
                              buffer_of(out, out_len))
               ? 0
               : -1;
}
