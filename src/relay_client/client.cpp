// A WebSocket connection to a relay on libwebsockets: one context per
// connection, serviced only inside the calls, so it needs no thread.
#include "nostr/nostr_relay.h"

#include "nostr/nostr_common.h"

#if NOSTR_WITH_RELAY

#include <libwebsockets.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>

#include "relay/websocket.hpp"

namespace nostr::detail::relay {

namespace {

// 16 MiB, the limit for one incoming message with all its fragments together.
constexpr std::size_t max_incoming = 16u << 20;

} // namespace

} // namespace nostr::detail::relay

// The state of one connection, reached from the library's callback through the context's user
// pointer. The callback fills incoming and drains outgoing; the C functions do the reverse and run
// the service loop in between.
struct nostr_ws {
    lws_context *context = nullptr;
    lws *wsi = nullptr;
    bool open = false;
    // Never reset: once ended, a connection is not reopened, and the wait loops use this to stop
    // early.
    bool ended = false;
    std::string partial;
    std::deque<std::string> incoming;
    std::deque<std::string> outgoing;
    lws_sorted_usec_list_t tick{};
    nostr::detail::relay::url_parts url;

    // Destroying the context can still run client_callback on this object. That works because the
    // members are destroyed only after this body.
    ~nostr_ws() {
        if (context != nullptr) lws_context_destroy(context);
    }
};

namespace {

using clock_type = std::chrono::steady_clock;

// Runs inside lws_service and when the context is destroyed. Returning -1 tells the library to
// close the connection.
int client_callback(lws *wsi, lws_callback_reasons reason, void *user, void *in, std::size_t len) {
    lws_context *ctx = lws_get_context(wsi);
    auto *ws = ctx != nullptr ? static_cast<nostr_ws *>(lws_context_user(ctx)) : nullptr;
    if (ws == nullptr) return lws_callback_http_dummy(wsi, reason, user, in, len);
    switch (reason) {
    case LWS_CALLBACK_CLIENT_ESTABLISHED:
        ws->open = true;
        return 0;
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
    case LWS_CALLBACK_CLIENT_CLOSED:
        ws->ended = true;
        ws->open = false;
        return 0;
    case LWS_CALLBACK_WSI_DESTROY:
        ws->ended = true;
        ws->open = false;
        // The library frees the wsi after this callback, so the pointer is cleared to keep
        // nostr_ws_send from using it.
        ws->wsi = nullptr;
        return 0;
    case LWS_CALLBACK_CLIENT_RECEIVE:
        // Checked before appending, so partial never grows past the limit; a larger message closes
        // the connection.
        if (ws->partial.size() + len > nostr::detail::relay::max_incoming) return -1;
        ws->partial.append(static_cast<const char *>(in), len);
        // Both tests are needed: a message may span several fragments, and one fragment may arrive
        // in several pieces. Only the last piece of the last fragment completes it.
        if (lws_is_final_fragment(wsi) && lws_remaining_packet_payload(wsi) == 0) {
            ws->incoming.push_back(std::move(ws->partial));
            // A moved-from string has no guaranteed content, so it is emptied before the next
            // message.
            ws->partial.clear();
        }
        return 0;
    case LWS_CALLBACK_CLIENT_WRITEABLE: {
        if (ws->outgoing.empty()) return 0;
        // lws_write puts the frame header in the LWS_PRE bytes before the payload, so that room
        // must exist in the same buffer.
        std::string buffer(LWS_PRE, '\0');
        buffer += ws->outgoing.front();
        const std::size_t n = ws->outgoing.front().size();
        // After a short or failed write the message stays in outgoing, which is how nostr_ws_send
        // knows that it did not go out.
        if (lws_write(wsi, reinterpret_cast<unsigned char *>(&buffer[LWS_PRE]), n, LWS_WRITE_TEXT) <
            static_cast<int>(n))
            return -1;
        ws->outgoing.pop_front();
        // One message is written per callback, so another callback is requested while any remain.
        if (!ws->outgoing.empty()) lws_callback_on_writable(wsi);
        return 0;
    }
    default:
        return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
}

// The library keeps using this table while the context lives, so it has static storage; the null
// entry marks its end.
const lws_protocols client_protocols[] = {
    {"nostr-client", client_callback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// Keeps lws_service from sleeping past a time-out.
void on_tick(lws_sorted_usec_list_t *sul) {
    // A scheduled tick fires once, so it sets itself again every 10 ms. The nostr_ws is found from
    // the address of its tick member.
    nostr_ws *ws = lws_container_of(sul, nostr_ws, tick);
    lws_sul_schedule(ws->context, 0, &ws->tick, on_tick, 10 * LWS_US_PER_MS);
}

// Services the connection until done() holds or the time-out passes.
template <class F> bool service_until(nostr_ws &ws, int timeout_ms, F &&done) {
    // A negative time-out waits without limit. With 0, done() is tested once and the connection is
    // not serviced at all.
    const auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (timeout_ms >= 0 && clock_type::now() >= deadline) return false;
        // Callbacks may have met the condition before the service call failed, so done() decides
        // the result.
        if (lws_service(ws.context, 0) < 0) return done();
    }
    return true;
}

} // namespace

extern "C" int nostr_ws_connect(const char *url, int timeout_ms, nostr_ws **out) {
    if (url == nullptr || out == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    try {
        // Owned here until release(), so each early return also destroys the context and any
        // half-made connection.
        auto ws = std::make_unique<nostr_ws>();
        if (!nostr::detail::relay::parse_url(url, ws->url)) return NOSTR_ERROR_INVALID_INPUT;
        nostr::detail::relay::quiet_websocket_log();
        lws_context_creation_info info{};
        info.port = CONTEXT_PORT_NO_LISTEN;
        info.protocols = client_protocols;
        // The callback finds its state through this pointer. The object stays at the same heap
        // address when release() hands it to the caller.
        info.user = ws.get();
        info.gid = -1;
        info.uid = -1;
        if (ws->url.tls) info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        ws->context = lws_create_context(&info);
        if (ws->context == nullptr) return NOSTR_ERROR_NETWORK_FAILED;
        lws_sul_schedule(ws->context, 0, &ws->tick, on_tick, 10 * LWS_US_PER_MS);
        lws_client_connect_info ci{};
        ci.context = ws->context;
        ci.address = ws->url.host.c_str();
        ci.port = ws->url.port;
        ci.path = ws->url.path.c_str();
        ci.host = ws->url.host.c_str();
        ci.origin = ws->url.host.c_str();
        ci.ssl_connection = ws->url.tls ? LCCSCF_USE_SSL : 0;
        ci.local_protocol_name = client_protocols[0].name;
        ci.pwsi = &ws->wsi;
        if (lws_client_connect_via_info(&ci) == nullptr) return NOSTR_ERROR_NETWORK_FAILED;
        nostr_ws &w = *ws;
        // Waits for the handshake to succeed or fail. Testing open again covers both a refused
        // connection and one that opened and closed at once.
        if (!service_until(w, timeout_ms, [&w] { return w.open || w.ended; }) || !w.open)
            return NOSTR_ERROR_NETWORK_FAILED;
        *out = ws.release();
        return NOSTR_SUCCESS;
    } catch (const std::bad_alloc &) {
        return NOSTR_ERROR_MEMORY_FAILED;
    } catch (...) {
        return NOSTR_ERROR_NETWORK_FAILED;
    }
}

// Queues the text and services the connection until the queue is empty. After a time-out the text
// stays queued, so a later call may still send it.
extern "C" int nostr_ws_send(nostr_ws *ws, const char *text, std::size_t length, int timeout_ms) {
    if (ws == nullptr || text == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    if (!ws->open || ws->wsi == nullptr) return NOSTR_ERROR_NETWORK_FAILED;
    try {
        ws->outgoing.emplace_back(text, length);
    } catch (...) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
    lws_callback_on_writable(ws->wsi);
    nostr_ws &w = *ws;
    if (!service_until(w, timeout_ms, [&w] { return w.outgoing.empty() || w.ended; }) ||
        !w.outgoing.empty())
        return NOSTR_ERROR_NETWORK_FAILED;
    return NOSTR_SUCCESS;
}

extern "C" int nostr_ws_receive(nostr_ws *ws, int timeout_ms, char **text_out,
                                std::size_t *length_out) {
    if (ws == nullptr || text_out == nullptr || length_out == nullptr)
        return NOSTR_ERROR_INVALID_INPUT;
    nostr_ws &w = *ws;
    // The result is ignored because the queue tells more: messages that arrived before a close are
    // still delivered one by one. Only an empty queue gives the network error, or 1 for a
    // time-out.
    service_until(w, timeout_ms, [&w] { return !w.incoming.empty() || w.ended; });
    if (w.incoming.empty()) return w.ended ? NOSTR_ERROR_NETWORK_FAILED : 1;
    const std::string &front = w.incoming.front();
    auto *copy = static_cast<char *>(std::malloc(front.size() + 1));
    // The message is still at the front of the queue, so a later call can return it.
    if (copy == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
    std::memcpy(copy, front.data(), front.size());
    // Ends the text for C callers; length_out does not count this byte.
    copy[front.size()] = '\0';
    *length_out = front.size();
    *text_out = copy;
    // front refers into the queue, so the message is removed only after its last use.
    w.incoming.pop_front();
    return NOSTR_SUCCESS;
}

// Releases text from nostr_ws_receive with the same allocator that made it.
extern "C" void nostr_ws_free(char *text) {
    std::free(text);
}

extern "C" void nostr_ws_close(nostr_ws *ws) {
    delete ws;
}

#else

extern "C" int nostr_ws_connect(const char *, int, nostr_ws **) {
    return NOSTR_ERROR_NETWORK_FAILED;
}
extern "C" int nostr_ws_send(nostr_ws *, const char *, size_t, int) {
    return NOSTR_ERROR_NETWORK_FAILED;
}
extern "C" int nostr_ws_receive(nostr_ws *, int, char **, size_t *) {
    return NOSTR_ERROR_NETWORK_FAILED;
}
// Connect and receive always fail in this build, so there is never anything to release.
extern "C" void nostr_ws_free(char *) {}
extern "C" void nostr_ws_close(nostr_ws *) {}

#endif // NOSTR_WITH_RELAY
