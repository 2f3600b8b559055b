// Series placed by their own x and y values (a date and a value, say) rather than by an
// index: polylines with dashes, a run-on and a gradient under them, dots, stroked
// segments (ranges, reference lines), bars over intervals, spans across the plot and a
// bordered panel. Each is drawn by the chart renderer like the other elements.
//
// Contract:
// - Points are placed by the series' scales; a pixel given as such (a run-on's end, a
//   span's top) is used as it is.
// - A stroke is drawn with its dashes (on and off lengths; none for a solid line) and its
//   ends, and leaves neither behind for what is drawn next.
// - Dots, bars and spans are filled each on their own in order (a translucent colour
//   darkens where they overlap) unless a series says it fills all at once; a dot of no
//   radius draws nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/charts/Scale.h"
#include "platform/ui/Graphics.h"

namespace platform::charts {

struct XY {
  double x = 0, y = 0;
};

enum class LineCap { Butt, Round };

struct Stroke {
  platform::ui::UIColor color{};
  double width = 1;
  std::vector<double> dashes{};
  LineCap cap = LineCap::Butt;
};

// A polyline through the points, one stroke. It may run on flat from its last point to the
// pixel x `runOnTo`; an area under it, closed down to the pixel y `bottom`, is filled with a
// vertical gradient of one colour, `topAlpha` at `top` to `bottomAlpha` at `bottom`, before
// the line is stroked.
struct PolylineSeries {
  std::vector<XY> points{};
  LinearScale x, y;
  Stroke stroke{};
  std::optional<double> runOnTo{};
  struct GradientArea {
    platform::ui::UIColor color{};  // its alpha is the stops'
    double top = 0, bottom = 0;
    double topAlpha = 0.3, bottomAlpha = 0;
  };
  std::optional<GradientArea> area{};
};

// A filled dot at each point; with a hole, a smaller dot of the hole's colour on each.
struct DotSeries {
  std::vector<XY> points{};
  LinearScale x, y;
  platform::ui::UIColor color{};
  double radius = 3;
  struct Hole {
    platform::ui::UIColor color = platform::ui::UIColor::whiteColor();
    double radiusFraction = 0.5;
  };
  std::optional<Hole> hole{};
};

// Straight segments between two points each, stroked at once: a reading's range as a
// round-capped bar, a goal as a dashed line over its interval.
struct SegmentSeries {
  struct Segment {
    XY from, to;
  };
  std::vector<Segment> segments{};
  LinearScale x, y;
  Stroke stroke{};
};

// Ranges drawn as capsules: at each x a rounded bar from `low` to `high`, as wide as a
// fraction of its interval within [minWidth, maxWidth], its ends rounded beyond the values
// by half its width; never shorter than it is wide.
struct CapsuleSeries {
  struct Capsule {
    double x = 0, start = 0, end = 0;  // the middle and the interval, on x
    double low = 0, high = 0;
  };
  std::vector<Capsule> capsules{};
  LinearScale x, y;
  platform::ui::UIColor color{};
  double widthFraction = 0.5, minWidth = 2, maxWidth = 8;
};

// Bars over intervals, from `base` to each bar's value. The bars of an interval take
// `fraction` of it (at least `minGroupWidth` pixels), centred; this series' bars take its
// `slot` of `slots` side by side there, `gap` narrower, never narrower than `minWidth`. A
// bar may have its own colour; an emphasised one is drawn in the emphasis colour at least
// the emphasis width, centred on its place.
struct IntervalBarSeries {
  struct Bar {
    double start = 0, end = 0, value = 0;
    std::optional<platform::ui::UIColor> color{};
    bool emphasised = false;
  };
  std::vector<Bar> bars{};
  LinearScale x, y;
  double base = 0;
  platform::ui::UIColor color{};
  double fraction = 0.7, minGroupWidth = 1;
  std::size_t slot = 0, slots = 1;
  double gap = 0.5, minWidth = 1;
  struct Emphasis {
    platform::ui::UIColor color{};
    double minWidth = 0;
  };
  std::optional<Emphasis> emphasis{};
};

// Spans of x across the plot: each from its start to its end (never shorter than
// `minLength` pixels) and from its pixel `top`, `height` tall.
struct SpanSeries {
  struct Span {
    double start = 0, end = 0;
    double top = 0, height = 0;
  };
  std::vector<Span> spans{};
  LinearScale x;
  platform::ui::UIColor color{};
  double minLength = 1;
  bool fillAtOnce = false;
};

// A filled rectangle with a border stroked along its edge: the field labels stand on.
struct Panel {
  platform::ui::CGRect rect{};
  platform::ui::UIColor fill{};
  platform::ui::UIColor border{};
  double borderWidth = 0.5;
};

}  // namespace platform::charts
