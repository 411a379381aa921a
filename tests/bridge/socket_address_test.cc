/*
 * Checks parse_socket_address, format_socket_address and format_ip_address. Text of the form
 * address:port, with IPv6 in brackets, is read into a sockaddr_storage and written back in
 * canonical form. Non-IP families format as empty text, and every other shape of input is refused.
 */
#include "core/transport/socket_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::transport {
namespace {

TEST(SocketAddress, ReadsAndWritesBothFamilies) {
  struct Case {
    std::string text;
    std::string ip;
  };
  // Ports 0 and 65535 mark both ends of the accepted range; each text here is already canonical,
  // so writing it back must reproduce it exactly.
  const Case cases[] = {
      {"10.77.0.1:47820", "10.77.0.1"},
      {"192.168.1.20:0", "192.168.1.20"},
      {"[fd00::1]:65535", "fd00::1"},
      {"[fd12:3456:789a::7]:47820", "fd12:3456:789a::7"},
  };
  for (const Case& c : cases) {
    const auto address = parse_socket_address(c.text);
    ASSERT_TRUE(address.has_value()) << c.text;
    EXPECT_EQ(format_socket_address(*address), c.text);
    EXPECT_EQ(format_ip_address(*address), c.ip);
  }
  // The text written back is the canonical form, not the one that was read.
  const auto expanded = parse_socket_address("[fd00:0:0:0:0:0:0:1]:80");
  ASSERT_TRUE(expanded.has_value());
  EXPECT_EQ(format_ip_address(*expanded), "fd00::1");
  EXPECT_EQ(format_socket_address(*expanded), "[fd00::1]:80");

  // An otherwise zeroed storage of family AF_UNIX; both formatters return empty text for it rather
  // than failing.
  const sockaddr_storage unix_family{.ss_family = AF_UNIX, .__ss_padding = {}, .__ss_align = 0};
  EXPECT_EQ(format_socket_address(unix_family), "");
  EXPECT_EQ(format_ip_address(unix_family), "");
}

TEST(SocketAddress, RefusesAnythingElse) {
  // Refused here: a missing or empty port, ports above 65535, a signed port, short or zero-padded
  // IPv4, surrounding spaces, host names, unbracketed IPv6, a bracket without colon and port, and
  // IPv4 in brackets.
  const std::vector<std::string> refused{
      "",           "10.77.0.1",     "10.77.0.1:",    "10.77.0.1:65536", "10.77.0.1:+80",
      "10.77:80",   "010.77.0.1:80", "10.77.0.1:80 ", " 10.77.0.1:80",   "host:80",
      "fd00::1:80", "[fd00::1]",     "[fd00::1]80",   "[10.77.0.1]:80",  "10.77.0.1:123456",
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_socket_address(text).has_value()) << text;
}

}  // namespace
}  // namespace tw::transport
