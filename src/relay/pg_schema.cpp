/*
 * Holds the schema as numbered SQL scripts and applies to a database the ones it lacks. migrate
 * opens a transaction, waits for a lock, reads the highest number in nostr_schema, then runs and
 * records each later script before it commits. An error on the way rolls the whole attempt back
 * and is reported on one line with the server's message. The first script also defines nostr_put,
 * so the rules on duplicates, older versions and deletions run inside the database, in the
 * transaction of whoever calls it.
 */
#if NOSTR_WITH_RELAY

#include "relay/pg_schema.hpp"

#include <algorithm>

#include "relay/pg_conn.hpp"

namespace nostr::detail::relay::pg {

namespace {

// Version 1. Events by serial (the order stored) with their text, their
// packed record (relay/packed_record.hpp) and what the kind rules need: the
// address of a replaceable or addressable version (at most one row holds
// each) and the NIP-40 expiration. The indexes serve what the LMDB store's
// do: author, author and kind, kind, and time, each ordered by created_at
// then serial; tags holds the one-letter tags' values (their first 400
// bytes, as LMDB's index) with the event's created_at, by name and value.
// Addresses are indexed through md5, since a d value may be longer than an
// index entry may be.
constexpr const char *version_1 = R"sql(
CREATE TABLE nostr_events (
    serial bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    id bytea NOT NULL UNIQUE,
    pubkey bytea NOT NULL,
    kind integer NOT NULL,
    created_at bigint NOT NULL,
    address text,
    expires_at bigint,
    record bytea NOT NULL,
    text text NOT NULL
);
CREATE INDEX nostr_events_time ON nostr_events (created_at DESC, serial DESC);
CREATE INDEX nostr_events_author ON nostr_events (pubkey, created_at DESC, serial DESC);
CREATE INDEX nostr_events_author_kind ON nostr_events (pubkey, kind, created_at DESC, serial DESC);
CREATE INDEX nostr_events_kind ON nostr_events (kind, created_at DESC, serial DESC);
CREATE UNIQUE INDEX nostr_events_address ON nostr_events (md5(address)) WHERE address IS NOT NULL;
CREATE INDEX nostr_events_expiry ON nostr_events (expires_at) WHERE expires_at IS NOT NULL;

CREATE TABLE nostr_tags (
    serial bigint NOT NULL REFERENCES nostr_events (serial) ON DELETE CASCADE,
    name text NOT NULL,
    value bytea NOT NULL,
    created_at bigint NOT NULL,
    PRIMARY KEY (serial, name, value)
);
CREATE INDEX nostr_tags_value ON nostr_tags (name, value, created_at DESC, serial DESC);

-- NIP-09: what deletion requests asked for, kept so that what they deleted is
-- refused when sent again.
CREATE TABLE nostr_deleted_ids (
    id bytea NOT NULL,
    pubkey bytea NOT NULL,
    PRIMARY KEY (id, pubkey)
);
CREATE TABLE nostr_deleted_addresses (
    address text NOT NULL,
    until bigint NOT NULL
);
CREATE UNIQUE INDEX nostr_deleted_addresses_key ON nostr_deleted_addresses (md5(address));

-- Stores one validated event, in a transaction that holds its author's lock
-- (pg_advisory_xact_lock of the pubkey's first 8 bytes), so that two relays
-- storing versions of one address, or a deletion beside what it deletes, do
-- not race. The first row: outcome (0 stored, 1 duplicate, 2 older, 3
-- deleted) and the serial; then one row for each text the event removed.
-- Tag values come as x-prefixed hex, comma-separated, their names one letter
-- each in p_tag_names; a deletion's ids as hex, its addresses as hex of
-- their text.
CREATE FUNCTION nostr_put(p_id bytea, p_pubkey bytea, p_kind integer, p_created bigint,
                          p_address text, p_expires bigint, p_record bytea, p_text text,
                          p_tag_names text, p_tag_values text, p_del_ids text,
                          p_del_addresses text)
RETURNS TABLE (outcome integer, stored_serial bigint, removed text)
LANGUAGE plpgsql AS $fn$
DECLARE
    prev record;
    s bigint;
    gone text[] := '{}';
    doomed text[];
BEGIN
    IF EXISTS (SELECT 1 FROM nostr_events e WHERE e.id = p_id) THEN
        RETURN QUERY SELECT 1, 0::bigint, NULL::text;
        RETURN;
    END IF;
    IF EXISTS (SELECT 1 FROM nostr_deleted_ids d WHERE d.id = p_id AND d.pubkey = p_pubkey) THEN
        RETURN QUERY SELECT 3, 0::bigint, NULL::text;
        RETURN;
    END IF;
    IF p_address IS NOT NULL THEN
        IF EXISTS (SELECT 1 FROM nostr_deleted_addresses d
                   WHERE md5(d.address) = md5(p_address) AND d.address = p_address
                     AND p_created <= d.until) THEN
            RETURN QUERY SELECT 3, 0::bigint, NULL::text;
            RETURN;
        END IF;
        -- NIP-01: the newest version stays; of two of one second, the lower id.
        FOR prev IN SELECT e.created_at, e.id FROM nostr_events e
                    WHERE md5(e.address) = md5(p_address) AND e.address = p_address LOOP
            IF prev.created_at > p_created OR (prev.created_at = p_created AND prev.id < p_id) THEN
                RETURN QUERY SELECT 2, 0::bigint, NULL::text;
                RETURN;
            END IF;
        END LOOP;
        WITH d AS (DELETE FROM nostr_events e
                   WHERE md5(e.address) = md5(p_address) AND e.address = p_address
                   RETURNING e.text)
        SELECT coalesce(array_agg(d.text), '{}') INTO gone FROM d;
    END IF;
    INSERT INTO nostr_events (id, pubkey, kind, created_at, address, expires_at, record, text)
    VALUES (p_id, p_pubkey, p_kind, p_created, p_address, p_expires, p_record, p_text)
    RETURNING serial INTO s;
    IF p_tag_values <> '' THEN
        INSERT INTO nostr_tags (serial, name, value, created_at)
        SELECT DISTINCT s, substr(p_tag_names, t.i::integer, 1), decode(substr(t.v, 2), 'hex'),
               p_created
        FROM unnest(string_to_array(p_tag_values, ',')) WITH ORDINALITY AS t(v, i);
    END IF;
    IF p_kind = 5 THEN
        IF p_del_ids <> '' THEN
            INSERT INTO nostr_deleted_ids (id, pubkey)
            SELECT DISTINCT decode(x, 'hex'), p_pubkey FROM unnest(string_to_array(p_del_ids, ',')) x
            ON CONFLICT DO NOTHING;
            WITH d AS (DELETE FROM nostr_events e
                       WHERE e.id IN (SELECT decode(x, 'hex')
                                      FROM unnest(string_to_array(p_del_ids, ',')) x)
                         AND e.pubkey = p_pubkey AND e.kind <> 5
                       RETURNING e.text)
            SELECT coalesce(array_agg(d.text), '{}') INTO doomed FROM d;
            gone := gone || doomed;
        END IF;
        IF p_del_addresses <> '' THEN
            INSERT INTO nostr_deleted_addresses AS d (address, until)
            SELECT DISTINCT convert_from(decode(x, 'hex'), 'UTF8'), p_created
            FROM unnest(string_to_array(p_del_addresses, ',')) x
            ON CONFLICT ((md5(address))) DO UPDATE SET until = GREATEST(d.until, EXCLUDED.until);
            WITH d AS (DELETE FROM nostr_events e
                       WHERE md5(e.address) IN (SELECT md5(convert_from(decode(x, 'hex'), 'UTF8'))
                                                FROM unnest(string_to_array(p_del_addresses, ',')) x)
                         AND e.address IN (SELECT convert_from(decode(x, 'hex'), 'UTF8')
                                           FROM unnest(string_to_array(p_del_addresses, ',')) x)
                         AND e.created_at <= p_created AND e.pubkey = p_pubkey
                       RETURNING e.text)
            SELECT coalesce(array_agg(d.text), '{}') INTO doomed FROM d;
            gone := gone || doomed;
        END IF;
    END IF;
    RETURN QUERY SELECT 0, s, NULL::text;
    RETURN QUERY SELECT NULL::integer, NULL::bigint, g FROM unnest(gone) g;
END
$fn$;
)sql";

// Version 2: what the operator decided while the relay ran (bans, allowed
// kinds, texts: relay/moderation.hpp), which outlives a restart.
constexpr const char *version_2 = R"sql(
CREATE TABLE nostr_settings (
    key bytea PRIMARY KEY,
    value bytea NOT NULL
);
)sql";

// One step of the schema: the number written to nostr_schema and the script that leads to it from
// the step before. A script may hold many statements but no COMMIT of its own, which would end
// migrate's transaction and release its lock early.
struct version {
    int number;
    const char *sql;
};
// Kept in ascending order, since migrate walks it from front to back and compares each number with
// the highest one applied. The last number must equal schema_version: were a step 3 added while
// schema_version stayed 2, the first start would apply and record it, and the next would refuse
// the database as newer. Editing a script changes nothing in a database that already lists its
// number, so a change to the tables needs a new step.
constexpr version versions[] = {{1, version_1}, {2, version_2}};

// The key of the advisory lock that schema changes take.
constexpr const char *lock_sql = "SELECT pg_advisory_xact_lock(7400330001)";

// Copies libpq's message, whose buffer belongs to the connection and changes with the next
// command, and makes it fit one line. The message ends in a newline and may span several lines, so
// "ERROR: x\nDETAIL: y\n" becomes "ERROR: x DETAIL: y".
std::string message_of(PGconn *c) {
    std::string text = PQerrorMessage(c);
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\t', ' ');
    // The test for empty comes first because back() on an empty string is undefined; a message of
    // blanks alone ends as an empty string.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

// Every path that returns false after BEGIN sends a ROLLBACK, so the connection isn't left inside
// a failed transaction with the lock held. Calling it on a database already at schema_version
// changes no table: each step is skipped and the transaction commits empty.
bool migrate(PGconn *c, std::string &why) {
    // The message has to be taken before the ROLLBACK, which replaces the connection's last error
    // with its own outcome. If BEGIN itself failed there is no transaction to undo, and PostgreSQL
    // answers the ROLLBACK with a mere warning.
    const auto fail = [&](const char *what) {
        why = std::string(what) + ": " + message_of(c);
        exec(c, "ROLLBACK");
        return false;
    };
    // BEGIN must precede the lock: a transaction-level advisory lock taken outside a transaction
    // block would end with its own statement. Here it lasts until COMMIT or ROLLBACK, so a second
    // relay waits at this line and then reads the version the first one committed.
    if (!ok(exec(c, "BEGIN")) || !ok(exec(c, lock_sql))) return fail("cannot lock the schema");
    // IF NOT EXISTS lets a new database and an existing one take the same path, and the lock
    // already held keeps two relays from creating the table at the same moment.
    if (!ok(exec(c, "CREATE TABLE IF NOT EXISTS nostr_schema (version integer PRIMARY KEY, "
                    "applied_at timestamptz NOT NULL DEFAULT now())")))
        return fail("cannot create the schema table");
    // An empty table gives 0 through coalesce, so a new database runs steps 1 and 2, while one at
    // version 1 runs step 2 alone. The maximum of an integer column is an integer, hence the cast
    // before int8_at reads it.
    const result r = exec(c, "SELECT coalesce(max(version), 0)::bigint FROM nostr_schema");
    if (!ok(r) || PQntuples(r.get()) != 1) return fail("cannot read the schema version");
    const std::int64_t have = int8_at(r.get(), 0, 0);
    // This refusal doesn't go through fail, since the database reported no error whose message
    // could be added. With schema_version 2, a stored 3 is refused here, while a stored 2 passes
    // and leaves the loop below nothing to do.
    if (have > schema_version) {
        exec(c, "ROLLBACK");
        why = "the database's schema is version " + std::to_string(have) +
              ", newer than this relay knows (" + std::to_string(schema_version) + ")";
        return false;
    }
    for (const version &v : versions) {
        if (v.number <= have) continue;
        // PQexec takes a script of several statements in one call, which libpq's parameterized
        // calls don't. It stops at the first statement that fails and returns that error, so one
        // result speaks for the whole script.
        if (!ok(result(PQexec(c, v.sql)))) return fail("cannot create the schema");
        // Written in the same transaction as the script, so a number is listed exactly when its
        // tables exist. A crash between the two leaves neither.
        if (!ok(exec(c, "INSERT INTO nostr_schema (version) VALUES ($1::integer)",
                     params().text(std::to_string(v.number)))))
            return fail("cannot record the schema version");
    }
    // PostgreSQL's CREATE statements are transactional: until this commit other connections see
    // none of the new tables, and a failure in step 2 on a new database takes step 1 back as well.
    if (!ok(exec(c, "COMMIT"))) return fail("cannot commit the schema");
    return true;
}

} // namespace nostr::detail::relay::pg

#endif // NOSTR_WITH_RELAY
