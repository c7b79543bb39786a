// The id of an EVENT message read in pieces and not kept: for a message too
// large to hold, so that the relay can still answer it with an OK. Only the
// verb and the members of the event's object are looked at, the first "id"
// member counts (as when the message is parsed; a name written with an
// escape ends the search), and the value of every other member is skipped
// whatever it holds.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace nostr::detail::relay {

class event_id_scan {
  public:
    // Reads the next bytes of the message.
    void feed(std::string_view bytes) noexcept;

    // The id (64 lowercase hex digits) once the bytes read so far are the
    // start of ["EVENT",{... with a first "id" member that holds one, written
    // without escapes; empty otherwise.
    std::string_view id() const noexcept {
        return found_ ? std::string_view(text_.data(), length_) : std::string_view();
    }

  private:
    enum class step {
        open_array,
        verb,
        comma,
        open_object,
        key,
        colon,
        value,
        skip_scalar,
        skip_nested,
        after_value,
        done,
    };
    enum class text_of { verb, key, id, skipped };

    void step_on(char ch) noexcept;
    void string_ended() noexcept;

    step step_ = step::open_array;
    // Inside a string: of what, escaped the next character, and as much of
    // its text as the comparisons need (plain false once an escape was met).
    bool in_string_ = false;
    bool escape_ = false;
    bool plain_ = true;
    text_of string_ = text_of::skipped;
    std::array<char, 65> text_{};
    std::size_t length_ = 0;
    bool key_is_id_ = false;
    std::size_t depth_ = 0; // of a skipped array or object
    bool found_ = false;
};

} // namespace nostr::detail::relay
