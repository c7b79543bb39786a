/*
 * Decides whether a command-line word can be used as a relay URL, and otherwise builds the message
 * saying what to type. relay_url tries the accepted forms first and looks for the likely mistake
 * only once they have failed, so error is written only on failure. relay_urls applies it to a list
 * in order.
 */
#include "relay_url.hpp"

#include "cli.hpp"
#include "terminal_text.hpp"

namespace nostr_tool {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool is_host_name(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.front() == '-') return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-'))
            return false;
    return true;
}

} // namespace

std::optional<std::string> relay_url(std::string_view text, std::string &error) {
    std::string shown = "'";
    if (looks_like_secret_key(text))
        shown = shown_argument(text);
    else
        shown.append(terminal_text(text, 200)).append("'");
    for (const std::string_view scheme : {"ws://", "wss://"})
        if (starts_with(text, scheme)) {
            // A scheme with nothing after it leaves the loop and, having no host, ends at the last
            // message below.
            if (text.size() == scheme.size()) break;
            return std::string(text);
        }
    if (is_host_name(text)) return "wss://" + std::string(text);
    const std::size_t colon = text.find("://");
    if (starts_with(text, "http://") || starts_with(text, "https://")) {
        const bool tls = text[4] == 's';
        error = shown + " is a web address; a relay's is " + (tls ? "wss://" : "ws://") +
                terminal_text(text.substr(colon + 3), 200);
    } else if (colon == std::string_view::npos && text.find(':') != std::string_view::npos &&
               !looks_like_secret_key(text)) {
        const std::string host_port = terminal_text(text, 200);
        error =
            shown + " needs a scheme: ws://" + host_port + " (or wss://" + host_port + " for TLS)";
    } else {
        error = shown + " is not a relay URL (ws://HOST[:PORT] or wss://HOST[:PORT])";
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> relay_urls(const std::vector<std::string_view> &texts,
                                                   std::string &error) {
    std::vector<std::string> urls;
    for (const std::string_view text : texts) {
        std::optional<std::string> url = relay_url(text, error);
        // URLs already accepted are dropped too; an empty list gives an empty vector, not a
        // failure.
        if (!url) return std::nullopt;
        urls.push_back(std::move(*url));
    }
    return urls;
}

} // namespace nostr_tool
