// Winsock must come before <windows.h>.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

using win::narrow;
using win::widen;

// SIO_UDP_CONNRESET, from mswsock.h: whether an ICMP refusal is reported on the socket.
constexpr DWORD kSioUDPConnReset = IOC_IN | IOC_VENDOR | 12;

// The system's text for a Winsock error code, without its line end.
std::string wsaText(int code) {
  wchar_t* buf = nullptr;
  DWORD len = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text = len && buf ? narrow(std::wstring_view(buf, len)) : "error " + std::to_string(code);
  if (buf) ::LocalFree(buf);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

// Winsock is started once per process and left running until exit.
int startWinsock() {
  static std::once_flag once;
  static int rc = 0;
  std::call_once(once, [] {
    WSADATA data;
    rc = ::WSAStartup(MAKEWORD(2, 2), &data);
  });
  return rc;
}

struct AddrInfoFree {
  ADDRINFOW* list = nullptr;
  ~AddrInfoFree() {
    if (list) ::FreeAddrInfoW(list);
  }
};

// Unconnected on purpose: a connected UDP socket reports an earlier ICMP
// "port unreachable" as a failure of a later call, and a console that is not
// listening yet must not make sends fail.
class WinUDPSocket final : public UDPSocket {
 public:
  WinUDPSocket(SOCKET s, const sockaddr* addr, int len, std::string dest)
      : s_(s), len_(len), dest_(std::move(dest)) {
    std::memcpy(&addr_, addr, static_cast<size_t>(len));
  }
  ~WinUDPSocket() override { ::closesocket(s_); }

  base::Result<void> send(std::string_view bytes) override {
    int n = ::sendto(s_, bytes.data(), static_cast<int>(bytes.size()), 0,
                     reinterpret_cast<const sockaddr*>(&addr_), len_);
    if (n == SOCKET_ERROR) return base::fail("write udp " + dest_ + ": " + wsaText(::WSAGetLastError()));
    if (static_cast<size_t>(n) != bytes.size()) return base::fail("write udp " + dest_ + ": short write");
    return {};
  }

 private:
  SOCKET s_;
  sockaddr_storage addr_{};
  int len_;
  std::string dest_;
};

}  // namespace

base::Result<std::unique_ptr<UDPSocket>> openUDP(std::string_view host, std::int64_t port) {
  const std::string dest = std::string(host) + ":" + std::to_string(port);
  if (port < 0 || port > 65535) return base::fail("resolve udp " + dest + ": invalid port");
  if (int rc = startWinsock(); rc != 0) return base::fail("dial udp " + dest + ": " + wsaText(rc));

  // "[::1]" is how an IPv6 literal is written beside a port; the resolver wants it bare.
  std::string_view node = host;
  if (node.size() >= 2 && node.front() == '[' && node.back() == ']') node = node.substr(1, node.size() - 2);
  const std::wstring wnode = widen(node);
  const std::wstring wservice = std::to_wstring(port);

  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  hints.ai_flags = AI_NUMERICSERV;
  AddrInfoFree res;
  // An empty host means this machine, as the loopback address.
  int rc = ::GetAddrInfoW(wnode.empty() ? nullptr : wnode.c_str(), wservice.c_str(), &hints, &res.list);
  if (rc != 0) return base::fail("resolve udp " + dest + ": " + wsaText(rc));

  // A name with both kinds of address goes to its IPv4 address first, where
  // consoles listen.
  ADDRINFOW* chosen = nullptr;
  for (ADDRINFOW* a = res.list; a && !chosen; a = a->ai_next)
    if (a->ai_family == AF_INET) chosen = a;
  if (!chosen) chosen = res.list;
  if (!chosen || chosen->ai_addrlen > sizeof(sockaddr_storage))
    return base::fail("resolve udp " + dest + ": no address");

  SOCKET s = ::socket(chosen->ai_family, chosen->ai_socktype, chosen->ai_protocol);
  if (s == INVALID_SOCKET) return base::fail("dial udp " + dest + ": " + wsaText(::WSAGetLastError()));
  // Windows also records a refusal against an unconnected socket unless told not to.
  BOOL reportReset = FALSE;
  DWORD unused = 0;
  ::WSAIoctl(s, kSioUDPConnReset, &reportReset, sizeof reportReset, nullptr, 0, &unused, nullptr, nullptr);
  return std::unique_ptr<UDPSocket>(
      new WinUDPSocket(s, chosen->ai_addr, static_cast<int>(chosen->ai_addrlen), dest));
}

base::Result<void> sendUDP(std::string_view host, std::int64_t port, std::string_view bytes) {
  auto sock = openUDP(host, port);
  if (!sock) return base::fail(sock.error());
  return (*sock)->send(bytes);
}

}  // namespace platform
