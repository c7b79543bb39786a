// The relay listens on the address it is given and no other: the kernel's
// table of listening sockets shows the port on 127.0.0.1 alone.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "embedded_relay.hpp"

namespace {

using namespace tool_test;

// The local addresses (hex, as the table writes them) of the sockets
// listening on port in /proc/net/tcp or tcp6.
std::vector<std::string> listening_on(const char *table, int port) {
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", static_cast<unsigned>(port));
    std::ifstream in(table);
    std::vector<std::string> found;
    std::string line;
    std::getline(in, line); // the heading
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0)
            found.push_back(local.substr(0, local.size() - 5));
    }
    return found;
}

TEST(RelayListen, AnIpv4AddressIsTheOnlyOneListenedOn) {
    embedded_relay relay;
    ASSERT_NE(relay.port(), 0);
    EXPECT_EQ(listening_on("/proc/net/tcp", relay.port()), std::vector<std::string>{"0100007F"});
    EXPECT_TRUE(listening_on("/proc/net/tcp6", relay.port()).empty());
}

} // namespace
