#include <gtest/gtest.h>

#include <cmath>

#include "app/mark.hpp"
#include "app/model.hpp"
#include "test_util.hpp"

using namespace app;

namespace {

PathStep mv(double x, double y) { return {PathStep::Move, {x, y}}; }
PathStep ln(double x, double y) { return {PathStep::Line, {x, y}}; }
PathStep cu(double a, double b, double c, double d, double e, double f) {
  return {PathStep::Cubic, {a, b, c, d, e, f}};
}
PathStep cl() { return {PathStep::Close, {}}; }

bool near(const std::vector<PathStep>& got, const std::vector<PathStep>& want) {
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].kind != want[i].kind) return false;
    for (size_t k = 0; k < 6; ++k) {
      if (std::fabs(got[i].p[k] - want[i].p[k]) > 1e-6) return false;
    }
  }
  return true;
}

std::string show(const std::vector<PathStep>& steps) {
  std::string s;
  for (const auto& st : steps) {
    s += "MLCZ"[st.kind];
    for (double v : st.p) s += " " + std::to_string(v);
    s += ";";
  }
  return s;
}

// A point on a cubic curve.
std::pair<double, double> at(std::pair<double, double> from, const PathStep& c, double t) {
  double u = 1 - t;
  auto f = [&](double p0, double p1, double p2, double p3) {
    return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
  };
  return {f(from.first, c.p[0], c.p[2], c.p[4]), f(from.second, c.p[1], c.p[3], c.p[5])};
}

}  // namespace

TEST(PathData, CommandsBecomeAbsoluteSteps) {
  struct Case {
    const char* d;
    std::vector<PathStep> want;
  } cases[] = {
      {"M10 20L30 40Z", {mv(10, 20), ln(30, 40), cl()}},
      // Relative commands, implicit lines after a move, numbers run together.
      {"m1,1 2,0 0,2z", {mv(1, 1), ln(3, 1), ln(3, 3), cl()}},
      {"M0 0h5v5H0V1", {mv(0, 0), ln(5, 0), ln(5, 5), ln(0, 5), ln(0, 1)}},
      {"M3 35.5L9.6 34.6-1-2", {mv(3, 35.5), ln(9.6, 34.6), ln(-1, -2)}},
      {"M.5.5l1e1-1E0", {mv(.5, .5), ln(10.5, -.5)}},
      // A smooth cubic reflects the last control point; after a line it starts at the current point.
      {"M0 0C0 1 1 1 1 0S2 -1 2 0", {mv(0, 0), cu(0, 1, 1, 1, 1, 0), cu(1, -1, 2, -1, 2, 0)}},
      {"M0 0L1 0S2 1 3 0", {mv(0, 0), ln(1, 0), cu(1, 0, 2, 1, 3, 0)}},
      {"M50 29.8S53 31.5 53.5 35.5", {mv(50, 29.8), cu(50, 29.8, 53, 31.5, 53.5, 35.5)}},
      // A quadratic curve as the cubic with the same shape, and its smooth follower.
      {"M0 0Q3 3 6 0T12 0", {mv(0, 0), cu(2, 2, 4, 2, 6, 0), cu(8, -2, 10, -2, 12, 0)}},
      // After a close the pen is back at the subpath's start.
      {"M5 5l1 0z l0 1", {mv(5, 5), ln(6, 5), cl(), ln(5, 6)}},
      // An arc with a zero radius is a line; one to its own start draws nothing.
      {"M0 0A0 5 0 0 1 4 4A3 3 0 0 1 4 4", {mv(0, 0), ln(4, 4)}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto got = parsePathData(c.d);
    ASSERT_OK(got);
    EXPECT_TRUE(near(*got, c.want)) << c.d << "\n got  " << show(*got) << "\n want " << show(c.want);
  }
}

TEST(PathData, ArcsFollowTheirEllipse) {
  struct Case {
    const char* d;
    double cx, cy, r;
    size_t curves;
  } cases[] = {
      // The mark's lens: two half circles of radius 20 around 29,40.
      {"M29 20a20 20 0 1 1 0 40a20 20 0 1 1 0-40", 29, 40, 20, 4},
      // The inner ring drawn the other way round.
      {"M29 26a14 14 0 1 0 0 28a14 14 0 1 0 0-28", 29, 40, 14, 4},
      // A quarter circle, flags written without separators.
      {"M10 0A10 10 0 010 10", 0, 0, 10, 1},
      // A radius too small for the chord grows until it reaches: a half circle.
      {"M0 0A1 1 0 0 1 10 0", 5, 0, 5, 2},
  };
  for (const auto& c : cases) {
    auto got = parsePathData(c.d);
    ASSERT_OK(got);
    size_t curves = 0;
    std::pair<double, double> pen{(*got)[0].p[0], (*got)[0].p[1]};
    for (size_t i = 1; i < got->size(); ++i) {
      const auto& s = (*got)[i];
      ASSERT_EQ(s.kind, PathStep::Cubic) << c.d;
      ++curves;
      for (double t : {0.25, 0.5, 0.75}) {
        auto [x, y] = at(pen, s, t);
        EXPECT_NEAR(std::hypot(x - c.cx, y - c.cy), c.r, c.r * 1e-3) << c.d << " curve " << i << " t " << t;
      }
      pen = {s.p[4], s.p[5]};
    }
    EXPECT_EQ(curves, c.curves) << c.d;
  }
  // Sweep 1 runs clockwise on screen (y down): from the top of the lens through its right side.
  auto lens = parsePathData("M29 20a20 20 0 1 1 0 40");
  ASSERT_OK(lens);
  auto mid = at({29, 20}, (*lens)[1], 1.0);
  EXPECT_GT(mid.first, 29 + 19);
}

TEST(PathData, RefusesWhatItCannotRead) {
  struct Case {
    const char* d;
    const char* want;
  } cases[] = {
      {"L1 1", "path data: does not begin with a move at offset 0"},
      {"10 10", "path data: a number without a command at offset 0"},
      {"M1 1 X", "path data: unknown command X at offset 5"},
      {"M1", "path data: a number expected at offset 2"},
      {"M0 0 L1 1 Z 2 2", "path data: a number without a command at offset 12"},
      {"M0 0 A5 5 0 2 0 1 1", "path data: an arc flag (0 or 1) expected at offset 12"},
      {"M0 0 L1 .", "path data: a number expected at offset 8"},
  };
  for (const auto& c : cases) EXPECT_ERR(parsePathData(c.d), c.want);
}

TEST(Colour, HexForms) {
  EXPECT_EQ(*parseHexColour("#000"), (Rgba{0, 0, 0, 0xff}));
  EXPECT_EQ(*parseHexColour("#c8641a"), (Rgba{0xc8, 0x64, 0x1a, 0xff}));
  EXPECT_EQ(*parseHexColour("#F5B53D"), (Rgba{0xf5, 0xb5, 0x3d, 0xff}));
  EXPECT_EQ(*parseHexColour("#abc"), (Rgba{0xaa, 0xbb, 0xcc, 0xff}));
  for (const char* bad : {"", "black", "#00", "#0000", "#00000g", "000000", "#c8641a80"}) {
    EXPECT_ERR(parseHexColour(bad), "fill " + std::string(bad) + " is not a colour written #rgb or #rrggbb");
  }
}

TEST(Drawing, TheShippedMarkReadsWhole) {
  auto d = parseDrawing(markSVG());
  ASSERT_OK(d);
  EXPECT_EQ(d->viewBox, (std::array<double, 4>{0, 0, 100, 100}));
  ASSERT_EQ(d->shapes.size(), 6u);
  for (const auto& s : d->shapes) EXPECT_EQ(s.fill, (Rgba{0, 0, 0, 0xff}));
  // The two lenses are rings: even-odd, the outer circle around the inner one.
  EXPECT_TRUE(d->shapes[0].evenOdd);
  EXPECT_TRUE(d->shapes[1].evenOdd);
  EXPECT_FALSE(d->shapes[2].evenOdd);
  EXPECT_EQ(d->shapes[1].steps[0], mv(71, 20));
  // The mustache's group moves it down by 8.
  EXPECT_EQ(d->shapes[5].steps[0], mv(50, 70));
  EXPECT_EQ(d->shapes[5].steps[1].p[5], 61 + 8);

  // The warning icon is the same outline, every shape orange.
  auto warned = parseDrawing(warningIconSVG(markSVG()));
  ASSERT_OK(warned);
  ASSERT_EQ(warned->shapes.size(), d->shapes.size());
  for (size_t i = 0; i < d->shapes.size(); ++i) {
    EXPECT_EQ(warned->shapes[i].fill, (Rgba{0xc8, 0x64, 0x1a, 0xff}));
    EXPECT_EQ(warned->shapes[i].steps, d->shapes[i].steps);
  }
}

TEST(Drawing, GroupsFillsAndRefusals) {
  auto d = parseDrawing(R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="-10,0 20 10">
    <title>t</title>
    <g fill="#f00" fill-rule="evenodd" transform="translate(1,2) translate(3)">
      <path d="M0 0L1 1"/>
      <path fill="#00f" fill-rule="nonzero" transform="translate(0 1)" d="M0 0C1 1 2 2 3 3"/>
      <path fill="none" d="M0 0L9 9"/>
    </g>
    <path d="M0 0L2 2"/>
  </svg>)svg");
  ASSERT_OK(d);
  EXPECT_EQ(d->viewBox, (std::array<double, 4>{-10, 0, 20, 10}));
  ASSERT_EQ(d->shapes.size(), 3u);
  EXPECT_EQ(d->shapes[0].fill, (Rgba{0xff, 0, 0, 0xff}));
  EXPECT_TRUE(d->shapes[0].evenOdd);
  EXPECT_EQ(d->shapes[0].steps, (std::vector<PathStep>{mv(4, 2), ln(5, 3)}));
  EXPECT_EQ(d->shapes[1].fill, (Rgba{0, 0, 0xff, 0xff}));
  EXPECT_FALSE(d->shapes[1].evenOdd);
  EXPECT_EQ(d->shapes[1].steps, (std::vector<PathStep>{mv(4, 3), cu(5, 4, 6, 5, 7, 6)}));
  // Outside the group: SVG's black, no offset.
  EXPECT_EQ(d->shapes[2].fill, (Rgba{0, 0, 0, 0xff}));
  EXPECT_EQ(d->shapes[2].steps, (std::vector<PathStep>{mv(0, 0), ln(2, 2)}));

  struct Case {
    const char* svg;
    const char* want;
  } cases[] = {
      {R"svg(<svg viewBox="0 0 1 1"><circle r="1"/></svg>)svg", "read the drawing: <circle> is not drawn"},
      {R"svg(<svg viewBox="0 0 1 1"><path stroke="#000" d="M0 0"/></svg>)svg",
       "read the drawing: <path> has a stroke"},
      {R"svg(<svg viewBox="0 0 1 1"><path style="fill:red" d="M0 0"/></svg>)svg",
       "read the drawing: <path> has style, which is not drawn"},
      {R"svg(<svg viewBox="0 0 1 1"><g transform="scale(2)"><path d="M0 0"/></g></svg>)svg",
       "read the drawing: transform scale(2): only translate is drawn"},
      {R"svg(<svg viewBox="0 0 1 1"><path fill="red" d="M0 0"/></svg>)svg",
       "read the drawing: fill red is not a colour written #rgb or #rrggbb"},
      {R"svg(<svg viewBox="0 0 1 1"><path d="M0 0 Q"/></svg>)svg",
       "read the drawing: path data: a number expected at offset 6"},
      {R"svg(<svg viewBox="0 0 0 1"/>)svg",
       "read the drawing: the view box is not four numbers with a positive size"},
      {R"svg(<svg width="1"/>)svg", "read the drawing: the view box is not four numbers"},
      {R"svg(<html viewBox="0 0 1 1"/>)svg", "read the drawing: the root element is not <svg>"},
  };
  for (const auto& c : cases) EXPECT_ERR(parseDrawing(c.svg), c.want);
}
