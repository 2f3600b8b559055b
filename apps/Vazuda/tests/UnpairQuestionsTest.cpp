// The two questions before an unpair: the cellular plans (when it is asked, which alert,
// the three flags each answer gives) and the release of the device-finding lock.
#include <gtest/gtest.h>

#include "apps/Vazuda/devices/TRVPairingController.h"
#include "apps/Vazuda/tests/VazudaAppFixture.h"
#include "platform/settings/BPSDevice.h"
#include "platform/telephony/CTCellularPlanManager.h"

namespace vazuda {
namespace {

using platform::Value;
namespace reg = platform::registry;

// The flags stand in the order the callback passes them; the defaulted equality lets whole vectors
// of answers be compared.
struct Answer {
  bool cancelled, plans, keep;
  bool operator==(const Answer&) const = default;
};

// Asks the plans question about a watch built in memory, which is never recorded in the registry,
// with the telephony side answered from settings.
class PlansQuestionTest : public testing::VazudaAppTest {
 protected:
  // Without cellular the capabilities property is left out altogether, not set to an empty list.
  ZRDevice watch(bool cellular, bool active) {
    reg::ZRDeviceProperties properties{{reg::ZRDevicePropertyName, Value("Kestrel")},
                                       {reg::ZRDevicePropertyIsActive, Value(active)}};
    if (cellular) {
      properties[reg::ZRDevicePropertyCapabilities] =
          Value(platform::Array{Value(std::string(platform::settings::BPSCellularDataCapabilityKey))});
    }
    return std::make_shared<const reg::ZRMutableDevice>(properties);
  }
  // Writes all three settings on every call, so that a case inherits no plans, failure or delay
  // from the one before it. A failed ASSERT leaves only this helper; the calling test runs on.
  void telephony(Value plans, std::optional<std::string> failure = std::nullopt, double delay = 0) {
    auto& d = platform::UserDefaults::shared();
    ASSERT_TRUE(d.setAppValue("RemotePlans", plans, platform::telephony::kCTSettingsDomain).ok());
    ASSERT_TRUE(d.setAppValue("RemotePlanError", failure ? Value(*failure) : Value(), platform::telephony::kCTSettingsDomain).ok());
    ASSERT_TRUE(d.setAppValue("RemotePlanDelay", Value(delay), platform::telephony::kCTSettingsDomain).ok());
  }
  // Asks, lets the query run, and says which message came up (none: no alert).
  std::optional<std::string> ask(const ZRDevice& device) {
    answers_.clear();
    // The callback appends instead of overwriting, so a question answered twice shows up as a
    // second element.
    TRVPairingController::promptWhetherToPreserveCellPlansPriorToUnpairForWatch(
        device, app_->rootViewController().get(),
        [this](bool c, bool p, bool k) { answers_.push_back({c, p, k}); });
    driver_->runUntilIdle();
    // Goes past the longest delay used here, 10.5, so that a late answer too has come in before
    // the alerts are read.
    driver_->advance(11);
    driver_->finishTransitions();
    auto alerts = driver_->alerts();
    if (alerts.empty()) return std::nullopt;
    // An alert without a message gives an empty string, which stays distinct from the nullopt of
    // no alert.
    return alerts.front().message.value_or("");
  }
  std::vector<Answer> answers_;
};

TEST_F(PlansQuestionTest, AskedOnlyWhenTheWatchMayHavePlans) {
  launch();
  // Expected when the plans cannot be established: an inactive watch, a failed query or a late
  // one. The name in it is the one watch() sets.
  const std::string uncertain = "Kestrel may have a cellular plan. Keep it for when you pair Kestrel again?";
  const std::string plans = "Keep the cellular plan of this watch?";
  struct Case {
    const char* name;
    bool cellular, active;
    Value listed;
    std::optional<std::string> failure;
    double delay;
    std::optional<std::string> shown;
  };
  const Case cases[] = {
      {"no cellular capability", false, true, Value(platform::Array{Value("p")}), std::nullopt, 0, std::nullopt},
      {"inactive watch", true, false, Value(platform::Array{Value("p")}), std::nullopt, 0, uncertain},
      {"no plans", true, true, Value(), std::nullopt, 0, std::nullopt},
      {"plans", true, true, Value(platform::Array{Value("p")}), std::nullopt, 0, plans},
      {"query fails", true, true, Value(), "no link", 0, uncertain},
      {"query answers too late", true, true, Value(platform::Array{Value("p")}), std::nullopt, 10.5, uncertain},
  };
  // A listed plan does not settle the message by itself: the inactive and the late case both list
  // "p" and still expect the uncertain text.
  for (const auto& c : cases) {
    telephony(c.listed, c.failure, c.delay);
    EXPECT_EQ(ask(watch(c.cellular, c.active)), c.shown) << c.name;
    const std::vector<Answer> nothingToKeep = {{false, false, false}};
    // With no alert there is nobody to answer, so the callback must already have run, exactly once
    // and with every flag false.
    if (!c.shown) {
      EXPECT_EQ(answers_, nothingToKeep) << c.name;
    }
    // A late answer never brings a second alert or answer.
    EXPECT_LE(driver_->alerts().size(), 1u) << c.name;
    // The alert has to go before the next case: ask() reads the front alert, so one left up would
    // pass for the next case's message.
    if (c.shown) {
      ASSERT_TRUE(driver_->pickAlertAction("Cancel")) << c.name;
      driver_->finishTransitions();
    }
  }
}

TEST_F(PlansQuestionTest, EachActionGivesItsFlags) {
  launch();
  // One listing serves all the rows, since the active flag alone decides which of the two alerts
  // comes up.
  telephony(Value(platform::Array{Value("p")}));
  struct Case {
    bool active;
    const char* action;
    Answer answer;
  };
  // Cancel differs between the alerts: the second flag is true when the plans are known and false
  // when they are uncertain. Unpairing the inactive watch gives the same flags as Keep Plan, so
  // plans that may exist are kept.
  const Case cases[] = {
      {true, "Keep Plan", {false, true, true}},   {true, "Remove Plan", {false, true, false}},
      {true, "Cancel", {true, true, false}},      {false, "Unpair Kestrel", {false, true, true}},
      {false, "Cancel", {true, false, false}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(ask(watch(true, c.active)).has_value()) << c.action;
    ASSERT_TRUE(driver_->pickAlertAction(c.action)) << c.action;
    driver_->finishTransitions();
    EXPECT_EQ(answers_, std::vector<Answer>{c.answer}) << c.action;
  }
}

}  // namespace
}  // namespace vazuda

namespace vazuda {
namespace {

// The device-finding lock before the unpair: released with the account holder's consent,
// or nothing is sent.
class FindingLockTest : public testing::VazudaAppTest {
 protected:
  // The device-finding settings are written before the launch, so the app starts with them in
  // place. The checks are EXPECTs because ASSERT cannot be used in a function that returns a
  // value.
  std::shared_ptr<TRVPairingController> openScreen(bool locked) {
    auto& d = platform::UserDefaults::shared();
    EXPECT_TRUE(d.setAppValue("DeviceLocatorEnabled", Value(true), "com.orvek.Seekwell").ok());
    EXPECT_TRUE(d.setAppValue("PrimaryAccount", Value("holder@example.invalid"), "com.orvek.Seekwell").ok());
    EXPECT_TRUE(d.setAppValue("AccountProvisioned", Value(true), "com.orvek.Seekwell").ok());
    launch();
    // Built by hand because record() takes neither an identifier for device finding nor
    // capabilities.
    platform::registry::ZRDevicePropertyDiffs properties =
        reg::ZRMutableDevice::diffsToPair(true, platform::Date::fromUnixTime(1'700'000'000));
    properties[reg::ZRDevicePropertyPairingID] = reg::ZRDevicePropertyDiffType::set(Value(id_));
    properties[reg::ZRDevicePropertyName] = reg::ZRDevicePropertyDiffType::set(Value("Kestrel"));
    properties[reg::ZRDevicePropertyIsActive] = reg::ZRDevicePropertyDiffType::set(Value(true));
    // The identifier device finding knows the watch by.
    properties[reg::ZRDevicePropertyUDID] = reg::ZRDevicePropertyDiffType::set(Value("00008A1B-2C3D4E5F60718293"));
    if (locked) {
      properties[reg::ZRDevicePropertyCapabilities] = reg::ZRDevicePropertyDiffType::set(
          Value(platform::Array{Value(std::string(platform::settings::BPSActivationLockCapabilityKey))}));
    }
    // apply() waits until the app's registry has moved on, so the watch is known by the time the
    // URL asks for the active one.
    apply(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs({{id_, reg::ZRDeviceDiffType::set(std::move(properties))}}));
    EXPECT_TRUE(app_->applicationOpenURL(*app_, "vazuda:root=ActiveWatch&path=ActiveWatchSpecialCase", {}));
    driver_->finishTransitions();
    // The cast gives null when the URL led to some other screen; run() stops on that before using
    // the pointer.
    return std::dynamic_pointer_cast<TRVPairingController>(app_->settingsController()->viewControllers().back());
  }
  // Confirms the unpair; `choice` answers the account holder's question (none: no
  // question is expected).
  void run(bool locked, const char* choice, bool unpairing) {
    auto screen = openScreen(locked);
    ASSERT_TRUE(screen);
    screen->unpairConfirmed();
    driver_->runUntilIdle();
    driver_->finishTransitions();
    if (choice) {
      // Must hold before front() is read, and it also rules out a second question on top of the
      // first.
      ASSERT_EQ(driver_->alerts().size(), 1u);
      EXPECT_EQ(driver_->alerts().front().title, "holder@example.invalid");
      ASSERT_TRUE(driver_->pickAlertAction(choice));
      driver_->runUntilIdle();
      driver_->finishTransitions();
    } else {
      EXPECT_TRUE(driver_->alerts().empty());
    }
    // The unpairing screen and the resetting state have to agree: both present once the unpair
    // goes on, both absent after a declined release.
    EXPECT_EQ(app_->unpairingVC() != nullptr, unpairing);
    EXPECT_EQ(app_->isResetting(), unpairing);
  }
  // GoogleTest makes a new fixture object for each test, so each one pairs a watch with a fresh
  // identifier.
  platform::Uuid id_ = platform::Uuid::random();
};

TEST_F(FindingLockTest, DeclinedReleaseSendsNoUnpair) { run(true, "Cancel", false); }
TEST_F(FindingLockTest, ReleasedLockLetsTheUnpairGoOn) { run(true, "Turn Off", true); }
// Device finding is set up just as in the two tests above; the capability left out by
// openScreen(false) is the only difference, and it alone keeps the question away.
TEST_F(FindingLockTest, AWatchWithoutTheLockIsNotAskedAbout) { run(false, nullptr, true); }

}  // namespace
}  // namespace vazuda
