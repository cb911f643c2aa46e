#pragma once
// Which command lines may change or destroy show data, and whether the
// server may send anything at all.
#include <string>
#include <string_view>

namespace safety {

/// "read", "write" or "destructive", ranked in that order.
using CommandClass = std::string_view;

inline constexpr CommandClass Read = "read";
inline constexpr CommandClass Write = "write";
inline constexpr CommandClass Destructive = "destructive";

/// The rank of a class (read 0, write 1, destructive 2); unknown text ranks as write.
int rank(CommandClass c);

/// The class of one ";"-separated segment, classified as it stands: destructive
/// when it begins with Delete, Remove, Cut or Move (or the console's
/// abbreviations of Delete, Remove, Move) or holds /Overwrite (or an
/// abbreviation of it); else read when it begins with List, Dump or Export;
/// else write.
CommandClass classifySegment(std::string_view segment);

/// The highest class among the line's non-blank ";"-separated segments (quotes
/// do not protect a ";"); "write" when there is none.
CommandClass Classify(std::string_view commandLine);

/// True when MA3_READ_ONLY, lower-cased, is exactly "1", "true" or "yes"; read
/// anew on each call.
bool IsReadOnly();

}  // namespace safety
