// Reads a file descriptor line by line, with a cap on the length of a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nostr_tool {

// Lines longer than this are not events anyone should accept; they are
// skipped (and reported) instead of being held in memory.
inline constexpr std::size_t max_line_bytes = std::size_t{4} << 20; // 4 MiB

// The defaults are the tool's; the fuzz target makes both small.
struct line_limits {
    std::size_t max_line = max_line_bytes;
    std::size_t read_size = std::size_t{1} << 20; // bytes asked of each read
};

class line_reader {
  public:
    enum class status { line, too_long, end, error };

    explicit line_reader(int fd, line_limits limits = {});

    // The next line, without its '\n'. The view stays valid until the next
    // call. too_long: the line had more than limits.max_line bytes and was
    // skipped.
    // error: reading failed; errno_value() tells why.
    status next(std::string_view &line);

    // Number of the line last returned, from 1 (empty lines count).
    std::uint64_t line_number() const { return line_number_; }
    std::uint64_t bytes_read() const { return bytes_read_; }
    int errno_value() const { return errno_; }

  private:
    bool fill();

    int fd_;
    std::size_t max_line_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::string carry_; // a line that spans reads
    bool eof_ = false;
    int errno_ = 0;
    std::uint64_t line_number_ = 0;
    std::uint64_t bytes_read_ = 0;
};

} // namespace nostr_tool
