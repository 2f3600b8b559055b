#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/reports/OWDVeskRegistrySwitchReport.h"
#include "daemons/registry/core/switch-progress/ZRSwitchProgressTracker.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/metrics/CaptureSink.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing {
namespace switch_progress_tracker_test {
namespace {

namespace reg = platform::registry;
using platform::Uuid;
using platform::Value;

const Uuid kRequested = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kLeft = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Uuid kOther = *Uuid::parse("33333333-3333-4333-8333-333333333333");

class RecordingObserver final : public ZRSwitchProgressTrackerObserver {
 public:
  struct Call {
    std::string what;
    std::uint64_t progress;
    std::optional<Uuid> switchID;
    std::optional<Uuid> target;
  };
  void switchProgressTrackerDidChangeProgress(ZRSwitchProgressTracker&, std::uint64_t progress,
                                              const std::optional<Uuid>& switchID,
                                              const std::optional<Uuid>& target) override {
    calls.push_back({"change", progress, switchID, target});
  }
  void switchProgressTrackerDidFinishSwitch(ZRSwitchProgressTracker&, const std::optional<Uuid>& switchID) override {
    calls.push_back({"finish", 0, switchID, std::nullopt});
  }
  void switchProgressTrackerDidAbortSwitch(ZRSwitchProgressTracker&, const std::optional<Uuid>& switchID) override {
    calls.push_back({"abort", 0, switchID, std::nullopt});
  }
  std::vector<std::uint64_t> progressChanges() const {
    std::vector<std::uint64_t> out;
    for (const auto& call : calls) {
      if (call.what == "change") out.push_back(call.progress);
    }
    return out;
  }
  std::vector<Call> calls;
};

class SwitchProgressTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    addDevice(kRequested, true, {{reg::ZRDevicePropertySystemBuildVersion, reg::ZRDevicePropertyDiffType::set(Value("20A100"))}});
    addDevice(kLeft, false, {});
    tracker_->setHistory(history_, registryQueue_);
    tracker_->addObserver(first_, registryQueue_);
    tracker_->addObserver(second_, registryQueue_);
    clock_.runUntilIdle();
  }
  void addDevice(const Uuid& id, bool active, reg::ZRDevicePropertyDiffs properties) {
    properties.emplace(reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(Value(id)));
    properties.emplace(reg::ZRDevicePropertyIsActive, reg::ZRDevicePropertyDiffType::set(Value(active)));
    reg::ZRDeviceDiffs devices;
    devices.emplace(id, reg::ZRDeviceDiffType::set(std::move(properties)));
    history_->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  }
  std::vector<platform::metrics::Record> switchMetrics() const {
    return metrics_.recordsFor(platform::metrics::RecordKind::Metric, "OWDVeskRegistrySwitchReport");
  }
  std::shared_ptr<OWDVeskRegistrySwitchReport> lastSwitchMetric() const {
    const auto records = switchMetrics();
    if (records.empty()) return nullptr;
    const auto* data = records.back().payload[platform::metrics::kMetricDataKey].asData();
    return data ? platform::protobuf::Codable::initWithData<OWDVeskRegistrySwitchReport>(*data) : nullptr;
  }
  void run() { clock_.runUntilIdle(); }

  platform::testing::TemporaryDeviceRoot root_{"switchprogress"};
  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  platform::metrics::CaptureSink metrics_;
  std::shared_ptr<platform::dispatch::Queue> registryQueue_ = platform::dispatch::Queue::serial("registry");
  std::shared_ptr<reg::ZRDeviceCollectionHistory> history_ = reg::ZRDeviceCollectionHistory::create();
  std::shared_ptr<ZRSwitchProgressTracker> tracker_ = ZRSwitchProgressTracker::create();
  std::shared_ptr<RecordingObserver> first_ = std::make_shared<RecordingObserver>();
  std::shared_ptr<RecordingObserver> second_ = std::make_shared<RecordingObserver>();
};

TEST_F(SwitchProgressTrackerTest, ACompleteSwitchWalksItsStepsAndIsReportedOnce) {
  tracker_->setFirstUnlocked();
  tracker_->receivedUserSwitchRequest(kRequested, kLeft, 2);
  clock_.advance(1.5);
  tracker_->calledRVXSwitchWithDeviceID(kRequested);
  clock_.advance(2.0);
  tracker_->receivedRVXSwitchCompletion();
  tracker_->receivedRVXDevicesChangedNotification(kRequested);
  run();
  EXPECT_EQ(tracker_->snapshot().progress, ZRSwitchProgressConnecting);
  tracker_->receivedRVXConnectedNotification(kRequested);
  run();
  const auto switchID = tracker_->snapshot().switchID;
  ASSERT_TRUE(switchID.has_value());
  tracker_->initialSyncDidCompleteForPairingIdentifier(kRequested);
  run();

  for (const auto* observer : {first_.get(), second_.get()}) {
    EXPECT_EQ(observer->progressChanges(), (std::vector<std::uint64_t>{1, 2, 3, 5, 0}));
    ASSERT_EQ(observer->calls.size(), 6u);
    EXPECT_EQ(observer->calls[4].what, "finish");
    // Every call of the switch, the closing change to Idle included, names it, and every
    // change names the device it goes to.
    for (const auto& call : observer->calls) {
      EXPECT_EQ(call.switchID, switchID);
      if (call.what == "change") {
        EXPECT_EQ(call.target, kRequested);
      }
    }
  }
  ASSERT_EQ(switchMetrics().size(), 1u);
  auto record = lastSwitchMetric();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->switchDuration(), 3'500'000'000u);
  EXPECT_EQ(record->rvxSwitchDuration(), 2'000'000'000u);
  EXPECT_EQ(record->daemonDisableDuration(), 1'500'000'000u);
  EXPECT_EQ(record->switchType(), 2u);
  EXPECT_EQ(record->kivraBuild(), "20A100");
  EXPECT_FALSE(tracker_->snapshot().switchID.has_value());
}

TEST_F(SwitchProgressTrackerTest, ASecondRequestAbortsTheOpenSwitch) {
  tracker_->receivedUserSwitchRequest(kRequested, kLeft, 1);
  run();
  const auto firstID = tracker_->snapshot().switchID;
  tracker_->receivedUserSwitchRequest(kOther, kLeft, 1);
  run();
  const auto secondID = tracker_->snapshot().switchID;
  ASSERT_TRUE(firstID && secondID);
  EXPECT_NE(*firstID, *secondID);
  ASSERT_EQ(first_->calls.size(), 4u);
  EXPECT_EQ(first_->calls[1].what, "abort");
  EXPECT_EQ(first_->calls[1].switchID, firstID);
  EXPECT_EQ(first_->calls[2].progress, 0u);
  EXPECT_EQ(first_->calls[2].switchID, firstID);
  EXPECT_EQ(first_->calls[2].target, kRequested);
  EXPECT_EQ(first_->calls[3].progress, 1u);
  EXPECT_EQ(first_->calls[3].switchID, secondID);
  EXPECT_EQ(first_->calls[3].target, kOther);
  EXPECT_EQ(switchMetrics().size(), 1u);
}

TEST_F(SwitchProgressTrackerTest, TheLinkMayConnectBeforeTheDeviceListChanges) {
  tracker_->receivedUserSwitchRequest(kRequested, kLeft, 0);
  tracker_->calledRVXSwitchWithDeviceID(kRequested);
  tracker_->receivedRVXConnectedNotification(kRequested);
  tracker_->receivedRVXSwitchCompletion();
  tracker_->receivedRVXDevicesChangedNotification(kRequested);
  run();
  EXPECT_EQ(tracker_->snapshot().progress, ZRSwitchProgressPendingUnlock);
  tracker_->setFirstUnlocked();
  run();
  EXPECT_EQ(first_->progressChanges(), (std::vector<std::uint64_t>{1, 2, 4, 5}));
}

TEST_F(SwitchProgressTrackerTest, OtherDevicesAndOtherStatesChangeNothing) {
  tracker_->receivedUserSwitchRequest(kRequested, kLeft, 0);
  tracker_->calledRVXSwitchWithDeviceID(kOther);
  tracker_->receivedRVXSwitchCompletion();  // not switching yet
  run();
  EXPECT_EQ(tracker_->snapshot().progress, ZRSwitchProgressStartingSwitch);
  tracker_->calledRVXSwitchWithDeviceID(kRequested);
  tracker_->calledRVXSwitchWithDeviceID(kRequested);
  tracker_->receivedRVXDevicesChangedNotification(kOther);
  tracker_->receivedRVXConnectedNotification(kOther);
  tracker_->initialSyncDidCompleteForPairingIdentifier(kRequested);
  run();
  EXPECT_EQ(first_->progressChanges(), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(tracker_->snapshot().eventLog.size(), 2u);
}

TEST_F(SwitchProgressTrackerTest, NoStepIsReportedWhileNoSwitchIsOpen) {
  // A finished switch leaves its flags set in a naive tracker; a late notification for the
  // same device must not bring up a phantom step.
  tracker_->setFirstUnlocked();
  tracker_->receivedUserSwitchRequest(kRequested, kLeft, 0);
  tracker_->calledRVXSwitchWithDeviceID(kRequested);
  tracker_->receivedRVXConnectedNotification(kRequested);
  tracker_->receivedRVXSwitchCompletion();
  tracker_->receivedRVXDevicesChangedNotification(kRequested);
  tracker_->receivedCompatibilityStateNormalNotification(kRequested);
  tracker_->initialSyncDidCompleteForPairingIdentifier(kRequested);
  run();
  ASSERT_EQ(tracker_->snapshot().progress, ZRSwitchProgressIdle);
  first_->calls.clear();

  tracker_->receivedCompatibilityStateNormalNotification(kRequested);
  tracker_->calledRVXSwitchWithDeviceID(kRequested);
  tracker_->receivedRVXConnectedNotification(kRequested);
  tracker_->setFirstUnlocked();
  run();
  EXPECT_TRUE(first_->calls.empty());
  EXPECT_EQ(switchMetrics().size(), 1u);
}

TEST_F(SwitchProgressTrackerTest, AnObserverThatGoesAwayOrIsRemovedHearsNoMore) {
  second_.reset();
  tracker_->removeObserver(first_);
  auto third = std::make_shared<RecordingObserver>();
  tracker_->addObserver(third, registryQueue_);
  tracker_->addObserver(third, registryQueue_);
  tracker_->receivedUserSwitchRequest(kRequested, kLeft, 0);
  run();
  EXPECT_TRUE(first_->calls.empty());
  EXPECT_EQ(third->progressChanges(), (std::vector<std::uint64_t>{1}));
}

}  // namespace
}  // namespace switch_progress_tracker_test
}  // namespace quellind::testing
