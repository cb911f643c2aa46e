#pragma once
// The mark's SVG read into plain outlines, so that any painter can fill them:
// the tray draws them with QPainterPath and needs no SVG renderer. Only what
// the mark is made of is understood (filled paths, groups moved by a
// translation); anything else is refused rather than drawn wrongly.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/model.hpp"
#include "base/error.hpp"

namespace app {

/// One step of an outline in absolute coordinates: Move and Line use p[0..1],
/// Cubic has two control points and the end point in p[0..5], Close none.
struct PathStep {
  enum Kind { Move, Line, Cubic, Close };
  Kind kind = Move;
  std::array<double, 6> p{};
  bool operator==(const PathStep&) const = default;
};

/// One filled shape: its colour, its fill rule and its outline.
struct MarkShape {
  Rgba fill;
  bool evenOdd = false;
  std::vector<PathStep> steps;
};

/// A drawing: its view box (x, y, width, height) and its shapes in painting order.
struct MarkDrawing {
  std::array<double, 4> viewBox{};
  std::vector<MarkShape> shapes;
};

/// SVG path data as absolute steps, arcs turned into cubic curves; fails with
/// "path data: …" naming what it cannot read.
base::Result<std::vector<PathStep>> parsePathData(std::string_view d);

/// "#rgb" or "#rrggbb" as an opaque colour; fails on anything else.
base::Result<Rgba> parseHexColour(std::string_view text);

/// The filled paths of an SVG document with a view box, in document order,
/// with the translations of their groups applied; fails on an element,
/// transform, fill or stroke it would not draw as written.
base::Result<MarkDrawing> parseDrawing(std::string_view svg);

}  // namespace app
