#pragma once
// Settings come from environment variables, read where the process starts
// and handed down, so a library never consults the process environment
// itself and a test can give it any values without touching global state.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace base {

/// One variable's value by name; nothing when unset.
using Env = std::function<std::optional<std::string>(std::string_view name)>;

/// The value when set and not empty, else `def`.
inline std::string envOr(const Env& env, std::string_view name, std::string def) {
  auto v = env(name);
  if (v && !v->empty()) return std::move(*v);
  return def;
}

}  // namespace base
