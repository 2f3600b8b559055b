// The sharing tab's gate without friend-sim or a wrist device: the page chosen from the
// cached flags and the answers of the phone, the wrist device and the registry, what the
// set-up button opens, the parity assumption and its end, and answers that pass each other;
// then invitations over the two services: reachability merged, the send's refusals and the
// joined outcome of its invitations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

#include "apps/Fitness/core/FitnessConstants.h"
#include "apps/Fitness/core/FitnessDateCache.h"
#include "apps/Fitness/sharing/FWFriendInbox.h"
#include "apps/Fitness/sharing/FWInvitationSending.h"
#include "apps/Fitness/sharing/FWSharingSetup.h"
#include "platform/accounts/ACAccountStore.h"
#include "platform/accounts/ZSSManager.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Bundle.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/metrics/CaptureSink.h"
#include "platform/notify/Notify.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"

using namespace fitness;
using platform::UserDefaults;
using platform::Value;
namespace pa = platform::accounts;

namespace {

constexpr double kStart = 1800000000;

platform::Dictionary watchWith(bool cloud) {
  platform::Array accounts;
  accounts.push_back(Value(platform::Dictionary{{pa::kZSSAccountUsernameKey, Value("ida@example.org")},
                                                {pa::kZSSAccountIsPrimaryNimbraAccountKey, Value(false)},
                                                {pa::kZSSAccountIsAuthenticatedKey, Value(true)}}));
  if (cloud)
    accounts.push_back(Value(platform::Dictionary{{pa::kZSSAccountUsernameKey, Value("ida@example.org")},
                                                  {pa::kZSSAccountIsPrimaryNimbraAccountKey, Value(true)},
                                                  {pa::kZSSAccountIsAuthenticatedKey, Value(true)}}));
  return platform::Dictionary{{pa::kZSSAccountsKey, Value(std::move(accounts))}};
}

class SharingGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("sharing-gate-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_);
    const char* own = std::getenv("DEVICE_ROOT");
    savedRoot_ = own ? own : "";
    ::setenv("DEVICE_ROOT", root_.c_str(), 1);
    (void)UserDefaults::shared().removeAllKeys(kFitnessDefaultsDomain);
    (void)UserDefaults::shared().removeAllKeys(kASDomain);
  }
  void TearDown() override {
    nav.reset();
    ::setenv("DEVICE_ROOT", savedRoot_.c_str(), 1);
    std::filesystem::remove_all(root_);
  }
  static void set(const char* domain, const char* key, Value v) { ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(v), domain).ok()); }
  static bool flag(const char* key) { return UserDefaults::shared().getAppBooleanValue(key, kFitnessDefaultsDomain); }

  // Answers wait until the test gives them, in any order.
  std::deque<FWSharingAccountSources::PhoneAnswer> phone;
  std::deque<FWSharingAccountSources::WatchAnswer> watch;
  std::optional<bool> minimumVersion = true;
  int watchAsks = 0;

  void launch() {
    FWSharingAccountSources s;
    s.phoneAccount = [this](FWSharingAccountSources::PhoneAnswer a) { phone.push_back(std::move(a)); };
    s.watchAccounts = [this](FWSharingAccountSources::WatchAnswer a) {
      ++watchAsks;
      watch.push_back(std::move(a));
    };
    s.watchMeetsMinimumVersion = [this](std::function<void(std::optional<bool>)> a) { a(minimumVersion); };
    s.now = [] { return platform::Date::now().unixTime(); };
    s.afterOnMain = [](double seconds, std::function<void()> b) { platform::dispatch::Queue::main()->after(seconds, std::move(b)); };
    manager = std::make_shared<ASFriendListSectionManager>(nullptr, root_ / "friends.sqlite");
    list = std::make_shared<FWFriendListViewController>(manager);
    nav = std::make_shared<FWActivitySharingNavigationController>(list, manager, s);
    nav->start();
    clock.runUntilIdle();
  }
  void answerPhone(platform::Result<bool> on, std::size_t index = 0) {
    ASSERT_LT(index, phone.size());
    auto a = phone[index];
    phone.erase(phone.begin() + static_cast<long>(index));
    a(std::move(on));
    clock.runUntilIdle();
  }
  void answerWatch(std::optional<platform::Dictionary> info, std::optional<platform::Error> error = std::nullopt) {
    ASSERT_FALSE(watch.empty());
    auto a = watch.front();
    watch.pop_front();
    a(std::move(info), std::move(error));
    clock.runUntilIdle();
  }
  std::string tapButton() {
    auto& app = platform::ui::UIApplication::sharedApplication();
    const auto before = app.openedURLs().size();
    auto setup = nav->setupViewController();
    if (!setup) return "(no set-up page)";
    setup->loadViewIfNeeded();
    setup->nextButtonTapped();
    clock.runUntilIdle();
    return app.openedURLs().size() > before ? app.openedURLs().back() : "";
  }

  platform::dispatch::testing::ManualClock clock{kStart};
  std::filesystem::path root_;
  std::string savedRoot_;
  std::shared_ptr<ASFriendListSectionManager> manager;
  std::shared_ptr<FWFriendListViewController> list;
  std::shared_ptr<FWActivitySharingNavigationController> nav;
};

// Each row: the device as the answers find it, the page it gets and what its button opens.
TEST_F(SharingGateTest, TheAnswersChooseThePageAndItsButtonOpensWhatIsMissing) {
  struct Case {
    const char* name;
    bool setUp;
    std::optional<bool> minimum;
    bool phoneOn, watchCloud;
    const char* page;
    const char* opens;
  } cases[] = {
      {"first launch", false, true, true, true, "introduction", ""},
      {"phone signed out", true, true, false, true, "sign-in", kFWPhoneCloudSettingsURL},
      {"watch without the cloud account", true, true, true, false, "sign-in", kFWCompanionLinkURL},
      {"neither", true, true, false, false, "sign-in", kFWPhoneCloudSettingsURL},
      {"watch too old", true, false, true, true, "upgrade", kFWCompanionSoftwareUpdateURL},
      {"watch too old, not set up", false, false, true, true, "upgrade", kFWCompanionSoftwareUpdateURL},
      {"registry cannot tell", true, std::nullopt, true, true, "list", nullptr},
      {"both accounts", true, true, true, true, "list", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)UserDefaults::shared().removeAllKeys(kFitnessDefaultsDomain);
    (void)UserDefaults::shared().removeAllKeys(kASDomain);
    if (c.setUp) set(kASDomain, kASActivitySharingIsSetupUserDefaultsKey, Value(true));
    phone.clear();
    watch.clear();
    minimumVersion = c.minimum;
    launch();
    answerPhone(c.phoneOn);
    answerWatch(watchWith(c.watchCloud));
    EXPECT_EQ(nav->page(), c.page);
    if (c.opens) {
      EXPECT_EQ(tapButton(), c.opens);
    }
    // What was learnt is what the next launch starts from.
    EXPECT_EQ(flag(kFWPhoneHasStratilAccountKey), c.phoneOn);
    EXPECT_EQ(flag(kFWWatchHasStratilAccountKey), c.watchCloud);
  }
}

TEST_F(SharingGateTest, AWristDeviceThatBecomesNewEnoughLeavesTheUpgradePage) {
  set(kASDomain, kASActivitySharingIsSetupUserDefaultsKey, Value(true));
  minimumVersion = false;
  launch();
  answerPhone(true);
  answerWatch(watchWith(false));
  ASSERT_EQ(nav->page(), "upgrade");
  minimumVersion = true;
  nav->gatewayStatusChanged();
  clock.runUntilIdle();
  // Still without the cloud account: on to the sign-in page, not left on the upgrade one.
  EXPECT_EQ(nav->page(), "sign-in");
  EXPECT_EQ(tapButton(), kFWCompanionLinkURL);
}

TEST_F(SharingGateTest, TheIntroductionIsSeenOnceAndLeadsToTheListOrTheSignIn) {
  launch();
  answerPhone(true);
  answerWatch(watchWith(true));
  ASSERT_EQ(nav->page(), "introduction");
  EXPECT_TRUE(nav->isNavigationBarHidden());
  EXPECT_EQ(tapButton(), "");
  EXPECT_EQ(nav->page(), "list");
  EXPECT_FALSE(nav->isNavigationBarHidden());
  EXPECT_TRUE(FWActivitySharingNavigationController::activitySharingIsSetup());

  // Another launch without the phone's account: past the introduction, straight to sign-in.
  set(kFitnessDefaultsDomain, kFWPhoneHasStratilAccountKey, Value(false));
  (void)UserDefaults::shared().removeAllKeys(kASDomain);
  phone.clear();
  watch.clear();
  launch();
  answerPhone(false);
  answerWatch(watchWith(true));
  ASSERT_EQ(nav->page(), "introduction");
  EXPECT_EQ(tapButton(), "");
  EXPECT_EQ(nav->page(), "sign-in");
  EXPECT_EQ(nav->setupViewController()->description()[3], "button Open Settings");
}

TEST_F(SharingGateTest, UnansweredQuestionsKeepTheCachedFlags) {
  set(kASDomain, kASActivitySharingIsSetupUserDefaultsKey, Value(true));
  set(kFitnessDefaultsDomain, kFWPhoneHasStratilAccountKey, Value(true));
  set(kFitnessDefaultsDomain, kFWWatchHasStratilAccountKey, Value(true));
  launch();
  EXPECT_EQ(nav->page(), "list");
  answerPhone(platform::Error("test.sharing", 4));
  answerWatch(std::nullopt, platform::Error(pa::kZSSErrorDomain, pa::kZSSErrorNoAnswer));
  EXPECT_EQ(nav->page(), "list");
  EXPECT_TRUE(flag(kFWWatchHasStratilAccountKey));
  // The failed fetch is no longer in progress: the next activation asks again.
  nav->applicationDidBecomeActive();
  EXPECT_EQ(watch.size(), 1u);
}

TEST_F(SharingGateTest, ThePhoneAccountComingOnAssumesTheWatchUntilItsTimeEndsThenAsksItAgain) {
  set(kASDomain, kASActivitySharingIsSetupUserDefaultsKey, Value(true));
  launch();
  answerPhone(false);
  answerWatch(watchWith(false));
  ASSERT_EQ(nav->page(), "sign-in");
  nav->phoneAccountStatusChanged();
  answerPhone(true);
  // The watch has not heard of the account yet; it is taken to have it.
  EXPECT_EQ(nav->page(), "list");
  EXPECT_TRUE(flag(kFWWatchAssumedToHaveStratilAccountKey));
  nav->fetchWatchAccountStatus();
  answerWatch(watchWith(false));
  EXPECT_EQ(nav->page(), "list");

  clock.advance(kFWParityAssumptionSeconds + 1);
  // The assumption's end asks the wrist device, and memory and defaults agree.
  EXPECT_FALSE(nav->watchStratilAccountAssumedToExist());
  EXPECT_FALSE(flag(kFWWatchAssumedToHaveStratilAccountKey));
  ASSERT_EQ(watch.size(), 1u);
  answerWatch(watchWith(false));
  EXPECT_EQ(nav->page(), "sign-in");
  EXPECT_EQ(tapButton(), kFWCompanionLinkURL);
}

TEST_F(SharingGateTest, AFreshAssumptionSurvivesARelaunchAndAStaleOneDoesNot) {
  set(kASDomain, kASActivitySharingIsSetupUserDefaultsKey, Value(true));
  set(kFitnessDefaultsDomain, kFWPhoneHasStratilAccountKey, Value(true));
  set(kFitnessDefaultsDomain, kFWWatchAssumedToHaveStratilAccountKey, Value(true));
  for (const auto& [age, assumed] : {std::pair{599.0, true}, std::pair{600.0, false}}) {
    SCOPED_TRACE(age);
    set(kFitnessDefaultsDomain, kFWWatchAssumedToHaveStratilAccountTimestampKey, Value(platform::Date::now().unixTime() - age));
    launch();
    EXPECT_EQ(nav->watchStratilAccountAssumedToExist(), assumed);
    EXPECT_EQ(nav->page(), assumed ? "list" : "sign-in");
    phone.clear();
    watch.clear();
  }
}

TEST_F(SharingGateTest, AnOlderPhoneAnswerNeverOverwritesANewerOne) {
  set(kASDomain, kASActivitySharingIsSetupUserDefaultsKey, Value(true));
  set(kFitnessDefaultsDomain, kFWWatchHasStratilAccountKey, Value(true));
  launch();
  answerPhone(true);
  answerWatch(watchWith(true));
  nav->phoneAccountStatusChanged();  // asked while the account was on
  nav->phoneAccountStatusChanged();  // asked after it went off
  ASSERT_EQ(phone.size(), 2u);
  answerPhone(false, 1);
  EXPECT_EQ(nav->page(), "sign-in");
  answerPhone(true, 0);
  EXPECT_EQ(nav->page(), "sign-in");
  EXPECT_FALSE(flag(kFWPhoneHasStratilAccountKey));
}

TEST_F(SharingGateTest, ActivationRefetchesAKnownWatchAccountOnlyAfterAnHourAndOneFetchAtATime) {
  set(kASDomain, kASActivitySharingIsSetupUserDefaultsKey, Value(true));
  launch();
  answerPhone(true);
  nav->fetchWatchAccountStatus();  // dropped: one is running
  EXPECT_EQ(watchAsks, 1);
  answerWatch(watchWith(true));
  clock.advance(3599);
  nav->applicationDidBecomeActive();
  EXPECT_EQ(watchAsks, 1);
  clock.advance(2);
  nav->applicationDidBecomeActive();
  EXPECT_EQ(watchAsks, 2);
}

}  // namespace

// ---- invitations over the two services

namespace {

namespace as = platform::activitysharing;

struct InvitationFixture : ::testing::Test {
  platform::dispatch::testing::ManualClock clock{kStart};
  // Each service's answers, given by the test in any order.
  std::map<std::string, std::deque<std::function<void(platform::Result<std::vector<std::string>>)>>> pending;
  std::map<std::string, std::vector<std::string>> asked;
  std::vector<std::pair<std::string, std::string>> sent;  // (address, service)
  std::deque<std::function<void(platform::Status)>> sends;
  std::vector<std::string> own{"Ida.Marr@Example.org", "+1 (555) 010-0100"};
  std::size_t allowed = 10;

  FWInvitationSources sources() {
    FWInvitationSources s;
    s.reachability = [this](const std::string& service, const std::vector<std::string>& addresses,
                            std::function<void(platform::Result<std::vector<std::string>>)> a) {
      asked[service] = addresses;
      pending[service].push_back(std::move(a));
    };
    s.sendInvitation = [this](const std::string& address, const std::string& service, std::function<void(platform::Status)> done) {
      sent.emplace_back(address, service);
      sends.push_back(std::move(done));
    };
    s.ownAddresses = [this] { return own; };
    s.numberOfNewFriendsAllowed = [this] { return allowed; };
    return s;
  }
  void answer(const std::string& service, platform::Result<std::vector<std::string>> r) {
    ASSERT_FALSE(pending[service].empty()) << service;
    auto a = pending[service].front();
    pending[service].pop_front();
    a(std::move(r));
    clock.runUntilIdle();
  }
};

TEST_F(InvitationFixture, EachAddressIsReportedOnceByTheFirstServiceAndGroupedUnderTheCloudWhenItReachesIt) {
  std::vector<std::pair<std::string, std::string>> updates;
  std::optional<FWDestinationsByService> grouped;
  FWQueryAllServices(sources(), {"ada@example.org", "+15550100177", "nobody@example.org"},
                     [&](const std::string& s, const std::string& d) { updates.emplace_back(s, d); },
                     [&](const FWDestinationsByService& g) { grouped = g; });
  answer(as::kASPellinServiceIdentifier, std::vector<std::string>{"ada@example.org", "+15550100177", "stranger@example.org"});
  EXPECT_FALSE(grouped);
  answer(as::kASNimbraServiceIdentifier, std::vector<std::string>{"ada@example.org"});
  const std::vector<std::pair<std::string, std::string>> expected{{as::kASPellinServiceIdentifier, "ada@example.org"},
                                                                  {as::kASPellinServiceIdentifier, "+15550100177"}};
  EXPECT_EQ(updates, expected);
  ASSERT_TRUE(grouped);
  // An answer about an address never asked is not taken; both-reached goes to the cloud.
  const FWDestinationsByService want{{as::kASNimbraServiceIdentifier, {"ada@example.org"}},
                                     {as::kASPellinServiceIdentifier, {"+15550100177"}}};
  EXPECT_EQ(*grouped, want);
}

TEST_F(InvitationFixture, ASendGoesOutOnlyWhenEveryAddressIsReachableAndNotTheUsersOwn) {
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    std::size_t allowed;
    FWSendOutcome::Kind kind;
    bool asks;  // whether the services are asked at all
  } cases[] = {
      {"no recipients", {}, 10, FWSendOutcome::Kind::Nothing, false},
      {"over the limit", {"a@example.org", "b@example.org"}, 1, FWSendOutcome::Kind::OverLimit, false},
      {"the user's own mail, other case and spaces", {"ada@example.org", " ida.marr@example.ORG "}, 10, FWSendOutcome::Kind::Refused, false},
      {"the user's own number, other punctuation", {"+1 555 010 0100"}, 10, FWSendOutcome::Kind::Refused, false},
      {"a 100 KB paste", {std::string(100 * 1024, 'x')}, 10, FWSendOutcome::Kind::Refused, false},
      {"one unreachable", {"ada@example.org", "nobody@example.org"}, 10, FWSendOutcome::Kind::Refused, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pending.clear();
    sent.clear();
    allowed = c.allowed;
    std::optional<FWSendOutcome> outcome;
    FWSendInvitations(sources(), c.addresses, [&](const FWSendOutcome& o) { outcome = o; }, {});
    clock.runUntilIdle();
    EXPECT_EQ(!pending[as::kASNimbraServiceIdentifier].empty(), c.asks);
    if (c.asks) {
      answer(as::kASNimbraServiceIdentifier, std::vector<std::string>{"ada@example.org"});
      answer(as::kASPellinServiceIdentifier, platform::Error("test.reach", 1));
    }
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, c.kind);
    EXPECT_TRUE(sent.empty());
  }
}

TEST_F(InvitationFixture, AllInvitationsGoAtOnceAndTheFirstErrorDecidesTheOutcome) {
  std::optional<FWSendOutcome> outcome;
  std::optional<std::pair<bool, std::optional<platform::Error>>> finished;
  FWSendInvitations(sources(), {"ada@example.org", "+15550100177", "bo@example.org"}, [&](const FWSendOutcome& o) { outcome = o; },
                    [&](bool ok, std::optional<platform::Error> e) { finished.emplace(ok, e); });
  clock.runUntilIdle();
  answer(as::kASNimbraServiceIdentifier, std::vector<std::string>{"ada@example.org"});
  answer(as::kASPellinServiceIdentifier, std::vector<std::string>{"+15550100177", "bo@example.org"});
  ASSERT_TRUE(outcome);
  ASSERT_EQ(outcome->kind, FWSendOutcome::Kind::Started);
  EXPECT_EQ(outcome->byService[as::kASNimbraServiceIdentifier], 1u);
  EXPECT_EQ(outcome->byService[as::kASPellinServiceIdentifier], 2u);
  ASSERT_EQ(sends.size(), 3u);
  sends[1](platform::Error("test.send", 7));
  sends[0](platform::Error("test.send", 8));
  clock.runUntilIdle();
  EXPECT_FALSE(finished);  // one invitation still out
  sends[2](platform::Status(platform::Success{}));
  clock.runUntilIdle();
  ASSERT_TRUE(finished);
  EXPECT_FALSE(finished->first);
  ASSERT_TRUE(finished->second);
  EXPECT_EQ(finished->second->code(), 7);
}

TEST(ContactSanitizedDestination, MailIsComparedWithoutCaseOrSpacesAndNumbersByTheirDigits) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{" Ida@Example.ORG ", "ida@example.org"}, {"mailto:ada@example.org", "ada@example.org"},
               {"+1 (555) 010-0100", "+15550100100"},    {"tel:555 0100", "5550100"},
               {"no digits here", "no digits here"}};
  for (const auto& c : cases) EXPECT_EQ(ASContactSanitizedDestination(c.in), c.out) << c.in;
}

}  // namespace

// ---- the set-up screen itself, shown in a window by the UI driver

namespace {

class SetupScreenTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::bundle::Bundle::setMainBundle(nullptr); }
  // A main bundle under the driver's device root, with the set-up clip when asked.
  static void bundleWithClip(const std::filesystem::path& deviceRoot, bool clip) {
    const auto dir = deviceRoot / "Applications/fitness-test.app";
    std::filesystem::create_directories(dir);
    auto info = platform::plist::encode(Value(platform::Dictionary{{"CFBundleIdentifier", Value("com.example.fitness-test")}}),
                                        platform::plist::Format::Xml);
    ASSERT_TRUE(info.ok());
    std::ofstream(dir / "Info.plist", std::ios::binary).write(reinterpret_cast<const char*>(info->data()), static_cast<long>(info->size()));
    if (clip) {
      std::ofstream(dir / "CTS.m4v") << "still";
      std::ofstream(dir / "CTS.m4v.duration") << "4";
    }
    platform::bundle::Bundle::setMainBundle(platform::bundle::Bundle::bundleWithPath("/Applications/fitness-test.app"));
  }
};

TEST(SetupLayoutTest, TheScreensHeightChoosesTheSizes) {
  struct Case {
    double height, clipCenterY, clipWidth, descriptionInset, nextButtonLeading;
  } cases[] = {{568, 114, 128.25, 14, 20}, {667, 153.5, 171, 27, 36}, {736, 171, 171, 37, 36}, {812, 171, 171, 37, 36}};
  for (const auto& c : cases) {
    const auto l = FWFriendsSetupLayoutForScreenHeight(c.height);
    EXPECT_EQ(l.clipCenterY, c.clipCenterY) << c.height;
    EXPECT_EQ(l.clipWidth, c.clipWidth) << c.height;
    EXPECT_EQ(l.descriptionHorizontalInset, c.descriptionInset) << c.height;
    EXPECT_EQ(l.nextButtonLeading, c.nextButtonLeading) << c.height;
  }
}

// The page on a 667-point screen: the clip played once from the bundle, the button between
// the description and the disclaimer, the link at half the inset; the link opens the full
// terms, whose Done closes them; the held button dims and comes back over 0.2 s.
TEST_F(SetupScreenTest, TheClipPlaysTheLinkOpensTheTermsAndTheButtonDimsWhileHeld) {
  platform::ui::testing::AppDriver driver;
  bundleWithClip(driver.deviceRoot(), true);
  auto setup = std::make_shared<FWFriendsSetupViewController>();
  auto navigation = std::make_shared<platform::ui::UINavigationController>(setup);
  driver.showRootViewController(navigation);
  driver.finishTransitions();
  setup->view()->layoutIfNeeded();
  EXPECT_TRUE(setup->isPlayingClip());
  EXPECT_EQ(setup->layout().clipCenterY, 153.5);
  const auto lines = setup->description();
  EXPECT_EQ(lines.back(), "clip playing");

  FWFriendsSetupButton* button = nullptr;
  for (auto* v : driver.findAll("Get Started"))
    for (auto* up = v; up && !button; up = up->superview()) button = dynamic_cast<FWFriendsSetupButton*>(up);
  ASSERT_TRUE(button);
  auto* disclaimer = driver.find("Friends you share with see your rings, workouts and awards.");
  auto* link = driver.find("See how your data is managed...");
  ASSERT_TRUE(disclaimer && link);
  EXPECT_EQ(button->frame().width(), 173);
  EXPECT_LT(button->frame().maxY(), disclaimer->frame().minY());
  EXPECT_LT(disclaimer->frame().maxY(), link->frame().maxY());
  EXPECT_DOUBLE_EQ(link->frame().minX(), 12.5);

  button->setHighlighted(true);
  EXPECT_DOUBLE_EQ(button->alpha(), 0.7);
  button->setHighlighted(false);
  driver.advance(0.25);
  EXPECT_DOUBLE_EQ(button->alpha(), 1);

  ASSERT_TRUE(driver.tap("See how your data is managed..."));
  driver.finishTransitions();
  auto presented = std::dynamic_pointer_cast<platform::ui::UINavigationController>(setup->presentedViewController());
  ASSERT_TRUE(presented);
  EXPECT_EQ(presented->modalPresentationStyle, platform::ui::UIModalPresentationStyle::Popover);
  auto* terms = dynamic_cast<FWFriendsSetupTermsAndConditionsViewController*>(presented->topViewController());
  ASSERT_TRUE(terms);
  EXPECT_EQ(terms->description().front(), "About Activity Sharing");
  terms->dismiss();
  driver.finishTransitions();
  EXPECT_FALSE(setup->presentedViewController());
}

TEST_F(SetupScreenTest, WithoutTheClipThePageShowsWithoutIt) {
  platform::ui::testing::AppDriver driver;
  bundleWithClip(driver.deviceRoot(), false);
  auto setup = std::make_shared<FWFriendsSetupViewController>();
  driver.showRootViewController(std::make_shared<platform::ui::UINavigationController>(setup));
  driver.finishTransitions();
  EXPECT_FALSE(setup->isPlayingClip());
  EXPECT_EQ(setup->description().back(), "no clip");
  EXPECT_TRUE(driver.find("Get Started"));
}

}  // namespace

namespace {

// An empty friend list shows the abbreviated terms at its foot; their link presents the
// full terms and opens no address, no text stays selected, and the text is measured once
// per width.
TEST(FriendListAboutLinkTest, AnEmptyListsAboutLinkPresentsTheTermsAndMeasuresOncePerWidth) {
  platform::ui::testing::AppDriver driver;
  auto manager = std::make_shared<ASFriendListSectionManager>(nullptr, driver.deviceRoot() / "friends.sqlite");
  auto list = std::make_shared<FWFriendListViewController>(manager);
  driver.showRootViewController(std::make_shared<platform::ui::UINavigationController>(list));
  driver.finishTransitions();
  list->view()->layoutIfNeeded();
  auto about = list->aboutLinkView();
  ASSERT_TRUE(about);
  const auto lines = list->description();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Activity Sharing");
  EXPECT_EQ(lines[2], "Share your activity with friends.");
  EXPECT_NE(about->textView().text().find("See how your data is managed..."), std::string::npos);
  EXPECT_GT(about->frame().height(), 0);
  EXPECT_LE(about->frame().maxY(), list->view()->bounds().height());

  const std::size_t measured = about->measurements();
  const auto first = about->sizeThatFits({320, 100});
  const auto again = about->sizeThatFits({320, 900});
  EXPECT_EQ(first.height, again.height);
  EXPECT_EQ(about->measurements(), measured + 1);
  FWFriendsAboutLinkView fresh;
  EXPECT_EQ(fresh.sizeThatFits({0, 50}).height, 0);
  EXPECT_EQ(fresh.measurements(), 0u);

  about->textView().setSelectedRange({3, 5});
  about->textViewDidChangeSelection(about->textView());
  EXPECT_EQ(about->textView().selectedRange(), (platform::ui::NSRange{0, 0}));

  auto& app = platform::ui::UIApplication::sharedApplication();
  const auto opened = app.openedURLs().size();
  ASSERT_EQ(about->textView().links().size(), 1u);
  EXPECT_FALSE(about->textView().tapLink(about->textView().links().front().first));
  driver.finishTransitions();
  EXPECT_EQ(app.openedURLs().size(), opened);
  auto presented = std::dynamic_pointer_cast<platform::ui::UINavigationController>(list->presentedViewController());
  ASSERT_TRUE(presented);
  EXPECT_TRUE(dynamic_cast<FWFriendsSetupTermsAndConditionsViewController*>(presented->topViewController()));
}

}  // namespace

namespace {

// The sign-in page tells a managed cloud account by its user name, one without a name
// without it, and a personal account (or none) the plain way; the button stays the same.
TEST(SetupSignInTest, AManagedCloudAccountGetsTheRestrictedDescription) {
  struct Case {
    const char* name;
    const char* accounts;  // the phone's accounts file, or none
    const char* shows;
  } cases[] = {
      {"no accounts", nullptr, "Sign in to your cloud account on the phone"},
      {"personal", R"({"accounts": [{"identifier": "a1", "type": "com.orvek.account.OrvekAccount", "username": "ida@example.org", "primary": true}]})",
       "Sign in to your cloud account on the phone"},
      {"managed", R"({"accounts": [{"identifier": "a1", "type": "com.orvek.account.OrvekAccount", "username": "ida@school.example", "primary": true, "managed": true}]})",
       "The cloud account ida@school.example is managed by an organisation"},
      {"managed, no name", R"({"accounts": [{"identifier": "a1", "type": "com.orvek.account.OrvekAccount", "username": "", "primary": true, "managed": true}]})",
       "This cloud account is managed by an organisation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ui::testing::AppDriver driver;
    if (c.accounts) {
      const auto file = driver.deviceRoot() / std::string(pa::kAccountsPhonePath).substr(1);
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << c.accounts;
    }
    auto setup = std::make_shared<FWFriendsSetupViewController>();
    driver.showRootViewController(std::make_shared<platform::ui::UINavigationController>(setup));
    driver.finishTransitions();
    setup->setPhase(FWFriendsSetupViewController::SignIn, false);
    const auto lines = setup->description();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2].rfind(c.shows, 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "button Open Settings");
  }
}

}  // namespace

namespace {

// The user's order is kept for the next list and counted by its name, pushes not; a stored
// order that is no number, or out of range, is by name.
TEST(FriendListSortTest, TheChosenOrderIsKeptAndCountedAndAnUnsoundOneIsByName) {
  platform::ui::testing::AppDriver driver;
  platform::metrics::CaptureSink capture;
  auto manager = std::make_shared<ASFriendListSectionManager>(nullptr, driver.deviceRoot() / "friends.sqlite");
  auto& defaults = UserDefaults::shared();
  EXPECT_EQ(FWFriendListViewController(manager).sort(), FWFriendListViewController::Sort::Name);
  for (const Value& unsound : {Value("move"), Value(std::int64_t{9}), Value(1.5)}) {
    ASSERT_TRUE(defaults.setAppValue(kFWFriendListDisplayModeKey, unsound, kFitnessDefaultsDomain).ok());
    EXPECT_EQ(FWFriendListViewController(manager).sort(), FWFriendListViewController::Sort::Name);
  }
  auto list = std::make_shared<FWFriendListViewController>(manager);
  driver.showRootViewController(std::make_shared<platform::ui::UINavigationController>(list));
  list->setSort(FWFriendListViewController::Sort::Exercise);
  list->setSort(FWFriendListViewController::Sort::Pushes);
  list->setSort(FWFriendListViewController::Sort::Exercise);
  EXPECT_EQ(FWFriendListViewController(manager).sort(), FWFriendListViewController::Sort::Exercise);
  EXPECT_EQ(capture.recordsFor(platform::metrics::RecordKind::ScalarAdd, "com.orvek.Fitness.sharing.sort.exercise").size(), 2u);
  EXPECT_TRUE(capture.recordsFor(platform::metrics::RecordKind::ScalarAdd, "com.orvek.Fitness.sharing.sort.pushes").empty());
  EXPECT_EQ(list->description().front(), "sorted by exercise");

  // The sort button's picker offers the orders with the current one chosen; a pick closes
  // it and sorts, a cancel closes it and keeps the order.
  list->presentSortPicker();
  driver.finishTransitions();
  auto nav = std::dynamic_pointer_cast<platform::ui::UINavigationController>(list->presentedViewController());
  ASSERT_TRUE(nav);
  auto* picker = dynamic_cast<FWFilterPickerViewController*>(nav->topViewController());
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->title(), "Sort By");
  ASSERT_EQ(picker->items().size(), 6u);
  EXPECT_EQ(picker->selectedIndex(), 2u);
  picker->tableViewDidSelectRowAtIndexPath(picker->tableView(), platform::ui::NSIndexPath::indexPathForRow(4, 0));
  driver.finishTransitions();
  EXPECT_FALSE(list->presentedViewController());
  EXPECT_EQ(list->sort(), FWFriendListViewController::Sort::Workouts);
  list->presentSortPicker();
  driver.finishTransitions();
  nav = std::dynamic_pointer_cast<platform::ui::UINavigationController>(list->presentedViewController());
  ASSERT_TRUE(nav);
  dynamic_cast<FWFilterPickerViewController*>(nav->topViewController())->cancel();
  driver.finishTransitions();
  EXPECT_FALSE(list->presentedViewController());
  EXPECT_EQ(list->sort(), FWFriendListViewController::Sort::Workouts);
}

}  // namespace

namespace {

// An inbox over a cache of five friends, one in each state the records carry, and no
// friend service to answer.
class FriendInboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto path = driver.deviceRoot() / "friends.sqlite";
    const auto named = [](const char* identifier, const char* name) {
      ASFriend f;
      f.identifier = identifier;
      f.name = name;
      return f;
    };
    auto pending = named("pia-1", "Pia Lund");
    pending.invitedMe = true;
    auto active = named("oda-2", "Oda Brenn");
    active.move = 300;
    active.moveGoal = 400;
    active.destinations = {"oda@example.org"};
    auto hiding = named("kit-3", "Kit Aver");
    hiding.hidden = true;
    hiding.destinations = {"+15550100"};
    auto hidden = named("ivo-5", "Ivo Thale");
    hidden.hidesFromMe = true;
    hidden.destinations = {"ivo@example.org"};
    auto waiting = named("ned-4", "Ned Sorrel");
    waiting.invitedByMe = true;
    waiting.destinations = {"ned@example.org"};
    {
      auto cache = platform::activitysharing::ASFriendCache::open(path);
      ASSERT_TRUE(cache.ok());
      ASSERT_TRUE((*cache)->replace({waiting, hidden, hiding, active, pending}).ok());
    }
    manager = std::make_shared<ASFriendListSectionManager>(nullptr, path);
    manager->start();
  }
  void TearDown() override { (void)UserDefaults::shared().removeAllKeys("com.orvek.Telephony"); }
  void show() {
    inbox = std::make_shared<FWFriendInboxViewController>(manager, [this](platform::ui::UIViewController&) { ++invites; });
    driver.showRootViewController(std::make_shared<platform::ui::UINavigationController>(inbox));
    driver.finishTransitions();
    inbox->view()->layoutIfNeeded();
  }
  // The list holds two invitations awaiting the user's answer beside `friends` others, every
  // other one of those invited by the user.
  void refill(std::size_t friends) {
    std::vector<ASFriend> all;
    for (const char* id : {"pia-1", "rue-6"}) {
      ASFriend f;
      f.identifier = id;
      f.name = id;
      f.invitedMe = true;
      all.push_back(f);
    }
    for (std::size_t i = 0; i < friends; ++i) {
      ASFriend f;
      f.identifier = "mate-" + std::to_string(i);
      f.name = "Mate " + std::to_string(i);
      // The user's own invitations count as much as those who share.
      f.invitedByMe = i % 2 == 1;
      all.push_back(f);
    }
    auto cache = platform::activitysharing::ASFriendCache::open(driver.deviceRoot() / "friends.sqlite");
    ASSERT_TRUE(cache.ok());
    ASSERT_TRUE((*cache)->replace(all).ok());
    manager = std::make_shared<ASFriendListSectionManager>(nullptr, driver.deviceRoot() / "friends.sqlite");
    manager->start();
  }
  // The cache holds `friends` from now on; the inbox's manager reads it again and tells the
  // screens, as a refresh from friend-sim would.
  void change(const std::vector<ASFriend>& friends) {
    auto cache = platform::activitysharing::ASFriendCache::open(driver.deviceRoot() / "friends.sqlite");
    ASSERT_TRUE(cache.ok());
    ASSERT_TRUE((*cache)->replace(friends).ok());
    manager->start();
    platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(platform::activitysharing::kASFriendListChangedNotificationKey);
    driver.runUntilIdle();
  }
  platform::ui::testing::AppDriver driver;
  std::shared_ptr<ASFriendListSectionManager> manager;
  std::shared_ptr<FWFriendInboxViewController> inbox;
  int invites = 0;
};

// The sections in their order whatever the list's, each with its own row buttons, and the
// terms' link under the last row: its tap presents the full terms and opens no address.
TEST_F(FriendInboxTest, SectionsComeInTheirOrderWithTheTermsLinkUnderTheLastRow) {
  show();
  EXPECT_EQ(inbox->description(), (std::vector<std::string>{"buttons: Done, Add, Message", "[Invitations]", "Pia Lund [Ignore] [Accept]",
                                                             "[Sharing]", "Oda Brenn >", "[Hiding My Activity]", "Kit Aver >",
                                                             "[Hiding Their Activity]", "Ivo Thale >", "[Invited]",
                                                             "Ned Sorrel [Withdraw]", "terms link"}));
  auto about = inbox->aboutLinkView();
  ASSERT_TRUE(about);
  const auto last = inbox->indexPathOfFriend("ned-4");
  ASSERT_TRUE(last);
  ASSERT_TRUE(driver.find("text:Ned Sorrel"));
  EXPECT_GE(about->frame().minY(), inbox->tableView().rectForRowAtIndexPath(*last).maxY());
  EXPECT_GT(about->frame().height(), 0);

  const auto opened = driver.application().openedURLs().size();
  ASSERT_EQ(about->textView().links().size(), 1u);
  EXPECT_FALSE(about->textView().tapLink(about->textView().links().front().first));
  driver.finishTransitions();
  EXPECT_EQ(driver.application().openedURLs().size(), opened);
  auto presented = std::dynamic_pointer_cast<platform::ui::UINavigationController>(inbox->presentedViewController());
  ASSERT_TRUE(presented);
  EXPECT_TRUE(dynamic_cast<FWFriendsSetupTermsAndConditionsViewController*>(presented->topViewController()));
}

// A friend who shares opens their day on the inbox's navigation; an invitation opens nothing.
// The group message addresses everyone who shares, and a device that sends no text messages
// gets no button for it.
TEST_F(FriendInboxTest, FriendsOpenTheirDayAndTheGroupMessageAddressesThoseWhoShare) {
  show();
  EXPECT_FALSE(inbox->openFriend("pia-1", false));
  EXPECT_FALSE(inbox->openFriend("ned-4", false));
  EXPECT_TRUE(inbox->openFriend("oda-2", false));
  driver.finishTransitions();
  ASSERT_TRUE(inbox->openDetail());
  EXPECT_EQ(inbox->navigationController()->topViewController(), inbox->openDetail().get());

  const auto opened = driver.application().openedURLs().size();
  inbox->sendGroupMessage();
  ASSERT_EQ(driver.application().openedURLs().size(), opened + 1);
  const std::string url = driver.application().openedURLs().back();
  EXPECT_NE(url.find("oda"), std::string::npos) << url;
  EXPECT_NE(url.find("15550100"), std::string::npos) << url;
  EXPECT_EQ(url.find("ned"), std::string::npos) << url;

  ASSERT_TRUE(UserDefaults::shared().setAppValue("MessagesCanSendText", Value("no"), "com.orvek.Telephony").ok());
  show();
  EXPECT_EQ(inbox->description().front(), "buttons: Done, Add");
}

// Answers that fail show their own alert and change nothing; the OK of a failed withdraw reads
// the list again. The add button asks the list to invite over the inbox.
TEST_F(FriendInboxTest, FailedAnswersShowTheirAlertAndLeaveTheSections) {
  show();
  const auto before = inbox->description();
  const struct {
    std::function<void()> act;
    const char* title;
  } cases[] = {
      {[this] { inbox->answerInvitation("pia-1", true); }, "Cannot Accept Invitation"},
      {[this] { inbox->answerInvitation("pia-1", false); }, "Cannot Ignore Invitation"},
      {[this] { inbox->withdrawInvitation("ned-4"); }, "Cannot Withdraw Invitation"},
  };
  for (const auto& c : cases) {
    c.act();
    driver.runUntilIdle();
    driver.finishTransitions();
    const auto alerts = driver.alerts();
    ASSERT_EQ(alerts.size(), 1u) << c.title;
    EXPECT_EQ(alerts.front().title.value_or(""), c.title);
    ASSERT_TRUE(driver.pickAlertAction("OK")) << c.title;
    driver.finishTransitions();
    EXPECT_TRUE(driver.alerts().empty()) << c.title;
    EXPECT_EQ(inbox->description(), before) << c.title;
  }
  inbox->navigationItem().rightBarButtonItems().front()->press();
  EXPECT_EQ(invites, 1);
}

// An acceptance the friend limit refuses never reaches the friend service, from the inbox or
// from the list's own row: the limit alert comes instead of the failed answer's. Invitations
// still awaiting the user's answer are no friends yet, so a list one short of the limit still
// accepts however many of them wait; an ignore is never refused.
TEST_F(FriendInboxTest, AnAcceptanceOverTheFriendLimitShowsTheLimitAlertAndReachesNoService) {
  const struct {
    std::size_t friends;
    bool accept;
    bool fromList;
    const char* title;
  } cases[] = {
      {platform::activitysharing::kASMaxNumberOfFriends - 1, true, false, "Cannot Accept Invitation"},
      {platform::activitysharing::kASMaxNumberOfFriends, true, false, "Friend Limit Reached"},
      {platform::activitysharing::kASMaxNumberOfFriends, false, false, "Cannot Ignore Invitation"},
      {platform::activitysharing::kASMaxNumberOfFriends - 1, true, true, "Cannot Answer Invitation"},
      {platform::activitysharing::kASMaxNumberOfFriends, true, true, "Friend Limit Reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.friends) + (c.accept ? " accept" : " ignore") + (c.fromList ? " from the list" : ""));
    refill(c.friends);
    if (c.fromList) {
      auto list = std::make_shared<FWFriendListViewController>(manager);
      driver.showRootViewController(std::make_shared<platform::ui::UINavigationController>(list));
      driver.finishTransitions();
      list->answerInvitation("pia-1", c.accept);
    } else {
      show();
      inbox->answerInvitation("pia-1", c.accept);
    }
    driver.runUntilIdle();
    driver.finishTransitions();
    const auto alerts = driver.alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front().title.value_or(""), c.title);
    ASSERT_TRUE(driver.pickAlertAction("OK"));
    driver.finishTransitions();
    EXPECT_TRUE(driver.alerts().empty());
    EXPECT_EQ(manager->numberOfFriendsWithInvitesAwaitingResponseFromMe(), 2u);
  }
}

// Invitations awaiting the user's answer take no place on the list until accepted, so they
// never keep the user from inviting: a list two short of the limit opens add friend, which
// takes two recipients and refuses a third with the limit alert; a full list shows the alert
// in place of the screen however many invitations wait.
TEST_F(FriendInboxTest, InvitationsAwaitingTheUsersAnswerLeaveRoomToInviteUpToTheLimit) {
  constexpr std::size_t kMax = platform::activitysharing::kASMaxNumberOfFriends;
  refill(kMax - 2);
  EXPECT_EQ(manager->numberOfNewFriendsAllowed(), 2u);
  EXPECT_FALSE(manager->hasReachedMaxNumberOfFriends());
  auto list = std::make_shared<FWFriendListViewController>(manager);
  driver.showRootViewController(std::make_shared<platform::ui::UINavigationController>(list));
  driver.finishTransitions();
  list->presentAddFriend();
  driver.finishTransitions();
  EXPECT_TRUE(driver.alerts().empty());
  auto nav = std::dynamic_pointer_cast<platform::ui::UINavigationController>(list->presentedViewController());
  ASSERT_TRUE(nav);
  auto* screen = dynamic_cast<FWAddFriendViewController*>(nav->topViewController());
  ASSERT_TRUE(screen);
  for (const char* address : {"una@example.org", "vic@example.org", "wen@example.org"}) {
    screen->recipientView().typeText(address);
    screen->recipientView().finishEnteringRecipient();
    driver.runUntilIdle();
    driver.finishTransitions();
  }
  ASSERT_EQ(screen->recipientView().recipients().size(), 2u);
  const auto alerts = driver.alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts.front().title.value_or(""), "Friend Limit Reached");
  EXPECT_EQ(alerts.front().message.value_or(""), "You can share with up to 40 friends.");
  ASSERT_TRUE(driver.pickAlertAction("OK"));
  driver.finishTransitions();

  refill(kMax);
  EXPECT_EQ(manager->numberOfNewFriendsAllowed(), 0u);
  list = std::make_shared<FWFriendListViewController>(manager);
  driver.showRootViewController(std::make_shared<platform::ui::UINavigationController>(list));
  driver.finishTransitions();
  list->presentAddFriend();
  driver.finishTransitions();
  EXPECT_FALSE(std::dynamic_pointer_cast<platform::ui::UINavigationController>(list->presentedViewController()));
  ASSERT_EQ(driver.alerts().size(), 1u);
  EXPECT_EQ(driver.alerts().front().title.value_or(""), "Friend Limit Reached");
}

}  // namespace

namespace {

// Every ring group drawn under a view.
void collectRings(const platform::ui::UIView& view, std::vector<platform::healthui::SMRingGroup>& out) {
  for (const auto& v : view.subviews()) {
    if (auto* rings = dynamic_cast<const platform::healthui::SMActivityRingsView*>(v.get()))
      out.insert(out.end(), rings->groups().begin(), rings->groups().end());
    collectRings(*v, out);
  }
}

// A friend who hides their activity from the user keeps a row with their name and empty
// rings; no value of theirs shows, whether as text, as rings, as a place in an order that
// sorts by values, or as a section of an earlier day.
TEST(FriendListPrivacyTest, AFriendWhoHidesTheirDayShowsNoneOfItsValuesInAnyOrder) {
  platform::ui::testing::AppDriver driver;
  const std::string yesterday = platform::Date::now().addingSeconds(-86400).iso8601().substr(0, 10);
  ASFriend open, hiding;
  open.identifier = "oda-2";
  open.name = "Oda Brenn";
  open.move = 200, open.moveGoal = 400, open.exerciseMinutes = 12, open.standHours = 3, open.steps = 4100, open.pushes = 10;
  hiding.identifier = "ivo-5";
  hiding.name = "Ulla Thorn";
  hiding.hidesFromMe = true;
  // Higher than the other friend's in every value, so that an order by values would tell.
  hiding.move = 777, hiding.moveGoal = 400, hiding.exerciseMinutes = 88, hiding.standHours = 11, hiding.steps = 23456, hiding.pushes = 999;
  hiding.workouts = {"07:10 Outdoor Run, 5.3 KM"};
  platform::activitysharing::ASFriendDay past;
  past.date = yesterday;
  past.move = 654, past.moveGoal = 400, past.exerciseMinutes = 77, past.standHours = 9;
  hiding.pastDays = {past};
  {
    auto cache = platform::activitysharing::ASFriendCache::open(driver.deviceRoot() / "friends.sqlite");
    ASSERT_TRUE(cache.ok());
    ASSERT_TRUE((*cache)->replace({open, hiding}).ok());
  }
  auto manager = std::make_shared<ASFriendListSectionManager>(nullptr, driver.deviceRoot() / "friends.sqlite");
  manager->start();
  auto list = std::make_shared<FWFriendListViewController>(manager);
  driver.showRootViewController(std::make_shared<platform::ui::UINavigationController>(list));
  driver.finishTransitions();
  using Sort = FWFriendListViewController::Sort;
  for (Sort sort : {Sort::Name, Sort::Move, Sort::Exercise, Sort::Steps, Sort::Workouts, Sort::Pushes}) {
    list->setSort(sort);
    const auto lines = list->description();
    SCOPED_TRACE(lines.front());
    // The sorting line, then one row each: the friend who shares first in every order by values.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "Ulla Thorn");
    EXPECT_EQ(lines[1].rfind("Oda Brenn: ", 0), 0u) << lines[1];
    std::vector<platform::healthui::SMRingGroup> groups;
    // The table's rows come at its layout.
    list->view()->layoutIfNeeded();
    collectRings(*list->view(), groups);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_FALSE(groups[0].empty);
    EXPECT_DOUBLE_EQ(groups[0].fractions[0], 0.5);
    EXPECT_TRUE(groups[1].empty);
  }
}

}  // namespace

namespace {

using platform::ui::NSIndexPath;
using Update = platform::ui::UITableView::Update;

// A change of the friend list moves, in one batch, only what changed: the sections that
// emptied go, a friend whose values changed is a new row, an accepted invitation a new row of
// the sharing section; the rows on screen show the list as it is now.
TEST_F(FriendInboxTest, AChangeOfTheListMovesOnlyTheChangedSectionsAndRowsInOneBatch) {
  show();
  auto& table = inbox->tableView();
  table.layoutIfNeeded();
  table.clearRecordedUpdates();
  std::vector<ASFriend> now;
  for (const auto& f : manager->friends()) {
    if (f.identifier == "ned-4") continue;  // withdrawn elsewhere
    ASFriend changed = f;
    if (f.identifier == "pia-1") changed.invitedMe = false;  // accepted
    if (f.identifier == "oda-2") changed.move = 350;
    now.push_back(changed);
  }
  change(now);
  const auto pia = inbox->indexPathOfFriend("pia-1"), oda = inbox->indexPathOfFriend("oda-2");
  ASSERT_TRUE(pia && oda);
  EXPECT_EQ(pia->section, 0);
  std::vector<NSIndexPath> inserted{*pia, *oda};
  std::sort(inserted.begin(), inserted.end());
  const auto& updates = table.recordedUpdates();
  ASSERT_EQ(updates.size(), 4u);
  EXPECT_EQ(updates[0].kind, Update::DeleteSections);
  EXPECT_EQ(updates[0].sections, std::vector<long>{0});
  EXPECT_EQ(updates[1].kind, Update::DeleteSections);
  EXPECT_EQ(updates[1].sections, std::vector<long>{4});
  EXPECT_EQ(updates[2].kind, Update::DeleteRows);
  EXPECT_EQ(updates[2].indexPaths, std::vector<NSIndexPath>{NSIndexPath::indexPathForRow(0, 1)});
  EXPECT_EQ(updates[3].kind, Update::InsertRows);
  EXPECT_EQ(updates[3].indexPaths, inserted);
  for (const auto& u : updates) EXPECT_EQ(u.animation, platform::ui::UITableViewRowAnimation::Automatic);
  EXPECT_EQ(table.inconsistencyCount(), 0u);
  EXPECT_EQ(table.numberOfSections(), 3);
  // The friend's row on screen draws the new move.
  const auto rings = inbox->ringsOfFriend("oda-2");
  ASSERT_TRUE(rings);
  EXPECT_DOUBLE_EQ(rings->fractions[0], 350.0 / 400);
  auto lines = inbox->description();
  ASSERT_EQ(lines.size(), 9u);
  std::sort(lines.begin() + 2, lines.begin() + 4);
  EXPECT_EQ(lines, (std::vector<std::string>{"buttons: Done, Add, Message", "[Sharing]", "Oda Brenn >", "Pia Lund >", "[Hiding My Activity]",
                                             "Kit Aver >", "[Hiding Their Activity]", "Ivo Thale >", "terms link"}));

  // A change that moves nothing records nothing.
  table.clearRecordedUpdates();
  change(now);
  EXPECT_TRUE(table.recordedUpdates().empty());
}

// Each section's rows are cells of their kind; only a sent invitation's row can be deleted,
// and a swipe on it withdraws the invitation through the manager (whose failure is shown);
// a swipe on any other row asks nothing. The invitation row's own Accept reaches the manager.
TEST_F(FriendInboxTest, RowsAreCellsOfTheirKindAndOnlyASentInvitationsSwipeWithdrawsIt) {
  show();
  auto& table = inbox->tableView();
  table.layoutIfNeeded();
  const struct {
    const char* identifier;
    const char* cellClass;
    bool editable;
  } rows[] = {
      {"pia-1", "FWFriendInboxIncomingInviteTableViewCell", false}, {"oda-2", "FWFriendInboxTableViewCell", false},
      {"kit-3", "FWFriendInboxTableViewCell", false},               {"ivo-5", "FWFriendInboxTableViewCell", false},
      {"ned-4", "FWFriendInboxOutgoingInviteTableViewCell", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.identifier);
    const auto path = inbox->indexPathOfFriend(r.identifier);
    ASSERT_TRUE(path);
    auto cell = table.cellForRowAtIndexPath(*path);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->className(), r.cellClass);
    EXPECT_EQ(inbox->tableViewCanEditRowAtIndexPath(table, *path), r.editable);
    EXPECT_EQ(inbox->tableViewEditingStyleForRowAtIndexPath(table, *path).value_or(platform::ui::UITableViewCellEditingStyle::Insert),
              r.editable ? platform::ui::UITableViewCellEditingStyle::Delete : platform::ui::UITableViewCellEditingStyle::None);
    ASSERT_TRUE(driver.swipe(std::string("id:inbox.row.") + r.identifier, platform::ui::testing::SwipeDirection::Left));
    driver.runUntilIdle();
    driver.finishTransitions();
    const auto alerts = driver.alerts();
    if (!r.editable) {
      EXPECT_TRUE(alerts.empty());
      continue;
    }
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front().title.value_or(""), "Cannot Withdraw Invitation");
    ASSERT_TRUE(driver.pickAlertAction("OK"));
    driver.finishTransitions();
  }
  // The friend who hides their day: empty tracks; a sharing friend: today's rings.
  ASSERT_TRUE(inbox->ringsOfFriend("ivo-5"));
  EXPECT_TRUE(inbox->ringsOfFriend("ivo-5")->empty);
  ASSERT_TRUE(inbox->ringsOfFriend("oda-2"));
  EXPECT_DOUBLE_EQ(inbox->ringsOfFriend("oda-2")->fractions[0], 0.75);

  auto incoming = std::dynamic_pointer_cast<FWFriendInboxIncomingInviteTableViewCell>(
      table.cellForRowAtIndexPath(*inbox->indexPathOfFriend("pia-1")));
  ASSERT_TRUE(incoming);
  ASSERT_TRUE(driver.tapView(const_cast<platform::ui::UIButton*>(&incoming->acceptButton())));
  driver.runUntilIdle();
  driver.finishTransitions();
  ASSERT_EQ(driver.alerts().size(), 1u);
  EXPECT_EQ(driver.alerts().front().title.value_or(""), "Cannot Accept Invitation");
}

// A friend's day shows each workout as a row of its own in start order, each but the last
// over a hairline, and its friendship actions as rows that act by their type when tapped; a
// friend who hides their day has no mute row.
TEST_F(FriendInboxTest, AFriendsDayShowsWorkoutRowsAndActionRowsThatActWhenTapped) {
  std::vector<ASFriend> now = manager->friends();
  for (auto& f : now)
    if (f.identifier == "oda-2") f.workouts = {"18:05 Outdoor Walk, 3.2 km", "06:30 Pool Swim"};
  change(now);
  show();
  ASSERT_TRUE(inbox->openFriend("oda-2", false));
  driver.finishTransitions();
  auto detail = inbox->openDetail();
  ASSERT_TRUE(detail);
  detail->view()->layoutIfNeeded();
  const auto& workouts = detail->workoutCells();
  ASSERT_EQ(workouts.size(), 2u);
  EXPECT_EQ(workouts[0]->workoutTypeLabel().text(), "Pool Swim");
  EXPECT_EQ(workouts[0]->workoutGoalLabel().text(), "06:30");
  EXPECT_EQ(workouts[1]->workoutTypeLabel().text(), "Outdoor Walk");
  EXPECT_EQ(workouts[1]->workoutGoalLabel().text(), "18:05, 3.2 km");
  EXPECT_DOUBLE_EQ(workouts[0]->separatorView().frame().height(), 0.5);
  EXPECT_DOUBLE_EQ(workouts[1]->separatorView().frame().height(), 0);
  EXPECT_DOUBLE_EQ(workouts[1]->separatorView().frame().minY(), FWFriendDetailWorkoutCell::preferredHeight());
  driver.runUntilIdle();
  // The friend's workout was recorded on their wrist: its ring is its icon.
  EXPECT_TRUE(workouts[0]->workoutImageView().image());

  // Eight sections: the values' sections count their items, the awards' none without awards;
  // the workouts' header and the hairlines between sections that show something.
  auto* collection = detail->collectionView();
  ASSERT_TRUE(collection);
  collection->layoutIfNeeded();
  const double width = detail->view()->bounds().width();
  const std::vector<long> counts{2, 1, 2, 2, 2, 0, 3, 1};
  for (long s = 0; s < 8; ++s) {
    SCOPED_TRACE("section " + std::to_string(s));
    EXPECT_EQ(collection->numberOfItemsInSection(s), counts[static_cast<std::size_t>(s)]);
    const bool footer = s >= 1 && s <= 6 && s != 5;
    EXPECT_EQ(collection->frameForSupplementaryElementOfKind(platform::ui::UICollectionElementKindSectionFooter, s).height(), footer ? 0.5 : 0);
    EXPECT_EQ(collection->frameForSupplementaryElementOfKind(platform::ui::UICollectionElementKindSectionHeader, s).height(), s == 4 ? 50 : 0);
  }
  EXPECT_EQ(detail->sizeOfItem({0, 0}), (platform::ui::CGSize{162, 149}));
  EXPECT_EQ(detail->sizeOfItem({0, 1}), (platform::ui::CGSize{width - 162, 149}));
  // Exercise and stand share a row when the exercise text fits half the width.
  const double half = std::round((width - 32) * 0.5 * 2) / 2;
  EXPECT_DOUBLE_EQ(detail->sizeOfItem({2, 0}).width, half);
  EXPECT_EQ(detail->sizeOfItem({2, 1}), detail->sizeOfItem({2, 0}));
  EXPECT_EQ(collection->frameForItemAtIndexPath({2, 1}).minY(), collection->frameForItemAtIndexPath({2, 0}).minY());
  EXPECT_EQ(detail->sizeOfItem({4, 0}), (platform::ui::CGSize{width - 32, 72}));
  EXPECT_EQ(collection->frameForItemAtIndexPath({4, 0}).minX(), 16.0);

  auto actions = detail->actionCells();
  std::vector<std::string> titles;
  for (const auto& a : actions) titles.push_back(a->title());
  EXPECT_EQ(titles, (std::vector<std::string>{"Mute Notifications", "Hide My Activity", "Remove Friend"}));
  EXPECT_FALSE(actions.back()->showSeparator());
  const struct {
    std::size_t row;
    const char* alert;
  } taps[] = {{0, "Mute Notifications"}, {2, "Remove Friend"}};
  for (const auto& t : taps) {
    SCOPED_TRACE(t.alert);
    collection->scrollToItemAtIndexPath({6, static_cast<long>(t.row)}, false);
    collection->layoutIfNeeded();
    ASSERT_TRUE(actions[t.row]->window());
    ASSERT_TRUE(driver.tapView(actions[t.row].get()));
    driver.runUntilIdle();
    driver.finishTransitions();
    const auto alerts = driver.alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front().title.value_or(""), t.alert);
    EXPECT_FALSE(actions[t.row]->isHighlighted());
    ASSERT_TRUE(driver.pickAlertAction(t.row == 2 ? "Cancel" : "OK"));
    driver.finishTransitions();
  }

  driver.tapBack();
  driver.finishTransitions();
  ASSERT_TRUE(inbox->openFriend("ivo-5", false));
  driver.finishTransitions();
  titles.clear();
  auto hidden = inbox->openDetail();
  for (const auto& a : hidden->actionCells()) titles.push_back(a->title());
  EXPECT_EQ(titles, (std::vector<std::string>{"Hide My Activity", "Remove Friend"}));
  // Hidden: small empty rings, none of the values' sections, two actions.
  EXPECT_EQ(hidden->sizeOfItem({0, 0}), (platform::ui::CGSize{82, 69}));
  for (long s = 1; s <= 5; ++s) EXPECT_EQ(hidden->collectionView()->numberOfItemsInSection(s), 0) << s;
  EXPECT_EQ(hidden->collectionView()->numberOfItemsInSection(6), 2);
  EXPECT_EQ(hidden->collectionView()->frameForSupplementaryElementOfKind(platform::ui::UICollectionElementKindSectionFooter, 6).height(), 0.5);
}

// A sent invitation's age counts the days of the user's calendar: one sent at 15:00 is still
// today's at 17:00 where the user is, although the two fall on two days of UTC.
TEST(InvitedDurationTest, DaysAreTheUsersCalendarDays) {
  const char* before = std::getenv("TZ");
  const std::string saved = before ? before : "";
  setenv("TZ", "PST8", 1);  // eight hours behind UTC, no summer time
  tzset();
  std::tm evening{};
  evening.tm_year = 2027 - 1900;
  evening.tm_mon = 0;
  evening.tm_mday = 13;
  evening.tm_hour = 1;  // 17:00 of the 12th where the user is
  const double now = static_cast<double>(timegm(&evening));
  const struct {
    double sent;
    const char* shown;
  } cases[] = {
      {now - 2 * 3600, "Today"},  // 15:00 of the 12th, 23:00 of the 12th in UTC
      {now, "Today"},
      {now + 600, "Today"},  // a clock that went back
      {now - 18 * 3600, "Yesterday"},  // 23:00 of the 11th
      {now - 3 * 86400, "3 days ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(FWInvitedDurationString(c.sent, now), c.shown) << c.sent;
  if (before) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// A friend's workout as the day's record writes it, as the sample its row shows.
TEST(FriendWorkoutSampleTest, TheRecordsTitleIsTheActivityAndItsTimeAndDetailsTheGoal) {
  const struct {
    const char* record;
    const char* activityType;
    bool indoor;
    const char* goal;  // none: an open goal
  } cases[] = {
      {"07:10 Outdoor Run", "Running", false, "07:10"},
      {"06:30 Pool Swim", "Swimming", true, "06:30"},
      {"18:05 Yoga, 20 min", "Yoga", false, "18:05, 20 min"},
      {"Dance", "Dance", false, nullptr},
      {"", "Other", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    const auto w = FWFriendWorkoutSample(c.record);
    EXPECT_EQ(w.metadata.at("activityType"), c.activityType);
    EXPECT_EQ(w.metadata.count("indoor") == 1, c.indoor);
    if (c.goal) EXPECT_EQ(w.metadata.at("goal"), c.goal);
    else EXPECT_EQ(w.metadata.count("goal"), 0u);
    EXPECT_EQ(w.metadata.at("recordedOn"), "wrist");
  }
}

// The day's rows lay out by hand: a workout's hairline is half a point or none at its
// bottom; an action's title view takes the height the hairline leaves, its title 16 points
// in from the leading edge, from the right in a right-to-left layout.
TEST(FriendDetailCellsTest, HairlinesAndTheActionTitleFollowTheFlagAndTheLayoutDirection) {
  platform::ui::testing::AppDriver driver;
  for (bool shows : {false, true}) {
    SCOPED_TRACE(shows ? "hairline" : "no hairline");
    auto workout = std::make_shared<FWFriendDetailWorkoutCell>(platform::ui::CGRect{0, 0, 300, 72});
    workout->setShowsSeparator(shows);
    workout->layoutIfNeeded();
    workout->layoutSubviews();
    const double t = shows ? 0.5 : 0;
    EXPECT_EQ(workout->separatorView().frame(), (platform::ui::CGRect{0, 72 - t, 300, t}));
  }
  const struct {
    bool separator;
    platform::ui::UIUserInterfaceLayoutDirection direction;
  } cases[] = {{true, platform::ui::UIUserInterfaceLayoutDirection::LeftToRight},
               {false, platform::ui::UIUserInterfaceLayoutDirection::LeftToRight},
               {true, platform::ui::UIUserInterfaceLayoutDirection::RightToLeft}};
  auto& app = platform::ui::UIApplication::sharedApplication();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.separator ? "separator" : "no separator") +
                 (c.direction == platform::ui::UIUserInterfaceLayoutDirection::RightToLeft ? ", right to left" : ""));
    app.setUserInterfaceLayoutDirection(c.direction);
    auto action = std::make_shared<FWFriendDetailActionCell>(platform::ui::CGRect{0, 0, 320, 42});
    action->setTitle("Remove Friend");
    action->setShowSeparator(c.separator);
    const double t = c.separator ? 1 : 0;
    EXPECT_EQ(action->actionTitleView().frame(), (platform::ui::CGRect{0, 0, 320, 42 - t}));
    EXPECT_EQ(action->bottomSeparator().frame(), (platform::ui::CGRect{16, 42 - t, 304, t}));
    const auto& label = action->actionTitleLabel().frame();
    EXPECT_GT(label.width(), 0);
    if (c.direction == platform::ui::UIUserInterfaceLayoutDirection::RightToLeft) EXPECT_DOUBLE_EQ(label.maxX(), 320 - 16);
    else EXPECT_DOUBLE_EQ(label.minX(), 16);
    // Pressed, it lights; let go, it goes back.
    action->setHighlighted(true, false);
    EXPECT_EQ(action->actionTitleView().backgroundColor(), platform::ui::UIColor::colorWithWhite(1, 0.3));
    action->setHighlighted(false, false);
    EXPECT_EQ(action->actionTitleView().backgroundColor(), platform::ui::UIColor::colorWithWhite(26.0 / 255));
  }
  app.setUserInterfaceLayoutDirection(platform::ui::UIUserInterfaceLayoutDirection::LeftToRight);
}

}  // namespace

namespace {

using platform::ui::NSIndexPath;

// The friend list over a cache of two friends, one of whom shares the day before today.
class FriendListTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    yesterday = platform::Date::now().addingSeconds(-86400).iso8601().substr(0, 10);
    ASFriend rona, tove;
    rona.identifier = "rona-3";
    rona.name = "Rona Vesk";
    rona.move = 300, rona.moveGoal = 400, rona.exerciseMinutes = 15, rona.standHours = 6, rona.steps = 12480, rona.pushes = 75;
    rona.workouts = {"06:40 Outdoor Walk, 3.1 KM", "18:05 Pool Swim, 800 M"};
    platform::activitysharing::ASFriendDay past;
    past.date = yesterday;
    past.move = 200, past.moveGoal = 500, past.exerciseMinutes = 45, past.standHours = 3;
    past.workouts = {"07:00 Indoor Cycle"};
    rona.pastDays = {past};
    tove.identifier = "tove-8";
    tove.name = "Tove Asker";
    tove.move = 100, tove.moveGoal = 400;
    auto cache = platform::activitysharing::ASFriendCache::open(driver.deviceRoot() / "friends.sqlite");
    ASSERT_TRUE(cache.ok());
    ASSERT_TRUE((*cache)->replace({rona, tove}).ok());
    manager = std::make_shared<ASFriendListSectionManager>(nullptr, driver.deviceRoot() / "friends.sqlite");
    manager->start();
    list = std::make_shared<FWFriendListViewController>(manager);
    driver.showRootViewController(std::make_shared<platform::ui::UINavigationController>(list));
    driver.finishTransitions();
  }
  std::shared_ptr<FWFriendListTableViewCell> cellAt(NSIndexPath p) {
    auto& table = *list->tableView();
    table.layoutIfNeeded();
    return std::dynamic_pointer_cast<FWFriendListTableViewCell>(table.cellForRowAtIndexPath(p));
  }
  std::string headerText(long section) {
    auto header = list->tableViewViewForHeaderInSection(*list->tableView(), section);
    if (!header) return "(none)";
    for (const auto& v : header->subviews())
      if (auto* l = dynamic_cast<const platform::ui::UILabel*>(v.get())) return l->text();
    return "(no text)";
  }

  platform::ui::testing::AppDriver driver;
  std::string yesterday;
  std::shared_ptr<ASFriendListSectionManager> manager;
  std::shared_ptr<FWFriendListViewController> list;
};

// The list is a table of sections by day: today's rows first, then each earlier day a friend
// shares; every row a friend's cell with the rings of its section's day.
TEST_F(FriendListTableTest, TheFriendsAreRowsInSectionsByDayWithTheRingsOfTheSectionsDay) {
  auto& table = *list->tableView();
  ASSERT_EQ(table.numberOfSections(), 2);
  EXPECT_EQ(table.numberOfRowsInSection(0), 2);
  EXPECT_EQ(table.numberOfRowsInSection(1), 1);
  EXPECT_EQ(headerText(0), "Today");
  EXPECT_EQ(headerText(1), FitnessDateCache::longDateOfIndex(FitnessDateCache().todayIndex() - 1));
  const auto today = cellAt({0, 0}), past = cellAt({1, 0});
  ASSERT_TRUE(today && past);
  EXPECT_EQ(today->textLabel()->text(), "Rona Vesk");
  EXPECT_EQ(past->textLabel()->text(), "Rona Vesk");
  ASSERT_EQ(today->ringView().groups().size(), 1u);
  EXPECT_DOUBLE_EQ(today->ringView().groups()[0].fractions[0], 0.75);
  EXPECT_DOUBLE_EQ(past->ringView().groups()[0].fractions[0], 0.4);
  EXPECT_DOUBLE_EQ(past->ringView().groups()[0].fractions[1], 1.5);
  // The row's one line, for whoever reads the screen aloud.
  EXPECT_EQ(past->accessibilityLabel(), "Rona Vesk: Move 200/500 KCAL, Exercise 45 MIN, Stand 3 HRS");
  // A tap opens the day of the row's section.
  ASSERT_TRUE(table.userTappedRow({1, 0}));
  driver.finishTransitions();
  auto detail = list->openDetail();
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->snapshotDate(), std::optional<std::string>(yesterday));
}

// Each order picks the row's two value lines; pushes show one, and the next order shows the
// second line again.
TEST_F(FriendListTableTest, EachOrderPicksTheRowsValueLinesAndPushesShowOne) {
  using Sort = FWFriendListViewController::Sort;
  struct Case {
    Sort sort;
    NSIndexPath row;
    const char* one;
    const char* two;  // nullptr: no second line on the row
  };
  for (const Case& c : {Case{Sort::Name, {0, 0}, "75%", "300/400 KCAL"}, Case{Sort::Pushes, {0, 0}, "75 PUSHES", nullptr},
                        Case{Sort::Move, {0, 0}, "75%", "300/400 KCAL"}, Case{Sort::Exercise, {0, 0}, "50%", "15/30 MIN"},
                        Case{Sort::Exercise, {1, 0}, "150%", "45/30 MIN"}, Case{Sort::Steps, {0, 0}, "12,480 STEPS", ""},
                        Case{Sort::Workouts, {0, 0}, "Outdoor Walk, Pool Swim", "2 WORKOUTS"},
                        Case{Sort::Workouts, {0, 1}, "No Workouts", "0 WORKOUTS"},
                        Case{Sort::Workouts, {1, 0}, "Indoor Cycle", "1 WORKOUT"}}) {
    list->setSort(c.sort);
    SCOPED_TRACE(list->description().front() + " row " + std::to_string(c.row.section) + "." + std::to_string(c.row.row));
    auto cell = cellAt(c.row);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->displayMode, c.sort);
    EXPECT_EQ(cell->detailLineOneLabel().text(), c.one);
    EXPECT_EQ(cell->showsDetailLineTwo(), c.two != nullptr);
    if (c.two) {
      EXPECT_EQ(cell->detailLineTwoLabel().text(), c.two);
    }
  }
}

// A row's height is measured once for each order, from where its last line sits: 16 points
// below it at the default text size; a change of the text size measures again.
TEST_F(FriendListTableTest, RowHeightsFollowTheOrdersLastLineAndAreMeasuredAgainForANewTextSize) {
  using Sort = FWFriendListViewController::Sort;
  struct Case {
    Sort sort;
    double height;
  };
  for (const Case& c : {Case{Sort::Name, 100}, Case{Sort::Steps, 100}, Case{Sort::Workouts, 92}, Case{Sort::Pushes, 86}}) {
    EXPECT_NEAR(FWFriendListTableViewCell::measuredHeightWithDisplayMode(c.sort), c.height, 0.01) << static_cast<int>(c.sort);
    list->setSort(c.sort);
    list->tableView()->layoutIfNeeded();
    EXPECT_NEAR(list->tableView()->rectForRowAtIndexPath({0, 0}).height(), c.height, 0.01) << static_cast<int>(c.sort);
  }
  EXPECT_EQ(list->cachedRowHeights(), 4u);
  platform::ui::setCurrentContentSizeCategory(platform::ui::UIContentSizeCategory::ExtraExtraExtraLarge);
  platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(platform::ui::UIContentSizeCategoryDidChangeNotification);
  driver.runUntilIdle();
  EXPECT_EQ(list->cachedRowHeights(), 0u);
  list->tableView()->layoutIfNeeded();
  EXPECT_GT(list->tableView()->rectForRowAtIndexPath({0, 0}).height(), 86.01);
  EXPECT_EQ(list->cachedRowHeights(), 1u);
}

// A row's rings grow with the screen, and stand at the right of the texts right to left.
TEST(FriendListCellTest, TheRingsFollowTheScreensWidthAndStandRightOfTheTextsRightToLeft) {
  platform::ui::testing::AppDriver driver;
  ASFriend f;
  f.identifier = "ilse-2";
  f.name = "Ilse Marn";
  f.move = 100, f.moveGoal = 400;
  struct Case {
    double screen;
    bool rightToLeft;
    double ring, x;
  };
  // The stand-in screen comes back for the tests after this one.
  struct Restore {
    ~Restore() { platform::ui::UIScreen::mainScreen().configure({375, 667}, 2); }
  } restore;
  for (const Case& c : {Case{320, false, 41, 17}, Case{375, false, 48, 20}, Case{414, false, 52, 22}, Case{414, true, 52, -22}}) {
    platform::ui::UIScreen::mainScreen().configure({c.screen, 736}, 3);
    FWFriendListTableViewCell cell;
    cell.setFrame({0, 0, c.screen, 100});
    if (c.rightToLeft) cell.setSemanticContentAttribute(platform::ui::UISemanticContentAttribute::ForceRightToLeft);
    cell.setFriend(&f, nullptr, false);
    cell.layoutIfNeeded();
    SCOPED_TRACE(std::to_string(c.screen) + (c.rightToLeft ? " right to left" : ""));
    const auto ring = cell.ringView().frame();
    EXPECT_DOUBLE_EQ(ring.width(), c.ring);
    // Right to left, as far from the content's right edge (before the disclosure chevron).
    EXPECT_NEAR(ring.minX(), c.x >= 0 ? c.x : cell.contentView().bounds().width() + c.x - c.ring, 0.01);
    EXPECT_DOUBLE_EQ(ring.midY(), 50);
    ASSERT_EQ(cell.ringView().groups().size(), 1u);
    EXPECT_DOUBLE_EQ(cell.ringView().groups()[0].diameter, c.ring);
    // The name and the values beside the rings, on their side.
    const auto name = cell.textLabel()->frame(), one = cell.detailLineOneLabel().frame();
    if (c.rightToLeft) {
      EXPECT_LE(name.maxX(), ring.minX() + 0.01);
      EXPECT_LE(one.maxX(), ring.minX() + 0.01);
    } else {
      EXPECT_NEAR(name.minX(), ring.maxX() + c.x, 0.01);
      EXPECT_NEAR(one.minX(), ring.maxX() + c.x, 0.01);
    }
  }
}

// A reused row measures its new values afresh: a longer value is not cut to the old one's width.
TEST(FriendListCellTest, AReusedRowShowsItsLongerValuesWhole) {
  platform::ui::testing::AppDriver driver;
  ASFriend shortDay, longDay;
  shortDay.identifier = "ada-1", shortDay.name = "Ada Brill", shortDay.move = 34, shortDay.moveGoal = 100;
  longDay.identifier = "kai-3", longDay.name = "Kai Ostrander", longDay.move = 1604, longDay.moveGoal = 100;
  FWFriendListTableViewCell cell;
  cell.setFrame({0, 0, 375, 100});
  for (const ASFriend* f : {&shortDay, &longDay}) {
    cell.setFriend(f, nullptr, false);
    cell.layoutIfNeeded();
  }
  for (const platform::ui::UILabel* l : {&cell.detailLineOneLabel(), &cell.detailLineTwoLabel(), static_cast<const platform::ui::UILabel*>(cell.textLabel())}) {
    SCOPED_TRACE(l->text());
    EXPECT_GE(l->frame().width() + 0.01, l->sizeThatFits({1e6, 1e6}).width);
  }
  EXPECT_EQ(cell.detailLineOneLabel().text(), "1604%");
}

// The user's own row shows a bullet in the order's colour before their name; a friend's row
// shows the name alone, also after the cell showed the user.
TEST(FriendListCellTest, TheUsersOwnRowHasABulletInTheOrdersColourBeforeTheName) {
  platform::ui::testing::AppDriver driver;
  namespace fu = platform::fitnessui;
  ASFriend me, friendOf;
  me.identifier = "me", me.name = "Me";
  friendOf.identifier = "me", friendOf.name = "Ola Brisk";  // a friend's identifier may read "me" too
  using Sort = FWFriendListViewController::Sort;
  struct Case {
    Sort sort;
    platform::ui::UIColor bullet;
  };
  for (const Case& c : {Case{Sort::Name, fu::FIUIMetricColors::energyColors().nonGradientTextColor},
                        Case{Sort::Exercise, fu::FIUIMetricColors::keyColors().nonGradientTextColor},
                        Case{Sort::Steps, platform::ui::UIColor::lightGrayColor()}}) {
    FWFriendListTableViewCell cell;
    cell.displayMode = c.sort;
    cell.isMe = true;
    cell.setFriend(&me, nullptr, false);
    const auto& text = cell.textLabel()->attributedText();
    EXPECT_EQ(text.string(), "\u2022Me");
    EXPECT_EQ(text.attributesAtIndex(0).foregroundColor, std::optional<platform::ui::UIColor>(c.bullet)) << static_cast<int>(c.sort);
    EXPECT_EQ(text.attributesAtIndex(1).foregroundColor, std::optional<platform::ui::UIColor>(platform::ui::UIColor::whiteColor()));
    cell.isMe = false;
    cell.setFriend(&friendOf, nullptr, false);
    EXPECT_EQ(cell.textLabel()->text(), "Ola Brisk");
  }
}

// The user's own day notes a watch too old to share it; a watch paired or updated since asks
// again. A watch that shares, or none known, leaves the note to the devices' answer.
TEST(FriendDetailForMeTest, TheUsersOwnDayNotesAWatchTooOldToShareAndAsksAgainWhenTheWatchChanges) {
  platform::ui::testing::AppDriver driver;
  platform::notify::useInProcess();
  struct Case {
    std::optional<bool> meets;
    std::string note;
  };
  const std::string upgrade = "note: " + FWSharingSetupText("SHARING_UPGRADE_CURRENT_WATCH");
  for (const Case& c : {Case{false, upgrade}, Case{true, ""}, Case{std::nullopt, ""}}) {
    auto manager = std::make_shared<ASFriendListSectionManager>(nullptr, driver.deviceRoot() / "friends.sqlite");
    ASFriend me;
    me.identifier = "me";
    me.name = "Me";
    me.move = 120, me.moveGoal = 400;
    auto detail = FWFriendDetailViewController::forMe(manager, me, "2027-01-13");
    std::optional<bool> meets = c.meets;
    int asked = 0;
    detail->watchMeetsMinimumVersion = [&](std::function<void(std::optional<bool>)> answer) {
      ++asked;
      answer(meets);
    };
    driver.showRootViewController(std::make_shared<platform::ui::UINavigationController>(detail));
    driver.finishTransitions();
    driver.runUntilIdle();
    const auto noteOf = [&] {
      for (const auto& line : detail->description())
        if (line.rfind("note: ", 0) == 0) return line;
      return std::string();
    };
    EXPECT_EQ(noteOf(), c.note) << asked;
    EXPECT_EQ(asked, 1);
    // The watch is updated: the next word of the gateway asks again, and the note goes.
    meets = true;
    platform::notify::post(kASGatewayStatusChangedNotificationKey);
    driver.runUntilIdle();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(noteOf(), "");
  }
  platform::notify::setCenter(nullptr);
}

}  // namespace
