// The first screen of the Health Data tab: a grid of tiles for the top-level categories,
// the other categories in the order the user's language sorts them, and the row of the
// introduction video; a search field above turns the table into one list of the display
// types whose name (or else one keyword) holds every word of the query, case and
// diacritical marks ignored, name matches first.
//
// Contract:
// - A tile or category row pushes that category's page (Heart and Health Records too, as
//   plain pages until their own screens exist); a search result pushes its type's detail.
// - A breadcrumb naming an unknown category opens nothing (logged).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/Viduva/ViewControllers/RaveruRata/QMCategoryVideoViews.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataCategoryViewController.h"
#include "platform/healthui/SMTabBarTapObserver.h"
#include "platform/ui/Extras.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIButton.h"

namespace viduva {

inline constexpr const char* kQMHealthPushCategoryActivityKey = "_HealthPushCategoryActivityKey";

class QMRaveruRataTopLevelCategoryTableViewCell : public platform::ui::UITableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "RaveruRataTopLevelCategoryCellIdentifier";
  explicit QMRaveruRataTopLevelCategoryTableViewCell(std::vector<platform::healthui::SMDisplayCategory> categories);
  std::string className() const override { return "QMRaveruRataTopLevelCategoryTableViewCell"; }
  static long collectionViewItemsPerRow();
  // Rows of tiles (two a row, one at accessibility text sizes) with their spacing.
  static double contentHeightWithCount(std::size_t count, double screenWidth = 375);
  double contentHeight() const { return contentHeightWithCount(categories_.size()); }
  void layoutSubviews() override;
  std::function<void(const platform::healthui::SMDisplayCategory&)> onSelectCategory;

 private:
  std::vector<platform::healthui::SMDisplayCategory> categories_;
  std::vector<std::shared_ptr<platform::ui::UIButton>> tiles_;
};

class QMRaveruRataViewController : public platform::ui::UITableViewController,
                                   public QMUserActivityResponder,
                                   public platform::healthui::SMTabBarTapObserver {
 public:
  explicit QMRaveruRataViewController(std::shared_ptr<QMProfile> profile);
  std::string className() const override { return "QMRaveruRataViewController"; }
  void viewDidLoad() override;

  static const std::vector<platform::healthui::SMDisplayCategory>& prearrangedTopLevelCategories();
  static const std::vector<platform::healthui::SMDisplayCategory>& sortedSecondaryCategories();
  // The matches of a query, name matches first, each group in the display types' order.
  static std::vector<platform::healthui::SMDisplayType> searchResults(const std::string& query,
                                                                      const std::vector<platform::healthui::SMDisplayType>& all);
  // Byte ranges of the name that the query's words mark.
  static std::vector<std::pair<std::size_t, std::size_t>> highlightRanges(const std::string& name, const std::string& query);
  void updateSearchResults(const std::string& text);
  void endSearch();
  const std::vector<platform::healthui::SMDisplayType>& currentSearchResults() const { return results_; }
  bool isSearching() const { return !searchString_.empty(); }

  std::shared_ptr<platform::ui::UIViewController> viewControllerForCategory(const platform::healthui::SMDisplayCategory& category);
  std::shared_ptr<platform::ui::UIViewController> pushDisplayCategory(const platform::healthui::SMDisplayCategory& category,
                                                                      bool animated);
  QMUserActivityResponder* applyTransitionActivity(const platform::Dictionary& transition) override;
  static platform::Array activitiesForLevelLocators(const std::vector<std::int64_t>& locators, std::size_t startAt);
  // Leaving for another tab ends a search under way.
  void didChangeToAnotherTab() override {
    if (isSearching()) endSearch();
  }
  // The harness's scroll test of a category page: the category of the option
  // kSMScrollPerformanceOptionCategoryKey is pushed, and 3 seconds later its list scrolls.
  void testScrollPerformanceWithTestName(const std::string& name, std::int32_t iterations, std::int32_t delta,
                                         const platform::Dictionary& options);

  long numberOfSectionsInTableView(platform::ui::UITableView&) override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForHeaderInSection(platform::ui::UITableView&, long) override;
  std::optional<double> tableViewHeightForFooterInSection(platform::ui::UITableView&, long section) override;
  bool tableViewShouldHighlightRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;

  // The introduction video's row, and the player made for its last address.
  const std::shared_ptr<QMRaveruRataVideoTableViewCell>& videoCell() const { return videoCell_; }
  const std::shared_ptr<platform::ui::AVQueuePlayer>& player() const { return player_; }
  void playIntroductionVideo();
  static std::shared_ptr<QMRaveruRataViewController> current();

 private:
  std::shared_ptr<QMProfile> profile_;
  std::string searchString_;
  std::vector<platform::healthui::SMDisplayType> results_;
  std::shared_ptr<platform::ui::UISearchBar> searchBar_;
  std::shared_ptr<QMRaveruRataTopLevelCategoryTableViewCell> topLevelCell_;
  std::shared_ptr<QMRaveruRataVideoTableViewCell> videoCell_;
  std::shared_ptr<platform::ui::AVQueuePlayer> player_;
};

}  // namespace viduva
