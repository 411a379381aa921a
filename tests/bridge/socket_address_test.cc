#include "core/bridge/socket_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::bridge {
namespace {

TEST(SocketAddress, ReadsAndWritesBothFamilies) {
  for (const std::string text :
       {"10.77.0.1:47820", "192.168.1.20:0", "[fd00::1]:65535", "[fd12:3456:789a::7]:47820"}) {
    const auto address = parse_socket_address(text);
    ASSERT_TRUE(address.has_value()) << text;
    EXPECT_EQ(format_socket_address(*address), text);
  }
}

TEST(SocketAddress, RefusesAnythingElse) {
  const std::vector<std::string> refused{
      "",           "10.77.0.1",     "10.77.0.1:",    "10.77.0.1:65536", "10.77.0.1:+80",
      "10.77:80",   "010.77.0.1:80", "10.77.0.1:80 ", " 10.77.0.1:80",   "host:80",
      "fd00::1:80", "[fd00::1]",     "[fd00::1]80",   "[10.77.0.1]:80",  "10.77.0.1:123456",
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_socket_address(text).has_value()) << text;
}

}  // namespace
}  // namespace tw::bridge
