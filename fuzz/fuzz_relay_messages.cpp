// Any client messages, driven into a relay in process: each input is one
// connection's messages, a line each, sent as text frames. Whatever they are,
// every frame the relay sends back is a well-formed relay message, and the
// relay still answers the same connection (or, when it closed that one, a new
// one) within the time-out: no message stalls it, closes it or makes it lie.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "nostr/nostr_raii.hpp"

namespace {

constexpr int wait_ms = 10000;

nostr_relay *started_relay = nullptr;

nostr_relay *relay_started(std::string &url) {
    static std::string where;
    static nostr_relay *relay = [] {
        static std::string dir;
        char path[] = "/tmp/nostr-fuzz-relay-XXXXXX";
        if (mkdtemp(path) == nullptr) std::abort();
        dir = path;
        static std::string db = dir + "/db";
        nostr_relay_options o{};
        o.db_dir = db.c_str();
        o.map_size_mib = 64;
        o.validators = 1;
        o.requests_per_second = 1000000; // the fuzzer's pace is no abuse
        o.events_per_second = 1000000;
        nostr_relay *r = nullptr;
        if (nostr_relay_start(&o, &r) != NOSTR_SUCCESS) std::abort();
        where = "ws://127.0.0.1:" + std::to_string(nostr_relay_port(r));
        started_relay = r;
        std::atexit([] {
            nostr_relay_stop(started_relay);
            std::filesystem::remove_all(dir);
        });
        return r;
    }();
    url = where;
    return relay;
}

// The next frame, "" when the connection closed or nothing came in time.
bool receive(nostr_ws *ws, std::string &out) {
    char *text = nullptr;
    std::size_t length = 0;
    if (nostr_ws_receive(ws, wait_ms, &text, &length) != NOSTR_SUCCESS) return false;
    out.assign(text, length);
    nostr_ws_free(text);
    return true;
}

// NIP-77's NEG-MSG and NEG-ERR, which the NIP-01 message parser does not know:
// an array of the type, the subscription id and one string.
bool is_negentropy_frame(const std::string &frame) {
    const nostr::detail::json_ptr root = nostr::detail::parse_json_value(frame);
    if (!cJSON_IsArray(root.get()) || cJSON_GetArraySize(root.get()) != 3) return false;
    const char *type = cJSON_GetStringValue(cJSON_GetArrayItem(root.get(), 0));
    return type != nullptr &&
           (std::string_view(type) == "NEG-MSG" || std::string_view(type) == "NEG-ERR") &&
           cJSON_IsString(cJSON_GetArrayItem(root.get(), 1)) &&
           cJSON_IsString(cJSON_GetArrayItem(root.get(), 2));
}

// A CLOSED that answers a REQ or COUNT whose subscription id the relay's
// parser refuses (empty, or over 64 characters) under that id.
bool is_closed_for_bad_id(const std::string &frame) {
    const nostr::detail::json_ptr root = nostr::detail::parse_json_value(frame);
    if (!cJSON_IsArray(root.get()) || cJSON_GetArraySize(root.get()) != 3) return false;
    const char *type = cJSON_GetStringValue(cJSON_GetArrayItem(root.get(), 0));
    const char *sub = cJSON_GetStringValue(cJSON_GetArrayItem(root.get(), 1));
    const char *why = cJSON_GetStringValue(cJSON_GetArrayItem(root.get(), 2));
    return type != nullptr && sub != nullptr && why != nullptr &&
           std::string_view(type) == "CLOSED" &&
           std::string_view(why) == "invalid: a subscription id must be 1 to 64 characters";
}

// Reads frames until the probe's EOSE; false when the connection ended first.
bool answered(nostr_ws *ws) {
    for (std::string frame; receive(ws, frame);) {
        nostr_message m{};
        if (nostr_message_parse(frame.data(), frame.size(), NOSTR_FROM_RELAY, &m) !=
            NOSTR_SUCCESS) {
            FUZZ_REQUIRE(is_negentropy_frame(frame) || is_closed_for_bad_id(frame));
            continue;
        }
        const bool probe_done = (m.type == NOSTR_MESSAGE_EOSE || m.type == NOSTR_MESSAGE_CLOSED) &&
                                std::string_view(m.subscription_id) == "~probe";
        nostr_message_release(&m);
        if (probe_done) return true;
    }
    return false;
}

constexpr std::string_view probe = R"(["REQ","~probe",{"limit":0}])";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::start_library();
    std::string url;
    relay_started(url);
    const std::string_view input(reinterpret_cast<const char *>(data), size);

    nostr_ws *ws = nullptr;
    FUZZ_REQUIRE(nostr_ws_connect(url.c_str(), wait_ms, &ws) == NOSTR_SUCCESS);
    bool open = true;
    for (std::size_t at = 0; at <= input.size() && open;) {
        std::size_t nl = input.find('\n', at);
        if (nl == std::string_view::npos) nl = input.size();
        const std::string_view message = input.substr(at, nl - at);
        at = nl + 1;
        if (message.empty()) continue;
        open = nostr_ws_send(ws, message.data(), message.size(), wait_ms) == NOSTR_SUCCESS;
    }
    // The relay may close a connection that broke the protocol (a frame that
    // is not UTF-8); any other must still be served.
    if (open) open = nostr_ws_send(ws, probe.data(), probe.size(), wait_ms) == NOSTR_SUCCESS;
    if (open) open = answered(ws);
    nostr_ws_close(ws);
    if (!open) {
        FUZZ_REQUIRE(nostr_ws_connect(url.c_str(), wait_ms, &ws) == NOSTR_SUCCESS);
        FUZZ_REQUIRE(nostr_ws_send(ws, probe.data(), probe.size(), wait_ms) == NOSTR_SUCCESS);
        FUZZ_REQUIRE(answered(ws));
        nostr_ws_close(ws);
    }
    return 0;
}
