#pragma once
// Object addresses on the command line ("Sequence 2 Cue 1 Thru 5 + 8"): their
// parts, and the cursor that reads them from a command's tokens.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ma3sim/cmdline.hpp"

namespace ma3sim {

using Type = Token::Type;

struct ID {
  bool isName = false;
  std::string text;
};

struct IDRange {
  std::optional<ID> from, to;
  bool thru = false;
};

struct Step {
  Kw kw = Kw::None;
  std::string keyword;
  std::optional<IDRange> ids;
};

struct Term {
  bool minus = false;
  std::vector<Step> path;
};

using ObjectSpec = std::vector<Term>;

/// The step as the command line wrote it ("Macro 1 Thru 3").
std::string describe(const Step& s);
/// The steps as the command line wrote them ("Sequence 1 Cue 2").
std::string describe(const std::vector<Step>& path);
/// Reads a plain whole number of up to twelve digits; false for anything else.
bool parseIntText(const std::string& s, std::int64_t& out);
/// "1.2.3" as {"1", "2", "3"}.
std::vector<std::string> splitDots(const std::string& s);

/// Cursor over the tokens of one command.
class Cursor {
 public:
  explicit Cursor(std::vector<Token> t) : toks_(std::move(t)) {}

  bool atEnd() const { return pos_ >= toks_.size(); }
  const Token* peek(size_t k = 0) const { return pos_ + k < toks_.size() ? &toks_[pos_ + k] : nullptr; }
  const Token& next() { return toks_[pos_++]; }
  bool peekKw(Kw kw) const { return peek() && peek()->type == Type::Word && peek()->kw == kw; }
  bool peekType(Type t) const { return peek() && peek()->type == t; }
  bool acceptKw(Kw kw) {
    if (!peekKw(kw)) return false;
    ++pos_;
    return true;
  }
  bool peekObject() const { return peek() && peek()->type == Type::Word && isObjectKeyword(peek()->kw); }

  /// Removes every option token ("/Merge") and returns their names.
  std::vector<std::string> takeOptions() {
    std::vector<std::string> opts;
    std::vector<Token> rest;
    for (auto& t : toks_) {
      if (t.type == Type::Option)
        opts.push_back(t.text);
      else
        rest.push_back(std::move(t));
    }
    toks_ = std::move(rest);
    return opts;
  }

  std::optional<ID> parseID() {
    if (peekType(Type::Number)) return ID{false, next().text};
    if (peekType(Type::String)) return ID{true, next().text};
    return std::nullopt;
  }

  std::optional<IDRange> parseIds() {
    IDRange r;
    if (acceptKw(Kw::Thru)) {
      r.thru = true;
      r.to = parseID();
      return r;
    }
    r.from = parseID();
    if (!r.from) return std::nullopt;
    if (acceptKw(Kw::Thru)) {
      r.thru = true;
      r.to = parseID();
    }
    return r;
  }

  std::vector<Step> parsePath() {
    std::vector<Step> path;
    while (peekObject()) {
      Step s;
      const Token& t = next();
      s.kw = t.kw;
      s.keyword = t.keyword;
      s.ids = parseIds();
      path.push_back(std::move(s));
    }
    return path;
  }

  /// Object list: paths joined by "+" and "-"; a sign without a keyword
  /// continues the previous path with new numbers ("Fixture 1 Thru 5 + 8").
  /// Fails (nullopt) on a sign that is followed by nothing usable.
  std::optional<ObjectSpec> parseObjectList() {
    ObjectSpec spec;
    if (!peekObject()) return spec;
    spec.push_back({false, parsePath()});
    while (peekType(Type::Plus) || peekType(Type::Minus)) {
      bool minus = next().type == Type::Minus;
      Term t{minus, {}};
      if (peekObject()) {
        t.path = parsePath();
      } else {
        auto ids = parseIds();
        if (!ids) return std::nullopt;
        t.path = spec.back().path;
        t.path.back().ids = ids;
      }
      spec.push_back(std::move(t));
    }
    return spec;
  }

 private:
  std::vector<Token> toks_;
  size_t pos_ = 0;
};

}  // namespace ma3sim
