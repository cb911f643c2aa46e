#pragma once
// A real UDP socket on loopback that collects the datagrams sent to it.
#include "net_compat.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace servertest {

class UdpReceiver {
 public:
  UdpReceiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~UdpReceiver() { testnet::closeSocket(fd_); }
  int port() const { return port_; }

  struct Datagram {
    std::string bytes;
    std::chrono::steady_clock::time_point at;
  };

  /// Every datagram that arrives until none has come for `quiet`.
  std::vector<Datagram> drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    std::vector<Datagram> out;
    for (;;) {
      pollfd p = testnet::pollIn(fd_);
      if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0) return out;
      out.push_back({std::string(buf, static_cast<size_t>(n)), std::chrono::steady_clock::now()});
    }
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

/// The OSC message for a command line to "/cmd", written out by hand.
inline std::string oscCmd(const std::string& line) {
  std::string m("/cmd\0\0\0\0,s\0\0", 12);
  m += line;
  m.append(4 - line.size() % 4, '\0');
  return m;
}

}  // namespace servertest
