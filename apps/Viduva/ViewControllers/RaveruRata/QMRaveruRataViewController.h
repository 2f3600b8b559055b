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
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

namespace viduva {

inline constexpr const char* kQMHealthPushCategoryActivityKey = "_HealthPushCategoryActivityKey";

// One tile of the top-level grid: the category's picture with rounded corners and its name
// in white semibold over it, 15 points in from either side, its first baseline 31 points
// (or the font's leading, if larger) below the top. A pressed tile dims its picture.
class QMRaveruRataTopLevelCategoryCollectionViewCell : public platform::ui::UIButton {
 public:
  explicit QMRaveruRataTopLevelCategoryCollectionViewCell(platform::healthui::SMDisplayCategory category);
  std::string className() const override { return "QMRaveruRataTopLevelCategoryCollectionViewCell"; }
  static constexpr double kInternalHorizontalPadding = 15;
  // 25 points grown with the user's text size; the names never go below 17.
  static double categoryNameLabelDefaultFontSize();
  static platform::ui::UIFont categoryNameLabelFontWithSize(double size);
  // The category's picture: a field of its colour with lighter rings in one corner.
  static std::shared_ptr<platform::ui::UIImage> pictureForCategory(const platform::healthui::SMDisplayCategory& category);
  const platform::healthui::SMDisplayCategory& displayCategory() const { return category_; }
  double fontSize() const { return fontSize_; }
  void setFontSize(double size);
  platform::ui::UILabel& categoryLabel() const { return *label_; }
  platform::ui::UIImageView& pictureView() const { return *picture_; }
  void setHighlighted(bool on) override;
  void layoutSubviews() override;

 private:
  platform::healthui::SMDisplayCategory category_;
  std::shared_ptr<platform::ui::UIImageView> picture_;
  std::shared_ptr<platform::ui::UILabel> label_;
  double fontSize_ = 0;
};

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
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;
  std::function<void(const platform::healthui::SMDisplayCategory&)> onSelectCategory;
  // The one scale of the default name font at which every name fits its tile (each word on
  // a line of its own at worst), at most 1; worked out once, again after a text size change.
  double categoryNameFittingScaleFactor();
  // What every tile's name is set in: the factor times the default size.
  double categoryNameLabelFontSize() { return categoryNameFittingScaleFactor() * QMRaveruRataTopLevelCategoryCollectionViewCell::categoryNameLabelDefaultFontSize(); }
  static double fittingScaleFactorForNames(const std::vector<std::string>& names, const platform::ui::UIFont& font, double width);
  const std::vector<std::shared_ptr<QMRaveruRataTopLevelCategoryCollectionViewCell>>& tiles() const { return tiles_; }

 private:
  std::vector<platform::healthui::SMDisplayCategory> categories_;
  std::vector<std::shared_ptr<QMRaveruRataTopLevelCategoryCollectionViewCell>> tiles_;
  double cachedCategoryNameFittingScaleFactor_ = 0;
};

class QMRaveruRataViewController : public platform::ui::UITableViewController,
                                   public QMUserActivityResponder,
                                   public platform::healthui::SMTabBarTapObserver {
 public:
  explicit QMRaveruRataViewController(std::shared_ptr<QMScreenServices> profile);
  std::string className() const override { return "QMRaveruRataViewController"; }
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;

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
  std::shared_ptr<QMScreenServices> profile_;
  std::string searchString_;
  std::vector<platform::healthui::SMDisplayType> results_;
  std::shared_ptr<platform::ui::UISearchBar> searchBar_;
  std::shared_ptr<QMRaveruRataTopLevelCategoryTableViewCell> topLevelCell_;
  std::shared_ptr<QMRaveruRataVideoTableViewCell> videoCell_;
  std::shared_ptr<platform::ui::AVQueuePlayer> player_;
};

}  // namespace viduva
