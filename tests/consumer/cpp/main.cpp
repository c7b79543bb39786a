// A C++ program built against an installed libnostr with find_package, through
// the C++ header only.
#include <cstdio>

static_assert(__cplusplus >= 202002L, "nostr::cpp brings C++20");

#include <nostr/nostr.hpp>

int main() {
    if (nostr::version() != NOSTR_VERSION_STRING) return 1;
    nostr::library library;
    if (!library) return 1;

    nostr::bytes<32> private_key;
    private_key.fill(0x11);
    std::optional<nostr::event> event =
        nostr::create_event(private_key, 1, "consumer", nullptr, 1700000000);
    if (!event) return 1;
    const nostr::status status = event->validate();

    std::printf("libnostr %s: %s\n", NOSTR_VERSION_STRING, status.message());
    return status ? 0 : 1;
}
