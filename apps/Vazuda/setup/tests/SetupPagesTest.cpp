// The set-up pages after the exchange, in process: their run rules over the phone's
// settings (policy, location, voice assistant, health, payment, telephony), the pages they
// name, what they send the wrist device and how they end when a service fails, lags or
// never answers. The engine walks the real page order; the registry is the in-process fake.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>

#include "apps/Vazuda/registry/testing/ZRFakeAppRegistry.h"
#include "apps/Vazuda/setup/MGBVazudaCompanionController.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "apps/Vazuda/shell/TRVSetupController.h"
#include "apps/Vazuda/setup/pages/TRVDevicePages.h"
#include "apps/Vazuda/setup/pages/TRVHealthPages.h"
#include "apps/Vazuda/setup/pages/TRVOptinPages.h"
#include "apps/Vazuda/setup/pages/TRVPasscodePages.h"
#include "apps/Vazuda/setup/pages/TRVPaymentPages.h"
#include "apps/Vazuda/setup/pages/TRVSetupPages.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/HKHealthStore.h"
#include "platform/ipc/testing/FakeService.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/location/CLLocationManager.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"
#include "platform/registry/RegistryNames.h"
#include "platform/proximity/PPDiscoveryManager.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/testing/Driver.h"

namespace vazuda {
namespace {

using namespace platform::ui;
using platform::Value;
using testing::ZRFakeRegistry;
namespace reg = platform::registry;

// Builds a setup engine over a fake registry, writes the phone's settings straight into user
// defaults and compares the page reached with the one expected. Rules are asked directly through
// needsToRun or by naming the class just passed; page behaviour is reached by walking there with
// goTo and reading the top page. User defaults, the watch's capabilities and the engine carry over
// between the rows of a table, so each row must put in place what it depends on. The driver has to
// run queues and transitions after a change, because a check made before that still sees the old
// page.
constexpr const char* kPolicy = "com.orvek.managedconfiguration";
constexpr const char* kLocation = "com.orvek.locationd";
constexpr const char* kAssistant = "com.orvek.assistant";
constexpr const char* kHealth = "com.orvek.healthd";
constexpr const char* kTelephony = "com.orvek.Telephony";
constexpr const char* kPassSetup = "com.orvek.passd.setup";

// ASSERT returns only from this helper, so after a failed write the calling test goes on with the
// failure recorded and the key printed.
void set(const char* domain, const char* key, Value value) {
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue(key, std::move(value), domain).ok()) << key;
}

// Gives a printable string in all three cases: the class name of a view controller, "page" for a
// page of another kind and "(none)" for null. A dynamic cast of a null pointer yields null, so
// casting before the null check is harmless.
std::string nameOf(const TRVSetupController::Page& page) {
  auto vc = std::dynamic_pointer_cast<UIViewController>(page);
  return page ? (vc ? vc->className() : std::string("page")) : std::string("(none)");
}

class SetupPagesTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  // Leaves the test with a registry, a driver and an active watch without capabilities, but no
  // engine: tests start one themselves once their settings are written.
  void SetUp() override {
    PrivateBusTest::SetUp();
    // A fatal failure in the base SetUp ends only that function, so it must be looked at here
    // before anything is built on the bus.
    if (HasFatalFailure()) return;
    // The defaults are shared by the process, so values written by an earlier test would otherwise
    // steer the rules of this one. Domains a test uses beyond these it must clear itself.
    for (const char* domain : {kPolicy, kLocation, kAssistant, kHealth, kTelephony, kPassSetup}) {
      (void)platform::UserDefaults::shared().removeAllKeys(domain);
    }
    registry_ = ZRFakeRegistry::create();
    driver_ = std::make_unique<platform::ui::testing::AppDriver>();
    // The engine's registry, handed through its services as the app hands its own.
    client_ = registry_->client();
    // An override for the length of one test: TearDown sets it back to nullopt.
    TRVSetSetupBundleSources(TRVSetupBundleSources{{}, {}});
    // The reset notice listens for nearby watches on a radio of the test's own.
    radio_ = platform::bluetooth::InProcessRadio::create();
    // The factory captures its own reference to the radio, so the radio stays alive for as long as
    // the manager may call the factory, whatever happens to radio_.
    platform::proximity::PPDiscoveryManager::setSharedDiscoveryManagerForTesting(
        platform::proximity::PPDiscoveryManager::create([radio = radio_] {
          return platform::bluetooth::Host::create(radio, "phone-proximity");
        }));
    // The payment-pass agent the payment preflight asks: no cards, or a refusal.
    agent_.on(Agent::kPaymentPassUniqueIDs, [this](platform::ipc::RequestFor<Agent::kPaymentPassUniqueIDs> request) {
      // The flag is read when a request arrives, not when the handler is installed, so a test can
      // switch it at any time before the preflight. The return keeps a refused request from also
      // being answered.
      if (agentRefuses_) return request.refuse("the agent is held back");
      request.reply(std::set<std::string>{});
    });
    platform::passes::ZQBCompanionAgentConnection::setAgentForTesting(agent_.client());
    watch({});
  }
  // Takes things down from the top: the engine goes first, while the registry, driver and agent it
  // was run with are still there, then the process-wide overrides, then the client before its
  // registry, and the bus last.
  void TearDown() override {
    engine_.reset();
    platform::proximity::PPDiscoveryManager::setSharedDiscoveryManagerForTesting(nullptr);
    radio_.reset();
    driver_.reset();
    platform::passes::ZQBCompanionAgentConnection::setAgentForTesting(std::nullopt);
    TRVSetSetupBundleSources(std::nullopt);
    client_.reset();
    registry_.reset();
    PrivateBusTest::TearDown();
  }
  // The active watch with these capabilities.
  void watch(const std::vector<std::string>& capabilities) {
    // The device is added and made active on the first call only. Later calls keep the same id and
    // just change its properties, so an engine already running sees an update and not a new watch.
    if (!added_) {
      registry_->addDevice(id_, "Kestrel");
      registry_->makeActive(id_);
      added_ = true;
    }
    platform::Array list;
    for (const auto& c : capabilities) list.push_back(Value(c));
    reg::ZRDevicePropertyDiffs properties;
    // The diff sets the whole list as one property value. Capabilities from an earlier call are
    // therefore replaced, not added to, and watch({}) takes them all away.
    properties[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(Value(std::move(list)));
    registry_->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{id_, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
    // Lets the work started by the diff finish, so a rule asked right after watch() reads the new
    // list.
    driver_->runUntilIdle();
  }
  // An engine on screen, on the reset notice (mode 2), from which tests name pages.
  void startEngine() { startEngine(client_); }
  // Takes the registry as an argument so that a test can hand the engine another one than the
  // fixture's. The lambda holds a shared reference, so the client lives as long as the services
  // do.
  void startEngine(const std::shared_ptr<ZRAppRegistryInterface>& registry) {
    TRVAppServices services;
    services.registryClient = [registry] { return registry; };
    engine_ = TRVSetupController::initWithMode(TRVSetupModeResetNotice, services, nullptr, TRVAppSetupFlowParts());
    // The navigation controller is put on screen before the engine runs, and transitions are
    // finished afterwards, so that a settled top page exists for goTo to report done.
    driver_->showRootViewController(engine_->navigationController());
    engine_->run();
    driver_->finishTransitions();
  }
  // Reports the current top page done and names the next class. The name is a request: a page that
  // decides to skip itself is passed over, and the top is then a later page. Needs a started
  // engine, since the top page is dereferenced.
  void goTo(const std::string& className) {
    engine_->guidrelControllerDone(*engine_->topGuidrelController(), className);
    driver_->finishTransitions();
  }
  std::string topName() { return nameOf(engine_->topGuidrelController()); }
  // Takes the class before the wanted page, where goTo takes the wanted page itself.
  std::string following(const std::string& className) {
    return nameOf(engine_->_controllerFollowingControllerClass(className));
  }
  // Queues run before transitions are finished, because an observer may only start its transition
  // from queued work; in the other order that transition would still be under way on return.
  void post(const char* name) {
    NSNotificationCenter::defaultCenter().postNotificationName(name);
    driver_->runUntilIdle();
    driver_->finishTransitions();
  }

  // Drawn afresh for each fixture object, so no two tests talk about the same device.
  platform::Uuid id_ = platform::Uuid::random();
  bool added_ = false;
  std::shared_ptr<ZRFakeRegistry> registry_;
  std::shared_ptr<ZRAppRegistryInterface> client_;
  std::shared_ptr<platform::bluetooth::InProcessRadio> radio_;
  std::unique_ptr<platform::ui::testing::AppDriver> driver_;
  std::shared_ptr<TRVSetupController> engine_;
  using Agent = platform::passes::ZQBCompanionServerProtocol;
  platform::ipc::testing::FakeService<Agent> agent_;
  // Written by the test body and read in the agent's handler; atomic so that the two need not
  // share a thread.
  std::atomic<bool> agentRefuses_{false};
};

TEST_F(SetupPagesTest, ThePasscodePathFollowsThePolicy) {
  struct Case {
    const char* name;
    // An empty optional leaves its key unwritten, which keeps "no policy" apart from a policy
    // whose value happens to be 0.
    std::optional<std::int64_t> alphanumeric, minimumLength, passcodeRequired;
    const char* firstPage;
    unsigned mirrored;
  } cases[] = {
      {"no policy", {}, {}, {}, "TRVPasscodeChoiceViewController", 8},
      {"a minimum length of exactly 4 keeps the choice", {}, 4, {}, "TRVPasscodeChoiceViewController", 8},
      {"a minimum length of 5 forces the long passcode", {}, 5, {}, "TRVPasscodeAdvancedViewController", 13},
      {"alphanumeric skips both, whatever the length", 1, 6, {}, "TRVUnlockPlaceholderViewController", 16},
      {"an alphanumeric value that is not yes is no rule", 2, {}, {}, "TRVPasscodeChoiceViewController", 8},
      {"a required passcode still offers the choice", {}, {}, 1, "TRVPasscodeChoiceViewController", 8},
  };
  // One engine serves the whole table, since the rule reads the policy at the time it is asked;
  // clearing the domain and writing the row's keys is enough to start over.
  startEngine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)platform::UserDefaults::shared().removeAllKeys(kPolicy);
    // The alphanumeric rule is looked at ahead of the length: 1 with a length of 6 gives the
    // unlock page, although 6 alone would be over the limit of 4 and give the long passcode. The
    // value 2 counts as no rule, so the choice stays.
    if (c.alphanumeric) set(kPolicy, "AlphanumericPasscodeRequired", Value(*c.alphanumeric));
    if (c.minimumLength) set(kPolicy, "MinimumPasscodeLength", Value(*c.minimumLength));
    if (c.passcodeRequired) set(kPolicy, "PasscodeRequired", Value(*c.passcodeRequired));
    auto page = engine_->_controllerFollowingControllerClass("TRVUnifiedOptinFYIViewController");
    // Fatal on purpose, so that the type is not asked of a missing or wrong page.
    ASSERT_EQ(nameOf(page), c.firstPage);
    EXPECT_EQ(TRVSetupController::controllerTypeForPage(page.get(), nullptr), c.mirrored);
    if (auto choice = std::dynamic_pointer_cast<TRVPasscodeChoiceViewController>(page)) {
      // Only the choice page has a style, and the cast is null for the others. A required passcode
      // keeps the same page and shows up only here, as 82 in place of 90.
      EXPECT_EQ(choice->style(), c.passcodeRequired ? 82 : 90);
    }
  }
}

// Counts how often the rules are sent while the user goes from the choice page to the long
// passcode page.
TEST_F(SetupPagesTest, ThePasscodeRulesGoToTheWatchOncePerPageThatSendsThem) {
  startEngine();
  auto& watchSide = engine_->vazudaController();
  goTo("TRVPasscodeChoiceViewController");
  // The count is 1 before anything is tapped, so reaching the page sends the rules, not a choice
  // made on it.
  EXPECT_EQ(watchSide.restrictionsSent(), 1u);
  // Through "more options": the long page in its optional form sends nothing more.
  ASSERT_TRUE(driver_->tap("id:alternate"));
  driver_->finishTransitions();
  EXPECT_EQ(topName(), "TRVPasscodeAdvancedViewController");
  // Still 1 after a second passcode page has come up; a page that sent the rules again would make
  // it 2.
  EXPECT_EQ(watchSide.restrictionsSent(), 1u);
}

// Both conditions are tried apart: without a phone passcode the unlock page is left out, and with
// one it is still left out if the watch has autolock.
TEST_F(SetupPagesTest, ACreatedPasscodeLeadsToTheUnlockPageOnlyWithAPhonePasscodeAndNoAutolock) {
  struct Case {
    bool phonePasscode, autolock;
    const char* next;
  } cases[] = {
      {false, false, "TRVTivolenAppsChoiceViewController"},
      {true, true, "TRVTivolenAppsChoiceViewController"},
      {true, false, "TRVUnlockPlaceholderViewController"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.phonePasscode ? "phone passcode" : "no phone passcode") + (c.autolock ? ", autolock" : ""));
    set(kPolicy, "PasscodeSet", Value(c.phonePasscode));
    watch(c.autolock ? std::vector<std::string>{kTRVAutolockCapability} : std::vector<std::string>{});
    startEngine();
    goTo("TRVPasscodeCreateViewController");
    ASSERT_EQ(topName(), "TRVPasscodeCreateViewController");
    EXPECT_FALSE(engine_->hasAddedPasscode());
    // Taken before the notifications, so that the growth of the stack can be checked and not only
    // its top.
    const std::size_t before = engine_->guidrelControllers().size();
    post(MGVazudaDidCompletePasscodeCreationNotification);
    // The first post has already finished its transition, so this one reaches an engine that has
    // moved on. Acting on it again would push a second page and leave the stack at before + 2.
    post(MGVazudaDidCompletePasscodeCreationNotification);
    EXPECT_EQ(topName(), c.next);
    EXPECT_EQ(engine_->guidrelControllers().size(), before + 1) << "one page after two completions";
    EXPECT_TRUE(engine_->hasAddedPasscode());
    // startEngine builds the new engine before the assignment lets go of the old one. Without this
    // reset both would exist for a moment and could hear the same notifications.
    engine_.reset();
  }
}

TEST_F(SetupPagesTest, AFailedPasscodeGoesBackToTheChoiceAndClearsTheFlag) {
  startEngine();
  engine_->guidrelControllerDone(*engine_->topGuidrelController(), "TRVPasscodeChoiceViewController");
  driver_->finishTransitions();
  // The creation page is reached through the choice page's own button, so that the choice lies
  // beneath it on the stack for the failure to go back to.
  ASSERT_TRUE(driver_->tap("id:suggested"));
  driver_->finishTransitions();
  ASSERT_EQ(topName(), "TRVPasscodeCreateViewController");
  post(MGVazudaDidFailToCreatePasscodeNotification);
  EXPECT_EQ(topName(), "TRVPasscodeChoiceViewController");
  EXPECT_FALSE(engine_->hasAddedPasscode());
}

// The unlock page's end is announced by notification, and a repeated one must not move the flow a
// second time.
TEST_F(SetupPagesTest, TheUnlockPageReportsDoneOnceHoweverOftenTheWatchSaysSo) {
  startEngine();
  goTo("TRVUnlockPlaceholderViewController");
  ASSERT_EQ(topName(), "TRVUnlockPlaceholderViewController");
  const std::size_t before = engine_->guidrelControllers().size();
  post(MGVazudaDidCompleteUnlockPairingNotification);
  post(MGVazudaDidCompleteUnlockPairingNotification);
  // Health, partner, payment, SOS and cellular do not run for this watch.
  EXPECT_EQ(topName(), "TRVTivolenAppsChoiceViewController");
  // Pages that are passed over leave no trace on the stack: five are skipped here, yet it grows by
  // one.
  EXPECT_EQ(engine_->guidrelControllers().size(), before + 1);
}

// The pages' rules and the pages themselves ask about the watch of the registry the engine
// was handed, never the fixture's: each capability is given to one registry's watch only.
TEST_F(SetupPagesTest, ThePagesAskTheWatchOfTheRegistryTheEngineWasHanded) {
  auto handed = ZRFakeRegistry::create();
  const platform::Uuid heron = platform::Uuid::random();
  handed->addDevice(heron, "Heron");
  handed->makeActive(heron);
  // The second registry gets a client of its own, connected before it is started, so it can be
  // handed to an engine in place of client_.
  auto handedClient = std::make_shared<testing::ZRFakeAppRegistry>(handed);
  handed->connect(handedClient);
  handedClient->start();
  // Does what watch() does, but for a given registry and id, and expects the device to be there
  // already.
  auto give = [&](ZRFakeRegistry& registry, const platform::Uuid& id, const std::vector<std::string>& capabilities) {
    platform::Array list;
    for (const auto& c : capabilities) list.push_back(Value(c));
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(Value(std::move(list)));
    registry.applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{id, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate)}}));
    driver_->runUntilIdle();
  };
  struct Case {
    const char* capability;
    const char* after;
    const char* page;
    // Whether the page runs when the watch has the capability (else it runs without it).
    bool runsWithIt;
  } cases[] = {
      {kTRVSOSCapability, "TRVPaymentSetupController", "TRVSOSSetupChoiceGettingStartedViewController", true},
      {kTRVHealthSetupCapability, "TRVUnlockPlaceholderViewController", "TRVHealthChoiceViewController", true},
      {kTRVAutolockCapability, "TRVPasscodeAdvancedViewController", "TRVUnlockPlaceholderViewController", false},
  };
  for (const Case& c : cases) {
    for (const bool handedHasIt : {true, false}) {
      SCOPED_TRACE(std::string(c.page) + (handedHasIt ? ": the handed watch has it" : ": the process's watch has it"));
      give(*handed, heron, handedHasIt ? std::vector<std::string>{c.capability} : std::vector<std::string>{});
      // Exactly one of the two watches has the capability. A page that asked the wrong registry
      // would then give the opposite answer; if both had it, the mistake would not show.
      watch(handedHasIt ? std::vector<std::string>{} : std::vector<std::string>{c.capability});
      startEngine(handedClient);
      // The page is due when the handed watch's state matches what the rule wants. For autolock,
      // runsWithIt is false: with the capability on the handed watch this is true == false, so no
      // unlock page; without it false == false, so the page is due, although the fixture's watch
      // has autolock.
      const bool runs = handedHasIt == c.runsWithIt;
      EXPECT_EQ(following(c.after) == c.page, runs) << following(c.after);
      engine_.reset();
    }
  }

  // A page's own questions too: the activity profile offers the wheelchair on the handed
  // watch's word.
  for (const bool handedHasIt : {true, false}) {
    SCOPED_TRACE(handedHasIt ? "the handed watch takes a wheelchair" : "the process's watch takes a wheelchair");
    give(*handed, heron, handedHasIt ? std::vector<std::string>{kTRVWheelchairCapability} : std::vector<std::string>{});
    watch(handedHasIt ? std::vector<std::string>{} : std::vector<std::string>{kTRVWheelchairCapability});
    startEngine(handedClient);
    goTo("TRVHealthStatsViewController");
    auto stats = std::dynamic_pointer_cast<TRVHealthStatsViewController>(engine_->topGuidrelController());
    // Stops here if the profile page was skipped, since the next line uses the pointer.
    ASSERT_TRUE(stats) << topName();
    EXPECT_EQ(stats->showWheelchair(), handedHasIt);
    engine_.reset();
  }
}

TEST_F(SetupPagesTest, TheOptinRulesFollowThePhonesSettings) {
  struct Case {
    const char* name;
    // Each entry is a domain and key, then the value to store there.
    std::vector<std::pair<std::pair<const char*, const char*>, Value>> settings;
    std::vector<std::string> capabilities;
    // The expected answers, in the order in which the pages are asked at the end of the loop.
    bool location, route, vocca, dictation, diagnostics, summary;
  } cases[] = {
      {"nothing on", {}, {}, true, false, false, false, true, false},
      {"location on folds; the route asks while its bundle is not authorised",
       {{{kLocation, "LocationServicesEnabled"}, Value(true)}},
       {kTRVWorkoutRouteCapability},
       false, true, false, false, true, true},
      {"the route does not ask once authorised",
       {{{kLocation, "LocationServicesEnabled"}, Value(true)},
        {{kLocation, "BundleAuthorizations"}, Value(platform::Dictionary{{kTRVWorkoutLocationBundle, Value(std::int64_t{4})}})}},
       {kTRVWorkoutRouteCapability},
       false, false, false, false, true, true},
      {"restricted location: neither page",
       {{{kLocation, "LocationServicesEnabled"}, Value(true)},
        {{"com.orvek.dashmere", "DMParentalControlsCapabilities"}, Value(platform::Array{Value("location")})}},
       {kTRVWorkoutRouteCapability},
       false, false, false, false, true, true},
      {"assistant off and offered: asks",
       {{{kAssistant, "SupportedLanguages"}, Value(platform::Array{Value("en")})}}, {}, true, false, true, false, true,
       false},
      {"assistant on and offered: folds",
       {{{kAssistant, "SupportedLanguages"}, Value(platform::Array{Value("en")})}, {{kAssistant, "AssistantEnabled"}, Value(true)}},
       {}, true, false, false, false, true, true},
      {"assistant on, language not offered: the notice",
       {{{kAssistant, "AssistantEnabled"}, Value(true)}}, {}, true, false, true, false, true, false},
      {"the assistant allowed by no profile: not offered",
       {{{kAssistant, "SupportedLanguages"}, Value(platform::Array{Value("en")})},
        {{kPolicy, "AssistantAllowed"}, Value(std::int64_t{2})}},
       {}, true, false, false, false, true, false},
      {"dictation asks when the assistant's language is not supported",
       {{{kAssistant, "DictationLanguages"}, Value(platform::Array{Value("en")})}},
       {kTRVDictationCapability}, true, false, false, true, true, false},
      {"dictation never asks when the assistant supports the language",
       {{{kAssistant, "DictationLanguages"}, Value(platform::Array{Value("en")})},
        {{kAssistant, "SupportedLanguages"}, Value(platform::Array{Value("en")})}},
       {kTRVDictationCapability}, true, false, true, false, true, false},
      {"diagnostics locked at yes: no page, but it folds",
       {{{kPolicy, "DiagnosticsSubmissionAllowed"}, Value(std::int64_t{1})},
        {{kPolicy, "LockedSettings"}, Value(platform::Array{Value("DiagnosticsSubmissionAllowed")})}},
       {}, true, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Includes a domain that SetUp does not clear; the restricted-location row writes to it, and
    // its value would otherwise carry into the rows that follow.
    for (const char* domain : {kPolicy, kLocation, kAssistant, "com.orvek.dashmere"}) {
      (void)platform::UserDefaults::shared().removeAllKeys(domain);
    }
    for (const auto& [where, value] : c.settings) set(where.first, where.second, value);
    watch(c.capabilities);
    EXPECT_EQ(TRVLocationOptinViewController::needsToRun(), c.location);
    // For a watch with the route capability and location on, the answer is yes until the route's
    // bundle has an authorisation stored or location is listed among the restrictions.
    EXPECT_EQ(TRVFitnessRouteOptinViewController::needsToRun(client_), c.route);
    // True in two different situations: the assistant is offered but off, or it is on while the
    // language is not offered. Offered and on gives false, and so does a policy value of 2 for the
    // assistant.
    EXPECT_EQ(TRVVoccaOptinViewController::needsToRun(client_), c.vocca);
    // The dictation language list alone gives true. Adding the same language to the assistant's
    // list turns this to false and the assistant's own answer to true, so the two pages do not
    // both ask.
    EXPECT_EQ(TRVDictationOptinViewController::needsToRun(client_), c.dictation);
    EXPECT_EQ(TRVDiagnosticsOptinViewController::needsToRun(), c.diagnostics);
    // One folded setting is enough for the summary: location on, an offered assistant that is on,
    // or diagnostics locked at yes each bring it up with nothing else folded.
    EXPECT_EQ(TRVUnifiedOptinFYIViewController::needsToRun(client_), c.summary);
  }
}

TEST_F(SetupPagesTest, TheSummarysOkAuthorisesTheWatchFacesOnlyWhenUndetermined) {
  using platform::location::CLLocationManager;
  // 0 stands for no stored status and is not written at all; 2 and 4 are stored before the work is
  // done.
  for (int before : {0, 2, 4}) {
    SCOPED_TRACE(before);
    (void)platform::UserDefaults::shared().removeAllKeys(kLocation);
    set(kLocation, "LocationServicesEnabled", Value(true));
    if (before) {
      ASSERT_TRUE(CLLocationManager::setAuthorizationStatusByType(before, kTRVWatchFacesLocationBundle).ok());
    }
    // Called on the class, with no summary page on screen.
    TRVOptinFYIController::doWorkForSkippedPanes(client_);
    // An existing status is kept and a missing one becomes 4: 0 gives 4, 2 stays 2 and 4 stays 4.
    EXPECT_EQ(CLLocationManager::authorizationStatusForBundlePath(kTRVWatchFacesLocationBundle), before ? before : 4);
  }
}

// The page is shown only on a clear answer that no goal exists. An existing goal, an error,
// silence and a late answer all lead past it.
TEST_F(SetupPagesTest, TheHealthChoiceHoldsForTheLookupWithoutBlockingAndSkipsUnlessNoGoalExists) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Value>> settings;
    bool shown;
  } cases[] = {
      {"no goal yet", {}, true},
      {"a goal exists", {{"MoveGoal", Value(420.0)}}, false},
      {"the lookup fails", {{"LookupError", Value("store locked")}}, false},
      {"the lookup never answers", {{"LookupSilent", Value(true)}}, false},
      {"the lookup answers after the wait", {{"LookupDelay", Value(8.0)}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)platform::UserDefaults::shared().removeAllKeys(kHealth);
    for (const auto& [key, value] : c.settings) set(kHealth, key, value);
    // The capability is needed in every row. Without it the page would be skipped for that reason,
    // and the rows that expect a skip would pass without testing the lookup.
    watch({kTRVHealthSetupCapability});
    startEngine();
    goTo("TRVHealthChoiceViewController");
    // Held while the store is asked: the main queue runs on meanwhile.
    driver_->runUntil([&] { return !engine_->nextControllerAfterHold(); }, 2);
    // If the hold is still on, the lookup has not answered. Moving the clock just past the wait
    // makes the engine give up, with no real waiting in the test.
    if (engine_->nextControllerAfterHold()) driver_->advance(kTRVHealthWait + 0.1);
    driver_->finishTransitions();
    EXPECT_EQ(topName(), c.shown ? "TRVHealthChoiceViewController" : "TRVTivolenAppsChoiceViewController");
    engine_.reset();
  }
  watch({});
  EXPECT_EQ(TRVHealthChoiceViewController::needsToRun(client_), false) << "no capability, no health pages";
}

// Works on the page alone, without an engine, since only its arithmetic is at stake.
TEST_F(SetupPagesTest, TheMoveGoalRoundsItsLevelsAndNeverTakesAMissingLevelAsZero) {
  auto page = std::make_shared<TRVHealthGoalViewController>();
  page->setActivityLevels({431.5, 431.4});
  // The first level is taken at once and rounded to the nearest whole number: 431.5 becomes 432,
  // while 431.4, picked below, becomes 431.
  EXPECT_EQ(page->currentMoveGoal(), 432);
  page->increment();
  // One step is 10 and is added to the rounded value: 432 becomes 442.
  EXPECT_EQ(page->currentMoveGoal(), 442);
  page->selectActivityLevel(1);
  EXPECT_EQ(page->currentMoveGoal(), 431) << "a level replaces the adjusted value";
  // Two levels were given, so index 2 is past the end and must leave 431 in place.
  page->selectActivityLevel(2);
  EXPECT_EQ(page->currentMoveGoal(), 431) << "a segment without a level changes nothing";
  // With no levels at all the goal stays the one shown, never 0.
  auto empty = std::make_shared<TRVHealthGoalViewController>();
  const double shown = empty->currentMoveGoal();
  empty->setActivityLevels({});
  empty->selectActivityLevel(0);
  EXPECT_EQ(empty->currentMoveGoal(), shown);
  // Without this check the comparison above would also hold for a page that showed 0 from the
  // start.
  EXPECT_GT(shown, 0);
}

TEST_F(SetupPagesTest, AFailedGoalSaveIsShownAndTheFlowGoesOnWithoutAGoal) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Value>> settings;
    bool saved;
  } cases[] = {
      {"saved", {}, true},
      {"the save fails", {{"GoalSaveError", Value("disk full")}}, false},
      {"the save never answers", {{"GoalSaveSilent", Value(true)}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)platform::UserDefaults::shared().removeAllKeys(kHealth);
    for (const auto& [key, value] : c.settings) set(kHealth, key, value);
    startEngine();
    goTo("TRVHealthGoalViewController");
    ASSERT_EQ(topName(), "TRVHealthGoalViewController");
    auto goal = std::dynamic_pointer_cast<TRVHealthGoalViewController>(engine_->topGuidrelController());
    // Read before the tap, as the value the store must hold afterwards.
    const double proposed = goal->currentMoveGoal();
    ASSERT_TRUE(driver_->tap("id:setup.goal.continue"));
    // Ends on either outcome: the flow has left the page, or the page presents its failure notice.
    driver_->runUntil([&] { return topName() != "TRVHealthGoalViewController" || goal->presentedViewController(); }, 3);
    // Neither has happened only when the save stays silent; the clock is then moved past the wait
    // so that this too counts as a failure.
    if (topName() == "TRVHealthGoalViewController" && !goal->presentedViewController()) driver_->advance(kTRVHealthWait + 0.1);
    driver_->finishTransitions();
    // Asks a newly created store, so the check rests on what was saved and not on what the page
    // holds.
    auto stored = platform::health::HKHealthStore::create()->moveGoal();
    if (c.saved) {
      EXPECT_EQ(stored, proposed);
      EXPECT_EQ(topName(), "TRVTivolenAppsChoiceViewController");
    } else {
      EXPECT_FALSE(stored.has_value());
      ASSERT_TRUE(goal->presentedViewController()) << "the failure is shown";
      // The notice holds the flow on the goal page; only its OK button lets it go on, without a
      // goal.
      EXPECT_EQ(topName(), "TRVHealthGoalViewController");
      ASSERT_TRUE(driver_->tap("text:OK"));
      driver_->finishTransitions();
      EXPECT_EQ(topName(), "TRVTivolenAppsChoiceViewController");
    }
    engine_.reset();
  }
}

TEST_F(SetupPagesTest, ThePaymentStepRunsOnlyAfterSignInAndPasscodeAndSkipsASilentPreflight) {
  startEngine();
  struct Case {
    bool signedIn, passcode;
    std::vector<std::pair<const char*, Value>> settings;
    bool runs;
  } cases[] = {
      {true, true, {}, true},
      {true, false, {}, false},
      {false, true, {}, false},
      {true, true, {{"SetupAssistantRequirements", Value(std::int64_t{2})}}, false},
      {true, true, {{"SetupAssistantNeeded", Value(false)}}, false},
  };
  // The first table asks the rule itself, with the engine as delegate, and changes the flags on
  // that one engine. Both flags must be set, and even then a requirements value of 2 or a false
  // "needed" setting turns the page off.
  for (const Case& c : cases) {
    (void)platform::UserDefaults::shared().removeAllKeys(kPassSetup);
    for (const auto& [key, value] : c.settings) set(kPassSetup, key, value);
    engine_->setHasSignedInToNimbra(c.signedIn);
    engine_->setHasAddedPasscode(c.passcode);
    EXPECT_EQ(TRVPaymentSetupController::controllerNeedsToRunForGuidrelControllerDelegate(*engine_), c.runs)
        << c.signedIn << c.passcode;
  }
  struct Preflight {
    const char* name;
    std::vector<std::pair<const char*, Value>> settings;
    bool agentRefuses;
    bool shown;
  } preflights[] = {
      {"answers yes", {}, false, true},
      {"answers no", {{"PreflightResult", Value(false)}}, false, false},
      {"never answers", {{"PreflightSilent", Value(true)}}, false, false},
      {"the payment-pass agent refuses", {}, true, false},
  };
  for (const Preflight& p : preflights) {
    SCOPED_TRACE(p.name);
    (void)platform::UserDefaults::shared().removeAllKeys(kPassSetup);
    for (const auto& [key, value] : p.settings) set(kPassSetup, key, value);
    agentRefuses_ = p.agentRefuses;
    // The sign-in and passcode flags belong to the engine, so a new one is started for each row
    // and given both flags before the payment page is named.
    engine_.reset();
    startEngine();
    engine_->setHasSignedInToNimbra(true);
    engine_->setHasAddedPasscode(true);
    goTo("TRVPaymentSetupController");
    driver_->runUntil([&] { return !engine_->nextControllerAfterHold(); }, 2);
    // Moves the clock past the preflight wait only if the answer is still outstanding, as in the
    // silent row.
    if (engine_->nextControllerAfterHold()) driver_->advance(kTRVPaymentPreflightWait + 0.1);
    driver_->finishTransitions();
    // However the preflight ends, the engine must not stay on hold; silence and refusal count as a
    // no.
    EXPECT_FALSE(engine_->nextControllerAfterHold());
    // Looks at the navigation controller itself, because the controller on screen when the
    // preflight says yes has another class than the one named in goTo.
    auto* shown = engine_->navigationController()->topViewController();
    EXPECT_EQ(shown ? shown->className() : "(none)", p.shown ? "QBPaymentSetupAssistantRegistrationViewController"
                                                             : "TRVTivolenAppsChoiceViewController");
  }
}

// Several rows set two conditions at once to fix the order of the rules: pre-install comes before
// consent, and a plan already set up before a use error.
TEST_F(SetupPagesTest, TheCellularPageShowsTheFirstContentWhoseRuleHolds) {
  using Content = TRVTessalyChoiceViewController::Content;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Value>> settings;
    bool answered;
    Content content;
  } cases[] = {
      {"no plan information yet", {}, false, Content::Waiting},
      {"pre-install beats consent",
       {{"SelectedPlanStatus", Value(std::int64_t{6})}, {"ConsentType", Value(std::int64_t{2})}}, true, Content::Preinstall},
      {"consent", {{"ConsentType", Value(std::int64_t{2})}}, true, Content::Consent},
      {"set up beats a use error", {{"PlanIsSetUp", Value(true)}, {"UseError", Value("no service")}}, true,
       Content::AlreadySetUp},
      {"a use error", {{"UseError", Value("no service")}}, true, Content::Error},
      {"a trial", {{"OfferTrialPlan", Value(true)}}, true, Content::Trial},
      {"set up now", {}, true, Content::SetUpNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)platform::UserDefaults::shared().removeAllKeys(kTelephony);
    for (const auto& [key, value] : c.settings) set(kTelephony, key, value);
    auto page = std::make_shared<TRVTessalyChoiceViewController>();
    // The callback is what ends the waiting state, even with no value in it. The first row leaves
    // it out, and the page must then wait instead of offering to set up a plan.
    if (c.answered) page->ctCellularPlanInfoDidChange(std::nullopt);
    page->updateUIFromCellularPlanItems();
    EXPECT_EQ(page->content(), c.content);
  }
  // The carrier's name fills its place as it stands, format marks and all.
  set(kTelephony, "OfferTrialPlan", Value(true));
  set(kTelephony, "CarrierName", Value("Brightwave %s%n %@"));
  auto page = std::make_shared<TRVTessalyChoiceViewController>();
  page->ctCellularPlanInfoDidChange(std::nullopt);
  // The message is filled by the callback alone, with no explicit update. A name run through a
  // formatter would have its percent marks replaced or dropped, and the exact text would not be
  // found.
  EXPECT_NE(page->message().find("Brightwave %s%n %@"), std::string::npos) << page->message();
}

TEST_F(SetupPagesTest, TheCellularEventsCountOncePerVisitAndTheManagerHearsTheEnd) {
  watch({kTRVOwnTelephonyCapability});
  // The logged events and the reporter's counts are kept outside any page object, so both are
  // emptied before counting starts.
  TRVTessalyChoiceViewController::setLoggedEvents(std::nullopt);
  MGVazudaTessalyReporter::reset();
  EXPECT_EQ(TRVTessalyChoiceViewController::needsToRun(client_), false);
  EXPECT_EQ(MGVazudaTessalyReporter::counts()[3], 1u) << "a plan the watch could have, none offered";
  // The rule has a side effect: when the page is not going to run, it raises this number. It was
  // cleared in SetUp, so it reads 1 now and 2 after the next call, where the watch lacks the
  // capability.
  EXPECT_EQ(platform::UserDefaults::shared().copyAppValue("RemoteProvisioningFinished", kTelephony).int64Value(), 1);
  watch({});
  EXPECT_EQ(TRVTessalyChoiceViewController::needsToRun(client_), false);
  // Still the single entry for event 3, so the second call added no event, though it did tell the
  // telephony side that the step had ended.
  EXPECT_EQ(MGVazudaTessalyReporter::counts().size(), 1u) << "no capability counts nothing";
  EXPECT_EQ(platform::UserDefaults::shared().copyAppValue("RemoteProvisioningFinished", kTelephony).int64Value(), 2);
  auto page = std::make_shared<TRVTessalyChoiceViewController>();
  page->updateUIFromCellularPlanItems();
  page->updateUIFromCellularPlanItems();
  // Two updates of the same page in the same state count as one event.
  EXPECT_EQ(MGVazudaTessalyReporter::counts()[4], 1u);
}

TEST_F(SetupPagesTest, PartnerVersionsCompareByNumber) {
  struct Case {
    const char *a, *b;
    int order;
  } cases[] = {{"5.0.9", "5.1", -1}, {"5.10", "5.1", 1}, {"5.1", "5.1.0", 0}, {"6", "5.99", 1}};
  // Versions are compared part by part as whole numbers. "5.10" is above "5.1" because 10 is more
  // than 1, "5.0.9" is below "5.1" because 0 against 1 settles it before the 9 is reached, and a
  // missing part counts as 0, so "5.1" equals "5.1.0".
  for (const Case& c : cases) EXPECT_EQ(TRVCompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace vazuda
