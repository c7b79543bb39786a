// Events in the C++ layer: the event owner, tags, signers (a local key, or
// any event_signer such as a remote signer), event IDs, batch validation, and
// NIP-44 v2 / NIP-04 encryption, which the signers offer (nip001.h,
// nostr_keypair.h, nostr_batch.h, nip044.h, nip004.h). Part of nostr.hpp; it
// may also be included on its own.
#ifndef NOSTR_EVENT_HPP
#define NOSTR_EVENT_HPP

#include "nostr/core.hpp"

#include <cstddef>
#include <cstring>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nostr {

// ---- Events ----

inline status validate_event_structure(const cJSON *event) noexcept {
    return status{nostr_validate_event_structure(event)};
}
inline status verify_event_signature(const cJSON *event) noexcept {
    return status{nostr_verify_event_signature(event)};
}
inline status validate_event(const cJSON *event) noexcept {
    return status{nostr_validate_event(event)};
}
// The one to use on received text: it also sees what a parsed tree hides.
inline status validate_event_text(std::string_view text) noexcept {
    return status{nostr_validate_event_text(text.data(), text.size())};
}

// An owned event object. It is whatever tree it was given: validate() judges it.
class event {
  public:
    explicit event(json tree) noexcept : tree_(std::move(tree)) {}

    // Parses a text; nullopt when it is not one JSON value. The event is not checked.
    static std::optional<event> parse(std::string_view text) noexcept {
        std::optional<json> tree = json::parse(text);
        if (!tree) return std::nullopt;
        return event{std::move(*tree)};
    }

    const cJSON *get() const noexcept { return tree_.get(); }
    cJSON *release() noexcept { return tree_.release(); }

    status validate() const noexcept { return validate_event(get()); }
    status validate_structure() const noexcept { return validate_event_structure(get()); }
    status verify_signature() const noexcept { return verify_event_signature(get()); }

    json_text print() const noexcept { return tree_.print(); }
    json_text print_unformatted() const noexcept { return tree_.print_unformatted(); }

    // String members, found as the library finds them; "" when absent or not a string.
    std::string_view id() const noexcept { return string_member("id"); }
    std::string_view pubkey() const noexcept { return string_member("pubkey"); }
    std::string_view content() const noexcept { return string_member("content"); }
    std::string_view sig() const noexcept { return string_member("sig"); }

    // Number members; nullopt when absent, not a number, not integral, or
    // outside the type (kind: 0..65535, as validation allows; created_at:
    // whole seconds, |t| < 2^53, the integers a JSON double holds exactly).
    std::optional<int> kind() const noexcept {
        std::optional<std::int64_t> value = integer_member("kind");
        if (!value || *value < 0 || *value > 65535) return std::nullopt;
        return static_cast<int>(*value);
    }
    std::optional<std::int64_t> created_at() const noexcept { return integer_member("created_at"); }

    // The tags as views into the event (valid while it lives and is not
    // changed); nullopt when tags is absent or not an array of arrays of strings.
    std::optional<std::vector<std::vector<std::string_view>>> tags() const {
        const cJSON *array = cJSON_GetObjectItemCaseSensitive(get(), "tags");
        if (!cJSON_IsArray(array)) return std::nullopt;
        std::vector<std::vector<std::string_view>> out;
        const cJSON *tag = nullptr;
        cJSON_ArrayForEach(tag, array) {
            if (!cJSON_IsArray(tag)) return std::nullopt;
            std::vector<std::string_view> &values = out.emplace_back();
            const cJSON *value = nullptr;
            cJSON_ArrayForEach(value, tag) {
                const char *text = cJSON_GetStringValue(value);
                if (text == nullptr) return std::nullopt;
                values.emplace_back(text);
            }
        }
        return out;
    }

    // The ID the event's members give (nostr_event_compute_id), as 64 hex
    // characters, whatever its id member says; the code on failure.
    inline result<std::string> compute_id() const;

  private:
    std::optional<std::int64_t> integer_member(const char *name) const noexcept {
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(get(), name);
        if (!cJSON_IsNumber(item)) return std::nullopt;
        const double value = cJSON_GetNumberValue(item);
        constexpr double limit = 9007199254740992.0; // 2^53
        if (!(value > -limit && value < limit)) return std::nullopt;
        const auto whole = static_cast<std::int64_t>(value);
        if (static_cast<double>(whole) != value) return std::nullopt;
        return whole;
    }

    std::string_view string_member(const char *name) const noexcept {
        const char *value = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(get(), name));
        return value != nullptr ? value : "";
    }

    json tree_;
};

// Creates and signs an event (nostr_create_and_sign_event). tags: NULL means
// [], and the caller's tree is copied; created_at 0 means now. nullopt on any
// failure, and for content holding a NUL, which the C API cannot carry.
inline std::optional<event> create_event(span32 private_key, int kind, std::string_view content,
                                         const cJSON *tags = nullptr, std::time_t created_at = 0) {
    if (detail::has_nul(content)) return std::nullopt;
    const std::string text(content);
    cJSON *created =
        nostr_create_and_sign_event(kind, text.c_str(), tags, private_key.data(), created_at);
    if (created == nullptr) return std::nullopt;
    return event{json{created}};
}

// Builds the tags of an event, one tag per add:
//   nostr::tag_builder tags;
//   tags.add({"e", id, relay}).add({"t", "nostr"});
//   auto event = nostr::create_event(key, 1, "hi", tags);
// A value holding a NUL (which the C API cannot carry) or an allocation
// failure spoils the builder: ok() turns false, get() gives NULL, and
// create_event with it fails rather than sign the other tags alone.
class tag_builder {
  public:
    tag_builder() noexcept : tags_(cJSON_CreateArray()), ok_(static_cast<bool>(tags_)) {}

    tag_builder &add(std::initializer_list<std::string_view> values) {
        return add(std::span<const std::string_view>(values.begin(), values.size()));
    }
    tag_builder &add(std::span<const std::string_view> values) {
        if (!ok_) return *this;
        json tag{cJSON_CreateArray()};
        ok_ = static_cast<bool>(tag);
        for (std::string_view value : values) {
            if (!ok_) break;
            if (detail::has_nul(value)) {
                ok_ = false;
                break;
            }
            const std::string text(value);
            ok_ =
                detail::append_item(tag.get(), detail::json_ptr(cJSON_CreateString(text.c_str())));
        }
        ok_ = ok_ && detail::append_item(tags_.get(), std::move(tag));
        return *this;
    }

    bool ok() const noexcept { return ok_; }
    explicit operator bool() const noexcept { return ok_; }
    // The tags array; NULL once the builder is spoiled.
    const cJSON *get() const noexcept { return ok_ ? tags_.get() : nullptr; }
    std::size_t size() const noexcept {
        return ok_ ? static_cast<std::size_t>(cJSON_GetArraySize(tags_.get())) : 0;
    }

  private:
    json tags_;
    bool ok_;
};

// create_event with built tags; nullopt also when the builder is spoiled.
inline std::optional<event> create_event(span32 private_key, int kind, std::string_view content,
                                         const tag_builder &tags, std::time_t created_at = 0) {
    if (!tags.ok()) return std::nullopt;
    return create_event(private_key, kind, content, tags.get(), created_at);
}

// What signs events and encrypts for a key, wherever the key is: a local key
// (nostr::signer) or a remote signer (nostr::nip46::remote_signer). Every
// function of the library that signs takes one of these. The methods are
// const so that a signer can be shared by reference; a remote signer keeps
// its connection in mutable state and is not for several threads at once.
class event_signer {
  public:
    virtual ~event_signer() = default;

    // The key events are signed with.
    virtual result<bytes<32>> get_public_key() const = 0;
    // A signed event of these members (tags only read; NULL means [];
    // created_at 0 means now).
    virtual result<event> sign_event(int kind, std::string_view content, const cJSON *tags,
                                     std::time_t created_at = 0) const = 0;
    // NIP-44 and NIP-04 between the signing key and peer.
    virtual result<std::string> nip44_encrypt(span32 peer, std::string_view plaintext) const = 0;
    virtual result<std::string> nip44_decrypt(span32 peer, std::string_view payload) const = 0;
    virtual result<std::string> nip04_encrypt(span32 peer, std::string_view plaintext) const = 0;
    virtual result<std::string> nip04_decrypt(span32 peer, std::string_view content) const = 0;

  protected:
    event_signer() = default;
    event_signer(const event_signer &) = default;
    event_signer &operator=(const event_signer &) = default;
};

// A private key made ready once for signing many events (nostr_keypair):
// each event then costs one signature. Owns the key pair and wipes it when it
// goes; movable, not copyable.
//   auto signer = nostr::signer::from(key);
//   auto event = signer->create_event(1, "hello");
class signer final : public event_signer {
  public:
    // nullopt for an invalid key or before the library is started.
    static std::optional<signer> from(span32 private_key) noexcept {
        signer s;
        if (nostr_keypair_create(&s.pair_, private_key.data()) != NOSTR_SUCCESS)
            return std::nullopt;
        std::memcpy(s.key_.data(), private_key.data(), 32);
        s.filled_ = true;
        return s;
    }

    signer(signer &&other) noexcept : pair_(other.pair_), key_(other.key_), filled_(other.filled_) {
        other.wipe();
    }
    signer &operator=(signer &&other) noexcept {
        if (this != &other) {
            pair_ = other.pair_;
            key_ = other.key_;
            filled_ = other.filled_;
            other.wipe();
        }
        return *this;
    }
    signer(const signer &) = delete;
    signer &operator=(const signer &) = delete;
    ~signer() override { wipe(); }

    bytes<32> public_key() const noexcept {
        bytes<32> out{};
        if (filled_) nostr_keypair_public_key(&pair_, out.data());
        return out;
    }

    // As nostr::create_event, with this key.
    std::optional<event> create_event(int kind, std::string_view content,
                                      const cJSON *tags = nullptr,
                                      std::time_t created_at = 0) const {
        if (!filled_ || detail::has_nul(content)) return std::nullopt;
        const std::string text(content);
        cJSON *created = nostr_keypair_sign_event(&pair_, kind, text.c_str(), tags, created_at);
        if (created == nullptr) return std::nullopt;
        return event{json{created}};
    }
    std::optional<event> create_event(int kind, std::string_view content, const tag_builder &tags,
                                      std::time_t created_at = 0) const {
        if (!tags.ok()) return std::nullopt;
        return create_event(kind, content, tags.get(), created_at);
    }

    const nostr_keypair *get() const noexcept { return filled_ ? &pair_ : nullptr; }

    result<bytes<32>> get_public_key() const override {
        if (!filled_) return status{NOSTR_ERROR_INVALID_INPUT};
        return public_key();
    }
    result<event> sign_event(int kind, std::string_view content, const cJSON *tags,
                             std::time_t created_at = 0) const override {
        std::optional<event> e = create_event(kind, content, tags, created_at);
        if (!e) return status{NOSTR_ERROR_INVALID_INPUT};
        return std::move(*e);
    }
    inline result<std::string> nip44_encrypt(span32 peer,
                                             std::string_view plaintext) const override;
    inline result<std::string> nip44_decrypt(span32 peer, std::string_view payload) const override;
    inline result<std::string> nip04_encrypt(span32 peer,
                                             std::string_view plaintext) const override;
    inline result<std::string> nip04_decrypt(span32 peer, std::string_view content) const override;

  private:
    signer() noexcept = default;
    void wipe() noexcept {
        nostr_keypair_wipe(&pair_);
        detail::secure_wipe(key_.data(), key_.size());
        filled_ = false;
    }
    nostr_keypair pair_{};
    bytes<32> key_{}; // the private key, for the encryption methods
    bool filled_ = false;
};

// An event's ID (nostr_event_compute_id) as 64 hex characters, keeping the
// code on failure: -1 for NULL, -30 when one of the five members is missing,
// -3 when memory runs out, -2 for a hash failure.
inline result<std::string> event_id(const cJSON *event) {
    char id[65];
    const int code = nostr_event_compute_id(event, id);
    if (code != NOSTR_SUCCESS) return status{code};
    return std::string(id, 64);
}

inline result<std::string> event::compute_id() const {
    return event_id(get());
}

// Validates many event texts on up to `threads` threads (0: one per
// processor) through nostr_validate_events: one status per text, each what
// validate_event_text gives. A text may hold any bytes, NUL included.
inline result<std::vector<status>> validate_events(std::span<const std::string_view> texts,
                                                   unsigned threads = 0) {
    std::vector<status> statuses(texts.size());
    if (texts.empty()) return statuses;
    std::vector<const char *> pointers(texts.size());
    std::vector<std::size_t> lengths(texts.size());
    std::vector<int> codes(texts.size(), NOSTR_ERROR_INVALID_INPUT);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // An empty view may have no storage; the library needs a pointer.
        pointers[i] = texts[i].data() != nullptr ? texts[i].data() : "";
        lengths[i] = texts[i].size();
    }
    const int rc =
        nostr_validate_events(pointers.data(), lengths.data(), texts.size(), codes.data(), threads);
    if (rc != NOSTR_SUCCESS) return status{rc};
    for (std::size_t i = 0; i < texts.size(); ++i)
        statuses[i] = status{codes[i]};
    return statuses;
}

// ---- NIP-44 v2 and NIP-04 encryption (need a started library) ----

namespace nip44 {

// The conversation key of a private key and an x-only public key (-1 for an
// unusable key). It is a secret: the caller wipes it when done.
inline result<bytes<32>> conversation_key(span32 private_key, span32 public_key) noexcept {
    bytes<32> key{};
    const int rc = nostr_nip44_conversation_key(private_key.data(), public_key.data(), key.data());
    if (rc != NOSTR_SUCCESS) return status{rc};
    return key;
}

// The payload of 1 to 2^32 - 1 bytes under a conversation key, with a fresh
// nonce, or with the given one (tests and vectors only).
inline result<std::string> encrypt(span32 conversation_key, byte_span plaintext,
                                   const bytes<32> *nonce = nullptr) {
    detail::c_buffer owner;
    char *text = nullptr;
    const int rc = nostr_nip44_encrypt(conversation_key.data(), nonce ? nonce->data() : nullptr,
                                       detail::data_or_empty(plaintext), plaintext.size(), &text);
    owner.p = text;
    if (rc != NOSTR_SUCCESS) return status{rc};
    return std::string(text);
}
inline result<std::string> encrypt(span32 conversation_key, std::string_view plaintext,
                                   const bytes<32> *nonce = nullptr) {
    return encrypt(conversation_key, byte_view(plaintext), nonce);
}

// The message of a payload; the code tells a format error (-13) from a MAC
// that does not match (-14). The library's copy is wiped; the returned string
// is the caller's to wipe.
inline result<std::string> decrypt(span32 conversation_key, std::string_view payload) {
    detail::c_buffer out;
    unsigned char *bytes = nullptr;
    const int rc = nostr_nip44_decrypt(conversation_key.data(), detail::text_or_empty(payload),
                                       payload.size(), &bytes, &out.n);
    out.p = bytes;
    if (rc != NOSTR_SUCCESS) return status{rc};
    return std::string(reinterpret_cast<const char *>(bytes), out.n);
}

} // namespace nip44

// NIP-04, deprecated: it leaks metadata and is not authenticated. For talking
// to clients that know nothing else; new code sends NIP-44.
namespace nip04 {

inline result<std::string> encrypt(span32 private_key, span32 public_key,
                                   std::string_view plaintext) {
    detail::c_buffer owner;
    char *text = nullptr;
    const byte_span bytes = byte_view(plaintext);
    const int rc = nostr_nip04_encrypt(private_key.data(), public_key.data(),
                                       detail::data_or_empty(bytes), bytes.size(), &text);
    owner.p = text;
    if (rc != NOSTR_SUCCESS) return status{rc};
    return std::string(text);
}

// The code tells a malformed text (-10) from wrong padding (-11).
inline result<std::string> decrypt(span32 private_key, span32 public_key,
                                   std::string_view content) {
    detail::c_buffer out;
    unsigned char *bytes = nullptr;
    const int rc =
        nostr_nip04_decrypt(private_key.data(), public_key.data(), detail::text_or_empty(content),
                            content.size(), &bytes, &out.n);
    out.p = bytes;
    if (rc != NOSTR_SUCCESS) return status{rc};
    return std::string(reinterpret_cast<const char *>(bytes), out.n);
}

} // namespace nip04

// The conversation key lives in a wiped local, never in a returned value.
inline result<std::string> signer::nip44_encrypt(span32 peer, std::string_view plaintext) const {
    if (!filled_) return status{NOSTR_ERROR_INVALID_INPUT};
    bytes<32> key{};
    detail::wipe_range_guard wipe_key(key.data(), key.size());
    const int rc = nostr_nip44_conversation_key(key_.data(), peer.data(), key.data());
    if (rc != NOSTR_SUCCESS) return status{rc};
    return nip44::encrypt(key, plaintext);
}
inline result<std::string> signer::nip44_decrypt(span32 peer, std::string_view payload) const {
    if (!filled_) return status{NOSTR_ERROR_INVALID_INPUT};
    bytes<32> key{};
    detail::wipe_range_guard wipe_key(key.data(), key.size());
    const int rc = nostr_nip44_conversation_key(key_.data(), peer.data(), key.data());
    if (rc != NOSTR_SUCCESS) return status{rc};
    return nip44::decrypt(key, payload);
}
inline result<std::string> signer::nip04_encrypt(span32 peer, std::string_view plaintext) const {
    if (!filled_) return status{NOSTR_ERROR_INVALID_INPUT};
    return nip04::encrypt(key_, peer, plaintext);
}
inline result<std::string> signer::nip04_decrypt(span32 peer, std::string_view content) const {
    if (!filled_) return status{NOSTR_ERROR_INVALID_INPUT};
    return nip04::decrypt(key_, peer, content);
}

} // namespace nostr

#endif // NOSTR_EVENT_HPP
