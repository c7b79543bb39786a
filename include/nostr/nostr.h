/* The whole C API of libnostr. */
#ifndef NOSTR_H
#define NOSTR_H

#include "nostr/nip001.h"
#include "nostr/nip001_filter.h"
#include "nostr/nip001_kinds.h"
#include "nostr/nip001_message.h"
#include "nostr/nip001_subscriptions.h"
#include "nostr/nip004.h"
#include "nostr/nip005.h"
#include "nostr/nip006.h"
#include "nostr/nip010.h"
#include "nostr/nip013.h"
#include "nostr/nip017.h"
#include "nostr/nip019.h"
#include "nostr/nip044.h"
#include "nostr/nip046.h"
#include "nostr/nip049.h"
#include "nostr/nip059.h"
#include "nostr/nip065.h"
#include "nostr/nip077.h"
#include "nostr/nip098.h"
#include "nostr/nostr_batch.h"
#include "nostr/nostr_common.h"
#include "nostr/nostr_event_id.h"
#include "nostr/nostr_keypair.h"
#include "nostr/nostr_relay.h"
#include "nostr/nostr_secp256k1.h"
#include "nostr/nostr_sizes.h"
#include "nostr/nostr_utils.h"
#include "nostr/nostr_version.h"

#endif /* NOSTR_H */
