#include "osc/osc.hpp"

#include <atomic>
#include <mutex>

#include "base/values.hpp"
#include "platform/platform.hpp"

namespace osc {
namespace {

// An OSC string: the bytes, one NUL, then NULs up to a multiple of 4, so a
// text whose length is already a multiple of 4 gets four NULs.
void appendPadded(std::string& out, std::string_view s) {
  out.append(s);
  out.append(4 - s.size() % 4, '\0');
}

}  // namespace

Config LoadConfig(const base::Env& env) {
  Config c;
  c.Host = base::envOr(env, "MA3_OSC_HOST", c.Host);
  c.Address = base::envOr(env, "MA3_OSC_ADDRESS", c.Address);
  // Anything but a decimal integer, and 0, mean the default; other numbers
  // stand as given so that a wrong port shows up as a send error.
  if (auto v = env("MA3_OSC_PORT"))
    if (auto port = base::parseDecimalInt(*v); port && *port != 0) c.Port = *port;
  return c;
}

std::string encodeMessage(std::string_view address, std::string_view arg) {
  std::string out;
  out.reserve(address.size() + arg.size() + 12);
  appendPadded(out, address);
  appendPadded(out, ",s");
  appendPadded(out, arg);
  return out;
}

// The socket behind a sender. Opened once; a failed open (resolver down,
// no sockets left) is tried again by the next send rather than remembered.
struct Sender::Link {
  std::mutex mu;
  std::atomic<platform::UDPSocket*> ready{nullptr};
  std::unique_ptr<platform::UDPSocket> sock;

  base::Result<platform::UDPSocket*> get(const Config& cfg) {
    if (auto* s = ready.load(std::memory_order_acquire)) return s;
    std::lock_guard<std::mutex> lock(mu);
    if (!sock) {
      auto opened = platform::openUDP(cfg.Host, cfg.Port);
      if (!opened) return base::fail(opened.error());
      sock = std::move(*opened);
      ready.store(sock.get(), std::memory_order_release);
    }
    return sock.get();
  }
};

Sender::Sender(Config cfg) : cfg_(std::move(cfg)), link_(std::make_shared<Link>()) {}

base::Result<void> Sender::Send(std::string_view commandLine) const {
  auto sock = link_->get(cfg_);
  if (!sock) return base::fail(sock.error());
  return (*sock)->send(encodeMessage(cfg_.Address, commandLine));
}

std::string Sender::Dest() const {
  return cfg_.Address + " -> " + cfg_.Host + ":" + std::to_string(cfg_.Port);
}

Sender NewSender(Config config) { return Sender(std::move(config)); }

}  // namespace osc
