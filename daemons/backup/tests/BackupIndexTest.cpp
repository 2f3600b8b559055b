// The index of backups against the disk: the root's life, a damaged index, a failed
// write, a creation that fails or is cut short.
#include <gtest/gtest.h>

#include <fstream>

#include "daemons/backup/daemon/ZBBackupIndexManager.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace vorlind {
namespace {

namespace fs = std::filesystem;
using platform::backup::ZBBackup;

class BackupIndexTest : public ::testing::Test {
 protected:
  fs::path root() const { return deviceRoot_.path() / "backups"; }

  // A backup made through the index, with one file in it; its identifier.
  platform::Uuid make(ZBBackupIndexManager& index, const std::string& name = "Testwrist") {
    platform::Uuid made;
    index.createNewBackup([&](const platform::Uuid& id, const fs::path& path, const auto& completion) {
      fs::create_directories(path);
      std::ofstream(path / "content") << name;
      ZBBackup backup;
      backup.uuid = id;
      backup.name = name;
      backup.systemVersion = "9.0";
      EXPECT_FALSE(completion(backup).has_value());
      made = id;
    });
    return made;
  }

  platform::testing::TemporaryDeviceRoot deviceRoot_{"vorlind-index"};
};

TEST_F(BackupIndexTest, TheRootLivesWhileABackupDoesAndAReloadFindsWhatWasWritten) {
  ZBBackupIndexManager index(root());
  const auto first = make(index, "first"), second = make(index, "second");
  EXPECT_TRUE(fs::exists(root() / "index"));
  EXPECT_TRUE(fs::exists(root() / first.string() / "content"));

  ZBBackupIndexManager reloaded(root());
  ASSERT_TRUE(reloaded.backupForID(second));
  EXPECT_EQ(reloaded.backupForID(second)->name, "second");
  EXPECT_EQ(reloaded.allBackups().size(), 2u);

  // A backup whose folder is already gone still leaves the index.
  fs::remove_all(root() / first.string());
  EXPECT_FALSE(reloaded.deleteBackupWithID(first).has_value());
  auto unknown = reloaded.deleteBackupWithID(first);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->domain(), platform::backup::kZBErrorDomain);
  EXPECT_EQ(unknown->code(), platform::backup::kZBErrorNoSuchBackup);

  // The last backup takes the index and the root with it; the next create builds them again.
  EXPECT_FALSE(reloaded.deleteBackupWithID(second).has_value());
  EXPECT_FALSE(fs::exists(root()));
  make(reloaded);
  EXPECT_TRUE(fs::exists(root() / "index"));
}

TEST_F(BackupIndexTest, ADamagedIndexIsSetAsideAndNoBackupOnDiskIsLost) {
  ZBBackupIndexManager index(root());
  const auto kept = make(index);
  // A truncated index.
  auto bytes = platform::files::readFile(root() / "index");
  ASSERT_TRUE(bytes.ok());
  bytes->resize(bytes->size() / 2);
  ASSERT_TRUE(platform::files::writeAtomically(root() / "index", *bytes, platform::files::DataProtection::None));

  ZBBackupIndexManager reloaded(root());
  EXPECT_TRUE(reloaded.allBackups().empty());
  EXPECT_TRUE(reloaded.lastLoadFoundDamage());
  EXPECT_TRUE(fs::exists(root() / "index.damaged"));

  // A new backup and its deletion leave the old one and the set-aside index where they are.
  const auto fresh = make(reloaded);
  EXPECT_NE(fresh, kept);
  EXPECT_FALSE(reloaded.deleteBackupWithID(fresh).has_value());
  EXPECT_TRUE(fs::exists(root() / kept.string() / "content"));
  EXPECT_TRUE(fs::exists(root() / "index.damaged"));
}

TEST_F(BackupIndexTest, AFailedIndexWriteKeepsNoRecordAndNoFolder) {
  ZBBackupIndexManager index(root());
  const auto kept = make(index);
  platform::files::testing::setAtomicWriteHook(
      [](platform::files::AtomicWriteStep step) { return step == platform::files::AtomicWriteStep::WroteHalf; });
  std::optional<platform::Error> failure;
  platform::Uuid attempted;
  index.createNewBackup([&](const platform::Uuid& id, const fs::path& path, const auto& completion) {
    attempted = id;
    fs::create_directories(path);
    ZBBackup backup;
    backup.uuid = id;
    failure = completion(backup);
  });
  platform::files::testing::setAtomicWriteHook({});
  ASSERT_TRUE(failure);
  EXPECT_FALSE(index.backupForID(attempted)) << "the index in memory names a backup the disk does not";
  EXPECT_FALSE(fs::exists(root() / attempted.string()));
  ZBBackupIndexManager reloaded(root());
  EXPECT_EQ(reloaded.allBackups().size(), 1u);
  EXPECT_TRUE(reloaded.backupForID(kept));
}

TEST_F(BackupIndexTest, ACreationThatFailsOrIsCutShortLeavesNothing) {
  ZBBackupIndexManager index(root());
  make(index);
  // Refused, and never finished.
  for (bool refuse : {true, false}) {
    index.createNewBackup([&](const platform::Uuid&, const fs::path& path, const auto& completion) {
      fs::create_directories(path);
      std::ofstream(path / "half") << "x";
      if (refuse) {
        EXPECT_FALSE(completion(std::nullopt).has_value());
      }
    });
  }
  // A staging folder a crash left is cleared at the next load.
  fs::create_directories(root() / ".incoming-0F0E0D0C-0B0A-4908-8706-050403020100" / "Local");
  ZBBackupIndexManager reloaded(root());
  EXPECT_EQ(reloaded.allBackups().size(), 1u);
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(root())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2u) << "only the index and the one backup";
}

}  // namespace
}  // namespace vorlind
