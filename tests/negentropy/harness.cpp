// negentropy_harness: one side of a reconciliation driven by lines on stdin,
// as in the negentropy project's cross-implementation tests.
//   item,CREATED,IDHEX   a record (before seal)
//   seal                 sorts the records and starts the session
//   initiate             become the initiator: writes msg,HEX
//   msg,HEX              a message from the other side: the responder writes
//                        msg,HEX; the initiator writes have,IDHEX and
//                        need,IDHEX lines, then msg,HEX or done
// FRAMESIZELIMIT (bytes; 0 or unset for none) caps every message written.
// Exit 0 at the end of input; 1, with the reason on stderr, for anything else.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/nostr.hpp"

namespace {

[[noreturn]] void fail(const std::string &why) {
    std::cerr << "negentropy_harness: " << why << '\n';
    std::exit(1);
}

void say(const std::string &line) {
    std::cout << line << '\n' << std::flush;
    if (!std::cout) fail("stdout closed");
}

std::uint64_t frame_size_limit() {
    const char *text = std::getenv("FRAMESIZELIMIT");
    if (text == nullptr || *text == '\0') return 0;
    char *end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] == '-') fail("FRAMESIZELIMIT is not a number");
    return v;
}

} // namespace

int main() {
    const std::uint64_t limit = frame_size_limit();
    nostr::negentropy_storage storage;
    if (!storage) fail("out of memory");
    std::optional<nostr::negentropy> session;
    bool initiator = false;

    const auto send = [&](const nostr::negentropy_message &m) {
        if (limit != 0 && m.size() > limit) fail("a message exceeds FRAMESIZELIMIT");
        say("msg," + nostr::to_hex(m));
    };

    std::string line;
    while (std::getline(std::cin, line)) {
        const std::string_view l(line);
        if (l.starts_with("item,")) {
            const std::size_t comma = l.find(',', 5);
            if (comma == std::string_view::npos || session) fail("bad item line: " + line);
            const std::string created(l.substr(5, comma - 5));
            char *end = nullptr;
            errno = 0;
            const unsigned long long t = std::strtoull(created.c_str(), &end, 10);
            const auto id = nostr::from_hex<NOSTR_NEGENTROPY_ID_BYTES>(l.substr(comma + 1));
            if (created.empty() || created[0] == '-' || errno != 0 || *end != '\0' || !id)
                fail("bad item line: " + line);
            if (!storage.add(t, *id)) fail("item refused: " + line);
        } else if (l == "seal") {
            if (session || !storage.seal()) fail("seal refused (duplicate items?)");
            auto s = nostr::negentropy::create(storage, limit);
            if (!s) fail(std::string("session refused: ") + s.status().message());
            session.emplace(std::move(s).value());
        } else if (l == "initiate") {
            if (!session) fail("initiate before seal");
            auto m = session->initiate();
            if (!m) fail(std::string("initiate refused: ") + m.status().message());
            initiator = true;
            send(*m);
        } else if (l.starts_with("msg,") || l == "msg") {
            if (!session) fail("msg before seal");
            const auto q = nostr::from_hex(l.size() > 4 ? l.substr(4) : std::string_view{});
            if (!q) fail("bad hex in: " + line);
            if (initiator) {
                auto step = session->reconcile_ids(*q);
                if (!step) fail(std::string("reconcile failed: ") + step.status().message());
                for (const auto &id : step->have)
                    say("have," + nostr::to_hex(id));
                for (const auto &id : step->need)
                    say("need," + nostr::to_hex(id));
                if (step->done())
                    say("done");
                else
                    send(step->next);
            } else {
                auto reply = session->reconcile(*q);
                if (!reply) fail(std::string("reconcile failed: ") + reply.status().message());
                send(*reply);
            }
        } else {
            fail("unknown line: " + line);
        }
    }
    return 0;
}
