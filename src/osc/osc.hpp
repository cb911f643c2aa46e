#pragma once
// The outgoing command channel: every command line travels to the console
// as one OSC 1.0 message in one UDP datagram.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/env.hpp"
#include "base/error.hpp"

namespace osc {

/// Where command lines go: the console's OSC input and the address pattern.
struct Config {
  std::string Host = "127.0.0.1";
  std::int64_t Port = 8000;
  std::string Address = "/cmd";
};

/// Reads MA3_OSC_HOST, MA3_OSC_PORT and MA3_OSC_ADDRESS from `env`; unset or
/// empty values, and a port that is not a decimal integer or is 0, take the
/// defaults. Never fails.
Config LoadConfig(const base::Env& env);

/// The OSC 1.0 bytes of a message with one string argument: the address, the
/// ",s" type tags and the argument, each NUL-terminated and padded to 4 bytes.
std::string encodeMessage(std::string_view address, std::string_view arg);

/// Sends command lines to one destination; never changed once made, safe to
/// use from several threads at once. Copies share one socket.
class Sender {
 public:
  explicit Sender(Config cfg);

  /// Sends one message with the configured address and the command line as
  /// its only argument; fails with the resolver's, the socket's or the
  /// write's error. The destination is resolved and the socket opened on the
  /// first send that succeeds in doing so, then kept for the sender's life. A
  /// console that is not listening is no failure: UDP confirms nothing.
  base::Result<void> Send(std::string_view commandLine) const;

  /// "<address> -> <host>:<port>", for log lines and tool results.
  std::string Dest() const;

  const Config& config() const { return cfg_; }

 private:
  struct Link;
  Config cfg_;
  std::shared_ptr<Link> link_;
};

/// A sender bound to the configuration's host and port.
Sender NewSender(Config config);

}  // namespace osc
