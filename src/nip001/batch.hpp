// Internals of batch validation, shared with the unit tests.
#pragma once

#include <cstddef>

#include "nip001/event_text.hpp"

namespace nostr::detail {

// Test seam: called before each helper thread is started (worker 1, 2, ...);
// returning false makes that start fail as if the system refused a thread.
// nullptr removes the hook. Not thread-safe; tests only.
using thread_start_hook = bool (*)(unsigned worker);
thread_start_hook set_thread_start_hook(thread_start_hook hook) noexcept;

} // namespace nostr::detail
