// The C API of nostr/nip077.h over the typed core.
#include "nostr/nip077.h"

#include <cstring>
#include <new>

#include "internal/heap.hpp"
#include "nip077/c_types.hpp"
#include "nip077/session.hpp"
#include "nostr/nostr_common.h"

namespace nip077 = nostr::detail::nip077;
using nostr::detail::heap_alloc;
using nostr::detail::heap_ptr;
using nostr::detail::heap_release;

struct nostr_negentropy {
    enum class role { none, initiator, responder };
    explicit nostr_negentropy(const nip077::storage &records, std::uint64_t limit) noexcept
        : state(records, limit) {}
    nip077::session state;
    role plays = role::none;
};

namespace {

template <class T, class... A> T *make(A &&...args) noexcept {
    void *p = heap_alloc(sizeof(T));
    if (p == nullptr) return nullptr;
    return new (p) T(static_cast<A &&>(args)...);
}

template <class T> void unmake(T *p) noexcept {
    if (p == nullptr) return;
    p->~T();
    heap_release(p);
}

// A heap copy of n bytes for the caller to free().
bool copy_out(const std::uint8_t *data, std::size_t n, heap_ptr<unsigned char> &out) noexcept {
    out.reset(static_cast<unsigned char *>(heap_alloc(n == 0 ? 1 : n)));
    if (!out) return false;
    if (n != 0) std::memcpy(out.get(), data, n);
    return true;
}

// The ids concatenated; an empty list stays null.
bool copy_ids(const nip077::id_list &ids, heap_ptr<unsigned char> &out) noexcept {
    if (ids.empty()) return true;
    out.reset(static_cast<unsigned char *>(heap_alloc(ids.size() * nip077::id_bytes)));
    if (!out) return false;
    for (std::size_t i = 0; i < ids.size(); ++i)
        std::memcpy(out.get() + i * nip077::id_bytes, ids[i].data(), nip077::id_bytes);
    return true;
}

int code_of(nip077::outcome r) noexcept {
    switch (r) {
    case nip077::outcome::ok:
        return NOSTR_SUCCESS;
    case nip077::outcome::unsupported_version:
        return NOSTR_ERROR_NEGENTROPY_VERSION;
    default:
        return NOSTR_ERROR_NEGENTROPY_BAD_MESSAGE;
    }
}

} // namespace

extern "C" nostr_negentropy_storage *nostr_negentropy_storage_create(void) {
    return make<nostr_negentropy_storage>();
}

extern "C" void nostr_negentropy_storage_destroy(nostr_negentropy_storage *storage) {
    unmake(storage);
}

extern "C" int nostr_negentropy_storage_add(nostr_negentropy_storage *storage, uint64_t created_at,
                                            const unsigned char *id32) {
    if (storage == nullptr || id32 == nullptr || storage->records.sealed() ||
        created_at == nip077::infinity)
        return NOSTR_ERROR_INVALID_INPUT;
    try {
        storage->records.add(created_at, nostr::detail::view_of<nip077::id_bytes>(id32));
    } catch (const std::bad_alloc &) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
    return NOSTR_SUCCESS;
}

extern "C" int nostr_negentropy_storage_seal(nostr_negentropy_storage *storage) {
    if (storage == nullptr) return NOSTR_ERROR_INVALID_INPUT;
    return storage->records.seal() ? NOSTR_SUCCESS : NOSTR_ERROR_INVALID_INPUT;
}

extern "C" size_t nostr_negentropy_storage_size(const nostr_negentropy_storage *storage) {
    return storage != nullptr ? storage->records.size() : 0;
}

extern "C" int nostr_negentropy_create(const nostr_negentropy_storage *storage,
                                       uint64_t frame_size_limit, nostr_negentropy **session) {
    if (storage == nullptr || session == nullptr || !storage->records.sealed() ||
        (frame_size_limit != 0 && frame_size_limit < nip077::min_frame_size_limit))
        return NOSTR_ERROR_INVALID_INPUT;
    nostr_negentropy *s = make<nostr_negentropy>(storage->records, frame_size_limit);
    if (s == nullptr) return NOSTR_ERROR_MEMORY_FAILED;
    *session = s;
    return NOSTR_SUCCESS;
}

extern "C" void nostr_negentropy_destroy(nostr_negentropy *session) {
    unmake(session);
}

extern "C" int nostr_negentropy_initiate(nostr_negentropy *session, unsigned char **message,
                                         size_t *message_len) {
    if (session == nullptr || message == nullptr || message_len == nullptr ||
        session->plays != nostr_negentropy::role::none)
        return NOSTR_ERROR_INVALID_INPUT;
    heap_ptr<unsigned char> copy;
    try {
        nip077::message_bytes out;
        session->state.initiate(out);
        if (!copy_out(out.data(), out.size(), copy)) return NOSTR_ERROR_MEMORY_FAILED;
        *message_len = out.size();
    } catch (const std::bad_alloc &) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
    session->plays = nostr_negentropy::role::initiator;
    *message = copy.release();
    return NOSTR_SUCCESS;
}

extern "C" int nostr_negentropy_reconcile(nostr_negentropy *session, const unsigned char *query,
                                          size_t query_len, unsigned char **reply,
                                          size_t *reply_len) {
    if (session == nullptr || (query == nullptr && query_len != 0) || reply == nullptr ||
        reply_len == nullptr || session->plays == nostr_negentropy::role::initiator)
        return NOSTR_ERROR_INVALID_INPUT;
    heap_ptr<unsigned char> copy;
    std::size_t len = 0;
    try {
        nip077::message_bytes out;
        const int code = code_of(session->state.respond({query, query_len}, out));
        if (code != NOSTR_SUCCESS) return code;
        if (!copy_out(out.data(), out.size(), copy)) return NOSTR_ERROR_MEMORY_FAILED;
        len = out.size();
    } catch (const std::bad_alloc &) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
    session->plays = nostr_negentropy::role::responder;
    *reply = copy.release();
    *reply_len = len;
    return NOSTR_SUCCESS;
}

extern "C" int nostr_negentropy_reconcile_ids(nostr_negentropy *session, const unsigned char *query,
                                              size_t query_len, unsigned char **next,
                                              size_t *next_len, unsigned char **have,
                                              size_t *have_count, unsigned char **need,
                                              size_t *need_count) {
    if (session == nullptr || (query == nullptr && query_len != 0) || next == nullptr ||
        next_len == nullptr || have == nullptr || have_count == nullptr || need == nullptr ||
        need_count == nullptr || session->plays != nostr_negentropy::role::initiator)
        return NOSTR_ERROR_INVALID_INPUT;
    heap_ptr<unsigned char> next_copy, have_copy, need_copy;
    std::size_t len = 0, haves = 0, needs = 0;
    try {
        nip077::message_bytes out;
        nip077::id_list have_ids, need_ids;
        const int code =
            code_of(session->state.reconcile({query, query_len}, out, have_ids, need_ids));
        if (code != NOSTR_SUCCESS) return code;
        if ((!out.empty() && !copy_out(out.data(), out.size(), next_copy)) ||
            !copy_ids(have_ids, have_copy) || !copy_ids(need_ids, need_copy))
            return NOSTR_ERROR_MEMORY_FAILED;
        len = out.size();
        haves = have_ids.size();
        needs = need_ids.size();
    } catch (const std::bad_alloc &) {
        return NOSTR_ERROR_MEMORY_FAILED;
    }
    *next = next_copy.release();
    *next_len = len;
    *have = have_copy.release();
    *have_count = haves;
    *need = need_copy.release();
    *need_count = needs;
    return NOSTR_SUCCESS;
}
