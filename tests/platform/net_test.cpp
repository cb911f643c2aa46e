// One UDP datagram to a real socket on the loopback address.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <string>

#include "platform/platform.hpp"
#include "test_util.hpp"

namespace {

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void closeSocket(Socket s) { ::closesocket(s); }
#else
using Socket = int;
const Socket kNoSocket = -1;
void closeSocket(Socket s) { ::close(s); }
#endif

// A UDP socket bound to 127.0.0.1 on a free port.
class Receiver {
 public:
  Receiver() {
#ifdef _WIN32
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
#endif
    s_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(s_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Receiver() {
    if (s_ != kNoSocket) closeSocket(s_);
#ifdef _WIN32
    ::WSACleanup();
#endif
  }
  bool ok() const { return s_ != kNoSocket && port_ != 0; }
  int port() const { return port_; }

  /// The next datagram, or nullopt when none comes within the time limit.
  std::optional<std::string> receive(int seconds = 10) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s_, &set);
    timeval tv{seconds, 0};
    if (::select(static_cast<int>(s_) + 1, &set, nullptr, nullptr, &tv) <= 0) return std::nullopt;
    char buf[65536];
    int n = static_cast<int>(::recv(s_, buf, sizeof buf, 0));
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
  }

 private:
  Socket s_ = kNoSocket;
  int port_ = 0;
};

TEST(SendUdp, DeliversOneDatagramExactly) {
  Receiver r;
  ASSERT_TRUE(r.ok());
  const std::string payload("/cmd\0\0\0\0,s\0\0Go+ \xC3\xA9\0\0\0", 20);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    ASSERT_OK(platform::sendUdp(host, r.port(), payload));
    EXPECT_EQ(r.receive(), payload);
  }
}

TEST(SendUdp, FailsForABadPortOrHost) {
  auto bad = platform::sendUdp("127.0.0.1", 70000, "x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "resolve udp 127.0.0.1:70000: invalid port");
  auto unknown = platform::sendUdp("no-such-host.invalid", 8000, "x");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message().rfind("resolve udp no-such-host.invalid:8000: ", 0), 0u)
      << unknown.error().message();
}

}  // namespace
