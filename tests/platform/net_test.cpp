// One UDP datagram to a real socket on the loopback address.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.hpp"
#include "test_util.hpp"
#include "udp_receiver.hpp"

namespace {

using testutil::UDPReceiver;

TEST(SendUDP, DeliversOneDatagramExactly) {
  UDPReceiver r;
  ASSERT_TRUE(r.ok());
  const std::string payload("/cmd\0\0\0\0,s\0\0Go+ \xC3\xA9\0\0\0", 20);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    ASSERT_OK(platform::sendUDP(host, r.port(), payload));
    EXPECT_EQ(r.receive(), payload);
  }
}

TEST(SendUDP, FailsForABadPortOrHost) {
  auto bad = platform::sendUDP("127.0.0.1", 70000, "x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "resolve udp 127.0.0.1:70000: invalid port");
  auto unknown = platform::sendUDP("no-such-host.invalid", 8000, "x");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message().rfind("resolve udp no-such-host.invalid:8000: ", 0), 0u)
      << unknown.error().message();
}

}  // namespace
