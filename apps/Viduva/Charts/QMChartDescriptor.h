// A chart series described by a dictionary of plain values: {"type": "lineSeries",
// "pointRadius": 2.5}. Only line series are known; any other type (or none) builds nothing.
// A radius that is not a positive finite number counts as missing (4).
#pragma once

#include <memory>

#include "apps/Viduva/Charts/QMChartSeries.h"
#include "platform/base/Value.h"

namespace viduva {

class QMChartDescriptor {
 public:
  explicit QMChartDescriptor(platform::Dictionary contents) : contents_(std::move(contents)) {}
  const platform::Dictionary& contents() const { return contents_; }
  std::shared_ptr<QMChartSeries> generateChartSeries() const;

 private:
  platform::Dictionary contents_;
};

}  // namespace viduva
