// Real processes on a private bus: quellind, the messaging link service, the root helper
// and a simulated wrist device. What a start and an unpair leave of the old pairing: a
// phone restored from its own backup loses the paired watch's sharing folder (the watch
// moves here again, under a new pairing), and an unpair begun with the watch connected
// ends quellind's messaging links with the watch while its recovery runs, then makes
// fresh ones. quellind logs to <root>/var/log/quellind.log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "daemons/registry/protocol/ZRClassAProtocol.h"
#include "daemons/registry/protocol/ZRClassCProtocol.h"
#include "daemons/registry/protocol/ZRClassDProtocol.h"
#include "daemons/registry/protocol/ZRCloudProtocol.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "tests/integration/IntegrationHelpers.h"

namespace quellind_recovery_test {
namespace {

using namespace platform::registry;
using platform::Uuid;
using platform::Value;
namespace fs = std::filesystem;
namespace files = platform::files;
namespace msg = platform::messaging;
using quellind::testing::applyDiff;
using quellind::testing::await;
using quellind::testing::eventually;
using quellind::testing::kIntegrationWait;
using quellind::testing::kSettledLine;
using quellind::testing::pairedRecord;
using quellind::testing::switchActiveDevice;
using quellind::testing::Wrist;

constexpr const char* kMigrationCapability = "119C9267-C24D-4FC3-8FE9-2D394943F2E6";
constexpr const char* kClassD = "com.orvek.private.velmet.bluetoothregistry";

class QuellindRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quellind-recovery-" + Uuid::random().string());
    fs::create_directories(root_);
    setenv("LOG_FILE", "1", 1);
  }
  void TearDown() override {
    if (wrist_.process.running()) wrist_.process.stop();
    stopBus();
    unsetenv("LOG_FILE");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  void startBus() {
    bus_.emplace(root_.string());
    ASSERT_TRUE(bus_->start().ok());
    msg::LinkConnection::setCurrent(nullptr);
    if (!linkd_.running()) {
      ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
    }
    registry_ = ZRPairedDeviceRegistry::create();
  }
  void stopBus() {
    registry_.reset();
    msg::LinkConnection::setCurrent(nullptr);
    if (linkd_.running()) linkd_.stop();
    if (bus_) bus_->stopAndWaitForServices();
    bus_.reset();
  }
  void settle() {
    const auto before = logCount(kSettledLine);
    auto collection = registry_->getDeviceCollection();
    ASSERT_TRUE(collection.ok()) << collection.error().description();
    ASSERT_TRUE(eventually([&] { return logCount(kSettledLine) > before; })) << "quellind never settled";
  }

  std::size_t logCount(const std::string& text, const std::string& process = "quellind") const {
    auto data = files::readFile(root_ / "var/log" / (process + ".log"));
    std::string all = data.ok() ? std::string(data->begin(), data->end()) : std::string();
    std::size_t count = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }
  std::shared_ptr<const ZRMutableDevice> record(const Uuid& pairingID) {
    auto collection = registry_->getDeviceCollection();
    return collection.ok() ? (*collection.value().collection)[pairingID] : nullptr;
  }
  fs::path stateDirectory() const { return root_ / "var/mobile/Library/DeviceRegistry.state"; }
  fs::path pairingStore(const Uuid& pairingID) const {
    return root_ / "var/mobile/Library/DeviceRegistry" / pairingID.string();
  }
  // The services the link service says its clients hold open.
  std::vector<std::string> openServices() {
    std::vector<std::string> services;
    platform::dispatch::Semaphore done;
    msg::RVXGetOpenServicesWithCompletionBlock(
        [&](const std::vector<std::string>& list, const std::optional<platform::Error>&) {
          services = list;
          done.signal();
        },
        nullptr);
    if (!done.wait(kIntegrationWait)) ADD_FAILURE() << "the link service did not answer";
    return services;
  }
  static std::size_t held(const std::vector<std::string>& services, const char* name) {
    return static_cast<std::size_t>(std::count(services.begin(), services.end(), std::string(name)));
  }

  fs::path root_;
  std::optional<platform::ipc::testing::PrivateBus> bus_;
  platform::testing::ChildProcess linkd_;
  std::shared_ptr<ZRPairedDeviceRegistry> registry_;
  Wrist wrist_;
};

// The phone restored from a backup of itself: the watch paired before can move here again,
// so its record stays, counted one migration more, and the sharing folder of the old
// pairing goes (the new pairing's sync must not find the old one's).
TEST_F(QuellindRecoveryTest, ASamePhoneRestoreRemovesTheOldPairingsSharingFolder) {
  const Uuid pairingID = Uuid::random();
  const Uuid bluetoothID = Uuid::random();
  startBus();
  settle();
  ASSERT_FALSE(await([&](auto done) { msg::RVXLocalPairingAddPairedDevice(bluetoothID, done, nullptr); }));
  ASSERT_FALSE(await([&](auto done) { msg::RVXLocalPairingSetupCompletedForPairedDevice(bluetoothID, done, nullptr); }));
  ZRDevicePropertyDiffs migratable;
  migratable[ZRDevicePropertyCapabilities] =
      ZRDevicePropertyDiffType::set(Value(platform::Array{Value(*Uuid::parse(kMigrationCapability))}));
  migratable[ZRDevicePropertyMigrationKeyRevision] = ZRDevicePropertyDiffType::set(Value(std::int64_t{1}));
  migratable[ZRDevicePropertyLocalPairingDataStorePath] =
      ZRDevicePropertyDiffType::set(Value(pairingStore(pairingID).string()));
  ASSERT_TRUE(applyDiff(*registry_, pairedRecord(pairingID, bluetoothID, "Marlow")).ok());
  ASSERT_TRUE(applyDiff(*registry_, ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
                                        {{pairingID, ZRDeviceDiffType::set(std::move(migratable), ZRChangeTypeUpdate)}}))
                  .ok());
  ASSERT_TRUE(eventually([&] { return files::fileExists(stateDirectory() / "ClassAFile.txt"); }))
      << "the first unlock never marked the phone";
  ASSERT_TRUE(eventually([&] { return files::fileExists(stateDirectory() / "UDIDChangeTracker.plist"); }));
  stopBus();

  // What the restore brings: the backup service's restore date, and the old pairing's
  // sharing folder with something in it.
  const fs::path sharing = pairingStore(pairingID) / "com.orvek.sharing";
  fs::create_directories(sharing);
  std::ofstream(sharing / "shared.plist") << "old pairing";
  setenv("DEVICE_ROOT", root_.c_str(), 1);
  auto& defaults = platform::UserDefaults::shared();
  bool stored = defaults
                    .setAppValue("RestoreInfo",
                                 Value(platform::Dictionary{{"RestoreDate", Value(platform::Date::now())}}),
                                 "com.orvek.Archivane")
                    .ok() &&
                defaults.synchronize("com.orvek.Archivane");
  unsetenv("DEVICE_ROOT");
  ASSERT_TRUE(stored);

  startBus();
  settle();
  ASSERT_TRUE(eventually([&] { return logCount("Same phone migration. Displaying alert.") > 0; }))
      << "the start did not take the phone for one restored from its own backup";
  EXPECT_FALSE(fs::exists(sharing)) << "the old pairing's sharing folder is still there";
  EXPECT_TRUE(fs::exists(pairingStore(pairingID))) << "more than the sharing folder went";
  auto kept = record(pairingID);
  ASSERT_TRUE(kept) << "the watch that can move here again was dropped";
  EXPECT_EQ(kept->property(ZRDevicePropertyMigrationCount).valueOrNull(), Value(std::int64_t{1}));
}

// The paired, connected watch in a phone whose links are open.
class QuellindRecoveryLinksTest : public QuellindRecoveryTest {
 protected:
  void SetUp() override {
    QuellindRecoveryTest::SetUp();
    startBus();
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "tamsin", "--name", "Tamsin"}))
        << "ready: " << wrist_.process.readyLine();
    ASSERT_TRUE(applyDiff(*registry_, pairedRecord(wrist_.pairingID, wrist_.bluetoothID, "Tamsin")).ok());
    auto switched = switchActiveDevice(*registry_, wrist_.pairingID);
    ASSERT_FALSE(switched) << switched->description();
    ASSERT_TRUE(eventually([&] { return allLinksHeld(openServices()); })) << "quellind never opened its links";
  }
  std::optional<platform::Error> unpair() {
    auto answer = registry_->service().call(ZRPublicService::kUnpair, wrist_.pairingID, ZROptions());
    if (answer.ok()) return std::nullopt;
    return answer.error();
  }
  static constexpr const char* kLinks[] = {registry::protocol::ZRCloudProtocol::kServiceName,
                                           registry::protocol::ZRClassAProtocol::kServiceName,
                                           registry::protocol::ZRClassCProtocol::kServiceName};
  static bool allLinksHeld(const std::vector<std::string>& open) {
    return std::all_of(std::begin(kLinks), std::end(kLinks), [&](const char* name) { return held(open, name) == 1; });
  }
  static bool noLinkHeld(const std::vector<std::string>& open) {
    return std::none_of(std::begin(kLinks), std::end(kLinks), [&](const char* name) { return held(open, name) > 0; });
  }
};

// While the recovery runs (held here on the wrist's answer, which never comes) quellind
// holds none of the links of the device being unpaired: the recovery's own class-D
// connection is the one that reaches the wrist.
TEST_F(QuellindRecoveryLinksTest, WhileTheRecoveryRunsQuellindHoldsNoLinkOfTheDevice) {
  ASSERT_EQ(wrist_.command(std::string("answer silent ") + kClassD).rfind("ok", 0), 0u);
  auto error = unpair();
  ASSERT_FALSE(error) << error->description();
  ASSERT_TRUE(eventually([&] { return logCount("Not answering", "wrist-sim") > 0; }));
  std::vector<std::string> during;
  EXPECT_TRUE(eventually([&] { return noLinkHeld(during = openServices()); }))
      << "quellind still holds a link of the device being unpaired";
  EXPECT_GE(held(during, kClassD), 1u) << "the recovery's own connection to the wrist is gone";
  EXPECT_GE(logCount("tearDownForRecovery"), 1u);
  EXPECT_GE(logCount("forceEndDiscovery"), 1u);
}

// Once the run is over the machine the recovery's end installs gets links of its own.
TEST_F(QuellindRecoveryLinksTest, AfterTheRecoveryTheNextMachineGetsFreshLinks) {
  auto error = unpair();
  ASSERT_FALSE(error) << error->description();
  ASSERT_TRUE(eventually([&] { return record(wrist_.pairingID) == nullptr; })) << "the unpair never ended";
  EXPECT_EQ(logCount("Messaging links invalidated"), 1u);
  EXPECT_TRUE(eventually([&] { return allLinksHeld(openServices()); })) << "the fresh machine got no links";
}

}  // namespace
}  // namespace quellind_recovery_test
