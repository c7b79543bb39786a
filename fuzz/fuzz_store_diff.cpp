// The relay's store against a model: the input is a run of events (few
// authors, kinds of every class, few timestamps, d and t tags, repeated ids)
// put into a fresh store in a temporary directory (one at a time or as one
// group), then filters asked of it.
// Every answer must be what the filter matches over the events the model
// keeps (replaceable and addressable ones replaced as NIP-01 says), newest
// first and the lowest id first within one created_at (NIP-01), cut at the
// filter's limit and the store's.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "nostr/nostr_raii.hpp"
#include "relay/store.hpp"

namespace {

using nostr::detail::json_ptr;
namespace relay = nostr::detail::relay;

// The bytes of the input, read in turn; zeros once they run out.
class reader {
  public:
    reader(const std::uint8_t *data, std::size_t size) : p_(data), end_(data + size) {}
    std::uint8_t byte() { return p_ != end_ ? *p_++ : 0; }
    bool done() const { return p_ == end_; }

  private:
    const std::uint8_t *p_;
    const std::uint8_t *end_;
};

constexpr unsigned kinds[] = {1, 7, 0, 3, 10002, 30023, 30001, 1000};
constexpr const char *d_values[] = {nullptr, nullptr, "a", "b"};
constexpr const char *t_values[] = {"x", "y"};
constexpr std::size_t max_limit = 6;

std::string hex_id(unsigned n) {
    char id[65];
    std::snprintf(id, sizeof id, "%02x%062x", n & 0xff, n);
    return id;
}

std::string author(unsigned n) {
    return std::string(64, "abc"[n % 3]);
}

struct event {
    json_ptr tree;
    std::string text;
    std::string id;
    long created_at = 0;
};

event make_event(reader &in, unsigned number, const std::vector<std::string> &ids) {
    const std::uint8_t a = in.byte(), b = in.byte(), c = in.byte();
    event e;
    // A byte with the top bit set repeats the id of an earlier event.
    e.id = (c & 0x80) != 0 && !ids.empty() ? ids[c % ids.size()] : hex_id(c * 256 + number);
    e.created_at = b & 7;
    json_ptr tags(cJSON_CreateArray());
    auto add_tag = [&](const char *name, const char *value) {
        cJSON *tag = cJSON_CreateArray();
        cJSON_AddItemToArray(tag, cJSON_CreateString(name));
        if (value != nullptr) cJSON_AddItemToArray(tag, cJSON_CreateString(value));
        cJSON_AddItemToArray(tags.get(), tag);
    };
    // No d tag, one without a value, "a" or "b"; perhaps a second one after it.
    if (const unsigned d = (b >> 3) & 3; d != 0) add_tag("d", d_values[d]);
    if ((b & 0x20) != 0) add_tag("t", t_values[(b >> 6) & 1]);
    if ((b & 0x80) != 0) add_tag("d", "later");
    e.tree.reset(cJSON_CreateObject());
    cJSON_AddStringToObject(e.tree.get(), "id", e.id.c_str());
    cJSON_AddStringToObject(e.tree.get(), "pubkey", author(a & 3).c_str());
    cJSON_AddNumberToObject(e.tree.get(), "created_at", static_cast<double>(e.created_at));
    cJSON_AddNumberToObject(e.tree.get(), "kind", kinds[(a >> 2) & 7]);
    cJSON_AddItemToObject(e.tree.get(), "tags", tags.release());
    cJSON_AddStringToObject(e.tree.get(), "content", std::to_string(number).c_str());
    cJSON_AddStringToObject(e.tree.get(), "sig", std::string(128, '0').c_str());
    nostr::detail::json_text text(cJSON_PrintUnformatted(e.tree.get()));
    FUZZ_REQUIRE(text);
    e.text = text.get();
    return e;
}

// What the model keeps of put: false when the event is not stored.
bool model_put(std::vector<event> &kept, event e) {
    for (const event &k : kept)
        if (k.id == e.id) return false;
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        const int keep = nostr_replaceable_keep(it->tree.get(), e.tree.get());
        if (keep < 0) continue; // not of one slot
        if (keep == 0) return false;
        kept.erase(it);
        break;
    }
    kept.push_back(std::move(e));
    return true;
}

json_ptr make_filter(reader &in) {
    const std::uint8_t what = in.byte(), x = in.byte(), y = in.byte();
    json_ptr f(cJSON_CreateObject());
    auto list = [&](const char *name) { return cJSON_AddArrayToObject(f.get(), name); };
    if ((what & 1) != 0) {
        cJSON *authors = list("authors");
        for (unsigned i = 0; i < 4; ++i)
            if ((x >> i) & 1) cJSON_AddItemToArray(authors, cJSON_CreateString(author(i).c_str()));
    }
    if ((what & 2) != 0) {
        cJSON *k = list("kinds");
        for (unsigned i = 0; i < 8; ++i)
            if ((y >> i) & 1) cJSON_AddItemToArray(k, cJSON_CreateNumber(kinds[i]));
    }
    if ((what & 4) != 0) cJSON_AddNumberToObject(f.get(), "since", (x >> 4) & 7);
    if ((what & 8) != 0) cJSON_AddNumberToObject(f.get(), "until", (y >> 5) & 7);
    if ((what & 16) != 0) cJSON_AddNumberToObject(f.get(), "limit", (what >> 5) & 7);
    if ((what & 32) != 0 && (what & 16) == 0) {
        cJSON *t = list("#t");
        cJSON_AddItemToArray(t, cJSON_CreateString(t_values[(x >> 7) & 1]));
    }
    if ((what & 64) != 0 && (what & 16) == 0) {
        cJSON *d = list("#d");
        cJSON_AddItemToArray(d, cJSON_CreateString((y & 16) != 0 ? "a" : "b"));
        if ((y & 8) != 0) cJSON_AddItemToArray(d, cJSON_CreateString(""));
    }
    if ((what & 128) != 0) {
        cJSON *ids = list("ids");
        cJSON_AddItemToArray(ids, cJSON_CreateString(hex_id(x * 256u + (y & 15)).c_str()));
    }
    return f;
}

const std::string &store_dir() {
    static const std::string dir = [] {
        char path[] = "/tmp/nostr-fuzz-store-XXXXXX";
        if (mkdtemp(path) == nullptr) std::abort();
        static std::string made = path;
        std::atexit([] { std::filesystem::remove_all(made); });
        return made;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::start_library();
    reader in(data, size);
    const std::string dir = store_dir() + "/db";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    relay::store store;
    FUZZ_REQUIRE(store.open(dir, std::size_t{16} << 20));

    std::vector<event> kept;
    std::vector<std::string> ids;
    // The top bit of the count puts the events as one group (put_all), in
    // one transaction; else each with put.
    const std::uint8_t head = in.byte();
    const unsigned count = (head & 0x7f) % 24;
    const bool grouped = (head & 0x80) != 0;
    std::vector<event> made;
    for (unsigned n = 0; n < count; ++n) {
        made.push_back(make_event(in, n, ids));
        ids.push_back(made.back().id);
    }
    std::vector<relay::put_item> items(made.size());
    for (std::size_t n = 0; n < made.size(); ++n) {
        items[n].event = made[n].tree.get();
        items[n].text = made[n].text;
        if (!grouped) items[n].result = store.put(items[n].event, items[n].text);
    }
    if (grouped) store.put_all(items);
    for (std::size_t n = 0; n < made.size(); ++n) {
        const relay::put_result got = items[n].result;
        FUZZ_REQUIRE(got != relay::put_result::failed);
        const bool stored = model_put(kept, std::move(made[n]));
        FUZZ_REQUIRE(stored == (got == relay::put_result::stored));
    }

    while (!in.done()) {
        const json_ptr filter = make_filter(in);
        std::vector<const event *> expected;
        for (const event &e : kept)
            if (nostr_filter_matches(filter.get(), e.tree.get()) == 1) expected.push_back(&e);
        std::sort(expected.begin(), expected.end(), [](const event *a, const event *b) {
            return a->created_at != b->created_at ? a->created_at > b->created_at : a->id < b->id;
        });
        std::size_t limit = max_limit;
        if (const cJSON *l = cJSON_GetObjectItemCaseSensitive(filter.get(), "limit"))
            limit = std::min(limit, static_cast<std::size_t>(l->valuedouble));
        const std::size_t n = std::min(limit, expected.size());

        std::vector<std::string> answer;
        FUZZ_REQUIRE(store.query(filter.get(), max_limit,
                                 [&](std::string_view text) { answer.emplace_back(text); }));
        FUZZ_REQUIRE(answer.size() == n);
        // Newest first, the lowest id first within one created_at.
        for (std::size_t k = 0; k < n; ++k)
            FUZZ_REQUIRE(answer[k] == expected[k]->text);
    }
    return 0;
}
