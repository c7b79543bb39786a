/*
 * Runs a libwebsockets server on its own thread and plays scripted replies to clients. The
 * constructor fills the shared state, creates the context and then starts the thread; from there
 * callback collects incoming fragments, answer turns a complete REQ into queued messages, and each
 * writable event sends one of them. Only the request list is shared under the mutex, and the
 * destructor stops the thread before it destroys the context.
 */
#include "fake_relay.hpp"

#include <libwebsockets.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <thread>

#include "nostr/nostr.h"

namespace tool_test {

// The scripts, paths, context and port are set before the thread starts and not changed
// afterwards, so both threads read them without the lock.
struct fake_relay::state {
    std::vector<std::vector<std::string>> scripts;
    std::string certificate_path, key_path;
    lws_context *context = nullptr;
    std::thread thread;
    std::atomic<bool> stopping{false};
    int port = 0;
    std::size_t connections = 0; // touched only on the service thread
    mutable std::mutex lock;
    std::vector<std::string> requests; // guarded by lock
};

namespace {

// Created when a connection is established and deleted when it closes. number selects the script,
// and incoming gathers the fragments of one message.
struct connection {
    std::size_t number = 0;
    std::string incoming;
    std::deque<std::string> outgoing;
};

void answer(fake_relay::state &s, connection &c, lws *wsi, const std::string &text) {
    nostr_message m{};
    if (nostr_message_parse(text.data(), text.size(), NOSTR_FROM_CLIENT, &m) != NOSTR_SUCCESS)
        return;
    if (m.type == NOSTR_MESSAGE_REQ) {
        const std::lock_guard<std::mutex> hold(s.lock);
        s.requests.push_back(text);
    }
    if (m.type == NOSTR_MESSAGE_REQ && !s.scripts.empty()) {
        // The last script serves later connections too: with two scripts, connection 5 gets
        // scripts[1]. The check for an empty list above keeps size() - 1 from wrapping around.
        const auto &script = s.scripts[std::min(c.number, s.scripts.size() - 1)];
        for (std::string out : script) {
            for (std::size_t at; (at = out.find("$SUB")) != std::string::npos;)
                out.replace(at, 4, m.subscription_id);
            c.outgoing.push_back(std::move(out));
        }
        lws_callback_on_writable(wsi);
    }
    // Released only after the last use of m.subscription_id in the loop above.
    nostr_message_release(&m);
}

int callback(lws *wsi, lws_callback_reasons reason, void *user, void *in, std::size_t len) {
    auto **slot = static_cast<connection **>(user);
    lws_context *ctx = lws_get_context(wsi);
    auto *s = ctx != nullptr ? static_cast<fake_relay::state *>(lws_context_user(ctx)) : nullptr;
    switch (reason) {
    case LWS_CALLBACK_ESTABLISHED:
        *slot = new connection{s->connections++, {}, {}};
        return 0;
    case LWS_CALLBACK_RECEIVE: {
        connection &c = **slot;
        c.incoming.append(static_cast<const char *>(in), len);
        // A message may arrive over several calls. It is complete only when this is the final
        // fragment and none of that fragment's payload is outstanding.
        if (lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0) {
            const std::string text = std::move(c.incoming);
            c.incoming.clear();
            answer(*s, c, wsi, text);
        }
        return 0;
    }
    case LWS_CALLBACK_SERVER_WRITEABLE: {
        connection &c = **slot;
        if (c.outgoing.empty()) return 0;
        const std::string front = std::move(c.outgoing.front());
        c.outgoing.pop_front();
        // Returning -1 makes libwebsockets close the connection, so anything queued behind "close"
        // is not sent.
        if (front == "close") return -1;
        // lws_write needs LWS_PRE writable bytes in front of the payload for the frame header.
        std::string buffer(LWS_PRE, '\0');
        buffer += front;
        if (lws_write(wsi, reinterpret_cast<unsigned char *>(&buffer[LWS_PRE]), front.size(),
                      LWS_WRITE_TEXT) < static_cast<int>(front.size()))
            return -1;
        // One message goes out per writable event, so a further event has to be requested while
        // the queue is not empty.
        if (!c.outgoing.empty()) lws_callback_on_writable(wsi);
        return 0;
    }
    case LWS_CALLBACK_CLOSED:
        delete *slot;
        *slot = nullptr;
        return 0;
    default:
        return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
}

// The per-session memory holds just a pointer, the slot that callback fills and clears.
const lws_protocols protocols[] = {
    {"fake-relay", callback, sizeof(connection *), 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

} // namespace

fake_relay::fake_relay(std::vector<std::vector<std::string>> scripts, std::string certificate_path,
                       std::string key_path)
    : state_(std::make_unique<state>()) {
    state &s = *state_;
    s.scripts = std::move(scripts);
    s.certificate_path = std::move(certificate_path);
    s.key_path = std::move(key_path);
    lws_set_log_level(0, nullptr);
    lws_context_creation_info info{};
    // Port 0 lets the system choose a free port, which is read back from the default vhost below.
    info.port = 0;
    info.iface = "127.0.0.1";
    info.protocols = protocols;
    info.user = &s;
    info.gid = -1;
    info.uid = -1;
    if (!s.certificate_path.empty()) {
        info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        info.ssl_cert_filepath = s.certificate_path.c_str();
        info.ssl_private_key_filepath = s.key_path.c_str();
    }
    s.context = lws_create_context(&info);
    // No thread is started in this case, port() stays 0, and the destructor skips the missing
    // context.
    if (s.context == nullptr) return;
    lws_vhost *vhost = lws_get_vhost_by_name(s.context, "default");
    s.port = vhost != nullptr ? lws_get_vhost_listen_port(vhost) : 0;
    state *sp = &s;
    s.thread = std::thread([sp] {
        while (!sp->stopping.load() && lws_service(sp->context, 0) >= 0) {
        }
    });
}

fake_relay::~fake_relay() {
    state_->stopping.store(true);
    // Wakes the thread if it is waiting inside lws_service, so that it sees stopping. The join
    // must precede the destruction of the context, which the thread uses until its loop ends.
    if (state_->context != nullptr) lws_cancel_service(state_->context);
    if (state_->thread.joinable()) state_->thread.join();
    if (state_->context != nullptr) lws_context_destroy(state_->context);
}

int fake_relay::port() const {
    return state_->port;
}

std::string fake_relay::url() const {
    return std::string(state_->certificate_path.empty() ? "ws" : "wss") +
           "://127.0.0.1:" + std::to_string(state_->port);
}

std::vector<std::string> fake_relay::requests() const {
    // The service thread may be appending, so the copy is made under the lock.
    const std::lock_guard<std::mutex> hold(state_->lock);
    return state_->requests;
}

} // namespace tool_test
