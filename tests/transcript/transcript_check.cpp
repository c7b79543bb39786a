// Runs a build of nip01_validation_test and compares everything it writes to
// standard output, byte for byte, with what that build must print.
//
//   transcript_check MODE EXECUTABLE GOLDEN
//
// GOLDEN is the transcript of a run in which every case passes. The event that
// case 10 creates changes with the time, so three placeholders in it stand for
// the varying parts: <<hex64>> and <<hex128>> for that many lowercase hex
// digits, <<unix-time>> for a decimal time taken during the run. Everything else
// must match exactly.
//
// MODE says which build runs and so what it must print:
//   all-pass          the shipped runner: GOLDEN as it is, exit status 0, and the
//                     printed event must pass nostr_validate_event;
//   faulty-validator  a runner whose structure validator reports a missing member
//                     as a bad id and accepts a bad kind: cases 4 and 6 fail, and
//                     nostr_cleanup still runs after the verdict; exit status 1;
//   init-failure      a runner whose nostr_init fails: three lines, no cleanup,
//                     exit status 1.
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "nostr/nostr.h"

namespace {

// What the substituted nostr_cleanup of the test-only runners prints.
constexpr std::string_view cleanup_marker = "[nostr_cleanup called]\n";

struct run_result {
    std::string output;
    int exit_status;
    std::time_t started;
    std::time_t finished;
};

std::optional<run_result> run(const std::string &executable) {
    run_result result{{}, -1, std::time(nullptr), 0};
    FILE *pipe = popen(("'" + executable + "'").c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    int status = pclose(pipe);
    result.finished = std::time(nullptr);
    if (status == -1 || !WIFEXITED(status)) return std::nullopt;
    result.exit_status = WEXITSTATUS(status);
    return result;
}

std::optional<std::string> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the one occurrence of `from`; false when it occurs zero or several times.
bool replace_once(std::string &text, std::string_view from, std::string_view to) {
    size_t at = text.find(from);
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos) return false;
    text.replace(at, from.size(), to);
    return true;
}

size_t line_number(std::string_view text, size_t offset) {
    size_t line = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == '\n') ++line;
    return line;
}

std::string_view line_at(std::string_view text, size_t offset) {
    size_t begin = text.substr(0, offset).rfind('\n');
    begin = begin == std::string_view::npos ? 0 : begin + 1;
    size_t end = text.find('\n', begin);
    return text.substr(begin, end == std::string_view::npos ? text.npos : end - begin);
}

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Length of the text at `at` that fills the placeholder, or nullopt when it does not fit.
std::optional<size_t> match_placeholder(std::string_view name, std::string_view text,
                                        const run_result &run) {
    if (name == "hex64" || name == "hex128") {
        size_t length = name == "hex64" ? 64 : 128;
        if (text.size() < length) return std::nullopt;
        for (size_t i = 0; i < length; ++i)
            if (!is_lower_hex(text[i])) return std::nullopt;
        // One more hex digit would mean a longer value.
        if (text.size() > length && is_lower_hex(text[length])) return std::nullopt;
        return length;
    }
    if (name == "unix-time") {
        size_t length = 0;
        long long value = 0;
        while (length < text.size() && length < 18 && text[length] >= '0' && text[length] <= '9')
            value = value * 10 + (text[length++] - '0');
        if (length == 0 || value < run.started || value > run.finished) return std::nullopt;
        return length;
    }
    return std::nullopt;
}

// Compares the output with the expected transcript; prints where they part.
bool matches(std::string_view expected, const run_result &run) {
    std::string_view actual = run.output;
    size_t e = 0, a = 0;
    while (e < expected.size()) {
        size_t open = expected.find("<<", e);
        size_t literal_end = open == std::string_view::npos ? expected.size() : open;
        for (; e < literal_end; ++e, ++a) {
            if (a >= actual.size() || actual[a] != expected[e]) {
                std::cerr << "output differs at line " << line_number(actual, a) << "\n"
                          << "  expected: " << line_at(expected, e) << "\n"
                          << "  actual:   "
                          << (a < actual.size() ? line_at(actual, a) : "(end of output)") << "\n";
                return false;
            }
        }
        if (open == std::string_view::npos) break;
        size_t close = expected.find(">>", open);
        std::string_view name = expected.substr(open + 2, close - open - 2);
        std::optional<size_t> length = match_placeholder(name, actual.substr(a), run);
        if (!length) {
            std::cerr << "output line " << line_number(actual, a) << " does not fit <<" << name
                      << ">>:\n  " << line_at(actual, a) << "\n";
            return false;
        }
        a += *length;
        e = close + 2;
    }
    if (a != actual.size()) {
        std::cerr << "output goes on after the expected end, at line " << line_number(actual, a)
                  << ":\n  " << line_at(actual, a) << "\n";
        return false;
    }
    return true;
}

// The event printed by case 10 must pass the library's own full validation.
bool printed_event_is_valid(const std::string &output) {
    constexpr std::string_view heading = "Created Event JSON:\n";
    size_t begin = output.find(heading);
    size_t end = begin == std::string::npos ? begin : output.find("\n\n", begin);
    if (end == std::string::npos) {
        std::cerr << "no created event in the output\n";
        return false;
    }
    begin += heading.size();
    cJSON *event = cJSON_Parse(output.substr(begin, end - begin).c_str());
    if (event == nullptr) {
        std::cerr << "the created event does not parse\n";
        return false;
    }
    int code =
        nostr_init() == NOSTR_SUCCESS ? nostr_validate_event(event) : NOSTR_ERROR_CRYPTO_FAILED;
    nostr_cleanup();
    cJSON_Delete(event);
    if (code != NOSTR_SUCCESS) std::cerr << "the created event fails validation: " << code << "\n";
    return code == NOSTR_SUCCESS;
}

// The transcript of a run with the faulty validator, derived from the golden one.
std::optional<std::string> faulty_validator_transcript(std::string text) {
    bool ok = replace_once(text,
                           "Actual: -30 (Event has invalid structure)\n"
                           "✅ PASS: Missing Required Field - ID\n",
                           "Actual: -31 (Event has invalid ID)\n"
                           "❌ FAIL: Missing Required Field - ID\n") &&
              replace_once(text,
                           "Actual: -35 (Event has invalid kind)\n"
                           "✅ PASS: Invalid Kind - Negative Value\n",
                           "Actual: 0 (Success)\n"
                           "❌ FAIL: Invalid Kind - Negative Value\n") &&
              replace_once(text,
                           "Total tests: 10\nPassed: 10\nFailed: 0\n"
                           "🎉 ALL TESTS PASSED! Event validation implementation is working "
                           "correctly.\n",
                           std::string("Total tests: 10\nPassed: 8\nFailed: 2\n"
                                       "❌ SOME TESTS FAILED. Please review the output above.\n") +
                               std::string(cleanup_marker));
    if (!ok) return std::nullopt;
    return text;
}

constexpr std::string_view init_failure_transcript =
    "=== NIP-01 Event Validation Test Suite ===\n"
    "Following TESTS POLICY: Shows expected vs actual values, prints entire JSON events\n"
    "❌ Failed to initialize nostr library\n";

int fail(std::string_view why) {
    std::cerr << why << "\n";
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) return fail("usage: transcript_check MODE EXECUTABLE GOLDEN");
    const std::string mode = argv[1];
    std::optional<std::string> golden = read_file(argv[3]);
    if (!golden) return fail("cannot read the golden transcript");

    std::string expected;
    int expected_status;
    if (mode == "all-pass") {
        expected = *golden;
        expected_status = 0;
    } else if (mode == "faulty-validator") {
        std::optional<std::string> derived = faulty_validator_transcript(*golden);
        if (!derived) return fail("the golden transcript lacks a line the faulty run changes");
        expected = *derived;
        expected_status = 1;
    } else if (mode == "init-failure") {
        expected = init_failure_transcript;
        expected_status = 1;
    } else {
        return fail("unknown mode " + mode);
    }

    std::optional<run_result> result = run(argv[2]);
    if (!result) return fail("cannot run the executable, or it did not exit normally");
    bool ok = matches(expected, *result);
    if (result->exit_status != expected_status) {
        std::cerr << "exit status " << result->exit_status << ", expected " << expected_status
                  << "\n";
        ok = false;
    }
    if (mode == "all-pass" && !printed_event_is_valid(result->output)) ok = false;
    if (ok) std::cout << "transcript matches (" << mode << ")\n";
    return ok ? 0 : 1;
}
