// Negentropy messages of arbitrary bytes, as a relay receives them in NEG-MSG:
// the responder (with and without a frame size limit) and the initiator
// either refuse a message or answer it with a well-formed message that stays
// within the limit; a refused message leaves the responder able to answer a
// proper one exactly as a fresh session does.
#include <cstdint>
#include <vector>

#include "fuzz_support.hpp"
#include "nip077/session.hpp"

namespace {

namespace n77 = nostr::detail::nip077;

// 300 records on 5 timestamps, ids sharing prefixes so that bounds carry some.
const n77::storage &records() {
    static const n77::storage s = [] {
        n77::storage out;
        for (unsigned i = 0; i < 300; ++i) {
            std::uint8_t id[32] = {};
            id[0] = static_cast<std::uint8_t>(i % 7);
            id[1] = static_cast<std::uint8_t>(i * 13);
            id[31] = static_cast<std::uint8_t>(i);
            id[30] = static_cast<std::uint8_t>(i >> 8);
            out.add(100 + i % 5, nostr::detail::bytes_in<32>(id, 32));
        }
        out.seal();
        return out;
    }();
    return s;
}

// Our own messages always parse, as the other role would read them.
void check_reply(const n77::message_bytes &reply, std::uint64_t limit) {
    FUZZ_REQUIRE(!reply.empty() && reply[0] == n77::protocol_version);
    if (limit != 0) FUZZ_REQUIRE(reply.size() <= limit);
    n77::session reader(records(), 0);
    n77::message_bytes ignored;
    FUZZ_REQUIRE(reader.respond({reply.data(), reply.size()}, ignored) == n77::outcome::ok);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const nostr::detail::byte_view query(data, size);
    for (const std::uint64_t limit : {std::uint64_t{0}, n77::min_frame_size_limit}) {
        n77::session responder(records(), limit);
        n77::message_bytes reply;
        if (responder.respond(query, reply) == n77::outcome::ok) {
            check_reply(reply, limit);
        } else {
            // One fingerprint (of zeros) over everything.
            const std::uint8_t whole[4 + n77::fingerprint_bytes] = {0x61, 0, 0, 1};
            n77::message_bytes again, fresh;
            FUZZ_REQUIRE(responder.respond({whole, sizeof whole}, again) == n77::outcome::ok);
            n77::session other(records(), limit);
            FUZZ_REQUIRE(other.respond({whole, sizeof whole}, fresh) == n77::outcome::ok);
            FUZZ_REQUIRE(again == fresh);
        }
    }
    n77::session initiator(records(), n77::min_frame_size_limit);
    n77::message_bytes first, next;
    initiator.initiate(first);
    n77::id_list have, need;
    if (initiator.reconcile(query, next, have, need) == n77::outcome::ok && !next.empty())
        check_reply(next, n77::min_frame_size_limit);
    return 0;
}
