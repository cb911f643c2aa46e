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
/// Cut, Move, NewShow, LoadShow, DeleteShow, SaveShow, Clone, Oops, Unblock or
/// Assign (or the console's abbreviations of them), holds /Overwrite or
/// /Remove (or an abbreviation from /o and /rem on), stores onto anything but
/// a cue, a sequence, an executor or a macro without /Merge, or sets a
/// "Command" property to a text that is itself destructive; else read when it
/// begins with List, Dump or Export; else write.
CommandClass classifySegment(std::string_view segment);

/// The highest class among the line's non-blank commands; "write" when there
/// is none. The line is read three ways and the worst reading counts:
/// commands ending at ";" outside double quotes, outside double or single
/// quotes, and at every ";"; all three end commands at every line break, and a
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
