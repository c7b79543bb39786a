// The document fetched with libcurl: one GET over HTTPS, nothing followed,
// nothing remembered between requests.
#include "nip005/nip005.hpp"

#if NOSTR_WITH_CURL

#include <cstdlib>
#include <memory>

#include <curl/curl.h>

#include "nostr/nostr_common.h"
#include "nostr/nostr_version.h"

namespace nostr::detail::nip05 {
namespace {

constexpr int transport_failed = -1;

// curl_global_init must not race with itself or with curl_easy_init on every
// libcurl build, so it runs once, under the guard of a function-local static.
// It is never undone: another thread may be in the middle of a fetch
// whenever the library is shut down.
bool curl_ready() noexcept {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

struct easy_deleter {
    void operator()(CURL *handle) const noexcept { curl_easy_cleanup(handle); }
};
using easy_ptr = std::unique_ptr<CURL, easy_deleter>;

// Returning less than size makes libcurl stop with CURLE_WRITE_ERROR.
size_t write_body(char *data, size_t size, size_t count, void *body) noexcept {
    const size_t len = size * count;
    return nostr_nip05_body_append(static_cast<nostr_nip05_body *>(body), data, len) ==
                   NOSTR_SUCCESS
               ? len
               : 0;
}

template <class T> bool set(CURL *handle, CURLoption option, T value) noexcept {
    return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

// A variable of the environment that names a path; null when unset or empty.
const char *path_variable(const char *name) noexcept {
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Why a transfer failed, by the kind of failure, with libcurl's own words.
void describe_failure(nostr_nip05_body *body, CURLcode rc, const char *words) noexcept {
    const char *what = "the request failed";
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
        what = "host name not found (DNS)";
        break;
    case CURLE_COULDNT_CONNECT:
        what = "cannot connect";
        break;
    case CURLE_OPERATION_TIMEDOUT:
        what = "timed out";
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
        what = "certificate not trusted";
        break;
    case CURLE_SSL_CONNECT_ERROR:
        what = "TLS handshake failed";
        break;
    case CURLE_FILESIZE_EXCEEDED:
        what = "the response is larger than the limit";
        break;
    default:
        break;
    }
    describe_fetch(body, "%s: %s", what, *words != '\0' ? words : curl_easy_strerror(rc));
}

int curl_fetch(void *, const char *url, const nostr_nip05_options *options,
               nostr_nip05_body *body) noexcept {
    if (!curl_ready()) return transport_failed;
    // Declared before the handle, which may write to it until it goes.
    char words[CURL_ERROR_SIZE] = "";
    easy_ptr easy{curl_easy_init()};
    if (!easy) return transport_failed;
    CURL *h = easy.get();
    const auto max_bytes = static_cast<curl_off_t>(options->max_response_bytes);
    // libcurl reads neither variable itself; OpenSSL's default trust, which
    // wss:// connections use, does.
    const char *cert_file = options->ca_file != nullptr ? nullptr : path_variable("SSL_CERT_FILE");
    const char *cert_dir = options->ca_file != nullptr ? nullptr : path_variable("SSL_CERT_DIR");
    // Each setting is a safety property: a libcurl that refuses one is not used.
    const bool configured =
        set(h, CURLOPT_URL, url) && set(h, CURLOPT_PROTOCOLS_STR, "https") &&
        set(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") && set(h, CURLOPT_FOLLOWLOCATION, 0L) &&
        set(h, CURLOPT_SSL_VERIFYPEER, 1L) && set(h, CURLOPT_SSL_VERIFYHOST, 2L) &&
        set(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
        (options->ca_file == nullptr || set(h, CURLOPT_CAINFO, options->ca_file)) &&
        (cert_file == nullptr || set(h, CURLOPT_CAINFO, cert_file)) &&
        (cert_dir == nullptr || set(h, CURLOPT_CAPATH, cert_dir)) &&
        set(h, CURLOPT_ERRORBUFFER, words) &&
        set(h, CURLOPT_CONNECTTIMEOUT_MS, options->connect_timeout_ms) &&
        set(h, CURLOPT_TIMEOUT_MS, options->timeout_ms) &&
        // Without it a time-out during name resolution would raise SIGALRM in
        // whichever thread the process picks.
        set(h, CURLOPT_NOSIGNAL, 1L) && set(h, CURLOPT_MAXFILESIZE_LARGE, max_bytes) &&
        set(h, CURLOPT_USERAGENT, "libnostr/" NOSTR_VERSION_STRING) &&
        set(h, CURLOPT_HTTPGET, 1L) && set(h, CURLOPT_WRITEFUNCTION, write_body) &&
        set(h, CURLOPT_WRITEDATA, static_cast<void *>(body));
    if (!configured) {
        describe_fetch(body, "libcurl refused a setting");
        return transport_failed;
    }
    // No cookie file and no Accept-Encoding are set: no cookies are sent or
    // kept, and the body arrives as it is counted against the limit.
    if (const CURLcode rc = curl_easy_perform(h); rc != CURLE_OK) {
        describe_failure(body, rc, words);
        return transport_failed;
    }
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return transport_failed;
    const char *location = nullptr;
    if (status >= 300 && status < 400 &&
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr)
        describe_fetch(body, "HTTP status %ld, a redirect to %.160s (redirects are not followed)",
                       status, location);
    return static_cast<int>(status);
}

} // namespace

nostr_nip05_fetch_fn library_fetch() noexcept {
    return curl_fetch;
}

} // namespace nostr::detail::nip05

#else

nostr_nip05_fetch_fn nostr::detail::nip05::library_fetch() noexcept {
    return nullptr;
}

#endif
