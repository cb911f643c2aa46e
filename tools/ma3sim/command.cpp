/*
 * Reads the operands that command handlers share: the value after At, a name or property text, and
 * option names. parseValue takes tokens from the cursor as it goes and does not put them back on
 * an error, so a caller should give up the command then.
 */
#include "ma3sim/command.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/textform.hpp"

namespace ma3sim {

/// At's value: a number (with an optional sign), Full, Zero, Off or Preset P.N.
tl::expected<Value, Status> parseValue(Cursor& c, const Show& show) {
  Value v;
  double sign = 1;
  if (c.peekType(Type::Minus) || c.peekType(Type::Plus)) sign = c.next().type == Type::Minus ? -1 : 1;
  if (c.peekType(Type::Number)) {
    const std::string& t = c.next().text;
    // The tokenizer lets "1.2.3" through as one number, but strtod would stop at the second dot
    // and return 1.2.
    if (std::count(t.begin(), t.end(), '.') > 1) return tl::unexpected(syntax(t + " is not a value"));
    v.number = sign * std::strtod(t.c_str(), nullptr);
    return v;
  }
  if (sign < 0 || c.peekType(Type::Plus))
    return tl::unexpected(syntax("a sign must be followed by a number"));
  if (c.acceptKw(Kw::Full)) {
    v.number = 100;
    return v;
  }
  // A new Value already holds the number 0, so nothing needs to be set.
  if (c.acceptKw(Kw::Zero) || c.acceptKw(Kw::Off)) return v;
  if (c.acceptKw(Kw::Preset)) {
    auto id = c.parseID();
    if (!id) return tl::unexpected(syntax("Preset needs a number"));
    Resolver r(show);
    // Builds by hand the one-step path that parsePath would give for "Preset 4.1", so the lookup
    // goes through the resolver like any address.
    auto hs = r.resolvePath({Step{Kw::Preset, "Preset", IDRange{id, std::nullopt, false}}});
    if (!hs) return tl::unexpected(hs.error());
    if (hs->empty() || hs->front().kind != Kind::Preset)
      return tl::unexpected(illegal("Preset " + id->text + " does not exist"));
    v.isPreset = true;
    v.preset = hs->front();
    return v;
  }
  if (c.peek() && c.peek()->type == Type::Word && c.peek()->kw == Kw::Unsupported)
    return tl::unexpected(illegal("the value " + c.peek()->keyword + " is not supported by ma3sim"));
  return tl::unexpected(syntax("At needs a value"));
}

/// A name or property value: quoted text, a plain word or a number.
std::optional<std::string> parseText(Cursor& c) {
  if (c.peekType(Type::String) || c.peekType(Type::Number)) return c.next().text;
  if (c.peekType(Type::Word)) return c.next().text;
  return std::nullopt;
}

std::string optionName(const std::string& o) {
  static const char* kNames[] = {"Merge", "Overwrite", "NoConfirmation", "Remove", "CueOnly", "Create"};
  if (base::equalFoldASCII(o, "nc")) return "NoConfirmation";
  std::string found;
  for (const char* n : kNames) {
    std::string_view nv(n);
    // "Cu" gives CueOnly, but "C" also fits Create and so returns an empty string.
    if (nv.size() >= o.size() && base::equalFoldASCII(nv.substr(0, o.size()), o)) {
      if (!found.empty()) return "";
      found = n;
    }
  }
  return found;
}

std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

}  // namespace ma3sim
