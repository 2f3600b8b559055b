// Real processes on a private bus: quellind, the messaging link service and simulated
// wrist devices. The active device floods the phone with property updates and sends a
// value too large to keep; the history stays bounded on disk and clients far behind
// still catch up. The link service keeps paired devices whose identities are large.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/base/Files.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "tests/integration/IntegrationHelpers.h"

namespace {

using namespace platform::registry;
using platform::Uuid;
using platform::Value;
namespace msg = platform::messaging;

constexpr double kWait = 30.0;
using quellind::testing::applyDiff;
using quellind::testing::switchActiveDevice;
constexpr std::size_t kKeptEntries = 256;  // the daemon's kept history window

using quellind::testing::pairedRecord;
using quellind::testing::Wrist;

std::vector<Uuid> pairedDevices() {
  platform::dispatch::Semaphore done;
  auto devices = std::make_shared<std::vector<Uuid>>();
  msg::RVXLocalPairingGetPairedDevicesWithCompletionBlock(
      [devices, done](const std::vector<Uuid>& list, const std::optional<platform::Error>&) mutable {
        *devices = list;
        done.signal();
      },
      nullptr);
  if (!done.wait(kWait)) return {};
  return *devices;
}

// A wrist device paired with the link service, with its name and system version.
bool startWrist(Wrist& wrist, const std::string& host, const std::string& name, const std::string& osVersion = "1.0") {
  return wrist.startPaired(
      {WRIST_SIM_PATH, "--no-radio", "--host-name", host, "--name", name, "--os-version", osVersion}, kWait);
}

std::shared_ptr<ZRDeviceCollectionHistory> savedHistory() {
  auto data = platform::files::readFile(
      platform::files::devicePath("/var/mobile/Library/DeviceRegistry.state/history.plist"));
  if (!data.ok()) return nullptr;
  auto history = platform::archive::KeyedUnarchiver::unarchiveObject<ZRDeviceCollectionHistory>(data.value(),
                                                                                                ZRHistoryClasses());
  return history.ok() ? history.value() : nullptr;
}

class QuellindFloodTest : public quellind::testing::LinkServiceBusTest {
 protected:

  // One paired wrist device, made the active one.
  void pairAndActivate(const std::string& name = "flooder", const std::string& osVersion = "1.0") {
    ASSERT_TRUE(startWrist(wrist_, "flooder", name, osVersion));
    registry_ = ZRPairedDeviceRegistry::create();
    ASSERT_TRUE(
        applyDiff(*registry_, pairedRecord(wrist_.pairingID, wrist_.bluetoothID, "flooder", true, /*synced=*/true)).ok());
    auto error = switchActiveDevice(*registry_, wrist_.pairingID);
    ASSERT_FALSE(error) << error->description();
  }

  void TearDown() override {
    registry_.reset();
    stopAll({&wrist_, &other_});
    LinkServiceBusTest::TearDown();
  }

  std::optional<Value> propertyNow(const char* key) {
    auto snapshot = registry_->getDeviceCollection();
    if (!snapshot.ok()) return std::nullopt;
    auto record = (*snapshot.value().collection)[wrist_.pairingID];
    return record ? record->property(key).value() : std::nullopt;
  }
  // Polls the daemon (each answer is a client call) until the property is `expected`.
  bool waitFor(const char* key, const Value& expected) {
    return quellind::testing::eventually([&] { return propertyNow(key) == expected; }, kWait);
  }

  Wrist wrist_, other_;
  std::shared_ptr<ZRPairedDeviceRegistry> registry_;
};

// 2,000 updates at once: every one is taken (the last value lands), the daemon keeps
// answering, and the history gains a bounded number of entries, not one per update.
TEST_F(QuellindFloodTest, AFloodOfPropertyUpdatesLandsWithABoundedHistory) {
  pairAndActivate();
  if (HasFatalFailure()) return;
  auto before = registry_->getDeviceCollection();
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(wrist_.command("flood-property 2000 name flood"), "ok sending 2000 updates of name");
  EXPECT_TRUE(waitFor(ZRDevicePropertyName, Value("flood-2000"))) << "the last update never reached the record";
  auto after = registry_->getDeviceCollection();
  ASSERT_TRUE(after.ok());
  EXPECT_LT(after.value().nextIndex - before.value().nextIndex, 500u) << "every update became its own change";
}

// A value larger than the daemon keeps is dropped; the rest of the same update lands.
TEST_F(QuellindFloodTest, AReceivedValueTooLargeToKeepIsDropped) {
  pairAndActivate(std::string(20'000, 'n'), "9.9");
  if (HasFatalFailure()) return;
  EXPECT_EQ(wrist_.command("push-properties").rfind("ok", 0), 0u);
  ASSERT_TRUE(waitFor(ZRDevicePropertySystemVersion, Value("9.9")));
  EXPECT_EQ(propertyNow(ZRDevicePropertyName), Value("flooder"));
  // The large one never made it into the history either.
  auto history = registry_->getChangeHistory();
  ASSERT_TRUE(history.ok());
  if (auto h = history.value()) {
    for (std::uint64_t i = h->firstIndex(); i < h->nextIndex(); ++i) {
      EXPECT_LT((*h)[i]->diff()->description().size(), 20'000u) << "entry " << i;
    }
  }
}

// More changes than the kept window: the file holds the window only, numbering goes on,
// and a client far behind catches up with the whole collection (a record removed while it
// was behind is gone from its copy too).
TEST_F(QuellindFloodTest, TheSavedHistoryIsTrimmedAndAClientFarBehindStillCatchesUp) {
  registry_ = ZRPairedDeviceRegistry::create();
  auto keep = Uuid::random();
  auto gone = Uuid::random();
  auto set = [&](const Uuid& id, const std::string& name) {
    return applyDiff(*registry_,
                     ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
                         {{id, ZRDeviceDiffType::set({{ZRDevicePropertyName, ZRDevicePropertyDiffType::set(Value(name))},
                                                      {ZRDevicePropertyIsArchived,
                                                       ZRDevicePropertyDiffType::set(Value(true))}})}}));
  };
  ASSERT_TRUE(set(keep, "keep").ok());
  ASSERT_TRUE(set(gone, "gone").ok());
  auto behind = ZRPairedDeviceRegistry::create();
  ASSERT_TRUE(behind->getDeviceCollection().ok());
  ASSERT_EQ(behind->localCollection()->count(), 2u);

  ASSERT_TRUE(applyDiff(*registry_, ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
                                        {{gone, ZRDeviceDiffType::remove()}}))
                  .ok());
  for (std::size_t i = 0; i < kKeptEntries + 50; ++i) ASSERT_TRUE(set(keep, "keep-" + std::to_string(i)).ok());

  auto caught = behind->catchUp();
  ASSERT_TRUE(caught.ok()) << caught.error().description();
  EXPECT_EQ(caught.value()->count(), 1u);
  EXPECT_EQ((*caught.value())[keep]->property(ZRDevicePropertyName).valueOrNull(),
            Value("keep-" + std::to_string(kKeptEntries + 49)));
  auto now = registry_->getDeviceCollection();
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(behind->localIndex(), now.value().nextIndex);

  // On disk: the window only (the save follows within a second), numbered as the daemon.
  std::shared_ptr<ZRDeviceCollectionHistory> saved;
  (void)quellind::testing::eventually(
      [&] {
        saved = savedHistory();
        return saved && saved->nextIndex() >= now.value().nextIndex;
      },
      kWait);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->nextIndex(), now.value().nextIndex);
  EXPECT_LE(saved->entryCount(), kKeptEntries);
  EXPECT_EQ(*saved->deviceCollection(), *now.value().collection);
}

// Two paired devices whose identities make the link service's store larger than 64 KiB:
// the store reads back at the next start and both stay paired.
TEST_F(QuellindFloodTest, TheLinkServiceKeepsPairedDevicesWithLargeIdentitiesAcrossARestart) {
  ASSERT_TRUE(startWrist(wrist_, "large-one", std::string(60'000, 'a')));
  ASSERT_TRUE(startWrist(other_, "large-two", std::string(60'000, 'b')));
  ASSERT_EQ(pairedDevices().size(), 2u);
  EXPECT_EQ(wrist_.process.stop(), 0);
  EXPECT_EQ(other_.process.stop(), 0);
  msg::LinkConnection::setCurrent(nullptr);
  linkd_.stop();
  ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
  msg::LinkConnection::setCurrent(nullptr);
  auto devices = pairedDevices();
  EXPECT_EQ(devices.size(), 2u);
}

}  // namespace
