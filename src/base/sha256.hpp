#pragma once
// SHA-256 for the program's identifiers (the plugin's fingerprint, the
// anonymous machine id). Kept here rather than taken from libcrypto so the
// executable does not carry libcrypto's tables, which the loader would
// relocate at every start although the MCP server never hashes anything.
#include <array>
#include <string>
#include <string_view>

namespace base {

/// The SHA-256 digest of `data` (FIPS 180-4).
std::array<unsigned char, 32> sha256(std::string_view data);

/// The SHA-256 digest of `data` as 64 lower-case hex digits.
std::string sha256Hex(std::string_view data);

}  // namespace base
