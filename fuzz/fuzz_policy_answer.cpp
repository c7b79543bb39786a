// Answer lines from a write-policy plugin, which is outside code. An accepted
// line names a 64-digit lowercase id and one of the three actions, and the
// answer written out again reads back the same; a line with anything but
// white space after its object is refused.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "nip001/canonical/canonical_sinks.hpp"
#include "nip001/canonical/canonical_writer.hpp"
#include "relay/policy_plugin.hpp"

using nostr::detail::relay::parse_policy_answer;
using nostr::detail::relay::policy_action;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    const auto answer = parse_policy_answer(line);
    if (!answer) return 0;
    FUZZ_REQUIRE(answer->id.size() == 64);
    for (const char c : answer->id)
        FUZZ_REQUIRE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    FUZZ_REQUIRE(!parse_policy_answer(std::string(line) + " x"));

    const char *action = answer->verdict.action == policy_action::accept   ? "accept"
                         : answer->verdict.action == policy_action::reject ? "reject"
                                                                           : "shadowReject";
    nostr::detail::string_sink again;
    again.text = R"({"id":")" + answer->id + R"(","action":")" + action + R"(","msg":")";
    nostr::detail::write_escaped(answer->verdict.msg, again);
    again.text += "\"}";
    const auto reread = parse_policy_answer(again.text);
    FUZZ_REQUIRE(reread && reread->id == answer->id &&
                 reread->verdict.action == answer->verdict.action &&
                 reread->verdict.msg == answer->verdict.msg);
    return 0;
}
