#include "app/mark.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>

#include "xmltree/xmltree.hpp"

namespace app {

namespace {

bool isSeparator(char c) { return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A reader of the number lists in path data, view boxes and transforms.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  void skip() {
    while (i_ < s_.size() && isSeparator(s_[i_])) ++i_;
  }
  bool atEnd() {
    skip();
    return i_ >= s_.size();
  }
  char peek() const { return s_[i_]; }
  void advance() { ++i_; }
  size_t offset() const { return i_; }

  /// The next number; SVG lets "1.5.5" be two numbers and "-1-2" too.
  std::optional<double> number() {
    skip();
    size_t start = i_, j = i_;
    if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
    size_t digits = 0;
    while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) ++j, ++digits;
    if (j < s_.size() && s_[j] == '.') {
      ++j;
      while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) ++j, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
      size_t k = j + 1;
      if (k < s_.size() && (s_[k] == '+' || s_[k] == '-')) ++k;
      if (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) {
        while (k < s_.size() && std::isdigit(static_cast<unsigned char>(s_[k]))) ++k;
        j = k;
      }
    }
    // from_chars takes no leading plus.
    size_t from = s_[start] == '+' ? start + 1 : start;
    double v = 0;
    auto r = std::from_chars(s_.data() + from, s_.data() + j, v);
    if (r.ec != std::errc() || r.ptr != s_.data() + j) return std::nullopt;
    i_ = j;
    return v;
  }

  /// An arc flag: one "0" or "1", which needs no separator after it.
  std::optional<bool> flag() {
    skip();
    if (i_ < s_.size() && (s_[i_] == '0' || s_[i_] == '1')) return s_[i_++] == '1';
    return std::nullopt;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

struct Point {
  double x = 0, y = 0;
};

base::Error dataError(std::string_view what, size_t offset) {
  return base::Error("path data: " + std::string(what) + " at offset " + std::to_string(offset));
}

// An elliptical arc from `from` as cubic curves of at most a quarter turn each
// (the centre parameterisation of the SVG arc, then the usual 4/3·tan(θ/4)
// control distance).
void appendArc(std::vector<PathStep>& out, Point from, double rx, double ry, double rotationDeg, bool large,
               bool sweep, Point to) {
  if (from.x == to.x && from.y == to.y) return;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (rx == 0 || ry == 0) {
    out.push_back({PathStep::Line, {to.x, to.y}});
    return;
  }
  double phi = rotationDeg * std::numbers::pi / 180;
  double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
  double dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
  double x1 = cosPhi * dx + sinPhi * dy, y1 = -sinPhi * dx + cosPhi * dy;
  double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
  double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
  double coef = std::sqrt(std::max(0.0, num / den));
  if (large == sweep) coef = -coef;
  double cx1 = coef * rx * y1 / ry, cy1 = -coef * ry * x1 / rx;
  double cx = cosPhi * cx1 - sinPhi * cy1 + (from.x + to.x) / 2;
  double cy = sinPhi * cx1 + cosPhi * cy1 + (from.y + to.y) / 2;
  auto angle = [](double ux, double uy, double vx, double vy) {
    return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  };
  double theta = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
  double delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
  if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
  if (sweep && delta < 0) delta += 2 * std::numbers::pi;
  int n = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9)));
  double step = delta / n;
  double t = 4.0 / 3.0 * std::tan(step / 4);
  auto map = [&](double u, double v) {
    return Point{cx + rx * cosPhi * u - ry * sinPhi * v, cy + rx * sinPhi * u + ry * cosPhi * v};
  };
  for (int k = 0; k < n; ++k) {
    double a1 = theta + k * step, a2 = a1 + step;
    Point c1 = map(std::cos(a1) - t * std::sin(a1), std::sin(a1) + t * std::cos(a1));
    Point c2 = map(std::cos(a2) + t * std::sin(a2), std::sin(a2) - t * std::cos(a2));
    Point end = k == n - 1 ? to : map(std::cos(a2), std::sin(a2));
    out.push_back({PathStep::Cubic, {c1.x, c1.y, c2.x, c2.y, end.x, end.y}});
  }
}

// How many numbers each command takes.
int argCount(char lower) {
  switch (lower) {
    case 'm':
    case 'l':
    case 't':
      return 2;
    case 'h':
    case 'v':
      return 1;
    case 'c':
      return 6;
    case 's':
    case 'q':
      return 4;
    case 'a':
      return 7;
    default:
      return 0;
  }
}

// "translate(x y)" functions, the only transform the mark uses.
base::Result<Point> parseTranslate(std::string_view t) {
  Point sum;
  Scanner sc(t);
  while (!sc.atEnd()) {
    size_t at = sc.offset();
    constexpr std::string_view kFn = "translate";
    if (t.substr(at, kFn.size()) != kFn)
      return base::fail("transform " + std::string(t) + ": only translate is drawn");
    for (size_t k = 0; k < kFn.size(); ++k) sc.advance();
    sc.skip();
    if (sc.atEnd() || sc.peek() != '(') return base::fail("transform " + std::string(t) + ": ( expected");
    sc.advance();
    auto x = sc.number();
    if (!x) return base::fail("transform " + std::string(t) + ": a number expected");
    auto y = sc.number();
    sc.skip();
    if (sc.atEnd() || sc.peek() != ')') return base::fail("transform " + std::string(t) + ": ) expected");
    sc.advance();
    sum.x += *x;
    sum.y += y.value_or(0);
  }
  return sum;
}

struct Inherited {
  Point offset;
  std::string fill = "#000";  // SVG's initial fill is black
  bool evenOdd = false;
};

base::Result<void> collect(const xmltree::Node& el, Inherited in, std::vector<MarkShape>& out) {
  std::string name(el.Name());
  for (const char* refused : {"style", "opacity", "fill-opacity", "clip-path", "mask", "filter"}) {
    if (el.HasAttr(refused)) return base::fail("<" + name + "> has " + refused + ", which is not drawn");
  }
  if (el.HasAttr("stroke") && el.Attr("stroke") != "none") return base::fail("<" + name + "> has a stroke");
  if (el.HasAttr("transform")) {
    auto t = parseTranslate(el.Attr("transform"));
    if (!t) return base::fail(t.error());
    in.offset.x += t->x;
    in.offset.y += t->y;
  }
  if (el.HasAttr("fill")) in.fill = el.Attr("fill");
  if (el.HasAttr("fill-rule")) {
    auto rule = el.Attr("fill-rule");
    if (rule != "evenodd" && rule != "nonzero")
      return base::fail("fill-rule " + std::string(rule) + " is not drawn");
    in.evenOdd = rule == "evenodd";
  }
  if (name == "path") {
    auto steps = parsePathData(el.Attr("d"));
    if (!steps) return base::fail(steps.error());
    if (in.fill == "none") return {};
    auto colour = parseHexColour(in.fill);
    if (!colour) return base::fail(colour.error());
    for (auto& s : *steps) {
      size_t points = s.kind == PathStep::Cubic ? 3 : s.kind == PathStep::Close ? 0 : 1;
      for (size_t k = 0; k < points; ++k) {
        s.p[2 * k] += in.offset.x;
        s.p[2 * k + 1] += in.offset.y;
      }
    }
    out.push_back({*colour, in.evenOdd, std::move(*steps)});
    return {};
  }
  if (name != "g" && name != "svg") {
    // Text for people and tools only; everything else would be drawn.
    if (name == "title" || name == "desc" || name == "metadata") return {};
    return base::fail("<" + name + "> is not drawn");
  }
  for (const auto& child : el.Children()) {
    auto r = collect(child, in, out);
    if (!r) return r;
  }
  return {};
}

// Where drawing a path has got to: the pen, the subpath's start and the
// control points a smooth curve mirrors.
struct Pen {
  Point cur, start, lastCubic, lastQuad;
  char prev = 0;
};

// Draws one command (lower case, with its arguments read) from the pen onward.
void drawStep(char lower, bool rel, const double (&a)[7], const bool (&flags)[2], Pen& pen,
              std::vector<PathStep>& out) {
  Point& cur = pen.cur;
  Point& start = pen.start;
  Point& lastCubic = pen.lastCubic;
  Point& lastQuad = pen.lastQuad;
  const char prev = pen.prev;
  Point base = rel ? cur : Point{};
  auto pt = [&](int k) { return Point{base.x + a[k], base.y + a[k + 1]}; };
  bool prevCubic = prev == 'c' || prev == 's', prevQuad = prev == 'q' || prev == 't';
  switch (lower) {
    case 'm':
      cur = start = pt(0);
      out.push_back({PathStep::Move, {cur.x, cur.y}});
      break;
    case 'l':
      cur = pt(0);
      out.push_back({PathStep::Line, {cur.x, cur.y}});
      break;
    case 'h':
      cur.x = (rel ? cur.x : 0) + a[0];
      out.push_back({PathStep::Line, {cur.x, cur.y}});
      break;
    case 'v':
      cur.y = (rel ? cur.y : 0) + a[0];
      out.push_back({PathStep::Line, {cur.x, cur.y}});
      break;
    case 'c': {
      Point c1 = pt(0), c2 = pt(2), e = pt(4);
      out.push_back({PathStep::Cubic, {c1.x, c1.y, c2.x, c2.y, e.x, e.y}});
      lastCubic = c2;
      cur = e;
      break;
    }
    case 's': {
      Point c1 = prevCubic ? Point{2 * cur.x - lastCubic.x, 2 * cur.y - lastCubic.y} : cur;
      Point c2 = pt(0), e = pt(2);
      out.push_back({PathStep::Cubic, {c1.x, c1.y, c2.x, c2.y, e.x, e.y}});
      lastCubic = c2;
      cur = e;
      break;
    }
    case 'q':
    case 't': {
      Point q =
          lower == 'q' ? pt(0) : (prevQuad ? Point{2 * cur.x - lastQuad.x, 2 * cur.y - lastQuad.y} : cur);
      Point e = lower == 'q' ? pt(2) : pt(0);
      // A quadratic curve is the cubic with its control point two thirds of the way out.
      out.push_back({PathStep::Cubic,
                     {cur.x + 2.0 / 3 * (q.x - cur.x), cur.y + 2.0 / 3 * (q.y - cur.y),
                      e.x + 2.0 / 3 * (q.x - e.x), e.y + 2.0 / 3 * (q.y - e.y), e.x, e.y}});
      lastQuad = q;
      cur = e;
      break;
    }
    case 'a': {
      Point e{base.x + a[5], base.y + a[6]};
      appendArc(out, cur, a[0], a[1], a[2], flags[0], flags[1], e);
      cur = e;
      break;
    }
  }
}

}  // namespace

base::Result<std::vector<PathStep>> parsePathData(std::string_view d) {
  std::vector<PathStep> out;
  Scanner sc(d);
  Pen pen;
  char cmd = 0;
  while (!sc.atEnd()) {
    size_t at = sc.offset();
    char c = sc.peek();
    if (std::isalpha(static_cast<unsigned char>(c))) {
      char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower != 'z' && argCount(lower) == 0)
        return base::fail(dataError(std::string("unknown command ") + c, at));
      if (!cmd && lower != 'm') return base::fail(dataError("does not begin with a move", at));
      sc.advance();
      cmd = c;
      if (lower == 'z') {
        out.push_back({PathStep::Close, {}});
        pen.cur = pen.start;
        pen.prev = 'z';
        continue;
      }
    } else if (!cmd || cmd == 'z' || cmd == 'Z') {
      return base::fail(dataError("a number without a command", at));
    }
    char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(cmd)));
    bool rel = cmd != std::toupper(static_cast<unsigned char>(cmd));
    double a[7] = {};
    bool flags[2] = {};
    for (int k = 0; k < argCount(lower); ++k) {
      if (lower == 'a' && (k == 3 || k == 4)) {
        auto f = sc.flag();
        if (!f) return base::fail(dataError("an arc flag (0 or 1) expected", sc.offset()));
        flags[k - 3] = *f;
        continue;
      }
      auto v = sc.number();
      if (!v) return base::fail(dataError("a number expected", sc.offset()));
      a[k] = *v;
    }
    drawStep(lower, rel, a, flags, pen, out);
    // Further pairs after a move are lines.
    if (lower == 'm') cmd = rel ? 'l' : 'L';
    pen.prev = lower;
  }
  return out;
}

base::Result<Rgba> parseHexColour(std::string_view text) {
  auto bad = [&] {
    return base::fail("fill " + std::string(text) + " is not a colour written #rgb or #rrggbb");
  };
  if (text.empty() || text[0] != '#' || (text.size() != 4 && text.size() != 7)) return bad();
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::uint8_t ch[3];
  bool shortForm = text.size() == 4;
  for (int k = 0; k < 3; ++k) {
    int hi = nibble(text[shortForm ? 1 + k : 1 + 2 * k]);
    int lo = shortForm ? hi : nibble(text[2 + 2 * k]);
    if (hi < 0 || lo < 0) return bad();
    ch[k] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Rgba{ch[0], ch[1], ch[2], 0xff};
}

base::Result<MarkDrawing> parseDrawing(std::string_view svg) {
  auto root = xmltree::Parse(svg);
  if (!root) return base::fail(root.error().wrap("read the drawing"));
  if (!root->ReadNote().empty()) return base::fail("read the drawing: " + std::string(root->ReadNote()));
  if (root->Name() != "svg") return base::fail("read the drawing: the root element is not <svg>");
  MarkDrawing d;
  Scanner sc(root->Attr("viewBox"));
  for (auto& v : d.viewBox) {
    auto n = sc.number();
    if (!n) return base::fail("read the drawing: the view box is not four numbers");
    v = *n;
  }
  if (!sc.atEnd() || d.viewBox[2] <= 0 || d.viewBox[3] <= 0) {
    return base::fail("read the drawing: the view box is not four numbers with a positive size");
  }
  auto r = collect(*root, {}, d.shapes);
  if (!r) return base::fail(r.error().wrap("read the drawing"));
  return d;
}

}  // namespace app
