#include <gtest/gtest.h>

#include "daemons/registry/core/recovery/ZRRecoverySteps.h"
#include "daemons/registry/core/recovery/ZRStepRecoveryManager.h"
#include "daemons/registry/core/recovery/tests/RecoveryFakes.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/log/CaptureSink.h"

namespace quellind::testing {
namespace {

using platform::Dictionary;
using platform::Value;
namespace files = platform::files;
namespace steps = ZRRecoverySteps;

std::vector<std::string> classNames(const ZRStepRecoveryManager& manager) {
  std::vector<std::string> names;
  for (const auto& step : manager.steps()) names.push_back(step->className());
  return names;
}

class StepRecoveryManagerTest : public RecoveryTest {
 protected:
  std::filesystem::path activeFile() const { return stateFile("recoveryState.bin"); }
  std::shared_ptr<ZRStepRecoveryManager> load(std::shared_ptr<ZRRecoveryStepRunner> runner = nullptr) const {
    return ZRStepRecoveryManager::getManagerWithStatePath(activeFile(), std::move(runner));
  }
  void writeRoot(const Value& root) const {
    auto data = platform::archive::KeyedArchiver::archivedDataWithRootValue(root);
    ASSERT_TRUE(data.ok());
    ASSERT_TRUE(files::createDirectory(activeFile().parent_path(), files::Intermediates::Create).ok());
    ASSERT_TRUE(files::writeAtomically(activeFile(), *data, files::DataProtection::None).ok());
  }
};

TEST_F(StepRecoveryManagerTest, FactoriesNeedTheirDeviceIDAndMakeEqualStepsFromEqualArguments) {
  EXPECT_EQ(steps::backup(std::nullopt), nullptr);
  EXPECT_EQ(steps::deletePairingStore(std::nullopt), nullptr);
  EXPECT_EQ(steps::unpairBluetooth(std::nullopt), nullptr);
  EXPECT_EQ(steps::rvxUnpair(std::nullopt), nullptr);
  EXPECT_EQ(steps::rvxUnpairStartQS(std::nullopt), nullptr);
  EXPECT_EQ(steps::rvxFinalizeQS(std::nullopt), nullptr);
  EXPECT_EQ(steps::remoteUnpair(std::string("Watch"), std::nullopt), nullptr);
  EXPECT_EQ(steps::obliterate(std::nullopt), nullptr);

  auto remote = steps::remoteUnpair(std::string("Watch"), kWatchA);
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->className(), "ZRRecoveryStepRemoteUnpair");
  EXPECT_EQ(*remote, *steps::remoteUnpair(std::string("Watch"), kWatchA));
  EXPECT_FALSE(*remote == *steps::remoteUnpair(std::string("Other"), kWatchA));
  EXPECT_FALSE(*remote == *steps::remoteUnpair(std::nullopt, kWatchA));
  // A step of another class with the same arguments is another step.
  EXPECT_FALSE(*steps::unpairBluetooth(kWatchA) == *steps::rvxUnpair(kWatchA));
  // Options are not part of the identity.
  steps::setObliterationEnabled(*remote);
  EXPECT_EQ(*remote, *steps::remoteUnpair(std::string("Watch"), kWatchA));
}

TEST_F(StepRecoveryManagerTest, AddKeepsOneCopyAndRemoveWorksByEquality) {
  auto manager = load();
  manager->addRecoveryStep(steps::backup(kWatchA));
  manager->addRecoveryStep(steps::disableDaemons());
  manager->addRecoveryStep(steps::backup(kWatchA));  // a fresh, equal step
  manager->addRecoveryStep(steps::backup(kWatchB));
  manager->addRecoveryStep(nullptr);
  EXPECT_EQ(classNames(*manager),
            (std::vector<std::string>{steps::kBackup, steps::kDisableDaemons, steps::kBackup}));

  // Removed with a step made afresh from the same arguments, not the pending object.
  manager->removeRecoveryStep(steps::backup(kWatchA));
  manager->removeRecoveryStep(nullptr);
  ASSERT_EQ(manager->steps().size(), 2u);
  EXPECT_EQ(*manager->steps()[0], *steps::disableDaemons());
  EXPECT_EQ(*manager->steps()[1], *steps::backup(kWatchB));

  // What was changed is on disk.
  auto reloaded = load();
  ASSERT_EQ(reloaded->steps().size(), 2u);
  EXPECT_EQ(*reloaded->steps()[1], *steps::backup(kWatchB));
}

TEST_F(StepRecoveryManagerTest, RemoveTakesEveryEqualStepAndClassRemovalTakesTheWholeClass) {
  // A file may hold equal steps (written by another build); removal takes them all.
  Dictionary backupA{{steps::kPairedZRDeviceIDKey, Value(kWatchA)}};
  auto entry = [](const char* name, Dictionary arguments) {
    return Value(Dictionary{{"className", Value(name)}, {"arguments", Value(std::move(arguments))}});
  };
  writeRoot(Value(Dictionary{{"steps", Value(platform::Array{entry(steps::kBackup, backupA), entry(steps::kResetNVRAM, {}),
                                                              entry(steps::kBackup, backupA)})}}));
  auto manager = load();
  ASSERT_EQ(manager->steps().size(), 3u);
  manager->removeRecoveryStep(steps::backup(kWatchA));
  EXPECT_EQ(classNames(*manager), std::vector<std::string>{steps::kResetNVRAM});

  manager->addRecoveryStep(steps::unpairBluetooth(kWatchA));
  manager->addRecoveryStep(steps::unpairBluetooth(kWatchB));
  manager->removeRecoveryStepClass(steps::kUnpairBluetooth);
  EXPECT_EQ(classNames(*manager), std::vector<std::string>{steps::kResetNVRAM});
  EXPECT_EQ(load()->steps().size(), 1u);

  // A class with nothing pending changes nothing.
  manager->removeRecoveryStepClass(steps::kTriggerHealthSync);
  EXPECT_EQ(classNames(*manager), std::vector<std::string>{steps::kResetNVRAM});
}

TEST_F(StepRecoveryManagerTest, ARequestedRecoveryFreezesAddAndRemoveButNotClassRemoval) {
  auto manager = load();
  manager->addRecoveryStep(steps::backup(kWatchA));
  manager->addRecoveryStep(steps::remoteUnpair(std::string("Watch"), kWatchA));
  manager->setRecoveryRequested(true);
  manager->addRecoveryStep(steps::resetNVRAM());
  manager->removeRecoveryStep(steps::backup(kWatchA));
  EXPECT_EQ(classNames(*manager), (std::vector<std::string>{steps::kBackup, steps::kRemoteUnpair}));

  // Lightening an unpair removes classes after the request.
  manager->removeRecoveryStepClass(steps::kRemoteUnpair);
  EXPECT_EQ(classNames(*manager), std::vector<std::string>{steps::kBackup});
}

TEST_F(StepRecoveryManagerTest, PersistsDeviceRequestedMarkStepsAndOptionsAcrossReload) {
  auto manager = load();
  manager->setDeviceID(kWatchA);
  manager->addRecoveryStep(steps::remoteUnpair(std::string("Watch"), kWatchB));
  manager->addRecoveryStep(steps::obliterate(std::string("/var/mobile/Library/DeviceRegistry.state")));
  auto remote = manager->stepOfClass(steps::kRemoteUnpair);
  ASSERT_NE(remote, nullptr);
  steps::setObliterationEnabled(*remote);
  remote->setOption(steps::kRemoteUnpairRequestIDOption, Value(kWatchC));
  manager->setRecoveryRequested(true);
  ASSERT_TRUE(manager->writeRecoveryDatabase());

  auto reloaded = load();
  EXPECT_EQ(reloaded->deviceID(), kWatchA);
  EXPECT_TRUE(reloaded->isRecoveryRequested());
  EXPECT_EQ(reloaded->recoveryStepsPath(), activeFile());
  ASSERT_EQ(reloaded->steps().size(), 2u);
  EXPECT_EQ(*reloaded->steps()[0], *steps::remoteUnpair(std::string("Watch"), kWatchB));
  EXPECT_EQ(*reloaded->steps()[1], *steps::obliterate(std::string("/var/mobile/Library/DeviceRegistry.state")));
  const auto& options = reloaded->steps()[0]->options();
  EXPECT_EQ(options[steps::kShouldObliterateOption], Value(true));
  EXPECT_EQ(options[steps::kRemoteUnpairRequestIDOption], Value(kWatchC));
}

// The daemon's earlier stand-in manager wrote only the device and the requested mark.
TEST_F(StepRecoveryManagerTest, LoadsTheStandInFileFormat) {
  writeRoot(Value(Dictionary{{"deviceID", Value(kWatchA)}, {"requested", Value(true)}}));
  auto manager = load();
  EXPECT_EQ(manager->deviceID(), kWatchA);
  EXPECT_TRUE(manager->isRecoveryRequested());
  EXPECT_FALSE(manager->containsSteps());

  writeRoot(Value(Dictionary{{"requested", Value(false)}}));
  manager = load();
  EXPECT_EQ(manager->deviceID(), std::nullopt);
  EXPECT_FALSE(manager->isRecoveryRequested());
}

TEST_F(StepRecoveryManagerTest, MissingOrDamagedFileGivesAnEmptyManagerBoundToThePath) {
  auto missing = load();
  EXPECT_FALSE(missing->containsSteps());
  EXPECT_EQ(missing->recoveryStepsPath(), activeFile());
  EXPECT_FALSE(files::fileExists(activeFile())) << "loading writes nothing";

  struct Case {
    const char* what;
    Value root;
  };
  const Dictionary goodStep{{"className", Value(steps::kResetNVRAM)}, {"arguments", Value(Dictionary{})}};
  auto withSteps = [](platform::Array entries) { return Value(Dictionary{{"steps", Value(std::move(entries))}}); };
  Dictionary unknown = goodStep;
  unknown.set("className", Value("ZRRecoveryStepLaunchMissiles"));
  Dictionary badOptions = goodStep;
  badOptions.set("options", Value(3));
  const std::vector<Case> cases = {
      {"root is not a dictionary", Value("steps")},
      {"device ID of the wrong type", Value(Dictionary{{"deviceID", Value("not a uuid")}})},
      {"requested of the wrong type", Value(Dictionary{{"requested", Value("yes")}})},
      {"steps not an array", Value(Dictionary{{"steps", Value(Dictionary{})}})},
      {"step not a dictionary", withSteps({Value("ZRRecoveryStepBackup")})},
      {"unknown step class", withSteps({Value(goodStep), Value(unknown)})},
      {"options of the wrong type", withSteps({Value(badOptions)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeRoot(c.root);
    auto manager = load();
    EXPECT_FALSE(manager->containsSteps());
    EXPECT_FALSE(manager->isRecoveryRequested());
    EXPECT_EQ(manager->recoveryStepsPath(), activeFile());
    // The damaged file was set aside, not left to be overwritten.
    EXPECT_FALSE(files::fileExists(activeFile()));
  }

  ASSERT_TRUE(files::writeAtomically(activeFile(), platform::dataFromString("garbage"), files::DataProtection::None).ok());
  auto garbage = load();
  EXPECT_FALSE(garbage->containsSteps());
  EXPECT_TRUE(files::fileExists(activeFile().string() + ".damaged"));
}

TEST_F(StepRecoveryManagerTest, NewPathIsAdoptedAtOnceWithoutStepsAndOnlyAfterAMoveWithSteps) {
  auto pairedFile = stateFile("recoveryManager-" + kWatchA.string() + ".plist");
  auto manager = load();
  manager->setRecoveryStepsPath(pairedFile);
  EXPECT_EQ(manager->recoveryStepsPath(), pairedFile);
  EXPECT_FALSE(files::fileExists(pairedFile));

  manager->setRecoveryStepsPath(activeFile());
  manager->addRecoveryStep(steps::backup(kWatchA));
  ASSERT_TRUE(files::fileExists(activeFile()));
  manager->setRecoveryStepsPath(pairedFile);
  EXPECT_EQ(manager->recoveryStepsPath(), pairedFile);
  EXPECT_FALSE(files::fileExists(activeFile()));
  EXPECT_EQ(ZRStepRecoveryManager::getManagerWithStatePath(pairedFile)->steps().size(), 1u);

  // A move that cannot be made keeps the old path: a file stands where the directory of
  // the new path would be.
  auto blocked = stateFile("blocker") / "recoveryManager.plist";
  ASSERT_TRUE(files::writeAtomically(stateFile("blocker"), platform::Data{1}, files::DataProtection::None).ok());
  platform::log::CaptureSink capture;
  manager->setRecoveryStepsPath(blocked);
  EXPECT_EQ(manager->recoveryStepsPath(), pairedFile);
  EXPECT_TRUE(files::fileExists(pairedFile));
}

TEST_F(StepRecoveryManagerTest, DescriptionNamesDeviceAndStepsAlsoWhenEmpty) {
  auto manager = load();
  EXPECT_NE(manager->description().find("steps: (none)"), std::string::npos) << manager->description();
  manager->setDeviceID(kWatchA);
  manager->addRecoveryStep(steps::disableDaemons());
  manager->addRecoveryStep(steps::backup(kWatchB));
  auto text = manager->description();
  EXPECT_NE(text.find(kWatchA.string()), std::string::npos) << text;
  EXPECT_NE(text.find("1. ZRRecoveryStepDisableDaemons"), std::string::npos) << text;
  EXPECT_NE(text.find("2. ZRRecoveryStepBackup"), std::string::npos) << text;
  EXPECT_LT(text.find("ZRRecoveryStepDisableDaemons"), text.find("ZRRecoveryStepBackup"));
}

TEST_F(StepRecoveryManagerTest, QuickSwitchMigrationReplacesTheBluetoothIDOfStepsThatTakeOne) {
  auto manager = load();
  manager->addRecoveryStep(steps::backup(kWatchA));
  EXPECT_FALSE(manager->shouldMigrateRecoveryManagerQS());
  manager->addRecoveryStep(steps::rvxUnpairStartQS(kWatchA));
  manager->addRecoveryStep(steps::remoteUnpair(std::string("Watch"), kWatchA));
  steps::setObliterationEnabled(*manager->stepOfClass(steps::kRemoteUnpair));
  manager->addRecoveryStep(steps::rvxFinalizeQS(kWatchA));
  EXPECT_TRUE(manager->shouldMigrateRecoveryManagerQS());

  manager->migrateRecoveryManagerQSWithBTUUID(kWatchB);
  ASSERT_EQ(manager->steps().size(), 4u);
  EXPECT_EQ(*manager->steps()[0], *steps::backup(kWatchA)) << "a registry device ID is no Bluetooth ID";
  EXPECT_EQ(*manager->steps()[1], *steps::rvxUnpairStartQS(kWatchB));
  EXPECT_EQ(*manager->steps()[2], *steps::remoteUnpair(std::string("Watch"), kWatchB));
  EXPECT_EQ(manager->steps()[2]->options()[steps::kShouldObliterateOption], Value(true));
  EXPECT_EQ(*manager->steps()[3], *steps::rvxFinalizeQS(kWatchB));
  EXPECT_EQ(*load()->steps()[3], *steps::rvxFinalizeQS(kWatchB));

  // Parameters without a UUID change nothing.
  manager->migrateRecoveryManagerQSWithParameters(Dictionary{{"bluetoothUUID", Value("nope")}});
  EXPECT_EQ(*manager->steps()[1], *steps::rvxUnpairStartQS(kWatchB));
}

class RecordingObserver final : public ZRRecoveryManagerObserver {
 public:
  void recoveryManagerDidBeginRecovery(const std::shared_ptr<ZRStepRecoveryManager>& m) override {
    events.push_back(std::string("begin active=") + (m->isRecoveryActive() ? "1" : "0"));
  }
  void recoveryManagerDidEndRecovery(const std::shared_ptr<ZRStepRecoveryManager>& m) override {
    events.push_back(std::string("end active=") + (m->isRecoveryActive() ? "1" : "0"));
  }
  std::vector<std::string> events;
};

TEST_F(StepRecoveryManagerTest, RecoverWithoutARunnerLeavesTheStepsPending) {
  auto manager = load();
  auto observer = std::make_shared<RecordingObserver>();
  manager->setDelegate(observer);
  manager->addRecoveryStep(steps::backup(kWatchA));
  platform::log::CaptureSink capture;
  manager->recover();
  clock_.runUntilIdle();
  EXPECT_TRUE(manager->containsSteps());
  EXPECT_FALSE(manager->isRecoveryActive());
  EXPECT_TRUE(observer->events.empty()) << "no recovery began";
  EXPECT_TRUE(capture.containsMessage("cannot run yet"));
}

TEST_F(StepRecoveryManagerTest, RecoverHandsStepsToTheRunnerAndKeepsThoseThatDidNotFinish) {
  auto runner = std::make_shared<FakeStepRunner>();
  auto manager = load(runner);
  auto queue = platform::dispatch::Queue::serial("observer");
  auto observer = std::make_shared<RecordingObserver>();
  manager->setDelegate(observer);
  manager->setDelegateQueue(queue);
  manager->setDeviceID(kWatchA);
  manager->addRecoveryStep(steps::disableDaemons());
  manager->addRecoveryStep(steps::backup(kWatchA));

  manager->recover();
  ASSERT_EQ(runner->runs.size(), 1u);
  EXPECT_EQ(runner->runs[0].deviceID, kWatchA);
  ASSERT_EQ(runner->runs[0].steps.size(), 2u);
  EXPECT_TRUE(manager->isRecoveryActive());
  manager->recover();  // a second start while one runs is ignored
  EXPECT_EQ(runner->runs.size(), 1u);
  EXPECT_TRUE(observer->events.empty()) << "told on the delegate queue, not at once";
  clock_.runUntilIdle();
  EXPECT_EQ(observer->events, std::vector<std::string>{"begin active=1"});

  runner->pending({runner->runs[0].steps[0]});
  EXPECT_FALSE(manager->isRecoveryActive());
  EXPECT_EQ(classNames(*manager), std::vector<std::string>{steps::kBackup});
  EXPECT_EQ(classNames(*load()), std::vector<std::string>{steps::kBackup});
  clock_.runUntilIdle();
  EXPECT_EQ(observer->events, (std::vector<std::string>{"begin active=1", "end active=0"}));
}

}  // namespace
}  // namespace quellind::testing
