#include "mcp/resource.hpp"

namespace mcp {

const base::Sentinel ErrResourceNotFound{"resource not found"};

namespace {

using Vars = std::map<std::string, std::string>;

// The variables bound so far plus those the rest of the template binds.
std::optional<Vars> matchFrom(std::string_view tpl, std::string_view uri, const Vars& vars) {
  while (!tpl.empty()) {
    if (tpl.front() != '{') {
      size_t lit = tpl.find('{');
      std::string_view part = tpl.substr(0, lit);
      if (uri.substr(0, part.size()) != part) return std::nullopt;
      tpl.remove_prefix(part.size());
      uri.remove_prefix(part.size());
      continue;
    }
    size_t close = tpl.find('}');
    if (close == std::string_view::npos) return std::nullopt;
    std::string name(tpl.substr(1, close - 1));
    tpl.remove_prefix(close + 1);
    // A variable is one path segment; try every length so a literal that
    // follows can still match (backtracking is cheap for these short URIs).
    size_t limit = uri.find_first_of("/?#");
    if (limit == std::string_view::npos) limit = uri.size();
    for (size_t n = limit; n >= 1; --n) {
      Vars trial = vars;
      trial[name] = std::string(uri.substr(0, n));
      if (auto matched = matchFrom(tpl, uri.substr(n), trial)) return matched;
    }
    return std::nullopt;
  }
  if (!uri.empty()) return std::nullopt;
  return vars;
}

}  // namespace

std::optional<std::map<std::string, std::string>> matchTemplate(std::string_view uriTemplate,
                                                                std::string_view uri) {
  return matchFrom(uriTemplate, uri, {});
}

}  // namespace mcp
