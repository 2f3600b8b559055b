// The selected-range formatters: they turn the point records of a selection, or of the
// visible range, into captioned items ("AVERAGE 72 BPM", "SYSTOLIC 118–135 mmHg"), and the
// rule that picks a display type's formatter for a time scope; with the date texts of a
// visible range and of a selected point.
//
// Contract:
// - A formatter answers no items when there is nothing to label; records it does not read
//   are skipped, so are records without a unit and values that are not finite: no item
//   ever shows ∞ or NaN.
// - Items come in the order of the formatter's statistic items.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMInteractiveChartDataSource.h"
#include "platform/healthui/SMUnitPreferenceController.h"
#include "platform/ui/Graphics.h"

namespace viduva {

enum QMSelectedRangeStatisticsType : std::int64_t {
  kQMStatNone = 0, kQMStatMinimum = 1, kQMStatMaximum = 2, kQMStatAverage = 3, kQMStatTotal = 4,
  kQMStatIncrease = 5, kQMStatDecrease = 6, kQMStatDailyAverage = 7,
};
enum QMSelectedRangeDataType : std::int64_t {
  kQMDataNone = 0, kQMDataSystolic = 1, kQMDataDiastolic = 2, kQMDataBasal = 3, kQMDataBolus = 4, kQMDataActiveTime = 5,
};
// Statistic items a formatter is asked for.
enum QMStatFormatterItem : std::uint64_t {
  kQMItemMinimum = 2, kQMItemMaximum = 4, kQMItemAverage = 8, kQMItemTotal = 16, kQMItemChange = 32,
  kQMItemPerReason = 64, kQMItemDailyAverage = 128,
};

struct QMSelectedRangeData {
  std::int64_t statisticsType = kQMStatNone;
  std::int64_t dataType = kQMDataNone;
  std::string valueText, unitText;
  std::string text() const { return unitText.empty() ? valueText : valueText + " " + unitText; }
};

// What the records are: a selection (one point or a range of points) or the visible range.
enum class QMFormatterContext { Selection, VisibleRange };

class QMInteractiveChartDataFormatter {
 public:
  virtual ~QMInteractiveChartDataFormatter() = default;
  virtual std::string name() const { return "QMInteractiveChartDataFormatter"; }
  virtual std::vector<QMSelectedRangeData> formattedSelectedRangeLabelDataWithChartData(
      const std::vector<std::any>& records, QMFormatterContext context) const;
  const platform::healthui::SMUnitPreferenceController* unitController = nullptr;
  platform::healthui::SMDisplayType displayType;
};

class QMInteractiveChartGenericStatFormatter : public QMInteractiveChartDataFormatter {
 public:
  explicit QMInteractiveChartGenericStatFormatter(std::vector<std::uint64_t> items) : items_(std::move(items)) {}
  std::string name() const override { return "QMInteractiveChartGenericStatFormatter"; }
  std::vector<QMSelectedRangeData> formattedSelectedRangeLabelDataWithChartData(const std::vector<std::any>& records,
                                                                               QMFormatterContext context) const override;
  const std::vector<std::uint64_t>& statDisplayItems() const { return items_; }

 private:
  std::vector<std::uint64_t> items_;
};

// Insulin: the average (8) or total (16) delivered, or each per delivery reason, basal then
// bolus (72 averages, 80 totals).
class QMInteractiveChartInsulinFormatter : public QMInteractiveChartGenericStatFormatter {
 public:
  using QMInteractiveChartGenericStatFormatter::QMInteractiveChartGenericStatFormatter;
  std::string name() const override { return "QMInteractiveChartInsulinFormatter"; }
  std::vector<QMSelectedRangeData> formattedSelectedRangeLabelDataWithChartData(const std::vector<std::any>& records,
                                                                               QMFormatterContext context) const override;
};

class QMInteractiveChartTimePeriodFormatter : public QMInteractiveChartDataFormatter {
 public:
  explicit QMInteractiveChartTimePeriodFormatter(std::vector<std::uint64_t> items = {kQMItemAverage},
                                                 std::int64_t customDataType = kQMDataNone)
      : items_(std::move(items)), customDataType_(customDataType) {}
  std::string name() const override { return "QMInteractiveChartTimePeriodFormatter"; }
  std::vector<QMSelectedRangeData> formattedSelectedRangeLabelDataWithChartData(const std::vector<std::any>& records,
                                                                               QMFormatterContext context) const override;
  // Through the app's duration formatter: "7h 20m", "8 hr", "45 min", "0 min"; rounded
  // to the nearest hour when asked.
  static QMSelectedRangeData durationItem(double seconds, bool roundToHours = false);
  const std::vector<std::uint64_t>& statDisplayItems() const { return items_; }

 private:
  std::vector<std::uint64_t> items_;
  std::int64_t customDataType_;  // every item's data type (the workouts' active time)
};

class QMInteractiveChartBloodPressureFormatter : public QMInteractiveChartDataFormatter {
 public:
  std::string name() const override { return "QMInteractiveChartBloodPressureFormatter"; }
  std::vector<QMSelectedRangeData> formattedSelectedRangeLabelDataWithChartData(const std::vector<std::any>& records,
                                                                               QMFormatterContext context) const override;
};

class QMInteractiveChartNumberFormatter : public QMInteractiveChartDataFormatter {
 public:
  explicit QMInteractiveChartNumberFormatter(std::string unitText = "") : unit_(std::move(unitText)) {}
  std::string name() const override { return "QMInteractiveChartNumberFormatter"; }
  std::vector<QMSelectedRangeData> formattedSelectedRangeLabelDataWithChartData(const std::vector<std::any>& records,
                                                                               QMFormatterContext context) const override;

 private:
  std::string unit_;
};

// A category on a single centred line: the label of the one selected point's value (the
// type's name where it has no labels); nothing for several points.
class QMInteractiveChartCategoryValueFormatter : public QMInteractiveChartDataFormatter {
 public:
  std::string name() const override { return "QMInteractiveChartCategoryValueFormatter"; }
  std::vector<QMSelectedRangeData> formattedSelectedRangeLabelDataWithChartData(const std::vector<std::any>& records,
                                                                               QMFormatterContext context) const override;
  std::string categoryText(std::int64_t value) const;
};

// A display type's formatter for a scope: blood pressure (13) its own; a quantity type the
// statistics formatter (min and max when its chart shows ranges, else average and, for a
// discrete type, change, for a cumulative one total); chart styles 4 to 6 and 8 durations, 7 the category's label;
// otherwise the plain formatter. Never null; configured with the unit controller.
std::shared_ptr<QMInteractiveChartDataFormatter> QMInteractiveChartsFormatterForTimeScope(
    const platform::healthui::SMDisplayType& type, std::int64_t timeScope,
    const platform::healthui::SMUnitPreferenceController* units);
std::vector<std::uint64_t> QMStatFormatterItemOptions(const platform::healthui::SMDisplayType& type,
                                                      std::int64_t timeScope);

// Captions above an item's value.
std::string QMCaptionForSelectedRangeData(const QMSelectedRangeData& item);

// The caption icons of the strip: the blood pressure arrows, down for systolic and up for
// diastolic (no icon for any other item). Each is drawn once per statistic, data type and
// colour, and kept by all three together, so that no two of them can share an entry.
// Main thread only.
class QMSelectedRangeIcon {
 public:
  static std::shared_ptr<platform::ui::UIImage> iconForData(const QMSelectedRangeData& item, platform::ui::UIColor color);
  static std::size_t iconsDrawn();
};

// The entry point of the annotation box (the selection) and the strip (the visible range):
// the display type's formatter, given the statistic items that suit the scope and which of
// the two asks. A range selected by the user is still the annotation's: its items are the
// selection's, summed up over the range.
class QMSelectedRangeFormatter {
 public:
  explicit QMSelectedRangeFormatter(const platform::healthui::SMUnitPreferenceController* units) : units_(units) {}
  // `forStrip`: the visible range (the strip) rather than the selection (the box).
  std::vector<QMSelectedRangeData> selectedRangeDataWithCoordinateInfo(const std::vector<std::any>& records,
                                                                       const platform::healthui::SMDisplayType& type,
                                                                       std::int64_t timeScope, bool forStrip,
                                                                       QMFormatterContext recordContext) const;
  // Items of a quantity type's statistics: min and max for a range chart; a discrete type's
  // average (and change in the box below the year); a cumulative type's daily average at
  // the year, total or average at the week and month, total at the day and hour.
  static std::vector<std::uint64_t> statFormatterItemOptions(const platform::healthui::SMDisplayType& type,
                                                             std::int64_t timeScope, bool forStrip);
  static std::vector<std::uint64_t> statFormatterItemOptionsForTimePeriod(const platform::healthui::SMDisplayType& type,
                                                                          std::int64_t timeScope, bool forStrip);

 private:
  const platform::healthui::SMUnitPreferenceController* units_;
};

// The date text of a visible range at a scope: "2027", "January 2027", "10–16 Jan 2027",
// "15 Jan 2027", "15 Jan 2027, 09:00–10:00"; of one selected point's interval the same by
// its length.
std::string QMStringForValueRange(const platform::healthui::SMDateSpan& span, std::int64_t timeScope);
std::string QMStringForPointInterval(double start, double end);

}  // namespace viduva
