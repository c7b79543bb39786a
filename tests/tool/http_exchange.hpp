// One HTTP/1.1 exchange with a relay of the tests, on a connection of its own
// to 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace tool_test {

struct http_response {
    int status = 0;
    std::string head; // the header lines, names in lowercase
    std::string body;

    // The value of a header, or "" when it is missing.
    std::string header(const std::string &name) const {
        const std::string key = "\r\n" + name + ":";
        const std::size_t at = head.find(key);
        if (at == std::string::npos) return "";
        std::size_t from = at + key.size();
        while (from < head.size() && head[from] == ' ')
            ++from;
        return head.substr(from, head.find("\r\n", from) - from);
    }
};

// Sends one request and reads its response (head and Content-Length body).
inline http_response exchange(int port, const std::string &request) {
    http_response r;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return r;
    }
    std::string got;
    char buffer[4096];
    for (;;) {
        const std::size_t end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string head = got.substr(0, end + 2);
            std::transform(head.begin(), head.end(), head.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            r.head = head;
            const std::string length = r.header("content-length");
            const std::size_t want = length.empty() ? 0 : std::stoul(length);
            if (got.size() >= end + 4 + want) {
                r.body = got.substr(end + 4, want);
                break;
            }
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (got.rfind("HTTP/1.1 ", 0) == 0) r.status = std::stoi(got.substr(9, 3));
    return r;
}

} // namespace tool_test
