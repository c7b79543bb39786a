// nostr encode / decode, and bech32 keys wherever the tool takes keys.
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "test_support.hpp"
#include "tool_runner.hpp"

namespace {

using test_support::json_cases;
using test_support::json_string;
using tool_test::lines_of;
using tool_test::nip06_vectors;
using tool_test::run_tool;

// The published NIP-19 examples.
const std::string npub_text = "npub180cvv07tjdrrgpa0j7j7tmnyl2yr6yr7l8j4s3evf6u64th6gkwsyjh6w6";
// The same key as npub_text in hex. Tests go both ways between the two, so they have to be changed
// together.
const std::string npub_hex = "3bf0c63fcb93463407af97a5e5ee64fa883d107ef9e558472c4eb9aaaefa459d";
const std::string nsec_text = "nsec1vl029mgpspedva04g90vltkh6fvh240zqtv9k0t9af8935ke9laqsnlfe5";
// The decoded form of nsec_text, used to check that a refusal shows the key in neither form.
const std::string nsec_hex = "67dea2ed018072d675f5415ecfaed7d2597555e202d85b3d65ea4e58d2d92ffa";

std::string upper(std::string text) {
    // Only ASCII letters change, whatever the locale. Digits stay, so the result is valid as hex
    // and as all upper-case bech32.
    for (char &c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

void expect_not_echoed(const tool_test::run_result &result, const std::string &secret) {
    // Both streams are searched. The secret must not be empty, since an empty text is found in
    // every string and the check would fail.
    EXPECT_EQ(result.err.find(secret), std::string::npos) << result.err;
    EXPECT_EQ(result.out.find(secret), std::string::npos) << result.out;
}

void expect_one_line_error(const tool_test::run_result &result) {
    // This is the form of a refusal in these tests: status 2, nothing on standard output that a
    // pipe could take for a result, and a single line on standard error.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
}

// The arguments of `nostr encode` for a vector's entity (not nsec).
std::vector<std::string> encode_args(const cJSON *v) {
    const std::string type = json_string(v, "type");
    const cJSON *data = cJSON_GetObjectItemCaseSensitive(v, "data");
    std::vector<std::string> args = {"encode", type};
    // For npub and note the data member is a bare string, while the types handled below keep an
    // object there.
    if (type == "npub") return {"encode", type, "--pubkey", cJSON_GetStringValue(data)};
    if (type == "note") return {"encode", type, "--id", cJSON_GetStringValue(data)};
    const auto add = [&](const char *option, const char *member) {
        // A member that is missing or null adds nothing, because cJSON_IsString and cJSON_IsNumber
        // are false for both. So the same calls serve each type without a branch.
        const cJSON *item = cJSON_GetObjectItemCaseSensitive(data, member);
        if (cJSON_IsString(item)) args.insert(args.end(), {option, item->valuestring});
        // valueint is an int, so a kind in the vectors has to fit into one.
        if (cJSON_IsNumber(item)) args.insert(args.end(), {option, std::to_string(item->valueint)});
    };
    add("--id", "id");
    add("--pubkey", "pubkey");
    add("--author", "author");
    add("--kind", "kind");
    add("--identifier", "identifier");
    const cJSON *relay = nullptr;
    // Relays keep their order, one --relay for each. The macro does nothing for a null array, so
    // an entity without relays gets no option.
    cJSON_ArrayForEach(relay, cJSON_GetObjectItemCaseSensitive(data, "relays")) {
        args.insert(args.end(), {"--relay", relay->valuestring});
    }
    return args;
}

// The vector's entity as the tool prints it: no null author or kind.
nostr::detail::json_ptr expected_entity(const cJSON *v) {
    nostr::detail::json_ptr entity(cJSON_CreateObject());
    cJSON_AddStringToObject(entity.get(), "type", json_string(v, "type").c_str());
    // The item belongs to the vector's tree and cannot be put into a second one, so a deep copy is
    // made; the deletions below then leave the vector as it was.
    cJSON *data = cJSON_Duplicate(cJSON_GetObjectItemCaseSensitive(v, "data"), true);
    // The vectors write null for an absent author or kind where the tool leaves the member out.
    // When data is a plain string the lookup finds nothing and nothing is deleted.
    for (const char *optional : {"author", "kind"})
        if (cJSON_IsNull(cJSON_GetObjectItemCaseSensitive(data, optional)))
            cJSON_DeleteItemFromObjectCaseSensitive(data, optional);
    // From here the entity owns the copy and frees it with itself.
    cJSON_AddItemToObject(entity.get(), "data", data);
    return entity;
}

TEST(ToolEncode, EveryComputedVectorFromItsFields) {
    std::size_t checked = 0;
    for (const cJSON *v : json_cases("nip19-vectors.json", "computed")) {
        const std::string text = json_string(v, "text");
        SCOPED_TRACE(text);
        // That vector holds an unknown TLV item, which no encoder writes.
        if (json_string(v, "note").find("unknown TLV") != std::string::npos) continue;
        // An nsec vector goes in on standard input because encode nsec takes no key as an
        // argument.
        auto result = json_string(v, "type") == "nsec"
                          ? run_tool({"encode", "nsec"}, {json_string(v, "data") + "\n"})
                          : run_tool(encode_args(v));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, text + "\n");
        ++checked;
    }
    // Without the count, an empty or shortened group would pass unnoticed. It has to be changed
    // when vectors are added or removed.
    EXPECT_EQ(checked, 12u);
}

TEST(ToolEncode, KeysAndIdsAreTakenAsHexOrTheirBech32Form) {
    const std::string note_text = "note1y5crk3j3t3nhylvgjw02nd9let27p6lkqyxpwg3d8pp5uktydaaq7sd95e";
    const std::string note_hex = "25303b46515c67727d88939ea9b4bfcad5e0ebf6010c17222d38434e59646f7a";
    // Lower-case hex, upper-case hex and the npub itself must all end in the same lower-case text.
    for (const std::string &key : {npub_hex, upper(npub_hex), npub_text}) {
        auto result = run_tool({"encode", "npub", "--pubkey", key});
        EXPECT_EQ(result.out, npub_text + "\n") << key;
    }
    auto by_hex = run_tool({"encode", "nevent", "--id", note_hex, "--author", npub_hex});
    auto by_text = run_tool({"encode", "nevent", "--id", note_text, "--author", npub_text});
    // The two outputs are only compared with each other, so the status is checked first: two
    // failed runs would both print nothing and look equal.
    ASSERT_EQ(by_hex.status, 0) << by_hex.err;
    EXPECT_EQ(by_text.out, by_hex.out);
    auto profile = run_tool({"encode", "nprofile", "--pubkey", npub_text, "--uri"});
    EXPECT_EQ(profile.out.rfind("nostr:nprofile1", 0), 0u) << profile.out;

    // The wrong kind of text for the option, and texts that are no key.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"encode", "npub", "--pubkey", note_text},
             {"encode", "note", "--id", npub_text},
             {"encode", "nevent", "--id", note_hex, "--author", note_text},
             {"encode", "npub", "--pubkey", "nostr:" + npub_text},
             {"encode", "npub", "--pubkey", npub_hex.substr(2)},
             {"encode", "npub", "--pubkey", nsec_text}}) {
        // The last argument is the faulty text in each list, so it serves as the trace and as the
        // text that must not be repeated. One of them is an nsec, where an echo would give the
        // secret away.
        SCOPED_TRACE(args.back());
        auto result = run_tool(args);
        expect_one_line_error(result);
        expect_not_echoed(result, args.back());
    }
}

TEST(ToolEncode, NsecComesFromStandardInputOrAFileOnly) {
    const auto &v = nip06_vectors()[0];
    // Hex, nsec, and an upper-case nsec with leading spaces and no line end all name the same key.
    for (const std::string &input : {v.private_key + "\n", v.nsec + "\n", "  " + upper(v.nsec)}) {
        auto result = run_tool({"encode", "nsec"}, {input});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, v.nsec + "\n");
    }
    tool_test::scratch_dir dir;
    const std::string file = dir.write("key", v.private_key + "\n");
    ::chmod(file.c_str(), 0600);
    EXPECT_EQ(run_tool({"encode", "nsec", "--sec-file", file}).out, v.nsec + "\n");

    // A valid key stands on standard input in each run, so the arguments alone are the reason for
    // the refusal. The last list shows that an nsec cannot be written as a URI.
    for (const auto &args :
         std::vector<std::vector<std::string>>{{"encode", "nsec", v.private_key},
                                               {"encode", "nsec", "--pubkey", v.private_key},
                                               {"encode", "nsec", "--uri"}}) {
        auto result = run_tool(args, {v.private_key});
        expect_one_line_error(result);
        expect_not_echoed(result, v.private_key);
    }
    // The inputs are the zero key, an nsec cut from 63 to 62 characters, 63 hex digits, and a
    // valid npub, which is a key of the wrong kind.
    for (const std::string &input :
         {std::string(64, '0'), v.nsec.substr(0, 62), v.public_key.substr(1), v.npub}) {
        auto result = run_tool({"encode", "nsec"}, {input});
        expect_one_line_error(result);
        expect_not_echoed(result, input);
    }
}

TEST(ToolEncode, UsageAndValueErrors) {
    // 6 + 250 gives 256 bytes, one more than the single length byte of a NIP-19 TLV item can
    // state. Without its first character the text has 255 and is accepted below.
    const std::string long_relay = "wss://" + std::string(250, 'r');
    // The lists cover a missing or unknown type, missing fields, options that do not belong to the
    // type, and values out of range. 4294967296 is 2^32, one more than the four bytes of a kind
    // can hold.
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"encode"},
             {"encode", "nrelay", "--pubkey", npub_hex},
             {"encode", "npub"},
             {"encode", "npub", "--pubkey", npub_hex, "--relay", "wss://r"},
             {"encode", "note", "--pubkey", npub_hex},
             {"encode", "naddr", "--pubkey", npub_hex},
             {"encode", "naddr", "--kind", "1"},
             {"encode", "nevent", "--id", npub_hex, "--kind", "4294967296"},
             {"encode", "nevent", "--id", npub_hex, "--kind", "-1"},
             {"encode", "nprofile", "--pubkey", npub_hex, "--relay", long_relay}}) {
        SCOPED_TRACE(args.back());
        expect_one_line_error(run_tool(args));
    }
    // The largest kind, 2^32 - 1, must still pass. Together with the refusal above this fixes the
    // limit from both sides.
    EXPECT_EQ(run_tool({"encode", "nevent", "--id", npub_hex, "--kind", "4294967295"}).status, 0);
    EXPECT_EQ(
        run_tool({"encode", "nprofile", "--pubkey", npub_hex, "--relay", long_relay.substr(1)})
            .status,
        0);
    auto help = run_tool({"encode", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: nostr encode", 0), 0u);
}

TEST(ToolDecode, EveryValidVectorAsOneLineOfJson) {
    std::size_t checked = 0;
    for (const char *group : {"published", "computed"}) {
        for (const cJSON *v : json_cases("nip19-vectors.json", group)) {
            const std::string text = json_string(v, "text");
            SCOPED_TRACE(text);
            // The type decides how the text may be given: an nsec is run once, other texts as an
            // argument, as a URI, in upper case, and on standard input without a line end.
            const bool secret = json_string(v, "type") == "nsec";
            // An nsec only on standard input, never in a URI.
            const std::vector<tool_test::run_result> results =
                secret
                    ? std::vector{run_tool({"decode"}, {text + "\n"})}
                    : std::vector{run_tool({"decode", text}), run_tool({"decode", "nostr:" + text}),
                                  run_tool({"decode", upper(text)}), run_tool({"decode"}, {text})};
            for (const auto &result : results) {
                ASSERT_EQ(result.status, 0) << result.err;
                ASSERT_EQ(lines_of(result.out).size(), 1u);
                auto printed = tool_test::parse(result.out);
                ASSERT_TRUE(printed) << result.out;
                // The comparison ignores the order of object members but not that of array items,
                // so relays have to come in the vector's order. Member names are compared by case.
                EXPECT_TRUE(cJSON_Compare(printed.get(), expected_entity(v).get(), true))
                    << result.out;
            }
            ++checked;
        }
    }
    // The vector with the unknown TLV item counts here though the encoder test skips it, since
    // NIP-19 tells decoders to ignore items they do not know.
    EXPECT_EQ(checked, 17u);
}

TEST(ToolDecode, InvalidTextsAndSecretsInArgumentsAreRefused) {
    for (const cJSON *v : json_cases("nip19-vectors.json", "invalid")) {
        const std::string text = json_string(v, "text");
        SCOPED_TRACE(json_string(v, "why"));
        // The tool takes URIs, which the library's decoder does not.
        if (text.starts_with("nostr:")) continue;
        auto result = run_tool({"decode", text});
        expect_one_line_error(result);
        expect_not_echoed(result, text);
    }
    // An argument can be seen in process lists and shell history, so an nsec is refused there in
    // lower case, in upper case and as a URI. Neither the text nor the decoded hex may appear in
    // the answer.
    for (const std::string &text : {nsec_text, upper(nsec_text), "nostr:" + nsec_text}) {
        auto argument = run_tool({"decode", text});
        expect_one_line_error(argument);
        expect_not_echoed(argument, text);
        expect_not_echoed(argument, nsec_hex);
    }
    // Standard input is the place for an nsec, but as a URI it is refused even there.
    auto uri = run_tool({"decode"}, {"NOSTR:" + nsec_text});
    expect_one_line_error(uri);
    expect_not_echoed(uri, nsec_hex);
    // decode takes one text: two arguments, two lines, and empty input are errors, not a batch or
    // an empty success.
    expect_one_line_error(run_tool({"decode", npub_text, npub_text}));
    expect_one_line_error(run_tool({"decode"}, {npub_text + "\n" + npub_text}));
    expect_one_line_error(run_tool({"decode"}, {""}));
}

TEST(ToolKeys, SecretKeysAreTakenAsNsecAndPublicKeysPrintedAsNpub) {
    for (const auto &v : nip06_vectors()) {
        SCOPED_TRACE(v.npub);
        auto from_nsec = run_tool({"key", "public"}, {v.nsec + "\n"});
        EXPECT_EQ(from_nsec.out, v.public_key + "\n") << from_nsec.err;
        auto npub = run_tool({"key", "public", "--npub"}, {v.private_key + "\n"});
        EXPECT_EQ(npub.out, v.npub + "\n") << npub.err;
        // --npub adds a member to the JSON object, while in plain output the npub takes the place
        // of the hex key.
        auto json = run_tool({"key", "public", "--npub", "--json"}, {v.nsec});
        EXPECT_EQ(json.out,
                  R"({"public_key":")" + v.public_key + R"(","npub":")" + v.npub + "\"}\n");
    }
    const auto &v = nip06_vectors()[0];
    // The key comes from the environment variable here. The fixed time keeps the clock out of the
    // event, so that the run with a key file can be compared with this one.
    auto event =
        run_tool({"event", "--created-at", "1700000000"}, {"", {{"NOSTR_SECRET_KEY", v.nsec}}});
    ASSERT_EQ(event.status, 0) << event.err;
    auto parsed = tool_test::parse(event.out);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(json_string(parsed.get(), "pubkey"), v.public_key);
    tool_test::scratch_dir dir;
    const std::string file = dir.write("key", v.nsec + "\n");
    ::chmod(file.c_str(), 0600);
    auto from_file = run_tool({"event", "--created-at", "1700000000", "--sec-file", file});
    // The whole line is compared, signature included, so the same key and event must give the same
    // signature each time. Random data mixed into the signing would break this test.
    EXPECT_EQ(from_file.out, event.out);
    // A public key where a secret key belongs is refused.
    auto npub_as_secret = run_tool({"key", "public"}, {v.npub});
    expect_one_line_error(npub_as_secret);
}

} // namespace

namespace {

TEST(ToolEventTags, NpubAndNoteInPAndETagsAreWrittenAsHexAndNsecIsRefused) {
    const auto &v = nip06_vectors()[0];
    const std::string note_text = "note1y5crk3j3t3nhylvgjw02nd9let27p6lkqyxpwg3d8pp5uktydaaq7sd95e";
    const std::string note_hex = "25303b46515c67727d88939ea9b4bfcad5e0ebf6010c17222d38434e59646f7a";
    // The input is empty and the key comes from the environment, so the tags are the only thing
    // that differs between the runs below.
    const tool_test::run_options with_key{"", {{"NOSTR_SECRET_KEY", v.private_key}}};
    const std::vector<std::string> common = {"event", "--created-at", "1700000000"};
    // Each call starts from a copy of common, so tags from one run do not carry over to the next.
    auto args_with = [&](std::vector<std::string> tags) {
        std::vector<std::string> args = common;
        for (const std::string &tag : tags)
            args.insert(args.end(), {"--tag", tag});
        return args;
    };
    // The commas part the items of a tag: the first one becomes an array of p, the key and the
    // relay.
    auto by_text = run_tool(
        args_with({"p," + npub_text + ",wss://r", "e," + upper(note_text), "t," + npub_text}),
        with_key);
    auto by_hex = run_tool(
        args_with({"p," + npub_hex + ",wss://r", "e," + note_hex, "t," + npub_text}), with_key);
    ASSERT_EQ(by_text.status, 0) << by_text.err;
    // Equal output means equal IDs and signatures, so the npub and the note were turned into hex
    // before the event was hashed and signed.
    EXPECT_EQ(by_text.out, by_hex.out);
    auto event = tool_test::parse(by_text.out);
    ASSERT_TRUE(event);
    // Only p and e tags are rewritten; the t tag keeps its text.
    const cJSON *tags = cJSON_GetObjectItemCaseSensitive(event.get(), "tags");
    // Tag 0, item 1 is the value after the name p; the output keeps the tags in the order given.
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetArrayItem(cJSON_GetArrayItem(tags, 0), 1)),
                 npub_hex.c_str());
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetArrayItem(cJSON_GetArrayItem(tags, 2), 1)),
                 npub_text.c_str());

    // An nsec is refused in an x tag too, where other texts are left alone, because a signed event
    // is made to be published. The last two texts look like a key and a note but do not decode,
    // and are refused rather than written as they are.
    for (const std::string &tag : {"x," + nsec_text, "p," + upper(nsec_text),
                                   std::string("p,npub1xyz"), "e," + note_text + "x"}) {
        auto refused = run_tool(args_with({tag}), with_key);
        expect_one_line_error(refused);
        expect_not_echoed(refused, nsec_text);
    }
}

} // namespace
