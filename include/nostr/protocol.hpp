// C++ layer over the protocol of the C API: filters (nostr/nip001_filter.h),
// the subscription index (nostr/nip001_subscriptions.h), protocol messages
// (nostr/nip001_message.h), kind rules (nostr/nip001_kinds.h) and proof of
// work (nostr/nip013.h). Part of nostr.hpp, which includes it; it may also be
// included on its own. Like the rest of the layer nothing here throws, apart
// from the standard containers' own allocation failures.
#ifndef NOSTR_PROTOCOL_HPP
#define NOSTR_PROTOCOL_HPP

#include "nostr/core.hpp"
#include "nostr/event.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace nostr {

// ---- Filters ----

inline bool is_valid_filter(const cJSON *filter) noexcept {
    return nostr_filter_validate(filter) == NOSTR_SUCCESS;
}

// Whether the event matches the filter; nullopt for a malformed filter.
inline std::optional<bool> filter_matches(const cJSON *filter, const cJSON *event) noexcept {
    const int r = nostr_filter_matches(filter, event);
    if (r < 0) return std::nullopt;
    return r == 1;
}

// The same for an array of filters (those of one REQ), any of which may match.
inline std::optional<bool> filters_match(const cJSON *filters, const cJSON *event) noexcept {
    const int r = nostr_filters_match(filters, event);
    if (r < 0) return std::nullopt;
    return r == 1;
}

// ---- Kind rules ----

enum class kind_class {
    regular = NOSTR_KIND_REGULAR,
    replaceable = NOSTR_KIND_REPLACEABLE,
    ephemeral = NOSTR_KIND_EPHEMERAL,
    addressable = NOSTR_KIND_ADDRESSABLE,
};

// nullopt outside 0..65535.
inline std::optional<kind_class> class_of_kind(long kind) noexcept {
    const int c = nostr_kind_class(kind);
    if (c < 0) return std::nullopt;
    return static_cast<kind_class>(c);
}

enum class keep { first, second };

// Which of two events of one replaceable slot stays; nullopt when they are
// not of one slot (see nostr_replaceable_keep).
inline std::optional<keep> replaceable_keep(const cJSON *a, const cJSON *b) noexcept {
    const int r = nostr_replaceable_keep(a, b);
    if (r < 0) return std::nullopt;
    return r == 0 ? keep::first : keep::second;
}

// "kind:pubkey:d" of an addressable event, "kind:pubkey:" of a replaceable
// one; nullopt for other events.
inline std::optional<std::string> event_address(const cJSON *event) {
    json_text text{nostr_event_address(event)};
    if (!text) return std::nullopt;
    return std::string(text.view());
}

// ---- Proof of work (NIP-13) ----

namespace nip13 {

inline int difficulty(span32 id) noexcept {
    return nostr_pow_difficulty(id.data());
}

// nullopt unless the text is 64 hex digits.
inline std::optional<int> difficulty(std::string_view id_hex) {
    if (id_hex.size() != 64) return std::nullopt;
    const std::string text(id_hex);
    const int bits = nostr_pow_difficulty_hex(text.c_str());
    if (bits < 0) return std::nullopt;
    return bits;
}

// nostr_pow_check: NOSTR_SUCCESS, or why the event falls short.
inline status check(const cJSON *event, int min_difficulty,
                    bool require_commitment = false) noexcept {
    return status{nostr_pow_check(event, min_difficulty,
                                  require_commitment ? NOSTR_POW_REQUIRE_COMMITMENT : 0u)};
}

// Mines and signs an event (nostr_pow_create_and_sign_event); threads 0 means
// one per processor. nullopt on any failure, and for content holding a NUL.
inline std::optional<event> create_event(span32 private_key, int kind, std::string_view content,
                                         int difficulty, const cJSON *tags = nullptr,
                                         std::time_t created_at = 0, unsigned threads = 0) {
    if (detail::has_nul(content)) return std::nullopt;
    const std::string text(content);
    cJSON *created = nostr_pow_create_and_sign_event(kind, text.c_str(), tags, private_key.data(),
                                                     created_at, difficulty, threads);
    if (created == nullptr) return std::nullopt;
    return event{json{created}};
}

} // namespace nip13

// The former spellings, kept for one release.
[[deprecated("use nostr::nip13::difficulty")]] inline int pow_difficulty(span32 id) noexcept {
    return nip13::difficulty(id);
}
[[deprecated("use nostr::nip13::difficulty")]] inline std::optional<int>
pow_difficulty(std::string_view id_hex) {
    return nip13::difficulty(id_hex);
}
[[deprecated("use nostr::nip13::check")]] inline status
check_pow(const cJSON *event, int min_difficulty, bool require_commitment = false) noexcept {
    return nip13::check(event, min_difficulty, require_commitment);
}
[[deprecated("use nostr::nip13::create_event")]] inline std::optional<event>
create_event_with_pow(span32 private_key, int kind, std::string_view content, int difficulty,
                      const cJSON *tags = nullptr, std::time_t created_at = 0,
                      unsigned threads = 0) {
    return nip13::create_event(private_key, kind, content, difficulty, tags, created_at, threads);
}

// ---- Subscription index ----

// Subscriptions (a key and the filters of its REQ) and, for one event, the
// ones it matches. Reading (match, matching_keys, size) from many threads at
// once is safe while no thread adds or removes; a change needs the index to
// itself.
class subscription_index {
  public:
    subscription_index() noexcept : index_(nostr_subscriptions_create()) {}

    // False when creating the index ran out of memory.
    explicit operator bool() const noexcept { return index_ != nullptr; }

    // Adds or replaces the subscription of this key. filters: an array of
    // filters, read and not kept. user comes back with every match. A key
    // holding a NUL is refused (NOSTR_ERROR_INVALID_INPUT).
    status add(std::string_view key, const cJSON *filters, void *user = nullptr) {
        if (detail::has_nul(key)) return status{NOSTR_ERROR_INVALID_INPUT};
        const std::string k(key);
        return status{nostr_subscriptions_add(index_.get(), k.c_str(), filters, user)};
    }

    // True when a subscription had this key.
    bool remove(std::string_view key) {
        if (detail::has_nul(key)) return false;
        const std::string k(key);
        return nostr_subscriptions_remove(index_.get(), k.c_str()) == 1;
    }

    std::size_t size() const noexcept { return nostr_subscriptions_count(index_.get()); }

    // Calls f(std::string_view key, void *user) for every subscription the
    // event matches. f may return void, or bool: true stops the walk.
    // Returns the number of calls made, or a negative code.
    template <class F> int match(const cJSON *event, F &&f) const {
        using result = std::invoke_result_t<F &, std::string_view, void *>;
        auto call = [](void *context, const char *key, void *user) -> int {
            F &fn = *static_cast<std::remove_reference_t<F> *>(context);
            if constexpr (std::is_void_v<result>) {
                fn(std::string_view(key), user);
                return 0;
            } else {
                return fn(std::string_view(key), user) ? 1 : 0;
            }
        };
        return nostr_subscriptions_match(index_.get(), event, call,
                                         const_cast<void *>(static_cast<const void *>(&f)));
    }

    // The keys of every matching subscription, in no fixed order.
    std::vector<std::string> matching_keys(const cJSON *event) const {
        std::vector<std::string> keys;
        match(event, [&keys](std::string_view key, void *) { keys.emplace_back(key); });
        return keys;
    }

    nostr_subscriptions *c_index() const noexcept { return index_.get(); }

  private:
    struct deleter {
        void operator()(nostr_subscriptions *p) const noexcept { nostr_subscriptions_destroy(p); }
    };
    std::unique_ptr<nostr_subscriptions, deleter> index_;
};

// ---- Protocol messages ----

enum class sender { client = NOSTR_FROM_CLIENT, relay = NOSTR_FROM_RELAY };

enum class message_type {
    event = NOSTR_MESSAGE_EVENT,
    req = NOSTR_MESSAGE_REQ,
    close = NOSTR_MESSAGE_CLOSE,
    count = NOSTR_MESSAGE_COUNT,
    auth = NOSTR_MESSAGE_AUTH,
    ok = NOSTR_MESSAGE_OK,
    eose = NOSTR_MESSAGE_EOSE,
    closed = NOSTR_MESSAGE_CLOSED,
    notice = NOSTR_MESSAGE_NOTICE,
};

// The machine-readable prefix of an OK or CLOSED reason.
enum class reason {
    none = NOSTR_REASON_NONE,
    duplicate = NOSTR_REASON_DUPLICATE,
    pow = NOSTR_REASON_POW,
    blocked = NOSTR_REASON_BLOCKED,
    rate_limited = NOSTR_REASON_RATE_LIMITED,
    invalid = NOSTR_REASON_INVALID,
    restricted = NOSTR_REASON_RESTRICTED,
    auth_required = NOSTR_REASON_AUTH_REQUIRED,
    mute = NOSTR_REASON_MUTE,
    error = NOSTR_REASON_ERROR,
};

// A parsed message; it owns its tree. Views it hands out live as long as it.
class message {
  public:
    // Parses one message sent by from. status() tells whether it worked and,
    // when not, why (NOSTR_ERROR_MESSAGE_*); the accessors then give nothing.
    static message parse(std::string_view text, sender from) noexcept {
        message m;
        m.status_ = nostr::status{
            nostr_message_parse(text.data(), text.size(), static_cast<int>(from), &m.m_)};
        return m;
    }

    message(message &&other) noexcept : m_(other.m_), status_(other.status_) { other.m_ = {}; }
    message &operator=(message &&other) noexcept {
        if (this != &other) {
            nostr_message_release(&m_);
            m_ = other.m_;
            status_ = other.status_;
            other.m_ = {};
        }
        return *this;
    }
    message(const message &) = delete;
    message &operator=(const message &) = delete;
    ~message() { nostr_message_release(&m_); }

    nostr::status status() const noexcept { return status_; }
    explicit operator bool() const noexcept { return status_.ok(); }

    message_type type() const noexcept { return static_cast<message_type>(m_.type); }
    sender from() const noexcept { return static_cast<sender>(m_.from); }
    std::string_view subscription_id() const noexcept { return view(m_.subscription_id); }
    const cJSON *event() const noexcept { return m_.event; }
    const cJSON *filters() const noexcept { return m_.filters; }
    std::string_view event_id() const noexcept { return view(m_.event_id); }
    bool accepted() const noexcept { return m_.accepted != 0; }
    nostr::reason reason() const noexcept { return static_cast<nostr::reason>(m_.reason); }
    // OK and CLOSED: the text after the prefix; NOTICE: the text; relay AUTH:
    // the challenge.
    std::string_view text() const noexcept { return view(m_.message); }
    std::uint64_t count() const noexcept { return m_.count; }
    bool approximate() const noexcept { return m_.approximate != 0; }

    const nostr_message &c_message() const noexcept { return m_; }

  private:
    message() noexcept = default;
    static std::string_view view(const char *s) noexcept { return s != nullptr ? s : ""; }

    nostr_message m_{};
    nostr::status status_{NOSTR_ERROR_INVALID_INPUT};
};

namespace detail {

// NUL-terminated copies of the texts a message is built from.
inline nostr::json_text build_message(nostr_message &m) noexcept {
    char *text = nullptr;
    if (nostr_message_build(&m, &text) != NOSTR_SUCCESS) return nostr::json_text{};
    return nostr::json_text{text};
}

inline std::optional<std::string> c_text(std::string_view s) {
    if (has_nul(s)) return std::nullopt;
    return std::string(s);
}

inline nostr_message message_of(message_type type, sender from) noexcept {
    nostr_message m{};
    m.type = static_cast<int>(type);
    m.from = static_cast<int>(from);
    return m;
}

inline nostr::json_text with_subscription(message_type type, sender from, std::string_view sub,
                                          const cJSON *event = nullptr,
                                          const cJSON *filters = nullptr) {
    const auto id = c_text(sub);
    if (!id) return nostr::json_text{};
    nostr_message m = message_of(type, from);
    m.subscription_id = id->c_str();
    m.event = event;
    m.filters = filters;
    return build_message(m);
}

inline nostr::json_text with_reason(message_type type, std::string_view sub_or_id, bool accepted,
                                    reason r, std::string_view text) {
    const auto first = c_text(sub_or_id);
    const auto rest = c_text(text);
    if (!first || !rest) return nostr::json_text{};
    nostr_message m = message_of(type, sender::relay);
    if (type == message_type::ok) {
        m.event_id = first->c_str();
        m.accepted = accepted ? 1 : 0;
    } else {
        m.subscription_id = first->c_str();
    }
    m.reason = static_cast<int>(r);
    m.message = rest->c_str();
    return build_message(m);
}

inline nostr::json_text with_text(message_type type, std::string_view text) {
    const auto t = c_text(text);
    if (!t) return nostr::json_text{};
    nostr_message m = message_of(type, sender::relay);
    m.message = t->c_str();
    return build_message(m);
}

inline nostr::json_text with_event(message_type type, const cJSON *event) noexcept {
    nostr_message m = message_of(type, sender::client);
    m.event = event;
    return build_message(m);
}

} // namespace detail

// Messages a client sends. Each gives the compact JSON text, or an empty
// json_text when the parts are not a valid message (see nostr_message_build)
// or memory ran out. Events and filters are only read.
namespace to_relay {

inline json_text event(const cJSON *event) noexcept {
    return detail::with_event(message_type::event, event);
}
inline json_text req(std::string_view subscription_id, const cJSON *filters) {
    return detail::with_subscription(message_type::req, sender::client, subscription_id, nullptr,
                                     filters);
}
inline json_text close(std::string_view subscription_id) {
    return detail::with_subscription(message_type::close, sender::client, subscription_id);
}
inline json_text count(std::string_view subscription_id, const cJSON *filters) {
    return detail::with_subscription(message_type::count, sender::client, subscription_id, nullptr,
                                     filters);
}
inline json_text auth(const cJSON *event) noexcept {
    return detail::with_event(message_type::auth, event);
}

} // namespace to_relay

// Messages a relay sends, as to_relay.
namespace to_client {

inline json_text event(std::string_view subscription_id, const cJSON *event) {
    return detail::with_subscription(message_type::event, sender::relay, subscription_id, event);
}
// reason r and text become "<prefix>: <text>" (text alone for reason::none).
inline json_text ok(std::string_view event_id, bool accepted, reason r = reason::none,
                    std::string_view text = {}) {
    return detail::with_reason(message_type::ok, event_id, accepted, r, text);
}
inline json_text eose(std::string_view subscription_id) {
    return detail::with_subscription(message_type::eose, sender::relay, subscription_id);
}
inline json_text closed(std::string_view subscription_id, reason r, std::string_view text) {
    return detail::with_reason(message_type::closed, subscription_id, false, r, text);
}
inline json_text notice(std::string_view text) {
    return detail::with_text(message_type::notice, text);
}
inline json_text auth(std::string_view challenge) {
    return detail::with_text(message_type::auth, challenge);
}
inline json_text count(std::string_view subscription_id, std::uint64_t n,
                       bool approximate = false) {
    const auto id = detail::c_text(subscription_id);
    if (!id) return json_text{};
    nostr_message m = detail::message_of(message_type::count, sender::relay);
    m.subscription_id = id->c_str();
    m.count = n;
    m.approximate = approximate ? 1 : 0;
    return detail::build_message(m);
}

} // namespace to_client

} // namespace nostr

#endif // NOSTR_PROTOCOL_HPP
