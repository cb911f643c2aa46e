#pragma once
// A console's side of the OSC link for tests: a real UDP socket bound to
// 127.0.0.1 on a free port, collecting the datagrams sent to it. The socket
// calls differ by OS only in names, so they stay here rather than in the
// product's platform layer, which never listens.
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

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testutil {

class UDPReceiver {
 public:
  UDPReceiver() {
#ifdef _WIN32
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
    s_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s_ == kNoSocket) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    socklen_t len = sizeof a;
    if (::getsockname(s_, reinterpret_cast<sockaddr*>(&a), &len) == 0) port_ = ntohs(a.sin_port);
  }
  ~UDPReceiver() {
    close();
#ifdef _WIN32
    if (started_) ::WSACleanup();
#endif
  }
  UDPReceiver(const UDPReceiver&) = delete;
  UDPReceiver& operator=(const UDPReceiver&) = delete;

  /// True once bound to a port.
  bool ok() const { return s_ != kNoSocket && port_ != 0; }
  int port() const { return port_; }
  /// The sending socket's port of the datagram received last.
  int lastSourcePort() const { return lastSourcePort_; }
  /// Closes the socket early: a console that has gone away.
  void close() {
    if (s_ == kNoSocket) return;
#ifdef _WIN32
    ::closesocket(s_);
#else
    ::close(s_);
#endif
    s_ = kNoSocket;
  }

  /// The next datagram, or nullopt when none comes within `timeout`.
  std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (s_ == kNoSocket || !readable(timeout)) return std::nullopt;
    std::string buf(65536, '\0');
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    auto n = ::recvfrom(s_, buf.data(), static_cast<int>(buf.size()), 0, reinterpret_cast<sockaddr*>(&from),
                        &fromLen);
    if (n < 0) return std::nullopt;
    lastSourcePort_ = ntohs(from.sin_port);
    buf.resize(static_cast<size_t>(n));
    return buf;
  }

  struct Datagram {
    std::string bytes;
    std::chrono::steady_clock::time_point at;  ///< when it was read
  };
  /// Every datagram that arrives until none has come for `quiet`.
  std::vector<Datagram> drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    std::vector<Datagram> out;
    while (auto d = receive(quiet)) out.push_back({std::move(*d), std::chrono::steady_clock::now()});
    return out;
  }

 private:
#ifdef _WIN32
  using Socket = SOCKET;
  static constexpr Socket kNoSocket = INVALID_SOCKET;
  bool started_ = false;
#else
  using Socket = int;
  static constexpr Socket kNoSocket = -1;
#endif

  bool readable(std::chrono::milliseconds timeout) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s_, &set);
    timeval tv{};
    tv.tv_sec = static_cast<long>(timeout.count() / 1000);
    tv.tv_usec = static_cast<long>(timeout.count() % 1000 * 1000);
    return ::select(static_cast<int>(s_) + 1, &set, nullptr, nullptr, &tv) > 0;
  }

  Socket s_ = kNoSocket;
  int port_ = 0;
  int lastSourcePort_ = 0;
};

/// A UDPReceiver read on a thread of its own: each datagram goes to
/// `onDatagram` as it arrives. An owner whose members the callback uses
/// declares its listener last, so the thread ends before they go.
class UDPListener {
 public:
  explicit UDPListener(std::function<void(const std::string&)> onDatagram) : on_(std::move(onDatagram)) {
    thread_ = std::thread([this] {
      while (!stop_)
        if (auto d = rx_.receive(std::chrono::milliseconds(20))) on_(*d);
    });
  }
  ~UDPListener() {
    stop_ = true;
    thread_.join();
  }
  UDPListener(const UDPListener&) = delete;
  UDPListener& operator=(const UDPListener&) = delete;

  int port() const { return rx_.port(); }

 private:
  UDPReceiver rx_;
  std::function<void(const std::string&)> on_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testutil
