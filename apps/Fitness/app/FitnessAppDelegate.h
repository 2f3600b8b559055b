// The activity app's delegate: launch (straight into the tabs once a move goal has been
// seen, else an intro that waits for one), the shared objects, the four tabs, and the
// routing of URLs and quick actions.
//
// Contract:
// - The full setup runs once per process: the move-goal query that found a goal is stopped
//   first, and a late answer of it is dropped.
// - "FitnessShouldSkipSplashScreen" is set only after a goal was seen; a process ended
//   between the two starts on the intro again and sets up once.
// - A change of the fitness week's first day ends the process (status 0); the next start
//   lays its weeks from the new day.
// - On an internal installation, every full setup asks for the data-collection consent
//   until one is stored; a consent an earlier start wrote but could not send goes again.
// - URLs: "activitytoday:" opens today's page, a sound sharing URL the sharing tab; both
//   answer true. A friend's URL opens that friend's day of its date (today without one),
//   "me" the user's own day of its date. Any other URL, and a sharing URL that does not read (an unknown host, a
//   bad date, a friend identifier that is not one), is logged and answers false; nothing
//   changes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "apps/Fitness/achievements/AchievementsScreens.h"
#include "apps/Fitness/app/FWDataCollectionConsent.h"
#include "apps/Fitness/core/FWNavigationTracker.h"
#include "apps/Fitness/history/FWWeekPalette.h"
#include "apps/Fitness/history/FitnessHistory.h"
#include "apps/Fitness/sharing/FWFriendScreens.h"
#include "apps/Fitness/sharing/FWSharingSetup.h"
#include "apps/Fitness/workouts/FWWorkoutDetail.h"
#include "apps/Fitness/workouts/FWWorkoutsScreens.h"
#include "platform/activitysharing/ASActivitySharing.h"
#include "platform/ui/Application.h"

namespace fitness {

inline constexpr const char* kFitnessAppDelegateClass = "FitnessAppDelegate";

// A parsed activity-sharing URL: "activitysharing://me[?date=YYYY-MM-DD]" or
// "activitysharing://friend?id=ID[&date=YYYY-MM-DD]".
struct FWActivitySharingURL {
  std::string host;
  std::string friendIdentifier;
  std::optional<std::int64_t> dateIndex;
};
std::optional<FWActivitySharingURL> FWParseActivitySharingURL(const std::string& url);

class FitnessIntroViewController : public platform::ui::UIViewController {
 public:
  void viewDidLoad() override;
  void showSplashMessageIfNeeded();
  bool showsSplash() const { return splash_ && !splash_->isHidden(); }

 private:
  std::shared_ptr<platform::ui::UILabel> splash_;
};

class FitnessListViewController : public platform::ui::UIViewController {
 public:
  explicit FitnessListViewController(std::string title) { setTitle(title); }
  void viewDidLoad() override;
  void setLines(const std::vector<std::string>& lines);
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::shared_ptr<platform::ui::UIScrollView> scroll_;
  std::vector<std::shared_ptr<platform::ui::UILabel>> labels_;
  std::vector<std::string> lines_;
};

class FitnessAppDelegate : public platform::ui::UIApplication,
                           public platform::ui::UIApplicationDelegate,
                           public std::enable_shared_from_this<FitnessAppDelegate> {
 public:
  static void registerClass();
  static std::shared_ptr<FitnessAppDelegate> shared();
  std::string className() const override { return kFitnessAppDelegateClass; }

  bool applicationWillFinishLaunchingWithOptions(platform::ui::UIApplication&, const platform::Dictionary&) override;
  bool applicationOpenURL(platform::ui::UIApplication&, const std::string& url, const platform::Dictionary&) override;
  void applicationPerformActionForShortcutItem(platform::ui::UIApplication&, const platform::ui::UIApplicationShortcutItem& item,
                                               std::function<void(bool)> completion) override;
  std::shared_ptr<platform::ui::UIWindow> window() override { return window_; }
  void applicationDidBecomeActive(platform::ui::UIApplication&) override;
  void applicationWillResignActive(platform::ui::UIApplication&) override;
  void applicationWillTerminate(platform::ui::UIApplication&) override;
  const std::shared_ptr<FWNavigationTracker>& navigationTracker() const { return tracker_; }

  bool isSetUp() const { return setUp_; }
  std::size_t setupCount() const { return setups_; }
  // Whether this start waited on the intro for a goal rather than finding the skip flag.
  bool startedOnIntro() const { return startedOnIntro_; }
  const std::shared_ptr<FitnessServices>& services() const { return services_; }
  const std::shared_ptr<platform::ui::UITabBarController>& tabBarController() const { return tabBar_; }
  const std::shared_ptr<FitnessNavigationController>& historyNavigationController() const { return history_; }
  const std::shared_ptr<MonthViewController>& monthViewController() const { return month_; }
  std::shared_ptr<DayPagingViewController> dayPagingViewController() const;
  const std::shared_ptr<FWWorkoutsMonthListViewController>& workoutsMonthListViewController() const { return monthList_; }
  const std::shared_ptr<platform::ui::UINavigationController>& workoutsNavigationController() const { return workoutsNav_; }
  FWWorkoutsContext workoutsContext() const;
  // A workout's detail over the shared objects.
  std::shared_ptr<FWWorkoutDetailViewController> makeWorkoutDetail(const platform::health::SMSample& workout);
  const std::shared_ptr<FitnessIntroViewController>& introViewController() const { return intro_; }
  std::size_t sharesSubmitted() const { return sharesSubmitted_; }
  // How often this process asked for the data-collection consent.
  std::size_t consentPrompts() const { return consentPrompts_; }
  const std::shared_ptr<platform::activitysharing::ASFriendListSectionManager>& friendListManager() const { return friendList_; }
  const std::shared_ptr<FWActivitySharingNavigationController>& sharingNavigationController() const { return sharingNav_; }
  const std::shared_ptr<AchievementsViewController>& achievementsViewController() const { return achievements_; }
  const std::shared_ptr<FWFriendListViewController>& friendListViewController() const { return sharing_; }
  const std::shared_ptr<platform::ui::UINavigationController>& achievementsNavigationController() const { return awardsNav_; }
  // The sharing tab's lines, as shown.
  std::vector<std::string> sharingDescription() const;

  // The performance harness's named scenarios, on a set-up app: "oneDayViewDataGathering",
  // "weekViewDataGathering", "monthViewScrolling" (options "scrollIncrement" and
  // "totalScrollDistance"), "monthViewHorizontalSwiping" ("percentageIncrement",
  // "iterations") and "dayViewPaging" ("iterations"). True when the scenario started; an
  // unknown name answers false and reports nothing.
  bool runTest(const std::string& name, const platform::Dictionary& options) override;
  void startedTest(const std::string& name) override;
  void finishedTest(const std::string& name, const platform::Dictionary& extraResults = {}) override;
  void failedTest(const std::string& name, const std::string& failure);
  // The reports so far: "started NAME", "finished NAME", "failed NAME: WHY".
  const std::vector<std::string>& testReports() const { return testReports_; }

 private:
  void setupSimpleIntroView();
  void checkAndWaitForNewCalorieGoal();
  void goalAnswered(const std::vector<platform::health::SMActivitySummary>& summaries, const std::optional<platform::Error>& error);
  void setupActivityAppAndLoadData();
  void createShortcutItems();
  std::shared_ptr<DayPagingViewController> makeDayPager();
  void handleTodayShortcut();
  void handleHistoryShortcut();
  bool handleActivitySharingURL(const std::string& url);
  void refreshBadgeCounts();
  void friendListChanged();
  void showCoachingDataCollectionMessageIfNeeded();
  struct Scenario;
  bool testOneDayViewDataGathering();
  bool testWeekViewDataGathering();
  bool testMonthViewScrolling();
  bool testMonthViewHorizontalSwiping();
  bool testDayViewPaging();
  void blockDidComplete(const std::string& key);
  std::shared_ptr<MonthViewController> goToMonthView();
  bool stepMonthViewFrames(std::function<bool(Scenario&, MonthViewController&)> step);
  std::shared_ptr<DayPagingViewController> goToDayView();
  void setModelToPreviousDay();
  void dayPagingScrollSettled();
  std::shared_ptr<Scenario> scenario_;
  std::vector<std::string> testReports_;

  std::shared_ptr<platform::ui::UIWindow> window_;
  std::shared_ptr<FitnessServices> services_;
  std::shared_ptr<platform::ui::UITabBarController> tabBar_;
  std::shared_ptr<FitnessNavigationController> history_;
  std::shared_ptr<MonthViewController> month_;
  std::shared_ptr<platform::ui::UINavigationController> workoutsNav_, awardsNav_;
  std::shared_ptr<FWActivitySharingNavigationController> sharingNav_;
  std::shared_ptr<FWFriendListViewController> sharing_;
  std::vector<std::string> sharingLines_;
  std::shared_ptr<AchievementsViewController> achievements_;
  std::shared_ptr<FWWorkoutsMonthListViewController> monthList_;
  std::shared_ptr<FitnessIntroViewController> intro_;
  std::shared_ptr<platform::health::SMActivitySummaryQuery> goalQuery_;
  std::shared_ptr<platform::metrics::MetricConnection> metrics_;
  std::shared_ptr<FWNavigationTracker> tracker_;
  std::shared_ptr<platform::activitysharing::ASFriendListSectionManager> friendList_;
  std::shared_ptr<FitnessOWDReporter> reporter_;
  FWDataCollectionConsent consent_;
  std::vector<std::uint64_t> tokens_;
  bool setUp_ = false;
  bool shouldRetryQuery_ = false;
  std::size_t setups_ = 0;
  bool startedOnIntro_ = false;
  std::size_t sharesSubmitted_ = 0;
  std::size_t consentPrompts_ = 0;
};

}  // namespace fitness
