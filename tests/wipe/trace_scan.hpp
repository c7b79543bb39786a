// Looks for secrets left behind by a call: in every heap block the library (and
// cJSON) releases during the call, and on the stack the call ran on.
//
// The call runs on a thread whose stack the test owns, filled with a pattern
// first; after the thread has ended, every byte it ever wrote below its entry
// is still there to be read. The heap hooks see each block just before it is
// freed, after the library's own wipe.
//
// A needle is found when any 16 consecutive bytes of it (or the whole of a
// shorter one) appear: a partly overwritten copy is still a leak.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace wipe_test {

struct needle {
    std::string name;
    std::vector<unsigned char> bytes;
};

class trace_scan {
  public:
    // Bytes given as pointer and length, or as any contiguous container.
    void add(std::string name, const void *p, std::size_t n);
    template <class Bytes> void add(std::string name, const Bytes &bytes) {
        add(std::move(name), std::data(bytes), std::size(bytes) * sizeof(*std::data(bytes)));
    }

    // Runs call on a fresh owned stack with the heap hooks installed; returns
    // one line per trace found ("stack: key", "heap block of 96 bytes: pad").
    // release, when given, frees what the call made (an event, a key the
    // test holds) after the call's thread has ended: its blocks are still
    // judged, but its frames cannot overwrite the dead frames of the call
    // before the stack is read.
    std::vector<std::string> run(const std::function<void()> &call,
                                 const std::function<void()> &release = {});

    const std::vector<needle> &needles() const { return needles_; }

  private:
    std::vector<needle> needles_;
};

// Where a needle shows in [p, p + n), as a description, or "" when nowhere.
std::string find_needle(const unsigned char *p, std::size_t n, const needle &what);

} // namespace wipe_test
