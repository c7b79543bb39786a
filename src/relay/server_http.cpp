// Plain HTTP: the NIP-11 information document, its CORS preflight and
// /metrics.
#include "nostr/nostr_relay.h"

#if NOSTR_WITH_RELAY

#include <libwebsockets.h>

#include <cstring>
#include <string>

#include "nostr/nostr_version.h"
#include "relay/server.hpp"

namespace nostr::detail::relay::serving {

namespace {

// The NIP-11 information document.
std::string information(const server &s) {
    // The limits below are read from s.options on each request, so what apply_reload changed shows
    // in the next document.
    const nostr_relay_options &o = s.options;
    relay_texts texts = s.decisions.texts();
    // A text set through the management API wins and the configured one fills an empty one. The
    // fixed name further down applies when both are empty, so the document has a name in any case,
    // while an empty description or icon is left out.
    const auto pick = [](std::string &managed, const std::string &configured) {
        if (managed.empty()) managed = configured;
    };
    pick(texts.name, s.texts.name);
    pick(texts.description, s.texts.description);
    pick(texts.icon, s.texts.icon);
    if (texts.name.empty()) texts.name = "libnostr relay";
    std::string out = "{\"name\":" + quoted(texts.name);
    if (!texts.description.empty()) out += ",\"description\":" + quoted(texts.description);
    if (!texts.icon.empty()) out += ",\"icon\":" + quoted(texts.icon);
    // The list is joined by hand, so each optional number brings its own comma. With search and
    // management on it ends 45,50,62,70,77,86; with both off it ends 45,62,70,77. A new number has
    // to keep the commas right in all four cases.
    return out + R"(,"software":"libnostr","version":")" + NOSTR_VERSION_STRING +
           R"(","supported_nips":[1,9,11,40,42,45,)" + (s.search ? "50," : "") + "62,70,77" +
           (s.management && s.management->enabled() ? ",86" : "") + R"(],"limitation":{)" +
           "\"max_message_length\":" + std::to_string(o.max_message_bytes) +
           ",\"max_subscriptions\":" + std::to_string(o.max_subscriptions) +
           ",\"max_filters\":" + std::to_string(o.max_filters) +
           ",\"max_limit\":" + std::to_string(o.max_limit) +
           ",\"max_subid_length\":64,\"auth_required\":" + (o.auth_required ? "true" : "false") +
           R"(,"payment_required":false}})";
}

// The CORS headers of both answers below: any page may read the document.
bool add_cors_headers(lws *wsi, unsigned char **p, unsigned char *end) {
    // The management API (NIP-86) is a POST with an Authorization header,
    // which a wildcard does not cover.
    static const char any[] = "*", headers[] = "*, Authorization", methods[] = "GET, POST, OPTIONS";
    const auto text = [](const char *t) { return reinterpret_cast<const unsigned char *>(t); };
    // Each call writes at *p and moves it forward, so the caller goes on after the last header. A
    // nonzero result means that the header did not fit before end; the chain stops there and the
    // caller gives up the answer.
    return lws_add_http_header_by_token(wsi, WSI_TOKEN_HTTP_ACCESS_CONTROL_ALLOW_ORIGIN, text(any),
                                        1, p, end) == 0 &&
           lws_add_http_header_by_name(wsi, text("access-control-allow-headers:"), text(headers),
                                       sizeof headers - 1, p, end) == 0 &&
           lws_add_http_header_by_name(wsi, text("access-control-allow-methods:"), text(methods),
                                       sizeof methods - 1, p, end) == 0;
}

// GET /metrics: the counters in Prometheus's text format.
int answer_metrics(lws *wsi, server &s) {
    // The body is made first because its length goes into the headers and sizes the buffer.
    const std::string body = s.metrics.text(s.connections, s.events->size_bytes());
    // lws_write needs LWS_PRE writable bytes in front of the data it is given, so the answer
    // starts after them. The 512 bytes are for the headers, and a header added here must fit in
    // them with the others.
    std::string buffer(LWS_PRE + 512 + body.size(), '\0');
    auto *start = reinterpret_cast<unsigned char *>(&buffer[LWS_PRE]);
    unsigned char *p = start;
    unsigned char *end = reinterpret_cast<unsigned char *>(&buffer[0]) + buffer.size();
    if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, "text/plain; version=0.0.4", body.size(),
                                    &p, end) != 0 ||
        lws_finalize_http_header(wsi, &p, end) != 0)
        return -1;
    std::memcpy(p, body.data(), body.size());
    p += body.size();
    const auto n = static_cast<std::size_t>(p - start);
    // Headers and body leave in one final write. A short write returns -1, which makes
    // libwebsockets close the connection.
    if (lws_write(wsi, start, n, LWS_WRITE_HTTP_FINAL) < static_cast<int>(n)) return -1;
    return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
}

} // namespace

// A plain HTTP request: the information document for those who ask for it
// with Accept: application/nostr+json, the CORS preflight (OPTIONS) answered,
// 404 for anything else.
int answer_http(lws *wsi, server &s) {
    // libwebsockets keeps the URI under a token of its method, so a nonempty OPTIONS token marks
    // the preflight.
    const bool preflight = lws_hdr_total_length(wsi, WSI_TOKEN_OPTIONS_URI) > 0;
    char path[64] = "";
    // A path too long for the buffer counts as empty; it could not have been /metrics anyway.
    if (lws_hdr_copy(wsi, path, sizeof path, WSI_TOKEN_GET_URI) < 0) path[0] = '\0';
    // Tested before the Accept header, since a metrics scraper does not ask for nostr JSON.
    if (std::strcmp(path, "/metrics") == 0) return answer_metrics(wsi, s);
    char accept[512] = "";
    if (lws_hdr_copy(wsi, accept, sizeof accept, WSI_TOKEN_HTTP_ACCEPT) < 0) accept[0] = '\0';
    // A substring search, so the type is also found in a list such as "text/html,
    // application/nostr+json".
    if (!preflight && std::strstr(accept, "application/nostr+json") == nullptr) {
        lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr);
        return -1;
    }
    const std::string body = preflight ? std::string() : information(s);
    // Twice the header room of the metrics answer, as the CORS headers are added here.
    std::string buffer(LWS_PRE + 1024 + body.size(), '\0');
    auto *start = reinterpret_cast<unsigned char *>(&buffer[LWS_PRE]);
    unsigned char *p = start;
    unsigned char *end = reinterpret_cast<unsigned char *>(&buffer[0]) + buffer.size();
    if (preflight) {
        if (lws_add_http_header_status(wsi, HTTP_STATUS_NO_CONTENT, &p, end) != 0 ||
            !add_cors_headers(wsi, &p, end) || lws_finalize_http_header(wsi, &p, end) != 0)
            return -1;
    } else if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, "application/nostr+json",
                                           body.size(), &p, end) != 0 ||
               !add_cors_headers(wsi, &p, end) || lws_finalize_http_header(wsi, &p, end) != 0) {
        return -1;
    }
    // For a preflight the body is empty and this copies nothing.
    std::memcpy(p, body.data(), body.size());
    p += body.size();
    const auto n = static_cast<std::size_t>(p - start);
    if (lws_write(wsi, start, n, LWS_WRITE_HTTP_FINAL) < static_cast<int>(n)) return -1;
    return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
}

} // namespace nostr::detail::relay::serving

#endif // NOSTR_WITH_RELAY
