// A PostgreSQL 15 server of the test's own: initdb into a temporary
// directory, the server listening on a Unix socket in that directory only,
// stopped and removed at the end. PostgreSQL refuses to run as root, so a
// test run as root runs it as the unprivileged user nostr-pg-test (created
// when missing).
#pragma once

#include <sys/types.h>

#include <string>

namespace pg_test {

class server {
  public:
    // durable: the server flushes its WAL to the disk, as a real one does
    // (for benchmarks; tests do without).
    explicit server(bool durable = false);
    ~server();
    server(const server &) = delete;
    server &operator=(const server &) = delete;

    // Whether it runs; why not, when not.
    bool ok() const noexcept { return ok_; }
    const std::string &why() const noexcept { return why_; }

    // A libpq URI of one of its databases.
    std::string uri(const std::string &database = "postgres") const;
    // A new empty database's URI.
    std::string new_database();
    // Runs SQL on a database (one line of text per row, the columns joined
    // by '|'); "" and failed set when it fails.
    std::string sql(const std::string &uri, const std::string &statement, bool *failed = nullptr);

    // pg_ctl restart -m immediate: the server stops as in a crash and
    // recovers from its WAL.
    bool restart_immediate();
    // pg_ctl stop -m immediate, and start again.
    bool stop();
    bool start();

  private:
    bool ctl(const std::string &action);
    std::string dir_;
    bool durable_ = false;
    bool ok_ = false;
    std::string why_;
    unsigned next_database_ = 0;
    void watch(uid_t uid, gid_t gid);
    pid_t watcher_ = -1;
    int watch_fd_ = -1;
};

// The server the test process shares, started on first use.
server &shared();

// The store the relay tests use: NOSTR_TEST_STORE=postgresql gives a new
// database on the shared server, anything else the LMDB directory given.
std::string test_store(const std::string &lmdb_dir);
bool testing_postgresql();

} // namespace pg_test
