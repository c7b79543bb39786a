// Uses every part of nostr/nostr.hpp in a translation unit compiled with
// -fno-exceptions, and checks the results against published values.
#include <cstdio>
#include <string_view>

#include "nostr/nostr.hpp"

namespace {

// Runs the C++ wrapper through hashing, encoding, key, event, NIP-19 and relay-side calls, and
// turns the outcome into an exit code. With exceptions off, the wrapper's results are tested as
// optionals or through their conversion to bool before they are used. Each group of checks reports
// through one shared failure counter, which main reads at the end. The library object in main must
// be constructed first and stay alive while the groups run.
int failures = 0;

// Records a failure and carries on, so one run can report several broken parts. A caller that
// needs the value afterwards has to return by itself.
void check(bool ok, const char *what) {
    if (!ok) {
        std::printf("FAIL: %s\n", what);
        ++failures;
    }
}

// NIP-06 test vector 1.
constexpr std::string_view mnemonic =
    "leader monkey parrot ring guide accident before fence cannon height naive bean";
constexpr std::string_view private_hex =
    "7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a";
constexpr std::string_view public_hex =
    "17162c921dc4d2518f9a101db33695df1afb56ab82f5ff3e5da6eec3ca5cd917";

void check_bytes() {
    // FIPS 180 "abc".
    check(nostr::to_hex(nostr::sha256(nostr::byte_view("abc"))) ==
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
          "sha256");
    // Only the first 8 bytes of the digest, 16 hex digits, are compared.
    check(nostr::to_hex(nostr::sha512(nostr::byte_view("abc"))).starts_with("ddaf35a193617aba"),
          "sha512");
    // RFC 4231 test case 2.
    check(nostr::to_hex(nostr::hmac_sha256(nostr::byte_view("Jefe"),
                                           nostr::byte_view("what do ya want for nothing?"))) ==
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
          "hmac_sha256");
    check(nostr::to_hex(nostr::hmac_sha512(nostr::byte_view("Jefe"),
                                           nostr::byte_view("what do ya want for nothing?")))
              .starts_with("164b7a7bfcf819e2"),
          "hmac_sha512");
    // RFC 4648.
    check(nostr::to_base64(nostr::byte_view("foob")) == "Zm9vYg==", "to_base64");
    // Four bytes encode as one full group of three plus one left over, hence the two padding
    // characters; decoding has to drop them and give back exactly 4 bytes.
    const auto decoded = nostr::from_base64("Zm9vYg==");
    check(decoded && decoded->size() == 4 && (*decoded)[3] == 'b', "from_base64");
    const auto bytes = nostr::from_hex("00ff");
    check(bytes && bytes->size() == 2 && (*bytes)[1] == 0xff, "from_hex");
    // The length is even, so it is the non-hex digit g that must cause the refusal.
    check(!nostr::from_hex("0g"), "from_hex refusal");
}

void check_keys_and_events() {
    const auto keys = nostr::nip06::key(mnemonic);
    check(keys && nostr::to_hex(keys->private_key) == private_hex &&
              nostr::to_hex(keys->public_key) == public_hex,
          "nip06::key");
    // The checks below dereference keys, so they cannot run without it. The failure is already
    // counted above.
    if (!keys) return;

    // Giving the size as a template argument yields a fixed 32-byte array, the type the key
    // functions take, whereas the plain from_hex above returns a run-time size.
    const auto secret = nostr::from_hex<32>(private_hex);
    check(secret && nostr::is_private_key(*secret), "is_private_key");
    const auto pub = nostr::public_key(keys->private_key);
    check(pub && *pub == keys->public_key, "public_key");
    const auto hash = nostr::sha256(nostr::byte_view("message"));
    const auto signature = nostr::sign(keys->private_key, hash);
    check(signature && nostr::verify(*signature, hash, keys->public_key), "sign and verify");
    // The key is paired with its own public key, and only success is checked, not the secret's
    // value.
    const auto secret_ab = nostr::shared_secret(keys->private_key, keys->public_key);
    check(secret_ab.has_value(), "shared_secret");
    check(nostr::mnemonic_from_entropy(nostr::bytes<16>{}).has_value(), "mnemonic_from_entropy");

    auto tags = nostr::json::parse(R"([["t","nostr"]])");
    auto event =
        nostr::create_event(keys->private_key, 1, "no exceptions", tags->get(), 1700000000);
    // The && chain tests that the event exists before any member is called on it.
    check(event && event->validate() && event->validate_structure() && event->verify_signature(),
          "create_event validates");
    if (!event) return;
    check(event->pubkey() == public_hex && event->content() == "no exceptions", "event members");
    const nostr::json_text text = event->print_unformatted();
    // Round trip: the printed text is parsed again, and an unchanged ID and signature show that
    // both survive serialization.
    auto parsed = nostr::event::parse(text.view());
    check(parsed && parsed->id() == event->id() && parsed->sig() == event->sig(), "event::parse");
    check(event->print() &&
              nostr::validate_event(event->get()).message() == std::string_view("Success"),
          "print and validate_event");
}

void check_nip19() {
    const auto pub = nostr::from_hex<32>(public_hex);
    if (!pub) return;
    // NIP-06 test vector 1's npub.
    const auto npub = nostr::nip19::encode(nostr::nip19::npub{*pub});
    check(npub == "npub1zutzeysacnf9rru6zqwmxd54mud0k44tst6l70ja5mhv8jjumytsd2x7nu",
          "nip19 encode");
    // If encoding failed, value_or leaves a bare "nostr:", so this becomes a failed check instead
    // of a read from an empty optional.
    const auto back = nostr::nip19::decode_uri("nostr:" + npub.value_or(""));
    check(back && std::get<nostr::nip19::npub>(*back).public_key == *pub, "nip19 decode_uri");
    // The public key's 32 bytes serve as filler for two fields here. The check asks only that the
    // encoded text decodes again, not that the fields match.
    const auto event = nostr::nip19::encode(nostr::nip19::nevent{*pub, {"wss://r"}, *pub, 1});
    check(event && nostr::nip19::decode(*event).has_value(), "nip19 nevent");
}

// Covers subscription matching, message parsing and building, and proof of work. The expected
// difficulty of 21 counts leading zero bits: the ID starts with five zero hex digits, 20 bits, and
// the next digit, 6, is 0110 in binary and adds one more.
void check_relay_side() {
    nostr::subscription_index index;
    auto filters = nostr::json::parse(R"([{"kinds":[1]}])");
    auto event = nostr::json::parse(R"({"kind":1})");
    // Evaluation order matters: add must have registered "s" before matching_keys is asked, and &&
    // guarantees it. The event carries nothing but a kind, which is all this filter tests.
    check(index && filters && event && index.add("s", filters->get()).ok() &&
              index.matching_keys(event->get()) == std::vector<std::string>{"s"},
          "subscription index");
    auto req = nostr::message::parse(R"(["REQ","s",{"kinds":[1]}])", nostr::sender::client);
    check(req && req.type() == nostr::message_type::req && req.subscription_id() == "s",
          "message parse");
    check(nostr::to_client::eose("s").view() == R"(["EOSE","s"])", "message build");
    // NIP-13's example ID.
    check(nostr::nip13::difficulty(
              "000006d8c378af1779d2feebc7603a125d99eca0ccf1085959b307f64e5dd358") == 21,
          "pow difficulty");
}

} // namespace

int main() {
    check(nostr::version() == NOSTR_VERSION_STRING, "version");
    nostr::library library;
    check(static_cast<bool>(library), "library");
    // The groups are skipped if the library did not start. The check above has then already
    // counted a failure, so the program still exits with 1.
    if (library) {
        check_bytes();
        check_keys_and_events();
        check_nip19();
        check_relay_side();
    }
    std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks failed");
    return failures == 0 ? 0 : 1;
}
