// The client (nostr req, nostr::query) against relays that misbehave or speak
// TLS: scripted relays from fake_relay.hpp, on 127.0.0.1 only.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_relay.hpp"
#include "fixtures.hpp"
#include "nostr/nostr.h"
#include "nostr/relay_client.hpp"
#include "tool_runner.hpp"

namespace {

using namespace tool_test;

std::string id_of(const std::string &event) {
    auto tree = parse(event);
    return cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(tree.get(), "id"));
}

std::string event_message(const std::string &event) {
    return "[\"EVENT\",\"$SUB\"," + event + "]";
}

const std::string eose = R"(["EOSE","$SUB"])";

std::set<std::string> ids_of(const std::vector<nostr::event> &events) {
    std::set<std::string> ids;
    for (const nostr::event &e : events)
        ids.insert(std::string(e.id()));
    return ids;
}

TEST(RelayClient, InvalidEventsAreDroppedAndDuplicatesAcrossRelaysPrintedOnce) {
    const std::string a = make_event(1, "a", 1000);
    const std::string b = make_event(1, "b", 2000);
    // a with b's signature: the ID holds, the signature does not.
    auto b_tree = parse(b);
    const std::string b_sig =
        cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(b_tree.get(), "sig"));
    const std::string bad_sig = with_member(a, "sig", "\"" + b_sig + "\"");
    const std::string bad_id = with_member(b, "id", "\"" + std::string(64, '0') + "\"");
    // Valid events the filter does not take are dropped too, as nostr-tools
    // drops them: another kind, and a replaced version without the asked tag.
    const std::string other_kind = make_event(7, "c", 3000);
    const std::string untagged = make_event(1, "d", 4000);
    fake_relay one({{event_message(a), event_message(bad_sig), event_message(b), eose}});
    fake_relay two({{event_message(b), event_message(bad_id), event_message(a),
                     event_message(other_kind), eose}});
    const std::string tagged = make_event(1, "e", 5000, R"([["t","x"]])");
    fake_relay three({{event_message(tagged), event_message(untagged), eose}});
    ASSERT_NE(three.port(), 0);
    ASSERT_NE(one.port(), 0);
    ASSERT_NE(two.port(), 0);

    const run_result r = run_tool({"req", "--kind", "1", "--timeout", "5", one.url(), two.url()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> ids;
    for (const std::string &line : lines_of(r.out))
        ids.push_back(id_of(line));
    EXPECT_EQ(ids, (std::vector<std::string>{id_of(a), id_of(b)}));
    EXPECT_EQ(r.err, "nostr req: " + one.url() + ": dropped an invalid event (" +
                         nostr_strerror(NOSTR_ERROR_EVENT_INVALID_SIGNATURE) +
                         ")\nnostr req: " + two.url() + ": dropped an invalid event (" +
                         nostr_strerror(NOSTR_ERROR_EVENT_INVALID_ID) +
                         ")\nnostr req: " + two.url() + ": dropped event " + id_of(other_kind) +
                         ", which the filter does not match\n");

    const run_result t = run_tool({"req", "--tag", "t=x", "--timeout", "5", three.url()});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(lines_of(t.out).size(), 1u);
    EXPECT_EQ(id_of(lines_of(t.out).at(0)), id_of(tagged));
    EXPECT_EQ(t.err, "nostr req: " + three.url() + ": dropped event " + id_of(untagged) +
                         ", which the filter does not match\n");

    auto filters = parse(R"([{"kinds":[1]}])");
    const nostr::query_outcome got =
        nostr::query({one.url(), two.url(), three.url()}, filters.get(), std::chrono::seconds(5));
    EXPECT_EQ(ids_of(got.events),
              (std::set<std::string>{id_of(a), id_of(b), id_of(tagged), id_of(untagged)}));
    EXPECT_EQ(got.dropped, 2u);
    EXPECT_EQ(got.unmatched, 1u);
    EXPECT_TRUE(got.failed.empty());
    auto tag_filters = parse(R"([{"kinds":[7]},{"#t":["x"]}])");
    const nostr::query_outcome any_filter =
        nostr::query({two.url(), three.url()}, tag_filters.get(), std::chrono::seconds(5));
    EXPECT_EQ(ids_of(any_filter.events), (std::set<std::string>{id_of(other_kind), id_of(tagged)}));
    EXPECT_EQ(any_filter.unmatched, 3u); // a and b from two, untagged from three
}

TEST(RelayClient, AConnectionLostBeforeEoseIsMadeAgainAndTheReqSentAgain) {
    const std::string a = make_event(1, "a", 1000);
    const std::string b = make_event(1, "b", 2000);
    // Two connections close half-way; the third serves.
    const std::vector<std::string> half = {event_message(a), "close"};
    fake_relay relay({half, half, {event_message(a), event_message(b), eose}});
    const auto start = std::chrono::steady_clock::now();
    const run_result r = run_tool({"req", "--timeout", "5", relay.url()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 2u);
    // Two waits, of at most 250 and 500 ms, and not more.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    // A relay that always closes gives up at the time-out, with one line.
    fake_relay closing({half});
    const run_result lost = run_tool({"req", "--timeout", "1", closing.url()});
    EXPECT_EQ(lost.status, 2);
    EXPECT_EQ(lines_of(lost.out).size(), 1u);
    EXPECT_EQ(lost.err, "nostr req: " + closing.url() + ": connection lost\n");
}

TEST(RelayClient, AfterEoseALostSubscriptionIsSentAgainSinceTheNewestEvent) {
    const std::string a = make_event(1, "a", 1000);
    // The first connection closes after EOSE; the second only sends EOSE.
    fake_relay relay({{event_message(a), eose, "close"}, {eose}});
    auto filters = parse(R"([{"kinds":[1],"since":500},{"since":5000}])");
    nostr::subscription sub({relay.url()}, filters.get(), std::chrono::seconds(5));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<nostr::subscription::kind> seen;
    while (relay.requests().size() < 2) {
        auto u = sub.next(
            std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
        if (u) seen.push_back(u->what);
        if (std::chrono::steady_clock::now() >= until) break;
    }
    using kind = nostr::subscription::kind;
    EXPECT_EQ(seen, (std::vector<kind>{kind::event, kind::eose}));
    const std::vector<std::string> reqs = relay.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0], R"(["REQ","q",{"kinds":[1],"since":500},{"since":5000}])");
    // A since below the newest event is raised to it; a later one stays.
    EXPECT_EQ(reqs[1], R"(["REQ","q",{"kinds":[1],"since":1000},{"since":5000}])");
    EXPECT_EQ(sub.live(), 1u);
}

TEST(RelayClient, RelayTextReachesTheTerminalWithItsControlCharactersEscaped) {
    // Escapes that would clear the screen, ring the bell, set the window
    // title, forge a line of the tool's own, reverse the line (U+202E) or
    // start a C1 control sequence (U+009B); and a backslash that would pass
    // for an escape of ours.
    fake_relay relay(std::vector<std::vector<std::string>>{
        {R"(["NOTICE","\u001b[2J\u0007\r\nnostr req: forged \\x1b \u202e\u009b31m"])",
         R"(["CLOSED","$SUB","error: \u001b]0;title\u0007\tdone"])"}});
    const run_result r = run_tool({"req", "--timeout", "5", relay.url()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "nostr req: " + relay.url() +
                         R"(: notice: \x1b[2J\x07\r\nnostr req: forged \\x1b \u202e\u009b31m)"
                         "\nnostr req: " +
                         relay.url() +
                         R"(: subscription closed: error: \x1b]0;title\x07\tdone)"
                         "\n");
}

TEST(RelayClient, ANoticeFloodIsCountedNotPrintedLineByLine) {
    // 3000 copies of one notice, then 100 different ones, and the answer.
    std::vector<std::string> script(3000, R"(["NOTICE","slow down"])");
    for (int i = 0; i < 100; ++i)
        script.push_back("[\"NOTICE\",\"notice " + std::to_string(i) + "\"]");
    const std::string a = make_event(1, "a", 1000);
    script.push_back(event_message(a));
    script.push_back(eose);
    fake_relay relay({script});
    const run_result r = run_tool({"req", "--timeout", "20", relay.url()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 1u);
    const std::string prefix = "nostr req: " + relay.url() + ": ";
    std::vector<std::string> expected = {prefix + "notice: slow down",
                                         prefix + "the same again 2999 times"};
    // 20 lines per relay, then only counts.
    for (int i = 0; i < 19; ++i)
        expected.push_back(prefix + "notice: notice " + std::to_string(i));
    expected.push_back(prefix + "more lines from it are counted, not shown");
    expected.push_back(prefix + "81 more lines not shown");
    EXPECT_EQ(lines_of(r.err), expected);
}

// Certificates made for the test: one for 127.0.0.1 and one for another name,
// each self-signed, so each is its own authority.
struct certificates {
    scratch_dir dir;
    std::string good_cert = dir.path("good.pem"), good_key = dir.path("good.key");
    std::string wrong_cert = dir.path("wrong.pem"), wrong_key = dir.path("wrong.key");
    std::string both = dir.path("both.pem"); // trusting both
    bool made = false;

    certificates() {
        auto make = [](const std::string &cert, const std::string &key, const std::string &name,
                       const std::string &alt) {
            const std::string command =
                "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                "-days 2 -subj /CN=" +
                name + " -addext subjectAltName=" + alt + " -keyout " + key + " -out " + cert +
                " 2>/dev/null";
            return std::system(command.c_str()) == 0;
        };
        made = make(good_cert, good_key, "127.0.0.1", "IP:127.0.0.1") &&
               make(wrong_cert, wrong_key, "relay.invalid", "DNS:relay.invalid") &&
               std::system(("cat " + good_cert + " " + wrong_cert + " > " + both).c_str()) == 0;
    }
};

// A fake relay over TLS in a child process of its own: libwebsockets 4.1
// keeps its server's TLS context past lws_context_destroy once a client has
// connected, which the leak checker would lay at the test's door. Started
// while the test has no other thread, so the fork is safe.
class tls_relay_process {
  public:
    tls_relay_process(std::vector<std::vector<std::string>> scripts, const std::string &cert,
                      const std::string &key) {
        int p[2];
        if (pipe(p) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(p[0]);
            fake_relay relay(std::move(scripts), cert, key);
            const int port = relay.port();
            if (write(p[1], &port, sizeof port) != sizeof port) _exit(1);
            for (;;)
                pause();
        }
        close(p[1]);
        if (pid_ > 0) {
            pollfd ready{p[0], POLLIN, 0};
            if (poll(&ready, 1, 5000) == 1 && read(p[0], &port_, sizeof port_) != sizeof port_)
                port_ = 0;
        }
        close(p[0]);
    }
    ~tls_relay_process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    tls_relay_process(const tls_relay_process &) = delete;
    tls_relay_process &operator=(const tls_relay_process &) = delete;

    int port() const { return port_; }
    std::string url() const { return "wss://127.0.0.1:" + std::to_string(port_); }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST(RelayClient, WssChecksTheCertificateAndTrustsWhatSslCertFileNames) {
    certificates certs;
    ASSERT_TRUE(certs.made) << "the openssl command could not make certificates";
    const std::string a = make_event(1, "a", 1000);
    struct tls_case {
        const char *name;
        std::string cert, key, trust; // trust: SSL_CERT_FILE, "" for the system's
        bool accepted;
    } cases[] = {
        {"trusted, for 127.0.0.1", certs.good_cert, certs.good_key, certs.both, true},
        {"self-signed, not trusted", certs.good_cert, certs.good_key, "", false},
        {"trusted, for another name", certs.wrong_cert, certs.wrong_key, certs.both, false},
    };
    for (const tls_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.trust.empty())
            unsetenv("SSL_CERT_FILE");
        else
            setenv("SSL_CERT_FILE", c.trust.c_str(), 1);
        tls_relay_process relay({{event_message(a), eose}}, c.cert, c.key);
        ASSERT_NE(relay.port(), 0);
        nostr_ws *ws = nullptr;
        EXPECT_EQ(nostr_ws_connect(relay.url().c_str(), 5000, &ws),
                  c.accepted ? NOSTR_SUCCESS : NOSTR_ERROR_NETWORK_FAILED);
        nostr_ws_close(ws);

        run_options options;
        if (!c.trust.empty()) options.env = {{"SSL_CERT_FILE", c.trust}};
        const run_result r = run_tool({"req", "--timeout", "1", relay.url()}, options);
        if (c.accepted) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(lines_of(r.out).size(), 1u);
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.err, "nostr req: " + relay.url() + ": cannot connect\n");
        }
    }
    unsetenv("SSL_CERT_FILE");
}

} // namespace

namespace {

// Raw filters and the options' filter all go into one REQ; events matching
// any of them are printed.
TEST(RelayClient, RawFiltersGoIntoOneReq) {
    const std::string one = make_event(1, "one", 1000);
    const std::string seven = make_event(7, "seven", 2000, R"([["t","x"]])");
    const std::string other = make_event(3, "other", 3000);
    fake_relay relay({{event_message(one), event_message(seven), event_message(other), eose}});
    ASSERT_NE(relay.port(), 0);
    const run_result r = run_tool({"req", "--filter", R"({"kinds":[1]})", "--filter", "-",
                                   "--until", "1500", "--timeout", "5", relay.url()},
                                  {R"([{"#t":["x"]},{"kinds":[9]}])"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> ids;
    for (const std::string &line : lines_of(r.out))
        ids.insert(id_of(line));
    EXPECT_EQ(ids, (std::set<std::string>{id_of(one), id_of(seven)}));
    ASSERT_EQ(relay.requests().size(), 1u);
    auto req = parse(relay.requests()[0]);
    ASSERT_TRUE(req);
    EXPECT_EQ(cJSON_GetArraySize(req.get()), 6); // "REQ", the id, four filters
    nostr::detail::json_text last(cJSON_PrintUnformatted(cJSON_GetArrayItem(req.get(), 5)));
    EXPECT_STREQ(last.get(), R"({"until":1500})");

    for (const char *bad : {"[]", "7", R"({"kinds":"1"})", R"([{"ids":["x"]}])", "{"}) {
        const run_result refused = run_tool({"req", "--filter", bad, relay.url()});
        EXPECT_EQ(refused.status, 2) << bad;
        EXPECT_EQ(refused.err.rfind("nostr req: --filter", 0), 0u) << refused.err;
    }
}

} // namespace
