// Chart content without a display type of its own (an overlay, a session, a sleep part):
// a display type record that carries its own series kind, name, unit name, formatter and
// colour, and an identifier of its own.
//
// Contract:
// - Identifiers come from one counter of the process, guarded by a lock: the first record
//   gets 102 and each further one the next integer, above every identifier of the store's
//   catalogue, never reused while the process runs.
// - The formatter is the same object at every time scope; the unit name is the record's,
//   whatever the value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/healthui/SMBehavior.h"
#include "platform/ui/Graphics.h"

namespace viduva {

class QMInteractiveChartDataFormatter;
enum class QMGraphSeriesKind;

inline constexpr long kQMFirstInternalDisplayTypeIdentifier = 102;

class QMInteractiveChartDisplayType {
 public:
  // A record that mirrors a base type: its name, its sample type and charting rules; no unit text.
  QMInteractiveChartDisplayType(QMGraphSeriesKind kind, const platform::healthui::SMDisplayType& base,
                                std::shared_ptr<QMInteractiveChartDataFormatter> formatter, std::int64_t dataTypeCode);
  QMInteractiveChartDisplayType(QMGraphSeriesKind kind, std::string displayName, std::string unitName,
                                std::shared_ptr<QMInteractiveChartDataFormatter> formatter, std::int64_t dataTypeCode);

  const platform::healthui::SMDisplayType& displayType() const { return type_; }
  long identifier() const { return type_.identifier; }
  QMGraphSeriesKind graphSeriesKind() const { return kind_; }
  const std::string& displayName() const { return type_.displayName; }
  std::string unitNameForValue(double) const { return unitName_; }
  const std::shared_ptr<QMInteractiveChartDataFormatter>& formatterForTimeScope(std::int64_t) const { return formatter_; }
  std::int64_t dataTypeCode() const { return dataTypeCode_; }
  const std::optional<platform::ui::UIColor>& color() const { return color_; }
  void setColor(std::optional<platform::ui::UIColor> c) { color_ = std::move(c); }
  std::string description() const { return "QMInteractiveChartInternalDisplayType(" + type_.displayName + ")"; }

  static long internalDisplayTypeIdentifier();
  static bool isInternalIdentifier(long identifier) { return identifier >= kQMFirstInternalDisplayTypeIdentifier; }

 private:
  QMGraphSeriesKind kind_;
  platform::healthui::SMDisplayType type_;
  std::string unitName_;
  std::shared_ptr<QMInteractiveChartDataFormatter> formatter_;
  std::int64_t dataTypeCode_;
  std::optional<platform::ui::UIColor> color_;
};

}  // namespace viduva
