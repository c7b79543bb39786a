// libnostr from C++: derive a NIP-06 key, create and print a signed event,
// validate it, and check its signature with the key helpers.
#include <cstdio>

#include "nostr/nostr.hpp"

namespace {

constexpr const char *mnemonic =
    "leader monkey parrot ring guide accident before fence cannon height naive bean";

} // namespace

int main() {
    std::printf("libnostr %s\n", nostr_version());
    nostr::library library;
    if (!library) {
        std::fprintf(stderr, "libnostr did not start: %s\n", library.status().message());
        return 1;
    }

    std::optional<nostr::key_pair> keys = nostr::nip06::key(mnemonic);
    if (!keys) {
        std::fprintf(stderr, "NIP-06 derivation failed\n");
        return 1;
    }
    std::printf("NIP-06 public key: %s\n", nostr::to_hex(keys->public_key).c_str());

    std::optional<nostr::json> tags = nostr::json::parse(R"([["t","nostr"]])");
    std::optional<nostr::event> event = nostr::create_event(
        keys->private_key, 1, "Hello from C++", tags ? tags->get() : nullptr, 1700000000);
    if (!event) {
        std::fprintf(stderr, "event creation failed\n");
        return 1;
    }
    std::printf("%s\n", event->print().c_str());

    const nostr::status status = event->validate();
    std::printf("validation: %d %s\n", status.code(), status.message());

    // The same check by hand: the signature is over the 32-byte ID.
    const auto id = nostr::from_hex<32>(event->id());
    const auto sig = nostr::from_hex<64>(event->sig());
    const bool verified = id && sig && nostr::verify(*sig, *id, keys->public_key);
    std::printf("signature over the ID: %s\n", verified ? "verified" : "rejected");

    return status && verified ? 0 : 1;
}
