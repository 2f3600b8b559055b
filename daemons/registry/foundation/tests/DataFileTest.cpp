/*
 * Exercises the state-file helpers against real files under a temporary device root: where the
 * paths lie, what a load reports for good, missing, damaged and unreadable files, which saves
 * happen, and how the older record classes decode. Small Record classes take the place of the
 * daemon's own root objects, so a test controls the text and the dirty flag that a save sees. The
 * fixture creates the state directory before each test and captures the log, because some outcomes
 * are checked through their messages as well as their return values.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "daemons/registry/foundation/state/ZRDataFile.h"
#include "daemons/registry/foundation/state/ZRDataFileHelpers.h"
#include "daemons/registry/foundation/state/ZRDataFilePaths.h"
#include "daemons/registry/foundation/tests/Fixture.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/log/CaptureSink.h"

namespace quellind::data_file {
namespace {

using platform::Data;
using platform::Uuid;
using platform::archive::ClassSet;
using platform::archive::KeyedArchiver;
using platform::archive::KeyedUnarchiver;
namespace files = platform::files;

// Stand-ins for the roots the daemon archives: a named record with a dirty flag.
template <const char* Name>
class Record : public platform::archive::Codable {
 public:
  static constexpr const char* kClassName = Name;
  // Dirty by default, so a record built in a test is written by the history save unless the test
  // says otherwise.
  explicit Record(std::string text, bool dirty = true) : text(std::move(text)), dirty(dirty) {}
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeString("text", text); }
  // A missing "text" key decodes as an empty string, not as a failure. The decoded record starts
  // clean, since it matches what is on disk.
  static std::shared_ptr<Record> initWithCoder(KeyedUnarchiver& coder) {
    return std::make_shared<Record>(coder.decodeStringForKey("text").value_or(""), false);
  }
  bool isDirty() const { return dirty; }

  std::string text;
  bool dirty;
};

// Named arrays are needed because a string literal cannot be a template argument. Each array makes
// Record a separate type with its own class name, which is what lets a load refuse an Other where
// a History is expected.
constexpr char kStateMachineName[] = "ZRStateMachine";
constexpr char kHistoryName[] = "ZRDeviceCollectionHistory";
constexpr char kSecureStoreName[] = "ZRSecureDevicePropertyStore";
constexpr char kRoutingSlipName[] = "KXRoutingSlip";
constexpr char kDeviceName[] = "ZRDaemonDevice";
constexpr char kOtherName[] = "SomethingElse";
using StateMachine = Record<kStateMachineName>;
using History = Record<kHistoryName>;
using SecureStore = Record<kSecureStoreName>;
using RoutingSlip = Record<kRoutingSlipName>;
using Device = Record<kDeviceName>;
using Other = Record<kOtherName>;

// Runs each test in a fresh device root with an existing, empty state directory. The log capture
// is a member, so it spans the whole test and a message check at the end covers everything logged
// before it.
class DataFileTest : public testing::FoundationTest {
 protected:
  void SetUp() override {
    ClassSet::of<StateMachine, History, SecureStore, RoutingSlip, Device, Other>();
    // The helpers' saves need this directory: once SavingWritesOnlyWhatIsDirty removes it, the
    // next save fails.
    ASSERT_TRUE(files::createDirectory(ZRDataFilePaths::pathToVeskRegistryStateDirectory(),
                                       files::Intermediates::Create).ok());
  }
  // Puts raw bytes at a path without going through the helpers, so a test can plant content they
  // would not write. A failed assertion here leaves only this function; the calling test is marked
  // failed but runs on.
  static void write(const std::filesystem::path& path, const Data& data) {
    ASSERT_TRUE(files::writeAtomically(path, data, files::DataProtection::None).ok());
  }
  // Uses EXPECT because a fatal ASSERT cannot appear in a function that returns a value. After a
  // failure the caller gets empty data.
  static Data archived(const platform::archive::Codable& root) {
    auto data = KeyedArchiver::archivedData(root);
    EXPECT_TRUE(data.ok());
    return data.ok() ? *data : Data{};
  }
  platform::log::CaptureSink capture_;
};

TEST_F(DataFileTest, PathsLieUnderTheDeviceRoot) {
  auto state = root_.path() / "var/mobile/Library/DeviceRegistry.state";
  EXPECT_EQ(ZRDataFilePaths::pathToVeskRegistryStateDirectory(), state);
  EXPECT_EQ(ZRDataFilePaths::_pathToVeskRegistryStateDirectory(), state);
  EXPECT_EQ(ZRDataFilePaths::pathToKeepAliveFile(), state / "KeepAlive");
  EXPECT_EQ(ZRDataFilePaths::pathToTestsSettingsFile(), state / "tests.plist");
  EXPECT_EQ(ZRDataFilePaths::_pathToUnpairTriggerFile(),
            root_.path() / "var/mobile/Library/DeviceRegistry.dontBackUp/deleteMeToUnpair2");

  // Parsed from lower case on purpose: the file names below carry the UUID in upper case, so one
  // pairing maps to one name however its UUID was spelled when parsed.
  auto pairing = Uuid::parse("0b5e7a4c-1d2e-4f30-8a9b-c0d1e2f3a4b5");
  EXPECT_EQ(ZRDataFilePaths::pathToVeskRegistryHistoryActiveStateMachineFile(pairing),
            state / "stateMachine-0B5E7A4C-1D2E-4F30-8A9B-C0D1E2F3A4B5.plist");
  EXPECT_EQ(ZRDataFilePaths::pathToVeskRegistryHistoryActiveStateMachineFile(std::nullopt),
            state / "activeStateMachine.plist");
  EXPECT_EQ(ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(pairing),
            state / "recoveryManager-0B5E7A4C-1D2E-4F30-8A9B-C0D1E2F3A4B5.plist");
  EXPECT_EQ(ZRDataFilePaths::pathToVeskRegistryHistoryRecoveryManagerFile(std::nullopt), state / "recoveryState.bin");
}

// The pairing's file and the active slot's are written side by side and must not disturb each
// other, neither when saved nor when one of them is deleted.
TEST_F(DataFileTest, StateMachinesRoundTripPerSlot) {
  auto pairing = Uuid::random();
  ASSERT_TRUE(ZRDataFileHelpers::archiveStateMachine(pairing, StateMachine("paired")));
  ASSERT_TRUE(ZRDataFileHelpers::archiveStateMachine(std::nullopt, StateMachine("active")));
  auto paired = ZRDataFileHelpers::unarchiveStateMachine<StateMachine>(pairing);
  auto active = ZRDataFileHelpers::unarchiveStateMachine<StateMachine>(std::nullopt);
  ASSERT_TRUE(paired.loaded() && active.loaded());
  EXPECT_EQ(paired.object->text, "paired");
  EXPECT_EQ(active.object->text, "active");

  ZRDataFileHelpers::deleteStateMachine(pairing);
  ZRDataFileHelpers::deleteStateMachine(pairing);  // a missing file is not reported
  EXPECT_TRUE(ZRDataFileHelpers::unarchiveStateMachine<StateMachine>(pairing).missing());
  EXPECT_TRUE(ZRDataFileHelpers::unarchiveStateMachine<StateMachine>(std::nullopt).loaded());
}

// A file that is there but does not hold the expected object is moved aside, never left
// for the next save to overwrite; a missing file is simply missing.
TEST_F(DataFileTest, LoadersTellMissingFromDamagedAndSetDamagedFilesAside) {
  auto history = ZRDataFilePaths::pathToVeskRegistryHistoryFile();
  // The optional separates two cases that look alike: nullopt writes no file, while an empty Data
  // writes a file of zero bytes. The first must load as Missing, the second as Damaged.
  struct Case {
    const char* name;
    std::optional<Data> content;
    ZRLoadStatus status;
  };
  // The damaged contents fail in different ways. Garbage was never an archive, the truncated one
  // is the first half of a valid archive, and the wrong root class is a complete archive whose
  // object is an Other instead of a History.
  const Case cases[] = {
      {"no file", std::nullopt, ZRLoadStatus::Missing},
      {"empty file", Data{}, ZRLoadStatus::Damaged},
      {"garbage", platform::dataFromString("not an archive at all"), ZRLoadStatus::Damaged},
      {"truncated", [&] { auto d = archived(History("x")); d.resize(d.size() / 2); return d; }(), ZRLoadStatus::Damaged},
      {"wrong root class", archived(Other("x")), ZRLoadStatus::Damaged},
      {"good", archived(History("kept")), ZRLoadStatus::Loaded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Both the file and its set-aside copy go before each case. With an old ".damaged" left in
    // place, the next damaged file would be moved to ".damaged-1" instead, and the "no file" case
    // needs the history path to be free.
    std::filesystem::remove(history, ignored);
    std::filesystem::remove(history.string() + ".damaged", ignored);
    if (c.content) write(history, *c.content);

    auto loaded = ZRDataFileHistoryHelpers::unarchiveDeviceHistory<History>();
    EXPECT_EQ(loaded.status, c.status) << ZRLoadStatusName(loaded.status);
    // An object comes back only with Loaded; after any other status the pointer is null, so
    // callers must check before using it.
    EXPECT_EQ(loaded.object != nullptr, c.status == ZRLoadStatus::Loaded);
    if (c.status == ZRLoadStatus::Damaged) {
      ASSERT_TRUE(loaded.setAsidePath.has_value());
      EXPECT_FALSE(files::fileExists(history));
      auto kept = files::readFile(*loaded.setAsidePath);
      ASSERT_TRUE(kept.ok());
      EXPECT_EQ(*kept, *c.content) << "the damaged bytes are kept as they were";
    } else {
      // Missing and Loaded leave the disk as it was: the absent file stays absent and the good one
      // stays in its place.
      EXPECT_EQ(files::fileExists(history), c.content.has_value());
    }
  }
  // Checked once after the loop, so it shows that at least one of the damaged cases logged this
  // message, not which one.
  EXPECT_TRUE(capture_.containsMessage("File has incorrect object"));
}

// The two loads differ in what they find at the path. Readable bytes that do not decode are moved
// aside under a free name, while something that cannot be read is not moved.
TEST_F(DataFileTest, RepeatedDamageKeepsEveryCopyAndUnreadableFilesStay) {
  auto slip = ZRDataFilePaths::pathToVeskRegistryMigrationRoutingSlip();
  write(slip, platform::dataFromString("first"));
  EXPECT_EQ(ZRDataFileHistoryHelpers::unarchiveMigrationRoutingSlip<RoutingSlip>().setAsidePath,
            std::optional<std::filesystem::path>(slip.string() + ".damaged"));
  // The first load moved the file away, so the path is free again. The second damaged file finds
  // ".damaged" taken and goes to ".damaged-1", leaving "first" intact.
  write(slip, platform::dataFromString("second"));
  EXPECT_EQ(ZRDataFileHistoryHelpers::unarchiveMigrationRoutingSlip<RoutingSlip>().setAsidePath,
            std::optional<std::filesystem::path>(slip.string() + ".damaged-1"));

  // Something that cannot be read as a file at all is reported and left in place.
  auto secure = ZRDataFilePaths::pathToVeskRegistryHistorySecurePropertiesFile();
  // A directory at the file's own path makes the read fail although something exists there. Its
  // parent comes from SetUp, so no intermediate directories are needed.
  ASSERT_TRUE(files::createDirectory(secure, files::Intermediates::DoNotCreate).ok());
  auto loaded = ZRDataFileHistoryHelpers::unarchiveHistorySecureProperties<SecureStore>();
  EXPECT_EQ(loaded.status, ZRLoadStatus::Unreadable);
  EXPECT_TRUE(files::isDirectory(secure));
}

TEST_F(DataFileTest, SavingWritesOnlyWhatIsDirty) {
  auto historyPath = ZRDataFilePaths::pathToVeskRegistryHistoryFile();
  auto securePath = ZRDataFilePaths::pathToVeskRegistryHistorySecurePropertiesFile();
  struct Case {
    bool historyDirty, secureDirty;
  };
  // Covers all four combinations. With both files removed first, a file that exists after the call
  // must have been written by it; for example {false, true} leaves only the secure file.
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "history dirty " << c.historyDirty << ", secure dirty " << c.secureDirty);
    std::error_code ignored;
    std::filesystem::remove(historyPath, ignored);
    std::filesystem::remove(securePath, ignored);
    History history("h", c.historyDirty);
    SecureStore secure("s", c.secureDirty);
    // True also when neither is dirty, since the result reports failed saves and not whether
    // anything was written.
    EXPECT_TRUE(ZRDataFileHistoryHelpers::archiveDeviceHistoryAndSecureProperties(&history, &secure));
    EXPECT_EQ(files::fileExists(historyPath), c.historyDirty);
    EXPECT_EQ(files::fileExists(securePath), c.secureDirty);
  }

  // Without a history nothing is saved, not even a dirty secure store.
  std::error_code ignored;
  std::filesystem::remove(securePath, ignored);
  SecureStore secure("s");
  // History is named explicitly because it cannot be deduced from a null pointer.
  EXPECT_TRUE(ZRDataFileHistoryHelpers::archiveDeviceHistoryAndSecureProperties<History>(nullptr, &secure));
  EXPECT_FALSE(files::fileExists(securePath));

  // A write that fails is reported.
  std::filesystem::remove_all(ZRDataFilePaths::pathToVeskRegistryStateDirectory());
  History history("h");
  // A literal nullptr selects the overload that saves the history alone; the two-object template
  // could not deduce its second type from it.
  EXPECT_FALSE(ZRDataFileHistoryHelpers::archiveDeviceHistoryAndSecureProperties(&history, nullptr));
  EXPECT_TRUE(capture_.containsMessage("failed to save all data"));
}

// Unlike deleteStateMachine(), which ignores a missing file, removal of the slip reports one as a
// failure. A caller must not read false as proof that a slip is still there.
TEST_F(DataFileTest, RoutingSlipRemoval) {
  EXPECT_FALSE(ZRDataFileHistoryHelpers::removeMigrationRoutingSlip()) << "a missing slip counts as a failure";
  ASSERT_TRUE(ZRDataFileHistoryHelpers::archiveMigrationRoutingSlip(RoutingSlip("saga")));
  EXPECT_EQ(ZRDataFileHistoryHelpers::unarchiveMigrationRoutingSlip<RoutingSlip>().object->text, "saga");
  EXPECT_TRUE(ZRDataFileHistoryHelpers::removeMigrationRoutingSlip());
  EXPECT_TRUE(ZRDataFileHistoryHelpers::unarchiveMigrationRoutingSlip<RoutingSlip>().missing());
}

TEST_F(DataFileTest, ClassAMarkerNeedsAnUnlockedPhoneAndIsNotRewritten) {
  auto marker = ZRDataFilePaths::pathToVeskRegistryClassAFile();
  // Creation has to fail in this state, and the failed attempt must leave no marker behind, or
  // hasClassAFile() would wrongly report that protected files can be written.
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Locked).ok());
  EXPECT_FALSE(ZRDataFileHistoryHelpers::createClassAFile());
  EXPECT_FALSE(ZRDataFileHistoryHelpers::hasClassAFile());
  EXPECT_TRUE(capture_.containsMessage("Class A file NOT found!"));

  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Unlocked).ok());
  EXPECT_TRUE(ZRDataFileHistoryHelpers::createClassAFile());
  EXPECT_EQ(platform::stringFromData(*files::readFile(marker)), "Class A file\n");
  EXPECT_TRUE(ZRDataFileHistoryHelpers::hasClassAFile());
  EXPECT_TRUE(capture_.containsMessage("Class A file found!"));

  // Replaces the marker with other text and without data protection. The different text reveals
  // any rewrite, and the missing protection lets the last line read the file while the phone is
  // locked.
  write(marker, platform::dataFromString("earlier"));
  ASSERT_TRUE(platform::keybag::setLockState(platform::keybag::LockState::Locked).ok());
  EXPECT_TRUE(ZRDataFileHistoryHelpers::createClassAFile()) << "an existing marker counts, even while locked";
  EXPECT_EQ(platform::stringFromData(*files::readFile(marker)), "earlier");
}

TEST_F(DataFileTest, LegacyRecordsDecodeWithTheirDefaults) {
  auto bt = Uuid::random();
  // Fills the optional fields so that each can be told apart from its default after decoding; only
  // the discovered devices are left empty.
  ZRDataFile full(platform::Date{1000}, std::make_shared<StateMachine>("legacy"),
                  ZRLegacyDeviceMap{{bt, std::make_shared<Device>("watch")}}, {}, std::string("20A100"), nullptr);
  auto decoded = KeyedUnarchiver::unarchiveObjectOfClass<ZRDataFile>(archived(full));
  ASSERT_TRUE(decoded.ok()) << decoded.error().description();
  // Two dereferences: the first takes the value out of the result, the second follows the shared
  // pointer.
  const auto& file = **decoded;
  EXPECT_EQ(file.bornOn(), std::optional<platform::Date>(platform::Date{1000}));
  ASSERT_TRUE(file.pairedDevices().has_value());
  ASSERT_EQ(file.pairedDevices()->count(bt), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<Device>(file.pairedDevices()->at(bt))->text, "watch");
  EXPECT_EQ(std::dynamic_pointer_cast<StateMachine>(file.stateMachine())->text, "legacy");
  EXPECT_TRUE(file.discoveredDevices().empty());
  EXPECT_EQ(file.systemBuildVersion(), std::optional<std::string>("20A100"));

  // An absent paired map and an empty discovered map must stay distinct: the first decodes as no
  // value, the second as an empty map.
  ZRSecureDataFile noPaired(std::nullopt, std::nullopt, {});
  auto secure = KeyedUnarchiver::unarchiveObjectOfClass<ZRSecureDataFile>(archived(noPaired));
  ASSERT_TRUE(secure.ok());
  EXPECT_FALSE((*secure)->pairedDevices().has_value());
  EXPECT_TRUE((*secure)->discoveredDevices().empty());

  // A device dictionary holding any other class is refused.
  ZRSecureDataFile foreign(std::nullopt, ZRLegacyDeviceMap{{bt, std::make_shared<Other>("x")}}, {});
  // Archiving this record succeeds, as archived() checks, so the refusal comes from decoding: one
  // Other among the devices fails the whole record instead of being skipped.
  EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectOfClass<ZRSecureDataFile>(archived(foreign)).ok());
}

TEST_F(DataFileTest, SecureImportWaitsOnlyForTheLegacyFile) {
  EXPECT_FALSE(ZRDataFileHelpers::isWaitingForSecureMigration());
  // The content is a valid secure record, though the answer depends only on the file being there.
  write(ZRDataFilePaths::_pathToSecureDevicePropertiesFile(), archived(ZRSecureDataFile(std::nullopt, std::nullopt, {})));
  EXPECT_TRUE(ZRDataFileHelpers::isWaitingForSecureMigration());
}

}  // namespace
}  // namespace quellind::data_file
