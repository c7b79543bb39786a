// A relay connection: the libwebsockets callback, reading messages and
// handing them to their stage, and the send queue with its back-pressure.
#include "nostr/nostr_relay.h"

#if NOSTR_WITH_RELAY

#include <libwebsockets.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "nip001_message/message.hpp"
#include "nostr/nip001_message.h"
#include "nostr/nostr_common.h"
#include "relay/request_refusal.hpp"
#include "relay/server.hpp"

namespace nostr::detail::relay::serving {

namespace {

// What one write takes of a connection's queue at most.
constexpr std::size_t max_frames_per_write = 256;
constexpr std::size_t max_bytes_per_write = 256u << 10;

// A final text frame holding text, as a server sends it (unmasked).
void append_text_frame(std::string &out, std::string_view text) {
    const std::size_t n = text.size();
    out.push_back(static_cast<char>(0x81));
    if (n < 126) {
        out.push_back(static_cast<char>(n));
    } else if (n <= 0xffff) {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xff));
    } else {
        out.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> shift) & 0xff));
    }
    out.append(text);
}

void cancel_queries(connection &c) {
    for (const auto &[sub, a] : c.answers)
        a.task->cancelled.store(true);
    for (const auto &t : c.counts)
        t->cancelled.store(true);
    c.answers.clear();
    c.counts.clear();
}

// REQ, COUNT and AUTH, refused past the connection's rate.
bool take_request_token(connection &c, const nostr_message &m) {
    if (m.type != NOSTR_MESSAGE_REQ && m.type != NOSTR_MESSAGE_COUNT &&
        m.type != NOSTR_MESSAGE_AUTH)
        return true;
    if (c.requests.take(c.relay->options.requests_per_second)) return true;
    static const char why[] = "rate-limited: slow down";
    if (m.type == NOSTR_MESSAGE_AUTH) {
        const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(m.event, "id"));
        send_ok(c, id != nullptr ? id : "", false, why);
    } else {
        send_closed(c, m.subscription_id, why);
    }
    return false;
}

// An EVENT message, told from the others without parsing it here.
bool looks_like_event(std::string_view text) {
    std::size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
    };
    skip_space();
    if (i == text.size() || text[i] != '[') return false;
    ++i;
    skip_space();
    return text.substr(i, 7) == "\"EVENT\"";
}

// Enough for a verb and a subscription id of 64 characters, escapes and all.
constexpr std::size_t oversize_head_bytes = 1024;

// A message over the size limit is read to its end without being kept, and
// answered: an OK false when it is an EVENT whose id can be read, a CLOSED
// when it is a REQ or COUNT whose first bytes hold its subscription id, a
// NOTICE otherwise. The connection stays open.

void read_oversize(connection &c, std::string_view piece, bool message_ends) {
    if (!c.oversize) {
        c.oversize = true;
        c.oversize_id = event_id_scan{};
        c.oversize_id.feed(c.incoming);
        c.oversize_head = c.incoming.substr(0, oversize_head_bytes);
        std::string().swap(c.incoming);
    }
    c.oversize_id.feed(piece);
    if (c.oversize_head.size() < oversize_head_bytes)
        c.oversize_head.append(piece.substr(0, oversize_head_bytes - c.oversize_head.size()));
    if (!message_ends) return;
    c.oversize = false;
    const std::string why = "invalid: the message is over the relay's limit of " +
                            std::to_string(c.relay->options.max_message_bytes) + " bytes";
    const std::optional<std::string> sub = subscription_of_head(c.oversize_head);
    std::string().swap(c.oversize_head);
    if (const std::string_view id = c.oversize_id.id(); !id.empty())
        send_ok(c, id, false, why);
    else if (sub)
        send_closed(c, *sub, why);
    else
        send_notice(c, why);
}

void drop(connection &c) {
    for (const std::string &sub : c.subscriptions)
        c.relay->index.remove(key_of(c, sub));
    c.subscriptions.clear();
    cancel_queries(c);
}

std::string peer_address(lws_sockfd_type fd) {
    char name[64] = "";
    return lws_get_peer_simple_fd(fd, name, sizeof name) != nullptr ? name : "";
}

// A message begun must end in time (its frames may come with pongs between
// them, which keep the connection alive).
void time_message(connection &c, bool begun) {
    if (begun)
        lws_set_timeout(c.wsi, PENDING_TIMEOUT_USER_OK,
                        static_cast<int>(c.relay->options.message_seconds));
    else
        lws_set_timeout(c.wsi, NO_PENDING_TIMEOUT, 0);
}

} // namespace

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    // Ids and most reasons need no escape.
    if (std::none_of(text.begin(), text.end(), [](char ch) {
            const auto c = static_cast<unsigned char>(ch);
            return c == '"' || c == '\\' || c < 0x20;
        })) {
        out.append(text);
        out.push_back('"');
        return out;
    }
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

std::string key_of(const connection &c, std::string_view sub) {
    return std::to_string(c.number) + ":" + std::string(sub);
}

// A client that does not read is let go rather than buffered for: the
// frames queued for it, other than its REQs' answers (which are made only as
// it reads them), and the live events held for it, pass this.
bool over_cap(const connection &c) {
    std::size_t held = 0;
    for (const auto &[sub, a] : c.answers)
        held += a.held_bytes;
    return c.queued_bytes - c.answer_bytes + held >
           4 * c.relay->options.max_message_bytes + (1u << 20);
}

void let_go(connection &c) {
    c.closing = true;
    c.outgoing.clear();
    c.queued_bytes = 0;
    c.answer_bytes = 0;
    cancel_queries(c);
}

void send(connection &c, std::string text, bool answer) {
    if (c.closing) return;
    c.queued_bytes += text.size();
    if (answer) c.answer_bytes += text.size();
    c.outgoing.push_back({std::move(text), answer});
    if (!answer && over_cap(c)) let_go(c);
    lws_callback_on_writable(c.wsi);
}

void send_ok(connection &c, std::string_view id, bool accepted, std::string_view reason) {
    send(c, "[\"OK\"," + quoted(id) + "," + (accepted ? "true" : "false") + "," + quoted(reason) +
                "]");
}

void send_closed(connection &c, std::string_view sub, std::string_view reason) {
    send(c, "[\"CLOSED\"," + quoted(sub) + "," + quoted(reason) + "]");
}

void send_notice(connection &c, std::string_view text) {
    send(c, "[\"NOTICE\"," + quoted(text) + "]");
}

// Reads the connection again once what held it back is done with.
void maybe_resume(connection &c) {
    if (c.paused && c.in_flight <= max_in_flight / 2 && !c.auth_in_flight &&
        c.held_messages.empty()) {
        c.paused = false;
        lws_rx_flow_control(c.wsi, 1);
    }
}

void close_idle(server &s, std::chrono::steady_clock::time_point now) {
    const auto idle_for = std::chrono::seconds(s.options.idle_seconds);
    for (const auto &[number, c] : s.live) {
        if (c->closing || !c->subscriptions.empty() || !c->counts.empty() || c->in_flight != 0 ||
            c->auth_in_flight || now - c->last_heard < idle_for)
            continue;
        c->idle = true;
        let_go(*c);
        lws_callback_on_writable(c->wsi);
    }
}

void on_message(connection &c, std::string text) {
    if (c.auth_in_flight) {
        c.held_messages.push_back(std::move(text));
        if (!c.paused) {
            c.paused = true;
            lws_rx_flow_control(c.wsi, 0);
        }
        return;
    }
    if (negentropy_sessions::is_negentropy_message(text)) {
        on_negentropy(c, text);
        return;
    }
    // An EVENT that admitted() may refuse is parsed here, for its id.
    const bool refusable = c.relay->options.auth_required && c.pubkey.empty();
    if (!refusable && looks_like_event(text)) {
        ++c.relay->metrics.messages[NOSTR_MESSAGE_EVENT];
        queue_event(c, std::move(text), nullptr);
        return;
    }
    nostr_message m{};
    const int rc = parse_message(text, NOSTR_FROM_CLIENT, m);
    if (rc != NOSTR_SUCCESS) {
        send(c, refusal_frame(text, rc));
        return;
    }
    if (m.type >= 0 && static_cast<std::size_t>(m.type) < c.relay->metrics.messages.size())
        ++c.relay->metrics.messages[static_cast<std::size_t>(m.type)];
    if (!admitted(c, m) || !take_request_token(c, m)) {
        release_message(m);
        return;
    }
    switch (m.type) {
    case NOSTR_MESSAGE_EVENT: // its type spelled with an escape
        queue_event(c, std::move(text), &m);
        break;
    case NOSTR_MESSAGE_REQ:
        on_req(c, m);
        break;
    case NOSTR_MESSAGE_CLOSE:
        close_subscription(c, m.subscription_id);
        break;
    case NOSTR_MESSAGE_COUNT:
        on_count(c, m);
        break;
    default: // AUTH, the only other message a client sends
        on_auth(c, std::move(text), m);
        break;
    }
    release_message(m);
}

int callback(lws *wsi, lws_callback_reasons reason, void *user, void *in, std::size_t len) {
    auto **slot = static_cast<connection **>(user);
    lws_context *ctx = lws_get_context(wsi);
    auto *s = ctx != nullptr ? static_cast<server *>(lws_context_user(ctx)) : nullptr;
    switch (reason) {
    case LWS_CALLBACK_FILTER_NETWORK_CONNECTION: {
        // Before anything is read: an address at its cap is refused here.
        const auto *args = static_cast<const lws_filter_network_conn_args *>(user);
        const std::string address = peer_address(args->accept_fd);
        if (s->decisions.ip_blocked(normal_ip(address))) return -1; // NIP-86 blockip
        const auto n = s->per_address.find(address);
        return n != s->per_address.end() && n->second >= s->options.max_connections_per_ip ? -1 : 0;
    }
    case LWS_CALLBACK_SERVER_NEW_CLIENT_INSTANTIATED: {
        std::string address = peer_address(lws_get_socket_fd(wsi));
        ++s->per_address[address];
        s->address_of.emplace(wsi, std::move(address));
        lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK,
                        static_cast<int>(s->options.handshake_seconds));
        return 0;
    }
    case LWS_CALLBACK_WSI_DESTROY: {
        if (s != nullptr && s->admin_http) s->admin_http->closed(wsi);
        const auto a = s != nullptr ? s->address_of.find(wsi) : decltype(s->address_of)::iterator{};
        if (s != nullptr && a != s->address_of.end()) {
            const auto n = s->per_address.find(a->second);
            if (n != s->per_address.end() && --n->second == 0) s->per_address.erase(n);
            s->address_of.erase(a);
        }
        return 0;
    }
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
        // Refused before the upgrade is answered.
        return s->connections >= s->options.max_connections ? -1 : 0;
    case LWS_CALLBACK_ESTABLISHED: {
        if (s->connections >= s->options.max_connections) return -1;
        auto *c = new (std::nothrow) connection;
        if (c == nullptr) return -1;
        ++s->metrics.connections_opened;
        c->relay = s;
        c->wsi = wsi;
        c->number = s->next_connection++;
        c->events.tokens = s->options.events_per_second;
        c->requests.tokens = s->options.requests_per_second;
        c->last_heard = std::chrono::steady_clock::now();
        *slot = c;
        ++s->connections;
        lws_set_timeout(wsi, NO_PENDING_TIMEOUT, 0); // the handshake's
        send_challenge(*c);
        s->live.emplace(c->number, c);
        return 0;
    }
    case LWS_CALLBACK_RECEIVE: {
        connection *c = *slot;
        if (c == nullptr || c->closing) return -1;
        c->last_heard = std::chrono::steady_clock::now();
        if (lws_frame_is_binary(wsi) != 0) {
            // Nostr speaks text only (RFC 6455 section 7.4.1).
            static const char why[] = "binary frames are not accepted";
            lws_close_reason(wsi, LWS_CLOSE_STATUS_UNACCEPTABLE_OPCODE,
                             reinterpret_cast<unsigned char *>(const_cast<char *>(why)),
                             sizeof why - 1);
            return -1;
        }
        const bool message_ends =
            lws_is_final_fragment(wsi) != 0 && lws_remaining_packet_payload(wsi) == 0;
        const bool begins = c->incoming.empty() && !c->oversize;
        if (begins && !message_ends) time_message(*c, true);
        if (!begins && message_ends) time_message(*c, false);
        if (c->oversize || c->incoming.size() + len > s->options.max_message_bytes) {
            read_oversize(*c, std::string_view(static_cast<const char *>(in), len), message_ends);
            return 0;
        }
        c->incoming.append(static_cast<const char *>(in), len);
        if (message_ends) {
            std::string text = std::move(c->incoming);
            c->incoming.clear();
            on_message(*c, std::move(text));
        }
        return 0;
    }
    case LWS_CALLBACK_SERVER_WRITEABLE: {
        connection *c = *slot;
        if (c != nullptr && c->idle) {
            static const char why[] = "idle";
            lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL,
                             reinterpret_cast<unsigned char *>(const_cast<char *>(why)),
                             sizeof why - 1);
        }
        if (c == nullptr || c->closing) return -1;
        // Frames go out while the socket takes them (many OKs are answered at
        // once, a REQ's answer holds many events), several in one write:
        // their WebSocket headers are made here and the whole written raw, a
        // bounded amount per turn so that other connections get theirs.
        if (!c->outgoing.empty() && !lws_send_pipe_choked(wsi)) {
            std::string buffer(LWS_PRE, '\0');
            std::size_t taken = 0;
            while (taken < c->outgoing.size() && taken < max_frames_per_write &&
                   (taken == 0 || buffer.size() < max_bytes_per_write)) {
                append_text_frame(buffer, c->outgoing[taken].text);
                ++taken;
            }
            const std::size_t bytes = buffer.size() - LWS_PRE;
            const int written = lws_write(wsi, reinterpret_cast<unsigned char *>(&buffer[LWS_PRE]),
                                          bytes, LWS_WRITE_RAW);
            if (written < static_cast<int>(bytes)) return -1;
            for (; taken != 0; --taken) {
                const outgoing_frame &front = c->outgoing.front();
                c->queued_bytes -= front.text.size();
                if (front.answer) c->answer_bytes -= front.text.size();
                c->outgoing.pop_front();
            }
        }
        refill(*c);
        if (!c->outgoing.empty()) lws_callback_on_writable(wsi);
        return 0;
    }
    case LWS_CALLBACK_CLOSED: {
        connection *c = *slot;
        if (c != nullptr) {
            drop(*c);
            if (s->negentropy) s->negentropy->drop(c->number);
            s->live.erase(c->number);
            delete c;
            *slot = nullptr;
            --s->connections;
        }
        return 0;
    }
    case LWS_CALLBACK_HTTP:
        if (s->admin_http && management_http::wanted(wsi)) return s->admin_http->begin(wsi);
        return answer_http(wsi, *s);
    case LWS_CALLBACK_HTTP_BODY:
        return s->admin_http ? s->admin_http->body(wsi, in, len) : -1;
    case LWS_CALLBACK_HTTP_BODY_COMPLETION:
        return s->admin_http ? s->admin_http->complete(wsi) : -1;
    case LWS_CALLBACK_HTTP_WRITEABLE:
        return s->admin_http ? s->admin_http->writeable(wsi) : 0;
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
        if (s != nullptr && s->pipeline) deliver_answers(*s);
        if (s != nullptr && s->queries) deliver_queries(*s);
        if (s != nullptr && s->negentropy) deliver_negentropy(*s);
        if (s != nullptr && s->admin_http) s->admin_http->deliver();
        if (s != nullptr) apply_reload(*s);
        return 0;
    default:
        return lws_callback_http_dummy(wsi, reason, user, in, len);
    }
}

} // namespace nostr::detail::relay::serving

#endif // NOSTR_WITH_RELAY
