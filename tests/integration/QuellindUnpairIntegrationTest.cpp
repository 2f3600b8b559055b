// Real processes on a private bus: quellind, the messaging link service, the root helper
// and a simulated wrist device. A client unpairs the paired device: the recovery run
// tells the wrist device, removes the messaging service's pairing and the pairing store,
// and the record leaves the collection; a refused unpair is kept, and a run cut short by
// kill -9 goes on at the next start. quellind logs to <root>/var/log/quellind.log.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "tests/integration/IntegrationHelpers.h"

namespace quellind_unpair_test {
namespace {

using namespace platform::registry;
using platform::Uuid;
using platform::Value;
namespace fs = std::filesystem;
namespace files = platform::files;
namespace msg = platform::messaging;
using quellind::testing::await;
using quellind::testing::kIntegrationWait;
using quellind::testing::applyDiff;
using quellind::testing::switchActiveDevice;
using quellind::testing::pairedRecord;
using quellind::testing::Wrist;

constexpr const char* kClassD = "com.orvek.private.velmet.bluetoothregistry";

using quellind::testing::eventually;

class QuellindUnpairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quellind-unpair-" + Uuid::random().string());
    fs::create_directories(root_);
    setenv("LOG_FILE", "1", 1);
    startBus();
    ASSERT_TRUE(wrist_.startPaired({WRIST_SIM_PATH, "--no-radio", "--host-name", "orlem", "--name", "Orlem"}))
        << "ready: " << wrist_.process.readyLine() << " running " << wrist_.process.running();
    auto applied = applyDiff(*registry_, pairedRecord(wrist_.pairingID, wrist_.bluetoothID, "Orlem"));
    ASSERT_TRUE(applied.ok()) << applied.error().description();
    // The switch gives the paired record its slot, with the steps that undo it.
    auto switched = switchActiveDevice(*registry_, wrist_.pairingID);
    ASSERT_FALSE(switched) << switched->description();
    fs::create_directories(pairingStore());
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
    ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
    registry_ = ZRPairedDeviceRegistry::create();
  }
  void stopBus() {
    registry_.reset();
    msg::LinkConnection::setCurrent(nullptr);
    if (linkd_.running()) linkd_.stop();
    if (bus_) bus_->stopAndWaitForServices();
    bus_.reset();
  }

  std::optional<platform::Error> unpair(const Uuid& pairingID) {
    auto answer = registry_->service().call(ZRPublicService::kUnpair, pairingID, ZROptions());
    if (answer.ok()) return std::nullopt;
    return answer.error();
  }
  // Whether the daemon holds the record; nothing while it does not answer.
  std::optional<bool> recordPresent() {
    auto collection = registry_->getDeviceCollection();
    if (!collection.ok()) return std::nullopt;
    return (*collection.value().collection)[wrist_.pairingID] != nullptr;
  }
  bool linkHoldsDevice() {
    std::vector<Uuid> devices;
    platform::dispatch::Semaphore done;
    msg::RVXLocalPairingGetPairedDevicesWithCompletionBlock(
        [&](const std::vector<Uuid>& list, const std::optional<platform::Error>&) {
          devices = list;
          done.signal();
        },
        nullptr);
    if (!done.wait(kIntegrationWait)) ADD_FAILURE() << "the link service did not answer";
    return std::find(devices.begin(), devices.end(), wrist_.bluetoothID) != devices.end();
  }
  std::size_t wristLogCount(const std::string& text) const { return logCount(text, "wrist-sim"); }
  std::size_t logCount(const std::string& text, const std::string& process = "quellind") const {
    auto data = files::readFile(root_ / "var/log" / (process + ".log"));
    std::string all = data.ok() ? std::string(data->begin(), data->end()) : std::string();
    std::size_t count = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }
  fs::path stateDirectory() const { return root_ / "var/mobile/Library/DeviceRegistry.state"; }
  fs::path pairingStore() const { return root_ / "var/mobile/Library/DeviceRegistry" / wrist_.pairingID.string(); }
  fs::path recoveryFile() const { return stateDirectory() / ("recoveryManager-" + wrist_.pairingID.string() + ".plist"); }
  std::string recoveryFileText() const {
    auto data = files::readFile(recoveryFile());
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }
  pid_t quellindPid() const { return quellind::testing::quellindPidFor(root_); }

  fs::path root_;
  std::optional<platform::ipc::testing::PrivateBus> bus_;
  platform::testing::ChildProcess linkd_;
  std::shared_ptr<ZRPairedDeviceRegistry> registry_;
  Wrist wrist_;
};

TEST_F(QuellindUnpairTest, UnpairRunsEveryStepToTheEndAndTheRecordLeaves) {
  auto error = unpair(wrist_.pairingID);
  ASSERT_FALSE(error) << error->description();
  ASSERT_TRUE(eventually([&] { return recordPresent() == false; })) << "the record never left the collection";

  auto heard = wrist_.command("unpair-requests");
  EXPECT_EQ(heard.rfind("ok 1 name=", 0), 0u) << heard;
  EXPECT_NE(heard.find("obliterate=1 brick=0 code=none"), std::string::npos) << heard;
  EXPECT_FALSE(linkHoldsDevice()) << "the messaging service still pairs the device";
  EXPECT_FALSE(fs::exists(pairingStore())) << "the root helper did not delete the pairing store";
  EXPECT_FALSE(fs::exists(recoveryFile()));
  EXPECT_GE(logCount("ZRRecovery: step completed: ZRRecoveryStepUnpairBluetooth"), 1u);
  EXPECT_EQ(logCount("did not finish"), 0u);
}

TEST_F(QuellindUnpairTest, UnknownDeviceIsRefusedWithoutARecoveryFile) {
  const Uuid stranger = Uuid::random();
  auto error = unpair(stranger);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), 4);
  EXPECT_FALSE(fs::exists(stateDirectory() / ("recoveryManager-" + stranger.string() + ".plist")));
}

TEST_F(QuellindUnpairTest, RefusedUnpairIsReportedAndItsStepsAreKept) {
  ASSERT_EQ(wrist_.command(std::string("refuse ") + kClassD).rfind("ok", 0), 0u);
  auto error = unpair(wrist_.pairingID);
  ASSERT_FALSE(error) << error->description();
  ASSERT_TRUE(eventually([&] { return logCount("did not finish") > 0; })) << "the run was not reported as unfinished";

  EXPECT_EQ(recordPresent(), true) << "the device was dropped although the wrist device never heard of the unpair";
  EXPECT_TRUE(linkHoldsDevice()) << "the link the next attempt needs is gone";
  // The report and the file's last write come from different steps' ends: the file is read
  // once the finished step has left it, which it must do.
  std::string kept;
  EXPECT_TRUE(eventually([&] {
    kept = recoveryFileText();
    return kept.find("ZRRecoveryStepDeletePairingStore") == std::string::npos;
  })) << "the steps that did finish are gone: " << kept;
  EXPECT_NE(kept.find("ZRRecoveryStepRemoteUnpair"), std::string::npos);
  EXPECT_NE(kept.find("ZRRecoveryStepUnpairBluetooth"), std::string::npos);
}

TEST_F(QuellindUnpairTest, RunCutShortByAKillGoesOnAtTheNextStart) {
  ASSERT_EQ(wrist_.command(std::string("answer silent ") + kClassD).rfind("ok", 0), 0u);
  auto error = unpair(wrist_.pairingID);
  ASSERT_FALSE(error) << error->description();
  ASSERT_TRUE(eventually([&] { return logCount("ZRRecovery: Unpair message sent") > 0; }));
  // The wrist device has dropped the message: the run waits on it with the running step
  // still to do, and that is what a kill leaves on disk.
  ASSERT_TRUE(eventually([&] { return wristLogCount("Not answering") > 0; }));
  std::string left = recoveryFileText();
  EXPECT_NE(left.find("ZRRecoveryStepRemoteUnpair"), std::string::npos) << "the running step is still to do";
  EXPECT_NE(left.find("isRecovering"), std::string::npos);

  // Answering from now on: whichever quellind starts next (a client of the bus such as
  // gorvand or the link service may start it the moment this one is gone) resumes the run
  // and sends the step again.
  ASSERT_EQ(wrist_.command(std::string("answer normal ") + kClassD).rfind("ok", 0), 0u);
  pid_t pid = quellindPid();
  ASSERT_NE(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return quellindPid() != pid; }));
  EXPECT_TRUE(eventually([&] { return recordPresent() == false; }, 2 * kIntegrationWait)) << "the run was not resumed";
  EXPECT_FALSE(linkHoldsDevice());
  EXPECT_FALSE(fs::exists(recoveryFile()));
}

// The companion app cannot be removed while a watch is paired: quellind, started with a
// paired watch, has the app catalogue forbid it, and allows it again once the watch is gone.
TEST_F(QuellindUnpairTest, TheCompanionAppIsNotRemovableWhileAWatchIsPaired) {
  namespace cat = platform::appcatalog;
  const fs::path bundle = root_ / "source/Vazuda.app";
  fs::create_directories(bundle);
  std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                          "<key>CFBundleIdentifier</key><string>com.orvek.Vazuda</string></dict></plist>";
  ASSERT_TRUE(cat::LSApplicationCatalog::registerBundle(bundle).ok());
  auto removable = [] {
    auto proxy = cat::LSApplicationCatalog::applicationProxyForIdentifier("com.orvek.Vazuda");
    return proxy ? std::optional<bool>(proxy->isDeletable) : std::nullopt;
  };
  ASSERT_EQ(removable(), true);

  // The next quellind starts with the paired watch on record.
  pid_t pid = quellindPid();
  ASSERT_NE(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return quellindPid() != pid && recordPresent() == true; }));
  ASSERT_TRUE(eventually([&] { return removable() == false; })) << "removable with a watch paired";

  auto error = unpair(wrist_.pairingID);
  ASSERT_FALSE(error) << error->description();
  ASSERT_TRUE(eventually([&] { return recordPresent() == false; }));
  EXPECT_TRUE(eventually([&] { return removable() == true; })) << "still not removable with no watch paired";
}

}  // namespace
}  // namespace quellind_unpair_test
