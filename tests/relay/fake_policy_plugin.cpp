// A write-policy plugin for the tests: reads request lines and answers each as
// its first argument says.
//   accept | reject | shadow   that action for every event (reject says "blocked: no")
//   silent                      reads and never answers
//   slow MS                     accepts each event MS milliseconds after reading it
//   exit-after N                accepts N events, then exits
//   noise                       before each answer, lines that are not answers
//   reject-content TEXT         rejects events whose content is TEXT, accepts the rest
//   by-content                  the content says: "reject", "shadow", "silent" (no
//                               answer), anything else is accepted
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include <cjson/cJSON.h>

namespace {

struct request {
    std::string id;
    std::string content;
};

bool read_request(const std::string &line, request &out) {
    cJSON *root = cJSON_Parse(line.c_str());
    if (root == nullptr) return false;
    const cJSON *event = cJSON_GetObjectItemCaseSensitive(root, "event");
    const cJSON *id = cJSON_GetObjectItemCaseSensitive(event, "id");
    const cJSON *content = cJSON_GetObjectItemCaseSensitive(event, "content");
    const cJSON *type = cJSON_GetObjectItemCaseSensitive(root, "type");
    const bool ok = cJSON_IsString(id) && cJSON_IsString(type) &&
                    std::strcmp(type->valuestring, "new") == 0 &&
                    cJSON_GetObjectItemCaseSensitive(root, "receivedAt") != nullptr &&
                    cJSON_GetObjectItemCaseSensitive(root, "sourceType") != nullptr;
    if (ok) {
        out.id = id->valuestring;
        out.content = cJSON_IsString(content) ? content->valuestring : "";
    }
    cJSON_Delete(root);
    return ok;
}

void answer(const std::string &id, const char *action, const char *msg) {
    std::cout << R"({"id":")" << id << R"(","action":")" << action << R"(","msg":")" << msg
              << "\"}\n"
              << std::flush;
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "accept";
    const std::string arg = argc > 2 ? argv[2] : "";
    long count = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        request r;
        if (!read_request(line, r)) {
            std::cerr << "fake plugin: not a request: " << line << "\n";
            return 3;
        }
        ++count;
        if (mode == "silent" || (mode == "by-content" && r.content == "silent")) continue;
        if (mode == "slow")
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(arg.c_str())));
        if (mode == "noise") {
            std::cout << "not json\n"
                      << R"({"id":"00","action":"accept"})"
                      << "\n"
                      << R"({"id":")" << std::string(64, 'f') << R"(","action":"accept"})"
                      << "\n";
        }
        if (mode == "reject" || (mode == "by-content" && r.content == "reject"))
            answer(r.id, "reject", "blocked: no");
        else if (mode == "shadow" || (mode == "by-content" && r.content == "shadow"))
            answer(r.id, "shadowReject", "");
        else if (mode == "reject-content" && r.content == arg)
            answer(r.id, "reject", "blocked: not that");
        else
            answer(r.id, "accept", "");
        if (mode == "exit-after" && count >= std::atol(arg.c_str())) return 0;
    }
    return 0;
}
