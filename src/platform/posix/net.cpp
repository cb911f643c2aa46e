#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/platform.hpp"

namespace platform {
namespace {

struct AddrInfoFree {
  addrinfo* list = nullptr;
  ~AddrInfoFree() {
    if (list) ::freeaddrinfo(list);
  }
};

std::string errnoText(int e) { return std::generic_category().message(e); }

// Unconnected on purpose: a connected UDP socket reports an earlier ICMP
// "port unreachable" as a failure of the next send, and a console that is not
// listening yet must not make sends fail.
class PosixUDPSocket final : public UDPSocket {
 public:
  PosixUDPSocket(int fd, const sockaddr* addr, socklen_t len, std::string dest)
      : fd_(fd), len_(len), dest_(std::move(dest)) {
    std::memcpy(&addr_, addr, len);
  }
  ~PosixUDPSocket() override { ::close(fd_); }

  base::Result<void> send(std::string_view bytes) override {
    ssize_t n;
    do {
      n = ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&addr_), len_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return base::fail("write udp " + dest_ + ": " + errnoText(errno));
    if (static_cast<size_t>(n) != bytes.size()) return base::fail("write udp " + dest_ + ": short write");
    return {};
  }

 private:
  int fd_;
  sockaddr_storage addr_{};
  socklen_t len_;
  std::string dest_;
};

}  // namespace

base::Result<std::unique_ptr<UDPSocket>> openUDP(std::string_view host, std::int64_t port) {
  const std::string dest = std::string(host) + ":" + std::to_string(port);
  if (port < 0 || port > 65535) return base::fail("resolve udp " + dest + ": invalid port");

  // "[::1]" is how an IPv6 literal is written beside a port; the resolver wants it bare.
  std::string node(host);
  if (node.size() >= 2 && node.front() == '[' && node.back() == ']') node = node.substr(1, node.size() - 2);
  const std::string service = std::to_string(port);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_NUMERICSERV;
  AddrInfoFree res;
  // An empty host means this machine, as the loopback address.
  int rc = ::getaddrinfo(node.empty() ? nullptr : node.c_str(), service.c_str(), &hints, &res.list);
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? errnoText(errno) : ::gai_strerror(rc);
    return base::fail("resolve udp " + dest + ": " + why);
  }

  // A name with both kinds of address goes to its IPv4 address first, where
  // consoles listen.
  addrinfo* chosen = nullptr;
  for (addrinfo* a = res.list; a && !chosen; a = a->ai_next)
    if (a->ai_family == AF_INET) chosen = a;
  if (!chosen) chosen = res.list;
  if (!chosen || chosen->ai_addrlen > sizeof(sockaddr_storage))
    return base::fail("resolve udp " + dest + ": no address");

  int fd = ::socket(chosen->ai_family, chosen->ai_socktype | SOCK_CLOEXEC, chosen->ai_protocol);
  if (fd < 0) return base::fail("dial udp " + dest + ": " + errnoText(errno));
  return std::unique_ptr<UDPSocket>(new PosixUDPSocket(fd, chosen->ai_addr, chosen->ai_addrlen, dest));
}

base::Result<void> sendUDP(std::string_view host, std::int64_t port, std::string_view bytes) {
  auto sock = openUDP(host, port);
  if (!sock) return base::fail(sock.error());
  return (*sock)->send(bytes);
}

}  // namespace platform
