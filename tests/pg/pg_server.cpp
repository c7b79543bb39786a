#include "pg_server.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <libpq-fe.h>

namespace pg_test {

namespace {

constexpr const char *bin = "/usr/lib/postgresql/15/bin/";
constexpr const char *user_name = "nostr-pg-test";

// The user the server runs as: ourselves, or nostr-pg-test when root.
// useradd checks that the name is free before it takes its own lock, so two
// test processes adding the user at once both succeed, the second under
// another uid than the one the first already runs its server as: they take
// turns on a lock of /etc.
bool server_user(uid_t &uid, gid_t &gid, std::string &why) {
    uid = getuid();
    gid = getgid();
    if (uid != 0) return true;
    const int lock = open("/etc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) close(lock);
        why = "cannot lock /etc to look up the user nostr-pg-test";
        return false;
    }
    const std::string command = std::string("useradd --system --no-create-home --shell "
                                            "/usr/sbin/nologin ") +
                                user_name + " >/dev/null 2>&1";
    bool found = false;
    for (int attempt = 0; attempt < 2 && !found; ++attempt) {
        if (const passwd *pw = getpwnam(user_name)) {
            uid = pw->pw_uid;
            gid = pw->pw_gid;
            found = true;
        } else if (attempt == 0) {
            // Whether it added the user or found it there, the look-up tells.
            const int status = std::system(command.c_str());
            (void)status;
        }
    }
    close(lock);
    if (!found) why = "cannot create the user nostr-pg-test";
    return found;
}

// Runs a program as the server's user, its output to log; its exit status.
int run_as(const std::vector<std::string> &args, const std::string &log) {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string why;
    if (!server_user(uid, gid, why)) return -1;
    // Made before the fork: the child of a threaded process only execs.
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (std::string &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(126);
        // The test's own directory may be closed to the server's user.
        if (chdir("/") != 0) _exit(126);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

server::server(bool durable) : durable_(durable) {
    char base[] = "/tmp/nostr-pg-XXXXXX";
    if (mkdtemp(base) == nullptr) {
        why_ = "cannot make a temporary directory";
        return;
    }
    dir_ = base;
    uid_t uid = 0;
    gid_t gid = 0;
    if (!server_user(uid, gid, why_)) return;
    if (chown(dir_.c_str(), uid, gid) != 0) {
        why_ = "cannot give the directory to the server's user";
        return;
    }
    const std::string log = dir_ + "/initdb.log";
    if (run_as({std::string(bin) + "initdb", "-D", dir_ + "/data", "-U", "nostr", "-A", "trust",
                "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
               log) != 0) {
        why_ = "initdb failed (see " + log + ")";
        return;
    }
    ok_ = start();
    if (!ok_) {
        why_ = "the server does not start (see " + dir_ + "/server.log)";
        return;
    }
    watch(uid, gid);
}

// A test process that dies without its destructors (killed, aborted) must
// not leave its server running: a child waits for the end of a pipe whose
// other end only this process holds, then stops the server and removes its
// directory.
void server::watch(uid_t uid, gid_t gid) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    // Made before the fork: the child only reads and execs.
    const std::string script = std::string(bin) + "pg_ctl -D " + dir_ +
                               "/data -m immediate stop >/dev/null 2>&1; rm -rf " + dir_;
    const char *argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    watcher_ = fork();
    if (watcher_ == 0) {
        close(ends[1]);
        char byte = 0;
        while (read(ends[0], &byte, 1) > 0) {
        }
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(126);
        if (chdir("/") != 0) _exit(126);
        execv(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    close(ends[0]);
    if (watcher_ < 0) {
        close(ends[1]);
        return;
    }
    watch_fd_ = ends[1];
}

server::~server() {
    if (watcher_ > 0) {
        kill(watcher_, SIGKILL);
        waitpid(watcher_, nullptr, 0);
    }
    if (watch_fd_ >= 0) close(watch_fd_);
    if (!dir_.empty()) {
        if (ok_) ctl("stop");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool server::ctl(const std::string &action) {
    std::vector<std::string> args = {std::string(bin) + "pg_ctl", "-D", dir_ + "/data", "-l",
                                     dir_ + "/server.log",        "-w", "-t",           "30"};
    if (action == "stop" || action == "restart") {
        args.insert(args.end(), {"-m", "immediate"});
    }
    if (action == "start" || action == "restart") {
        // A test server: no other address than the socket, and no flush to
        // the disk (a crash of the server loses nothing the kernel holds,
        // which is what the tests make).
        args.insert(args.end(),
                    {"-o", "-k " + dir_ + " -c listen_addresses= -c max_connections=200" +
                               (durable_ ? "" : " -c fsync=off -c full_page_writes=off")});
    }
    args.push_back(action);
    return run_as(args, dir_ + "/ctl.log") == 0;
}

bool server::start() {
    return ctl("start");
}

bool server::stop() {
    return ctl("stop");
}

bool server::restart_immediate() {
    return ctl("restart");
}

std::string server::uri(const std::string &database) const {
    return "postgresql:///" + database + "?host=" + dir_ + "&user=nostr";
}

std::string server::sql(const std::string &uri, const std::string &statement, bool *failed) {
    if (failed != nullptr) *failed = true;
    const std::unique_ptr<PGconn, decltype(&PQfinish)> c(PQconnectdb(uri.c_str()), &PQfinish);
    if (!c || PQstatus(c.get()) != CONNECTION_OK) return "";
    const std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), statement.c_str()),
                                                          &PQclear);
    const ExecStatusType s = PQresultStatus(r.get());
    if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK) return "";
    if (failed != nullptr) *failed = false;
    std::string out;
    for (int row = 0; row < PQntuples(r.get()); ++row) {
        for (int col = 0; col < PQnfields(r.get()); ++col) {
            if (col > 0) out.push_back('|');
            out += PQgetvalue(r.get(), row, col);
        }
        out.push_back('\n');
    }
    return out;
}

std::string server::new_database() {
    const std::string name =
        "nostr_" + std::to_string(getpid()) + "_" + std::to_string(next_database_++);
    bool failed = false;
    sql(uri(), "CREATE DATABASE " + name, &failed);
    return failed ? "" : uri(name);
}

server &shared() {
    static server s;
    return s;
}

bool testing_postgresql() {
    const char *store = std::getenv("NOSTR_TEST_STORE");
    return store != nullptr && std::string(store) == "postgresql";
}

std::string test_store(const std::string &lmdb_dir) {
    if (!testing_postgresql()) return lmdb_dir;
    return shared().new_database();
}

} // namespace pg_test
