// The C++ vocabulary that libnostr's sources, nostr.hpp and programs share:
// owners for cJSON trees, guards that wipe secrets on every way out of a
// scope, and the readers of JSON text that they all use. Header-only; nothing
// here throws. The library's sources name these nostr::detail::, where the
// owner of printed texts (detail::json_text) stays: programs use the class
// nostr::json_text (nostr/core.hpp).
#ifndef NOSTR_RAII_HPP
#define NOSTR_RAII_HPP

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

#include <string.h> // explicit_bzero

#include <cjson/cJSON.h>

namespace nostr {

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

// ---- JSON text ----

// JSON's white space (RFC 8259): space, tab, line feed and carriage return.
constexpr bool is_json_space(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

constexpr bool only_json_space(const char *begin, const char *end) noexcept {
    for (; begin < end; ++begin)
        if (!is_json_space(*begin)) return false;
    return true;
}

// The one JSON value a text holds, with nothing but white space around it.
// Null when the text is not JSON, holds more than one value (`{} junk`), or
// memory runs out: cJSON alone stops after the first value and ignores the rest.
inline json_ptr parse_json_value(std::string_view text) noexcept {
    const char *end = nullptr;
    json_ptr value(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false));
    const char *text_end = text.data() + text.size();
    if (!value || end == nullptr || end < text.data() || end > text_end ||
        !only_json_space(end, text_end))
        return nullptr;
    return value;
}

// Moves an owned item into object under name, or into array. cJSON adopts an
// item only when the add succeeds; otherwise the owner still frees it. False
// for a null item or a failed add. Owner is json_ptr or secret_json_ptr.
template <class Owner> bool add_item(cJSON *object, const char *name, Owner item) noexcept {
    if (!item || !cJSON_AddItemToObject(object, name, item.get())) return false;
    item.release();
    return true;
}
template <class Owner> bool append_item(cJSON *array, Owner item) noexcept {
    if (!item || !cJSON_AddItemToArray(array, item.get())) return false;
    item.release();
    return true;
}

// Appends the tag [values...] to the array tags; false when memory runs out.
inline bool append_tag(cJSON *tags, std::initializer_list<const char *> values) noexcept {
    json_ptr tag(cJSON_CreateArray());
    if (!tag) return false;
    for (const char *v : values)
        if (!append_item(tag.get(), json_ptr(cJSON_CreateString(v)))) return false;
    return append_item(tags, std::move(tag));
}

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

} // namespace nostr

namespace nostr::detail {

using nostr::add_item;
using nostr::append_item;
using nostr::append_tag;
using nostr::is_json_space;
using nostr::json_deleter;
using nostr::json_ptr;
using nostr::only_json_space;
using nostr::parse_json_value;
using nostr::secret_json_deleter;
using nostr::secret_json_ptr;
using nostr::secure_wipe;
using nostr::wipe_guard;
using nostr::wipe_json_strings;
using nostr::wipe_range_guard;

// Texts printed by cJSON come from cJSON's allocator (malloc unless a caller
// installed hooks), so they go back through cJSON_free.
struct json_text_deleter {
    void operator()(char *text) const noexcept { cJSON_free(text); }
};
// A text printed by cJSON.
using json_text = std::unique_ptr<char, json_text_deleter>;

} // namespace nostr::detail

#endif // NOSTR_RAII_HPP
