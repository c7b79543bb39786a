// nostr::nip46::remote_signer against a signer on a thread of the test, over
// a relay of the test's process on 127.0.0.1: answers for request IDs never
// sent are passed over (and a call that gets only those fails), an auth_url
// challenge reaches the caller and the answer that follows it is taken.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_relay.hpp"
#include "nostr/nip046.hpp"
#include "nostr/nostr.hpp"

namespace {

using namespace std::chrono_literals;

nostr::bytes<32> key(unsigned char last) {
    nostr::bytes<32> k{};
    k[31] = last;
    return k;
}

// Answers every request; before each real answer it sends one for an ID
// that was never asked, and before a sign_event an auth_url challenge. ping
// gets only the stray answer.
class tricky_signer {
  public:
    explicit tricky_signer(const std::string &url) : thread_([this, url] { run(url); }) {
        while (!ready_ && !failed_)
            std::this_thread::sleep_for(5ms);
    }
    ~tricky_signer() {
        stop_ = true;
        thread_.join();
    }
    bool ready() const { return ready_; }

  private:
    void run(const std::string &url) {
        const auto user = nostr::signer::from(key(7));
        const nostr::bytes<32> own = user->public_key();
        nostr::json filters{
            cJSON_Parse((R"([{"kinds":[24133],"#p":[")" + nostr::to_hex(own) + R"("]}])").c_str())};
        nostr::subscription sub({url}, filters.get(), 5s);
        nostr::publisher pub({url});
        while (sub.waiting() > 0)
            if (!sub.next(std::chrono::steady_clock::now() + 5s)) break;
        if (sub.waiting() > 0) {
            failed_ = true;
            return;
        }
        ready_ = true;
        auto send = [&](const nostr::nip46::message &to, const std::string &id,
                        const std::string &result,
                        std::optional<std::string_view> error = std::nullopt) {
            auto e = nostr::nip46::response(key(7), to.sender, id, result, error);
            if (e) pub.publish(e->get(), 5s);
        };
        while (!stop_) {
            auto u = sub.next(std::chrono::steady_clock::now() + 50ms);
            if (!u || u->what != nostr::subscription::kind::event) continue;
            auto m = nostr::nip46::open(key(7), *u->ev);
            if (!m || !m->is_request()) continue;
            send(*m, "never-asked", "stray");
            if (m->method == "ping") continue;
            if (m->method == "sign_event")
                send(*m, m->id, "auth_url", std::string_view("https://signer.example/approve"));
            const nostr::nip46::answer a = nostr::nip46::perform(*user, *m);
            send(*m, m->id, a.result,
                 a.code.ok() ? std::nullopt : std::optional<std::string_view>(a.error));
        }
    }

    std::atomic<bool> ready_{false}, failed_{false}, stop_{false};
    std::thread thread_;
};

TEST(Nip46Client, PassesOverStrayAnswersAndTakesTheOneAfterAnAuthChallenge) {
    tool_test::embedded_relay relay;
    tricky_signer remote(relay.url());
    ASSERT_TRUE(remote.ready());

    nostr::nip46::uri bunker;
    bunker.pubkey = *nostr::public_key(key(7));
    bunker.relays = {relay.url()};
    std::vector<std::string> challenges;
    nostr::nip46::remote_options options;
    options.timeout = 1500ms;
    options.on_auth_url = [&](std::string_view url) { challenges.emplace_back(url); };
    auto client = nostr::nip46::remote_signer::connect(key(5), bunker, options);
    ASSERT_TRUE(client) << client.status().message();
    EXPECT_EQ(client->unknown_answers(), 1u);

    EXPECT_EQ(nostr::to_hex(*client->get_public_key()), nostr::to_hex(bunker.pubkey));
    auto e = client->sign_event(1, "through the bunker", nullptr, 1700000000);
    ASSERT_TRUE(e) << e.status().message();
    EXPECT_TRUE(e->validate());
    EXPECT_EQ(e->pubkey(), nostr::to_hex(bunker.pubkey));
    EXPECT_EQ(challenges, (std::vector<std::string>{"https://signer.example/approve"}));
    EXPECT_EQ(client->unknown_answers(), 3u);

    // Only a stray answer: the call fails once its time is up.
    EXPECT_EQ(client->ping().code(), NOSTR_ERROR_NETWORK_FAILED);
    EXPECT_EQ(client->unknown_answers(), 4u);

    // The remote signer's errors come back as refusals with their text.
    EXPECT_EQ(client->call("create_account", {}).code(), NOSTR_ERROR_NIP46_REFUSED);
    EXPECT_EQ(client->last_error(), "unsupported method create_account");

    // The local key and the remote signer are one interface.
    const auto local = nostr::signer::from(key(9));
    for (const nostr::event_signer *s : {static_cast<const nostr::event_signer *>(&*client),
                                         static_cast<const nostr::event_signer *>(&*local)}) {
        const auto payload = s->nip44_encrypt(*nostr::public_key(key(3)), "hello");
        ASSERT_TRUE(payload);
        EXPECT_EQ(*s->nip44_decrypt(*nostr::public_key(key(3)), *payload), "hello");
    }
}

TEST(Nip46Client, NostrconnectTakesTheSignerThatReturnsTheSecret) {
    tool_test::embedded_relay relay;
    nostr::nip46::uri text;
    text.type = NOSTR_NIP46_NOSTRCONNECT;
    text.pubkey = *nostr::public_key(key(5));
    text.relays = {relay.url()};
    text.secret = "only-for-the-signer";
    nostr::nip46::remote_options options;
    options.timeout = 3000ms;
    auto answer_as = [&](unsigned char signer, const char *result) {
        auto e = nostr::nip46::response(key(signer), text.pubkey, "c1", result);
        nostr::publisher({relay.url()}).publish(e->get(), 3s);
    };
    // A signer with the wrong secret is passed over; the one with the secret is taken.
    auto client = nostr::nip46::remote_signer::accept(key(5), text, options, [&] {
        answer_as(9, "a-guess");
        answer_as(7, "only-for-the-signer");
    });
    ASSERT_TRUE(client) << client.status().message();
    EXPECT_EQ(client->remote_key(), *nostr::public_key(key(7)));
    EXPECT_EQ(client->unknown_answers(), 1u);
    // No answer at all: the wait ends with the time-out.
    options.timeout = 500ms;
    EXPECT_EQ(nostr::nip46::remote_signer::accept(key(5), text, options).code(),
              NOSTR_ERROR_NETWORK_FAILED);
}

} // namespace
