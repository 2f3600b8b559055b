#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "daemons/registry/core/badge/ZRVazudaBadger.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing {
namespace vazuda_badger_test {
namespace {

namespace reg = platform::registry;
using platform::Uuid;
using platform::Value;

const Uuid kWatch = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kOther = *Uuid::parse("22222222-2222-4222-8222-222222222222");

class FakeAccessor final : public ZRSyncedDomainAccessor {
 public:
  FakeAccessor(Uuid pairingID, std::map<Uuid, bool>& keys) : pairingID_(pairingID), keys_(keys) {}
  const Uuid& pairingID() const override { return pairingID_; }
  void synchronize() override {}
  bool boolForKey(const std::string& key) override {
    auto it = keys_.find(pairingID_);
    return key == kZRBadgedForSoftwareUpdateKey && it != keys_.end() && it->second;
  }

 private:
  Uuid pairingID_;
  std::map<Uuid, bool>& keys_;
};

class FakePlatform final : public ZRVazudaBadgerPlatform {
 public:
  void setBadgeValue(std::int64_t value, const std::string& bundleID) override {
    EXPECT_EQ(bundleID, "com.orvek.Vazuda");
    badges.push_back(value);
  }
  std::shared_ptr<ZRSyncedDomainAccessor> makeDomainAccessor(const std::string& domain, const Uuid& pairingID,
                                                             const std::string&) override {
    EXPECT_EQ(domain, "com.orvek.Vazuda");
    accessorsMade.push_back(pairingID);
    if (failAccessor) return nullptr;
    return std::make_shared<FakeAccessor>(pairingID, keys);
  }
  std::vector<std::int64_t> badges;
  std::vector<Uuid> accessorsMade;
  std::map<Uuid, bool> keys;
  bool failAccessor = false;
};

class VazudaBadgerTest : public ::testing::Test {
 protected:
  void setDevice(const Uuid& id, bool active, bool paired, std::uint64_t state, bool storePath = true) {
    reg::ZRDevicePropertyDiffs properties;
    properties.emplace(reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(Value(id)));
    properties.emplace(reg::ZRDevicePropertyIsActive, reg::ZRDevicePropertyDiffType::set(Value(active)));
    properties.emplace(reg::ZRDevicePropertyIsPaired, reg::ZRDevicePropertyDiffType::set(Value(paired)));
    properties.emplace(reg::ZRDevicePropertyCompatibilityState, reg::ZRDevicePropertyDiffType::set(Value(state)));
    properties.emplace(reg::ZRDevicePropertyLocalPairingDataStorePath,
                       storePath ? reg::ZRDevicePropertyDiffType::set(Value("/var/mobile/Library/Pairing/" + id.string()))
                                 : reg::ZRDevicePropertyDiffType::remove());
    reg::ZRDeviceDiffs devices;
    devices.emplace(id, reg::ZRDeviceDiffType::set(std::move(properties)));
    onQueue([&] {
      history_->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
    });
  }
  void onQueue(const std::function<void()>& work) {
    queue_->async(work);
    clock_.runUntilIdle();
  }
  std::int64_t badge() const { return platform_->badges.empty() ? -1 : platform_->badges.back(); }

  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("registry");
  std::shared_ptr<reg::ZRDeviceCollectionHistory> history_ = reg::ZRDeviceCollectionHistory::create();
  std::shared_ptr<FakePlatform> platform_ = std::make_shared<FakePlatform>();
  std::shared_ptr<ZRSwitchProgressTracker> tracker_ = ZRSwitchProgressTracker::create();
  std::shared_ptr<ZRVazudaBadger> badger_ = ZRVazudaBadger::create(queue_, platform_, tracker_);
};

TEST_F(VazudaBadgerTest, TheActiveDevicesStateDecidesTheBadge) {
  onQueue([&] { badger_->setDeviceCollectionHistory(history_); });
  EXPECT_EQ(platform_->badges, std::vector<std::int64_t>{0});  // no active device

  struct Case {
    bool paired;
    std::uint64_t state;
    std::optional<bool> key;
    std::int64_t badge;
  } cases[] = {{true, 2, false, 1},         {false, 2, std::nullopt, 1}, {true, 4, true, 1}, {true, 4, false, 0},
               {true, 4, std::nullopt, 0}, {false, 4, true, 0},         {true, 1, true, 0}, {true, 3, true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    platform_->keys.erase(kWatch);
    if (c.key) platform_->keys[kWatch] = *c.key;
    setDevice(kWatch, true, c.paired, c.state);
    onQueue([&] { badger_->refreshUpdateBadge(); });
    EXPECT_EQ(badge(), c.badge);
  }
  // The accessor of the same pairing is kept.
  EXPECT_EQ(platform_->accessorsMade, std::vector<Uuid>{kWatch});

  setDevice(kWatch, true, true, 4, /*storePath=*/false);
  onQueue([&] { badger_->refreshUpdateBadge(); });
  EXPECT_EQ(badge(), 0);
}

TEST_F(VazudaBadgerTest, CollectionChangesRefreshExceptABecomingPaired) {
  setDevice(kWatch, true, false, 2);
  onQueue([&] { badger_->setDeviceCollectionHistory(history_); });
  EXPECT_EQ(platform_->badges, std::vector<std::int64_t>{1});

  platform_->badges.clear();
  reg::ZRDevicePropertyDiffs paired{{reg::ZRDevicePropertyIsPaired, reg::ZRDevicePropertyDiffType::set(Value(true))}};
  reg::ZRDeviceDiffs devices;
  devices.emplace(kWatch, reg::ZRDeviceDiffType::set(std::move(paired), reg::ZRChangeTypeUpdate));
  onQueue([&] {
    history_->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  });
  EXPECT_TRUE(platform_->badges.empty());

  setDevice(kWatch, true, false, 4);  // unpaired and a new state
  EXPECT_EQ(platform_->badges, std::vector<std::int64_t>{0});

  auto other = reg::ZRDeviceCollectionHistory::create();
  onQueue([&] { badger_->setDeviceCollectionHistory(other); });
  EXPECT_EQ(platform_->badges.size(), 1u);
}

TEST_F(VazudaBadgerTest, ASwitchClearsTheBadgeAndConnectingWorksItOutForTheNewDevice) {
  platform_->keys[kOther] = true;
  setDevice(kWatch, true, true, 2);
  onQueue([&] { badger_->setDeviceCollectionHistory(history_); });
  EXPECT_EQ(badge(), 1);

  tracker_->receivedUserSwitchRequest(kOther, kWatch, 0);
  clock_.runUntilIdle();
  EXPECT_EQ(badge(), 0);

  setDevice(kWatch, false, true, 4);
  setDevice(kOther, true, true, 4);
  platform_->badges.clear();
  tracker_->calledRVXSwitchWithDeviceID(kOther);
  tracker_->receivedRVXSwitchCompletion();
  tracker_->receivedRVXDevicesChangedNotification(kOther);
  clock_.runUntilIdle();
  EXPECT_EQ(platform_->badges, std::vector<std::int64_t>{1});
  EXPECT_EQ(platform_->accessorsMade, std::vector<Uuid>{kOther});

  tracker_->receivedUserSwitchRequest(kWatch, kOther, 0);  // aborts the open one
  clock_.runUntilIdle();
  EXPECT_EQ(badge(), 0);
}

TEST_F(VazudaBadgerTest, AnAccessorThatCannotBeMadeClearsTheBadge) {
  platform_->failAccessor = true;
  platform_->keys[kWatch] = true;
  setDevice(kWatch, true, true, 4);
  onQueue([&] { badger_->setDeviceCollectionHistory(history_); });
  EXPECT_EQ(platform_->badges, std::vector<std::int64_t>{0});
}

}  // namespace
}  // namespace vazuda_badger_test
}  // namespace quellind::testing
