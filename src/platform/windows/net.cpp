// Winsock must come before <windows.h>.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <mutex>
#include <string>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

using win::narrow;
using win::widen;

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

struct SocketCloser {
  SOCKET s = INVALID_SOCKET;
  ~SocketCloser() {
    if (s != INVALID_SOCKET) ::closesocket(s);
  }
};

struct AddrInfoFree {
  ADDRINFOW* list = nullptr;
  ~AddrInfoFree() {
    if (list) ::FreeAddrInfoW(list);
  }
};

}  // namespace

base::Result<void> sendUdp(std::string_view host, std::int64_t port, std::string_view bytes) {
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
  if (!chosen) return base::fail("resolve udp " + dest + ": no address");

  SocketCloser sock;
  sock.s = ::socket(chosen->ai_family, chosen->ai_socktype, chosen->ai_protocol);
  if (sock.s == INVALID_SOCKET) return base::fail("dial udp " + dest + ": " + wsaText(::WSAGetLastError()));
  if (::connect(sock.s, chosen->ai_addr, static_cast<int>(chosen->ai_addrlen)) == SOCKET_ERROR)
    return base::fail("dial udp " + dest + ": " + wsaText(::WSAGetLastError()));

  int n = ::send(sock.s, bytes.data(), static_cast<int>(bytes.size()), 0);
  if (n == SOCKET_ERROR) return base::fail("write udp " + dest + ": " + wsaText(::WSAGetLastError()));
  if (static_cast<size_t>(n) != bytes.size()) return base::fail("write udp " + dest + ": short write");
  return {};
}

}  // namespace platform
