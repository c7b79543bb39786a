// One side of a negentropy (protocol version 1) reconciliation over a sealed
// storage. The messages are those of the protocol's reference implementation
// for the same records, byte for byte: 16 buckets per split range, id lists
// for ranges under 32 records, the shortest separating bounds, and with a
// frame size limit, output cut once it passes the limit less 200 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nip077/items.hpp"
#include "nip077/varint.hpp"

namespace nostr::detail::nip077 {

constexpr std::uint8_t protocol_version = 0x61;
constexpr std::uint64_t min_frame_size_limit = 4096;

using id_list = heap_vector<id_t>;

enum class outcome {
    ok,
    malformed,           // not a well-formed version 1 message
    unsupported_version, // the initiator got another protocol version
};

class session {
  public:
    // frame_size_limit: 0 for none, else at least min_frame_size_limit (the
    // caller checks). The storage must stay sealed and alive.
    session(const storage &records, std::uint64_t frame_size_limit) noexcept
        : records_(records), frame_size_limit_(frame_size_limit) {}

    // The initiator's first message.
    void initiate(message_bytes &out);

    // The initiator's step: appends to have the ids this side has and the
    // other lacks, to need those the other has and this side lacks, and
    // writes the next message to out; out is left empty when reconciliation
    // is complete.
    outcome reconcile(byte_view query, message_bytes &out, id_list &have, id_list &need);

    // The responder's answer to a message. A message of another protocol
    // version (0x60..0x6f) is answered with the version byte alone.
    outcome respond(byte_view query, message_bytes &out);

  private:
    struct bound {
        item at;
        std::size_t id_len = 0;
    };

    outcome run(byte_view query, message_bytes &out, id_list *have, id_list *need);
    void split_range(std::size_t lower, std::size_t upper, const bound &upper_bound,
                     message_bytes &o);
    void put_bound(message_bytes &o, const bound &b);
    bool decode_bound(reader &in, bound &b);
    bool exceeded(std::size_t n) const noexcept {
        return frame_size_limit_ != 0 && n > frame_size_limit_ - 200;
    }

    const storage &records_;
    std::uint64_t frame_size_limit_;
    std::uint64_t last_in_ = 0, last_out_ = 0;
};

} // namespace nostr::detail::nip077
