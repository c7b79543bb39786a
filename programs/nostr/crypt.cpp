// nostr encrypt / nostr decrypt: NIP-44 v2 (or NIP-04) messages between the
// secret key and a peer's public key, the message on standard input.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include <unistd.h>

#include "cli.hpp"
#include "commands.hpp"
#include "key_args.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr_raii.hpp"
#include "output.hpp"
#include "secret.hpp"

namespace nostr_tool {

namespace {

// Encrypts or decrypts one message between the user's secret key and a peer's public key, reading
// standard input and writing standard output. Both commands take the same path: parse checks the
// options and yields the peer, load_key finds the secret key, secret_input collects the input, and
// the library does the cryptography. The key is loaded before standard input is touched, so a bad
// key fails at once. Secrets stay in buffers that are wiped when they go out of scope, and the
// library's results are owned by library_buffer.
constexpr char encrypt_help[] = R"(Usage: nostr encrypt --to PUBKEY [--nip04] [--sec-file PATH]

Reads a message on standard input, all of it as it is (a final newline
included), encrypts it from the secret key to PUBKEY with NIP-44 version 2,
and prints the payload, one line of base64.

  --to PUBKEY      the recipient's x-only public key: 64 hex characters or an npub
  --nip04          NIP-04 instead (kind-4 direct messages of older clients):
                   it leaks metadata and is not authenticated
  --sec-file PATH  file holding the secret key as 64 hex characters

The secret key comes from --sec-file, else from the environment variable
NOSTR_SECRET_KEY; never from the command line, and not from standard input,
which carries the message. Messages of up to 64 MiB are taken (NIP-44 needs
at least one byte).
Exit status: 0 on success, 2 for a usage error, an unusable key or input that
cannot be read.
)";

constexpr char decrypt_help[] = R"(Usage: nostr decrypt --from PUBKEY [--nip04] [--sec-file PATH]

Reads a NIP-44 version 2 payload (or with --nip04 a NIP-04 content text) on
standard input, whitespace around it allowed, decrypts it with the secret key
and the sender's PUBKEY, and writes the message to standard output exactly as
it was sent, with nothing added.

  --from PUBKEY    the sender's x-only public key: 64 hex characters or an npub
  --nip04          NIP-04 instead (not authenticated: a wrong key or an
                   altered text is only noticed through the padding)
  --sec-file PATH  file holding the secret key as 64 hex characters

The secret key comes from --sec-file, else from the environment variable
NOSTR_SECRET_KEY, as for 'nostr encrypt'.
Exit status: 0 on success, 1 when the payload cannot be decrypted (the code
and message are printed on standard error), 2 for a usage error, an unusable
key or input that cannot be read.
)";

constexpr option_def encrypt_options[] = {{"to", true}, {"nip04", false}, {"sec-file", true}};
constexpr option_def decrypt_options[] = {{"from", true}, {"nip04", false}, {"sec-file", true}};

// Room for the longest payload this library decrypts, with some whitespace.
constexpr std::size_t max_input = NOSTR_NIP44_DECRYPT_MAX_PAYLOAD_LEN + 4096;

// Standard input, all of it, in a heap buffer that is wiped whenever it grows
// or goes: it may hold the message.
class secret_input {
  public:
    secret_input() = default;
    // A copy would share data_, and both destructors would then wipe and free the same block.
    secret_input(const secret_input &) = delete;
    secret_input &operator=(const secret_input &) = delete;
    ~secret_input() { release(); }

    enum class result { ok, too_long, read_error, no_memory };

    // Reads until end of input, growing the buffer whenever it is full. The capacity may reach
    // limit + 1, and that extra byte tells an input of exactly the limit from a longer one. With a
    // limit of 10000 the capacities are 4096, 8192 and 10001: 10000 bytes leave one byte free and
    // the next read reports the end, while 10001 bytes fill the buffer, grow refuses, and the
    // result is too_long.
    result read_all(int fd, std::size_t limit) {
        for (;;) {
            if (size_ == cap_ && !grow(limit))
                return size_ >= limit ? result::too_long : result::no_memory;
            // The length asked for is never zero here, because a full buffer was grown just above.
            // A zero-length read would return 0 and pass for the end of the input.
            const ssize_t got = ::read(fd, data_ + size_, cap_ - size_);
            // A signal interrupted the read before it took any bytes, so it is simply repeated.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return result::read_error;
            if (got == 0) return result::ok;
            size_ += static_cast<std::size_t>(got);
        }
    }

    std::string_view view() const { return {data_, size_}; }

  private:
    // Moves the bytes into a block of twice the size, capped at limit + 1. It allocates and copies
    // instead of calling realloc, which may free the old block with the message still in it. False
    // means either that the cap is reached or that malloc failed; read_all tells them apart by
    // size_.
    bool grow(std::size_t limit) {
        if (cap_ >= limit + 1) return false; // one byte past the limit was read
        std::size_t next = cap_ == 0 ? 4096 : cap_ * 2;
        if (next > limit + 1) next = limit + 1;
        char *bigger = static_cast<char *>(std::malloc(next));
        if (bigger == nullptr) return false;
        // On the first call data_ is null and there is nothing to copy.
        if (size_ != 0) std::memcpy(bigger, data_, size_);
        // Must follow the copy, since it wipes the old bytes, and precede the assignment to data_,
        // which would lose the old pointer.
        release();
        data_ = bigger;
        cap_ = next;
        return true;
    }
    // Leaves size_ as it was: grow relies on that, because the new block holds the same number of
    // bytes.
    void release() {
        nostr::secure_wipe(data_, size_);
        std::free(data_);
        data_ = nullptr;
        cap_ = 0;
    }

    char *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t cap_ = 0;
};

// Returns a view into text, without copying. For " abc\n" first is 1 and the last kept index is 3,
// so the length is 3 - 1 + 1 = 3. Text that is all whitespace, or empty, gives a view whose data()
// is null, which run_decrypt has to allow for.
std::string_view trim(std::string_view text) {
    constexpr char space[] = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The secret key from --sec-file or the environment, never from standard input.
bool load_key(std::string_view command, const parsed_args &parsed, secret_key &key) {
    std::string error;
    // --sec-file wins over the environment. A file that cannot be used is an error, with no fall
    // back to the variable.
    if (auto file = parsed.value("sec-file")) {
        if (load_secret_key_file(*file, key, error)) return true;
    } else if (secret_key_in_environment()) {
        // Reached only when the variable is known to be set, so the key is not looked for on
        // standard input, where the message is.
        if (load_secret_key(std::nullopt, key, error)) return true;
    } else {
        error = "needs the secret key in --sec-file or NOSTR_SECRET_KEY (standard input "
                "carries the message)";
    }
    print_error(command, error);
    return false;
}

// Prints the reason and returns exit_error. The default case is read_error and uses errno, so this
// has to be called before anything else can change it.
int input_error(std::string_view command, secret_input::result r) {
    switch (r) {
    case secret_input::result::too_long:
        print_error(command, "standard input is longer than 64 MiB");
        break;
    case secret_input::result::no_memory:
        print_error(command, nostr_strerror(NOSTR_ERROR_MEMORY_FAILED));
        break;
    default:
        print_error(command, std::string("cannot read standard input: ") + std::strerror(errno));
        break;
    }
    return exit_error;
}

// The caller picks the exit status, because the same kind of line serves for unusable input (2)
// and for a payload that does not decrypt (1).
int library_error(std::string_view command, int code, int status) {
    print_error(command, std::to_string(code) + " " + nostr_strerror(code));
    return status;
}

// What the library hands out, wiped (it may be the message) and freed.
struct library_buffer {
    void *p = nullptr;
    // The number of bytes to wipe. run_encrypt leaves it at 0, so its payload, which is
    // ciphertext, is freed without wiping; run_decrypt has the library fill it in.
    std::size_t n = 0;
    library_buffer() = default;
    // Copies would free p twice.
    library_buffer(const library_buffer &) = delete;
    library_buffer &operator=(const library_buffer &) = delete;
    ~library_buffer() {
        nostr::secure_wipe(p, n);
        std::free(p);
    }
};

// Parses the options shared by both commands; nullopt after printing help or an error.
std::optional<parsed_args> parse(std::string_view command, std::span<char *const> args,
                                 std::span<const option_def> defs, const char *help,
                                 const char *peer_option, bytes32 &peer, int &status) {
    std::string error;
    std::optional<parsed_args> parsed = parse_args(args, defs, error);
    if (!parsed) {
        status = usage_error(command, error);
        return std::nullopt;
    }
    // Comes before the checks on arguments, so that --help works without the peer option.
    if (parsed->help) {
        write_out(help);
        status = exit_ok;
        return std::nullopt;
    }
    if (!parsed->positionals.empty()) {
        status = usage_error(command, "reads the message on standard input, not as an argument");
        return std::nullopt;
    }
    // Tested apart from the value, so that a missing option gets a message naming it and a
    // malformed key gets the one from public_key_option.
    if (!parsed->has(peer_option)) {
        status = usage_error(command, std::string("needs --") + peer_option + " PUBKEY");
        return std::nullopt;
    }
    const std::optional<bytes32> key = public_key_option(*parsed, peer_option, error);
    if (!key) {
        status = usage_error(command, error);
        return std::nullopt;
    }
    // peer is written only on success; after nullopt the caller uses nothing but status.
    peer = *key;
    return parsed;
}

} // namespace

int run_encrypt(std::span<char *const> args) {
    constexpr std::string_view command = "encrypt";
    bytes32 peer{};
    int status = exit_ok;
    const std::optional<parsed_args> parsed =
        parse(command, args, encrypt_options, encrypt_help, "to", peer, status);
    if (!parsed) return status;
    secret_key key;
    if (!load_key(command, *parsed, key)) return exit_error;

    secret_input message;
    if (auto r = message.read_all(STDIN_FILENO, NOSTR_NIP44_DECRYPT_MAX_PLAINTEXT_BYTES);
        r != secret_input::result::ok)
        return input_error(command, r);
    const auto *bytes = reinterpret_cast<const unsigned char *>(message.view().data());
    const std::size_t n = message.view().size();
    // Stands in for the data of an empty message, which NIP-04 accepts: the library gets a valid
    // address with length 0.
    static constexpr unsigned char nothing = 0;

    library_buffer payload;
    char *text = nullptr;
    int rc = 0;
    if (parsed->has("nip04")) {
        rc =
            nostr_nip04_encrypt(key.bytes.data(), peer.data(), n != 0 ? bytes : &nothing, n, &text);
    } else {
        // Refused before the library is called, so that an invalid-input code further down can be
        // put down to the public key.
        if (n == 0) {
            print_error(command, "NIP-44 cannot encrypt an empty message");
            return exit_error;
        }
        // The guard belongs to this block, so the derived key is wiped as soon as encryption is
        // done, whether or not it worked.
        unsigned char conversation_key[32];
        nostr::wipe_guard wipe_conversation_key(conversation_key);
        rc = nostr_nip44_conversation_key(key.bytes.data(), peer.data(), conversation_key);
        if (rc == NOSTR_SUCCESS)
            rc = nostr_nip44_encrypt(conversation_key, nullptr, bytes, n, &text);
    }
    // Handed over before rc is looked at, so each return below frees it. It may still be null,
    // which free accepts.
    payload.p = text;
    if (rc == NOSTR_ERROR_INVALID_INPUT) {
        print_error(command, "--to is not the x coordinate of a secp256k1 point");
        return exit_error;
    }
    if (rc != NOSTR_SUCCESS) return library_error(command, rc, exit_error);
    // The payload is ciphertext and may pass through stdio. A failed write is reported when main
    // closes standard output.
    write_out(text);
    write_out("\n");
    return exit_ok;
}

int run_decrypt(std::span<char *const> args) {
    constexpr std::string_view command = "decrypt";
    bytes32 peer{};
    int status = exit_ok;
    const std::optional<parsed_args> parsed =
        parse(command, args, decrypt_options, decrypt_help, "from", peer, status);
    if (!parsed) return status;
    secret_key key;
    if (!load_key(command, *parsed, key)) return exit_error;

    secret_input input;
    if (auto r = input.read_all(STDIN_FILENO, max_input); r != secret_input::result::ok)
        return input_error(command, r);
    const std::string_view payload = trim(input.view());
    // The library gets a pointer and a length, as the trimmed text has no NUL after it. An empty
    // view has a null pointer, replaced here by an empty string.
    const char *text = payload.empty() ? "" : payload.data();

    library_buffer message;
    // message.n is filled by the library directly, and this pointer is moved into message.p right
    // after the calls, so the destructor can wipe exactly the decrypted bytes.
    unsigned char *plaintext = nullptr;
    int rc = 0;
    if (parsed->has("nip04")) {
        rc = nostr_nip04_decrypt(key.bytes.data(), peer.data(), text, payload.size(), &plaintext,
                                 &message.n);
    } else {
        unsigned char conversation_key[32];
        nostr::wipe_guard wipe_conversation_key(conversation_key);
        rc = nostr_nip44_conversation_key(key.bytes.data(), peer.data(), conversation_key);
        if (rc == NOSTR_SUCCESS)
            rc =
                nostr_nip44_decrypt(conversation_key, text, payload.size(), &plaintext, &message.n);
    }
    message.p = plaintext;
    if (rc == NOSTR_ERROR_INVALID_INPUT) {
        print_error(command, "--from is not the x coordinate of a secp256k1 point");
        return exit_error;
    }
    // These two codes say nothing about the payload, so they end with 2. The codes left after them
    // count as a payload that cannot be decrypted and end with 1.
    if (rc == NOSTR_ERROR_MEMORY_FAILED || rc == NOSTR_ERROR_CRYPTO_FAILED)
        return library_error(command, rc, exit_error);
    if (rc != NOSTR_SUCCESS) return library_error(command, rc, exit_invalid);
    // Past stdio's buffer, so that no copy of the message stays in it.
    write_stdout_unbuffered({reinterpret_cast<const char *>(plaintext), message.n});
    return exit_ok;
}

} // namespace nostr_tool
