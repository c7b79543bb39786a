/*
 * Splits what a descriptor delivers into lines, holding one read's bytes at a time in a fixed
 * buffer. next() scans the unread range from pos_ to end_ for a newline and calls fill() once that
 * range is empty. A line that lies within one read is returned as a view into the buffer, while
 * one that crosses reads is gathered in carry_. Both are reused by the following call, which is
 * why a returned view does not outlive it.
 */
#include "line_reader.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace nostr_tool {

line_reader::line_reader(int fd, line_limits limits)
    : fd_(fd), max_line_(limits.max_line), buffer_(limits.read_size) {}

bool line_reader::fill() {
    for (;;) {
        ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got > 0) {
            pos_ = 0;
            end_ = static_cast<std::size_t>(got);
            bytes_read_ += end_;
            return true;
        }
        if (got == 0) {
            eof_ = true;
            return true;
        }
        if (errno != EINTR) {
            errno_ = errno;
            return false;
        }
    }
}

line_reader::status line_reader::next(std::string_view &line) {
    carry_.clear();
    bool started = false; // bytes of this line seen
    bool overflow = false;
    for (;;) {
        // fill() overwrites the buffer from its start, so it may run only when every byte has been
        // consumed.
        if (pos_ == end_) {
            if (eof_ || !fill()) {
                if (errno_ != 0) return status::error;
                if (!started) return status::end;
                ++line_number_; // a last line without '\n'
                if (overflow) return status::too_long;
                line = carry_;
                return status::line;
            }
            if (eof_) continue;
        }
        const char *begin = buffer_.data() + pos_;
        std::size_t available = end_ - pos_;
        const char *newline = static_cast<const char *>(std::memchr(begin, '\n', available));
        std::size_t segment =
            newline != nullptr ? static_cast<std::size_t>(newline - begin) : available;
        pos_ += newline != nullptr ? segment + 1 : segment;
        started = true;
        // A line of exactly max_line_ bytes still passes. With a cap of 4, "abcd" is returned,
        // while "abcde" drops what was gathered and is only scanned for its newline, so the next
        // call starts on the following line.
        if (!overflow && carry_.size() + segment > max_line_) {
            overflow = true;
            carry_.clear();
            carry_.shrink_to_fit();
        }
        if (newline != nullptr && !overflow && carry_.empty()) {
            ++line_number_;
            line = std::string_view(begin, segment); // the common case: no copy
            return status::line;
        }
        if (!overflow) carry_.append(begin, segment);
        if (newline != nullptr) {
            ++line_number_;
            if (overflow) return status::too_long;
            line = carry_;
            return status::line;
        }
    }
}

} // namespace nostr_tool
