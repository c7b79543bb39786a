/*
 * Answers HTTPS requests on the loopback address with replies from a callback and keeps a record
 * of them; a second, mute listener serves timeout tests. A throwaway authority signs the server's
 * certificate and is written to a PEM file that clients can be told to trust. The acceptor thread
 * polls the listening socket and a wake pipe and gives each connection its own thread, which does
 * the handshake, reads one request head, records it, calls the handler and writes the reply. Tests
 * read the record as a copy taken under the mutex.
 */
#include "https_server.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

namespace nip05_test {

namespace {

[[noreturn]] void fail(const char *what) {
    char detail[256] = "";
    ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
    throw std::runtime_error(std::string(what) + ": " + detail);
}

struct pkey_deleter {
    void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct x509_deleter {
    void operator()(X509 *p) const { X509_free(p); }
};
struct ctx_deleter {
    void operator()(SSL_CTX *p) const { SSL_CTX_free(p); }
};
struct ssl_deleter {
    void operator()(SSL *p) const { SSL_free(p); }
};
using pkey_ptr = std::unique_ptr<EVP_PKEY, pkey_deleter>;
using x509_ptr = std::unique_ptr<X509, x509_deleter>;
using ctx_ptr = std::unique_ptr<SSL_CTX, ctx_deleter>;
using ssl_ptr = std::unique_ptr<SSL, ssl_deleter>;

pkey_ptr make_key() {
    pkey_ptr key{EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")};
    if (!key) fail("key generation");
    return key;
}

// The context gives OpenSSL both certificates, because values such as hash and keyid are worked
// out from them. The public key must therefore be set on cert beforehand, and an issuer needs its
// own subject key identifier before keyid:always can copy it.
void add_extension(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) fail("certificate extension");
    X509_EXTENSION_free(ext);
}

// A certificate for key, named cn, valid from a day ago for a day, signed by
// issuer (itself when issuer_cert is null).
x509_ptr make_certificate(EVP_PKEY *key, const char *cn, X509 *issuer_cert, EVP_PKEY *issuer_key,
                          bool authority) {
    static std::atomic<long> serial{1};
    x509_ptr cert{X509_new()};
    if (!cert || X509_set_version(cert.get(), 2) != 1) fail("certificate");
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(cn), -1, -1, 0);
    // A self-signed certificate takes its own subject as the issuer name, which is why the subject
    // is filled in first.
    X509 *signer = issuer_cert != nullptr ? issuer_cert : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (authority) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients connect to an IP literal, which is matched against the IP entry here and not
        // against a DNS name.
        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // Signing comes last because the signature covers the fields set above. issuer_cert and
    // issuer_key go together: both null for self-signed, both given otherwise.
    if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0)
        fail("certificate signature");
    return cert;
}

int listen_loopback(std::uint16_t &port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    // The zeroed port asks the kernel for a free one, and getsockname reads back which it chose,
    // so parallel test runs do not collide. The caller owns the returned descriptor.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("listen on 127.0.0.1: ") + std::strerror(errno));
    }
    port = ntohs(addr.sin_port);
    return fd;
}

std::string lowercase(std::string text) {
    for (char &c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The request line and headers of a request head (up to the blank line).
request parse_head(const std::string &head) {
    request req;
    std::size_t start = 0;
    bool first = true;
    while (start < head.size()) {
        std::size_t end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(start, end - start);
        start = end + 2;
        if (line.empty()) break;
        if (first) {
            req.line = line;
            first = false;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::size_t value = line.find_first_not_of(' ', colon + 1);
        // A repeated header keeps its last value, and one with only spaces after the colon is
        // stored as empty.
        req.headers[lowercase(line.substr(0, colon))] =
            value == std::string::npos ? "" : line.substr(value);
    }
    const std::size_t query = req.line.find("?name=");
    if (query != std::string::npos) {
        // In GET /.well-known/nostr.json?name=bob HTTP/1.1 the query starts at 27, so from is 33,
        // the next space is at 36 and the name is the 3 characters bob. Without a space the count
        // is huge and substr stops at the end of the line. Nothing is percent-decoded.
        const std::size_t from = query + 6;
        req.name = req.line.substr(from, req.line.find(' ', from) - from);
    }
    return req;
}

const char *reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

struct authority_file::keys {
    pkey_ptr key;
    x509_ptr cert;
};

authority_file::authority_file() : keys_(new keys) {
    keys_->key = make_key();
    keys_->cert =
        make_certificate(keys_->key.get(), "libnostr test authority", nullptr, nullptr, true);
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "nostr_ca_XXXXXX");
    // mkstemp creates the file and replaces the six X characters in pattern with the name it
    // picked, so processes sharing the directory get separate files.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp");
    FILE *out = fdopen(fd, "w");
    if (out == nullptr || PEM_write_X509(out, keys_->cert.get()) != 1 || std::fclose(out) != 0)
        throw std::runtime_error("cannot write the authority's certificate");
    path_ = pattern;
}

authority_file::~authority_file() {
    std::remove(path_.c_str());
}

struct https_server::tls {
    ctx_ptr ctx;
};

https_server::https_server(handler on_request) : on_request_(std::move(on_request)), tls_(new tls) {
    // A client that gives up mid-reply must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    pkey_ptr key = make_key();
    x509_ptr cert = make_certificate(key.get(), "127.0.0.1", authority_.keys_->cert.get(),
                                     authority_.keys_->key.get(), false);
    tls_->ctx.reset(SSL_CTX_new(TLS_server_method()));
    if (!tls_->ctx || SSL_CTX_use_certificate(tls_->ctx.get(), cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(tls_->ctx.get(), key.get()) != 1)
        fail("server TLS context");
    // Listening starts before the constructor returns, so a client can connect at once and wait in
    // the backlog. The thread is started last because it uses the socket and the pipe.
    listen_fd_ = listen_loopback(port_);
    if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. Once the acceptor is joined nobody adds to connections_, so the loop can run
// without the lock; holding it would deadlock with a connection thread waiting to record its
// request. The descriptors are closed only when no thread can use them.
https_server::~https_server() {
    const char stop = 1;
    (void)!::write(wake_[1], &stop, 1);
    acceptor_.join();
    for (std::thread &t : connections_)
        t.join();
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string https_server::domain() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::vector<request> https_server::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void https_server::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The byte in the pipe is never read, and it is checked first, so a stop wins over a
        // connection that arrives at the same time.
        if (fds[1].revents != 0) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void https_server::serve(int fd) {
    // A client that stops talking frees the thread after a while.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ssl_ptr ssl{SSL_new(tls_->ctx.get())};
    // A client that rejects the certificate makes the handshake fail here and leaves no entry in
    // requests_.
    if (ssl && SSL_set_fd(ssl.get(), fd) == 1 && SSL_accept(ssl.get()) == 1) {
        std::string head;
        char buf[4096];
        // The cap is tested before each read, so head can pass 65536 by less than one buffer. A
        // close, an error or the timeout ends the loop early, and a head without its blank line is
        // dropped.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
            const int n = SSL_read(ssl.get(), buf, sizeof buf);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        if (head.find("\r\n\r\n") != std::string::npos) {
            request req = parse_head(head);
            {
                // Recorded before the reply goes out, so a test that has its answer already finds
                // the request in requests(). The lock is released before the handler runs, which
                // may thus be called from several threads at once.
                std::lock_guard lock(mutex_);
                requests_.push_back(req);
            }
            const reply rep = on_request_(req);
            std::string out = "HTTP/1.1 " + std::to_string(rep.status) + " " + reason(rep.status) +
                              "\r\nConnection: close\r\nContent-Type: application/json\r\n";
            if (rep.send_length)
                out += "Content-Length: " + std::to_string(rep.body.size()) + "\r\n";
            for (const std::string &h : rep.headers)
                out += h + "\r\n";
            out += "\r\n" + rep.body;
            std::size_t sent = 0;
            while (sent < out.size()) {
                // At most 16384 bytes go out per call, the most a TLS record carries: a 20000-byte
                // reply takes two, 16384 and 3616.
                const int n =
                    SSL_write(ssl.get(), out.data() + sent,
                              static_cast<int>(std::min<std::size_t>(out.size() - sent, 16384)));
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            // Sends close_notify, which marks the end of a body that has no Content-Length; the
            // client's own is not awaited.
            SSL_shutdown(ssl.get());
        }
    }
    ssl.reset();
    ::close(fd);
}

silent_server::silent_server() {
    fd_ = listen_loopback(port_);
}

silent_server::~silent_server() {
    ::close(fd_);
}

std::string silent_server::domain() const {
    return "127.0.0.1:" + std::to_string(port_);
}

} // namespace nip05_test
