// A write-policy plugin that accepts every event: what the relay's plugin
// path costs, without a policy's own work. The request lines read at once are
// answered with one write.
#include <unistd.h>

#include <cerrno>
#include <string>

#include <cjson/cJSON.h>

namespace {

bool write_all(const std::string &out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(1, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

int main() {
    std::string pending, out;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t at = 0;
        for (std::size_t nl; (nl = pending.find('\n', at)) != std::string::npos; at = nl + 1) {
            cJSON *request = cJSON_ParseWithLength(pending.data() + at, nl - at);
            const cJSON *event = cJSON_GetObjectItemCaseSensitive(request, "event");
            const char *id = cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(event, "id"));
            if (id != nullptr)
                out.append("{\"id\":\"").append(id).append("\",\"action\":\"accept\"}\n");
            cJSON_Delete(request);
        }
        pending.erase(0, at);
        if (!out.empty() && !write_all(out)) return 1;
        out.clear();
    }
}
