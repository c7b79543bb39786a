// A small HTTPS server on 127.0.0.1 for the NIP-05 tests, on OpenSSL's
// libssl: a certificate authority and a server certificate for 127.0.0.1 made
// afresh for each server, one thread per connection, canned replies chosen by
// the test from the request's name. Nothing listens beyond the loopback address.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nip05_test {

struct request {
    std::string line;                           // "GET /path HTTP/1.1"
    std::string name;                           // the name= query value, "" if none
    std::map<std::string, std::string> headers; // names in lowercase
};

struct reply {
    int status = 200;
    std::string body;
    std::vector<std::string> headers{}; // extra "Name: value" lines
    bool send_length = true;            // else the body ends when the connection closes
};

// A certificate authority's certificate in a PEM file under the test temp dir.
class authority_file {
  public:
    authority_file(); // a fresh authority that signed nothing
    ~authority_file();
    authority_file(const authority_file &) = delete;
    authority_file &operator=(const authority_file &) = delete;
    const std::string &path() const { return path_; }

  private:
    friend class https_server;
    struct keys;
    std::unique_ptr<keys> keys_;
    std::string path_;
};

class https_server {
  public:
    using handler = std::function<reply(const request &)>;

    explicit https_server(handler on_request);
    ~https_server();
    https_server(const https_server &) = delete;
    https_server &operator=(const https_server &) = delete;

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:PORT", the domain of the test identifiers.
    std::string domain() const;
    // The authority that signed the server's certificate.
    const std::string &ca_file() const { return authority_.path(); }
    // The requests received so far, complete ones only.
    std::vector<request> requests() const;

  private:
    struct tls;
    void accept_loop();
    void serve(int fd);

    handler on_request_;
    authority_file authority_;
    std::unique_ptr<tls> tls_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::vector<request> requests_;
};

// A socket on 127.0.0.1 that listens but never accepts: connections complete
// in the kernel and then nothing is ever said.
class silent_server {
  public:
    silent_server();
    ~silent_server();
    silent_server(const silent_server &) = delete;
    silent_server &operator=(const silent_server &) = delete;
    std::string domain() const;

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace nip05_test
