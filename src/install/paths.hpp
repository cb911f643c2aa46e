#pragma once
// Path text rules. Windows paths are handled as text here so that the rules
// that decide which process or folder belongs to what can be tested on every
// OS; native paths go through joinPath, which follows the host's separator.
#include <initializer_list>
#include <string>
#include <string_view>

namespace install {

namespace winpath {
/// Joins the non-empty elements with backslashes and cleans the result; "" when all are empty.
std::string join(std::initializer_list<std::string_view> elems);
/// Lexical clean: slashes become backslashes, doubled separators, "." and ".." resolved; "." for "".
std::string clean(std::string_view p);
/// Everything but the last element, cleaned ("." when there is no folder part).
std::string dir(std::string_view p);
/// The last element ("." for "", "\\" for a bare root).
std::string base(std::string_view p);
}  // namespace winpath

namespace posixpath {
/// Joins the non-empty elements with slashes and cleans the result; "" when all are empty.
std::string join(std::initializer_list<std::string_view> elems);
/// Lexical clean with "/" as separator; "." for "".
std::string clean(std::string_view p);
/// Everything but the last element, cleaned.
std::string dir(std::string_view p);
/// The last element.
std::string base(std::string_view p);
}  // namespace posixpath

/// Joins with the host's rules (winpath on Windows, posixpath elsewhere).
std::string joinPath(std::initializer_list<std::string_view> elems);
/// Folder part with the host's rules.
std::string dirPath(std::string_view p);
/// Last element with the host's rules.
std::string basePath(std::string_view p);

}  // namespace install
