// X-axis descriptors of the portrait charts: the labels of the year scope (every three
// months, back from the end of the range), the month and week scopes (every `dayOffset`
// days back from the day before the range's end; the first label of each new period, a
// month unless told otherwise, names the month) and the day and hour scopes (start,
// middle, end). The newest label is highlighted; with `alwaysHighlight` every hour is.
//
// Contract:
// - Labels are made for the range [minValue, maxValue] (seconds since 1970) and kept until
//   a bound changes to another value; an invalid range (missing, or min above max) has
//   none, and is asked again next time.
// - Each label carries its own colour, font and compositing filter: the descriptor's
//   highlighted or unhighlighted ones as the label is made. Restyling a descriptor whose
//   labels are made takes invalidateCache().
// - The year labels follow the range, not the moment they are made.
// - Texts are in the device's locale as it is when they are made; invalidateCache() has
//   them made again (after a locale change).
// - dayOffset and monthMarkerUnit do not drop made labels: set them before first use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Graphics.h"

namespace viduva {

struct QMAxisLabel {
  double location = 0;
  std::string text;
  bool highlighted = false;
  std::optional<platform::ui::UIColor> labelColor;
  platform::ui::UIFont labelFont = platform::ui::UIFont::systemFontOfSize(10);
  std::string compositingFilter;  // "" for none
  std::string description() const;
};

// The calendar component whose change starts a new period on a month axis.
enum class QMCalendarUnit : std::uint64_t { Year = 4, Month = 8, Day = 16, WeekOfYear = 8192 };

// What a chart asks of its x axis.
class QMAxisDescriptor {
 public:
  virtual ~QMAxisDescriptor() = default;
  // Left to right; nothing for an invalid range.
  virtual const std::vector<QMAxisLabel>* axisLabels() = 0;
  virtual std::optional<double> minValue() const = 0;
  virtual void setMinValue(std::optional<double> v) = 0;
  virtual std::optional<double> maxValue() const = 0;
  virtual void setMaxValue(std::optional<double> v) = 0;
  void setRange(std::optional<double> minValue, std::optional<double> maxValue) {
    setMinValue(minValue);
    setMaxValue(maxValue);
  }
  virtual void invalidateCache() {}
  std::size_t numLabels() { return axisLabels() ? axisLabels()->size() : 0; }
  std::optional<double> positionForLabelAtIndex(std::size_t i);
  std::optional<std::string> textForLabelAtIndex(std::size_t i);

  // Stored for the charts that align their labels; the portrait chart reads none.
  virtual std::uint64_t labelAlignment() const = 0;
  virtual void setLabelAlignment(std::uint64_t a) = 0;
  virtual const platform::ui::UIFont& highlightedLabelFont() const = 0;
  virtual void setHighlightedLabelFont(const platform::ui::UIFont& f) = 0;
  virtual const platform::ui::UIFont& unhighlightedLabelFont() const = 0;
  virtual void setUnhighlightedLabelFont(const platform::ui::UIFont& f) = 0;
  virtual const std::optional<platform::ui::UIColor>& highlightedLabelColor() const = 0;
  virtual void setHighlightedLabelColor(std::optional<platform::ui::UIColor> c) = 0;
  virtual const std::optional<platform::ui::UIColor>& unhighlightedLabelColor() const = 0;
  virtual void setUnhighlightedLabelColor(std::optional<platform::ui::UIColor> c) = 0;
  virtual const std::string& highlightedLabelFilter() const = 0;
  virtual void setHighlightedLabelFilter(std::string f) = 0;
  virtual const std::string& unhighlightedLabelFilter() const = 0;
  virtual void setUnhighlightedLabelFilter(std::string f) = 0;
};

// Labels made once per range and styling, kept until either changes.
class QMCachedAxisDescriptor : public QMAxisDescriptor {
 public:
  QMCachedAxisDescriptor();
  const std::vector<QMAxisLabel>* axisLabels() override;
  std::optional<double> minValue() const override { return min_; }
  void setMinValue(std::optional<double> v) override;
  std::optional<double> maxValue() const override { return max_; }
  void setMaxValue(std::optional<double> v) override;
  void invalidateCache() override { cachedAxisLabels_.reset(); }
  bool assertPropertiesValid() const { return min_ && max_ && *min_ <= *max_; }
  const std::optional<std::vector<QMAxisLabel>>& cachedAxisLabels() const { return cachedAxisLabels_; }
  void setCachedAxisLabels(std::optional<std::vector<QMAxisLabel>> labels) { cachedAxisLabels_ = std::move(labels); }
  bool alwaysHighlight() const { return alwaysHighlight_; }
  void setAlwaysHighlight(bool a) { alwaysHighlight_ = a; }

  std::uint64_t labelAlignment() const override { return labelAlignment_; }
  void setLabelAlignment(std::uint64_t a) override { labelAlignment_ = a; }
  const platform::ui::UIFont& highlightedLabelFont() const override { return highlightedFont_; }
  void setHighlightedLabelFont(const platform::ui::UIFont& f) override { highlightedFont_ = f; }
  const platform::ui::UIFont& unhighlightedLabelFont() const override { return unhighlightedFont_; }
  void setUnhighlightedLabelFont(const platform::ui::UIFont& f) override { unhighlightedFont_ = f; }
  const std::optional<platform::ui::UIColor>& highlightedLabelColor() const override { return highlightedColor_; }
  void setHighlightedLabelColor(std::optional<platform::ui::UIColor> c) override { highlightedColor_ = c; }
  const std::optional<platform::ui::UIColor>& unhighlightedLabelColor() const override { return unhighlightedColor_; }
  void setUnhighlightedLabelColor(std::optional<platform::ui::UIColor> c) override { unhighlightedColor_ = c; }
  const std::string& highlightedLabelFilter() const override { return highlightedFilter_; }
  void setHighlightedLabelFilter(std::string f) override { highlightedFilter_ = std::move(f); }
  const std::string& unhighlightedLabelFilter() const override { return unhighlightedFilter_; }
  void setUnhighlightedLabelFilter(std::string f) override { unhighlightedFilter_ = std::move(f); }

 protected:
  // The labels of the current range and styling; nothing when none can be made.
  virtual std::optional<std::vector<QMAxisLabel>> generateAxisLabels() const { return std::nullopt; }
  // A label at `location` in the highlighted or unhighlighted style.
  QMAxisLabel styledLabel(double location, std::string text, bool highlighted) const;
  void highlight(QMAxisLabel& label) const;
  std::optional<double> min_, max_;

 private:
  bool alwaysHighlight_ = false;
  std::uint64_t labelAlignment_ = 0;
  platform::ui::UIFont highlightedFont_, unhighlightedFont_;
  std::optional<platform::ui::UIColor> highlightedColor_, unhighlightedColor_;
  std::string highlightedFilter_, unhighlightedFilter_;
  std::optional<std::vector<QMAxisLabel>> cachedAxisLabels_;
};

class QMYearAxisDescriptor : public QMCachedAxisDescriptor {
 protected:
  std::optional<std::vector<QMAxisLabel>> generateAxisLabels() const override;
};

class QMMonthAxisDescriptor : public QMCachedAxisDescriptor {
 public:
  QMMonthAxisDescriptor() = default;
  explicit QMMonthAxisDescriptor(std::int64_t dayOffset) { setDayOffset(dayOffset); }
  std::int64_t dayOffset() const { return dayOffset_; }
  // Days between two labels; anything below one is one.
  void setDayOffset(std::int64_t offset) { dayOffset_ = offset > 0 ? offset : 1; }
  QMCalendarUnit monthMarkerUnit() const { return monthMarkerUnit_; }
  void setMonthMarkerUnit(QMCalendarUnit unit) { monthMarkerUnit_ = unit; }

 protected:
  std::optional<std::vector<QMAxisLabel>> generateAxisLabels() const override;

 private:
  std::int64_t dayOffset_ = 1;
  QMCalendarUnit monthMarkerUnit_ = QMCalendarUnit::Month;
};

class QMHourAxisDescriptor : public QMCachedAxisDescriptor {
 protected:
  std::optional<std::vector<QMAxisLabel>> generateAxisLabels() const override;
};

// The descriptor a summary chart shows at a time scope, in its styling: year; month (every
// 7 days); week (every day); day and hour (start, middle, end, all highlighted). Highlighted
// labels white in the bold system font of 10 points, the others white at half opacity in
// the system font of 10 points, lightening what lies below.
std::unique_ptr<QMAxisDescriptor> QMAxisDescriptorForTimeScope(std::int64_t timeScope);

}  // namespace viduva
