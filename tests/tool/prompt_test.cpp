// The secret prompt on a real terminal (a pseudo-terminal here): a signal that
// ends the tool while echo is off must leave the terminal echoing again.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// A failed tcgetattr also gives false, so false alone does not prove that echo is off.
bool echo_on(int fd) {
    termios t{};
    return tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

// Reads the terminal's output until `text` shows, for up to ten seconds.
bool wait_for_output(int master, const std::string &text) {
    // Output is collected over several reads, since the text may arrive in pieces. Whatever
    // follows the match in the last read is dropped; the next call starts empty.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{master, POLLIN, 0};
        // Waits in slices of 100 ms, so that a silent terminal still gets back to the deadline
        // check.
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        const ssize_t got = read(master, buf, sizeof buf);
        if (got <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(got));
    }
    return true;
}

TEST(ToolPrompt, ASignalAtTheSecretPromptLeavesEchoOn) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE("signal " + std::to_string(signal_number));
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const std::string slave_name = ptsname(master);
        // The test holds its own descriptor on the slave side, so it can still read the echo
        // setting after the tool has ended.
        const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        ASSERT_TRUE(echo_on(slave));

        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A new session has no controlling terminal, so the open that follows, without
            // O_NOCTTY, can supply one.
            setsid();
            const int tty = open(slave_name.c_str(), O_RDWR);
            // _exit skips the exit handlers and stream buffers that the child copied from the test
            // process.
            if (tty < 0) _exit(127);
            dup2(tty, STDIN_FILENO);
            dup2(tty, STDOUT_FILENO);
            dup2(tty, STDERR_FILENO);
            // A key in the environment would make the prompt needless, and the test would wait for
            // it in vain.
            unsetenv("NOSTR_SECRET_KEY");
            execl(NOSTR_TOOL_PATH, "nostr", "event", "--content", "x",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        EXPECT_TRUE(wait_for_output(master, "secret key"));
        // The prompt is written before echo goes off.
        for (int i = 0; i < 100 && echo_on(slave); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(echo_on(slave)) << "echo never went off at the prompt";
        kill(pid, signal_number);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The tool must die of the signal itself: an ordinary exit with 130 after SIGINT would
        // fail here, as would death by another signal.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        // Checked only after waitpid, when the tool can no longer change the terminal.
        EXPECT_TRUE(echo_on(slave)) << "echo left off";
        close(slave);
        close(master);
    }
}

// NIP-49: the password of an ncryptsec is asked for on the terminal with echo
// off, and the key comes out.
TEST(ToolPrompt, TheNcryptsecPasswordIsAskedForWithoutEcho) {
    // "3501...8683" under the password "pass word", log_n 4, made by nostr key encrypt.
    const char text[] =
        "ncryptsec1qgzff6wq60psq9jtraqft00vguxtw98ksmyz2t2adcd49mszlsm8p3e80l00ywhzk9tsyp"
        "4g7sgl0g74dggl764thqcpmwjusutqjxetn9a6xmccyxt29rapvd7zqmfv92rwj3485dpukf3w7saagp96";
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave_name = ptsname(master);
    const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        const int tty = open(slave_name.c_str(), O_RDWR); // the controlling terminal
        if (tty < 0) _exit(127);
        dup2(tty, STDIN_FILENO);
        dup2(tty, STDOUT_FILENO);
        dup2(tty, STDERR_FILENO);
        // With a password file named in the environment the tool would not have to ask on the
        // terminal.
        unsetenv("NOSTR_PASSWORD_FILE");
        // The ncryptsec goes in as an argument, which leaves standard input free for typing the
        // password.
        execl(NOSTR_TOOL_PATH, "nostr", "key", "decrypt", text, static_cast<char *>(nullptr));
        _exit(127);
    }
    EXPECT_TRUE(wait_for_output(master, "password: "));
    // Polls for up to 100 times 20 ms, about two seconds, for echo to go off.
    for (int i = 0; i < 100 && echo_on(slave); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(echo_on(slave)) << "echo never went off at the prompt";
    // Bytes written to the master arrive as if typed: nine characters of password and the newline
    // that completes the line. They are sent only after the wait for echo to go off.
    ASSERT_EQ(write(master, "pass word\n", 10), 10);
    EXPECT_TRUE(wait_for_output(
        master, "3501454135014541350145413501453fefb02227e449e57cf4d3a3ce05378683"));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Unlike the signal test, this one needs a normal exit with status 0, and echo must be back on
    // afterwards.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(echo_on(slave));
    close(slave);
    close(master);
}

} // namespace
