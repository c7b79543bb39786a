/*
 * Writes and answers messages made of a version byte and a run of ranges, each with an upper
 * bound, a mode and that mode's data; a range starts where the one before it ended. run maps the
 * incoming ranges to index spans of records_ and skips, splits or lists them, with split_range
 * doing the splitting for initiate too. put_bound and decode_bound code timestamps as differences
 * from last_out_ and last_in_, so bounds must be written and read in message order, starting from
 * zero in a new message.
 */
#include "nip077/session.hpp"

#include <algorithm>
#include <cstring>

namespace nostr::detail::nip077 {

namespace {

enum mode : std::uint64_t { skip_mode = 0, fingerprint_mode = 1, id_list_mode = 2 };

// The shortest bound above prev that curr still reaches: its timestamp alone
// when they differ, else the id prefix up to the first byte that differs.
void minimal_bound(const item &prev, const item &curr, item &at, std::size_t &id_len) {
    // The id bytes past the prefix stay zero, so the bound sorts at or below the records that
    // begin with that prefix.
    at = item{};
    at.created_at = curr.created_at;
    id_len = 0;
    if (curr.created_at != prev.created_at) return;
    std::size_t shared = 0;
    while (shared < id_bytes && curr.id[shared] == prev.id[shared])
        ++shared;
    // Ids that share their first 3 bytes give a prefix of 4, enough to place the bound above prev.
    // The min keeps the length at 32 if the ids are equal.
    id_len = std::min(shared + 1, id_bytes);
    std::memcpy(at.id.data(), curr.id.data(), id_len);
}

void append(message_bytes &out, const message_bytes &part) {
    out.insert(out.end(), part.begin(), part.end());
}

} // namespace

void session::put_bound(message_bytes &o, const bound &b) {
    // Infinity is written as 0, and other timestamps as the difference plus one, so the two can't
    // be confused: after 100, a bound at 105 is written as 6. The unsigned difference needs
    // timestamps that don't go down.
    if (b.at.created_at == infinity) {
        last_out_ = infinity;
        put_varint(o, 0);
    } else {
        put_varint(o, b.at.created_at - last_out_ + 1);
        last_out_ = b.at.created_at;
    }
    put_varint(o, b.id_len);
    o.insert(o.end(), b.at.id.begin(), b.at.id.begin() + static_cast<std::ptrdiff_t>(b.id_len));
}

bool session::decode_bound(reader &in, bound &b) {
    std::uint64_t t = 0, len = 0;
    if (!in.varint(t)) return false;
    b.at = item{};
    // Once a bound has reached infinity, later ones stay there whatever their difference says.
    if (t == 0 || last_in_ == infinity) {
        b.at.created_at = infinity;
    } else if (__builtin_add_overflow(t - 1, last_in_, &b.at.created_at)) {
        return false;
    }
    last_in_ = b.at.created_at;
    const std::uint8_t *prefix = nullptr;
    // The length is checked against 32 before it is narrowed and used, so the copy below can't run
    // past the id.
    if (!in.varint(len) || len > id_bytes || !in.take(static_cast<std::size_t>(len), prefix))
        return false;
    b.id_len = static_cast<std::size_t>(len);
    if (len != 0) std::memcpy(b.at.id.data(), prefix, b.id_len);
    return true;
}

void session::initiate(message_bytes &out) {
    out.clear();
    last_out_ = 0;
    out.push_back(protocol_version);
    bound all;
    all.at.created_at = infinity;
    split_range(0, records_.size(), all, out);
}

outcome session::reconcile(byte_view query, message_bytes &out, id_list &have, id_list &need) {
    const outcome r = run(query, out, &have, &need);
    // A lone version byte means that run had no range left to ask about, which the caller sees as
    // an empty message.
    if (r == outcome::ok && out.size() == 1) out.clear();
    return r;
}

outcome session::respond(byte_view query, message_bytes &out) {
    return run(query, out, nullptr, nullptr);
}

void session::split_range(std::size_t lower, std::size_t upper, const bound &upper_bound,
                          message_bytes &o) {
    constexpr std::size_t buckets = 16;
    const std::size_t count = upper - lower;
    if (count < buckets * 2) {
        put_bound(o, upper_bound);
        put_varint(o, id_list_mode);
        put_varint(o, count);
        for (std::size_t i = lower; i < upper; ++i)
            o.insert(o.end(), records_[i].id.begin(), records_[i].id.end());
        return;
    }
    // 35 records give 2 per bucket with 3 left over, so the first three buckets hold 3 and the
    // other thirteen hold 2.
    const std::size_t per_bucket = count / buckets;
    const std::size_t with_extra = count % buckets;
    std::size_t curr = lower;
    for (std::size_t i = 0; i < buckets; ++i) {
        const std::size_t size = per_bucket + (i < with_extra ? 1 : 0);
        const fingerprint_t fp = records_.fingerprint(curr, curr + size);
        curr += size;
        // The last bucket takes the caller's bound, since records_[upper] may belong to the next
        // range or not exist. At 32 records or more no bucket is empty, so this is true just once.
        if (curr == upper) {
            put_bound(o, upper_bound);
        } else {
            bound next;
            minimal_bound(records_[curr - 1], records_[curr], next.at, next.id_len);
            put_bound(o, next);
        }
        put_varint(o, fingerprint_mode);
        o.insert(o.end(), fp.begin(), fp.end());
    }
}

outcome session::run(byte_view query, message_bytes &full, id_list *have, id_list *need) {
    // The have list doubles as the role: respond passes null, reconcile passes a list.
    const bool initiator = have != nullptr;
    last_in_ = last_out_ = 0;
    full.clear();
    full.push_back(protocol_version);

    reader in(query);
    const std::uint8_t *version = nullptr;
    if (!in.take(1, version) || *version < 0x60 || *version > 0x6f) return outcome::malformed;
    // For a responder, full already holds its own version byte, and that is the whole answer.
    if (*version != protocol_version) {
        if (initiator) return outcome::unsupported_version;
        return outcome::ok;
    }

    const std::size_t total = records_.size();
    bound prev;
    std::size_t prev_index = 0;
    bool skip = false;
    message_bytes o;
    id_list theirs;

    while (!in.empty()) {
        o.clear();
        // Skipped ranges are held back and merged: one skip range up to prev is written when a
        // later range has something to say, and a trailing skip is left out. It must run before
        // the range's own bound, because bounds are coded in order.
        const auto do_skip = [&] {
            if (!skip) return;
            skip = false;
            put_bound(o, prev);
            put_varint(o, skip_mode);
        };

        bound curr;
        std::uint64_t m = 0;
        if (!decode_bound(in, curr) || !in.varint(m)) return outcome::malformed;
        const std::size_t lower = prev_index;
        // Searching from prev_index keeps upper from falling below lower, even if a received id
        // prefix goes backwards within one timestamp.
        std::size_t upper = records_.lower_bound(prev_index, total, curr.at);

        if (m == skip_mode) {
            skip = true;
        } else if (m == fingerprint_mode) {
            const std::uint8_t *their_fp = nullptr;
            if (!in.take(fingerprint_bytes, their_fp)) return outcome::malformed;
            const fingerprint_t ours = records_.fingerprint(lower, upper);
            if (std::memcmp(their_fp, ours.data(), fingerprint_bytes) != 0) {
                do_skip();
                split_range(lower, upper, curr, o);
            } else {
                skip = true;
            }
        } else if (m == id_list_mode) {
            std::uint64_t n = 0;
            const std::uint8_t *ids = nullptr;
            // Dividing what is left by 32 bounds n before the multiplication, which therefore
            // can't overflow.
            if (!in.varint(n) || n > in.left() / id_bytes ||
                !in.take(static_cast<std::size_t>(n) * id_bytes, ids))
                return outcome::malformed;
            if (initiator) {
                theirs.resize(static_cast<std::size_t>(n));
                for (std::size_t i = 0; i < theirs.size(); ++i)
                    std::memcpy(theirs[i].data(), ids + i * id_bytes, id_bytes);
                // Sorted for the binary search below; duplicates are dropped so that an id is
                // added to need once for this range.
                std::sort(theirs.begin(), theirs.end());
                theirs.erase(std::unique(theirs.begin(), theirs.end()), theirs.end());
                // Their ids that no record here matches are the ones this side needs.
                heap_vector<bool> matched(theirs.size(), false);
                for (std::size_t i = lower; i < upper; ++i) {
                    const id_t &id = records_[i].id;
                    const auto at = std::lower_bound(theirs.begin(), theirs.end(), id);
                    if (at != theirs.end() && *at == id)
                        matched[static_cast<std::size_t>(at - theirs.begin())] = true;
                    else
                        have->push_back(id);
                }
                for (std::size_t i = 0; i < theirs.size(); ++i)
                    if (!matched[i]) need->push_back(theirs[i]);
                // Both differences of this range are now known, so it needs no further exchange.
                skip = true;
            } else {
                do_skip();
                bound end = curr;
                std::size_t taken = 0;
                for (std::size_t i = lower; i < upper; ++i) {
                    // With a limit of 4096 the threshold is 3896 bytes; if full holds 1 byte, the
                    // list stops after 122 ids, as 1 + 122 * 32 = 3905.
                    if (exceeded(full.size() + taken * id_bytes)) {
                        // Upper bounds are exclusive, so the full id of the first unlisted record
                        // ends the list just before it.
                        end.at = records_[i];
                        end.id_len = id_bytes;
                        upper = i; // the rest of the range goes into the closing fingerprint
                        break;
                    }
                    ++taken;
                }
                put_bound(o, end);
                put_varint(o, id_list_mode);
                put_varint(o, taken);
                for (std::size_t i = lower; i < lower + taken; ++i)
                    o.insert(o.end(), records_[i].id.begin(), records_[i].id.end());
                // The list goes into full at once. If it was cut short, full is now past the
                // limit, so the check after the modes ends the message; clearing o keeps the list
                // from being appended twice.
                append(full, o);
                o.clear();
            }
        } else {
            return outcome::malformed;
        }

        if (exceeded(full.size() + o.size())) {
            // Over the frame limit: the rest is closed with one fingerprint.
            const fingerprint_t rest = records_.fingerprint(upper, total);
            bound end;
            end.at.created_at = infinity;
            // The bounds in the dropped o have already moved last_out_, but infinity is written as
            // 0 whatever last_out_ holds.
            put_bound(full, end);
            put_varint(full, fingerprint_mode);
            full.insert(full.end(), rest.begin(), rest.end());
            break;
        }
        append(full, o);
        prev_index = upper;
        prev = curr;
    }
    return outcome::ok;
}

} // namespace nostr::detail::nip077
