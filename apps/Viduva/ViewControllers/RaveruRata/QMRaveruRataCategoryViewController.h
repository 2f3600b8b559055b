// A display category's page of the Health Data tab: its display types grouped by how
// recent their newest sample is (favourites, today, this week, this month, this year,
// older, no recorded data, hidden), each with its current value, the category's info
// section, and what a subclass adds in the chart section.
//
// Contract:
// - Every display type of the page stands in exactly one unit list; all start in "no
//   recorded data" until the first summaries arrive (the first update is a plain reload).
// - Later changes of the stored date ranges, the day and the favourites move only the
//   display types whose section changed, in one batch of table updates: deletions named
//   in the table as it was before the batch, insertions in the table after it, whole
//   sections inserted or deleted when they become non-empty or empty. The hidden section
//   always shows zero rows, so its rows take no part in a batch; the section itself comes
//   and goes like the others.
// - A breadcrumb naming a display type the app does not know pushes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "apps/Viduva/Models/Data/QMVideoURLManager.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMAppSwooshTableViewCell.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMCategoryVideoViews.h"
#include "apps/Viduva/Models/QMChartDataCacheController.h"
#include "apps/Viduva/Models/QMInteractiveChartPointData.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"
#include "apps/Viduva/Models/QMUserActivityManager.h"
#include "platform/health/SMHealthStore.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/healthui/SMDisplayCategory.h"
#include "platform/storeclient/SSLookupRequest.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/Table.h"
#include "platform/ui/UILabel.h"

namespace viduva {

enum QMCategoryDetailSection : long {
  QMCategoryDetailSectionChart = 0,
  QMCategoryDetailSectionInfo = 1,
  QMCategoryDetailSectionFavorites = 2,
  QMCategoryDetailSectionToday = 3,
  QMCategoryDetailSectionThisWeek = 4,
  QMCategoryDetailSectionThisMonth = 5,
  QMCategoryDetailSectionThisYear = 6,
  QMCategoryDetailSectionOlder = 7,
  QMCategoryDetailSectionApps = 8,
  QMCategoryDetailSectionNoRecordedData = 9,
  QMCategoryDetailSectionHidden = 10,
};

enum QMCategoryRowKind : long {
  QMCategoryRowTitle = 0,
  QMCategoryRowTallTitle = 1,
  QMCategoryRowChart = 2,
  QMCategoryRowVideo = 3,
  QMCategoryRowActivityRing = 4,
  QMCategoryRowSummary = 6,
  QMCategoryRowAppSwoosh = 7,
  QMCategoryRowNoRecordedData = 8,
};

inline constexpr long kQMNotFound = std::numeric_limits<long>::max();
// The date of a type that has never had data.
inline constexpr double kQMDistantPast = -62135769600.0;
inline constexpr const char* kQMDisplayCategoryPushDataActivityKey = "_DisplayCategoryPushDataActivityKey";
inline constexpr const char* kQMFirstTimeExperiencedKeyPrefix = "QMFirstTimeExperiencedKey_";

// The newest sample of one type code (kQMDistantPast: none).
struct QMCategorySummary {
  std::int64_t typeCode = 0;
  double latestSampleDate = kQMDistantPast;
};

class QMDashboardChartItem;

class QMRaveruRataCategoryTitleTableViewCell : public platform::ui::UITableViewCell {
 public:
  QMRaveruRataCategoryTitleTableViewCell(long headerType, const std::string& reuseIdentifier);
  std::string className() const override { return "QMRaveruRataCategoryTitleTableViewCell"; }
  void setTitleText(const std::string& text);
  const std::string& titleText() const { return titleText_; }
  long headerType() const { return headerType_; }
  void setLastBaselineToBottomDistance(double d) { lastBaselineToBottom_ = d; }
  double lastBaselineToBottomDistance() const { return lastBaselineToBottom_; }
  double preferredHeight() const { return (headerType_ ? 52.0 : 34.0) * sizeScale() + lastBaselineToBottom_ * sizeScale(); }
  // The row's height for a title at a table width: the one-line height (`oneLine`) grown
  // by every further line the title wraps onto, so that no title is cut short.
  static double heightForTitle(const std::string& text, double tableWidth, double oneLine);
  // How tall the title's lines are at a content width.
  static double titleTextHeight(const std::string& text, double contentWidth);
  void layoutSubviews() override;
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;
  const platform::ui::UILabel& titleLabel() const { return *label_; }
  // The bold title-2 font at the user's text size, and how much that size scales the
  // title's distances (1 at the default size).
  static platform::ui::UIFont titleFont();
  static double sizeScale();

 private:
  void updateForCurrentSizeCategory();
  long headerType_;
  double lastBaselineToBottom_ = 8.0;
  std::string titleText_;
  std::shared_ptr<platform::ui::UILabel> label_;
};

class QMRaveruRataCategoryNoDataTableViewCell : public platform::ui::UITableViewCell {
 public:
  explicit QMRaveruRataCategoryNoDataTableViewCell(const std::string& reuseIdentifier);
  std::string className() const override { return "QMRaveruRataCategoryNoDataTableViewCell"; }
  void setDisplayTypeText(const std::string& text);
  const std::string& displayTypeText() const { return text_; }
  // The name follows the user's text size, also while the row is shown.
  void traitCollectionDidChange(const platform::ui::UITraitCollection& previous) override;

 private:
  std::string text_;
};

class QMRaveruRataCategoryViewController : public platform::ui::UITableViewController,
                                           public QMUserActivityResponder,
                                           public QMDateRangeObserver,
                                           public QMFavoriteDisplayTypesControllerObserver,
                                           public platform::healthui::SMDateCacheObserver,
                                           public QMAppSwooshTableViewCellDelegate,
                                           public platform::storeclient::SKStoreProductViewControllerDelegate {
 public:
  QMRaveruRataCategoryViewController(std::vector<platform::healthui::SMDisplayType> displayTypes,
                                     std::shared_ptr<QMScreenServices> profile, const std::string& title,
                                     platform::healthui::SMDisplayCategory category);
  ~QMRaveruRataCategoryViewController() override;
  std::string className() const override { return "QMRaveruRataCategoryViewController"; }
  // Registers the observers; called once by whoever made the page (it needs shared_from_this).
  void setupObservers();

  const std::vector<platform::healthui::SMDisplayType>& displayTypes() const { return displayTypes_; }
  const platform::healthui::SMDisplayCategory& category() const { return category_; }
  const std::shared_ptr<QMScreenServices>& profile() const { return profile_; }

  // The model.
  const std::vector<long>& categoryDetailSectionTypes() const { return sections_; }
  std::vector<long> rowsForSection(long section) const;
  std::vector<platform::healthui::SMDisplayType> unitsInSection(long section) const;
  long categoryDetailSectionForTableViewSection(long tableSection) const;
  long tableViewSectionForCategoryDetailSection(long section) const;
  long targetSectionForSummary(const QMCategorySummary& summary);
  bool isSummaryInHiddenSection(const QMCategorySummary& summary) const;
  void setupSummariesAnimated(bool animated);
  // Applies summaries keyed by type code (what the date ranges give, or a test's).
  void filterSummariesIntoSections(const std::map<std::int64_t, QMCategorySummary>& summaries, bool animated);
  std::size_t animatedBatches() const { return animatedBatches_; }
  std::size_t fullReloads() const { return fullReloads_; }
  bool hasHadFirstUpdate() const { return firstUpdateDone_; }
  // One line per shown section, "TODAY: Steps 1,200 steps; Flights Climbed 4 floors", and
  // for the no-data sections the names only.
  std::vector<std::string> sectionLines();
  // Whether every row of the favourites and recency sections has its current value.
  bool valuesLoaded();
  // The detail time scope of a row of this section.
  static std::int64_t detailTimeScopeForCategorySection(long section, const platform::healthui::SMDisplayType& type);

  // The activity category's latest activity summary, which the rings row shows; queried
  // only by a page that has an activity-summary display type.
  const std::optional<platform::health::SMActivitySummary>& activitySummary() const { return activitySummary_; }
  std::size_t activitySummaryAnswers() const { return activitySummaryAnswers_; }

  virtual bool shouldShowChartSection() const { return false; }
  bool shouldShowInfoSection() const { return category_.isTopLevelCategory; }
  // The provider has at least three apps for the category, and the device's policy lets
  // apps be installed.
  bool shouldShowAppsSection() const;
  // "Recommended Apps: Name (price); ..." for the apps the strip shows; empty without one.
  std::string recommendedAppsLine() const;
  const std::shared_ptr<QMAppSwooshTableViewCell>& swooshCell() const { return swooshCell_; }
  const std::shared_ptr<platform::storeclient::SKStoreProductViewController>& storePageViewController() const {
    return storePageViewController_;
  }
  void appsCellShowStorePageWithStoreID(QMAppSwooshTableViewCell& cell, std::int64_t storeID) override;
  void productViewControllerDidFinish(platform::storeclient::SKStoreProductViewController& controller) override;
  bool showingVideoCell() const { return showingVideoCell_; }
  bool firstTimeExperienceCompleted() const { return firstTimeExperienceCompleted_; }
  const std::optional<QMRaveruRataCategoryVideoDataProvider>& videoDataProvider() const { return videoDataProvider_; }
  const std::shared_ptr<QMRaveruRataCategoryVideoTableViewCell>& videoCell() const { return videoCell_; }
  const std::shared_ptr<platform::ui::AVQueuePlayer>& player() const { return player_; }
  // The video's 80 % mark in seconds (0 without a player).
  double videoCompletionMark() const;
  // The play button: looks the address up, then presents the player.
  void beginVideoPlayback();
  // "Activity video: <address>, <n> s" once a player was made; empty before.
  const std::string& videoLine() const { return videoLine_; }
  void viewWillDisappear(bool animated) override;

  // Opens the display type's detail and records the breadcrumb.
  std::shared_ptr<platform::ui::UIViewController> pushControllerForDisplayType(
      const platform::healthui::SMDisplayType& type, bool animated);
  static platform::Array activitiesForLevelLocators(const std::vector<std::int64_t>& locators, std::size_t startAt);
  QMUserActivityResponder* applyTransitionActivity(const platform::Dictionary& transition) override;

  // The table.
  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  long numberOfSectionsInTableView(platform::ui::UITableView&) override;
  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long section) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&,
                                                                                platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;
  std::optional<double> tableViewHeightForHeaderInSection(platform::ui::UITableView&, long) override;
  std::optional<double> tableViewHeightForFooterInSection(platform::ui::UITableView&, long) override;
  void tableViewWillDisplayCell(platform::ui::UITableView&, platform::ui::UITableViewCell& cell,
                                platform::ui::NSIndexPath p) override;
  std::optional<platform::ui::NSIndexPath> tableViewWillSelectRowAtIndexPath(platform::ui::UITableView&,
                                                                             platform::ui::NSIndexPath p) override;
  bool tableViewShouldHighlightRowAtIndexPath(platform::ui::UITableView& t, platform::ui::NSIndexPath p) override {
    return tableViewWillSelectRowAtIndexPath(t, p).has_value();
  }
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath p) override;

  // Observers.
  void dateRangeControllerDidUpdate() override;
  void dateCacheDidUpdate() override;
  void favoriteDisplayTypesControllerDidUpdate(QMFavoriteDisplayTypesController&) override;

  static std::shared_ptr<QMRaveruRataCategoryViewController> current();

 protected:
  void setupRowsInUse();

 private:
  struct ModelPath {
    long section;
    long row;
  };
  void setupDashboardChartItems();
  std::map<long, long> rowCountPerSection() const;
  std::map<long, long> tableSectionsOfDataSections() const;
  std::vector<platform::ui::NSIndexPath> deletionPass();
  std::vector<ModelPath> insertionPass();
  std::optional<ModelPath> currentIndexPathForTypeCode(std::int64_t code) const;
  std::set<long> favoritedIdentifiersForCurrentCategory();
  std::shared_ptr<platform::ui::UITableViewCell> cellForKind(long kind);
  void configureCell(platform::ui::UITableViewCell& cell, platform::ui::NSIndexPath p);
  // A title row's text: the section's name, or the video's description for the info section.
  std::string titleTextForSection(long section) const;
  long kindAt(platform::ui::NSIndexPath p) const;
  std::string valueLine(const platform::healthui::SMDisplayType& type);
  bool runsActivitySummaryQuery() const;
  std::optional<double> activitySummaryQueryDay() const;
  void setupActivitySummaryQuery(std::function<void()> completion);
  void loadStoreData();
  std::shared_ptr<QMRaveruRataCategoryVideoTableViewCell> makeVideoCell();
  void startPlayer(const std::string& url, double seconds);
  void checkVideoMark(std::uint64_t generation);
  void stopVideoObserver();
  void userCompletedVideo();
  void showAppsRowIfNecessary(const platform::ui::NSNotification& notification);
  std::shared_ptr<QMAppSwooshTableViewCell> appSwooshCell();

  std::shared_ptr<QMScreenServices> profile_;
  std::vector<platform::healthui::SMDisplayType> displayTypes_;
  platform::healthui::SMDisplayCategory category_;
  std::map<long, std::vector<platform::healthui::SMDisplayType>> units_;
  std::map<std::int64_t, platform::healthui::SMDisplayType> displayTypesByTypeCodes_;
  std::map<std::int64_t, QMCategorySummary> latestSummaries_;
  std::map<long, std::vector<long>> rows_;
  std::vector<long> sections_;
  std::map<long, std::shared_ptr<QMDashboardChartItem>> dashboardChartItems_;
  bool dashboardChartItemsBuilt_ = false;
  bool firstTimeExperienceCompleted_ = false, showingVideoCell_ = false;
  bool firstUpdateDone_ = false, observing_ = false;
  platform::ui::NSNotificationCenter::Token textSizeObserver_ = 0, appsAvailableObserver_ = 0, appsReceivedObserver_ = 0;
  std::shared_ptr<QMAppSwooshTableViewCell> swooshCell_;
  bool appsSectionShown_ = false;
  std::optional<QMRaveruRataCategoryVideoDataProvider> videoDataProvider_;
  std::shared_ptr<QMRaveruRataCategoryVideoTableViewCell> videoCell_;
  std::shared_ptr<platform::ui::AVQueuePlayer> player_;
  bool playerObserving_ = false;
  std::uint64_t playerGeneration_ = 0;
  std::string videoLine_;
  std::shared_ptr<platform::storeclient::SKStoreProductViewController> storePageViewController_;
  std::size_t animatedBatches_ = 0, fullReloads_ = 0;
  std::shared_ptr<platform::health::SMActivitySummaryQuery> activitySummaryQuery_;
  std::optional<platform::health::SMActivitySummary> activitySummary_;
  double latestActivitySummaryDate_ = kQMDistantPast;
  std::size_t activitySummaryAnswers_ = 0;
};

}  // namespace viduva
