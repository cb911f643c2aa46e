#pragma once
// A minimal HTTP/1.1 receiver on 127.0.0.1 standing in for the error-collection
// service: it records each request (Content-Length bodies) and answers it, or,
// when told not to answer, holds the connection open until it is stopped.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "net_compat.hpp"

namespace testutil {

struct HTTPRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

/// One answer of a routed receiver.
struct HTTPAnswer {
  int status = 200;
  std::string headers;  // whole lines, each ending in \r\n
  std::string body;
  bool stall = false;  // hold the connection without answering
};

struct ReceiverOptions {
  /// When set, answers each request by what it returns (the fields below are unused).
  std::function<HTTPAnswer(const HTTPRequest&)> route;
  bool answer = true;
  int status = 200;
  std::string extraHeaders;  // whole lines, each ending in \r\n
  std::string body = "{\"id\":\"00000000000000000000000000000000\"}";
};

class Receiver {
 public:
  explicit Receiver(ReceiverOptions opts = {}) : opts_(std::move(opts)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 16) != 0)
      throw std::runtime_error("listen");
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~Receiver() {
    stop_ = true;
    acceptor_.join();
    for (auto& t : conns_) t.join();
    testnet::closeSocket(listenFd_);
  }

  int port() const { return port_; }
  std::string dsn(const std::string& key = "pubkey", const std::string& path = "/42") const {
    return "http://" + key + "@127.0.0.1:" + std::to_string(port_) + path;
  }

  /// Waits (generously) until `n` requests have arrived; returns what has.
  std::vector<HTTPRequest> waitFor(size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_for(lk, limit, [&] { return requests_.size() >= n; });
    return requests_;
  }
  std::vector<HTTPRequest> requests() {
    std::lock_guard<std::mutex> lk(mu_);
    return requests_;
  }

 private:
  // Waits for `fd` to be readable; false when the receiver is stopping (polled
  // in short slices: Winsock cannot wait on a pipe beside a socket).
  bool readable(int fd) {
    while (!stop_) {
      pollfd p = testnet::pollIn(fd);
      if (poll(&p, 1, 20) > 0 && p.revents) return true;
    }
    return false;
  }

  void acceptLoop() {
    while (readable(listenFd_)) {
      int fd = accept(listenFd_, nullptr, nullptr);
      if (fd < 0) continue;
      conns_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string buf;
    char chunk[4096];
    size_t headerEnd = std::string::npos;
    size_t need = 0;
    HTTPRequest req;
    for (;;) {
      if (headerEnd != std::string::npos && buf.size() >= headerEnd + 4 + need) break;
      if (!readable(fd)) return testnet::closeSocket(fd), void();
      auto n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return testnet::closeSocket(fd), void();
      buf.append(chunk, static_cast<size_t>(n));
      if (headerEnd == std::string::npos && (headerEnd = buf.find("\r\n\r\n")) != std::string::npos) {
        req = parseHead(buf.substr(0, headerEnd));
        if (auto it = req.headers.find("content-length"); it != req.headers.end())
          need = std::stoul(it->second);
      }
    }
    req.body = buf.substr(headerEnd + 4, need);
    {
      std::lock_guard<std::mutex> lk(mu_);
      requests_.push_back(req);
    }
    cv_.notify_all();
    if (opts_.route) {
      HTTPAnswer a = opts_.route(req);
      if (a.stall) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // hold until stopped
      } else {
        std::string resp = "HTTP/1.1 " + std::to_string(a.status) + " Status\r\n" + a.headers +
                           "Content-Length: " + std::to_string(a.body.size()) +
                           "\r\nConnection: close\r\n\r\n";
        writeAll(fd, resp);
        writeAll(fd, a.body);
      }
    } else if (opts_.answer) {
      std::string resp = "HTTP/1.1 " + std::to_string(opts_.status) +
                         " Status\r\nContent-Type: application/json\r\n" + opts_.extraHeaders +
                         "Content-Length: " + std::to_string(opts_.body.size()) +
                         "\r\nConnection: close\r\n\r\n" + opts_.body;
      (void)!send(fd, resp.data(), static_cast<int>(resp.size()), 0);
    } else {
      while (!stop_)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // hold the connection until stopped
    }
    testnet::closeSocket(fd);
  }

  static void writeAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      // MSG_NOSIGNAL: a client that stops reading early must not kill the test.
      auto n = send(fd, s.data() + off, static_cast<int>(s.size() - off), testnet::kNoSignal);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }

  static HTTPRequest parseHead(const std::string& head) {
    HTTPRequest req;
    size_t pos = head.find("\r\n");
    std::string line = head.substr(0, pos);
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (pos != std::string::npos && pos < head.size()) {
      size_t next = head.find("\r\n", pos + 2);
      std::string h = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      if (auto c = h.find(':'); c != std::string::npos) {
        std::string name = h.substr(0, c);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        size_t v = h.find_first_not_of(' ', c + 1);
        req.headers[name] = v == std::string::npos ? "" : h.substr(v);
      }
      pos = next;
    }
    return req;
  }

  ReceiverOptions opts_;
  int listenFd_ = -1;
  std::atomic<bool> stop_{false};
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> conns_;  // touched by the acceptor only until it is joined
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<HTTPRequest> requests_;
};

/// The three parts of a one-event envelope.
struct Envelope {
  base::JSON header;
  base::JSON item;
  base::JSON event;
  std::string payload;  // the event's text as sent
};

/// Splits an envelope body; fails the calling test (via empty JSON) on a malformed one.
inline Envelope parseEnvelope(const std::string& body) {
  Envelope e;
  size_t a = body.find('\n');
  size_t b = a == std::string::npos ? a : body.find('\n', a + 1);
  if (b == std::string::npos) return e;
  e.header = base::parseJSON(body.substr(0, a)).value_or(base::JSON());
  e.item = base::parseJSON(body.substr(a + 1, b - a - 1)).value_or(base::JSON());
  e.payload = body.substr(b + 1);
  if (!e.payload.empty() && e.payload.back() == '\n') e.payload.pop_back();
  e.event = base::parseJSON(e.payload).value_or(base::JSON());
  return e;
}

}  // namespace testutil
