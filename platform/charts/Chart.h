// A chart's description: what to draw, in order, each element over the ones before it.
// A face (a chart view of some app) builds one from its data and hands it to the renderer.
#pragma once

#include <variant>
#include <vector>

#include "platform/charts/Axis.h"
#include "platform/charts/Marks.h"
#include "platform/charts/Series.h"

namespace platform::charts {

using ChartElement = std::variant<Rule, Axis, LineSeries, BarSeries, PointSeries, PolylineSeries, DotSeries, SegmentSeries,
                                  CapsuleSeries, IntervalBarSeries, SpanSeries, Panel>;

struct Chart {
  std::vector<ChartElement> elements;

  template <typename Element>
  Chart& add(Element element) {
    elements.emplace_back(std::move(element));
    return *this;
  }
};

}  // namespace platform::charts
