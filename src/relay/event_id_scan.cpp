/*
 * Finds the event id with a state machine fed one character at a time, so the message may be cut
 * at any point between calls to feed. step_on deals first with an open string, then with a value
 * being skipped, and last with the structure around them. When a string closes, string_ended picks
 * the next step from what that string was. The done step is final: later bytes change nothing, and
 * text_ keeps the id if one was found.
 */
#include "relay/event_id_scan.hpp"

namespace nostr::detail::relay {

namespace {

bool space(char ch) noexcept {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
}

bool lower_hex(std::string_view text) noexcept {
    for (const char ch : text)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return false;
    return true;
}

} // namespace

void event_id_scan::feed(std::string_view bytes) noexcept {
    for (const char ch : bytes) {
        if (step_ == step::done) return;
        step_on(ch);
    }
}

void event_id_scan::string_ended() noexcept {
    in_string_ = false;
    const std::string_view text(text_.data(), length_);
    switch (string_) {
    case text_of::verb:
        step_ = plain_ && text == "EVENT" ? step::comma : step::done;
        break;
    case text_of::key:
        // An escaped name might spell "id": the id cannot be told.
        key_is_id_ = text == "id";
        step_ = plain_ ? step::colon : step::done;
        break;
    case text_of::id:
        // text_ has room for 65 characters so that an overlong id shows: 70 digits leave length_
        // at 65, which is refused.
        found_ = plain_ && length_ == 64 && lower_hex(text);
        step_ = step::done;
        return; // the id stays in text_
    case text_of::skipped:
        // A string within a nested value leaves the step at skip_nested; only one that is itself a
        // member's value moves on.
        if (step_ == step::value) step_ = step::after_value;
        break;
    }
    length_ = 0;
}

void event_id_scan::step_on(char ch) noexcept {
    if (in_string_) {
        // The character after a backslash is passed over, so an escaped quote does not end the
        // string.
        if (escape_) {
            escape_ = false;
        } else if (ch == '\\') {
            escape_ = true;
            plain_ = false;
        } else if (ch == '"') {
            string_ended();
            return;
        }
        // Beyond the longest text compared, the rest is not needed.
        if (string_ != text_of::skipped && length_ < text_.size()) text_[length_++] = ch;
        return;
    }
    auto open_string = [&](text_of what) {
        in_string_ = true;
        escape_ = false;
        plain_ = true;
        string_ = what;
        length_ = 0;
    };
    // These two steps run before whitespace is dropped, because a space ends a scalar.
    switch (step_) {
    case step::skip_nested:
        // Strings are tracked here too, so that a bracket inside one does not change the depth.
        if (ch == '"') {
            open_string(text_of::skipped);
        } else if (ch == '[' || ch == '{') {
            ++depth_;
        } else if (ch == ']' || ch == '}') {
            // Both bracket types share one count: {"a":[1]} goes 1, 2, 1, 0.
            if (--depth_ == 0) step_ = step::after_value;
        }
        return;
    case step::skip_scalar:
        // A scalar has no closing mark of its own, so this comma also serves as the one between
        // members.
        if (ch == ',') {
            step_ = step::key;
        } else if (ch == '}') {
            step_ = step::done;
        } else if (space(ch)) {
            step_ = step::after_value;
        }
        return;
    default:
        break;
    }
    if (space(ch)) return;
    switch (step_) {
    case step::open_array:
        step_ = ch == '[' ? step::verb : step::done;
        break;
    case step::verb:
        if (ch == '"')
            open_string(text_of::verb);
        else
            step_ = step::done;
        break;
    case step::comma:
        step_ = ch == ',' ? step::open_object : step::done;
        break;
    case step::open_object:
        step_ = ch == '{' ? step::key : step::done;
        break;
    case step::key:
        if (ch == '"')
            open_string(text_of::key);
        else
            step_ = step::done; // '}' or not JSON: no id
        break;
    case step::colon:
        step_ = ch == ':' ? step::value : step::done;
        break;
    case step::value:
        if (ch == '"') {
            open_string(key_is_id_ ? text_of::id : text_of::skipped);
        } else if (key_is_id_) {
            step_ = step::done; // the first id is not a string
        } else if (ch == '[' || ch == '{') {
            depth_ = 1;
            step_ = step::skip_nested;
        } else {
            step_ = step::skip_scalar;
        }
        break;
    case step::after_value:
        step_ = ch == ',' ? step::key : step::done;
        break;
    default:
        break;
    }
}

} // namespace nostr::detail::relay
