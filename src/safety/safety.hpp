#pragma once
// Which command lines may change or destroy show data, and whether the
// server may send anything at all.
#include <optional>
#include <string>
#include <string_view>

#include "base/env.hpp"

namespace safety {

/// "read", "write" or "destructive", ranked in that order.
using CommandClass = std::string_view;

inline constexpr CommandClass Read = "read";
inline constexpr CommandClass Write = "write";
inline constexpr CommandClass Destructive = "destructive";

/// The rank of a class (read 0, write 1, destructive 2); unknown text ranks as write.
int rank(CommandClass c);

/// The class of one command, classified as it stands: destructive when it
/// begins, after any white space or control characters, with Delete, Remove,
/// Cut or Move (or the console's abbreviations of Delete, Remove, Move), holds
/// /Overwrite or any abbreviation of it from /o on, or sets a "Command"
/// property to a text that is itself destructive; else read when it begins
/// with List, Dump or Export; else write.
CommandClass classifySegment(std::string_view segment);

/// The highest class among the line's non-blank commands; "write" when there
/// is none. Commands end at ";" outside quotes and at every line break; a
/// quoted text runs to its closing quote or the end of its command.
CommandClass Classify(std::string_view commandLine);

/// The first control character of the line (C0 but tab, DEL, C1, or the line
/// and paragraph separators U+2028, U+2029) as a code point; none when it has
/// none. A console command line never needs one, and the console reads them
/// as white space or line breaks.
std::optional<long> controlCharacter(std::string_view commandLine);

/// True when MA3_READ_ONLY in `env`, lower-cased, is exactly "1", "true" or "yes".
bool IsReadOnly(const base::Env& env);

}  // namespace safety
