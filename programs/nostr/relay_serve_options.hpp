// The relay's options from the arguments of `nostr relay serve` (with its
// configuration file's merged in), and the texts and lists they point into.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli.hpp"
#include "nostr/nostr.h"

namespace nostr_tool {

struct relay_serve_options {
    nostr_relay_options options{};
    std::string dir, db_read, host = "127.0.0.1", plugin, url, name, description, icon;
    long port = 7447;
    // Hex pubkeys and kinds, and the pointers to them the options hold.
    std::vector<std::string> allowed_pubkeys, denied_pubkeys, admin_pubkeys;
    std::vector<unsigned> allowed_kinds, denied_kinds;
    std::vector<const char *> allowed_texts, denied_texts, admin_texts;
    // Relays to stream from and sync with, and the filter of what they give.
    std::vector<std::string> stream_from, sync_from;
    std::vector<const char *> stream_texts, sync_texts;
    std::string peer_filter;
};

// The options, or nothing with error the usage message for the first
// argument that is wrong. They point into the result, which must stay put.
std::unique_ptr<relay_serve_options> relay_serve_options_of(const parsed_args &args,
                                                            std::string &error);

} // namespace nostr_tool
