// What a backup captures and what a restore writes back, over real files: the exclusion
// list, the synced-preferences folder, the face picture, damaged backups that must leave
// the target as it was, the error codes, and the memory-warning purge.
#include <gtest/gtest.h>

#include <fstream>

#include "daemons/backup/daemon/ZBServer.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace vorlind::backup_flows {
namespace {

namespace fs = std::filesystem;
namespace bk = platform::backup;
using platform::Dictionary;
using platform::Uuid;
using platform::Value;

const platform::Data kPicture = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3, 4};

class BackupFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* device : {&first_, &second_}) {
      device->pairingID = Uuid::random();
      const fs::path store = deviceRoot_.path() / "pairings" / device->pairingID.string();
      fs::create_directories(store);
      device->properties = Dictionary{{"name", Value("Testwrist")},
                                      {"systemVersion", Value("9.0")},
                                      {"systemName", Value("Brelix")},
                                      {"dmin", Value(Dictionary{{"1", Value("alloy")}, {"3", Value("glass")}})},
                                      {"localPairingDataStorePath", Value(store.string())}};
    }
    ZBServer::Environment environment;
    environment.devices = [this] { return std::vector<ZBDevice>{first_, second_, storeless_}; };
    environment.snapshotProvider = [](const Uuid& id, const fs::path& store) {
      return std::make_shared<platform::watchface::ZTKLibrarySelectedFaceSnapshotProvider>(id, store);
    };
    storeless_.pairingID = Uuid::random();
    server_ = ZBServer::create(std::move(environment));
  }
  void TearDown() override { platform::files::testing::setAtomicWriteHook({}); }

  static fs::path store(const ZBDevice& device) {
    return fs::path(device.properties.find("localPairingDataStorePath")->stringValue());
  }
  static void set(const ZBDevice& device, const std::string& domain, const std::string& key, Value value) {
    auto accessor = platform::SyncedDomainAccessor::make(domain, device.pairingID.string(), store(device));
    ASSERT_TRUE(accessor);
    ASSERT_TRUE(accessor->setValue(key, std::move(value)));
    ASSERT_TRUE(accessor->synchronize());
  }
  static Value get(const ZBDevice& device, const std::string& domain, const std::string& key) {
    auto accessor = platform::SyncedDomainAccessor::make(domain, device.pairingID.string(), store(device));
    (void)accessor->synchronize();
    return accessor->copyValue(key);
  }
  static fs::path folder(const ZBDevice& device) {
    return store(device) / bk::kZPSPathComponentsToBackupFolderWithinPairingDataStore;
  }
  static void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  static std::string readText(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void excluding(const Dictionary& list) {
    auto data = platform::plist::encode(Value(list), platform::plist::Format::Xml);
    ASSERT_TRUE(data.ok());
    fs::create_directories(bk::ZBExclusionListPath().parent_path());
    ASSERT_TRUE(platform::files::writeAtomically(bk::ZBExclusionListPath(), *data, platform::files::DataProtection::None));
  }
  bk::ZBBackup backupOfFirst() {
    auto made = server_->createBackup(first_.pairingID);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().description());
    return made.ok() ? *made : bk::ZBBackup{};
  }

  platform::testing::TemporaryDeviceRoot deviceRoot_{"vorlind-flows"};
  ZBDevice first_, second_, storeless_;
  std::shared_ptr<ZBServer> server_;
};

TEST_F(BackupFlowsTest, ABackupHoldsTheDomainsLessTheExcludedTheFolderAndTheFacePicture) {
  excluding(Dictionary{{"ExcludedDomains", Value(platform::Array{Value("com.example.pairing")})},
                       {"ExcludedSettings", Value(Dictionary{{"com.example.clock", Value(platform::Array{Value("token")})},
                                                             {"com.example.only", Value(platform::Array{Value("a")})}})}});
  set(first_, "com.example.clock", "style", Value("numerals"));
  set(first_, "com.example.clock", "token", Value("not-for-backups"));
  set(first_, "com.example.pairing", "key", Value(1));
  set(first_, "com.example.only", "a", Value(true));
  writeFile(folder(first_) / "pending" / "entry", "synced-prefs state");
  ASSERT_TRUE(platform::files::writeAtomically(store(first_) / platform::watchface::kZTKSelectedFacePictureName, kPicture,
                                               platform::files::DataProtection::None));

  const bk::ZBBackup backup = backupOfFirst();
  const fs::path path = bk::ZBBackupDirectoryPath() / backup.identifier();
  auto local = platform::files::readFile(path / "Local" / "com.example.clock");
  ASSERT_TRUE(local.ok());
  auto values = platform::plist::decode(*local);
  ASSERT_TRUE(values.ok());
  EXPECT_EQ(*values, Value(Dictionary{{"style", Value("numerals")}}));
  EXPECT_FALSE(fs::exists(path / "Local" / "com.example.pairing")) << "an excluded domain";
  EXPECT_FALSE(fs::exists(path / "Local" / "com.example.only")) << "a domain with nothing left gets no file";
  EXPECT_EQ(readText(path / "Remote" / "pending" / "entry"), "synced-prefs state");
  auto picture = platform::files::readFile(path / "ActiveWatchFace.png");
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(*picture, kPicture);

  EXPECT_EQ(backup.name, "Testwrist");
  EXPECT_EQ(backup.systemVersion, "9.0");
  EXPECT_EQ(backup.productName, "Brelix");
  EXPECT_EQ(backup.bottomEnclosureMaterial, Value("alloy"));
  EXPECT_EQ(backup.fcmMaterial, Value("glass"));
  EXPECT_TRUE(backup.topEnclosureMaterial.isNull());
  EXPECT_GE(backup.sizeInBytes, kPicture.size() + std::string("synced-prefs state").size()) << "the picture counts";
  ASSERT_EQ(server_->listBackups().size(), 1u);
  EXPECT_EQ(server_->listBackups()[0], backup);
}

TEST_F(BackupFlowsTest, ARestoreWritesTheBackupOntoAnotherDeviceAndReplacesItsFolder) {
  set(first_, "com.example.clock", "style", Value("numerals"));
  writeFile(folder(first_) / "state", "first's");
  const bk::ZBBackup backup = backupOfFirst();

  set(second_, "com.example.clock", "style", Value("plain"));
  set(second_, "com.example.clock", "own", Value(7));
  writeFile(folder(second_) / "stale", "second's");
  EXPECT_FALSE(server_->restoreFromBackupID(backup.uuid, second_.pairingID).has_value());
  EXPECT_EQ(get(second_, "com.example.clock", "style"), Value("numerals"));
  EXPECT_EQ(get(second_, "com.example.clock", "own"), Value(7)) << "keys the backup lacks stay";
  EXPECT_EQ(readText(folder(second_) / "state"), "first's");
  EXPECT_FALSE(fs::exists(folder(second_) / "stale"));

  // Device to device, past the exclusion list.
  excluding(Dictionary{{"ExcludedSettings", Value(Dictionary{{"com.example.clock", Value(platform::Array{Value("own")})}})}});
  server_->didReceiveMemoryWarning(1'000);
  set(second_, "com.example.clock", "style", Value("roman"));
  EXPECT_FALSE(server_->restoreFromPairingID(second_.pairingID, first_.pairingID).has_value());
  EXPECT_EQ(get(first_, "com.example.clock", "style"), Value("roman"));
  EXPECT_TRUE(get(first_, "com.example.clock", "own").isNull()) << "an excluded key is not copied";
}

TEST_F(BackupFlowsTest, ADamagedBackupLeavesTheTargetAsItWas) {
  set(first_, "com.example.clock", "style", Value("numerals"));
  const bk::ZBBackup backup = backupOfFirst();
  const fs::path local = bk::ZBBackupDirectoryPath() / backup.identifier() / "Local";
  struct Case {
    const char* what;
    const char* file;
    std::string content;
    std::int64_t code;
  };
  const Case cases[] = {
      {"not a property list", "com.example.broken", "garbage, not a list", bk::kZBErrorDamagedBackup},
      {"a list at the root", "com.example.list",
       [] {
         auto data = platform::plist::encode(Value(platform::Array{Value(1)}), platform::plist::Format::Xml);
         return std::string(data->begin(), data->end());
       }(),
       bk::kZBErrorDamagedBackup},
      {"a hidden name", ".hidden", "x", bk::kZBErrorInvalidName},
  };
  set(second_, "com.example.clock", "style", Value("plain"));
  writeFile(folder(second_) / "state", "second's");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(local / c.file, c.content);
    auto error = server_->restoreFromBackupID(backup.uuid, second_.pairingID);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), bk::kZBErrorDomain);
    EXPECT_EQ(error->code(), c.code);
    EXPECT_EQ(get(second_, "com.example.clock", "style"), Value("plain"));
    EXPECT_EQ(readText(folder(second_) / "state"), "second's");
    fs::remove(local / c.file);
  }
  EXPECT_FALSE(server_->restoreFromBackupID(backup.uuid, second_.pairingID).has_value()) << "the mended backup";
}

TEST_F(BackupFlowsTest, TheFacePictureIsOptionalButAFailedWriteFailsTheBackup) {
  // No picture from the library (the wrist sent none): the backup goes on without one.
  const bk::ZBBackup plain = backupOfFirst();
  EXPECT_FALSE(fs::exists(bk::ZBBackupDirectoryPath() / plain.identifier() / "ActiveWatchFace.png"));

  // A picture that arrives late still makes it within the wait.
  ASSERT_TRUE(platform::files::writeAtomically(store(first_) / platform::watchface::kZTKSelectedFacePictureName, kPicture,
                                               platform::files::DataProtection::None));
  auto& defaults = platform::UserDefaults::shared();
  ASSERT_TRUE(defaults.setAppValue("SnapshotAnswer", Value("late"), platform::watchface::kZTKSelectedFaceSettingsDomain));
  ASSERT_TRUE(defaults.setAppValue("SnapshotDelaySeconds", Value(0.2), platform::watchface::kZTKSelectedFaceSettingsDomain));
  const bk::ZBBackup late = backupOfFirst();
  EXPECT_TRUE(fs::exists(bk::ZBBackupDirectoryPath() / late.identifier() / "ActiveWatchFace.png"));

  // Inline, but its write fails (it is the backup's only file): no record and no folder.
  ASSERT_TRUE(defaults.setAppValue("SnapshotAnswer", Value("inline"), platform::watchface::kZTKSelectedFaceSettingsDomain));
  platform::files::testing::setAtomicWriteHook(
      [](platform::files::AtomicWriteStep step) { return step == platform::files::AtomicWriteStep::WroteAll; });
  auto failed = server_->createBackup(first_.pairingID);
  platform::files::testing::setAtomicWriteHook({});
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(server_->listBackups().size(), 2u);
  std::size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(bk::ZBBackupDirectoryPath())) folders += entry.is_directory();
  EXPECT_EQ(folders, 2u);
}

TEST_F(BackupFlowsTest, UnknownBackupsAndDevicesGetTheirCodes) {
  const bk::ZBBackup backup = backupOfFirst();
  const Uuid stranger = Uuid::random();
  auto errorOf = [](const platform::Result<bk::ZBBackup>& made) {
    return made.ok() ? std::nullopt : std::optional<platform::Error>(made.error());
  };
  struct Case {
    const char* what;
    std::optional<platform::Error> error;
    std::int64_t code;
  };
  const Case cases[] = {
      {"create for an unknown device", errorOf(server_->createBackup(stranger)), bk::kZBErrorNoSuchDevice},
      {"create for a device without a store", errorOf(server_->createBackup(storeless_.pairingID)),
       bk::kZBErrorNoPairingDataStore},
      {"restore of an unknown backup", server_->restoreFromBackupID(stranger, second_.pairingID), bk::kZBErrorNoSuchBackup},
      {"restore onto an unknown device", server_->restoreFromBackupID(backup.uuid, stranger), bk::kZBErrorNoSuchDevice},
      {"copy from an unknown device", server_->restoreFromPairingID(stranger, second_.pairingID), bk::kZBErrorNoSuchDevice},
      {"copy onto a device without a store", server_->restoreFromPairingID(first_.pairingID, storeless_.pairingID),
       bk::kZBErrorNoPairingDataStore},
      {"delete of an unknown backup", server_->deleteBackupID(stranger), bk::kZBErrorNoSuchBackup},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.error);
    EXPECT_EQ(c.error->domain(), bk::kZBErrorDomain);
    EXPECT_EQ(c.error->code(), c.code);
  }
}

TEST_F(BackupFlowsTest, AMemoryWarningPurgesOnlyWhenThePreviousOneIsMoreThanTenSecondsOld) {
  excluding(Dictionary{{"ExcludedDomains", Value(platform::Array{Value("com.example.a")})}});
  set(first_, "com.example.a", "k", Value(1));
  set(first_, "com.example.b", "k", Value(1));
  auto captured = [&](const char* domain) {
    const bk::ZBBackup backup = backupOfFirst();
    return fs::exists(bk::ZBBackupDirectoryPath() / backup.identifier() / "Local" / domain);
  };
  EXPECT_FALSE(captured("com.example.a"));
  excluding(Dictionary{{"ExcludedDomains", Value(platform::Array{Value("com.example.b")})}});
  EXPECT_FALSE(captured("com.example.a")) << "the list is read once";
  // The first warning purges (the last one is long ago); 5 s later, and 7 s after that, do not.
  server_->didReceiveMemoryWarning(100);
  EXPECT_FALSE(captured("com.example.b"));
  excluding(Dictionary{{"ExcludedDomains", Value(platform::Array{Value("com.example.a")})}});
  server_->didReceiveMemoryWarning(105);
  server_->didReceiveMemoryWarning(112);
  EXPECT_FALSE(captured("com.example.b")) << "warnings less than 10 s apart do not purge";
  server_->didReceiveMemoryWarning(123);
  EXPECT_FALSE(captured("com.example.a"));
}

}  // namespace
}  // namespace vorlind::backup_flows
