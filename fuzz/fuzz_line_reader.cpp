// The tool's line reader: for any stream delivered in chunks of random sizes,
// with a small line limit and read size, it returns exactly the lines a plain
// split at '\n' gives, reports as too long exactly those over the limit,
// counts every line, and reads the whole stream.
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "fuzz_support.hpp"
#include "line_reader.hpp"

namespace {

struct expected_line {
    bool too_long;
    std::string text;
};

std::vector<expected_line> split(std::string_view stream, std::size_t max_line) {
    std::vector<expected_line> lines;
    std::size_t start = 0;
    while (start < stream.size()) {
        const std::size_t end = std::min(stream.find('\n', start), stream.size());
        const std::string_view line = stream.substr(start, end - start);
        lines.push_back({line.size() > max_line, std::string(line.size() > max_line ? "" : line)});
        start = end + 1;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *raw, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t max_line = raw[0] % 64 + 1;
    const std::size_t read_size = raw[1] % 64 + 1;
    std::uint32_t chunk_seed = raw[2] | 0x100u;
    const std::string_view stream(reinterpret_cast<const char *>(raw + 3), size - 3);

    // Packets keep their boundaries: each read returns one chunk, whatever
    // the writer's pace.
    int fds[2];
    FUZZ_REQUIRE(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) == 0);
    std::thread writer([&] {
        for (std::size_t pos = 0; pos < stream.size();) {
            chunk_seed = chunk_seed * 1103515245u + 12345u;
            const std::size_t chunk =
                std::min<std::size_t>(stream.size() - pos, (chunk_seed >> 16) % read_size + 1);
            FUZZ_REQUIRE(write(fds[1], stream.data() + pos, chunk) == static_cast<ssize_t>(chunk));
            pos += chunk;
        }
        close(fds[1]);
    });

    nostr_tool::line_reader reader(fds[0], {max_line, read_size});
    const std::vector<expected_line> want = split(stream, max_line);
    std::string_view line;
    for (std::size_t i = 0;; ++i) {
        const auto status = reader.next(line);
        if (status == nostr_tool::line_reader::status::end) {
            FUZZ_REQUIRE(i == want.size());
            break;
        }
        FUZZ_REQUIRE(i < want.size());
        FUZZ_REQUIRE(reader.line_number() == i + 1);
        if (want[i].too_long) {
            FUZZ_REQUIRE(status == nostr_tool::line_reader::status::too_long);
        } else {
            FUZZ_REQUIRE(status == nostr_tool::line_reader::status::line);
            FUZZ_REQUIRE(line == want[i].text);
        }
    }
    writer.join();
    close(fds[0]);
    FUZZ_REQUIRE(reader.bytes_read() == stream.size());
    return 0;
}
