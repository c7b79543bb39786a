// Shared by the fuzz targets: the library started once, property checks that
// abort (a finding for libFuzzer, a failed test in the corpus replay), and
// buffers sized exactly so that AddressSanitizer sees every overrun, with a
// guard zone so that the replay sees stray writes without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "nostr/nostr.h"

namespace fuzz {

[[noreturn]] inline void fail(const char *what, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_REQUIRE(cond)                                                                         \
    do {                                                                                           \
        if (!(cond)) fuzz::fail(#cond, __FILE__, __LINE__);                                        \
    } while (0)

inline void start_library() {
    static const bool started = [] {
        if (nostr_init() != NOSTR_SUCCESS) fail("nostr_init", __FILE__, __LINE__);
        std::atexit(nostr_cleanup);
        return true;
    }();
    (void)started;
}

// The input as a NUL-terminated text in a heap block of exactly size + 1
// bytes: a read past the NUL is an overread. An embedded NUL ends the text
// early, as it would for any caller.
class heap_text {
  public:
    heap_text(const std::uint8_t *data, std::size_t size)
        : p_(static_cast<char *>(std::malloc(size + 1))) {
        if (p_ == nullptr) std::abort();
        if (size != 0) std::memcpy(p_, data, size);
        p_[size] = '\0';
    }
    heap_text(const heap_text &) = delete;
    heap_text &operator=(const heap_text &) = delete;
    ~heap_text() { std::free(p_); }

    const char *c_str() const { return p_; }
    std::size_t length() const { return std::strlen(p_); }

  private:
    char *p_;
};

// An output buffer of n bytes followed by a guard zone, every byte set to a
// fill pattern. Writes past n land in the guard.
class guarded_bytes {
  public:
    static constexpr std::size_t guard = 32;

    guarded_bytes(std::size_t n, unsigned char fill)
        : p_(static_cast<unsigned char *>(std::malloc(n + guard))), n_(n), fill_(fill) {
        if (p_ == nullptr) std::abort();
        std::memset(p_, fill, n + guard);
    }
    guarded_bytes(const guarded_bytes &) = delete;
    guarded_bytes &operator=(const guarded_bytes &) = delete;
    ~guarded_bytes() { std::free(p_); }

    unsigned char *data() { return p_; }
    char *chars() { return reinterpret_cast<char *>(p_); }
    std::size_t size() const { return n_; }

    // Bytes [from, n) of the buffer and the whole guard still hold the fill.
    bool untouched_from(std::size_t from) const {
        for (std::size_t i = from; i < n_ + guard; ++i)
            if (p_[i] != fill_) return false;
        return true;
    }
    bool guard_intact() const { return untouched_from(n_); }

  private:
    unsigned char *p_;
    std::size_t n_;
    unsigned char fill_;
};

// Both fill patterns, so a write of a value that equals one fill is still seen.
inline constexpr unsigned char fills[] = {0x00, 0xa5};

// The BIP-39 English word list from tests/data, in order.
inline const std::vector<std::string> &bip39_words() {
    static const std::vector<std::string> words = [] {
        std::ifstream in(NOSTR_TEST_DATA_DIR "/bip39-english.txt");
        std::vector<std::string> list;
        for (std::string word; std::getline(in, word);)
            list.push_back(word);
        if (list.size() != 2048) fail("bip39-english.txt", __FILE__, __LINE__);
        return list;
    }();
    return words;
}

} // namespace fuzz
