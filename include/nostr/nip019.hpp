// C++ layer over nostr/nip019.h: NIP-19 entities as a std::variant of small
// structs. Part of nostr.hpp, which includes it; it may also be included on
// its own. Like the rest of the layer nothing here throws, apart from the
// standard containers' own allocation failures.
#ifndef NOSTR_NIP019_HPP
#define NOSTR_NIP019_HPP

#include "nostr/core.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "nostr/nip019.h"

namespace nostr::nip19 {

struct npub {
    bytes<32> public_key;
    friend bool operator==(const npub &, const npub &) = default;
};

// A secret key: wiped when the value is destroyed.
struct nsec {
    bytes<32> secret_key{};
    nsec() noexcept = default;
    explicit nsec(const bytes<32> &key) noexcept : secret_key(key) {}
    nsec(const nsec &) noexcept = default;
    nsec &operator=(const nsec &) noexcept = default;
    ~nsec() { nostr::detail::secure_wipe(secret_key.data(), secret_key.size()); }
    friend bool operator==(const nsec &, const nsec &) = default;
};

struct note {
    bytes<32> event_id;
    friend bool operator==(const note &, const note &) = default;
};

struct nprofile {
    bytes<32> public_key;
    std::vector<std::string> relays;
    friend bool operator==(const nprofile &, const nprofile &) = default;
};

struct nevent {
    bytes<32> event_id;
    std::vector<std::string> relays;
    std::optional<bytes<32>> author;
    std::optional<std::uint32_t> kind;
    friend bool operator==(const nevent &, const nevent &) = default;
};

struct naddr {
    std::string identifier;
    bytes<32> public_key;
    std::uint32_t kind = 0;
    std::vector<std::string> relays;
    friend bool operator==(const naddr &, const naddr &) = default;
};

using entity = std::variant<npub, nsec, note, nprofile, nevent, naddr>;

namespace detail {

using nostr::detail::json_ptr;

inline bool add(cJSON *object, const char *name, cJSON *item) noexcept {
    return nostr::detail::add_item(object, name, json_ptr(item));
}

inline cJSON *hex_item(const bytes<32> &b) {
    return cJSON_CreateString(to_hex(b).c_str());
}

inline cJSON *relay_array(const std::vector<std::string> &relays) {
    json_ptr array(cJSON_CreateArray());
    if (!array) return nullptr;
    for (const std::string &relay : relays) {
        if (nostr::detail::has_nul(relay)) return nullptr;
        if (!nostr::detail::append_item(array.get(), json_ptr(cJSON_CreateString(relay.c_str()))))
            return nullptr;
    }
    return array.release();
}

// The C entity of a TLV type; nullptr when memory runs out or a text holds a NUL.
inline json_ptr to_json(const char *type, cJSON *data) {
    json_ptr root(cJSON_CreateObject());
    if (!root || !add(root.get(), "type", cJSON_CreateString(type)) ||
        !add(root.get(), "data", data))
        return nullptr;
    return root;
}

inline cJSON *data_of(const nprofile &e) {
    json_ptr data(cJSON_CreateObject());
    if (!data || !add(data.get(), "pubkey", hex_item(e.public_key)) ||
        !add(data.get(), "relays", relay_array(e.relays)))
        return nullptr;
    return data.release();
}

inline cJSON *data_of(const nevent &e) {
    json_ptr data(cJSON_CreateObject());
    if (!data || !add(data.get(), "id", hex_item(e.event_id)) ||
        !add(data.get(), "relays", relay_array(e.relays)) ||
        (e.author && !add(data.get(), "author", hex_item(*e.author))) ||
        (e.kind && !add(data.get(), "kind", cJSON_CreateNumber(*e.kind))))
        return nullptr;
    return data.release();
}

inline cJSON *data_of(const naddr &e) {
    json_ptr data(cJSON_CreateObject());
    if (!data || nostr::detail::has_nul(e.identifier) ||
        !add(data.get(), "identifier", cJSON_CreateString(e.identifier.c_str())) ||
        !add(data.get(), "pubkey", hex_item(e.public_key)) ||
        !add(data.get(), "kind", cJSON_CreateNumber(e.kind)) ||
        !add(data.get(), "relays", relay_array(e.relays)))
        return nullptr;
    return data.release();
}

inline std::optional<std::string> encode_key(const char *type, const bytes<32> &key) {
    char text[NOSTR_NIP19_KEY_TEXT_SIZE];
    nostr::detail::wipe_range_guard wipe_text(text, sizeof text);
    if (nostr_nip19_encode_key(type, key.data(), text, sizeof text) != 0) return std::nullopt;
    return std::string(text);
}

inline std::optional<std::string> encode_tlv(const char *type, cJSON *data) {
    json_ptr entity = to_json(type, data);
    if (!entity) return std::nullopt;
    char *text = nullptr;
    if (nostr_nip19_encode(entity.get(), &text) != 0) return std::nullopt;
    std::string out(text);
    std::free(text);
    return out;
}

inline std::optional<bytes<32>> hex_member(const cJSON *object, const char *name) {
    const char *hex = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(object, name));
    if (hex == nullptr) return std::nullopt;
    return from_hex<32>(hex);
}

inline std::vector<std::string> relays_of(const cJSON *data) {
    std::vector<std::string> relays;
    const cJSON *relay = nullptr;
    cJSON_ArrayForEach(relay, cJSON_GetObjectItemCaseSensitive(data, "relays")) {
        relays.emplace_back(cJSON_GetStringValue(relay));
    }
    return relays;
}

// The entity of a checked C entity (the library wrote it, so its shape holds).
inline std::optional<entity> from_json(const cJSON *root) {
    const char *type_name = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(root, "type"));
    if (type_name == nullptr) return std::nullopt;
    const std::string_view type = type_name;
    const cJSON *data = cJSON_GetObjectItemCaseSensitive(root, "data");
    if (type == "npub" || type == "note") {
        std::optional<bytes<32>> key = from_hex<32>(cJSON_GetStringValue(data));
        if (!key) return std::nullopt;
        if (type == "npub") return npub{*key};
        return note{*key};
    }
    if (type == "nprofile") {
        std::optional<bytes<32>> key = hex_member(data, "pubkey");
        if (!key) return std::nullopt;
        return nprofile{*key, relays_of(data)};
    }
    if (type == "nevent") {
        std::optional<bytes<32>> id = hex_member(data, "id");
        if (!id) return std::nullopt;
        nevent e{*id, relays_of(data), hex_member(data, "author"), std::nullopt};
        const cJSON *kind = cJSON_GetObjectItemCaseSensitive(data, "kind");
        if (cJSON_IsNumber(kind)) e.kind = static_cast<std::uint32_t>(kind->valuedouble);
        return e;
    }
    if (type == "naddr") {
        std::optional<bytes<32>> key = hex_member(data, "pubkey");
        const char *identifier =
            cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(data, "identifier"));
        const cJSON *kind = cJSON_GetObjectItemCaseSensitive(data, "kind");
        if (!key || identifier == nullptr || !cJSON_IsNumber(kind)) return std::nullopt;
        return naddr{identifier, *key, static_cast<std::uint32_t>(kind->valuedouble),
                     relays_of(data)};
    }
    return std::nullopt;
}

// ASCII case folding for prefix tests.
inline bool starts_with_folded(std::string_view text, std::string_view lower_prefix) noexcept {
    if (text.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_prefix[i]) return false;
    }
    return true;
}

} // namespace detail

// The text of an entity (lowercase); nullopt for what nostr_nip19_encode
// refuses, for texts holding a NUL, and when memory runs out. The text of an
// nsec is a secret: the caller wipes it.
inline std::optional<std::string> encode(const entity &e) {
    if (const auto *k = std::get_if<npub>(&e)) return detail::encode_key("npub", k->public_key);
    if (const auto *k = std::get_if<nsec>(&e)) return detail::encode_key("nsec", k->secret_key);
    if (const auto *k = std::get_if<note>(&e)) return detail::encode_key("note", k->event_id);
    if (const auto *p = std::get_if<nprofile>(&e))
        return detail::encode_tlv("nprofile", detail::data_of(*p));
    if (const auto *v = std::get_if<nevent>(&e))
        return detail::encode_tlv("nevent", detail::data_of(*v));
    return detail::encode_tlv("naddr", detail::data_of(std::get<naddr>(e)));
}

// The entity of a text (nostr_nip19_decode's rules); nullopt for every text
// it refuses and when memory runs out. An nsec never passes through JSON.
inline std::optional<entity> decode(std::string_view text) {
    if (nostr::detail::has_nul(text)) return std::nullopt;
    std::string copy(text);
    if (detail::starts_with_folded(text, "nsec1")) {
        nostr::detail::wipe_range_guard wipe_copy(copy.data(), copy.size());
        std::optional<entity> e{std::in_place, std::in_place_type<nsec>};
        if (nostr_nip19_decode_key(copy.c_str(), "nsec", std::get<nsec>(*e).secret_key.data()) != 0)
            return std::nullopt;
        return e;
    }
    cJSON *raw = nullptr;
    if (nostr_nip19_decode(copy.c_str(), &raw) != 0) return std::nullopt;
    const detail::json_ptr root(raw);
    return detail::from_json(root.get());
}

// The entity of a "nostr:" URI (NIP-21): the scheme in any case, then any
// entity but an nsec.
inline std::optional<entity> decode_uri(std::string_view uri) {
    if (nostr::detail::has_nul(uri)) return std::nullopt;
    const std::string copy(uri);
    const char *text = nullptr;
    if (nostr_nip21_strip_scheme(copy.c_str(), &text) != 0) return std::nullopt;
    return decode(text);
}

} // namespace nostr::nip19

#endif // NOSTR_NIP019_HPP
