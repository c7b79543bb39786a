/*
 * Answers NEG- messages, splitting the work between two threads. handle() checks a message and
 * passes it to open(), next() or the erasure for a close; open() queues an opening, the reading
 * thread collects its records and computes the first reply, and take_opened() turns the result
 * into a session that next() continues. sessions_, pending_ and next_number_ have no lock and
 * belong to the thread that calls the public methods. lock_ guards only queue_, done_ and
 * stopping_, through which the two threads meet.
 */
#if NOSTR_WITH_RELAY

#include "relay/negentropy_sessions.hpp"

#include <algorithm>
#include <new>

#include "crypto/hex.hpp"
#include "nip001_filter/filter.hpp"
#include "nostr/nip001_filter.h"
#include "nostr/nostr_raii.hpp"
#include "relay/packed_record.hpp"

namespace nostr::detail::relay {

namespace {

// cJSON does the escaping, so a subscription id with quotes or backslashes cannot break the frame.
// When cJSON runs out of memory, the result is an empty JSON string, which keeps the frame well
// formed.
std::string quoted(std::string_view text) {
    json_ptr s(cJSON_CreateString(std::string(text).c_str()));
    json_text printed(s ? cJSON_PrintUnformatted(s.get()) : nullptr);
    return printed ? std::string(printed.get()) : std::string("\"\"");
}

// type goes in unescaped and must be plain text; sub and payload are quoted here. frame("NEG-MSG",
// "s1", "61") gives ["NEG-MSG","s1","61"].
std::string frame(const char *type, std::string_view sub, std::string_view payload) {
    return std::string("[\"") + type + "\"," + quoted(sub) + "," + quoted(payload) + "]";
}

std::string hex_of(const nip077::message_bytes &m) {
    // One character more than the digits, dropped again by pop_back(): 3 bytes take a buffer of 7
    // and return 6.
    std::string out(2 * m.size() + 1, '\0');
    to_hex(byte_view(m.data(), m.size()), out.data());
    out.pop_back();
    return out;
}

bool bytes_of(std::string_view hex, nip077::message_bytes &out) {
    // An odd length is refused first, since halving it would lose a digit. After a false return,
    // out has already been resized and must not be used.
    if (hex.size() % 2 != 0) return false;
    out.resize(hex.size() / 2);
    return from_public_hex(hex, byte_buffer(out.data(), out.size()));
}

constexpr std::string_view prefix_open = "NEG-OPEN", prefix_msg = "NEG-MSG",
                           prefix_close = "NEG-CLOSE";

} // namespace

// The limit leaves 200 bytes for the array around the hex, then halves the rest, as a byte takes
// two digits: 65536 gives 32668, unless the protocol's minimum is larger. The inner min() keeps a
// value under 200 from wrapping around. reader_ is the last member, so the thread starts when all
// it uses exists.
negentropy_sessions::negentropy_sessions(event_store &events, std::size_t max_records,
                                         clock::duration idle, std::size_t max_message_bytes,
                                         std::size_t max_sessions, std::function<void()> wake)
    : events_(events), max_records_(max_records), idle_(idle),
      // Each message goes out as hex inside a short JSON array.
      frame_size_limit_(std::max<std::uint64_t>(
          nip077::min_frame_size_limit,
          (max_message_bytes - std::min<std::size_t>(max_message_bytes, 200)) / 2)),
      max_sessions_(max_sessions), wake_(std::move(wake)), reader_([this] { read_loop(); }) {}

negentropy_sessions::~negentropy_sessions() {
    {
        const std::lock_guard<std::mutex> g(lock_);
        // Set under the lock, or the reader could test it, miss the change and then sleep through
        // the notification.
        stopping_ = true;
    }
    work_.notify_all();
    // Waits for a read in progress, which still calls wake_ when it ends, so whatever wake_ uses
    // must outlive this object. Openings still queued are dropped unread.
    reader_.join();
}

bool negentropy_sessions::is_negentropy_message(std::string_view text) noexcept {
    std::size_t i = 0;
    const auto skip_space = [&] {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
            ++i;
    };
    skip_space();
    if (i == text.size() || text[i] != '[') return false;
    ++i;
    skip_space();
    // i is at most text.size() here, so substr() cannot throw, and a text that ends early just
    // compares unequal.
    return text.substr(i, 5) == "\"NEG-";
}

bool negentropy_sessions::collect(event_store &events, const cJSON *filter, std::size_t max_records,
                                  nip077::storage &out, bool &too_many) {
    too_many = false;
    const cJSON *const filters[] = {filter};
    const std::unique_ptr<event_query> q =
        events.start_query(filters, event_query::mode::serials, max_records, max_records);
    // No deadline: the scan runs to its end, which is why open() leaves it to the reading thread.
    if (q->scan(clock::time_point::max()) != event_query::status::done) return false;
    if (q->approximate() || q->count() > max_records) {
        // Too many records is still a true return, so a caller must look at too_many before it
        // uses out.
        too_many = true;
        return true;
    }
    const std::vector<std::uint64_t> serials = q->take_serials();
    std::vector<std::pair<std::uint64_t, std::array<std::uint8_t, 32>>> records;
    if (!events.records_of(serials, records)) return false;
    out.reserve(records.size());
    for (const auto &[created_at, id] : records)
        out.add(created_at, bytes_in<32>(id.data(), 32));
    return out.seal();
}

bool negentropy_sessions::text_of(event_store &events, bytes_in<32> id, std::string &text) {
    return events.text_by_id(id.data(), text);
}

std::string negentropy_sessions::open(const key &k, const cJSON *filter, std::string_view hex) {
    const std::string &sub = k.second;
    // A NEG-OPEN for an open subscription id replaces that session.
    sessions_.erase(k);
    pending_.erase(k);
    std::size_t open_now = 0;
    // Keys sort by connection and then id, and handle() lets no empty id through, so this is where
    // the connection's entries begin.
    for (auto it = sessions_.lower_bound({k.first, std::string()});
         it != sessions_.end() && it->first.first == k.first; ++it)
        ++open_now;
    for (auto it = pending_.lower_bound({k.first, std::string()});
         it != pending_.end() && it->first.first == k.first; ++it)
        ++open_now;
    if (open_now >= max_sessions_) return frame("NEG-ERR", sub, "blocked: too many NEG sessions");
    if (validate_filter(filter) != 0) return frame("NEG-ERR", sub, "invalid: bad filter");
    auto o = std::make_unique<opening>();
    if (!bytes_of(hex, o->query)) return frame("NEG-ERR", sub, "invalid: message is not hex");
    o->k = k;
    o->number = next_number_++;
    // The message is freed when handle() returns, before the reader may get to it, so the opening
    // needs its own copy.
    o->filter.reset(cJSON_Duplicate(filter, 1));
    if (!o->filter) throw std::bad_alloc();
    pending_[k] = o->number;
    {
        const std::lock_guard<std::mutex> g(lock_);
        queue_.push_back(std::move(o));
    }
    work_.notify_one();
    // Empty means no frame yet; handle() sends nothing until take_opened() has the answer.
    return {};
}

// On the reading thread.
void negentropy_sessions::read(opening &o) {
    const std::string &sub = o.k.second;
    session s;
    s.records = std::make_unique<nip077::storage>();
    bool too_many = false;
    if (!collect(events_, o.filter.get(), max_records_, *s.records, too_many)) {
        o.frame = frame("NEG-ERR", sub, "error: the store could not be read");
        return;
    }
    if (too_many) {
        o.frame = frame("NEG-ERR", sub,
                        "blocked: this query is over " + std::to_string(max_records_) + " records");
        return;
    }
    // Built over *s.records, which is on the heap and so keeps its address while s moves into the
    // opening and then into sessions_.
    s.state = std::make_unique<nip077::session>(*s.records, frame_size_limit_);
    nip077::message_bytes reply;
    if (s.state->respond({o.query.data(), o.query.size()}, reply) != nip077::outcome::ok) {
        o.frame = frame("NEG-ERR", sub, "invalid: malformed negentropy message");
        return;
    }
    o.frame = frame("NEG-MSG", sub, hex_of(reply));
    // Only a good reply gets here. On the error returns opened.state stays null, and take_opened()
    // then sends the frame without keeping a session.
    o.opened = std::move(s);
}

void negentropy_sessions::read_loop() {
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
        work_.wait(lk, [this] { return !queue_.empty() || stopping_; });
        if (stopping_) return;
        std::unique_ptr<opening> o = std::move(queue_.front());
        queue_.pop_front();
        // Reading happens unlocked, so that open() and take_opened() need not wait for the store.
        lk.unlock();
        try {
            read(*o);
        } catch (const std::bad_alloc &) {
            o->opened = session{};
            o->frame = frame("NEG-ERR", o->k.second, "error: out of memory");
        }
        lk.lock();
        done_.push_back(std::move(o));
        lk.unlock();
        // Called after the answer is in done_ and with the lock released, so wake_ may lead
        // straight to take_opened() without a deadlock.
        wake_();
        lk.lock();
    }
}

std::vector<std::pair<std::uint64_t, std::string>>
negentropy_sessions::take_opened(clock::time_point now) {
    std::vector<std::unique_ptr<opening>> done;
    {
        const std::lock_guard<std::mutex> g(lock_);
        done.swap(done_);
    }
    std::vector<std::pair<std::uint64_t, std::string>> out;
    for (std::unique_ptr<opening> &o : done) {
        const auto p = pending_.find(o->k);
        // If "s" was opened as number 4 and again as 5, pending_ holds 5: answer 4 is dropped here
        // and 5 goes out. After a close or drop() there is no entry at all.
        if (p == pending_.end() || p->second != o->number) continue; // closed or replaced
        pending_.erase(p);
        if (o->opened.state) {
            // Idle time counts from here, so a slow read does not use up the client's time.
            o->opened.last = now;
            sessions_[o->k] = std::move(o->opened);
        }
        out.emplace_back(o->k.first, std::move(o->frame));
    }
    return out;
}

std::string negentropy_sessions::next(const key &k, std::string_view hex, clock::time_point now) {
    const auto found = sessions_.find(k);
    // An id whose NEG-OPEN is still being read also ends up here, as it has no session yet.
    if (found == sessions_.end())
        return frame("NEG-ERR", k.second, "closed: no such negentropy session");
    nip077::message_bytes query, reply;
    if (!bytes_of(hex, query) ||
        found->second.state->respond({query.data(), query.size()}, reply) != nip077::outcome::ok) {
        // A bad message ends the session; the client has to start over with NEG-OPEN.
        sessions_.erase(found);
        return frame("NEG-ERR", k.second, "invalid: malformed negentropy message");
    }
    found->second.last = now;
    return frame("NEG-MSG", k.second, hex_of(reply));
}

std::vector<std::string> negentropy_sessions::handle(std::uint64_t connection,
                                                     std::string_view text, clock::time_point now) {
    std::vector<std::string> out;
    const json_ptr m = parse_json_value(text);
    const cJSON *type = cJSON_GetArrayItem(m.get(), 0);
    const cJSON *sub = cJSON_GetArrayItem(m.get(), 1);
    // Stays 0 for anything but an array. cJSON_GetArrayItem() also walks an object's members, so
    // without this an object could pass as a message; with 0 no branch below takes it.
    const int n = cJSON_IsArray(m.get()) ? cJSON_GetArraySize(m.get()) : 0;
    const char *name = cJSON_GetStringValue(type);
    const char *sub_text = cJSON_GetStringValue(sub);
    if (name == nullptr || sub_text == nullptr || sub_text[0] == '\0' ||
        std::string_view(sub_text).size() > 64) {
        // A NOTICE, because a NEG-ERR would need a usable subscription id to name.
        out.push_back("[\"NOTICE\",\"invalid: a NEG- message needs a subscription id\"]");
        return out;
    }
    const key k{connection, sub_text};
    try {
        if (name == prefix_open && n == 4 && cJSON_IsObject(cJSON_GetArrayItem(m.get(), 2)) &&
            cJSON_IsString(cJSON_GetArrayItem(m.get(), 3))) {
            std::string refusal = open(k, cJSON_GetArrayItem(m.get(), 2),
                                       cJSON_GetStringValue(cJSON_GetArrayItem(m.get(), 3)));
            if (!refusal.empty()) out.push_back(std::move(refusal));
        } else if (name == prefix_msg && n == 3 && cJSON_IsString(cJSON_GetArrayItem(m.get(), 2))) {
            out.push_back(next(k, cJSON_GetStringValue(cJSON_GetArrayItem(m.get(), 2)), now));
        } else if (name == prefix_close && n == 2) {
            sessions_.erase(k);
            pending_.erase(k);
        } else {
            out.push_back(frame("NEG-ERR", k.second, "invalid: malformed NEG- message"));
        }
    } catch (const std::bad_alloc &) {
        // open() may have failed halfway, with its number already in pending_; clearing both maps
        // leaves the id free for another try.
        sessions_.erase(k);
        pending_.erase(k);
        out.push_back(frame("NEG-ERR", k.second, "error: out of memory"));
    }
    return out;
}

std::vector<std::pair<std::uint64_t, std::string>>
negentropy_sessions::expire(clock::time_point now) {
    std::vector<std::pair<std::uint64_t, std::string>> out;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        // A session idle for exactly idle_ is closed. Openings still being read are not in
        // sessions_ and do not expire.
        if (now - it->second.last < idle_) {
            ++it;
            continue;
        }
        out.emplace_back(it->first.first, frame("NEG-ERR", it->first.second,
                                                "closed: the session was idle too long"));
        it = sessions_.erase(it);
    }
    return out;
}

void negentropy_sessions::drop(std::uint64_t connection) {
    // The range runs from the connection's first possible key up to the next connection's: for 7,
    // from {7, ""} to just before {8, ""}. Openings already with the reader are still read, but
    // take_opened() finds no pending_ entry and discards them.
    sessions_.erase(sessions_.lower_bound({connection, std::string()}),
                    sessions_.lower_bound({connection + 1, std::string()}));
    pending_.erase(pending_.lower_bound({connection, std::string()}),
                   pending_.lower_bound({connection + 1, std::string()}));
}

} // namespace nostr::detail::relay

#endif // NOSTR_WITH_RELAY
