// The C++ vocabulary that libnostr's sources, nostr.hpp and the nostr tool
// share: owners for cJSON trees and printed texts, and guards that wipe
// secrets on every way out of a scope. Header-only; nothing here throws or
// allocates.
#ifndef NOSTR_RAII_HPP
#define NOSTR_RAII_HPP

#include <cstddef>
#include <cstring>
#include <memory>

#include <string.h> // explicit_bzero

#include <cjson/cJSON.h>

namespace nostr::detail {

// ---- Wiping ----

// Stores that the compiler cannot drop, for keys, seeds and secret texts.
inline void secure_wipe(void *p, std::size_t n) noexcept {
    if (p != nullptr && n != 0) explicit_bzero(p, n);
}

// Wipes one object (a key array, a state struct) when the scope ends.
template <class T> class wipe_guard {
  public:
    explicit wipe_guard(T &obj) noexcept : obj_(obj) {}
    wipe_guard(const wipe_guard &) = delete;
    wipe_guard &operator=(const wipe_guard &) = delete;
    ~wipe_guard() { secure_wipe(&obj_, sizeof(T)); }

  private:
    T &obj_;
};

// Wipes a byte range when the scope ends.
class wipe_range_guard {
  public:
    wipe_range_guard(void *p, std::size_t n) noexcept : p_(p), n_(n) {}
    wipe_range_guard(const wipe_range_guard &) = delete;
    wipe_range_guard &operator=(const wipe_range_guard &) = delete;
    ~wipe_range_guard() { secure_wipe(p_, n_); }

  private:
    void *p_;
    std::size_t n_;
};

// ---- cJSON owners ----

struct json_deleter {
    void operator()(cJSON *item) const noexcept { cJSON_Delete(item); }
};
// A cJSON tree, released with cJSON_Delete.
using json_ptr = std::unique_ptr<cJSON, json_deleter>;

// Texts printed by cJSON come from cJSON's allocator (malloc unless a caller
// installed hooks), so they go back through cJSON_free.
struct json_text_deleter {
    void operator()(char *text) const noexcept { cJSON_free(text); }
};
// A text printed by cJSON.
using json_text = std::unique_ptr<char, json_text_deleter>;

// Wipes every string value of item, its siblings and their children.
inline void wipe_json_strings(cJSON *item) noexcept {
    for (; item != nullptr; item = item->next) {
        if (item->valuestring != nullptr)
            secure_wipe(item->valuestring, std::strlen(item->valuestring));
        wipe_json_strings(item->child);
    }
}

// A cJSON tree that holds secrets (an nsec's hex): its strings are wiped
// before it is released.
struct secret_json_deleter {
    void operator()(cJSON *item) const noexcept {
        if (item != nullptr) wipe_json_strings(item);
        cJSON_Delete(item);
    }
};
using secret_json_ptr = std::unique_ptr<cJSON, secret_json_deleter>;

} // namespace nostr::detail

#endif // NOSTR_RAII_HPP
