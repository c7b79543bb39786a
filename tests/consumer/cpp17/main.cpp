// A C++17 program over the C API of an installed libnostr.
#include <cstdio>
#include <cstring>

#include <nostr/nostr.h>

// Signs an event through the C API, validates it, and exits with 0 only if versions, start-up and
// validation all succeed.
static_assert(__cplusplus == 201703L, "the C API must not change the host's C++ standard");

int main() {
    if (std::strcmp(nostr_version(), NOSTR_VERSION_STRING) != 0) return 1;
    if (nostr_init() != NOSTR_SUCCESS) return 1;
    unsigned char private_key[32];
    std::memset(private_key, 0x11, sizeof private_key);
    cJSON *event = nostr_create_and_sign_event(1, "consumer", nullptr, private_key, 1700000000);
    // Kept in an int, so the event can be freed before the outcome is printed.
    const int result = nostr_validate_event(event);
    cJSON_Delete(event);
    nostr_cleanup();
    std::printf("libnostr %s: %s\n", nostr_version(), nostr_strerror(result));
    return result == NOSTR_SUCCESS ? 0 : 1;
}
