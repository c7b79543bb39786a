// The nostr tool's secret key texts and key files: the input as the text of a
// key (64 hex digits of either case or an nsec, with spaces, tabs and line
// ends around it) against a reference, the same from a file of that content,
// and no message that repeats the text.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "secret.hpp"

namespace {

using bytes32 = std::array<unsigned char, 32>;

std::optional<bytes32> reference(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return std::nullopt;
    const std::string t(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
    if (t.find('\0') != std::string::npos) return std::nullopt;
    bytes32 key{};
    const bool nsec = t.rfind("nsec1", 0) == 0 || t.rfind("NSEC1", 0) == 0;
    if (nsec) {
        if (nostr_nip19_decode_key(t.c_str(), "nsec", key.data()) != NOSTR_SUCCESS)
            return std::nullopt;
    } else if (t.size() != 64 || nostr_hex_to_bytes(t.c_str(), key.data(), 32) != 0) {
        return std::nullopt;
    }
    if (nostr_ec_private_key_verify(key.data()) != 0) return std::nullopt;
    return key;
}

// The text (trimmed, when long enough to tell) is not in the message, unless
// it is part of the message's own words, as the message for another text shows.
void require_silent(const std::string &error, const std::string &other_error,
                    std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return;
    const std::string_view t = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    if (t.size() >= 8 && other_error.find(t) == std::string::npos)
        FUZZ_REQUIRE(error.find(t) == std::string::npos);
}

// The messages a key file at `path` gives for other contents: the words that
// any message about this file is made of, its name included.
std::string file_words(const char *path) {
    std::string words;
    for (const std::string &content :
         {std::string(), std::string("nsec1x"), std::string(64, '0'), std::string(2000, ' ')}) {
        const int fd = open(path, O_WRONLY | O_TRUNC);
        FUZZ_REQUIRE(fd >= 0);
        FUZZ_REQUIRE(write(fd, content.data(), content.size()) ==
                     static_cast<ssize_t>(content.size()));
        close(fd);
        nostr_tool::secret_key key;
        std::string error;
        nostr_tool::load_secret_key_file(path, key, error);
        words += error + '\n';
    }
    return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::start_library();
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<bytes32> want = reference(text);

    nostr_tool::secret_key key;
    std::string error;
    const bool ok = nostr_tool::parse_secret_key(text, "the input", key, error);
    FUZZ_REQUIRE(ok == want.has_value());
    if (ok) {
        FUZZ_REQUIRE(key.bytes == *want);
    } else {
        FUZZ_REQUIRE(!error.empty());
        nostr_tool::secret_key other;
        std::string other_error;
        nostr_tool::parse_secret_key("", "the input", other, other_error);
        std::string all_words = other_error;
        nostr_tool::parse_secret_key("nsec1x", "the input", other, other_error);
        all_words += other_error;
        nostr_tool::parse_secret_key(std::string(64, '0'), "the input", other, other_error);
        require_silent(error, all_words + other_error, text);
    }

    // The same text as a key file (the owner's alone, so no warning).
    char path[] = "/tmp/nostr-fuzz-key-XXXXXX";
    const int fd = mkstemp(path);
    FUZZ_REQUIRE(fd >= 0);
    FUZZ_REQUIRE(write(fd, data, size) == static_cast<ssize_t>(size));
    close(fd);
    nostr_tool::secret_key from_file;
    std::string file_error;
    const bool file_ok = nostr_tool::load_secret_key_file(path, from_file, file_error);
    const std::string words = file_ok ? std::string() : file_words(path);
    unlink(path);
    // A file holds at most 1 KiB of key and whitespace.
    FUZZ_REQUIRE(file_ok == (want.has_value() && size <= 1024));
    if (file_ok) {
        FUZZ_REQUIRE(from_file.bytes == *want);
    } else {
        FUZZ_REQUIRE(!file_error.empty());
        require_silent(file_error, words, text);
    }
    return 0;
}
