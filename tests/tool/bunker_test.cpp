// nostr bunker against nostr event --bunker over a relay of the test's
// process on 127.0.0.1: what --allow rules permit is signed, other kinds go to
// the operator (standard input), the secret admits one client only, and a
// client never connected is refused.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_relay.hpp"
#include "fixtures.hpp"
#include "nip46_c_client.h"
#include "nostr/nostr.hpp"
#include "tool_runner.hpp"

namespace {

using namespace tool_test;

// nostr bunker with a pipe for the operator's answers and one for its text.
class bunker_process {
  public:
    bunker_process(const std::vector<std::string> &args, const std::string &key) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            for (int fd : {in[0], in[1], out[0], out[1], null})
                close(fd);
            setenv("NOSTR_SECRET_KEY", key.c_str(), 1);
            std::vector<std::string> copy = {NOSTR_TOOL_PATH, "bunker"};
            copy.insert(copy.end(), args.begin(), args.end());
            std::vector<char *> argv;
            for (std::string &a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(NOSTR_TOOL_PATH, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        answers_ = in[1];
        out_ = out[0];
    }
    ~bunker_process() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (answers_ >= 0) close(answers_);
        if (out_ >= 0) close(out_);
    }
    bunker_process(const bunker_process &) = delete;
    bunker_process &operator=(const bunker_process &) = delete;

    // The bunker:// line, or "" when none comes within ten seconds.
    std::string text() {
        std::string line;
        char c = 0;
        pollfd p{out_, POLLIN, 0};
        while (poll(&p, 1, 10000) == 1 && read(out_, &c, 1) == 1 && c != '\n')
            line.push_back(c);
        return line;
    }
    void answer(const std::string &line) {
        const std::string l = line + "\n";
        ASSERT_EQ(write(answers_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }

  private:
    pid_t pid_ = -1;
    int answers_ = -1, out_ = -1;
};

TEST(ToolBunker, SignsWhatRulesOrTheOperatorAllowAndRefusesOtherClients) {
    embedded_relay relay;
    scratch_dir dir;
    const std::string client_key = dir.write("client", nip06_vectors()[1].private_key + "\n");
    bunker_process bunker({"--allow", nip06_vectors()[1].public_key + ":sign_event:1", relay.url()},
                          nip06_vectors()[0].private_key);
    const std::string uri = bunker.text();
    ASSERT_EQ(uri.rfind("bunker://" + nip06_vectors()[0].public_key + "?relay=", 0), 0u) << uri;

    auto sign = [&](const std::vector<std::string> &extra) {
        std::vector<std::string> args = {"event", "--bunker", uri, "--content", "c"};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_tool(args);
    };
    // The rule's kind, by the rule's client.
    const auto ruled = sign({"--sec-file", client_key});
    ASSERT_EQ(ruled.status, 0) << ruled.err;
    EXPECT_NE(ruled.out.find("\"pubkey\":\"" + nip06_vectors()[0].public_key + "\""),
              std::string::npos);
    // Another kind goes to the operator: yes, then no.
    bunker.answer("y");
    EXPECT_EQ(sign({"--sec-file", client_key, "--kind", "7"}).status, 0);
    bunker.answer("n");
    const auto no = sign({"--sec-file", client_key, "--kind", "7"});
    EXPECT_EQ(no.status, 2);
    EXPECT_NE(no.err.find("not allowed"), std::string::npos) << no.err;
    // A fresh client with the secret connects and asks the operator; the next
    // fresh client with the same secret is refused at connect.
    bunker.answer("y");
    EXPECT_EQ(sign({}).status, 0);
    const auto second = sign({});
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.err.find("not allowed"), std::string::npos) << second.err;
    // Without the secret, a client no rule names is refused.
    const std::string no_secret = uri.substr(0, uri.find("&secret="));
    const auto stranger = run_tool({"event", "--bunker", no_secret, "--content", "c"});
    EXPECT_EQ(stranger.status, 2);
    EXPECT_NE(stranger.err.find("not allowed"), std::string::npos) << stranger.err;
}

// The C session (nostr/nip046_client.h) against nostr bunker.
TEST(ToolBunker, TheCSessionSignsEncryptsAndAuthenticatesThroughIt) {
    embedded_relay relay;
    scratch_dir dir;
    const auto &user = nip06_vectors()[0];
    const auto &client = nip06_vectors()[1];
    bunker_process bunker(
        {"--allow", client.public_key + ":sign_event,nip44_encrypt,nip44_decrypt", relay.url()},
        user.private_key);
    const std::string uri = bunker.text();
    ASSERT_FALSE(uri.empty());
    const auto client_key = nostr::from_hex<32>(client.private_key);
    const auto user_key = nostr::from_hex<32>(user.public_key);
    const std::array<unsigned char, 32> stranger = {7, 7, 7};
    const char *why = "";
    EXPECT_EQ(c_nip46_through_bunker(uri.c_str(), client_key->data(), stranger.data(),
                                     user_key->data(), dir.path("auth-db").c_str(), &why),
              0)
        << why;
}

TEST(ToolBunker, UsageErrors) {
    EXPECT_EQ(run_tool({"bunker"}).status, 2);
    EXPECT_EQ(run_tool({"bunker", "http://x"},
                       {"", {{"NOSTR_SECRET_KEY", nip06_vectors()[0].private_key}}})
                  .status,
              2);
    EXPECT_EQ(run_tool({"bunker", "ws://127.0.0.1:1"}).status, 2)
        << "no key: standard input is for answers";
    EXPECT_EQ(run_tool({"bunker", "--allow", "zz:sign_event", "ws://127.0.0.1:1"},
                       {"", {{"NOSTR_SECRET_KEY", nip06_vectors()[0].private_key}}})
                  .status,
              2);
    EXPECT_EQ(run_tool({"event", "--bunker", "nostrconnect://x", "--content", "c"}).status, 2);
}

} // namespace
