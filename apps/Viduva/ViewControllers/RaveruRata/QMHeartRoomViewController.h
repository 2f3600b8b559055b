// The heart category's page: the category page with a heart-rate chart that overlays one
// context at a time, and under it one item per context (heart rate, breathing, workouts,
// walking average, resting, stationary discordance) with its heart-rate range over the
// visible period. Selecting an item overlays its context; its info button opens the
// context's detail, or the list of its sessions.
//
// Contract:
// - Each zoom, settled scroll or change of the heart types' data replaces the running
//   context query with a new one; its results replace the items wholesale and keep the
//   selected index. A failed query leaves the items as they were.
// - Until the first answer the items are the empty results of kinds 0, 4, 3, 2, 1, 5.
// - Answers reach the room on the main queue, and never once it is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Viduva/InteractiveCharts/QMInteractiveChartSpecialCharts.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataCategoryViewController.h"
#include "platform/healthui/SMHeartRooms.h"
#include "platform/ui/UIButton.h"

namespace viduva {

// What the context view shows of one result.
struct QMDisplayTypeContextItem {
  std::int64_t heartType = 0;
  bool infoButtonHidden = false;
  std::string title, value, unit;
  std::optional<std::string> dateString;
  platform::ui::UIColor selectedColor;
};

// The items under the chart: a row each, the selected one drawn in its colour.
class QMDisplayTypeContextView : public platform::ui::UIView {
 public:
  QMDisplayTypeContextView();
  std::string className() const override { return "QMDisplayTypeContextView"; }
  void setDisplayTypeContextItems(std::vector<QMDisplayTypeContextItem> items);
  void selectItemAtIndex(std::size_t index);
  const std::vector<QMDisplayTypeContextItem>& items() const { return items_; }
  std::optional<std::size_t> selectedIndex() const { return selected_; }
  double preferredHeight() const { return 56.0 * static_cast<double>(std::max<std::size_t>(items_.size(), 6)); }
  void layoutSubviews() override;
  std::function<void(std::size_t)> onSelect, onInfo;

 private:
  void rebuild();
  std::vector<QMDisplayTypeContextItem> items_;
  std::optional<std::size_t> selected_;
  std::vector<std::shared_ptr<platform::ui::UIButton>> rows_, infos_;
};

// A chart above a row of context items: the chart takes the height the items leave, and
// owners size the whole by preferredHeight (the chart's minimum plus the items' own).
class QMContextChartViewController : public platform::ui::UIViewController {
 public:
  explicit QMContextChartViewController(std::shared_ptr<QMInteractiveChartViewController> chart);
  std::string className() const override { return "QMContextChartViewController"; }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  double preferredHeight() const;
  const std::shared_ptr<QMInteractiveChartViewController>& interactiveChartViewController() const { return chart_; }
  const std::shared_ptr<QMDisplayTypeContextView>& contextView() const { return contextView_; }

 private:
  std::shared_ptr<QMInteractiveChartViewController> chart_;
  std::shared_ptr<QMDisplayTypeContextView> contextView_;
};

// Which context a display type maps to (its heart-rate context kind).
std::int64_t QMHeartRateDisplayTypeContext(long displayTypeIdentifier);

class QMHeartRoomViewController : public QMRaveruRataCategoryViewController, public QMInteractiveChartViewObserver {
 public:
  QMHeartRoomViewController(std::shared_ptr<QMScreenServices> profile, std::optional<double> displayDate);
  ~QMHeartRoomViewController() override;
  std::string className() const override { return "QMHeartRoomViewController"; }
  void viewDidLoad() override;
  bool shouldShowChartSection() const override;

  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;

  void setPreferredSelectedDisplayType(std::optional<platform::healthui::SMDisplayType> t) { preferred_ = std::move(t); }
  void setHeartRateContextResults(std::vector<platform::healthui::SMHeartRateDisplayTypeContextResult> results);
  const std::vector<platform::healthui::SMHeartRateDisplayTypeContextResult>& heartRateContextResults() const {
    return results_;
  }
  const std::vector<QMDisplayTypeContextItem>& heartRateContextItems() const { return items_; }
  static std::vector<platform::healthui::SMHeartRateDisplayTypeContextResult> defaultHeartRateContextResults();
  void fetchContextItemsIfNeeded(platform::healthui::SMDateSpan interval, std::function<void()> completion);
  void stopQuery();
  bool queryRunning() const { return static_cast<bool>(utility_); }
  std::size_t queriesStarted() const { return queriesStarted_; }
  std::size_t queriesAnswered() const { return queriesAnswered_; }
  // Whether the overlaid context's sessions are still being asked for.
  bool overlayPending() const { return overlayPending_; }

  std::string titleForResult(const platform::healthui::SMHeartRateDisplayTypeContextResult& r) const;
  static std::string valueForResult(const platform::healthui::SMHeartRateDisplayTypeContextResult& r);
  static bool infoButtonHiddenForTimeScope(std::int64_t scope, const platform::healthui::SMHeartRateDisplayTypeContextResult& r);
  std::optional<std::string> dateStringForResult(const platform::healthui::SMHeartRateDisplayTypeContextResult& r) const;
  void updateChartForCurrentlySelectedOverlay();
  void applyPreferredDisplayType();

  void contextViewDidSelectItemAtIndex(std::size_t index);
  std::shared_ptr<platform::ui::UIViewController> contextViewDidTapOnInfoButtonAtIndex(std::size_t index);
  std::shared_ptr<platform::ui::UIViewController> pushControllerForSessionType(std::uint64_t type, const std::string& title);

  // Chart observer.
  void didUpdateFromDateZoom(std::int64_t from, std::int64_t to, const platform::healthui::SMDateSpan& range) override;
  void didUpdateVisibleValueRange(const platform::healthui::SMDateSpan& range, int changeContext) override;
  void dateRangeControllerDidUpdate() override;

  std::int64_t currentHeartChartTimeScope() const { return scope_; }
  const platform::healthui::SMDateSpan& currentHeartChartDateInterval() const { return interval_; }
  std::size_t currentSelectedContextIndex() const { return selectedIndex_; }
  const std::shared_ptr<QMInteractiveChartHeartRateViewController>& chart() const { return chart_; }
  const std::shared_ptr<QMDisplayTypeContextView>& contextView() const { return contextView_; }
  const std::shared_ptr<QMContextChartViewController>& contextChartViewController() const { return contextChart_; }
  // One line per item: "Workout 96–141 BPM".
  std::vector<std::string> contextLines() const;
  static std::shared_ptr<QMHeartRoomViewController> currentRoom();

 private:
  std::vector<QMDisplayTypeContextItem> itemsFromResults(
      const std::vector<platform::healthui::SMHeartRateDisplayTypeContextResult>& results) const;
  void selectCurrentItem();

  std::optional<platform::healthui::SMDisplayType> preferred_;
  std::vector<platform::healthui::SMHeartRateDisplayTypeContextResult> results_;
  std::vector<QMDisplayTypeContextItem> items_;
  std::shared_ptr<platform::healthui::SMHeartRateQueryUtility> utility_;
  std::int64_t scope_ = 3;
  platform::healthui::SMDateSpan interval_;
  std::size_t selectedIndex_ = 0;
  std::optional<double> displayDate_;
  std::shared_ptr<QMInteractiveChartHeartRateViewController> chart_;
  std::shared_ptr<QMDisplayTypeContextView> contextView_;
  std::shared_ptr<QMContextChartViewController> contextChart_;
  std::size_t queriesStarted_ = 0, queriesAnswered_ = 0, overlayGeneration_ = 0;
  bool overlayPending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace viduva
