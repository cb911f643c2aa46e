#pragma once
// The bytes a console receives, written out by hand to check the sender.
#include <string>

namespace servertest {

/// The OSC message for a command line to "/cmd", written out by hand.
inline std::string oscCmd(const std::string& line) {
  std::string m("/cmd\0\0\0\0,s\0\0", 12);
  m += line;
  m.append(4 - line.size() % 4, '\0');
  return m;
}

}  // namespace servertest
