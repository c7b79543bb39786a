// nostr key generate: a new secret key, or a NIP-06 key with its mnemonic.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli.hpp"
#include "commands.hpp"
#include "json_out.hpp"
#include "nostr/nostr.h"
#include "nostr/nostr.hpp"
#include "output.hpp"
#include "secret.hpp"

namespace nostr_tool {

namespace {

// Makes a secret key, straight from the library or by way of a new mnemonic, and hands it out
// through a new file, standard output or both. run_key_generate settles every option before a key
// exists, then fills one key buffer by either way, derives the public key from it, and writes the
// file before it prints anything. So with --out, a printed public key means that the file was
// written first. The helpers return false with a message in error, and the caller turns that into
// exit_error.
constexpr char help[] =
    R"(Usage: nostr key generate (--out FILE | --print) [--mnemonic [--words 12|24]]
                          [--json]

Makes a new secret key from the operating system's random generator and
checks it with the library's key check.

  --out FILE      writes the secret key (64 hex characters and a newline) to
                  FILE, created with mode 0600 (and missing directories above
                  it with 0700); FILE must not exist yet. The public key is
                  printed.
  --print         prints the secret key (and the mnemonic) on standard output
  --mnemonic      makes a BIP-39 mnemonic from new random bytes and takes its
                  NIP-06 key (m/44'/1237'/0'/0/0, no passphrase); needs
                  --print, since the mnemonic is the backup to write down
  --words N       12 (the default) or 24 words
  --json          one JSON object: {"mnemonic":...,"secret_key":...,
                  "public_key":...,"file":...}, members as they apply

Exit status: 0 on success, 2 for a usage error, a file that cannot be
written or output that cannot be written.
)";

// true marks an option that takes a value, read below with value(); the others are flags, asked
// for with has().
constexpr option_def options[] = {
    {"out", true}, {"print", false}, {"mnemonic", false}, {"words", true}, {json_option, false},
};

constexpr std::string_view command = "key generate";

// This library call reports success as 1, while the others used here return 0 for it. The wrapper
// turns that into a bool so that callers do not mix the two up.
bool fill_random(unsigned char *out, std::size_t size) {
    return nostr_secp256k1_get_random_bytes(out, size) == 1;
}

// A mnemonic of new entropy and its NIP-06 secret key.
bool generate_from_mnemonic(std::size_t words, secret_text<NOSTR_BIP39_MNEMONIC_SIZE> &mnemonic,
                            secret_key &key, std::string &error) {
    secret_key entropy; // 16 or 32 of its bytes
    // BIP-39 adds one checksum bit for each 32 bits of entropy and cuts the result into words of
    // 11 bits: 16 bytes give 128 + 4 = 132 bits, or 12 words, and 32 bytes give 256 + 8 = 264, or
    // 24. Any count but 24 falls to 16 bytes here, so the caller has to refuse other counts.
    std::size_t entropy_size = words == 24 ? 32 : 16;
    if (!fill_random(entropy.bytes.data(), entropy_size)) {
        error = std::string("the random generator failed: ") + std::strerror(errno);
        return false;
    }
    if (nostr_bip39_mnemonic_from_bytes(entropy.bytes.data(), entropy_size,
                                        mnemonic.bytes.data()) != 0) {
        error = "the mnemonic could not be made";
        return false;
    }
    // The library fills the buffer as a C string and knows nothing of size, so the length is set
    // by hand; the view() on the next line depends on it.
    mnemonic.size = std::strlen(mnemonic.bytes.data());
    // The key is taken from the text of the mnemonic, not from the entropy, so the words the user
    // writes down are the very input that led to this key.
    std::optional<nostr::key_pair> keys = nostr::nip06::key(mnemonic.view());
    if (!keys) {
        error = "the key could not be derived from the new mnemonic";
        return false;
    }
    std::memcpy(key.bytes.data(), keys->private_key.data(), 32);
    return true;
}

// Creates the directories above path that do not exist yet, with mode 0700
// (a key's directory is nobody else's business); those that exist are left
// as they are.
bool make_parent_directories(const std::string &path, std::string &error) {
    // The search starts at 1 so that the leading slash of an absolute path does not yield an empty
    // name. For "/a/b/k" it stops at 2 and 4 and makes "/a", then "/a/b"; the last part is the
    // file itself and is left alone. A plain "k" has no slash, and nothing is made.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = path.substr(0, slash);
        // Going from the top down means each parent is there before its child. EEXIST also comes
        // back when the name is a regular file; the next mkdir or the open of the key file then
        // fails instead.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create the directory " + dir + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Creates path with mode 0600 (never an existing file, nor through a
// symbolic link), and any missing directory above it with 0700, and writes
// the key's hex and a newline to it.
bool write_key_file(const std::string &path, const secret_key &key, std::string &error) {
    if (!make_parent_directories(path, error)) return false;
    // O_EXCL makes the check for an existing file and the creation one step, and the mode applies
    // from the start, so no later chmod is needed. It also means that the unlink further down
    // removes a file created here, not an older one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // 64 hex digits and one byte more: the conversion ends its text with a NUL, and the newline
    // then takes that place. The buffer is no C string after that, so the writes below pass the
    // length themselves.
    secret_text<65> line;
    nostr_bytes_to_hex(key.bytes.data(), 32, line.bytes.data());
    line.bytes[64] = '\n';
    std::size_t done = 0;
    // Holds the first failure, because close and unlink may change errno before the message is put
    // together.
    int write_errno = 0;
    // write may take fewer bytes than asked: if the first call takes 40, the next starts at offset
    // 40 and asks for 25. An interrupted call is simply made again.
    while (done < 65) {
        ssize_t written = ::write(fd, line.bytes.data() + done, 65 - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A return of 0 sets no errno, so EIO stands in for it; leaving the loop on 0 also
            // keeps it from spinning without progress.
            write_errno = written < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    // fsync brings out disk errors that write alone may not show. It is skipped after a failed
    // write, but close runs either way so that the descriptor is not leaked.
    if (write_errno == 0 && ::fsync(fd) != 0) write_errno = errno;
    if (::close(fd) != 0 && write_errno == 0) write_errno = errno;
    if (write_errno != 0) {
        ::unlink(path.c_str()); // no half-written key file is left behind
        error = "cannot write " + path + ": " + std::strerror(write_errno);
        return false;
    }
    return true;
}

} // namespace

int run_key_generate(std::span<char *const> args) {
    std::string error;
    std::optional<parsed_args> parsed = parse_args(args, options, error);
    if (!parsed) return usage_error(command, error);
    if (parsed->help) {
        std::fputs(help, stdout);
        return exit_ok;
    }
    if (!parsed->positionals.empty()) return usage_error(command, "takes options only");
    std::optional<std::string_view> out = parsed->value("out");
    bool print = parsed->has("print");
    bool mnemonic_wanted = parsed->has("mnemonic");
    bool json = parsed->has(json_option);
    // Without either option the new key would be lost when the process ends. Both together are
    // allowed: the key is then stored and shown.
    if (!out && !print)
        return usage_error(command, "needs --out FILE, or --print to show the secret key");
    if (out && out->empty()) return usage_error(command, "--out needs a file name");
    // This holds even when --out is given, because the key file gets only the hex key and the
    // words would be lost.
    if (mnemonic_wanted && !print)
        return usage_error(command, "--mnemonic needs --print: the mnemonic is the backup");
    std::size_t words = 12;
    if (auto text = parsed->value("words")) {
        if (!mnemonic_wanted) return usage_error(command, "--words goes with --mnemonic");
        // The text itself is compared, so forms such as "012" are refused, and
        // generate_from_mnemonic sees no count but 12 or 24.
        if (*text != "12" && *text != "24") return usage_error(command, "--words is 12 or 24");
        words = *text == "24" ? 24 : 12;
    }

    secret_key key;
    secret_text<NOSTR_BIP39_MNEMONIC_SIZE> mnemonic;
    if (mnemonic_wanted) {
        if (!generate_from_mnemonic(words, mnemonic, key, error)) {
            print_error(command, error);
            return exit_error;
        }
    } else if (nostr_ec_private_key_generate(key.bytes.data()) != 0) {
        print_error(command, "the random generator failed");
        return exit_error;
    }
    unsigned char public_key[32];
    char public_hex[65];
    // Done before the file is written, so a failure here leaves no key file behind.
    if (nostr_ec_public_key_from_private_key(key.bytes.data(), public_key) != 0) {
        print_error(command, "the public key could not be derived");
        return exit_error;
    }
    nostr_bytes_to_hex(public_key, sizeof public_key, public_hex);
    // open needs a NUL-terminated name, which a view does not promise, hence the copy. Without
    // --out it is empty and goes unused.
    std::string path(out.value_or(""));
    if (out && !write_key_file(path, key, error)) {
        print_error(command, error);
        return exit_error;
    }

    secret_text<65> secret_hex;
    nostr_bytes_to_hex(key.bytes.data(), 32, secret_hex.bytes.data());
    // Leaves the closing NUL out of view(), so it does not end up in the output.
    secret_hex.size = 64;
    if (json) {
        json_object object;
        if (mnemonic_wanted) object.string("mnemonic", mnemonic.view());
        // With --out alone the object holds just public_key and file, so the secret goes to the
        // file and not to standard output.
        if (print) object.string("secret_key", secret_hex.view());
        object.string("public_key", std::string_view(public_hex, 64));
        if (out) object.string("file", path);
        write_stdout_unbuffered(object.line());
        return exit_ok;
    }
    // "mnemonic: " + 24 words + "\nsecret key: " + 64 hex + "\npublic key: " + 64 hex + "\n"
    secret_text<512> text;
    // append does not check for room, so the parts must fit by design. Labels, newlines and the
    // two keys take 10 + 1 + 77 + 77 = 165 bytes, which leaves 347 of the 512 for the words; count
    // again before adding a part.
    auto append = [&](std::string_view part) {
        part.copy(text.bytes.data() + text.size, part.size());
        text.size += part.size();
    };
    if (mnemonic_wanted) {
        append("mnemonic: ");
        append(mnemonic.view());
        append("\n");
    }
    if (print) {
        append("secret key: ");
        append(secret_hex.view());
        append("\n");
    }
    append("public key: ");
    append(std::string_view(public_hex, 64));
    append("\n");
    write_stdout_unbuffered(text.view());
    return exit_ok;
}

} // namespace nostr_tool
