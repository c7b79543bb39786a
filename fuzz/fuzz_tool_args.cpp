// The nostr tool's command-line parsers. The input is split at NUL bytes into
// arguments: parse_args against a reference of the forms cli.hpp documents
// (and its messages never repeat a value); each argument as a number
// (parse_integer, bounds from the first argument), and as a public key or
// event ID (64 hex digits of either case, or the npub or note), against
// references.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "fuzz_support.hpp"
#include "key_args.hpp"

namespace {

using namespace nostr_tool;

// Two options that take a value and one flag reach each option branch of reference_parse. The same
// table goes to parse_args, so both sides know the same names.
constexpr option_def defs[] = {{"kind", true}, {"stream", false}, {"tag", true}};

// Options keep their order and their repeats, and a flag is stored with an empty value. Once ok is
// false, the rest holds only what came before the bad argument.
struct reference_result {
    bool ok = true;
    bool help = false;
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> positionals;
};

// Stops at the first bad argument, while help does not end the scan, so "--help" followed by "-x"
// still fails. For example "--kind=1", "--", "--tag" gives kind with "1" and the positional
// "--tag".
reference_result reference_parse(const std::vector<std::string> &args) {
    reference_result r;
    bool ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (ended || a == "-" || a.empty() || a[0] != '-') {
            r.positionals.push_back(a);
        } else if (a == "--") {
            ended = true;
        } else if (a == "-h" || a == "--help") {
            r.help = true;
        } else if (a.compare(0, 2, "--") != 0) {
            r.ok = false;
        } else {
            const std::size_t eq = a.find('=');
            // The first '=' ends the name: in "--kind=1" it is at 6, so the name is the 4
            // characters from 2. "--tag=a=b" keeps "a=b" as its value.
            const std::string name =
                a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            const option_def *def = nullptr;
            for (const option_def &d : defs)
                if (d.name == name) def = &d;
            if (def == nullptr) {
                r.ok = false;
            } else if (!def->takes_value) {
                // A flag refuses even an empty value, as in "--stream=".
                if (eq != std::string::npos)
                    r.ok = false;
                else
                    r.options.emplace_back(name, "");
            } else if (eq != std::string::npos) {
                r.options.emplace_back(name, a.substr(eq + 1));
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it looks like, so "--kind" followed by "--"
                // stores "--" as the value and option parsing goes on.
                r.options.emplace_back(name, args[++i]);
            } else {
                r.ok = false;
            }
        }
        if (!r.ok) return r;
    }
    return r;
}

std::optional<std::int64_t> reference_integer(const std::string &text, std::int64_t min,
                                              std::int64_t max) {
    // A lone "-" does not count as a sign, so it fails the digit test below.
    const bool negative = text.size() > 1 && text[0] == '-';
    std::size_t i = negative ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        // Without these checks a text such as 18446744073709551616 would wrap to 0 and pass as a
        // number.
        if (__builtin_mul_overflow(magnitude, 10u, &magnitude) ||
            __builtin_add_overflow(magnitude, static_cast<unsigned>(text[i] - '0'), &magnitude))
            return std::nullopt;
    }
    // The negative range reaches one further, to 2^63, than the positive one.
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    if (magnitude > (negative ? limit : limit - 1)) return std::nullopt;
    // Negating while unsigned avoids signed overflow: a magnitude of 2^63 becomes INT64_MIN.
    const std::int64_t value =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    if (value < min || value > max) return std::nullopt;
    return value;
}

std::optional<bytes32> reference_key(const std::string &text, const char *type) {
    bytes32 b{};
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (text.size() == 64) {
        bool hex = true;
        for (std::size_t i = 0; i < 32 && hex; ++i) {
            const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
            // A digit of -1 ends the loop, and the byte then stored is not returned as a hex
            // result. "fF" gives 15 * 16 + 15 = 255.
            hex = hi >= 0 && lo >= 0;
            b[i] = static_cast<unsigned char>(hi * 16 + lo);
        }
        if (hex) return b;
    }
    // A text of 64 characters that is not all hex still gets here. c_str() would end early at a
    // NUL, hence the first test.
    if (text.find('\0') == std::string::npos &&
        nostr_nip19_decode_key(text.c_str(), type, b.data()) == NOSTR_SUCCESS)
        return b;
    return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    // The last piece is added even when empty, so args[0] exists for an empty input too.
    args.push_back(current);
    if (args.size() > 64) return 0;
    // The pointers lead into the strings of args, which must not change or move while argv is in
    // use.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());

    std::string error;
    const std::optional<parsed_args> parsed = parse_args(argv, defs, error);
    const reference_result want = reference_parse(args);
    // Contents are compared only after both sides accept, since a refused reference result is
    // partial.
    FUZZ_REQUIRE(parsed.has_value() == want.ok);
    if (parsed) {
        FUZZ_REQUIRE(parsed->help == want.help);
        FUZZ_REQUIRE(parsed->positionals.size() == want.positionals.size());
        for (std::size_t i = 0; i < want.positionals.size(); ++i)
            FUZZ_REQUIRE(parsed->positionals[i] == want.positionals[i]);
        FUZZ_REQUIRE(parsed->options.size() == want.options.size());
        for (std::size_t i = 0; i < want.options.size(); ++i) {
            FUZZ_REQUIRE(parsed->options[i].first == want.options[i].first);
            FUZZ_REQUIRE(parsed->options[i].second == want.options[i].second);
        }
        // For a repeated option, value must give the last one: "--kind=1" and "--kind=2" give "2".
        for (const option_def &d : defs) {
            const std::vector<std::string_view> all = parsed->values(d.name);
            FUZZ_REQUIRE(parsed->has(d.name) == !all.empty());
            FUZZ_REQUIRE(
                parsed->value(d.name) ==
                (all.empty() ? std::nullopt : std::optional<std::string_view>(all.back())));
        }
    } else {
        FUZZ_REQUIRE(!error.empty() && error.find('\n') == std::string::npos);
        // A value (after "=", or an argument that is not an option) marked
        // with '#' is never repeated, unless an option name holds a '#' too.
        bool names_marked = false;
        // A name such as "x#y" quoted in a message could contain another argument's value and look
        // like a leak.
        for (const std::string &a : args)
            if (a.rfind("--", 0) == 0 && a.substr(0, a.find('=')).find('#') != std::string::npos)
                names_marked = true;
        for (const std::string &a : args) {
            const std::size_t eq = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
            // An argument with a leading dash yields a value only in the "--name=value" form;
            // others give an empty text, which the size test skips.
            const std::string value =
                a.rfind("-", 0) == 0 ? (eq == std::string::npos ? "" : a.substr(eq + 1)) : a;
            if (!names_marked && value.size() >= 3 && value.find('#') != std::string::npos)
                FUZZ_REQUIRE(error.find(value) == std::string::npos);
        }
    }

    const std::optional<std::int64_t> bound = reference_integer(args[0], INT64_MIN, INT64_MAX);
    // The remainder keeps the sign and lies within -999 to 999, so adding 100000 cannot overflow.
    // A first argument of -1234 gives -234 to 99766.
    const std::int64_t min = bound ? *bound % 1000 : -5;
    const std::int64_t max = min + 100000;
    for (const std::string &a : args) {
        FUZZ_REQUIRE(parse_integer(a, min, max) == reference_integer(a, min, max));
        FUZZ_REQUIRE(parse_public_key(a) == reference_key(a, "npub"));
        FUZZ_REQUIRE(parse_event_id(a) == reference_key(a, "note"));
    }
    return 0;
}
