#pragma once
// Lenient argument readers: tool arguments are announced with a schema but
// read forgivingly, each reader deciding what a wrong value means.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace base {

/// The value when it is a JSON string, else `def`.
std::string argString(const Json& args, std::string_view name, std::string def = "");
/// A number truncated toward zero, or a string holding a decimal integer, else `def`.
std::int64_t argInt(const Json& args, std::string_view name, std::int64_t def = 0);
/// A number, or a string reading as a decimal number, else `def`.
double argNumber(const Json& args, std::string_view name, double def = 0);
/// true/false; a number (non-zero true); "1","t","T","TRUE","true","True" and
/// "0","f","F","FALSE","false","False"; else `def`.
bool argBool(const Json& args, std::string_view name, bool def = false);
/// The string elements of an array, in order, others dropped; empty otherwise.
std::vector<std::string> argStringList(const Json& args, std::string_view name);
/// True when the argument is present and not null.
bool argPresent(const Json& args, std::string_view name);

/// Nested-object readers: default text form of a present, non-null value.
std::string getString(const Json& obj, std::string_view key);
/// The number only for a JSON number.
std::optional<double> getFloat(const Json& obj, std::string_view key);
/// getFloat truncated toward zero, else 0.
std::int64_t getInt(const Json& obj, std::string_view key);

/// Parses a whole decimal integer (optional sign); nothing on anything else.
std::optional<std::int64_t> parseDecimalInt(std::string_view s);
/// Parses a decimal floating-point number as a whole; nothing otherwise.
std::optional<double> parseDecimalFloat(std::string_view s);

}  // namespace base
