// A client that speaks only as much WebSocket as the relay's tests and
// benchmarks need: the upgrade, masked text frames out (the benchmarks make
// theirs before timing), and the relay's unmasked frames in. Blocking sockets
// on 127.0.0.1; a test can misbehave on them as no real client would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace raw_ws {

// One masked frame holding text: a whole text message unless told otherwise
// (opcode 2 binary, 0 a continuation, 9 ping, 10 pong; final false leaves the
// message open for continuations).
inline std::string frame(std::string_view text, int opcode = 1, bool final = true) {
    std::string f(1, static_cast<char>((final ? 0x80 : 0) | opcode));
    const std::size_t n = text.size();
    if (n < 126) {
        f += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        f += static_cast<char>(0x80 | 126);
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xff);
    } else {
        f += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i)
            f += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xff);
    }
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    for (std::size_t i = 0; i < n; ++i)
        f += static_cast<char>(text[i] ^ mask[i % 4]);
    return f;
}

class client {
  public:
    // receive_buffer, when not 0, fixes the socket's receive buffer (before
    // the connection, so that the kernel does not grow it): a client that
    // stops reading then holds no more than that of what is sent to it.
    explicit client(int port, int receive_buffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer != 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return;
        const int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const std::string upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                    "Connection: Upgrade\r\nSec-WebSocket-Key: "
                                    "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (!write_all(upgrade)) return;
        std::string head;
        char ch;
        while (head.find("\r\n\r\n") == std::string::npos && ::read(fd_, &ch, 1) == 1)
            head += ch;
        ok_ = head.rfind("HTTP/1.1 101", 0) == 0;
    }
    ~client() {
        if (fd_ >= 0) close(fd_);
    }
    client(const client &) = delete;
    client &operator=(const client &) = delete;

    bool ok() const { return ok_; }
    int fd() const { return fd_; }

    bool send_text(std::string_view text) { return write_all(frame(text)); }

    bool write_all(std::string_view data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads what the socket has (waiting for at least one byte) and calls
    // f(payload), or f(opcode, payload), for each whole frame. False when the
    // connection ended.
    template <class F> bool read_frames(F &&f) {
        char chunk[65536];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        std::size_t at = 0;
        for (;;) {
            if (buffer_.size() - at < 2) break;
            const auto *p = reinterpret_cast<const unsigned char *>(buffer_.data() + at);
            std::uint64_t len = p[1] & 0x7f;
            std::size_t head = 2;
            if (len == 126) {
                if (buffer_.size() - at < 4) break;
                len = (std::uint64_t{p[2]} << 8) | p[3];
                head = 4;
            } else if (len == 127) {
                if (buffer_.size() - at < 10) break;
                len = 0;
                for (int i = 0; i < 8; ++i)
                    len = (len << 8) | p[2 + i];
                head = 10;
            }
            if (buffer_.size() - at < head + len) break;
            const std::string_view payload(buffer_.data() + at + head, len);
            if constexpr (std::is_invocable_v<F &, std::string_view>)
                f(payload);
            else
                f(p[0] & 0x0f, payload);
            at += head + len;
        }
        buffer_.erase(0, at);
        return true;
    }

  private:
    int fd_ = -1;
    bool ok_ = false;
    std::string buffer_;
};

} // namespace raw_ws
