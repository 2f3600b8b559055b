// The mirror's store on disk: transactions, the commit journal, damaged and foreign folders.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include "daemons/app-registry/store/ZADApplicationStore.h"
#include "platform/base/Archive.h"
#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/notify/Notify.h"

namespace appregistry {
namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
using platform::Value;
using platform::appcatalog::ZARApplication;
using platform::appcatalog::ZARGlance;

// The identifier is put in the property list, which is where applicationIdentifier() must find it,
// and hiding is just the "hidden" tag. snapshot(false) leaves such a record out while
// snapshot(true) returns it.
ZARApplication app(const std::string& id, const std::string& parent = "", bool hidden = false) {
  ZARApplication a;
  a.infoPlist.set("CFBundleIdentifier", Value(id));
  if (!parent.empty()) a.infoPlist.set(platform::appcatalog::kZARParentApplicationKey, Value(parent));
  if (hidden) a.appTags.push_back("hidden");
  return a;
}

// A set makes the comparisons independent of the order in which the store lists its records.
// Duplicates would collapse in it, so a size check on the result counts distinct identifiers.
std::set<std::string> ids(const platform::appcatalog::ZARWorkspaceInfo& info) {
  std::set<std::string> out;
  for (const auto& a : info.applications) out.insert(a.applicationIdentifier());
  return out;
}

// Each test gets its own temporary root and an in-process notification center, so stores opened
// twice in one test share a folder while separate tests share nothing.
class AppRegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The in-process center has to be in place before the registration, or the token would belong
    // to a different center than the one the store posts to.
    notify_ = platform::notify::useInProcess();
    changed_ = platform::notify::registerCheck(kZARApplicationsChangedNotification);
  }
  // Asking also clears the flag, so each answer covers the time since the previous question. A
  // test that cares about one commit must therefore ask once beforehand and throw that answer
  // away.
  bool changedSinceLastAsked() {
    return platform::notify::check(changed_.token);
  }
  fs::path root() const { return root_.path() / "VeskAppRegistry"; }

  platform::testing::TemporaryDeviceRoot root_{"app-registry-store"};
  std::shared_ptr<platform::notify::InProcessCenter> notify_;
  platform::notify::Registration changed_;
};

TEST_F(AppRegistryStoreTest, ATransactionChangesNothingUntilItsCommitAndRollbackDropsIt) {
  auto store = ZADApplicationStore::initWithURL(root());
  (void)changedSinceLastAsked();
  // Everything called on the transaction is only staged. The snapshot taken before the commit must
  // still be empty.
  auto t = store->beginTransaction();
  t->insertApplication(app("com.example.A", "com.example.P"));
  t->insertApplication(app("com.example.H", "", true));
  t->addStandaloneGlance(ZARGlance{"glance.one", "One", std::nullopt, std::nullopt});
  t->setSequenceNumber(7, platform::Uuid::parse("11111111-2222-3333-4444-555555555555"));
  EXPECT_TRUE(store->snapshot(true).applications.empty());
  ASSERT_TRUE(t->commit().ok());
  EXPECT_TRUE(changedSinceLastAsked());
  EXPECT_FALSE(t->commit().ok()) << "a second commit";

  auto visible = store->snapshot(false);
  // Two applications were committed, but H carries the hidden tag: the visible set has one
  // identifier, the full set two.
  EXPECT_EQ(ids(visible), std::set<std::string>{"com.example.A"});
  EXPECT_EQ(ids(store->snapshot(true)).size(), 2u);
  EXPECT_EQ(visible.sequenceNumber, 7u);
  ASSERT_EQ(visible.standaloneGlances.size(), 1u);

  auto dropped = store->beginTransaction();
  dropped->removeAllEntities();
  dropped->rollback();
  // Rolling back twice must be harmless, and neither call may post a notification or touch the two
  // stored applications.
  dropped->rollback();
  EXPECT_FALSE(changedSinceLastAsked());
  EXPECT_EQ(ids(store->snapshot(true)).size(), 2u);

  // An empty commit still tells the clients.
  ASSERT_TRUE(store->beginTransaction()->commit().ok());
  EXPECT_TRUE(changedSinceLastAsked());

  // What was committed is what a new process reads.
  auto reopened = ZADApplicationStore::initWithURL(root());
  // The first store is still open here, so equality shows that the folder already holds all that
  // the live store knows, without any closing step.
  EXPECT_EQ(ids(reopened->snapshot(true)), ids(store->snapshot(true)));
  EXPECT_EQ(reopened->snapshot(true).UUID, visible.UUID);
}

// Covers replacement under an unchanged identifier, for applications and glances, and then the
// reset. The parent index is the delicate part, since a replaced record must also leave the set of
// its former parent.
TEST_F(AppRegistryStoreTest, TheIndexesFollowWhatIsStored) {
  auto store = ZADApplicationStore::initWithURL(root());
  ASSERT_TRUE(store->performTransactionWithBlock([](ZADApplicationStoreTransaction& t) {
    t.insertApplication(app("com.example.A", "com.example.P1"));
    t.insertApplication(app("com.example.A", "com.example.P2"));  // moves to another parent
    t.addStandaloneGlance(ZARGlance{"g", "first", std::nullopt, std::nullopt});
    t.addStandaloneGlance(ZARGlance{"g", "second", std::nullopt, std::nullopt});
    // Removing an identifier that was never stored is not an error: the commit as a whole must
    // still succeed.
    t.removeApplicationWithBundleIdentifier("com.example.Unknown");
  }).ok());
  // The parent lookup is made on the store's own queue, unlike snapshot(), which the tests call
  // directly.
  store->queue()->sync([&] {
    EXPECT_TRUE(store->watchAppIDsForParentBundleID("com.example.P1").empty());
    EXPECT_EQ(store->watchAppIDsForParentBundleID("com.example.P2"), std::set<std::string>{"com.example.A"});
  });
  auto info = store->snapshot(true);
  ASSERT_EQ(info.standaloneGlances.size(), 1u);
  EXPECT_EQ(info.standaloneGlances[0].displayName, "second");

  // A reset empties the folders and what is known of them, metadata included.
  ASSERT_TRUE(store->performTransactionWithBlock([](ZADApplicationStoreTransaction& t) { t.setSequenceNumber(3, std::nullopt); }).ok());
  // The sequence number 3 was committed just before, so its absence afterwards comes from the
  // reset and not from its never having been set.
  ASSERT_TRUE(store->performTransactionWithBlock([](ZADApplicationStoreTransaction& t) { t.removeAllEntities(); }).ok());
  info = store->snapshot(true);
  EXPECT_TRUE(info.applications.empty());
  EXPECT_FALSE(info.sequenceNumber);
  EXPECT_FALSE(files::fileExists(root() / "Applications" / kStoreMetadataFileName));
}

// Identifiers become folder names, so one that is empty or would name another folder has to fail
// the commit. The test also pins down what remains after such a failure: earlier steps stay on
// disk, but the version is lost.
TEST_F(AppRegistryStoreTest, IdentifiersThatAreNotOnePathComponentFailTheCommitAndTouchNothingOutside) {
  auto store = ZADApplicationStore::initWithURL(root());
  ASSERT_TRUE(store->performTransactionWithBlock([](ZADApplicationStoreTransaction& t) {
    t.insertApplication(app("com.example.Kept"));
    t.setSequenceNumber(5, std::nullopt);
  }).ok());
  for (const std::string bad : {"../escape", "a/b", "..", ""}) {
    auto status = store->performTransactionWithBlock([&](ZADApplicationStoreTransaction& t) {
      // This valid insert comes before the bad glance, so it has reached the disk by the time the
      // commit fails and is not undone. Repeating it in four rounds still leaves one
      // com.example.New.
      t.insertApplication(app("com.example.New"));
      t.addStandaloneGlance(ZARGlance{bad, "x", std::nullopt, std::nullopt});
    });
    EXPECT_FALSE(status.ok()) << bad;
  }
  // Taken as a path below Glances, "../escape" would land at the root's "escape", and "a/b" would
  // need a folder "a" in Glances. Neither may exist.
  EXPECT_FALSE(files::fileExists(root() / "escape"));
  EXPECT_FALSE(files::fileExists(root() / "Glances" / "a"));
  // The failed commit's version is dropped: the next reunion cannot trust this mirror.
  auto info = store->snapshot(true);
  EXPECT_FALSE(info.sequenceNumber);
  EXPECT_EQ(ids(info), (std::set<std::string>{"com.example.Kept", "com.example.New"})) << "the index follows the disk";
}

// Runs the recovery done on opening in three stages: folders with an unusual version attribute, a
// journal left behind, then unreadable metadata. The first store lives in its own block so that it
// is gone before the disk is altered.
TEST_F(AppRegistryStoreTest, OpeningSkipsWhatItCannotReadAndFinishesAnInterruptedCommit) {
  {
    auto store = ZADApplicationStore::initWithURL(root());
    ASSERT_TRUE(store->performTransactionWithBlock([](ZADApplicationStoreTransaction& t) {
      t.insertApplication(app("com.example.Old"));
      t.insertApplication(app("com.example.Future"));
      t.insertApplication(app("com.example.Plain"));
      t.setSequenceNumber(1, std::nullopt);
    }).ok());
  }
  const fs::path apps = root() / "Applications";
  // A folder of a later version is kept but not read; one without the attribute is read.
  std::uint64_t two = 2;
  // Without user extended attributes the version cannot be planted, so the whole test is skipped
  // here, the journal part included.
  if (::setxattr((apps / "com.example.Future").c_str(), kVersionAttribute, &two, sizeof two, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  ASSERT_EQ(::removexattr((apps / "com.example.Plain").c_str(), kVersionAttribute), 0);
  // A commit cut short after its journal was written: the journal holds the whole of it.
  platform::Array ops{Value(platform::Dictionary{{"op", Value("remove")}, {"identifier", Value("com.example.Old")}}),
                      Value(platform::Dictionary{{"op", Value("insert")}, {"record", app("com.example.New").toValue()}}),
                      Value(platform::Dictionary{{"op", Value("metadata")}, {"sequenceNumber", Value(std::uint64_t{2})}})};
  // The journal is an archived array of dictionaries, each naming its step under "op". Changing
  // that form in the store means changing it here too.
  auto journal = platform::archive::KeyedArchiver::archivedDataWithRootValue(Value(ops));
  ASSERT_TRUE(files::writeAtomically(root() / kJournalFileName, *journal, files::DataProtection::None).ok());

  auto store = ZADApplicationStore::initWithURL(root());
  auto info = store->snapshot(true);
  // Old, Future and Plain were on disk. The journal removes Old and adds New, and Future is not
  // read, which leaves New and Plain.
  EXPECT_EQ(ids(info), (std::set<std::string>{"com.example.New", "com.example.Plain"}));
  // The journal's metadata step replaces the 1 committed earlier.
  EXPECT_EQ(info.sequenceNumber, 2u);
  EXPECT_TRUE(files::isDirectory(apps / "com.example.Future"));
  // A replayed journal must be gone, or the next opening would apply the same steps again over
  // newer content.
  EXPECT_FALSE(files::fileExists(root() / kJournalFileName));
  // A missing attribute counts as version 1, which is why Plain was loaded above.
  EXPECT_EQ(ZADAppSerializer::versionForApplicationAtURL(apps / "com.example.Plain"), 1u);

  // Damaged metadata: the entities still load, the version is unset.
  ASSERT_TRUE(files::writeAtomically(apps / kStoreMetadataFileName, platform::Data{1, 2, 3}, files::DataProtection::None).ok());
  auto damaged = ZADApplicationStore::initWithURL(root());
  EXPECT_FALSE(damaged->snapshot(true).sequenceNumber);
  EXPECT_EQ(damaged->snapshot(true).applications.size(), 2u);
}

// Contrast with a readable journal: nothing can be replayed, so the records already on disk stay,
// but the number 8 no longer vouches for them.
TEST_F(AppRegistryStoreTest, AJournalThatCannotBeReplayedIsSetAsideAndTheVersionDropped) {
  {
    auto store = ZADApplicationStore::initWithURL(root());
    ASSERT_TRUE(store->performTransactionWithBlock([](ZADApplicationStoreTransaction& t) {
      t.insertApplication(app("com.example.Kept"));
      t.setSequenceNumber(8, std::nullopt);
    }).ok());
  }
  // Two bytes that do not form an archive stand in for the journal.
  ASSERT_TRUE(files::writeAtomically(root() / kJournalFileName, platform::Data{0xde, 0xad}, files::DataProtection::None).ok());
  auto store = ZADApplicationStore::initWithURL(root());
  auto info = store->snapshot(true);
  EXPECT_EQ(ids(info), std::set<std::string>{"com.example.Kept"});
  EXPECT_FALSE(info.sequenceNumber) << "a half-known mirror must be synced again in full";
  EXPECT_FALSE(files::fileExists(root() / kJournalFileName));
  // The bytes are kept under another name, so the next opening finds no journal while the damaged
  // one can still be examined.
  EXPECT_TRUE(files::fileExists(root() / (std::string(kJournalFileName) + ".damaged")));
}

}  // namespace
}  // namespace appregistry
