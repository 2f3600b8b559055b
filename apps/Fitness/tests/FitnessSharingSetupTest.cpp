// The sharing tab's gate without friend-sim or a wrist device: the page chosen from the
// cached flags and the answers of the phone, the wrist device and the registry, what the
// set-up button opens, the parity assumption and its end, and answers that pass each other;
// then invitations over the two services: reachability merged, the send's refusals and the
// joined outcome of its invitations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>

#include "apps/Fitness/core/FitnessConstants.h"
#include "apps/Fitness/sharing/FWInvitationSending.h"
#include "apps/Fitness/sharing/FWSharingSetup.h"
#include "platform/accounts/ZSSManager.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/ui/Application.h"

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
