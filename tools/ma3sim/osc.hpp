#pragma once
// Incoming OSC 1.0 as the console's OSC input reads it: one message per
// datagram, bundles not supported.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace ma3sim {

struct OSCArg {
  char tag = 0;  ///< the type tag: 'i', 'f', 's', ...
  std::variant<std::monostate, std::int64_t, double, std::string> value;
};

struct OSCMessage {
  std::string address;
  std::string tags;  ///< the type tags without the leading ","
  std::vector<OSCArg> args;
};

/// True when the datagram is an OSC bundle ("#bundle").
bool isOSCBundle(std::string_view packet);

/// Decodes one OSC message; fails naming what is malformed.
base::Result<OSCMessage> decodeOSC(std::string_view packet);

/// The address command lines arrive at: "/cmd", or "/<prefix>/cmd".
std::string commandAddress(std::string_view prefix);

/// The command line a datagram carries for `address`; fails with the reason
/// the datagram is ignored (a bundle, malformed, another address, not one string).
base::Result<std::string> commandOf(std::string_view packet, std::string_view address);

}  // namespace ma3sim
