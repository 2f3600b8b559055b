// The recovery manager's pending set and its file.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "daemons/registry/recovery/tests/RecoveryTestFakes.h"
#include "platform/base/Archive.h"

namespace quellind::testing {
namespace {

namespace steps = ZRRecoverySteps;
using platform::Dictionary;
using platform::Value;
namespace files = platform::files;

class RecoveryManagerTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / "recoveryManager-6B0C1E7A.plist"; }
  std::shared_ptr<ZRRecoveryManager> load(const std::filesystem::path& path) {
    return ZRRecoveryManager::getManagerWithStatePath(path, fakes_.services());
  }
  std::shared_ptr<ZRRecoveryManager> load() { return load(file()); }
  static std::string readAll(const std::filesystem::path& path) {
    auto data = files::readFile(path);
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }

  TempDirectory dir_;
  FakeServices fakes_;
};

TEST_F(RecoveryManagerTest, PendingSetKeepsOneOfEachStepAndFreezesOnceRequested) {
  auto manager = load();
  manager->addRecoveryStep(steps::rvxUnpair(kBluetoothID));
  manager->addRecoveryStep(steps::rvxUnpair(kBluetoothID));  // same class and identifier
  manager->addRecoveryStep(steps::rvxUnpair(kOtherBluetoothID));
  manager->addRecoveryStep(steps::disableDaemons());
  manager->addRecoveryStep(steps::disableDaemons());  // a class without key fields
  manager->addRecoveryStep(nullptr);
  EXPECT_EQ(classNames(*manager),
            (std::vector<std::string>{steps::kRVXUnpair, steps::kRVXUnpair, steps::kDisableDaemons}));

  manager->setRecoveryRequested(true);
  manager->addRecoveryStep(steps::backup(kPairingID));
  manager->removeRecoveryStep(steps::disableDaemons());
  manager->removeRecoveryStepClass(steps::kRVXUnpair);
  EXPECT_EQ(manager->pendingSteps().size(), 3u);

  manager->markStepAsComplete(steps::rvxUnpair(kOtherBluetoothID));
  EXPECT_EQ(classNames(*manager), (std::vector<std::string>{steps::kRVXUnpair, steps::kDisableDaemons}));
  EXPECT_TRUE(manager->isRecoveryRequested());
  EXPECT_EQ(load()->pendingSteps().size(), 2u) << "the completion was saved";
}

TEST_F(RecoveryManagerTest, FileKeepsEveryStepShapeAndTheRequestedMark) {
  auto remote = steps::remoteUnpair(std::string("Orlem wrist"), kBluetoothID);
  remote->setOption(steps::kShouldObliterateOption, Value(true));
  remote->setOption(ZRRecoveryStepKinds::kPairingErrorCodeOption, Value(std::int64_t{12}));
  remote->setOption(ZRRecoveryStepKinds::kAbortReasonOption, Value("user left"));
  remote->setOption(steps::kRemoteUnpairRequestIDOption, Value(kOtherBluetoothID));
  {
    auto manager = load();
    manager->setDeviceID(kPairingID);
    for (auto step : {steps::rvxUnpairStartQS(kBluetoothID), steps::backup(kPairingID), steps::obliterate("/state"),
                      steps::marnisReset(), remote}) {
      manager->addRecoveryStep(step);
    }
    manager->setRecoveryRequested(true);
    EXPECT_TRUE(manager->writeRecoveryDatabase());
  }
  std::string bytes = readAll(file());
  for (const char* key : {"recoverySteps", "isRecovering", "ZRRecoveryManager", "ZRRecoveryStepObliterate", "statePath",
                          "obliterationEnabled", "pairingErrorCode", "remoteUnpairRequestID"}) {
    EXPECT_NE(bytes.find(key), std::string::npos) << key;
  }

  auto reloaded = load();
  EXPECT_EQ(reloaded->deviceID(), kPairingID);
  EXPECT_TRUE(reloaded->isRecoveryRequested());
  auto pending = reloaded->pendingSteps();
  ASSERT_EQ(pending.size(), 5u);
  EXPECT_EQ(*pending[0], *steps::rvxUnpairStartQS(kBluetoothID));
  EXPECT_EQ(*pending[1], *steps::backup(kPairingID));
  EXPECT_EQ(*pending[2], *steps::obliterate("/state"));
  EXPECT_EQ(*pending[3], *steps::marnisReset());
  EXPECT_EQ(*pending[4], *remote);
  EXPECT_EQ(pending[4]->options()[steps::kShouldObliterateOption], Value(true));
  EXPECT_EQ(pending[4]->options()[ZRRecoveryStepKinds::kPairingErrorCodeOption], Value(std::int64_t{12}));
  EXPECT_EQ(pending[4]->options()[ZRRecoveryStepKinds::kAbortReasonOption], Value("user left"));
  EXPECT_EQ(pending[4]->options()[steps::kRemoteUnpairRequestIDOption].asUuid(), kOtherBluetoothID);
}

TEST_F(RecoveryManagerTest, FileIsProtectedUntilFirstUnlock) {
  auto manager = load();
  manager->addRecoveryStep(steps::disableDaemons());
  char value[64] = {};
  auto length = ::getxattr(file().c_str(), files::kProtectionClassAttribute, value, sizeof value - 1);
  if (length < 0) GTEST_SKIP() << "this file system keeps no extended attributes";
  EXPECT_EQ(std::string(value, static_cast<std::size_t>(length)),
            files::protectionClassName(files::DataProtection::CompleteUntilFirstUserAuthentication));
}

TEST_F(RecoveryManagerTest, SavingWritesOnlyChangesAndRemovesOnlyTheFileSavedTo) {
  auto manager = load();
  manager->addRecoveryStep(steps::disableDaemons());
  ASSERT_TRUE(files::fileExists(file()));

  // An unchanged archive to the same path is not written again.
  std::filesystem::remove(file());
  EXPECT_TRUE(manager->writeRecoveryDatabase());
  EXPECT_FALSE(files::fileExists(file()));
  // Another path is always written.
  auto copy = dir_.path() / "copy.plist";
  EXPECT_TRUE(manager->writeRecoveryDatabaseToPath(copy));
  EXPECT_TRUE(files::fileExists(copy));
  EXPECT_TRUE(manager->writeRecoveryDatabase());
  EXPECT_TRUE(files::fileExists(file()));

  // Emptied, a save elsewhere clears that file and leaves the manager's own alone.
  auto own = load();
  own->markStepAsComplete(steps::disableDaemons());
  EXPECT_FALSE(files::fileExists(file()));
  manager->markStepAsComplete(steps::disableDaemons());
  std::filesystem::copy_file(copy, file());
  EXPECT_TRUE(manager->writeRecoveryDatabaseToPath(copy));
  EXPECT_FALSE(files::fileExists(copy));
  EXPECT_TRUE(files::fileExists(file()));
  EXPECT_FALSE(load(dir_.path() / "missing.plist")->containsSteps());
}

TEST_F(RecoveryManagerTest, FileThatDoesNotLoadIsSetAsideNotOverwritten) {
  auto unknownClass = platform::archive::KeyedArchiver::archivedDataWithRootValue(Value(
      Dictionary{{"steps", Value(platform::Array{Value(Dictionary{{"className", Value("ZRRecoveryStepFormat")},
                                                                  {"arguments", Value(Dictionary{})}})})}}));
  ASSERT_TRUE(unknownClass.ok());
  const std::vector<std::pair<std::string, platform::Data>> cases = {
      {"garbage", platform::Data{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'}},
      {"an unknown step class", *unknownClass},
      {"a wrong root", *platform::archive::KeyedArchiver::archivedDataWithRootValue(Value("text"))},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
    ASSERT_TRUE(files::writeAtomically(file(), bytes, files::DataProtection::None).ok());

    auto manager = load();
    EXPECT_FALSE(manager->containsSteps());
    ASSERT_TRUE(manager->damagedFileSetAside().has_value());
    manager->addRecoveryStep(steps::disableDaemons());
    manager->markStepAsComplete(steps::disableDaemons());  // a save with nothing pending
    auto kept = files::readFile(*manager->damagedFileSetAside());
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(*kept, bytes);
  }
}

TEST_F(RecoveryManagerTest, FileOfTheEarlierLayoutLoads) {
  Dictionary step{{"className", Value(steps::kUnpairBluetooth)},
                  {"arguments", Value(Dictionary{{steps::kPairedBluetoothDeviceIDKey, Value(kBluetoothID)}})},
                  {"options", Value(Dictionary{})}};
  auto bytes = platform::archive::KeyedArchiver::archivedDataWithRootValue(
      Value(Dictionary{{"deviceID", Value(kPairingID)}, {"requested", Value(true)},
                       {"steps", Value(platform::Array{Value(step)})}}));
  ASSERT_TRUE(files::writeAtomically(file(), *bytes, files::DataProtection::None).ok());
  auto manager = load();
  EXPECT_EQ(manager->deviceID(), kPairingID);
  EXPECT_TRUE(manager->isRecoveryRequested());
  ASSERT_EQ(manager->pendingSteps().size(), 1u);
  EXPECT_EQ(*manager->pendingSteps()[0], *steps::unpairBluetooth(kBluetoothID));
  EXPECT_FALSE(manager->damagedFileSetAside());
}

TEST_F(RecoveryManagerTest, MovingTheFileKeepsThePathWhenTheMoveFails) {
  auto manager = load();
  auto elsewhere = dir_.path() / "paired" / "recoveryManager-B.plist";
  manager->setRecoveryStepsPath(elsewhere);  // nothing pending: no file to move
  EXPECT_EQ(manager->recoveryStepsPath(), elsewhere);

  manager->addRecoveryStep(steps::disableDaemons());
  auto blocked = dir_.path() / "blocked";
  ASSERT_TRUE(files::writeAtomically(blocked, {'x'}, files::DataProtection::None).ok());
  manager->setRecoveryStepsPath(blocked / "recoveryManager.plist");  // its directory is a file
  EXPECT_EQ(manager->recoveryStepsPath(), elsewhere);

  manager->setRecoveryStepsPath(file());
  EXPECT_EQ(manager->recoveryStepsPath(), file());
  EXPECT_FALSE(files::fileExists(elsewhere));
  EXPECT_TRUE(load()->containsSteps());
}

TEST_F(RecoveryManagerTest, MigrationMovesTheBluetoothStepsAndRenewsDeprecatedOnes) {
  auto manager = load();
  auto unpairStart = std::make_shared<ZRRecoveryStep>(steps::kRVXUnpairStart, Dictionary{});
  auto finalize = std::make_shared<ZRRecoveryStep>(steps::kRVXFinalize, Dictionary{});
  for (auto step : {unpairStart, steps::rvxUnpair(kBluetoothID), steps::unpairBluetooth(kBluetoothID),
                    steps::remoteUnpair(std::string("Wrist"), kBluetoothID), steps::backup(kPairingID), finalize}) {
    manager->addRecoveryStep(step);
  }
  EXPECT_TRUE(manager->shouldMigrateRecoveryManagerQS());

  // Nothing differs and nothing is deprecated: not saved.
  auto same = load(dir_.path() / "same.plist");
  same->addRecoveryStep(steps::rvxUnpair(kBluetoothID));
  std::filesystem::remove(same->recoveryStepsPath());
  same->migrateRecoveryManagerQSWithBTUUID(kBluetoothID);
  EXPECT_FALSE(files::fileExists(same->recoveryStepsPath()));

  manager->migrateRecoveryManagerQSWithBTUUID(kOtherBluetoothID);
  auto pending = load()->pendingSteps();
  ASSERT_EQ(pending.size(), 6u);
  EXPECT_EQ(*pending[0], *steps::rvxUnpairStartQS(kOtherBluetoothID));
  EXPECT_EQ(*pending[1], *steps::rvxUnpair(kOtherBluetoothID));
  EXPECT_EQ(*pending[2], *steps::unpairBluetooth(kOtherBluetoothID));
  EXPECT_EQ(*pending[3], *steps::remoteUnpair(std::string("Wrist"), kOtherBluetoothID));
  EXPECT_EQ(*pending[4], *steps::backup(kPairingID));
  EXPECT_EQ(*pending[5], *steps::rvxFinalizeQS(kOtherBluetoothID));
}

TEST_F(RecoveryManagerTest, DescriptionNumbersTheNewestStepOne) {
  auto manager = load();
  EXPECT_EQ(manager->description(), "");
  manager->addRecoveryStep(steps::disableDaemons());
  manager->addRecoveryStep(steps::resetNVRAM());
  manager->addRecoveryStep(steps::marnisReset());
  EXPECT_EQ(manager->description(), std::string("3 ") + steps::kDisableDaemons + "\n2 " + steps::kResetNVRAM + "\n1 " +
                                        steps::kMarnisReset);
  EXPECT_EQ(manager->stepOfClass(steps::kResetNVRAM), manager->pendingSteps()[1]) << "the very object that will run";
}

}  // namespace
}  // namespace quellind::testing
