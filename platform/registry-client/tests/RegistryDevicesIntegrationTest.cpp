// What the sync daemons ask of the registry client, against a real quellind on a private
// bus: the wait for the pairing store returns once the registry has one, the active paired
// device and the device of a link device are the registry's, and observers hear each
// change of what they watch once.
#include <signal.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "platform/base/UserDefaults.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry-client/ZRVersions.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedForSync.h"

namespace registry_devices_integration {
namespace {

using namespace platform::registry;
using platform::Uuid;
using platform::Value;
namespace fs = std::filesystem;
using quellind::testing::eventually;

const Uuid kWatch = *Uuid::parse("3C1D2E4F-5A6B-4C7D-8E9F-0A1B2C3D4E01");
const Uuid kWatchRadio = *Uuid::parse("3C1D2E4F-5A6B-4C7D-8E9F-0A1B2C3D4E02");
const Uuid kOther = *Uuid::parse("3C1D2E4F-5A6B-4C7D-8E9F-0A1B2C3D4E03");

struct Change {
  std::string property;
  std::optional<Value> from;
  Value to;
};

class Recorder : public ZRDevicePropertyObserver, public ZRPairingObserver {
 public:
  void devicePropertyDidChange(const std::shared_ptr<ZRMutableDevice>& device, const std::string& property,
                               const std::optional<Value>& fromValue) override {
    std::lock_guard lock(mutex);
    changes.push_back({property, fromValue, device->property(property).valueOrNull()});
    versions.push_back(ZRBrelixVersionForRemoteDevice(*device));
  }
  void deviceDidPair(const std::shared_ptr<ZRMutableDevice>& device) override {
    std::lock_guard lock(mutex);
    paired.push_back(*device->pairingID());
  }
  void deviceDidUnpair(const Uuid& pairingID) override {
    std::lock_guard lock(mutex);
    unpaired.push_back(pairingID);
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return changes.size();
  }
  std::mutex mutex;
  std::vector<Change> changes;
  std::vector<ZRPackedVersion> versions;
  std::vector<Uuid> paired, unpaired;
};

class RegistryDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("registry-client-devices-" + Uuid::random().string());
    fs::create_directories(root_);
    bus_.emplace(root_.string());
    ASSERT_TRUE(bus_->start().ok());
    // The registry's sync advisor leaves the test's pairings alone.
    auto& defaults = platform::UserDefaults::shared();
    ASSERT_TRUE(defaults.setAppValue("blockSyncTestMode", Value(true), "com.orvek.VeskRegistry").ok());
    ASSERT_TRUE(defaults.synchronize("com.orvek.VeskRegistry").ok());
    registry_ = ZRPairedDeviceRegistry::create();
  }
  void TearDown() override {
    registry_.reset();
    if (bus_) bus_->stopAndWaitForServices();
    bus_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void apply(const Uuid& id, ZRDevicePropertyDiffs properties) {
    properties[ZRDevicePropertyPairingID] = ZRDevicePropertyDiffType::set(Value(id));
    auto diff = ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
        {{id, ZRDeviceDiffType::set(std::move(properties))}});
    const Value archive = encodeDiff(diff);
    ASSERT_TRUE(archive.asData());
    auto applied = registry_->privateService().call(ZRPrivateService::kApplyDiff, *archive.asData());
    ASSERT_TRUE(applied.ok()) << applied.error().description();
  }
  // The watch paired and active; with no store path, the store is yet to come.
  void pairWatch(const std::string& store) {
    ZRDevicePropertyDiffs properties = ZRMutableDevice::diffsToPair(true, platform::Date::now());
    auto active = ZRMutableDevice::diffsToActivate(true, platform::Date::now());
    properties.insert(active.begin(), active.end());
    properties[ZRDevicePropertyBluetoothIdentifier] = ZRDevicePropertyDiffType::set(Value(kWatchRadio));
    if (!store.empty()) properties[ZRDevicePropertyLocalPairingDataStorePath] = ZRDevicePropertyDiffType::set(Value(store));
    apply(kWatch, std::move(properties));
  }
  fs::path root_;
  std::optional<platform::ipc::testing::PrivateBus> bus_;
  std::shared_ptr<ZRPairedDeviceRegistry> registry_;
};

TEST_F(RegistryDevicesTest, TheWaitForThePairingStoreReturnsOnlyOnceTheRegistryHasOne) {
  ASSERT_TRUE(registry_->getDeviceCollection().ok());
  EXPECT_FALSE(registry_->pairingStorePath().value());
  EXPECT_FALSE(registry_->getActivePairedDevice().value());

  // A daemon that starts before the pairing: a client of its own, as in its own process.
  auto waiter = ZRPairedDeviceRegistry::create();
  std::promise<std::pair<std::string, Uuid>> found;
  auto future = found.get_future();
  std::thread waiting([&] {
    int calls = 0;
    waiter->waitForPairingStorePathPairingID([&](const std::string& path, const Uuid& id) {
      if (++calls == 1) found.set_value({path, id});
    });
  });
  // An active device without a store, or one paired but inactive, is not what it waits
  // for. The watch is active before the other is paired: with a paired device and none
  // active, quellind makes one active itself, and that switch would race the watch's.
  pairWatch("");
  apply(kOther, ZRMutableDevice::diffsToPair(true, platform::Date::now()));
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  const std::string store = (root_ / "pairings" / kWatch.string()).string();
  apply(kWatch, {{ZRDevicePropertyLocalPairingDataStorePath, ZRDevicePropertyDiffType::set(Value(store))}});
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  waiting.join();
  const auto [path, id] = future.get();
  EXPECT_EQ(path, store);
  EXPECT_EQ(id, kWatch);

  auto active = registry_->getActivePairedDevice();
  ASSERT_TRUE(active.ok() && active.value());
  EXPECT_EQ(active.value()->pairingID(), kWatch);
  EXPECT_EQ(registry_->pairingStorePath().value(), store);
  auto all = registry_->getAllDevices();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all.value().size(), 2u);
  for (const auto& device : all.value()) EXPECT_EQ(device->isActive(), device->pairingID() == kWatch);

  // The link's device is the registry's record with its Bluetooth identifier.
  platform::messaging::RVXDevice::Fields fields;
  fields.nsuuid = kWatchRadio;
  fields.uniqueID = "link-device-1";
  auto matched = registry_->deviceForRVXDevice(platform::messaging::RVXDevice(fields));
  ASSERT_TRUE(matched.ok() && matched.value());
  EXPECT_EQ(matched.value()->pairingID(), kWatch);
  fields.nsuuid = Uuid::random();
  EXPECT_FALSE(registry_->deviceForRVXDevice(platform::messaging::RVXDevice(fields)).value());
  fields.nsuuid.reset();
  EXPECT_FALSE(registry_->deviceForRVXDevice(platform::messaging::RVXDevice(fields)).value());
}

TEST_F(RegistryDevicesTest, ObserversHearEachChangeOfWhatTheyWatchOnceAndNothingElse) {
  pairWatch((root_ / "pairings" / kWatch.string()).string());
  // The observers' own client, as a daemon has, apart from the one that makes the changes.
  auto observing = ZRPairedDeviceRegistry::create();
  auto recorder = std::make_shared<Recorder>();
  ASSERT_TRUE(observing->addPropertyObserver(kWatch, recorder, {ZRDevicePropertySystemBuildVersion,
                                                                ZRDevicePropertySystemVersion}).ok());
  ASSERT_TRUE(observing->addPairingObserver(recorder).ok());

  apply(kWatch, {{ZRDevicePropertyName, ZRDevicePropertyDiffType::set(Value("Renamed"))}});
  apply(kWatch, {{ZRDevicePropertySystemName, ZRDevicePropertyDiffType::set(Value("Wrist OS"))},
                 {ZRDevicePropertySystemVersion, ZRDevicePropertyDiffType::set(Value("4.1"))}});
  // Each change is waited for, so that no two of them arrive in one catch-up.
  ASSERT_TRUE(eventually([&] { return recorder->count() >= 1; }));
  apply(kWatch, {{ZRDevicePropertySystemVersion, ZRDevicePropertyDiffType::set(Value("5.0.2"))},
                 {ZRDevicePropertySystemBuildVersion, ZRDevicePropertyDiffType::set(Value("22A100"))}});
  ASSERT_TRUE(eventually([&] { return recorder->count() >= 3; }));
  apply(kOther, ZRMutableDevice::diffsToPair(true, platform::Date::now()));
  apply(kWatch, ZRMutableDevice::diffsToPair(false, platform::Date::now()));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(recorder->mutex);
    return !recorder->unpaired.empty();
  }));

  std::lock_guard lock(recorder->mutex);
  ASSERT_EQ(recorder->changes.size(), 3u);
  // Changes of one catch-up come in the order of the properties' names.
  EXPECT_EQ(recorder->changes[0].property, ZRDevicePropertySystemVersion);
  EXPECT_FALSE(recorder->changes[0].from);
  EXPECT_EQ(recorder->changes[0].to, Value("4.1"));
  EXPECT_EQ(recorder->versions[0], 0x40100u);
  EXPECT_EQ(recorder->changes[1].property, ZRDevicePropertySystemBuildVersion);
  EXPECT_EQ(recorder->changes[2].property, ZRDevicePropertySystemVersion);
  EXPECT_EQ(recorder->changes[2].from, Value("4.1"));
  EXPECT_EQ(recorder->versions[2], 0x50002u);
  EXPECT_EQ(recorder->paired, std::vector<Uuid>{kOther});
  EXPECT_EQ(recorder->unpaired, std::vector<Uuid>{kWatch});
}

// A registry that ends (asked to, or killed) and is started again by the next request is
// reached by the clients it had, for their requests and for their change notices, however
// its end left their connections.
TEST_F(RegistryDevicesTest, ARegistryThatEndsIsReachedAgainAtItsNextStart) {
  pairWatch((root_ / "pairings" / kWatch.string()).string());
  auto observing = ZRPairedDeviceRegistry::create();
  auto recorder = std::make_shared<Recorder>();
  ASSERT_TRUE(observing->addPropertyObserver(kWatch, recorder, {ZRDevicePropertySystemVersion}).ok());
  std::size_t heard = 0;
  for (int signal : {SIGTERM, SIGKILL}) {
    const pid_t first = quellind::testing::quellindPidFor(platform::files::deviceRoot());
    ASSERT_GT(first, 0) << signal;
    ASSERT_EQ(::kill(first, signal), 0);
    // Gone from the bus too: a request the bus still routes to the dying process is
    // interrupted, as any request in flight when a service ends.
    ASSERT_TRUE(eventually([&] { return quellind::testing::hasEndedAndLeftTheBus(first); })) << signal;
    const std::string version = "7." + std::to_string(signal);
    apply(kWatch, {{ZRDevicePropertySystemVersion, ZRDevicePropertyDiffType::set(Value(version))}});
    ASSERT_TRUE(eventually([&] { return recorder->count() > heard; })) << signal;
    heard = recorder->count();
    auto active = observing->getActivePairedDevice();
    ASSERT_TRUE(active.ok() && active.value()) << signal;
    EXPECT_EQ(active.value()->property(ZRDevicePropertySystemVersion).valueOrNull(), Value(version)) << signal;
    std::lock_guard lock(recorder->mutex);
    EXPECT_EQ(recorder->changes.back().to, Value(version)) << signal;
  }
}

// The link's own device list, with a simulated wrist device paired with the link service
// and recorded in the registry: each daemon finds the registry's record of the device its
// messages come from.
class RegistryLinkDeviceTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void TearDown() override {
    registry_.reset();
    stopAll({&wrist_});
    LinkServiceBusTest::TearDown();
  }
  quellind::testing::Wrist wrist_;
  std::shared_ptr<ZRPairedDeviceRegistry> registry_;
};

TEST_F(RegistryLinkDeviceTest, TheLinksDeviceIsTheRegistrysRecordOfIt) {
  ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "wrist", "--name", "Linkwrist"}))
      << wrist_.process.readyLine();
  const fs::path store = platform::files::deviceRoot() / "pairings" / wrist_.pairingID.string();
  ASSERT_NO_FATAL_FAILURE(
      quellind::testing::pairForSync(registry_, wrist_.pairingID, wrist_.bluetoothID, "Linkwrist", store));
  auto link = std::make_shared<platform::messaging::RVXService>("com.orvek.private.velmet.registryclienttest");
  ASSERT_TRUE(eventually([&] { return !link->devices().empty(); })) << "the link lists no device";
  auto device = registry_->deviceForRVXDevice(*link->devices().front());
  ASSERT_TRUE(device.ok()) << device.error().description();
  ASSERT_TRUE(device.value());
  EXPECT_EQ(device.value()->pairingID(), wrist_.pairingID);
  EXPECT_EQ(device.value()->property(ZRDevicePropertyName).valueOrNull(), Value("Linkwrist"));
}

}  // namespace
}  // namespace registry_devices_integration
