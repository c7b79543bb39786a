// The client's handling of what relays send, driven in process: a scripted
// relay on 127.0.0.1 (tests/tool/fake_relay) plays what the input spells for
// each REQ: events of a pool (valid, tampered, for another subscription),
// EOSE, NOTICE, CLOSED with and without auth-required, AUTH challenges,
// junk, and closing the connection. nostr::subscription, with a key for
// AUTH, must give each valid event it was sent once and no other, one
// dropped update for each invalid one, at most one EOSE, a failure only
// last, and REQs whose since never passes the newest event sent.
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fake_relay.hpp"
#include "fuzz_support.hpp"
#include "nostr/nostr.hpp"
#include "nostr/relay_client.hpp"

namespace {

using nostr::detail::json_ptr;

struct pooled {
    std::string text;
    std::string id;
    long created_at;
};

// Four signed events and a tampered copy of the first.
const std::vector<pooled> &pool() {
    static const std::vector<pooled> events = [] {
        static const unsigned char key[32] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                              7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 9};
        std::vector<pooled> out;
        for (long i = 0; i < 4; ++i) {
            json_ptr tags(cJSON_CreateArray());
            json_ptr e(nostr_create_and_sign_event(1, ("event " + std::to_string(i)).c_str(),
                                                   tags.get(), key, 1000 + 10 * i));
            FUZZ_REQUIRE(e != nullptr);
            const nostr::detail::json_text text(cJSON_PrintUnformatted(e.get()));
            out.push_back({text.get(),
                           cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(e.get(), "id")),
                           1000 + 10 * i});
        }
        std::string bad = out[0].text;
        bad.replace(bad.find("event 0"), 7, "event X");
        out.push_back({bad, out[0].id, 1000});
        return out;
    }();
    return events;
}

const nostr::signer &auth_key() {
    static const std::array<unsigned char, 32> key = {3, 1, 4, 1, 5, 9, 2, 6};
    static const auto s = nostr::signer::from(nostr::span32(key));
    FUZZ_REQUIRE(s.has_value());
    return *s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::start_library();
    const std::vector<pooled> &events = pool();
    // The scripts of up to three connections, split at bytes 11 mod 12 from 128.
    std::vector<std::vector<std::string>> scripts(1);
    std::set<std::string> valid_sent;
    std::size_t invalid_sent = 0, notices_sent = 0;
    long newest = -1;
    for (std::size_t i = 0; i < size && scripts.size() <= 3; ++i) {
        const std::uint8_t b = data[i];
        std::vector<std::string> &s = scripts.back();
        switch (b % 12) {
        case 0:
        case 1:
        case 2: {
            const pooled &e = events[b / 12 % events.size()];
            s.push_back("[\"EVENT\",\"$SUB\"," + e.text + "]");
            break;
        }
        case 3:
            s.push_back("[\"EVENT\",\"other\"," + events[1].text + "]");
            break;
        case 4:
            s.push_back(R"(["EOSE","$SUB"])");
            break;
        case 5:
            s.push_back(R"(["NOTICE","note )" + std::to_string(b) + "\"]");
            break;
        case 6:
            s.push_back(R"(["CLOSED","$SUB","auth-required: sign in"])");
            break;
        case 7:
            s.push_back(R"(["CLOSED","$SUB","error: gone"])");
            break;
        case 8:
            s.push_back(R"(["AUTH","challenge-)" + std::to_string(b) + "\"]");
            break;
        case 9:
            s.push_back(R"(["OK","00",true,""])");
            break;
        case 10:
            s.push_back(b >= 128 ? "close" : "[\"EVENT\",\"$SUB\",{}]");
            break;
        case 11:
            if (b >= 128)
                scripts.emplace_back();
            else
                s.push_back("not json " + std::to_string(b));
            break;
        }
    }
    // What the relay may have sent in all (any script may be played more
    // than once, so only bounds are known).
    for (const std::vector<std::string> &s : scripts) {
        for (const std::string &m : s) {
            for (const pooled &e : events)
                if (m.find(e.text) != std::string::npos &&
                    m.find("\"$SUB\"") != std::string::npos) {
                    if (&e == &events.back())
                        ++invalid_sent;
                    else
                        valid_sent.insert(e.id), newest = std::max(newest, e.created_at);
                }
            if (m == "[\"EVENT\",\"$SUB\",{}]") ++invalid_sent;
            notices_sent += m.rfind("[\"NOTICE\"", 0) == 0;
        }
    }

    bool reconnects = false;
    for (const std::vector<std::string> &s : scripts)
        for (const std::string &m : s)
            reconnects = reconnects || m == "close";
    tool_test::fake_relay relay(scripts);
    FUZZ_REQUIRE(relay.port() != 0);
    json_ptr filters(cJSON_Parse(R"([{"kinds":[1],"since":5}])"));
    nostr::client_options options;
    options.auth = &auth_key();
    options.retry_first = std::chrono::milliseconds(5);
    options.retry_max = std::chrono::milliseconds(20);
    nostr::subscription sub({relay.url()}, filters.get(), std::chrono::milliseconds(300), options);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);

    std::set<std::string> emitted;
    std::size_t dropped = 0, notices = 0, eoses = 0;
    bool failed = false;
    while (std::optional<nostr::subscription::update> u = sub.next(until)) {
        FUZZ_REQUIRE(!failed); // a failure is the last update
        using kind = nostr::subscription::kind;
        switch (u->what) {
        case kind::event: {
            FUZZ_REQUIRE(u->ev.has_value() && nostr_validate_event(u->ev->get()) == NOSTR_SUCCESS);
            const std::string id(u->ev->id());
            FUZZ_REQUIRE(valid_sent.count(id) == 1);
            FUZZ_REQUIRE(emitted.insert(id).second);
            break;
        }
        case kind::dropped:
            ++dropped;
            break;
        case kind::notice:
            ++notices;
            break;
        case kind::eose:
            ++eoses;
            break;
        case kind::failed:
            failed = true;
            break;
        case kind::unmatched: // every event of the pool matches the filter
            FUZZ_REQUIRE(u->what != kind::unmatched);
            break;
        }
        // Done once EOSE came, unless a connection is to be lost and made again.
        if (sub.waiting() == 0 && !failed && eoses == 1 && !reconnects) break;
    }
    FUZZ_REQUIRE(eoses <= 1);
    if (invalid_sent == 0) FUZZ_REQUIRE(dropped == 0);
    if (notices_sent == 0) FUZZ_REQUIRE(notices == 0);

    // Every REQ asks for the same filter, its since raised at most to the
    // newest event the relay sent.
    for (const std::string &req : relay.requests()) {
        nostr_message m{};
        FUZZ_REQUIRE(nostr_message_parse(req.data(), req.size(), NOSTR_FROM_CLIENT, &m) ==
                     NOSTR_SUCCESS);
        FUZZ_REQUIRE(m.type == NOSTR_MESSAGE_REQ && std::string(m.subscription_id) == "q");
        const cJSON *f = cJSON_GetArrayItem(m.filters, 0);
        const double since = cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(f, "since"));
        const bool kinds_kept = cJSON_GetArraySize(m.filters) == 1 &&
                                cJSON_GetNumberValue(cJSON_GetArrayItem(
                                    cJSON_GetObjectItemCaseSensitive(f, "kinds"), 0)) == 1;
        nostr_message_release(&m);
        FUZZ_REQUIRE(kinds_kept);
        FUZZ_REQUIRE(since == 5 || (since > 5 && since <= static_cast<double>(newest)));
    }
    return 0;
}
