#include <gtest/gtest.h>

#include <string>

#include "daemons/registry/core/slots/tests/SlotFakes.h"
#include "daemons/registry/core/unpair/ZRUnpairTriggerFile.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/log/CaptureSink.h"

namespace quellind::testing {
namespace {

namespace files = platform::files;
using platform::Data;

class FakeBackupHash final : public ZRBackupHashSource {
 public:
  platform::Result<Data> backupHash() override {
    ++calls;
    if (!answer) return platform::Error("com.orvek.veskregistry.pairingerror", 5);
    return *answer;
  }
  std::optional<Data> answer;
  int calls = 0;
};

const Data kMarker(32, 0xab);
const Data kOtherMarker(32, 0xcd);

Data archived(const platform::Value& root) {
  return platform::archive::KeyedArchiver::archivedDataWithRootValue(root).value();
}
Data concat(Data head, const Data& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class UnpairTriggerFileTest : public ::testing::Test {
 protected:
  void SetUp() override { hash_->answer = kMarker; }

  void writeTrigger(const Data& data) {
    ASSERT_TRUE(files::createDirectory(ZRDataFilePaths::_pathToVeskRegistryUnpairTriggerFileDirectory(),
                                       files::Intermediates::Create)
                    .ok());
    ASSERT_TRUE(files::writeAtomically(ZRDataFilePaths::_pathToUnpairTriggerFile(), data, files::DataProtection::None).ok());
  }
  static std::optional<Data> readTrigger() {
    auto data = files::readFile(ZRDataFilePaths::_pathToUnpairTriggerFile());
    return data.ok() ? std::optional<Data>(*data) : std::nullopt;
  }

  TemporaryDeviceRoot root_;
  std::shared_ptr<FakeBackupHash> hash_ = std::make_shared<FakeBackupHash>();
  std::vector<bool> removalAllowed_;
  ZRUnpairTriggerFile trigger_{hash_, [this](bool allowed) { removalAllowed_.push_back(allowed); }};
};

TEST_F(UnpairTriggerFileTest, ContentsAreTheLegacyTextFollowedByTheArchivedMarker) {
  const auto legacy = ZRUnpairTriggerFile::legacyUnpairTriggerFileContents();
  EXPECT_EQ(std::string(legacy.begin(), legacy.end()), "don't delete me unless you want to unpair\n");
  EXPECT_EQ(legacy.size(), 42u);
  EXPECT_EQ(trigger_.unpairTriggerFileContents(), concat(legacy, archived(platform::Value(kMarker))));

  // A helper that does not answer leaves the legacy text alone.
  hash_->answer.reset();
  EXPECT_EQ(trigger_.unpairTriggerFileContents(), legacy);
}

// Missing is what a restore from backup leaves: no file, or the marker of another restore.
// A file that is there but cannot be read is local damage and tells nothing about a
// restore: it is set aside, written afresh, and the devices stay.
TEST_F(UnpairTriggerFileTest, TheCheckOverFileContents) {
  const auto legacy = ZRUnpairTriggerFile::legacyUnpairTriggerFileContents();
  const auto current = concat(legacy, archived(platform::Value(kMarker)));
  const Data other42(42, 'x');
  struct Case {
    const char* name;
    std::optional<Data> file;  // none: no file at all
    ZRUnpairTriggerFileState expected;
  } cases[] = {
      {"no file", std::nullopt, ZRUnpairTriggerFileState::Missing},
      {"empty", Data{}, ZRUnpairTriggerFileState::Damaged},
      {"shorter than the legacy text", Data(legacy.begin(), legacy.begin() + 41), ZRUnpairTriggerFileState::Damaged},
      {"42 other bytes", other42, ZRUnpairTriggerFileState::Damaged},
      {"current marker", current, ZRUnpairTriggerFileState::Present},
      {"current marker after other bytes", concat(other42, archived(platform::Value(kMarker))),
       ZRUnpairTriggerFileState::Present},
      {"marker of another restore", concat(legacy, archived(platform::Value(kOtherMarker))),
       ZRUnpairTriggerFileState::Mismatched},
      {"undecodable tail", concat(legacy, Data{1, 2, 3, 4, 5}), ZRUnpairTriggerFileState::Damaged},
      {"tail archives a string", concat(legacy, archived(platform::Value("restore"))), ZRUnpairTriggerFileState::Damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(ZRDataFilePaths::_pathToVeskRegistryUnpairTriggerFileDirectory());
    if (c.file) writeTrigger(*c.file);
    platform::log::CaptureSink capture;
    EXPECT_EQ(trigger_.check(), c.expected);
    const bool doesNotExist =
        c.expected == ZRUnpairTriggerFileState::Missing || c.expected == ZRUnpairTriggerFileState::Mismatched;
    EXPECT_EQ(capture.containsFormat("unpairTriggerFileDoesNotExist or doesn't match restore date"), doesNotExist);
    auto aside = files::readFile(ZRDataFilePaths::_pathToUnpairTriggerFile().string() + ".damaged");
    if (c.expected == ZRUnpairTriggerFileState::Damaged) {
      // The damaged bytes are kept aside and a good file takes their place.
      ASSERT_TRUE(aside.ok());
      EXPECT_EQ(*aside, *c.file);
      EXPECT_EQ(readTrigger(), current);
      EXPECT_EQ(trigger_.check(), ZRUnpairTriggerFileState::Present);
    } else {
      // Checking never changes a file that is not of the legacy form.
      EXPECT_FALSE(aside.ok());
      EXPECT_EQ(readTrigger(), c.file);
      EXPECT_EQ(trigger_.unpairTriggerFileDoesNotExist(), doesNotExist);
    }
  }
}

TEST_F(UnpairTriggerFileTest, ADirectoryInPlaceOfTheFileIsDamageNotARestore) {
  ASSERT_TRUE(files::createDirectory(ZRDataFilePaths::_pathToUnpairTriggerFile(), files::Intermediates::Create).ok());
  EXPECT_EQ(trigger_.check(), ZRUnpairTriggerFileState::Damaged);
  EXPECT_TRUE(files::isDirectory(ZRDataFilePaths::_pathToUnpairTriggerFile().string() + ".damaged"));
  EXPECT_EQ(trigger_.check(), ZRUnpairTriggerFileState::Present);
}

TEST_F(UnpairTriggerFileTest, ALegacyFileCountsAsPresentAndIsRewrittenWithTheMarker) {
  writeTrigger(ZRUnpairTriggerFile::legacyUnpairTriggerFileContents());
  platform::log::CaptureSink capture;

  EXPECT_EQ(trigger_.check(), ZRUnpairTriggerFileState::Present);

  EXPECT_TRUE(capture.containsFormat("unpairTriggerFileDoesNotExist- legacy file found (match)"));
  EXPECT_EQ(readTrigger(), trigger_.unpairTriggerFileContents());
  EXPECT_EQ(trigger_.check(), ZRUnpairTriggerFileState::Present);
}

// A root helper that cannot be reached says nothing about a restore: the devices stay.
TEST_F(UnpairTriggerFileTest, AnUnreachableHelperMakesTheRestoreUnknownNotMissing) {
  writeTrigger(concat(ZRUnpairTriggerFile::legacyUnpairTriggerFileContents(), archived(platform::Value(kMarker))));
  hash_->answer.reset();

  EXPECT_EQ(trigger_.check(), ZRUnpairTriggerFileState::Unknown);
  EXPECT_FALSE(trigger_.unpairTriggerFileDoesNotExist());

  // A restore the helper does report is still detected.
  hash_->answer = kOtherMarker;
  EXPECT_TRUE(trigger_.unpairTriggerFileDoesNotExist());

  // The daemon's root commander gone (or never given) is no answer either.
  auto gone = std::make_shared<FakeBackupHash>();
  ZRUnpairTriggerFile orphaned{gone, {}};
  gone.reset();
  EXPECT_EQ(orphaned.check(), ZRUnpairTriggerFileState::Unknown);
  EXPECT_EQ(ZRUnpairTriggerFile({}, {}).check(), ZRUnpairTriggerFileState::Unknown);
}

TEST_F(UnpairTriggerFileTest, AFileWrittenWhileTheHelperWasDownIsPresentAndGetsItsMarkerLater) {
  hash_->answer.reset();
  trigger_.createUnpairTriggerFile(true);
  EXPECT_EQ(readTrigger(), ZRUnpairTriggerFile::legacyUnpairTriggerFileContents());

  hash_->answer = kMarker;
  EXPECT_FALSE(trigger_.unpairTriggerFileDoesNotExist());
  EXPECT_EQ(readTrigger(), trigger_.unpairTriggerFileContents());
}

TEST_F(UnpairTriggerFileTest, NeverRestoredPhonesKeepAnEmptyMarker) {
  hash_->answer = Data{};
  trigger_.createUnpairTriggerFile(true);
  EXPECT_GT(readTrigger()->size(), 42u);
  EXPECT_FALSE(trigger_.unpairTriggerFileDoesNotExist());
  // Restored since: the helper now reports a restore date.
  hash_->answer = kMarker;
  EXPECT_TRUE(trigger_.unpairTriggerFileDoesNotExist());
}

TEST_F(UnpairTriggerFileTest, DeletingRemovesTheWholeDirectoryAndAppRemovalFollows) {
  const auto directory = ZRDataFilePaths::_pathToVeskRegistryUnpairTriggerFileDirectory();
  trigger_.createUnpairTriggerFile(true);
  ASSERT_TRUE(readTrigger());
  EXPECT_EQ(directory.filename(), "DeviceRegistry.dontBackUp");
  EXPECT_EQ(ZRDataFilePaths::_pathToUnpairTriggerFile().filename(), "deleteMeToUnpair2");
  ASSERT_TRUE(files::writeAtomically(directory / "stray", Data{1}, files::DataProtection::None).ok());

  trigger_.createUnpairTriggerFile(false);
  EXPECT_FALSE(files::fileExists(directory));
  // Deleting again with nothing there is quiet and still sets the flag.
  trigger_.createUnpairTriggerFile(false);
  EXPECT_EQ(removalAllowed_, (std::vector<bool>{false, true, true}));
}

TEST_F(UnpairTriggerFileTest, AFailedWriteIsLoggedAndStillForbidsAppRemoval) {
  // A file where the directory should be.
  ASSERT_TRUE(files::createDirectory(ZRDataFilePaths::libraryDirectory(), files::Intermediates::Create).ok());
  ASSERT_TRUE(files::writeAtomically(ZRDataFilePaths::_pathToVeskRegistryUnpairTriggerFileDirectory(), Data{1},
                                     files::DataProtection::None)
                  .ok());
  platform::log::CaptureSink capture;
  trigger_.createUnpairTriggerFile(true);
  EXPECT_TRUE(capture.containsFormat("Can't write unpair trigger file because of %{public}@"));
  EXPECT_EQ(removalAllowed_, (std::vector<bool>{false}));
}

}  // namespace
}  // namespace quellind::testing
