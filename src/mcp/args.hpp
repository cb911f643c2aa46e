#pragma once
// Lenient argument readers: tool arguments are announced with a schema but
// read forgivingly, each reader deciding what a wrong value means.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace mcp {

/// The value when it is a JSON string, else `def`.
std::string argString(const base::JSON& args, std::string_view name, std::string def = "");
/// A number truncated toward zero, or a string holding a decimal integer, else `def`.
std::int64_t argInt(const base::JSON& args, std::string_view name, std::int64_t def = 0);
/// A number, or a string reading as a decimal number, else `def`.
double argNumber(const base::JSON& args, std::string_view name, double def = 0);
/// true/false; a number (non-zero true); "1","t","T","TRUE","true","True" and
/// "0","f","F","FALSE","false","False"; else `def`.
bool argBool(const base::JSON& args, std::string_view name, bool def = false);
/// The string elements of an array, in order, others dropped; empty otherwise.
std::vector<std::string> argStringList(const base::JSON& args, std::string_view name);
/// True when the argument is present and not null.
bool argPresent(const base::JSON& args, std::string_view name);

}  // namespace mcp
