// Any body of a NIP-86 call, sent to a relay in process by its admin with a
// good NIP-98 authorization, over HTTP on 127.0.0.1. Whatever it is, the
// answer is 200 with a JSON object holding "result" (and a string "error"
// when the call failed), or 400 for a body that is not a JSON object; and the
// relay answers the next call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "nostr/nip098.h"
#include "nostr/nostr_raii.hpp"
#include "relay/management_api.hpp"

namespace {

// Any key will do: it signs the authorizations and is the relay's admin.
const unsigned char admin_secret[32] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                        7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};

nostr_relay *started_relay = nullptr;

int relay_port() {
    static const int port = [] {
        fuzz::start_library();
        static std::string dir;
        char path[] = "/tmp/nostr-fuzz-management-XXXXXX";
        if (mkdtemp(path) == nullptr) std::abort();
        dir = path;
        static std::string db = dir + "/db";
        static std::string admin(64, '0');
        unsigned char pub[32];
        nostr_keypair keypair;
        if (nostr_keypair_create(&keypair, admin_secret) != NOSTR_SUCCESS ||
            nostr_keypair_public_key(&keypair, pub) != NOSTR_SUCCESS)
            std::abort();
        nostr_keypair_wipe(&keypair);
        static const char digits[] = "0123456789abcdef";
        for (int i = 0; i < 32; ++i) {
            admin[2 * i] = digits[pub[i] >> 4];
            admin[2 * i + 1] = digits[pub[i] & 15];
        }
        static const char *admins[] = {admin.c_str()};
        nostr_relay_options o{};
        o.db_dir = db.c_str();
        o.map_size_mib = 64;
        o.validators = 1;
        o.admin_pubkeys = admins;
        o.admin_pubkeys_count = 1;
        nostr_relay *r = nullptr;
        if (nostr_relay_start(&o, &r) != NOSTR_SUCCESS) std::abort();
        started_relay = r;
        std::atexit([] {
            nostr_relay_stop(started_relay);
            std::filesystem::remove_all(dir);
        });
        return nostr_relay_port(r);
    }();
    return port;
}

// A fresh event each time (a tag of its own): the relay takes an
// authorization for one change only.
std::string authorization(const std::string &url, const std::string &body) {
    static unsigned long long made = 0;
    cJSON *tags = nullptr;
    if (nostr_nip98_tags(url.c_str(), "POST", reinterpret_cast<const unsigned char *>(body.data()),
                         body.size(), &tags) != NOSTR_SUCCESS)
        std::abort();
    const nostr::detail::json_ptr owned(tags);
    cJSON *nonce = cJSON_CreateArray();
    if (nonce == nullptr || !cJSON_AddItemToArray(tags, nonce) ||
        !cJSON_AddItemToArray(nonce, cJSON_CreateString("nonce")) ||
        !cJSON_AddItemToArray(nonce, cJSON_CreateString(std::to_string(++made).c_str())))
        std::abort();
    const nostr::detail::json_ptr event(nostr_create_and_sign_event(
        NOSTR_NIP98_KIND, "", tags, admin_secret, static_cast<long long>(std::time(nullptr))));
    char *header = nullptr;
    if (!event || nostr_nip98_header(event.get(), &header) != NOSTR_SUCCESS) std::abort();
    std::string out = header;
    std::free(header);
    return out;
}

// The status and body of one POST, or status 0 when no whole answer came.
std::pair<int, std::string> post(int port, const std::string &body) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                "Content-Type: application/nostr+json+rpc\r\nAuthorization: " +
                                authorization(url, body) +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Hundreds of calls a second can use up the local ports for a moment
    // (EADDRNOTAVAIL): that is the machine, not the relay, so wait for one.
    int fd = -1;
    bool connected = false;
    for (int attempt = 0; attempt < 200 && !connected; ++attempt) {
        if (fd >= 0) {
            close(fd);
            usleep(10000);
        }
        fd = socket(AF_INET, SOCK_STREAM, 0);
        connected = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        if (!connected && errno != EADDRNOTAVAIL) break;
    }
    std::string got;
    if (connected && send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                         static_cast<ssize_t>(request.size())) {
        char chunk[4096];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) break;
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            got.append(chunk, static_cast<std::size_t>(n));
            const std::size_t end = got.find("\r\n\r\n");
            const std::size_t length = got.find("content-length: ");
            if (end != std::string::npos && length != std::string::npos &&
                got.size() >= end + 4 + std::stoul(got.substr(length + 16)))
                break;
        }
    }
    close(fd);
    const std::size_t end = got.find("\r\n\r\n");
    if (got.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return {0, ""};
    return {std::stoi(got.substr(9, 3)), got.substr(end + 4)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 60000) return 0; // the relay takes bodies up to 64 KiB
    const int port = relay_port();
    const std::string body(reinterpret_cast<const char *>(data), size);
    const nostr::detail::json_ptr request = nostr::detail::parse_json_value(body);
    // Blocking the harness's own address would leave nothing to call with.
    const char *method =
        cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(request.get(), "method"));
    const char *ip = cJSON_GetStringValue(
        cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(request.get(), "params"), 0));
    if (method != nullptr && std::string_view(method) == "blockip" && ip != nullptr &&
        nostr::detail::relay::normal_ip(ip) == "127.0.0.1")
        return 0;
    const auto [status, answer] = post(port, body);
    if (!cJSON_IsObject(request.get())) {
        FUZZ_REQUIRE(status == 400);
    } else {
        FUZZ_REQUIRE(status == 200);
        const nostr::detail::json_ptr reply = nostr::detail::parse_json_value(answer);
        FUZZ_REQUIRE(cJSON_IsObject(reply.get()));
        FUZZ_REQUIRE(cJSON_GetObjectItemCaseSensitive(reply.get(), "result") != nullptr);
        const cJSON *error = cJSON_GetObjectItemCaseSensitive(reply.get(), "error");
        FUZZ_REQUIRE(error == nullptr || cJSON_IsString(error));
    }
    FUZZ_REQUIRE(post(port, R"({"method":"supportedmethods","params":[]})").first == 200);
    return 0;
}
