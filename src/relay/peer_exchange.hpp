// The client side of NIP-77 over one connection to a relay, shared by
// nostr_sync and the relay's own links to its peers: the negentropy rounds
// that tell what each side lacks, and the REQs by id that fetch what this
// side lacks.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "nip077/session.hpp"
#include "nostr/nostr_raii.hpp"
#include "nostr/nostr_relay.h"

namespace nostr::detail::relay {

// Messages of a connection, each wait bounded by timeout_ms. AUTH
// challenges are passed over and NOTICEs counted.
class relay_exchange {
  public:
    relay_exchange(nostr_ws *ws, int timeout_ms) noexcept : ws_(ws), timeout_ms_(timeout_ms) {}

    bool send(const std::string &text);
    // The next message other than AUTH and NOTICE, or null after the
    // time-out (timed_out set) or at the connection's end. raw, when given,
    // receives its text.
    json_ptr next(bool &timed_out, std::string *raw = nullptr);
    std::size_t notices() const noexcept { return notices_; }

  private:
    nostr_ws *ws_;
    int timeout_ms_;
    std::size_t notices_ = 0;
};

struct reconciled {
    std::vector<nip077::id_t> have; // this side holds, the relay lacks
    std::vector<nip077::id_t> need; // the relay holds, this side lacks
    std::size_t rounds = 0;         // messages sent
};

// Reconciles records with what the relay holds of filter, under the
// subscription id sub. NOSTR_SUCCESS, or the failure's code with reason set:
// NOSTR_ERROR_NEGENTROPY_UNSUPPORTED when the relay does not answer
// NEG-OPEN, NOSTR_ERROR_NETWORK_FAILED otherwise.
int reconcile_with_relay(relay_exchange &relay, const nip077::storage &records, const cJSON *filter,
                         std::string_view sub, reconciled &out, std::string &reason);

// An event a relay sent: its tree and its text as the relay wrote it.
struct fetched_event {
    json_ptr event;
    std::string text;
};

// Asks for the events of ids (REQ by ids, a batch at a time, under the
// subscription id sub) and hands each batch to take: the events whose id was
// asked for, not yet validated. Events not asked for are counted in stray.
// A nonzero answer from take stops the fetch and is returned; otherwise
// NOSTR_SUCCESS, or NOSTR_ERROR_NETWORK_FAILED with reason set.
int fetch_by_ids(relay_exchange &relay, const std::vector<nip077::id_t> &ids, std::string_view sub,
                 const std::function<int(std::vector<fetched_event> &)> &take, std::size_t &stray,
                 std::string &reason);

// Where the event lies in a relay's ["EVENT", SUB, EVENT] message: the text
// of its third element, located only ({0, 0} when the message is not of that
// form as far as locating goes).
std::pair<std::size_t, std::size_t> relay_event_span(std::string_view message) noexcept;

} // namespace nostr::detail::relay
