#pragma once
// Reading values out of JSON objects and decimal text, forgivingly: each
// reader decides what a missing or wrong value means.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace base {

/// The member `name` of an object; nullptr when absent or when `obj` is no object.
const JSON* member(const JSON& obj, std::string_view name);
/// x truncated toward zero, saturating at the limits; 0 for NaN.
std::int64_t truncateToInt64(double x);

/// Nested-object readers: default text form of a present, non-null value.
std::string getString(const JSON& obj, std::string_view key);
/// The number only for a JSON number.
std::optional<double> getFloat(const JSON& obj, std::string_view key);
/// getFloat truncated toward zero, else 0.
std::int64_t getInt(const JSON& obj, std::string_view key);

/// Parses a whole decimal integer (optional sign); nothing on anything else.
std::optional<std::int64_t> parseDecimalInt(std::string_view s);
/// Parses a decimal floating-point number as a whole; nothing otherwise.
std::optional<double> parseDecimalFloat(std::string_view s);

}  // namespace base
