#pragma once
// What a command answers inside the stand-in's console: an outcome and the
// message that goes with it. Shared by the parts of the command line.
#include <string>

#include "ma3sim/console.hpp"

namespace ma3sim {

struct Console::Status {
  Outcome outcome = Outcome::Ok;
  std::string message;
  bool ok() const { return outcome == Outcome::Ok; }
};

using Status = Console::Status;

inline Status okStatus() { return {}; }
inline Status syntax(std::string m) { return {Outcome::SyntaxError, std::move(m)}; }
inline Status illegal(std::string m) { return {Outcome::IllegalCommand, std::move(m)}; }

}  // namespace ma3sim
