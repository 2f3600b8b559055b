// An axis of a chart: its ticks, each with its label, and the grid lines drawn across the
// plot at them, with an optional line along the axis itself.
//
// Positions are pixels of the chart (the scales have placed them). A horizontal axis's ticks
// run along x and hang their labels from the line y = `labelLine`; a vertical axis's run
// along y and hang theirs from x = `labelLine`. A label's top-left is its tick's place on
// that line, moved back by its anchor's share of its size (the anchor's corner of the label
// stands on the place), then by the axis's `labelOffset` and then by the tick's own
// `labelShift`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Graphics.h"

namespace platform::charts {

// A filled rectangle: an axis line, a baseline, a chart's bottom line.
struct Rule {
  platform::ui::CGRect rect{};
  platform::ui::UIColor color{};
};

struct AxisTick {
  double position = 0;
  std::string label{};  // empty: no label
  platform::ui::CGPoint labelShift{};
  // Which point of the label stands on its place, as fractions of its size: {0, 0} its
  // top-left, {1, 0} its top-right (a label that ends at the place), {1, 1} its
  // bottom-right. The size is the label's as its face measured it; the renderer measures
  // an anchored label given none.
  platform::ui::CGPoint labelAnchor{};
  platform::ui::CGSize labelSize{};
};

// How grid lines are drawn: one stroke through all of them (centred on their ticks), or a
// filled rectangle each, starting at its tick, drawn just before its tick's label.
enum class GridDrawing { Stroked, Filled };

struct GridLines {
  double from = 0, to = 0;  // across the axis
  platform::ui::UIColor color{};
  double thickness = 0.5;
  GridDrawing drawing = GridDrawing::Filled;
  // Filled lines centred on their ticks rather than starting at them.
  bool centred = false;
};

enum class AxisOrientation { Horizontal, Vertical };

struct Axis {
  AxisOrientation orientation = AxisOrientation::Horizontal;
  std::vector<AxisTick> ticks{};
  std::optional<Rule> line{};  // drawn first
  std::optional<GridLines> grid{};
  double labelLine = 0;
  platform::ui::CGPoint labelOffset{};
  // Font, colour, width and alignment of the labels; the text is each tick's.
  platform::ui::TextLayoutParams labelStyle{};
};

}  // namespace platform::charts
