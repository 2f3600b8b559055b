// The set-up engine's update check with the app: once the watch updated inside the set-up
// runs a system this phone pairs with, the first-boot delay (for what is left of a stored
// end), the wait for the phone to be unlocked, and the compatibility states the registry
// is asked for; the stored end goes when the watch leaves the update state.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "apps/Vazuda/settings-host/TRVSoftwareUpdateController.h"
#include "apps/Vazuda/setup/TRVFirstBootDelay.h"
#include "apps/Vazuda/setup/TRVSetupController.h"
#include "apps/Vazuda/common/TRVAppHelpers.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/base/KeyBag.h"
#include "platform/registry/Support.h"
#include "platform/notify/Notify.h"

namespace vazuda {
namespace {

using platform::Date;
using testing::ZRFakeRequest;
using platform::Uuid;
using platform::Value;
namespace reg = platform::registry;

const Uuid kWatch = *Uuid::parse("3F6B1C2D-8E4A-4D5B-9C7E-1A2B3C4D5E6F");

class FirstBootDelayFlowTest : public testing::VazudaAppTest {
 protected:
  void TearDown() override {
    engine_.reset();
    (void)platform::keybag::setLockState(platform::keybag::LockState::Unlocked);
    testing::VazudaAppTest::TearDown();
  }

  // The watch being set up, recorded with a pairing store and a version this phone pairs
  // with; paired or still unpaired (then only the registry's active record).
  void recordWatch(bool paired, const Uuid& watch = kWatch) {
    if (!app_) launch();
    if (HasFatalFailure()) return;
    watch_ = watch;
    if (paired) {
      record(watch, "Wren", true);
    } else {
      registry().addDevice(watch, "Wren");
    }
    registry().makeActive(watch);
    store_ = platform::files::deviceRoot() / "pairings" / watch.string();
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyLocalPairingDataStorePath] = reg::ZRDevicePropertyDiffType::set(Value(store_.string()));
    properties[reg::ZRDevicePropertyMaxPairingCompatibilityVersion] =
        reg::ZRDevicePropertyDiffType::set(Value(app_->registry()->maxPairingCompatibilityVersion()));
    update(watch, std::move(properties));
  }

  platform::SyncedDomainAccessor domain() const {
    return *platform::SyncedDomainAccessor::make(kVazudaDomain, watch_.string(), store_);
  }
  std::optional<double> storedEnd() const {
    auto end = TRVFirstBootDelay::storedExpiry(domain());
    return end ? std::optional<double>(end->secondsSinceReferenceDate) : std::nullopt;
  }

  // The update inside the set-up under way, its pane asked for.
  void startUpdate() {
    engine_ = TRVSetupController::initWithMode(TRVSetupModeResumeSync, app_->services(), &app_->vazudaController());
    app_->setIsUpdatingKivraInSetupFlow(true);
    engine_->displayUpdateControllerAnimated(false, {});
    driver_->runUntilIdle();
  }

  std::vector<std::int64_t> statesAsked() const {
    std::vector<std::int64_t> states;
    for (const auto& call : registry_->calls()) {
      if (call.request == ZRFakeRequest::EnterCompatibilityState && call.device == watch_) states.push_back(call.number);
    }
    return states;
  }

  Uuid watch_ = kWatch;
  std::filesystem::path store_;
  std::shared_ptr<TRVSetupController> engine_;
};

TEST_F(FirstBootDelayFlowTest, TheDelayRunsForWhatIsLeftOfItsStoredEndThenTheWatchIsConfigured) {
  struct Case {
    const char* name;
    bool paired;
    std::optional<double> storedAhead;  // seconds after now; none: nothing stored
    double runs;                        // the seconds the delay runs (0: none)
    std::vector<std::int64_t> states;
  } cases[] = {
      {"unpaired, nothing stored: the whole 300 s", false, std::nullopt, 300, {3}},
      {"unpaired, an end 100 s ahead", false, 100, 100, {3}},
      {"unpaired, an end 1,000 s ahead is cut to 300 s", false, 1000, 300, {3}},
      {"unpaired, an end already past: no delay", false, -30, 0, {3}},
      {"paired, nothing stored: no delay, configure then normal", true, std::nullopt, 0, {3, 4}},
      {"paired, an end 100 s ahead (a relaunch in it)", true, 100, 100, {3, 4}},
  };
  std::uint8_t serial = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A watch of its own for each case, on the one app.
    std::array<std::uint8_t, 16> bytes{0x5A, 0x11, 0x22, 0x33, 0x44, 0x55, 0x46, 0x66, 0x87, 0x77, 0, 0, 0, 0, 0, ++serial};
    recordWatch(c.paired, Uuid(bytes));
    if (HasFatalFailure()) return;
    const Date now = Date::now();
    if (c.storedAhead) {
      ASSERT_TRUE(TRVFirstBootDelay::store(domain(), now.addingSeconds(*c.storedAhead)));
    }
    startUpdate();
    if (c.runs > 0) {
      ASSERT_TRUE(engine_->revLockDelayAfterUpdateTimer());
      const auto end = storedEnd();
      ASSERT_TRUE(end);
      EXPECT_NEAR(*end, now.secondsSinceReferenceDate + c.runs, 1.0) << "the end stored";
      driver_->advance(c.runs - 2);
      EXPECT_FALSE(engine_->didWaitAfterRevLockUpdate()) << "the delay ended early";
      EXPECT_TRUE(statesAsked().empty());
      driver_->advance(4);  // its leeway is a second
    } else {
      EXPECT_FALSE(engine_->revLockDelayAfterUpdateTimer());
    }
    EXPECT_TRUE(engine_->updateInSetupFlowHasCompleted());
    EXPECT_FALSE(app_->isUpdatingKivraInSetupFlow());
    EXPECT_EQ(statesAsked(), c.states);
    engine_->invalidateState();
    engine_.reset();
  }
}

TEST_F(FirstBootDelayFlowTest, AnotherCheckWhileTheDelayRunsLeavesItAsItIs) {
  recordWatch(false);
  if (HasFatalFailure()) return;
  startUpdate();
  const auto timer = engine_->revLockDelayAfterUpdateTimer();
  const auto end = storedEnd();
  ASSERT_TRUE(timer && end);
  driver_->advance(120);
  engine_->checkIfUpdateInSetupFlowHasCompleted();
  EXPECT_EQ(engine_->revLockDelayAfterUpdateTimer(), timer);
  EXPECT_EQ(storedEnd(), end) << "the delay started over";
  driver_->advance(181);
  EXPECT_TRUE(engine_->updateInSetupFlowHasCompleted());
}

TEST_F(FirstBootDelayFlowTest, ALockedPhoneHoldsTheEndOfTheUpdateUntilItIsUnlocked) {
  recordWatch(false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(TRVFirstBootDelay::store(domain(), Date::now().addingSeconds(-1)));
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Locked).ok());
  startUpdate();
  EXPECT_FALSE(engine_->updateInSetupFlowHasCompleted());
  EXPECT_TRUE(statesAsked().empty());
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());
  (void)platform::notify::post(platform::keybag::kLockStatusNotification);
  EXPECT_TRUE(driver_->clock().runUntil([&] { return engine_->updateInSetupFlowHasCompleted(); }, 30));
  EXPECT_EQ(statesAsked(), std::vector<std::int64_t>{3});
}

TEST_F(FirstBootDelayFlowTest, LeavingTheUpdateStateRemovesTheStoredEndAndInvalidatingStopsTheDelay) {
  recordWatch(false);
  if (HasFatalFailure()) return;
  startUpdate();
  ASSERT_TRUE(storedEnd());
  setCompatibilityState(watch_, 3);
  driver_->runUntilIdle();
  EXPECT_FALSE(storedEnd());

  engine_->invalidateState();
  EXPECT_FALSE(engine_->revLockDelayAfterUpdateTimer());
  driver_->advance(301);
  EXPECT_TRUE(statesAsked().empty()) << "a dropped delay went on";
}

// The pane comes over the flow only for a watch whose system this phone cannot pair with;
// a flow taken up again while an updated watch boots shows none. The pane shows the boot
// and goes once the watch is configured.
TEST_F(FirstBootDelayFlowTest, ThePaneShowsOnlyWhileTheWatchNeedsItsUpdateAndGoesWhenTheWatchIsConfigured) {
  recordWatch(false);
  if (HasFatalFailure()) return;
  startUpdate();
  EXPECT_FALSE(engine_->updateController()) << "a watch already updated got the pane";
  engine_->invalidateState();
  engine_.reset();

  recordWatch(false, *Uuid::parse("7C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F"));
  if (HasFatalFailure()) return;
  auto setVersion = [&](std::int64_t version) {
    reg::ZRDevicePropertyDiffs properties;
    properties[reg::ZRDevicePropertyMaxPairingCompatibilityVersion] = reg::ZRDevicePropertyDiffType::set(Value(version));
    update(watch_, std::move(properties));
    // The registry's word reaches the app in its own time.
    EXPECT_TRUE(driver_->runUntil([&] {
      auto watch = app_->registry()->deviceForPairingID(watch_);
      return watch && watch->property(reg::ZRDevicePropertyMaxPairingCompatibilityVersion).valueOrNull().int64Value() == version;
    }));
  };
  const auto versions = reg::ZRPairingCompatibilityVersionInfo::systemVersions();
  setVersion(versions->minPairingCompatibilityVersion() - 1);
  startUpdate();
  auto pane = engine_->updateController();
  ASSERT_TRUE(pane);
  EXPECT_TRUE(pane->isInSetupFlow());
  // In a navigation controller of its own, over the whole flow (the process tests show it
  // on screen).
  ASSERT_TRUE(pane->navigationController());
  EXPECT_EQ(pane->navigationController()->modalPresentationStyle, platform::ui::UIModalPresentationStyle::OverFullScreen);
  EXPECT_FALSE(engine_->revLockDelayAfterUpdateTimer()) << "no boot before the update";

  setVersion(versions->maxPairingCompatibilityVersion());
  ASSERT_TRUE(engine_->revLockDelayAfterUpdateTimer());
  EXPECT_TRUE(pane->isDisplayingRevLockBootProgressIndicator());
  driver_->advance(302);
  EXPECT_EQ(statesAsked(), std::vector<std::int64_t>{3});
  ASSERT_TRUE(engine_->updateController()) << "the pane stays until the watch is configured";
  setCompatibilityState(watch_, 3);
  driver_->runUntilIdle();
  driver_->finishTransitions();
  EXPECT_FALSE(engine_->updateController());
}

}  // namespace
}  // namespace vazuda
