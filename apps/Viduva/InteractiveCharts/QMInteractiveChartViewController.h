// The interactive chart screen: stacks of display types on one graph, with the name and
// unit of what is charted, the time scope control (hour to year), the date selector that
// names the visible range and steps by a period (its text opens the month calendar), the
// graph, and a strip that sums up the visible range. A press selects a point or a range;
// the annotation box then fades in over the date selector, with its items and the lines
// down to the selection, and one haptic plays.
//
// Contract:
// - Main queue only. Observers are held weakly and told in the order they were added.
// - A scope switch replaces the graph (a cross-fade of 0.25 s) and keeps its anchor: the
//   selected point when there is one, the present when the present is in view, else the
//   middle of what was shown.
// - Every series reads through the profile's shared chart cache of its type; a block the
//   cache fetches again (a sample added, the store back after a failure) redraws the chart.
// - A unit change, from any queue, redraws axes and texts once, in the new unit.
// - With no display type the graph hides and the two empty-chart labels show.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/InteractiveCharts/QMGraphSeriesConfiguration.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartAnnotationView.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveChartFormatters.h"
#include "apps/Viduva/InteractiveCharts/QMInteractiveGraphView.h"
#include "apps/Viduva/InteractiveCharts/QMTimeScopeControl.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIFeedbackGenerator.h"
#include "platform/ui/UILabel.h"

namespace viduva {

using platform::ui::CGPoint;
using platform::ui::CGRect;
using platform::ui::CGSize;

// Option bits of a chart.
inline constexpr std::uint64_t kQMChartOptionNoNames = 0x1, kQMChartOptionNoDateAxis = 0x2,
                               kQMChartOptionNoAutoscale = 0x4, kQMChartOptionSelectedDateLabel = 0x8,
                               kQMChartOptionHeaderLine = 0x10, kQMChartOptionNoTimeScope = 0x20,
                               kQMChartOptionNoCurrentValue = 0x40;

class QMInteractiveChartViewObserver {
 public:
  virtual ~QMInteractiveChartViewObserver() = default;
  virtual void didUpdateFromDateZoom(std::int64_t, std::int64_t, const platform::healthui::SMDateSpan&) {}
  virtual void didUpdateVisibleValueRange(const platform::healthui::SMDateSpan&, int /*changeContext*/) {}
  virtual void configureDisplayTypes(const std::vector<platform::healthui::SMDisplayType>&, std::int64_t /*timeScope*/,
                                     std::size_t /*stackOffset*/) {}
  virtual void newDataArrivedWithValueRange(const platform::healthui::SMDateSpan&) {}
};

// The date selector: previous, the date text (a button opening the calendar), next.
class QMCurrentTimeView : public platform::ui::UIView {
 public:
  QMCurrentTimeView();
  std::string className() const override { return "QMCurrentTimeView"; }
  void layoutSubviews() override;
  void setCurrentTimeString(const std::string& text);
  std::string currentTimeString() const;
  void setPreviousTimeButtonEnabled(bool e) { previous_->setEnabled(e); }
  void setNextTimeButtonEnabled(bool e) { next_->setEnabled(e); }
  void setCurrentTimeButtonEnabled(bool e) { date_->setEnabled(e); }
  void setDisableControls(bool d);
  bool previousEnabled() const { return previous_->isEnabled(); }
  bool nextEnabled() const { return next_->isEnabled(); }
  std::function<void()> onPrevious, onNext, onDate;

 private:
  std::shared_ptr<platform::ui::UIButton> previous_, date_, next_;
};

// The strip under the chart: the visible range summed up.
class QMInteractiveChartCurrentValueView : public platform::ui::UIView {
 public:
  QMInteractiveChartCurrentValueView();
  std::string className() const override { return "QMInteractiveChartCurrentValueView"; }
  void setItems(const std::vector<QMSelectedRangeData>& items, const std::string& dateText);
  void showNoDataStatus();
  // What the strip reads as: "AVERAGE 72 BPM · January 2027" (an icon reads as its caption).
  std::string text() const { return text_; }
  void layoutSubviews() override;
  // Per item: the caption's icon when it has one (the blood pressure arrows), else none.
  std::vector<std::shared_ptr<platform::ui::UIImage>> captionIcons() const;

 private:
  void clearColumns();
  std::shared_ptr<platform::ui::UILabel> label_;  // the date, or the no-data text
  struct Column {
    std::shared_ptr<platform::ui::UIView> caption;  // an image view or a label
    std::shared_ptr<platform::ui::UIImage> icon;
    std::shared_ptr<platform::ui::UILabel> value;
  };
  std::vector<Column> columns_;
  std::string text_;
};

class QMInteractiveChartViewController : public platform::ui::UIViewController {
 public:
  QMInteractiveChartViewController(std::vector<std::vector<platform::healthui::SMDisplayType>> stacks,
                                   std::shared_ptr<QMProfileServices> profile, std::optional<double> initialXValue,
                                   std::uint64_t options);
  // A chart that keeps showing one fixed range (a session).
  QMInteractiveChartViewController(std::vector<platform::healthui::SMDisplayType> types,
                                   std::shared_ptr<QMProfileServices> profile, std::optional<double> initialXValue,
                                   std::uint64_t options, platform::healthui::SMDateSpan fixedRange);
  ~QMInteractiveChartViewController() override;
  std::string className() const override { return "QMInteractiveChartViewController"; }
  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;

  void addChartViewObserver(std::weak_ptr<QMInteractiveChartViewObserver> observer);
  void removeChartViewObserver(const QMInteractiveChartViewObserver* observer);

  // Stacks, by offset.
  void replaceCurrentDisplayTypesWithTypes(std::vector<platform::healthui::SMDisplayType> types, std::size_t stack,
                                           bool resetDateRange);
  void addOverlayDisplayType(const platform::healthui::SMDisplayType& type, std::size_t stack);
  void removeOverlayDisplayType(const platform::healthui::SMDisplayType& type, std::size_t stack);
  std::vector<platform::healthui::SMDisplayType> currentDisplayTypesForStackOffset(std::size_t stack) const;
  std::shared_ptr<QMGraphSeries> graphSeriesForDisplayType(const platform::healthui::SMDisplayType& type,
                                                           std::int64_t timeScope, std::size_t stack) const;
  std::size_t stackOffsetCount() const { return managers_.size(); }

  // What the user does.
  void selectTimeScope(std::int64_t scope);
  void moveSelectedDateInDirection(int direction);
  void setVisibleRangeUsingDate(double date);
  // A chart of plain numbers (no date axis): its whole x range and the part shown, kept
  // across scope switches; the date buttons and the present do nothing then.
  void setNumericAxisRange(platform::healthui::SMDateSpan axis, platform::healthui::SMDateSpan visible);
  void presentMonthCalendar();
  // Whether the calendar's type has samples on the day (from its month-scope cache; a
  // block not read yet is fetched and counts as empty until it arrives).
  bool dayHasSamples(double day);
  // The host opens its month calendar at the date and hands back the day picked.
  std::function<void(QMInteractiveChartViewController&, double date)> onPresentMonthCalendar;

  std::uint64_t options() const { return options_; }
  std::int64_t timeScope() const;
  const std::vector<std::int64_t>& availableTimeScopes() const { return scopes_; }
  const std::shared_ptr<QMInteractiveGraphView>& graphView() const { return graph_; }
  const std::shared_ptr<QMTimeScopeControl>& timeScopeControl() const { return control_; }
  const std::shared_ptr<QMCurrentTimeView>& currentTimeView() const { return timeView_; }
  const std::shared_ptr<QMInteractiveChartAnnotationView>& annotationView() const { return annotation_; }
  const std::vector<std::shared_ptr<platform::ui::UIView>>& annotationExtensions() const { return extensions_; }
  const std::shared_ptr<QMInteractiveChartCurrentValueView>& currentValueView() const { return strip_; }
  std::string selectedSeriesText() const;
  bool annotationShown() const { return annotation_ && !annotation_->isHidden() && annotation_->alpha() > 0; }
  std::vector<QMSelectedRangeData> selectedItems() const { return selectedItems_; }
  bool dataSettled() const;
  std::size_t scopeSwitches() const { return switches_; }
  // Handlings of a moving range that got through the throttle.
  std::size_t throttledVisibleRangeUpdates() const { return throttledUpdates_; }
  static constexpr double kVisibleRangeThrottleSeconds = 0.2;
  std::optional<platform::healthui::SMDisplayType> primaryDisplayType() const;
  // On a chart of plain numbers the range reads as its numbers ("0–30"), not as dates.
  std::string stringForValueRange(const platform::healthui::SMDateSpan& range, std::int64_t timeScope) const;
  std::shared_ptr<QMProfileServices> profile() const { return profile_; }

  // Hooks of the special charts.
  virtual double minimumHeightForChart() const { return 420; }
  virtual std::shared_ptr<QMGraphSeries> makeSeries(const platform::healthui::SMDisplayType& type, std::int64_t timeScope,
                                                    std::size_t stack);
  virtual platform::healthui::SMDateSpan visibleRangeForTimeScope(std::int64_t, platform::healthui::SMDateSpan proposed) {
    return proposed;
  }
  virtual bool shouldHideSeriesForDisplayType(const platform::healthui::SMDisplayType&) const { return false; }
  virtual std::shared_ptr<QMInteractiveChartDataFormatter> formatterForDisplayType(
      const platform::healthui::SMDisplayType& type, std::int64_t timeScope) const;
  // The items of the box (a selection) or of the strip (forStrip) for a type's records;
  // the activity chart's own formatter knows its items without being told.
  virtual std::vector<QMSelectedRangeData> selectedRangeData(const platform::healthui::SMDisplayType& type,
                                                             std::int64_t scope, const std::vector<std::any>& records,
                                                             bool forStrip, QMFormatterContext context) const;
  virtual std::optional<platform::healthui::SMDisplayType> calendarQueryDisplayType() const;
  virtual void primaryGraphViewDidInitialize(QMInteractiveGraphView&) {}
  // The box, made once with the screen (separators on), and where its columns come from.
  virtual std::shared_ptr<QMInteractiveChartAnnotationView> createAnnotationView();
  virtual void installAnnotationDataSourceForAnnotationView(QMInteractiveChartAnnotationView& view);
  // A selection's columns: the default source takes the items and the date; a special
  // chart takes what its first selected point carries.
  virtual void updateSelectionAnnotationDataSourceForContext(const QMGraphSelection& selection,
                                                             const QMAnnotationSelectionContext& context,
                                                             std::int64_t timeScope);
  const std::shared_ptr<QMInteractiveChartAnnotationViewDataSource>& annotationDataSource() const {
    return annotationDataSource_;
  }
  // The box and its lines down to the selection, once placed and before they show: the
  // colour of the only charted type, else the key colour.
  virtual void configureAnnotationViewBeforeDisplay(QMInteractiveChartAnnotationView& view,
                                                    const std::vector<std::shared_ptr<platform::ui::UIView>>& extensions);
  virtual std::string displayNameForDisplayType(const platform::healthui::SMDisplayType& type) const;
  virtual std::string displayUnitForDisplayType(const platform::healthui::SMDisplayType& type) const;

  // Redraws after the caches or units changed (coalesced on the main queue).
  void setNeedsDataReload();
  void unitPreferencesDidChange();

 protected:
  // Redraws the chart when blocks of the cache arrive or are invalidated.
  void observeCache(const std::shared_ptr<platform::healthui::SMChartCache>& cache);
  void rebuildSeries();
  void replacePrimaryGraphViewWithTimeScope(std::int64_t scope, std::optional<double> anchor, bool animated);
  virtual void handleVisibleRangeChange();
  std::vector<std::vector<platform::healthui::SMDisplayType>> stacks_;
  std::vector<QMGraphSeriesConfigurationManager> managers_;

 private:
  struct Listener;
  void setVisibleDisplayTypes(std::vector<std::vector<platform::healthui::SMDisplayType>> stacks);
  void addTypeToStack(const platform::healthui::SMDisplayType& type, std::size_t stack);
  void installSeriesOnGraph();
  void setDateSelectorToVisibleRange();
  void updateCurrentValueView();
  void showSelection(const QMGraphSelection& selection);
  void hideSelection();
  void showHideNoGraphSeriesLabels();
  platform::healthui::SMDateSpan defaultAxisRange() const;
  std::vector<std::any> recordsOf(const platform::healthui::SMChartPoints& points) const;
  template <typename F>
  void notify(F f);

  std::shared_ptr<QMProfileServices> profile_;
  std::optional<double> initialXValue_;
  std::uint64_t options_;
  std::optional<platform::healthui::SMDateSpan> fixedRange_;
  std::optional<std::pair<platform::healthui::SMDateSpan, platform::healthui::SMDateSpan>> numericRanges_;
  std::vector<std::int64_t> scopes_;
  std::vector<std::weak_ptr<QMInteractiveChartViewObserver>> observers_;
  std::shared_ptr<Listener> listener_;
  std::shared_ptr<platform::ui::UILabel> seriesLabel_, unitLabel_, selectedDateLabel_, emptyHeader_, emptyDescription_;
  std::shared_ptr<QMTimeScopeControl> control_;
  std::shared_ptr<QMCurrentTimeView> timeView_;
  std::shared_ptr<platform::ui::UIView> wrapper_;
  std::shared_ptr<QMInteractiveGraphView> graph_;
  std::shared_ptr<QMInteractiveChartAnnotationView> annotation_;
  std::shared_ptr<QMInteractiveChartAnnotationViewDataSource> annotationDataSource_;
  std::vector<std::shared_ptr<platform::ui::UIView>> extensions_;
  std::shared_ptr<QMInteractiveChartCurrentValueView> strip_;
  std::shared_ptr<platform::ui::UIImpactFeedbackGenerator> haptics_;
  std::vector<QMSelectedRangeData> selectedItems_;
  bool reloadScheduled_ = false, unitsChanged_ = false, deferredStripReload_ = false;
  std::size_t switches_ = 0;
  // The clock's origin is arbitrary: the first moving range always gets through.
  double lastDateValueRangeUpdate_ = -1e300;
  std::size_t throttledUpdates_ = 0;
};

}  // namespace viduva
