// Where the canonical text goes: straight into SHA-256, or into a string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "crypto/sha2_internal.hpp"
#include "internal/types.hpp"
#include "nip001/canonical/canonical_writer.hpp"

namespace nostr::detail {

// Hashes the text as it is written, through a small block buffer; long runs
// (the content, mostly) are hashed from where they lie, without a copy.
class sha256_sink {
  public:
    sha256_sink() noexcept { sha256_init(state_); }

    void put(char c) noexcept {
        buffer_[used_++] = static_cast<unsigned char>(c);
        if (used_ == sizeof buffer_) flush();
    }

    void write(const char *data, std::size_t n) noexcept {
        const auto *p = reinterpret_cast<const unsigned char *>(data);
        if (used_ != 0) {
            const std::size_t take = n < sizeof buffer_ - used_ ? n : sizeof buffer_ - used_;
            std::memcpy(buffer_ + used_, p, take);
            used_ += take;
            p += take;
            n -= take;
            if (used_ != sizeof buffer_) return;
            flush();
        }
        if (const std::size_t blocks = n / block; blocks != 0) {
            sha256_blocks(state_, p, blocks);
            absorbed_ += blocks * block;
            p += blocks * block;
            n -= blocks * block;
        }
        std::memcpy(buffer_, p, n);
        used_ = n;
    }

    // The free part of the buffer, for writers that fill it themselves;
    // always room for escape_block_room bytes or more.
    struct free_space {
        char *data;
        std::size_t size;
    };
    free_space window() noexcept {
        if (sizeof buffer_ - used_ < escape_block_room) {
            const std::size_t whole = used_ / block;
            sha256_blocks(state_, buffer_, whole);
            absorbed_ += whole * block;
            used_ -= whole * block;
            std::memmove(buffer_, buffer_ + whole * block, used_);
        }
        return {reinterpret_cast<char *>(buffer_ + used_), sizeof buffer_ - used_};
    }
    // Keeps the first n bytes written into the window.
    void commit(std::size_t n) noexcept {
        used_ += n;
        if (used_ == sizeof buffer_) flush();
    }

    std::size_t size() const noexcept { return static_cast<std::size_t>(absorbed_) + used_; }

    void finish(sha256_out out) noexcept {
        sha256_finish(state_, buffer_, used_, absorbed_, out.data());
    }

  private:
    static constexpr std::size_t block = 64;

    void flush() noexcept {
        sha256_blocks(state_, buffer_, sizeof buffer_ / block);
        absorbed_ += sizeof buffer_;
        used_ = 0;
    }

    sha256_state state_;
    std::uint64_t absorbed_ = 0;
    std::size_t used_ = 0;
    // Large enough that a window, once the whole blocks are hashed, is
    // several times escape_block_room.
    unsigned char buffer_[32 * block];
    static_assert(sizeof buffer_ >= 4 * escape_block_room);
};

// Collects the text, for callers that need its bytes.
struct string_sink {
    std::string text;
    void put(char c) { text.push_back(c); }
    void write(const char *data, std::size_t n) { text.append(data, n); }
    std::size_t size() const noexcept { return text.size(); }
};

} // namespace nostr::detail
