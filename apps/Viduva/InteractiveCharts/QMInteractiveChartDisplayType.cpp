/*
 * Builds chart display type records that stand apart from the catalogue, either from a base type
 * or from bare names. Both constructors draw their identifier from one process-wide counter, so
 * two records made from the same base still differ.
 */
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartDisplayType.h"

#include <mutex>

#include "apps/Viduva/InteractiveCharts/QMGraphSeriesConfiguration.h"

namespace viduva {

// The lock makes reading and advancing the counter one step, so two threads can't get the same
// number. The first call returns 102 and the second 103.
long QMInteractiveChartDisplayType::internalDisplayTypeIdentifier() {
  static std::mutex lock;
  static long next = kQMFirstInternalDisplayTypeIdentifier;
  std::lock_guard<std::mutex> guard(lock);
  return next++;
}

QMInteractiveChartDisplayType::QMInteractiveChartDisplayType(QMGraphSeriesKind kind,
                                                             const platform::healthui::SMDisplayType& base,
                                                             std::shared_ptr<QMInteractiveChartDataFormatter> formatter,
                                                             std::int64_t dataTypeCode)
    : kind_(kind), type_(base), formatter_(std::move(formatter)), dataTypeCode_(dataTypeCode) {
  // Replaces the identifier copied from the base, without which isInternalIdentifier could not
  // tell this record from its base.
  type_.identifier = internalDisplayTypeIdentifier();
}

QMInteractiveChartDisplayType::QMInteractiveChartDisplayType(QMGraphSeriesKind kind, std::string displayName,
                                                             std::string unitName,
                                                             std::shared_ptr<QMInteractiveChartDataFormatter> formatter,
                                                             std::int64_t dataTypeCode)
    : kind_(kind), unitName_(std::move(unitName)), formatter_(std::move(formatter)), dataTypeCode_(dataTypeCode) {
  type_.identifier = internalDisplayTypeIdentifier();
  type_.displayName = std::move(displayName);
}

}  // namespace viduva
