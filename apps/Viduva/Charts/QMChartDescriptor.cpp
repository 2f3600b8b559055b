/*
 * Builds a series from the dictionary's plain values.
 */
#include "apps/Viduva/Charts/QMChartDescriptor.h"

#include <cmath>

namespace viduva {

std::shared_ptr<QMChartSeries> QMChartDescriptor::generateChartSeries() const {
  if (contents_["type"].stringValue() != "lineSeries") return nullptr;
  auto series = std::make_shared<QMLineSeries>();
  series->waveForm = 1;
  const platform::Value radius = contents_["pointRadius"];
  // Single precision can turn a huge radius into infinity or a tiny one into zero, so the check
  // follows it.
  const double r = radius.isNumber() ? static_cast<float>(radius.doubleValue()) : 4.0;
  series->pointRadius = std::isfinite(r) && r > 0 ? r : 4.0;
  return series;
}

}  // namespace viduva
