#include "install/paths.hpp"

#include <vector>

#include "platform/platform.hpp"

namespace install {
namespace {

bool isWinSep(char c) { return c == '\\' || c == '/'; }
bool isPosixSep(char c) { return c == '/'; }

size_t winVolumeLen(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':') {
    char c = p[0];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 2;
  }
  // UNC: \\host\share
  if (p.size() >= 5 && isWinSep(p[0]) && isWinSep(p[1]) && !isWinSep(p[2]) && p[2] != '.') {
    size_t n = 3;
    while (n < p.size() && !isWinSep(p[n])) ++n;
    if (n < p.size()) {
      ++n;
      if (n < p.size() && !isWinSep(p[n])) {
        while (n < p.size() && !isWinSep(p[n])) ++n;
        return n;
      }
    }
  }
  return 0;
}

// Lexical clean of the part after the volume: elements split at separators,
// "." dropped, ".." taking back the previous element where there is one.
std::string cleanRest(std::string_view p, bool (*isSep)(char), char sep) {
  bool rooted = !p.empty() && isSep(p[0]);
  std::vector<std::string_view> elems;
  size_t i = 0;
  while (i < p.size()) {
    if (isSep(p[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < p.size() && !isSep(p[j])) ++j;
    std::string_view e = p.substr(i, j - i);
    i = j;
    if (e == ".") continue;
    if (e == "..") {
      if (!elems.empty() && elems.back() != "..")
        elems.pop_back();
      else if (!rooted)
        elems.push_back(e);
      continue;
    }
    elems.push_back(e);
  }
  std::string out = rooted ? std::string(1, sep) : std::string();
  for (size_t k = 0; k < elems.size(); ++k) {
    if (k) out += sep;
    out += elems[k];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string toBackslashes(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

}  // namespace

namespace winpath {

std::string clean(std::string_view p) {
  size_t vl = winVolumeLen(p);
  std::string vol = toBackslashes(p.substr(0, vl));
  std::string_view rest = p.substr(vl);
  if (rest.empty()) {
    if (vl > 2) return vol;  // a bare UNC share
    return vol + ".";
  }
  return vol + cleanRest(rest, isWinSep, '\\');
}

std::string join(std::initializer_list<std::string_view> elems) {
  std::string b;
  char last = 0;
  for (std::string_view e : elems) {
    if (b.empty()) {
      // the first non-empty element goes in as it is
    } else if (isWinSep(last)) {
      // no separator run that would turn the result into a UNC path
      while (!e.empty() && isWinSep(e[0])) e.remove_prefix(1);
      if (e.empty()) continue;
    } else if (last == ':') {
      // "C:" + "x" stays relative to the drive's current folder
    } else {
      b += '\\';
      last = '\\';
    }
    if (!e.empty()) {
      b += e;
      last = e.back();
    }
  }
  if (b.empty()) return "";
  return clean(b);
}

std::string dir(std::string_view p) {
  size_t vl = winVolumeLen(p);
  size_t i = p.size();
  while (i > vl && !isWinSep(p[i - 1])) --i;
  std::string d = clean(p.substr(vl, i - vl));
  if (d == "." && vl > 2) return toBackslashes(p.substr(0, vl));
  return toBackslashes(p.substr(0, vl)) + d;
}

std::string base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && isWinSep(p.back())) p.remove_suffix(1);
  p.remove_prefix(winVolumeLen(p));
  size_t i = p.size();
  while (i > 0 && !isWinSep(p[i - 1])) --i;
  p.remove_prefix(i);
  if (p.empty()) return "\\";
  return std::string(p);
}

}  // namespace winpath

namespace posixpath {

std::string clean(std::string_view p) {
  if (p.empty()) return ".";
  return cleanRest(p, isPosixSep, '/');
}

std::string join(std::initializer_list<std::string_view> elems) {
  std::string b;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (!b.empty()) b += '/';
    b += e;
  }
  if (b.empty()) return "";
  return clean(b);
}

std::string dir(std::string_view p) {
  size_t i = p.size();
  while (i > 0 && p[i - 1] != '/') --i;
  return clean(p.substr(0, i));
}

std::string base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  size_t i = p.size();
  while (i > 0 && p[i - 1] != '/') --i;
  p.remove_prefix(i);
  if (p.empty()) return "/";
  return std::string(p);
}

}  // namespace posixpath

std::string joinPath(std::initializer_list<std::string_view> elems) {
  return platform::hostIsWindows() ? winpath::join(elems) : posixpath::join(elems);
}
std::string dirPath(std::string_view p) {
  return platform::hostIsWindows() ? winpath::dir(p) : posixpath::dir(p);
}
std::string basePath(std::string_view p) {
  return platform::hostIsWindows() ? winpath::base(p) : posixpath::base(p);
}

}  // namespace install
