// The relay's tables in PostgreSQL and their versions. nostr_schema lists
// the versions applied; each version's statements run once, in one
// transaction, under a lock that keeps two relays starting at once from
// applying the same version twice. A database whose schema is newer than
// this code knows is refused: this code would misread or miswrite it.
#pragma once

#include <string>

#include <libpq-fe.h>

namespace nostr::detail::relay::pg {

// The newest version this code knows.
inline constexpr int schema_version = 2;

// Brings the database to schema_version. False, with why set to one line,
// when it cannot, or when the database is newer.
bool migrate(PGconn *c, std::string &why);

} // namespace nostr::detail::relay::pg
