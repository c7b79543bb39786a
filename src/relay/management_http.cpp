/*
 * Collects a management request from libwebsockets callbacks, passes it to the API and writes the
 * reply when the connection can take it. begin() opens an entry in requests_, body() fills it,
 * complete() hands it over once, and the reply waits in the entry until writeable() sends it. An
 * accepted request also gets a number in by_number_, by which a late reply finds its connection.
 * The two maps change together and without a lock, so all of this must stay on one thread.
 */
#if NOSTR_WITH_RELAY

#include "relay/management_http.hpp"

#include <libwebsockets.h>

#include <cstring>
#include <string_view>

namespace nostr::detail::relay {

namespace {

constexpr std::size_t max_body = 65536;
constexpr std::string_view rpc_type = "application/nostr+json+rpc";

std::string header(lws *wsi, lws_token_indexes token) {
    const int n = lws_hdr_total_length(wsi, token);
    if (n <= 0) return {};
    // One byte more than the header, because lws_hdr_copy also writes a terminating zero; the
    // resize below drops it again.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    if (lws_hdr_copy(wsi, out.data(), n + 1, token) < 0) return {};
    out.resize(static_cast<std::size_t>(n));
    return out;
}

} // namespace

bool management_http::wanted(lws *wsi) {
    if (lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI) <= 0) return false;
    const std::string type = header(wsi, WSI_TOKEN_HTTP_CONTENT_TYPE);
    // The type, with parameters (charset) or not, in any case.
    const std::string_view t(type);
    if (t.size() < rpc_type.size()) return false;
    // Setting bit 0x20 turns capitals into small letters and leaves the slash, plus and digits as
    // they are.
    for (std::size_t i = 0; i < rpc_type.size(); ++i)
        if ((t[i] | 0x20) != rpc_type[i]) return false;
    return t.size() == rpc_type.size() || t[rpc_type.size()] == ';' || t[rpc_type.size()] == ' ';
}

int management_http::answer_now(lws *wsi, int status, std::string body) {
    // lws_write needs LWS_PRE writable bytes ahead of the data for its own use, so the response
    // starts after them.
    std::string buffer(LWS_PRE + 512 + body.size(), '\0');
    auto *start = reinterpret_cast<unsigned char *>(&buffer[LWS_PRE]);
    unsigned char *p = start;
    unsigned char *end = reinterpret_cast<unsigned char *>(&buffer[0]) + buffer.size();
    static const char any[] = "*";
    if (lws_add_http_common_headers(wsi, static_cast<unsigned>(status), rpc_type.data(),
                                    body.size(), &p, end) != 0 ||
        lws_add_http_header_by_token(wsi, WSI_TOKEN_HTTP_ACCESS_CONTROL_ALLOW_ORIGIN,
                                     reinterpret_cast<const unsigned char *>(any), 1, &p,
                                     end) != 0 ||
        lws_finalize_http_header(wsi, &p, end) != 0)
        return -1;
    std::memcpy(p, body.data(), body.size());
    p += body.size();
    const auto n = static_cast<std::size_t>(p - start);
    // Headers and body go out in a single write; a short one returns -1, which makes libwebsockets
    // close the connection.
    if (lws_write(wsi, start, n, LWS_WRITE_HTTP_FINAL) < static_cast<int>(n)) return -1;
    return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
}

int management_http::begin(lws *wsi) {
    closed(wsi); // a request before on the same connection
    const std::string length = header(wsi, WSI_TOKEN_HTTP_CONTENT_LENGTH);
    if (length.empty())
        return answer_now(wsi, 411, R"({"result":null,"error":"a Content-Length is needed"})");
    char *stop = nullptr;
    const unsigned long long n = std::strtoull(length.c_str(), &stop, 10);
    // Refuses a length that is not a plain number as well as one above the limit, before an entry
    // is made.
    if (stop == length.c_str() || *stop != '\0' || n > max_body)
        return answer_now(wsi, 413, R"({"result":null,"error":"the request is too large"})");
    request &r = requests_[wsi];
    r.number = next_++;
    r.authorization = header(wsi, WSI_TOKEN_HTTP_AUTHORIZATION);
    r.body.reserve(static_cast<std::size_t>(n));
    by_number_[r.number] = wsi;
    // Without a body the request is whole now (libwebsockets may still report
    // the body's completion, which then finds it handled).
    return n == 0 ? complete(wsi) : 0;
}

int management_http::body(lws *wsi, const void *in, std::size_t len) {
    const auto found = requests_.find(wsi);
    if (found == requests_.end()) return -1;
    // Counted again on the bytes that really arrive, whatever length was announced.
    if (found->second.body.size() + len > max_body) return -1;
    found->second.body.append(static_cast<const char *>(in), len);
    return 0;
}

int management_http::complete(lws *wsi) {
    const auto found = requests_.find(wsi);
    if (found == requests_.end()) return -1;
    // Completion can be reported twice, for instance after an empty body; handling it again would
    // spend the authorisation twice and turn a good change into a refusal.
    if (found->second.handled) return 0;
    found->second.handled = true;
    const std::uint64_t number = found->second.number;
    api_.handle(found->second.authorization, found->second.body,
                [this, number](management_reply reply) {
                    const auto at = by_number_.find(number);
                    if (at == by_number_.end()) return; // the client left
                    request &r = requests_[at->second];
                    r.reply = std::move(reply);
                    r.answered = true;
                    lws_callback_on_writable(at->second);
                });
    return 0;
}

int management_http::writeable(lws *wsi) {
    const auto found = requests_.find(wsi);
    if (found == requests_.end() || !found->second.answered) return 0;
    management_reply reply = std::move(found->second.reply);
    // The reply is moved out first, since this erases the entry. It goes before answering so that
    // a next request on the same connection starts with none.
    closed(wsi);
    return answer_now(wsi, reply.status, std::move(reply.body));
}

void management_http::closed(lws *wsi) {
    const auto found = requests_.find(wsi);
    if (found == requests_.end()) return;
    by_number_.erase(found->second.number);
    requests_.erase(found);
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
