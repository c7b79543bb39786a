// Two negentropy_harness processes, one initiator and one responder, over
// random sets with a fixed, printed seed: the initiator must report exactly
// the ids only it holds (have) and only the responder holds (need), every
// message must respect FRAMESIZELIMIT, and the harness must refuse bad input.
// NEGENTROPY_PAIR_SIZES=50000,100000 runs the reference suite's sizes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char **environ;

namespace {

struct record {
    std::uint64_t created_at;
    std::string id_hex;
};

// A harness child with a pipe each way.
class harness {
  public:
    // Starts the harness with a copy of this process's environment in which FRAMESIZELIMIT is
    // replaced, and keeps the parent's two pipe ends as stdio streams. A failed pipe or spawn
    // aborts the whole test program.
    explicit harness(std::uint64_t frame_limit) {
        int in[2], out[2];
        // Close-on-exec, so that the other child does not hold this one's stdin open.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // dup2 leaves close-on-exec off on the copies, so descriptors 0 and 1 survive the exec
        // while the original pipe ends close in the child. Descriptor 2 is untouched, so the
        // harness's reasons appear on the test's own stderr.
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<std::string> env_text;
        // "FRAMESIZELIMIT=" is 15 characters. A value inherited from outside is dropped, since
        // with two entries of the same name the child could read the wrong one.
        for (char **e = environ; *e != nullptr; ++e)
            if (std::string_view(*e).substr(0, 15) != "FRAMESIZELIMIT=") env_text.emplace_back(*e);
        env_text.push_back("FRAMESIZELIMIT=" + std::to_string(frame_limit));
        // The pointers are taken once env_text has stopped growing: a later push_back could move
        // the strings and leave them dangling.
        std::vector<char *> env;
        for (std::string &e : env_text)
            env.push_back(e.data());
        env.push_back(nullptr);
        char path[] = NEGENTROPY_HARNESS;
        char *argv[] = {path, nullptr};
        if (posix_spawn(&pid_, path, &fa, nullptr, argv, env.data()) != 0) std::abort();
        posix_spawn_file_actions_destroy(&fa);
        // The child's ends are closed here because, while the parent still held out[1], read_line
        // would not see the end of output after the child exits.
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    harness(const harness &) = delete;
    harness &operator=(const harness &) = delete;
    // After finish, to_ is null and pid_ is -1, so just from_ is left to close. When a test
    // returns early the child may still be running: it is killed first, so that waitpid cannot
    // block, and then reaped.
    ~harness() {
        if (to_ != nullptr) std::fclose(to_);
        if (from_ != nullptr) std::fclose(from_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // Lines may stay in the stdio buffer until flush, read_line or finish pushes them out.
    void send(const std::string &line) { std::fprintf(to_, "%s\n", line.c_str()); }
    void flush() { std::fflush(to_); }

    // One line without its newline; "" at the end of output.
    std::string read_line() {
        // The child must have its input before this side blocks on its answer, or each would wait
        // for the other.
        flush();
        std::string line;
        int c;
        while ((c = std::fgetc(from_)) != EOF && c != '\n')
            line.push_back(static_cast<char>(c));
        return line;
    }

    // Closes stdin and returns the exit status.
    int finish() {
        // Closing comes before waiting: the harness leaves its loop at the end of input, and with
        // stdin still open waitpid could block for good. A child ended by a signal gives -1, which
        // differs from the harness's own 0 and 1.
        std::fclose(to_);
        to_ = nullptr;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    FILE *to_ = nullptr;
    FILE *from_ = nullptr;
};

std::string random_id(std::mt19937_64 &rng) {
    static constexpr char digits[] = "0123456789abcdef";
    // 64 digits stand for 32 bytes, and each takes the low four bits of one draw, so the same
    // generator state gives the same id.
    std::string id(64, '0');
    for (char &c : id)
        c = digits[rng() & 15];
    return id;
}

// What the initiator reported, merged over the rounds. A round is counted for each initiator
// message passed on, and largest_message is in bytes and covers both directions.
struct outcome {
    std::set<std::string> have, need;
    int rounds = 0;
    std::size_t largest_message = 0;
};

// Loads and seals both sides, then carries messages between them until the initiator says done. A
// line that is not a msg where one is due is recorded as a failure and ends the exchange early;
// the destructors then stop the children.
outcome reconcile(const std::vector<record> &mine, const std::vector<record> &theirs,
                  std::uint64_t frame_limit) {
    harness initiator(frame_limit), responder(frame_limit);
    for (const record &r : mine)
        initiator.send("item," + std::to_string(r.created_at) + "," + r.id_hex);
    for (const record &r : theirs)
        responder.send("item," + std::to_string(r.created_at) + "," + r.id_hex);
    initiator.send("seal");
    responder.send("seal");
    initiator.send("initiate");
    outcome o;
    std::string msg = initiator.read_line();
    for (;;) {
        EXPECT_EQ(msg.rfind("msg,", 0), 0u) << msg.substr(0, 80);
        if (msg.rfind("msg,", 0) != 0) return o;
        // Drops the four characters of "msg," and counts two hex digits per byte: "msg,6100" has 8
        // characters, so (8 - 4) / 2 = 2 bytes.
        o.largest_message = std::max(o.largest_message, (msg.size() - 4) / 2);
        ++o.rounds;
        responder.send(msg);
        const std::string reply = responder.read_line();
        EXPECT_EQ(reply.rfind("msg,", 0), 0u) << reply.substr(0, 80);
        if (reply.rfind("msg,", 0) != 0) return o;
        o.largest_message = std::max(o.largest_message, (reply.size() - 4) / 2);
        initiator.send(reply);
        // Once per round: a round cut by the frame limit leaves ranges that a
        // later round may list again, as the reference does.
        std::set<std::string> this_round;
        for (;;) {
            const std::string line = initiator.read_line();
            const bool have = line.rfind("have,", 0) == 0, need = line.rfind("need,", 0) == 0;
            if (have || need) {
                // The whole line is the key, prefix included. The result sets take the id without
                // its five-character prefix and absorb repeats from other rounds.
                EXPECT_TRUE(this_round.insert(line).second) << "reported twice: " << line;
                (have ? o.have : o.need).insert(line.substr(5));
            } else {
                msg = line;
                break;
            }
        }
        if (msg == "done") break;
        // Frames of 4096 bytes carry about 120 ids: a generous bound.
        if (static_cast<std::size_t>(o.rounds) > 100 + (mine.size() + theirs.size()) / 20) {
            ADD_FAILURE() << "no end after " << o.rounds << " rounds";
            break;
        }
    }
    EXPECT_EQ(initiator.finish(), 0);
    EXPECT_EQ(responder.finish(), 0);
    return o;
}

// Splits the list at commas. For "50000,100000" the first comma is at 5, so 50000 is taken and at
// becomes 6; the next find gives npos, which min turns into the length, and the loop ends after
// 100000.
std::vector<std::size_t> sizes() {
    std::vector<std::size_t> out;
    const char *text = std::getenv("NEGENTROPY_PAIR_SIZES");
    std::string s = text != nullptr ? text : "3000";
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t comma = std::min(s.find(',', at), s.size());
        out.push_back(std::stoul(s.substr(at, comma - at)));
        at = comma + 1;
    }
    return out;
}

// Weights count relative to their sum. With 90, 5, 5, draws 0 to 89 go to both sides, 90 to 94 to
// the initiator and 95 to 99 to the responder.
struct share {
    const char *name;
    int both, only_initiator, only_responder; // weights
};

TEST(NegentropyPair, RandomSetsReconcileToTheirExactDifference) {
    const share shares[] = {
        {"mostly shared", 90, 5, 5},
        {"only the initiator", 0, 1, 0},
        {"only the responder", 0, 0, 1},
        {"a third each", 1, 1, 1},
    };
    // 0 means no cap, and 4096 is the smallest cap the harness takes, as 4095 is refused further
    // down.
    const std::uint64_t limits[] = {0, 4096, 60000};
    std::uint64_t seed = 20270103;
    for (const std::size_t n : sizes()) {
        for (const share &sh : shares) {
            for (const bool clustered : {false, true}) {
                for (const std::uint64_t limit : limits) {
                    ++seed;
                    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(n) +
                                 " records, " + sh.name + (clustered ? ", clustered" : "") +
                                 ", FRAMESIZELIMIT " + std::to_string(limit));
                    // A fresh generator per run makes the records depend on the printed seed, n,
                    // the share and clustering, not on earlier runs.
                    std::mt19937_64 rng(seed);
                    std::vector<record> mine, theirs;
                    std::set<std::string> only_mine, only_theirs;
                    const int total = sh.both + sh.only_initiator + sh.only_responder;
                    for (std::size_t i = 0; i < n; ++i) {
                        // Clustered: a few timestamps shared by many records.
                        const std::uint64_t t =
                            clustered ? 1700000000 + rng() % 8 : 1600000000 + rng() % 100000000;
                        // The order of draws is fixed: time, id, then share. Adding or moving a
                        // draw changes the sets that a seed produces.
                        record r{t, random_id(rng)};
                        const int pick = static_cast<int>(rng() % static_cast<unsigned>(total));
                        if (pick < sh.both) {
                            mine.push_back(r);
                            theirs.push_back(r);
                        } else if (pick < sh.both + sh.only_initiator) {
                            mine.push_back(r);
                            only_mine.insert(r.id_hex);
                        } else {
                            theirs.push_back(r);
                            only_theirs.insert(r.id_hex);
                        }
                    }
                    const outcome o = reconcile(mine, theirs, limit);
                    EXPECT_EQ(o.have, only_mine);
                    EXPECT_EQ(o.need, only_theirs);
                    if (limit != 0) {
                        EXPECT_LE(o.largest_message, limit);
                    }
                    std::printf("seed %llu: %zu records, %s%s, limit %llu: %d rounds\n",
                                static_cast<unsigned long long>(seed), n, sh.name,
                                clustered ? ", clustered" : "",
                                static_cast<unsigned long long>(limit), o.rounds);
                }
            }
        }
    }
}

// The responder's first reply must already settle everything, so done follows it. The 500 records
// share three timestamps, so many tie on time.
TEST(NegentropyPair, EqualSetsTakeOneRound) {
    std::mt19937_64 rng(7);
    std::vector<record> same;
    for (int i = 0; i < 500; ++i)
        same.push_back({1700000000u + static_cast<std::uint64_t>(i % 3), random_id(rng)});
    const outcome o = reconcile(same, same, 0);
    EXPECT_EQ(o.rounds, 1);
    EXPECT_TRUE(o.have.empty());
    EXPECT_TRUE(o.need.empty());
}

TEST(NegentropyPair, TheHarnessRefusesWhatIsNotItsProtocol) {
    const std::string id(64, 'a');
    // The harness must exit 1 by itself, since it would exit 0 at the end of input had it accepted
    // the line. The reserved timestamp, 2^64 - 1, still fits strtoull, so its refusal comes from
    // storage.add and not from the parsing.
    const std::pair<std::string, const char *> bad[] = {
        {"hello", "an unknown line"},
        {"item,12,abcd", "a short id"},
        {"item,x," + id, "a bad timestamp"},
        {"item,-1," + id, "a negative timestamp"},
        {"item,18446744073709551615," + id, "the reserved timestamp"},
        {"msg,61", "a message before seal"},
    };
    for (const auto &[line, why] : bad) {
        SCOPED_TRACE(why);
        harness h(0);
        h.send(line);
        EXPECT_EQ(h.finish(), 1);
    }
    // A malformed message for a sealed responder, and a truncated one.
    for (const char *msg : {"msg,zz", "msg,6101", "msg,61000001"}) {
        SCOPED_TRACE(msg);
        harness h(0);
        h.send("item,5," + id);
        h.send("seal");
        // "zz" already fails as hex; the other two decode, so their refusal has to come from
        // reconcile. The empty read that follows means the harness ended without writing a reply.
        h.send(msg);
        EXPECT_EQ(h.read_line(), "");
        EXPECT_EQ(h.finish(), 1);
    }
    // A frame size limit under the minimum.
    harness small(4095);
    // The limit reaches the library when seal creates the session, so that is the line that fails.
    small.send("seal");
    EXPECT_EQ(small.finish(), 1);
    // Duplicate records.
    harness dup(0);
    dup.send("item,5," + id);
    dup.send("item,5," + id);
    dup.send("seal");
    EXPECT_EQ(dup.finish(), 1);
}

} // namespace
