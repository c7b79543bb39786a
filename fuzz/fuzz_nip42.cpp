// NIP-42 on the relay, driven in process: two relays on 127.0.0.1 that know
// themselves by configured URLs, and for each input one connection that
// takes its challenge and answers it with an AUTH event the input shapes
// (kind, challenge, created_at, signature, the relay tag from parts or from
// raw bytes). The relay's verdict must be the reference's: a valid kind-22242
// event with the connection's challenge, a relay tag naming that relay (host
// without case, a default port and a trailing "/" ignored) and a created_at
// within ten minutes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "fuzz_support.hpp"
#include "nostr/nostr_raii.hpp"

namespace {

using nostr::detail::json_ptr;

struct relay_under_test {
    nostr_relay *relay = nullptr;
    std::string url; // where to connect
};

// [0]: known as ws://Relay.Example:8080/nostr/; [1]: as wss://relay.example.
const relay_under_test *relays() {
    static relay_under_test started[2];
    static const bool done = [] {
        static std::string dir;
        char path[] = "/tmp/nostr-fuzz-nip42-XXXXXX";
        if (mkdtemp(path) == nullptr) std::abort();
        dir = path;
        const char *urls[] = {"ws://Relay.Example:8080/nostr/", "wss://relay.example"};
        for (int i = 0; i < 2; ++i) {
            static std::string db[2];
            db[i] = dir + "/db" + std::to_string(i);
            nostr_relay_options o{};
            o.db_dir = db[i].c_str();
            o.url = urls[i];
            o.map_size_mib = 16;
            o.validators = 1;
            if (nostr_relay_start(&o, &started[i].relay) != NOSTR_SUCCESS) std::abort();
            started[i].url = "ws://127.0.0.1:" + std::to_string(nostr_relay_port(started[i].relay));
        }
        std::atexit([] {
            for (relay_under_test &r : started)
                nostr_relay_stop(r.relay);
            std::filesystem::remove_all(dir);
        });
        return true;
    }();
    (void)done;
    return started;
}

class reader {
  public:
    reader(const std::uint8_t *data, std::size_t size) : p_(data), end_(data + size) {}
    std::uint8_t byte() { return p_ != end_ ? *p_++ : 0; }
    std::string rest() {
        std::string s(reinterpret_cast<const char *>(p_), static_cast<std::size_t>(end_ - p_));
        p_ = end_;
        return s;
    }

  private:
    const std::uint8_t *p_;
    const std::uint8_t *end_;
};

struct relay_tag {
    std::string text;
    bool names[2]; // whether it names relay 0, relay 1
};

// A URL made of parts whose meaning is plain, and whether it names each relay.
relay_tag url_from_parts(std::uint8_t a, std::uint8_t b) {
    const bool tls = (a & 1) != 0;
    const char *hosts[] = {"relay.example", "RELAY.Example", "relay.exampl", "127.0.0.1"};
    const char *ports[] = {"", ":8080", ":80", ":443"};
    const char *paths[] = {"", "/", "/nostr", "/nostr/", "/Nostr", "/nostr/x"};
    const unsigned h = (a >> 1) & 3, p = (a >> 3) & 3, path = b % 6;
    relay_tag t;
    t.text = std::string(tls ? "wss://" : "ws://") + hosts[h] + ports[p] + paths[path];
    const bool host = h < 2;
    const unsigned port = p == 1 ? 8080 : p == 2 ? 80 : p == 3 ? 443 : tls ? 443 : 80;
    t.names[0] = !tls && host && port == 8080 && (path == 2 || path == 3);
    t.names[1] = tls && host && port == 443 && path < 2;
    return t;
}

std::string receive(nostr_ws *ws) {
    char *text = nullptr;
    std::size_t length = 0;
    if (nostr_ws_receive(ws, 5000, &text, &length) != NOSTR_SUCCESS) return {};
    std::string out(text, length);
    nostr_ws_free(text);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::start_library();
    reader in(data, size);
    const std::uint8_t pick = in.byte(), challenge_pick = in.byte(), time_pick = in.byte();
    const std::uint8_t url_a = in.byte(), url_b = in.byte();
    const int which = pick & 1;
    const relay_under_test &r = relays()[which];

    nostr_ws *ws = nullptr;
    FUZZ_REQUIRE(nostr_ws_connect(r.url.c_str(), 5000, &ws) == NOSTR_SUCCESS);
    const std::string hello = receive(ws);
    nostr_message m{};
    FUZZ_REQUIRE(nostr_message_parse(hello.data(), hello.size(), NOSTR_FROM_RELAY, &m) ==
                     NOSTR_SUCCESS &&
                 m.type == NOSTR_MESSAGE_AUTH);
    const std::string challenge = m.message;
    nostr_message_release(&m);

    // The kind, the challenge tags and the relay tag.
    const long kinds[] = {22242, 22242, 22243, 1};
    const long kind = kinds[(pick >> 1) & 3];
    bool good = kind == 22242;
    json_ptr tags(cJSON_CreateArray());
    auto add = [&](const char *name, const std::string &value) {
        cJSON *tag = cJSON_CreateArray();
        cJSON_AddItemToArray(tag, cJSON_CreateString(name));
        cJSON_AddItemToArray(tag, cJSON_CreateString(value.c_str()));
        cJSON_AddItemToArray(tags.get(), tag);
    };
    std::string upper = challenge;
    for (char &c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    switch (challenge_pick % 5) {
    case 0:
        add("challenge", challenge);
        break;
    case 1:
        good = false;
        break; // none
    case 2:
        add("challenge", challenge + "x"), good = false;
        break;
    case 3:
        add("challenge", upper), good = good && upper == challenge;
        break;
    case 4:
        add("challenge", "other"), add("challenge", challenge), good = false;
        break; // the first counts
    }
    relay_tag url;
    const bool raw = (pick & 0x08) != 0;
    if (raw) {
        url.text = in.rest();
        if (url.text.find('\0') != std::string::npos) url.text.clear();
    } else {
        url = url_from_parts(url_a, url_b);
        good = good && url.names[which];
    }
    if ((pick & 0x10) == 0)
        add("relay", url.text);
    else
        good = false;
    const long offsets[] = {0, -590, 590, -610, 610, 0, 0, 0};
    const long offset = offsets[time_pick & 7];
    good = good && offset > -600 && offset < 600;

    static const unsigned char key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                          12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                          23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    json_ptr event(nostr_create_and_sign_event(static_cast<int>(kind), "", tags.get(), key,
                                               std::time(nullptr) + offset));
    // A raw relay tag that is not UTF-8 makes no event.
    if (event == nullptr && raw) {
        nostr_ws_close(ws);
        return 0;
    }
    FUZZ_REQUIRE(event != nullptr);
    if ((pick & 0x20) != 0) {
        // A signature of other bytes.
        cJSON_ReplaceItemInObject(event.get(), "content", cJSON_CreateString("changed"));
        good = false;
    }
    const nostr::detail::json_text printed(cJSON_PrintUnformatted(event.get()));
    const std::string auth = std::string("[\"AUTH\",") + printed.get() + "]";
    FUZZ_REQUIRE(nostr_ws_send(ws, auth.data(), auth.size(), 5000) == NOSTR_SUCCESS);
    const std::string answer = receive(ws);
    nostr_ws_close(ws);

    nostr_message ok{};
    FUZZ_REQUIRE(nostr_message_parse(answer.data(), answer.size(), NOSTR_FROM_RELAY, &ok) ==
                 NOSTR_SUCCESS);
    const bool typed = ok.type == NOSTR_MESSAGE_OK;
    const bool accepted = ok.accepted != 0;
    nostr_message_release(&ok);
    FUZZ_REQUIRE(typed);
    // A raw relay tag only has to be answered.
    if (!raw) {
        FUZZ_REQUIRE(accepted == good);
    } else if (accepted) {
        std::string lower = url.text;
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        FUZZ_REQUIRE(lower.find("relay.example") != std::string::npos);
    }
    return 0;
}
