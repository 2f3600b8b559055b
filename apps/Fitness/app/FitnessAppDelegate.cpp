/*
 * Brings the app from launch to its tabs and then steers them. Launch builds the shared services,
 * and either the full setup runs at once or an intro screen stands until a query for today's
 * summary reports a move goal. The setup creates the controllers and links them through callbacks
 * that hold the delegate weakly. URLs, quick actions and friend list changes are then handled
 * against those controllers, so these paths check setUp_ or a controller pointer first, or are
 * connected during the setup itself.
 */
#include "apps/Fitness/app/FitnessAppDelegate.h"

#include <cstdlib>
#include <regex>

#include "apps/Fitness/core/FWAppearance.h"
#include "apps/Fitness/core/FitnessConstants.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/Controllers.h"

namespace fitness {

namespace ui = platform::ui;
using platform::Dictionary;
using platform::Value;
using platform::health::SMActivitySummary;
using platform::health::SMActivitySummaryQuery;

namespace {

platform::log::Logger& appLog() { return platform::log::Logger::get("com.orvek.healthd", "activity"); }

// Gives the text before the first colon in lower case, so "ActivityToday:x" yields
// "activitytoday". A missing colon or one in first place yields an empty string.
std::string schemeOf(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = url.substr(0, colon);
  // std::tolower is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char first.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// Accepts exactly YYYY-MM-DD and gives the day's index. The shape is checked before std::atoi
// runs, because atoi reports no errors and would read "2x" as 2.
std::optional<std::int64_t> parseDay(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (i != 4 && i != 7 && !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  const int y = std::atoi(text.substr(0, 4).c_str());
  const int m = std::atoi(text.substr(5, 2).c_str());
  const int d = std::atoi(text.substr(8, 2).c_str());
  // A coarse range only: 2023-04-31 passes here, since d may be 31 in each month. The round trip
  // through the day index below is what refuses it.
  if (y < 1970 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  const std::int64_t index = FitnessDateCache::indexOfCivil(y, m, d);
  int yy = 0, mm = 0, dd = 0;
  FitnessDateCache::civilOfIndex(index, yy, mm, dd);
  if (yy != y || mm != m || dd != d) return std::nullopt;  // February 30th and the like
  return index;
}

}  // namespace

// Reads the URL strictly: one unknown key, bad value or pair without "=" refuses the whole of it,
// so a caller gets a complete result or none. With "friend?id=A1&date=2024-03-05" after the
// prefix, host is "friend", friendIdentifier "A1" and dateIndex the index of that day.
std::optional<FWActivitySharingURL> FWParseActivitySharingURL(const std::string& url) {
  const std::string prefix = std::string(kASActivitySharingScheme) + "://";
  // The length limit comes first, so the search and the regex below work on at most 512
  // characters.
  if (url.size() > 512 || url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  const std::string rest = url.substr(prefix.size());
  const auto question = rest.find('?');
  FWActivitySharingURL out;
  // Without a question mark, question is npos and substr takes all of the rest. The host must
  // match exactly, so "me/" is refused.
  out.host = rest.substr(0, question);
  if (out.host != "me" && out.host != "friend") return std::nullopt;
  if (question != std::string::npos) {
    std::string query = rest.substr(question + 1);
    std::size_t at = 0;
    // Uses <= so that an empty tail is still looked at: "me?" and a trailing "&" each give an
    // empty pair, which has no "=" and refuses the URL. The loop ends because at moves past the
    // size after the last pair.
    while (at <= query.size()) {
      std::size_t amp = query.find('&', at);
      if (amp == std::string::npos) amp = query.size();
      const std::string pair = query.substr(at, amp - at);
      const auto eq = pair.find('=');
      if (eq == std::string::npos) return std::nullopt;
      // Splits at the first "=", so a further one stays in the value. A key that comes twice keeps
      // its last value.
      const std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
      if (key == "date") {
        out.dateIndex = parseDay(value);
        if (!out.dateIndex) return std::nullopt;
      } else if (key == "id") {
        // Built once and reused, as compiling a regex is costly. regex_match has to cover the
        // whole value, so an empty identifier, one of 65 characters or one with a space is
        // refused.
        static const std::regex identifier("[A-Za-z0-9-]{1,64}");
        if (!std::regex_match(value, identifier)) return std::nullopt;
        out.friendIdentifier = value;
      } else {
        return std::nullopt;
      }
      // Steps over the "&". In "id=A1&date=2024-03-05" the first pair ends at 5, so the next one
      // starts at 6.
      at = amp + 1;
    }
  }
  // An id is required for "friend" alone; "me" may carry one, and the delegate's handling of "me"
  // does not look at it.
  if (out.host == "friend" && out.friendIdentifier.empty()) return std::nullopt;
  return out;
}

// ---- simple screens

void FitnessIntroViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::blackColor());
  auto spinner = std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::WhiteLarge);
  // Half the width less half the spinner's 36 points centres it: on a view 320 wide, x is 160 - 18
  // = 142.
  spinner->setFrame({view()->bounds().width() / 2 - 18, 300, 36, 36});
  spinner->startAnimating();
  view()->addSubview(spinner);
  splash_ = std::make_shared<ui::UILabel>();
  splash_->setText("Set a daily move goal on your watch to start closing your rings.");
  splash_->setTextColor(ui::UIColor::whiteColor());
  splash_->setNumberOfLines(0);
  splash_->setTextAlignment(ui::NSTextAlignment::Center);
  // Leaves 30 points at each side, and starts 24 points below the spinner, which ends at 336.
  splash_->setFrame({30, 360, view()->bounds().width() - 60, 80});
  splash_->setAccessibilityIdentifier("intro.splash");
  // The text stays hidden while it is unknown whether a goal exists; goalAnswered() has it shown
  // once an answer comes without one.
  splash_->setHidden(true);
  view()->addSubview(splash_);
}

void FitnessIntroViewController::showSplashMessageIfNeeded() {
  // splash_ is created in viewDidLoad(), so the view must be loaded before the label is touched.
  // Calling view() is what loads it.
  if (!isViewLoaded()) view();
  splash_->setHidden(false);
}

void FitnessListViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::blackColor());
  scroll_ = std::make_shared<ui::UIScrollView>(view()->bounds());
  scroll_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  view()->addSubview(scroll_);
  // Lays out lines that were set before the view existed. The argument is lines_ itself, and
  // assigning a vector to itself leaves it unchanged.
  setLines(lines_);
}

// May be called before the view has loaded: the lines are then just kept, and viewDidLoad() calls
// again to show them. Later calls replace all labels instead of updating them.
void FitnessListViewController::setLines(const std::vector<std::string>& lines) {
  lines_ = lines;
  if (!scroll_) return;
  // The scroll view has its own hold on the labels, so clearing labels_ alone would leave the old
  // ones on the screen.
  for (auto& l : labels_) l->removeFromSuperview();
  labels_.clear();
  double y = 12;
  for (const std::string& line : lines_) {
    auto l = std::make_shared<ui::UILabel>();
    l->setText(line);
    l->setTextColor(ui::UIColor::whiteColor());
    l->setFont(ui::UIFont::systemFontOfSize(15));
    l->setFrame({16, y, view()->bounds().width() - 32, 22});
    scroll_->addSubview(l);
    labels_.push_back(l);
    // Labels 22 high at steps of 30 leave gaps of 8. Three lines sit at 12, 42 and 72, and y ends
    // at 102, which becomes the content height.
    y += 30;
  }
  scroll_->setContentSize({view()->bounds().width(), y});
}

// ---- the delegate

void FitnessAppDelegate::registerClass() {
  ui::UIClassRegistry::registerApplicationClass(kFitnessAppDelegateClass, [] {
    auto app = std::make_shared<FitnessAppDelegate>();
    // The object is application and delegate in one, so this reference points back to itself. A
    // strong one would be a cycle that keeps the object alive for good.
    app->setWeakDelegate(app);
    return app;
  });
}

// Gives null when there is no delegate or when it is of another class, so callers have to check
// the result.
std::shared_ptr<FitnessAppDelegate> FitnessAppDelegate::shared() {
  return std::dynamic_pointer_cast<FitnessAppDelegate>(ui::UIApplication::sharedApplication().delegate());
}

// Builds the services before either branch, since both the intro's goal query and the full setup
// read them. It answers true on both paths, also while the app still waits for a goal.
bool FitnessAppDelegate::applicationWillFinishLaunchingWithOptions(ui::UIApplication&, const Dictionary&) {
  window_ = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
  window_->setBackgroundColor(ui::UIColor::blackColor());
  services_ = std::make_shared<FitnessServices>();
  // The store comes first because the model, caches, providers and calculator below are all built
  // on it.
  services_->healthStore = platform::health::SMHealthStore::create();
  services_->dateCache = std::make_shared<FitnessDateCache>();
  // Read once and handed to each object below that takes a zone, so they start out with the same
  // one and agree on where a day begins.
  const std::string zone = services_->dateCache->timeZone();
  services_->model = std::make_shared<platform::health::FIUIModel>(services_->healthStore, zone);
  services_->summaryCache = std::make_shared<FitnessActivitySummaryCache>(services_->healthStore, zone);
  services_->workouts = std::make_shared<FWWorkoutsListDataProvider>(services_->healthStore, zone);
  services_->badges = std::make_shared<FWWorkoutsListDataProvider>(services_->healthStore, zone, platform::health::kFIAchievementType,
                                                                   FitnessBadgesChangedNotification);
  // One reading of the user's units for the texts and the splits alike.
  auto units = std::make_shared<FIUIUnitManager>();
  services_->formatting = std::make_shared<FWWorkoutFormattingManager>();
  services_->formatting->setUnitManager(units);
  services_->calculator = std::make_shared<FWWorkoutDataCalculator>(services_->healthStore, units);
  services_->chartDataCache = std::make_shared<FWActivityChartDataCache>();
  // Asks the registry afresh on each call, so a watch paired later counts too. It needs no
  // delegate and captures nothing. A registry that cannot be read is logged and counts as no such
  // watch.
  services_->anyPairedDeviceCountsFlights = [] {
    // A watch with an altimeter counts flights climbed.
    static const auto elevation = platform::Uuid::parse(kFWElevationCapability);
    auto devices = platform::registry::ZRPairedDeviceRegistry::sharedInstance()->getAllDevices();
    if (!devices.ok()) {
      appLog().error("[flights] The paired watches cannot be read: %{public}@", devices.error().description());
      return false;
    }
    // One paired watch with the capability is enough. An unpaired device is passed over, and an
    // identifier that failed to parse makes the answer false for all devices.
    for (const auto& device : *devices)
      if (device && device->isPaired() && elevation && device->supportsCapability(*elevation)) return true;
    return false;
  };
  const bool skip = platform::UserDefaults::shared().getAppBooleanValue(kFitnessShouldSkipSplashScreenKey, kFitnessDefaultsDomain);
  if (!skip) {
    startedOnIntro_ = true;
    setupSimpleIntroView();
    return true;
  }
  setupActivityAppAndLoadData();
  return true;
}

void FitnessAppDelegate::setupSimpleIntroView() {
  intro_ = std::make_shared<FitnessIntroViewController>();
  window_->setRootViewController(intro_);
  window_->makeKeyAndVisible();
  // Comes after the intro is on screen, so there is a view to show the splash text in when the
  // answer has no goal.
  checkAndWaitForNewCalorieGoal();
}

// Keeps a query open on today's summary. One handler serves the first result and the later
// updates, so a goal set while the intro is showing takes the same path as one that was there at
// launch.
void FitnessAppDelegate::checkAndWaitForNewCalorieGoal() {
  std::weak_ptr<FitnessAppDelegate> weak = shared_from_this();
  auto handler = [weak](SMActivitySummaryQuery& query, std::vector<SMActivitySummary> summaries, std::optional<platform::Error> error) {
    auto q = std::static_pointer_cast<SMActivitySummaryQuery>(query.shared_from_this());
    // Moves the answer to the main queue, where goalQuery_ is compared and the screens are
    // changed. The block holds q strongly, so the query's address cannot be reused by a new one
    // before the comparison.
    platform::dispatch::Queue::main()->async([weak, q, summaries = std::move(summaries), error] {
      auto self = weak.lock();
      if (!self || self->goalQuery_ != q) return;  // stopped: an old query's late answer
      self->goalAnswered(summaries, error);
    });
  };
  const std::int64_t today = services_->dateCache->todayIndex();
  // The range starts and ends on the same day. goalQuery_ is set before the query is executed,
  // because an answer that does not match it is dropped.
  goalQuery_ = std::make_shared<SMActivitySummaryQuery>(today, today, services_->dateCache->timeZone(), handler);
  goalQuery_->setUpdateHandler(handler);
  services_->healthStore->executeQuery(goalQuery_);
}

// Runs on the main queue for each answer of the current query. An error, no summaries or a goal of
// 0 all return early and leave the query open, so a later update can still finish the setup.
void FitnessAppDelegate::goalAnswered(const std::vector<SMActivitySummary>& summaries, const std::optional<platform::Error>& error) {
  shouldRetryQuery_ = error.has_value();
  if (error) {
    appLog().error("[setup] Error occurred while fetching/updating calorie goals: %{public}@.", error->description());
    return;
  }
  // Looks at the last summary only. A goal of 0 counts as none, while one of 500 leads on to the
  // tabs.
  const bool hasGoal = !summaries.empty() && summaries.back().activeEnergyGoal > 0;
  if (!hasGoal) {
    appLog().log("[setup] No calorie goals in somatra; show splash message");
    if (intro_) intro_->showSplashMessageIfNeeded();
    return;
  }
  appLog().log("[setup] Fetched a calorie goal of %{private}.0f; show navigation view and stop query", summaries.back().activeEnergyGoal);
  // The query must be stopped while goalQuery_ still names it. The reset then makes answers
  // already waiting on the main queue fail their comparison, as null differs from their query.
  services_->healthStore->stopQuery(goalQuery_);
  goalQuery_.reset();
  // Saved before the setup, so the next start can go straight to the tabs. A failed save is logged
  // and does not hold up this run.
  if (auto set = platform::UserDefaults::shared().setAppValue(kFitnessShouldSkipSplashScreenKey, Value(true), kFitnessDefaultsDomain);
      !set.ok())
    appLog().error("[setup] The splash screen flag was not saved: %{public}@", set.error().description());
  setupActivityAppAndLoadData();
}

// Order matters throughout: services start loading, controllers are created, callbacks are
// connected, and then the window changes from the intro to the tabs. Callbacks may name members
// that are created further down, because they read them when they run, not when they are set.
void FitnessAppDelegate::setupActivityAppAndLoadData() {
  if (setUp_) return;
  // Set before any work, so that a second call made during the setup returns at once.
  setUp_ = true;
  ++setups_;
  appLog().log("[setup] Setting up the activity app");
  services_->summaryCache->loadDataIfNeeded(services_->dateCache->todayIndex());
  services_->workouts->startFetching();
  services_->badges->startFetching();
  // Every bar of the tabs is dark, as the rings' black screens are.
  FWSetNavigationBarAppearanceBlack();
  FWSetTabBarAppearance();
  month_ = std::make_shared<MonthViewController>(services_);
  history_ = std::make_shared<FitnessNavigationController>(month_, services_);
  history_->tabBarItem().setTitle("History");
  std::weak_ptr<FitnessAppDelegate> weak = shared_from_this();
  // month_ belongs to the delegate and holds this callback, so a strong capture would be a cycle.
  // The same holds for the other callbacks below that lock weak first.
  month_->onDaySelected = [weak](std::int64_t) {
    auto self = weak.lock();
    if (!self) return;
    self->history_->pushViewController(self->makeDayPager(), true);
  };
  monthList_ = FWWorkoutsMonthListViewController::create(workoutsContext());
  workoutsNav_ = std::make_shared<ui::UINavigationController>(monthList_);
  workoutsNav_->tabBarItem().setTitle("Workouts");
  // The tab opens on the full list; its back button leads to the months.
  workoutsNav_->setViewControllers({monthList_, monthList_->workoutsListViewController()}, false);
  services_->openWorkout = [weak](const platform::health::SMSample& workout, ui::UIViewController& from) {
    auto self = weak.lock();
    if (!self) return;
    auto detail = self->makeWorkoutDetail(workout);
    if (auto nav = from.navigationController()) nav->pushViewController(detail, true);
  };
  // Opens an award from any screen that sits in a navigation controller. Since the awards may have
  // to be read first, the work is put into a closure that runs either at once or when the read is
  // done.
  services_->openAchievement = [weak](const platform::health::FIUIBadge& badge, ui::UIViewController& from) {
    auto self = weak.lock();
    if (!self || !from.navigationController()) return;
    // The screen may be closed while the awards load. A weak hold lets it go, and the closure then
    // finds no navigation controller and opens nothing.
    std::weak_ptr<ui::UIViewController> weakFrom = from.shared_from_this();
    // Copies the badge's uuid, since the badge is a reference that need not outlive this call.
    // Both pointers are locked again because time may have passed.
    auto open = [weak, weakFrom, uuid = badge.uuid] {
      auto self = weak.lock();
      auto from = weakFrom.lock();
      auto* nav = from ? from->navigationController() : nullptr;
      if (!self || !nav) return;
      auto [achievement, times] = self->achievements_->dataSource()->earnedAchievementWithUUID(uuid);
      if (!achievement) {
        appLog().error("[FWNav] The award %{public}@ is not among the stored ones; no detail opens", uuid.string());
        return;
      }
      // The day's own award: earned, without the grid's live badge and without updates.
      auto detail = std::make_shared<AchievementsDetailViewController>(achievement, 1, false);
      detail->setNumberOfTimesEarned(static_cast<std::int64_t>(times));
      detail->showsLiveBadge = false;
      detail->onShared = self->achievements_->onShared;
      nav->pushViewController(detail, true);
    };
    // The awards tab loads its awards when first shown; a badge tapped before that loads them.
    auto& awards = *self->achievements_->dataSource();
    if (awards.hasLoaded()) {
      open();
      return;
    }
    awards.reloadAchievements({}, [open](const std::vector<platform::health::SMAchievementPtr>&) { open(); },
                              [] { appLog().error("[FWNav] The awards could not be read; no detail opens"); });
  };
  achievements_ = AchievementsViewController::create(platform::health::SMExtendedHealthStore::create(services_->healthStore),
                                                     {nullptr, services_->dateCache->timeZone(), {}}, services_);
  achievements_->onShared = [weak](bool completed, const std::string& activity) {
    auto self = weak.lock();
    if (!self) return;
    // A cancelled share is no share: nothing is reported.
    if (!completed) {
      appLog().log("[FWNav] The award's share was cancelled");
      return;
    }
    ++self->sharesSubmitted_;
    appLog().log("[FWNav] The award was shared through %{public}@", activity);
    // An empty activity name is passed on as no value, so the report can tell a missing name from
    // a given one.
    self->reporter_->reportSharingItem(ShareItemAchievement, activity.empty() ? std::nullopt : std::optional<std::string>(activity));
  };
  awardsNav_ = std::make_shared<ui::UINavigationController>(achievements_);
  awardsNav_->tabBarItem().setTitle("Awards");
  friendList_ = std::make_shared<platform::activitysharing::ASFriendListSectionManager>(
      platform::activitysharing::ASClient::create(), platform::files::devicePath(platform::activitysharing::kASFriendCachePath));
  sharing_ = std::make_shared<FWFriendListViewController>(friendList_, services_);
  sharingNav_ = std::make_shared<FWActivitySharingNavigationController>(sharing_, friendList_, FWDefaultSharingAccountSources(friendList_));
  tabBar_ = std::make_shared<ui::UITabBarController>();
  // The order fixes the indexes used elsewhere: 0 history, 1 workouts, 2 awards, 3 sharing. The
  // shortcut handlers and shouldSelect rely on these numbers and must change along with it.
  tabBar_->setViewControllers({history_, workoutsNav_, awardsNav_, sharingNav_});
  metrics_ = std::make_shared<platform::metrics::MetricConnection>(kFitnessDiagnosticsComponent);
  // The tracker is given a bare pointer, so tabBar_ has to outlive it.
  tracker_ = std::make_shared<FWNavigationTracker>(tabBar_.get(), metrics_);
  services_->tracker = tracker_;
  // A second tap on the workouts tab while the full list shows would pop to the months: refused.
  tracker_->shouldSelect = [weak](ui::UITabBarController& tabs, ui::UIViewController& vc) {
    // Answers true, which lets the tap through, for the other tabs and for a switch to workouts
    // from elsewhere. With workouts already selected, it answers false when the full list is on
    // top, but true for a workout's detail, which can so be popped.
    auto self = weak.lock();
    if (!self || &vc != self->workoutsNav_.get() || tabs.selectedIndex() != 1) return true;
    return self->workoutsNav_->topViewController() != self->monthList_->workoutsListViewController().get();
  };
  tabBar_->setDelegate(tracker_);
  reporter_ = std::make_shared<FitnessOWDReporter>(metrics_);
  services_->reporter = reporter_;
  auto& center = ui::NSNotificationCenter::defaultCenter();
  tokens_.push_back(center.addObserverForName(kAchievementsUnreadCountDidChangeNotification, nullptr,
                                              [weak](const ui::NSNotification&) {
                                                if (auto self = weak.lock()) self->refreshBadgeCounts();
                                              }));
  tokens_.push_back(center.addObserverForName(platform::activitysharing::kASFriendListChangedNotificationKey, nullptr,
                                              [weak](const ui::NSNotification&) {
                                                if (auto self = weak.lock()) self->friendListChanged();
                                              }));
  // Needs no pointer to the delegate: it posts the notification that the observer above turns into
  // friendListChanged(). That observer is registered before start() below, so the first change is
  // not missed.
  friendList_->onChange = [] {
    ui::NSNotificationCenter::defaultCenter().postNotificationName(platform::activitysharing::kASFriendListChangedNotificationKey);
  };
  // friend-sim announces new friends, days and invitations; the list asks for them again.
  platform::notify::registerDispatch(platform::activitysharing::kASFriendsDidChangeNotification, platform::dispatch::Queue::main(),
                                     [weak](platform::notify::Token) {
                                       auto self = weak.lock();
                                       if (!self) return;
                                       self->friendList_->refresh();
                                     });
  friendList_->start();
  sharingNav_->start();
  createShortcutItems();
  window_->setRootViewController(tabBar_);
  window_->makeKeyAndVisible();
  // Puts today's pager on top of the months, so the app opens on a day and the back button leads
  // to the calendar.
  history_->setViewControllers({month_, makeDayPager()}, false);
  tabBar_->setSelectedIndex(0);
  tracker_->start();
  // The fitness week lays out every calendar: a new first day ends the process, and the
  // next start lays its weeks from it.
  platform::notify::registerDispatch(kSMFirstDayOfFitnessWeekDidChangeNotification, platform::dispatch::Queue::main(),
                                     [](platform::notify::Token) {
                                       appLog().log("The fitness week was redefined underneath of us, bail!");
                                       // Has to come before the exit, because std::_Exit runs no
                                       // atexit handlers and no destructors; nothing after it gets
                                       // a chance to finish.
                                       platform::dispatch::endWorkBeforeExit();
                                       std::_Exit(0);
                                     });
  // The window shows the tabs by now, so the intro can go. goalAnswered() checks intro_ for null
  // for this reason.
  intro_.reset();
  consent_.resendIfPending();
  showCoachingDataCollectionMessageIfNeeded();
}

// The preference has three states: yes, no and not yet asked. Only the last one leads to the
// alert, so a stored "no" is respected like a "yes". It presents on history_, and so runs at the
// end of the setup.
void FitnessAppDelegate::showCoachingDataCollectionMessageIfNeeded() {
  if (!FWIsInternalInstall()) return;
  const auto preference = consent_.preference();
  appLog().debug("Data collection preference: %{public}@", preference ? (*preference ? "1" : "0") : "(null)");
  if (preference) return;
  auto alert = ui::UIAlertController::alertControllerWithTitle(
      "Orvek Activity Data",
      "[Internal only] Do you want to help the Arlenby teams by sending Orvek your workouts, activity, and physical details to "
      "help improve health and fitness features? Your Orvek email address may be associated with your data. You can learn more "
      "in Activity internal settings.",
      ui::UIAlertControllerStyle::Alert);
  std::weak_ptr<FitnessAppDelegate> weak = shared_from_this();
  // Makes one handler per button, each with its own value copied in. The weak pointer is locked at
  // the tap, and without a delegate nothing is stored.
  auto store = [weak](bool value) {
    return [weak, value](ui::UIAlertAction&) {
      if (auto self = weak.lock()) (void)self->consent_.set(value);
    };
  };
  alert->addAction(ui::UIAlertAction::actionWithTitle("Don't Send", ui::UIAlertActionStyle::Cancel, store(false)));
  alert->addAction(ui::UIAlertAction::actionWithTitle("Send", ui::UIAlertActionStyle::Default, store(true)));
  ++consentPrompts_;
  history_->presentViewController(alert, true);
}

void FitnessAppDelegate::applicationDidBecomeActive(ui::UIApplication&) {
  // The app can become active while the intro is still showing. The tracker and the sharing tab do
  // not exist then, hence the checks.
  if (tracker_) tracker_->resume();
  // Guarded by setUp_ because refreshBadgeCounts() uses sharingNav_ without checking it.
  if (setUp_) refreshBadgeCounts();
  if (sharingNav_) sharingNav_->applicationDidBecomeActive();
}

// Rebuilds the text lines kept for sharingDescription(), then reloads the screen and the badges.
// An invitation to the user gives a line of its own, one sent by the user ends in " (invited)",
// and a friend who shares gets the day's numbers.
void FitnessAppDelegate::friendListChanged() {
  // A friend who shares keeps the tab open on a watch too old for sharing: the page is
  // decided again once the list has come.
  if (sharingNav_) sharingNav_->friendListChanged();
  std::vector<std::string> lines;
  for (const auto& f : friendList_->friends()) {
    if (f.invitedMe) {
      lines.push_back(f.name + " invites you to share activity");
      continue;
    }
    char day[160];
    // Rounds to whole numbers: 320.4 of 500 gives ": Move 320/500 KCAL". snprintf cuts at the
    // buffer's size, so huge values shorten the line and do not overrun it.
    std::snprintf(day, sizeof day, ": Move %.0f/%.0f KCAL, Exercise %.0f MIN, Stand %.0f HRS", f.move, f.moveGoal, f.exerciseMinutes,
                  f.standHours);
    lines.push_back(f.name + (f.invitedByMe ? std::string(" (invited)") : std::string(day)));
  }
  if (lines.empty()) lines.push_back("Share your activity with friends.");
  sharingLines_ = lines;
  sharing_->reload();
  refreshBadgeCounts();
}

// Writes both badges from the current counts, so it can be called any number of times. A count of
// 0 removes the badge rather than showing "0"; 3 gives "3". sharingNav_ must exist.
void FitnessAppDelegate::refreshBadgeCounts() {
  if (achievements_) {
    const auto unread = achievements_->unreadCount();
    awardsNav_->tabBarItem().setBadgeValue(unread == 0 ? std::nullopt : std::optional<std::string>(std::to_string(unread)));
  }
  const std::size_t invitations = friendList_ ? friendList_->numberOfFriendsWithInvitesAwaitingResponseFromMe() : 0;
  auto& item = sharingNav_->tabBarItem();
  if (invitations == 0)
    item.setBadgeValue(std::nullopt);
  else
    item.setBadgeValue(std::to_string(invitations));
}

std::vector<std::string> FitnessAppDelegate::sharingDescription() const {
  std::vector<std::string> out;
  // Before the setup there is no sharing tab, and the result is empty. Afterwards the first entry
  // is the badge, such as "badge 2" or "badge none", and the friend lines follow.
  if (!sharing_) return out;
  const auto& badge = sharingNav_->tabBarItem().badgeValue();
  out.push_back("badge " + (badge ? *badge : std::string("none")));
  for (const auto& l : sharingLines_) out.push_back(l);
  return out;
}

void FitnessAppDelegate::applicationWillResignActive(ui::UIApplication&) {
  // Without a tracker, as on the intro, there is nothing to pause.
  if (tracker_) tracker_->pause();
}

void FitnessAppDelegate::applicationWillTerminate(ui::UIApplication&) {
  if (tracker_) tracker_->finish();
}

// Each type set here is matched in applicationPerformActionForShortcutItem(). A new item needs a
// branch there too, or it will be answered as not handled.
void FitnessAppDelegate::createShortcutItems() {
  std::vector<ui::UIApplicationShortcutItem> items(4);
  items[0].type = kFWMonthViewShortcutItem;
  items[0].localizedTitle = "History";
  items[1].type = kFWWorkoutListShortcutItem;
  items[1].localizedTitle = "Workouts";
  items[2].type = kFWSharingShortcutItem;
  items[2].localizedTitle = "Sharing";
  items[3].type = kFWShareTodayActivityShortcutItem;
  items[3].localizedTitle = "Send My Rings";
  shortcutItems = items;
}

FWWorkoutsContext FitnessAppDelegate::workoutsContext() const {
  // The values follow the member order of FWWorkoutsContext. The empty braces leave a place that
  // is not filled here, and workoutShared is set by name below.
  FWWorkoutsContext context{services_->workouts, services_->healthStore, services_->model, services_->formatting,
                            services_->calculator, {}, services_};
  std::weak_ptr<const FitnessAppDelegate> weak = shared_from_this();
  // A workout's share is reported like the rings'.
  context.workoutShared = [weak](bool completed, const std::string& activity) {
    // This method is const, so weak points to a const delegate, but counting a share changes it.
    // The cast is allowed because registerClass() creates the object as non-const.
    auto self = std::const_pointer_cast<FitnessAppDelegate>(weak.lock());
    if (!self || !completed) return;
    ++self->sharesSubmitted_;
    appLog().log("[FWNav] The workout was shared through %{public}@", activity);
    self->reporter_->reportSharingItem(ShareItemWorkout, activity.empty() ? std::nullopt : std::optional<std::string>(activity));
  };
  return context;
}

std::shared_ptr<FWWorkoutDetailViewController> FitnessAppDelegate::makeWorkoutDetail(const platform::health::SMSample& workout) {
  return FWWorkoutDetailViewController::create(workoutsContext(), workout);
}

// Makes a new pager on each call and connects its share callback, so every pager in the history
// tab reports shares the same way. A cancelled share is logged and not counted.
std::shared_ptr<DayPagingViewController> FitnessAppDelegate::makeDayPager() {
  auto pager = std::make_shared<DayPagingViewController>(services_);
  std::weak_ptr<FitnessAppDelegate> weak = shared_from_this();
  pager->onShared = [weak](bool completed, const std::string& activity) {
    auto self = weak.lock();
    if (!self) return;
    if (!completed) {
      appLog().log("[FWNav] The share was cancelled");
      return;
    }
    ++self->sharesSubmitted_;
    appLog().log("[FWNav] The rings were shared through %{public}@", activity);
    self->reporter_->reportSharingItem(ShareItemRings, activity.empty() ? std::nullopt : std::optional<std::string>(activity));
  };
  return pager;
}

// Searches from the bottom of the history stack and gives the first pager found. Null means that
// the setup has not run or that no day is open, as after a return to the months.
std::shared_ptr<DayPagingViewController> FitnessAppDelegate::dayPagingViewController() const {
  if (!history_) return nullptr;
  for (const auto& vc : history_->viewControllers())
    if (auto pager = std::dynamic_pointer_cast<DayPagingViewController>(vc)) return pager;
  return nullptr;
}

void FitnessAppDelegate::handleTodayShortcut() {
  appLog().info("Opening Today view");
  tabBar_->setSelectedIndex(0);
  // Replaces the whole stack, so pages opened earlier are dropped and a new pager takes their
  // place. Choosing a day in the calendar pushes onto the stack instead.
  history_->setViewControllers({month_, makeDayPager()}, false);
}

void FitnessAppDelegate::handleHistoryShortcut() {
  appLog().info("Handling history shortcut");
  history_->popToRootViewControllerAnimated(false);
  tabBar_->setSelectedIndex(0);
}

// Makes all its checks before it touches the tabs, so a refused URL leaves the screen as it was.
// Needs the finished setup, which applicationOpenURL() checks beforehand.
bool FitnessAppDelegate::handleActivitySharingURL(const std::string& url) {
  auto parsed = FWParseActivitySharingURL(url);
  if (!parsed) {
    appLog().error("A sharing URL that does not read was not handled: %{public}@", url);
    return false;
  }
  // Before the friend list has come, the list keeps the request until it has.
  if (parsed->host == "friend" && sharing_->hasInitializedFriendData() && !friendList_->friendWithIdentifier(parsed->friendIdentifier)) {
    appLog().error("No friend %{public}@ shares activity with this phone; the URL was not handled", parsed->friendIdentifier);
    return false;
  }
  if (sharingNav_->isSetupViewControllerVisible()) {
    appLog().info("Setup controller is visible, not handling URL: %{public}@", url);
    return false;
  }
  appLog().info("Handling activity sharing URL: %{public}@", url);
  std::optional<std::string> date;
  // openFriend() takes the date as text, so the index is turned back into the form it was read
  // from. Without a date in the URL, date stays empty and is passed on like that.
  if (parsed->dateIndex) {
    int y = 0, m = 0, d = 0;
    FitnessDateCache::civilOfIndex(*parsed->dateIndex, y, m, d);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    date = text;
  }
  // Clears pages left open in the sharing tab first, so the new detail lies directly on the friend
  // list and the back button leads there.
  sharingNav_->popToRootViewControllerAnimated(false);
  tabBar_->setSelectedViewController(sharingNav_.get());
  if (parsed->host == "me") {
    // The user's own day, from their activity summary of that date (today's without one).
    const std::int64_t index = parsed->dateIndex.value_or(services_->dateCache->todayIndex());
    int y = 0, m = 0, d = 0;
    FitnessDateCache::civilOfIndex(index, y, m, d);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    ASFriend me = FWMeForIndex(services_.get(), index);
    appLog().info("Showing my activity for %{public}@", text);
    sharing_->showDetailForMeOnDate(me, text, false);
    return true;
  }
  sharing_->openFriend(parsed->friendIdentifier, false, date);
  return true;
}

bool FitnessAppDelegate::applicationOpenURL(ui::UIApplication&, const std::string& url, const Dictionary&) {
  const std::string scheme = schemeOf(url);
  // Tabs and controllers are null until the setup has run, so a URL that arrives during the intro
  // is refused and not kept for later.
  if (!setUp_) {
    appLog().info("The app is not set up yet; %{public}@ was not handled", url);
    return false;
  }
  if (scheme == kActivityTodayScheme) {
    handleTodayShortcut();
    return true;
  }
  if (scheme == kASActivitySharingScheme) return handleActivitySharingURL(url);
  appLog().info("A URL of another scheme was not handled: %{public}@", url);
  return false;
}

// Each branch first brings its tab's stack to a known state or replaces it, so the result does not
// depend on what was open before. handled stays false before the setup and for an unknown type.
void FitnessAppDelegate::applicationPerformActionForShortcutItem(ui::UIApplication&, const ui::UIApplicationShortcutItem& item,
                                                                 std::function<void(bool)> completion) {
  bool handled = false;
  if (setUp_) {
    handled = true;
    if (item.type == kFWMonthViewShortcutItem) {
      handleHistoryShortcut();
    } else if (item.type == kFWWorkoutListShortcutItem) {
      appLog().info("Handling workouts shortcut");
      // Shows the full list with the months beneath it, the same stack the setup creates.
      workoutsNav_->setViewControllers({monthList_, monthList_->workoutsListViewController()}, false);
      tabBar_->setSelectedIndex(1);
    } else if (item.type == kFWAchievementsShortcutItem) {
      appLog().info("Handling achievements shortcut");
      awardsNav_->popToRootViewControllerAnimated(false);
      tabBar_->setSelectedIndex(2);
    } else if (item.type == kFWSharingShortcutItem) {
      appLog().info("Handling friends shortcut");
      if (tabBar_->viewControllers().size() > 3) {
        sharingNav_->popToRootViewControllerAnimated(false);
        tabBar_->setSelectedIndex(3);
      }
    } else if (item.type == kFWShareTodayActivityShortcutItem) {
      appLog().info("Handling activity share shortcut");
      tabBar_->setSelectedIndex(0);
      auto pager = makeDayPager();
      // Whether today's summary is already cached decides how the share starts. If it is not, the
      // pager is told to share once its data loads, and this is set before it goes on the stack so
      // that the load cannot come first.
      const bool cached = services_->summaryCache->summaryForIndex(services_->dateCache->todayIndex()).has_value();
      if (!cached) pager->setShouldShareWhenDataLoads(true);
      history_->setViewControllers({month_, pager}, false);
      if (cached) {
        std::weak_ptr<DayPagingViewController> weak = pager;
        // Shares in a later turn of the main queue, after the pager has been put on the stack. The
        // weak pointer lets the share lapse if the pager has been replaced by then.
        platform::dispatch::Queue::main()->async([weak] {
          if (auto p = weak.lock()) p->share();
        });
      }
    } else {
      handled = false;
    }
  }
  // Answers on every path, also before the setup, but after this method has returned. The block
  // copies completion and handled because both are gone by then.
  if (completion) platform::dispatch::Queue::main()->async([completion, handled] { completion(handled); });
}

}  // namespace fitness
