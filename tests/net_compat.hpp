#pragma once
// The BSD socket calls the tests' loopback UDP receivers use, on POSIX and on
// Winsock. There a socket is a handle that fits the int the tests keep, it is
// closed with closesocket, poll is WSAPoll, and Winsock must be started once.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

inline int poll(pollfd* fds, unsigned long n, int timeoutMs) { return ::WSAPoll(fds, n, timeoutMs); }

namespace testnet {
inline const bool kStarted = [] {
  WSADATA d;
  return ::WSAStartup(MAKEWORD(2, 2), &d) == 0;
}();
inline int closeSocket(int fd) { return ::closesocket(static_cast<SOCKET>(fd)); }
inline pollfd pollIn(int fd) { return {static_cast<SOCKET>(fd), POLLIN, 0}; }
constexpr int kNoSignal = 0;  // Winsock raises no signal on a closed peer
}  // namespace testnet
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testnet {
inline int closeSocket(int fd) { return ::close(fd); }
inline pollfd pollIn(int fd) { return {fd, POLLIN, 0}; }
/// send() flag: a peer that stopped reading must not kill the test with SIGPIPE.
constexpr int kNoSignal = MSG_NOSIGNAL;
}  // namespace testnet
#endif
