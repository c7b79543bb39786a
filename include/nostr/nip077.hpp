// C++ layer over nostr/nip077.h: negentropy set reconciliation (NIP-77).
// Part of nostr.hpp, which includes it; it may also be included on its own.
// Like the rest of the layer nothing here throws, apart from the standard
// containers' own allocation failures.
#ifndef NOSTR_NIP077_HPP
#define NOSTR_NIP077_HPP

#include "nostr/core.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace nostr {

using negentropy_id = bytes<NOSTR_NEGENTROPY_ID_BYTES>;
using negentropy_message = std::vector<unsigned char>;

// The records of one side: add them all, then seal.
class negentropy_storage {
  public:
    negentropy_storage() noexcept : storage_(nostr_negentropy_storage_create()) {}

    // False when creating the storage ran out of memory.
    explicit operator bool() const noexcept { return storage_ != nullptr; }

    status add(std::uint64_t created_at, span32 id) noexcept {
        return status{nostr_negentropy_storage_add(storage_.get(), created_at, id.data())};
    }
    // Fails on two equal records (the storage then stays open).
    status seal() noexcept { return status{nostr_negentropy_storage_seal(storage_.get())}; }
    std::size_t size() const noexcept { return nostr_negentropy_storage_size(storage_.get()); }

    const nostr_negentropy_storage *c_storage() const noexcept { return storage_.get(); }

  private:
    struct deleter {
        void operator()(nostr_negentropy_storage *p) const noexcept {
            nostr_negentropy_storage_destroy(p);
        }
    };
    std::unique_ptr<nostr_negentropy_storage, deleter> storage_;
};

// What the initiator learnt from one reply: the next message (empty when
// reconciliation is complete), the ids it has and the other side lacks, and
// those it lacks.
struct negentropy_step {
    negentropy_message next;
    std::vector<negentropy_id> have, need;
    bool done() const noexcept { return next.empty(); }
};

// One side of a reconciliation over a sealed storage, which must outlive it.
class negentropy {
  public:
    // frame_size_limit: 0 for none, else at least NOSTR_NEGENTROPY_MIN_FRAME_BYTES.
    static result<negentropy> create(const negentropy_storage &storage,
                                     std::uint64_t frame_size_limit = 0) noexcept {
        nostr_negentropy *s = nullptr;
        const int code = nostr_negentropy_create(storage.c_storage(), frame_size_limit, &s);
        if (code != NOSTR_SUCCESS) return status{code};
        return negentropy(s);
    }

    // The initiator's first message.
    result<negentropy_message> initiate() {
        unsigned char *m = nullptr;
        std::size_t len = 0;
        const int code = nostr_negentropy_initiate(session_.get(), &m, &len);
        if (code != NOSTR_SUCCESS) return status{code};
        return take(m, len);
    }

    // The responder's answer to a message.
    result<negentropy_message> reconcile(byte_span query) {
        unsigned char *m = nullptr;
        std::size_t len = 0;
        const int code = nostr_negentropy_reconcile(session_.get(), detail::data_or_empty(query),
                                                    query.size(), &m, &len);
        if (code != NOSTR_SUCCESS) return status{code};
        return take(m, len);
    }

    // The initiator's step on a reply.
    result<negentropy_step> reconcile_ids(byte_span reply) {
        unsigned char *next = nullptr, *have = nullptr, *need = nullptr;
        std::size_t next_len = 0, haves = 0, needs = 0;
        const int code = nostr_negentropy_reconcile_ids(
            session_.get(), detail::data_or_empty(reply), reply.size(), &next, &next_len, &have,
            &haves, &need, &needs);
        if (code != NOSTR_SUCCESS) return status{code};
        negentropy_step step;
        step.next = take(next, next_len);
        step.have = take_ids(have, haves);
        step.need = take_ids(need, needs);
        return step;
    }

    nostr_negentropy *c_session() const noexcept { return session_.get(); }

  private:
    explicit negentropy(nostr_negentropy *s) noexcept : session_(s) {}

    struct free_on_exit {
        unsigned char *p;
        ~free_on_exit() { std::free(p); }
    };
    static negentropy_message take(unsigned char *m, std::size_t len) {
        const free_on_exit owner{m};
        return negentropy_message(m, m + len);
    }
    static std::vector<negentropy_id> take_ids(unsigned char *ids, std::size_t count) {
        const free_on_exit owner{ids};
        std::vector<negentropy_id> out(count);
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(out[i].data(), ids + i * out[i].size(), out[i].size());
        return out;
    }

    struct deleter {
        void operator()(nostr_negentropy *p) const noexcept { nostr_negentropy_destroy(p); }
    };
    std::unique_ptr<nostr_negentropy, deleter> session_;
};

} // namespace nostr

#endif // NOSTR_NIP077_HPP
