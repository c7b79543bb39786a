// The wipe guards live with the rest of the C++ vocabulary in nostr/nostr_raii.hpp.
#pragma once

#include "nostr/nostr_raii.hpp"
