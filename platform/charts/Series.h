// The series a chart draws, each over its scales. A value that is missing or not finite
// is a gap: a line breaks there, a bar or marker is left out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/charts/Scale.h"
#include "platform/ui/Graphics.h"

namespace platform::charts {

using Values = std::vector<std::optional<double>>;

// A polyline through the values, the index on x, stroked at once: each run between gaps is a
// piece of its own, and with an area each run is closed down to the baseline and the pieces
// filled together after the stroke.
struct LineSeries {
  Values values{};
  LinearScale x, y;
  platform::ui::UIColor color{};
  double width = 1;
  struct Area {
    double baseline = 0;
    platform::ui::UIColor color{};
  };
  std::optional<Area> area{};
};

// Where an item sits in its band slot: `inset` of the slot in from its start, `width` of the
// slot wide, never narrower than `minWidth`.
struct BandPlacement {
  double inset = 0, width = 1, minWidth = 0;
};

// How a series' shapes are filled: each on its own, or all in one path (one fill, so shapes
// that meet do not darken each other).
enum class ShapeFill { EachShape, OnePath };

// Bars up from the value scale's origin, as long as the scale makes them; only positive
// finite values draw one. With a fixed fraction every such bar has that fraction of the
// scale's extent. Labels (one an index, empty for none) are drawn after their bar, at the
// slot's start and the bar's top moved by `labelOffset`; a label is drawn even where its
// bar is not.
struct BarSeries {
  Values values{};
  BandScale x;
  BandPlacement placement{};
  LinearScale y;
  platform::ui::UIColor color{};
  ShapeFill fill = ShapeFill::EachShape;
  std::optional<double> fixedFraction{};
  std::vector<std::string> labels{};
  platform::ui::TextLayoutParams labelStyle{};
  platform::ui::CGPoint labelOffset{};
};

// A marker at each value: a rectangle `height` tall centred on the value, placed in its band
// slot.
struct PointSeries {
  Values values{};
  BandScale x;
  BandPlacement placement{};
  LinearScale y;
  double height = 1;
  platform::ui::UIColor color{};
  ShapeFill fill = ShapeFill::OnePath;
};

}  // namespace platform::charts
