// Canvas marks: the drawing vocabulary of charts that describe their pictures in pixels
// rather than as series over scales: paths through points joined by a curve,
// shapes, clips, strokes and fills in a colour or a gradient, images stamped at points,
// text, masks, and groups that keep what they change to themselves. A chart's face turns
// its data into marks in pixels and hands them to `render`, which draws them with the same
// renderer (Renderer.cpp) as a chart's description. They live in a namespace of their own,
// apart from the series.
//
// Contract:
// - Marks draw in order, each over the ones before it; a group saves the canvas state,
//   applies its clips in order (each narrows the last), draws its marks and restores the
//   state, so nothing it sets (width, cap, dash, alpha, clip) reaches the marks after it.
// - A clip to the inside of no shapes shows nothing: the group's marks are left out (its
//   state is still saved and restored). A clip to the outside of no shapes hides nothing.
// - A path of no points adds nothing; a stroke or fill of shapes that add nothing still
//   strokes or fills (an empty path paints no pixel).
// - Strokes and fills outside a group change the canvas state for what follows: a face
//   puts them in a group unless it means to.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/charts/Canvas.h"

namespace platform::charts::canvas {

// How a path joins its points.
enum class Curve {
  Polyline,  // one line through them all
  Segments,  // each neighbouring pair its own piece (so dashes restart at every point)
  Pairs,     // the first and second, the third and fourth, ...: a last point alone adds a move only
  Dots,      // each point a piece of no length: with a round cap, a dot
  Steps,     // across at the last height, then up or down to the point
  Smoothed,  // straight to `smoothing` of the way before each inner point, a quadratic through it
};

struct Path {
  std::vector<platform::ui::CGPoint> points{};
  Curve curve = Curve::Polyline;
  double smoothing = 0.5;
  bool closed = false;
  // An area: from the last point straight down (or up) to this line, along it back under
  // the first point, and closed.
  std::optional<double> baseline{};
};

struct Ellipse {
  platform::ui::CGRect bounds{};
};

using Shape = std::variant<platform::ui::CGRect, Ellipse, Path>;

struct Clip {
  std::vector<Shape> shapes{};
  // Everything but the shapes (even-odd against a rectangle beyond any chart).
  bool outside = false;
};

// A colour, or a gradient painted from `from` to `to` through the stroke at `alpha`.
struct GradientPaint {
  Gradient gradient;
  platform::ui::CGPoint from{}, to{};
  double alpha = 1;
};
using Paint = std::variant<platform::ui::UIColor, GradientPaint>;

struct Dash {
  std::vector<double> pattern{};
  double phase = 0;
};

struct Stroke {
  std::vector<Shape> shapes{};
  double width = 1;
  std::optional<LineCap> cap{};
  bool roundJoin = false;
  std::optional<Dash> dash{};
  Paint paint = platform::ui::UIColor{};
};

struct Fill {
  std::vector<Shape> shapes{};
  platform::ui::UIColor color{};
};

// A gradient from `from` to `to` over whatever the clips leave.
struct GradientFill {
  Gradient gradient;
  platform::ui::CGPoint from{}, to{};
};

// Images centred on points; with `isolated`, each inside a state of its own.
struct Stamps {
  struct Stamp {
    std::shared_ptr<platform::ui::UIImage> image;
    platform::ui::CGPoint centre{};
  };
  std::vector<Stamp> stamps{};
  bool isolated = false;
};

struct Text {
  std::string text{};
  platform::ui::UIFont font = platform::ui::UIFont::systemFontOfSize(10);
  platform::ui::UIColor color{};
  platform::ui::CGPoint origin{};
};

struct Mark;
using Marks = std::vector<Mark>;

struct Group {
  std::vector<Clip> clips{};
  Marks marks{};
};

// `content` shows only where `mask`, drawn as a grey bitmap of `size` at the canvas's
// scale, is white.
struct Masked {
  platform::ui::CGSize size{};
  Marks mask{};
  Marks content{};
};

struct Mark : std::variant<Stroke, Fill, GradientFill, Stamps, Text, Group, Masked> {
  using variant::variant;
};

void render(Canvas& canvas, const Marks& marks);

}  // namespace platform::charts::canvas
