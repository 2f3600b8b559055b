// Fakes of the daemon, the migrator and the assertion manager for the recovery and
// migration tests, and a fixture with a manual clock and a fresh device root.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/recovery/ZRRecoveryInterfaces.h"
#include "daemons/registry/core/seams/ZRLeastSeams.h"
#include "daemons/registry/core/recovery/ZRStepRecoveryManager.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing {

namespace reg = platform::registry;
using platform::Uuid;

inline const Uuid kWatchA = *Uuid::parse("11111111-1111-4111-8111-111111111111");
inline const Uuid kWatchB = *Uuid::parse("22222222-2222-4222-8222-222222222222");
inline const Uuid kBluetoothB = *Uuid::parse("22222222-B700-4222-8222-2222222222B2");
inline const Uuid kBluetoothC = *Uuid::parse("33333333-B700-4333-8333-3333333333B3");
inline const Uuid kWatchC = *Uuid::parse("33333333-3333-4333-8333-333333333333");

class FakeAssertions final : public ZRLeastAssertions {
 public:
  bool hasActiveAssertion() const override { return !held.empty(); }
  std::string takeAssertionForPairingID(const Uuid& pairingID, std::int64_t pid, const std::string& name) override {
    std::string id = "assertion-" + std::to_string(++counter) + "-" + pairingID.string() + "-" +
                     std::to_string(pid) + "-" + name;
    held.push_back(id);
    return id;
  }
  void releaseAssertionWithIdentifier(const std::string& identifier) override { std::erase(held, identifier); }
  void releaseAllAssertions() override {
    ++releaseAllCalls;
    held.clear();
  }

  std::vector<std::string> held;
  int counter = 0;
  int releaseAllCalls = 0;
};

class FakeMigrator final : public ZRPhoneMigrator {
 public:
  void beginMigrationToDevice(const Uuid& deviceID, const std::shared_ptr<ZRActiveRecoveryManager>& recoveryManager,
                              const std::shared_ptr<ZRMigrationProgress>& progress, Completion completion) override {
    begun.push_back(deviceID);
    recoveryManagers.push_back(recoveryManager);
    lastProgress = progress;
    completions.push_back(std::move(completion));
  }
  void setMigrationConsent(bool consented, const Uuid& deviceID) override { consents.push_back({consented, deviceID}); }
  void setPasscode(const std::optional<std::string>& passcode) override { passcodes.push_back(passcode); }
  std::optional<std::string> lastMigrationRequestPhoneName() override { return phoneName; }
  void migrationCompletionRequestReceivedWithStatus(std::uint64_t status) override { statuses.push_back(status); }

  // Completes the oldest migration still open.
  void complete(const std::optional<platform::Error>& error) {
    ASSERT_FALSE(completions.empty());
    auto completion = std::move(completions.front());
    completions.erase(completions.begin());
    completion(error);
  }

  struct Consent {
    bool consented;
    Uuid deviceID;
  };
  std::vector<Uuid> begun;
  std::vector<std::shared_ptr<ZRActiveRecoveryManager>> recoveryManagers;
  std::shared_ptr<ZRMigrationProgress> lastProgress;
  std::vector<Completion> completions;
  std::vector<Consent> consents;
  std::vector<std::optional<std::string>> passcodes;
  std::vector<std::uint64_t> statuses;
  std::optional<std::string> phoneName;
};

class FakeRecoveryDelegate final : public ZRMigrationRecoveryDelegate {
 public:
  std::shared_ptr<const reg::ZRMutableDeviceCollection> deviceCollection() override { return collection; }
  std::uint64_t statusCode() override { return status; }
  std::shared_ptr<ZRPhoneMigrator> phoneMigrator() override { return migrator; }
  void switchActiveDevice(const Uuid& deviceID, bool force, std::uint64_t switchType,
                          std::function<void(const std::optional<platform::Error>&)> completion) override {
    switches.push_back({deviceID, force, switchType, assertions.held.size()});
    // Switches here complete at once, with the error the test set.
    if (completion) completion(switchError);
  }
  void withActiveDeviceAssertions(const std::function<void(ZRActiveDeviceAssertions&)>& block) override {
    ++assertionHops;
    block(assertions);
  }
  void startRecovery() override { calls.push_back("startRecovery"); }
  std::shared_ptr<ZRSlotRecoveryManager> recoveryManagerForDeviceID(const Uuid& deviceID) override {
    calls.push_back("recoveryManagerFor " + deviceID.string());
    return managerForDevice;
  }
  void lightenUnpair(const std::shared_ptr<ZRSlotRecoveryManager>& manager) override {
    calls.push_back("lightenUnpair");
    EXPECT_EQ(manager, managerForDevice);
    EXPECT_FALSE(manager->isRecoveryRequested()) << "lightened before the unpair is requested";
  }
  void clearNothingNeedsToBeUnpaired() override { calls.push_back("clearNothingNeedsToBeUnpaired"); }
  void unpairIfNeeded() override { calls.push_back("unpairIfNeeded"); }
  bool isKeychainEnabled() override { return keychainEnabled; }
  void submitUlmaroPairingReport(const std::shared_ptr<const reg::ZRMutableDevice>& device) override {
    reportedDevices.push_back(device ? device->pairingID() : std::nullopt);
  }
  void postNotification(const std::string& name) override { notifications.push_back(name); }
  void checkAndDisableStandAloneMode() override { calls.push_back("checkAndDisableStandAloneMode"); }
  std::shared_ptr<ZRActiveRecoveryManager> activeRecoveryManager() override { return activeManager; }
  std::string deviceRegistryStatePath() override { return "/var/mobile/Library/DeviceRegistry.state"; }

  // A record with the given properties (pairing ID set).
  void addRecord(const Uuid& id, reg::ZRDeviceProperties properties) {
    properties.emplace(reg::ZRDevicePropertyPairingID, platform::Value(id));
    reg::ZRDevicePropertyDiffs diffs;
    for (auto& [key, value] : properties) diffs.emplace(key, reg::ZRDevicePropertyDiffType::set(value));
    reg::ZRDeviceDiffs devices;
    devices.emplace(id, reg::ZRDeviceDiffType::set(std::move(diffs)));
    collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  }

  struct Switch {
    Uuid deviceID;
    bool force;
    std::uint64_t type;
    std::size_t assertionsHeld;
  };
  std::shared_ptr<reg::ZRMutableDeviceCollection> collection = reg::ZRMutableDeviceCollection::create();
  std::uint64_t status = 2;
  std::shared_ptr<FakeMigrator> migrator = std::make_shared<FakeMigrator>();
  FakeAssertions assertions;
  int assertionHops = 0;
  std::optional<platform::Error> switchError;
  std::vector<Switch> switches;
  std::vector<std::string> calls;
  std::shared_ptr<ZRSlotRecoveryManager> managerForDevice;
  std::shared_ptr<ZRActiveRecoveryManager> activeManager;
  bool keychainEnabled = true;
  std::vector<std::optional<Uuid>> reportedDevices;
  std::vector<std::string> notifications;
};

// A runner that keeps the hand-over for the test to finish.
class FakeStepRunner final : public ZRRecoveryStepRunner {
 public:
  void runRecoverySteps(const std::optional<Uuid>& deviceID, const std::vector<std::shared_ptr<ZRRecoveryStep>>& steps,
                        Completion completion) override {
    runs.push_back({deviceID, steps});
    pending = std::move(completion);
  }
  struct Run {
    std::optional<Uuid> deviceID;
    std::vector<std::shared_ptr<ZRRecoveryStep>> steps;
  };
  std::vector<Run> runs;
  Completion pending;
};

class RecoveryTest : public ::testing::Test {
 protected:
  std::filesystem::path stateFile(const std::string& name) const {
    return platform::files::devicePath("/var/mobile/Library/DeviceRegistry.state") / name;
  }

  platform::testing::TemporaryDeviceRoot root_{"registry-recovery"};
  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
};

}  // namespace quellind::testing
