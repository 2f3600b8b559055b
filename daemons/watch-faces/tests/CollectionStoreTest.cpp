/*
 * Opens collection stores in a temporary folder, changes them, and checks the sequence ids, the
 * files on disk and the calls observers receive. Each effective change to faces, order or
 * selection takes the next sequence id, and a change without effect takes none, so the expected
 * ids can be counted off the calls. Recorder turns observer calls into text lines, flush() waits
 * until they have been delivered, and checkpoint() comes before a test reads the store's property
 * lists and id files. Reopening the same store shows what survived. The last tests make writes
 * fail or damage the manifest to check recovery.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>

#include "daemons/watch-faces/store/ZTKDCollectionStore.h"
#include "daemons/watch-faces/store/ZTKDSequenceId.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace {

namespace fs = std::filesystem;
using namespace hostrand;
using platform::Uuid;

// Pads n to twelve digits, so the text is 36 characters and fits the buffer with its terminator.
// uuid(1) ends in 000000000001, and substr(33) elsewhere in these tests cuts it to 001.
Uuid uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", n);
  return *Uuid::parse(text);
}
ZTKFace face(int style = 14) { return *ZTKFace::defaultFaceOfStyle(style); }

// Writes down every call it gets, one line each, and acknowledges as it is told.
class Recorder : public ZTKDCollectionStoreSyncObserver {
 public:
  // While set, acknowledgements are kept in held for the test to run by hand. The mutex covers
  // neither field, so tests set this before adding the observer and touch held only after a flush.
  bool holdAcks = false;
  std::vector<ZTKDAcknowledge> held;

  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    auto out = std::move(lines_);
    lines_.clear();
    return out;
  }
  void collectionStoreLoad(const Store&, const std::vector<Uuid>& order, const std::optional<Uuid>&,
                           const std::map<Uuid, ZTKFace>& faces, std::uint64_t seq, ZTKDAcknowledge ack) override {
    note("load " + std::to_string(order.size()) + "/" + std::to_string(faces.size()) + " @" + std::to_string(seq));
    finish(ack);
  }
  void collectionStoreDidUpdateSelectedUUID(const Store&, const std::optional<Uuid>&, std::uint64_t seq) override {
    note("select @" + std::to_string(seq));
  }
  void collectionStoreDidUpdateOrderedUUIDs(const Store&, const std::vector<Uuid>& order, std::uint64_t seq) override {
    note("order " + std::to_string(order.size()) + " @" + std::to_string(seq));
  }
  void collectionStoreDidUpdateFaceConfiguration(const Store&, const Uuid& u, const ZTKFaceConfiguration&,
                                                 std::uint64_t seq) override {
    note("config " + u.string().substr(33) + " @" + std::to_string(seq));
  }
  void collectionStoreDidUpdateFaceResourceDirectory(const Store&, const Uuid& u, const std::optional<fs::path>&,
                                                     std::uint64_t seq, ZTKDAcknowledge ack) override {
    note("resources " + u.string().substr(33) + " @" + std::to_string(seq));
    finish(ack);
  }
  void collectionStoreDidAddFace(const Store&, const ZTKFace&, const Uuid& u, std::uint64_t seq) override {
    note("add " + u.string().substr(33) + " @" + std::to_string(seq));
  }
  void collectionStoreDidRemoveFace(const Store&, std::int64_t style, const Uuid& u, std::uint64_t seq,
                                    ZTKDAcknowledge ack) override {
    note("remove " + u.string().substr(33) + " style " + std::to_string(style) + " @" + std::to_string(seq));
    finish(ack);
  }
  void collectionStoreDidUpgradeFace(const Store&, const ZTKFace&, const Uuid& u, std::uint64_t seq) override {
    note("upgrade " + u.string().substr(33) + " @" + std::to_string(seq));
  }
  void collectionStoreDidSuppressNotificationForSeqId(const Store&, std::uint64_t seq) override {
    note("suppressed @" + std::to_string(seq));
  }

 private:
  void note(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  void finish(const ZTKDAcknowledge& ack) {
    if (holdAcks) held.push_back(ack);
    else ack();
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class CollectionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("stores-" + Uuid::random().string());
    staging_ = root_ / "staging";
    fs::create_directories(staging_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // The same identifier, device and root lead back to the same folder, which is how tests reopen a
  // store. Each test lets go of its earlier store before opening that identifier again.
  std::shared_ptr<ZTKDCollectionStore> open(const std::string& id = "LibraryFaces") {
    return ZTKDCollectionStore::create(id, device_, root_ / "CollectionStores", staging_);
  }
  // Returns after the store's observer callback has run, so calls queued before it have reached
  // the recorders. A timeout fails the test, but ASSERT only leaves this helper, not the calling
  // test.
  static void flush(const std::shared_ptr<ZTKDCollectionStore>& store) {
    std::promise<void> done;
    store->flushWithObserverCallback([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }

  fs::path root_, staging_;
  Uuid device_ = uuid(777);
};

TEST_F(CollectionStoreTest, EveryChangeCountsOnceIsWrittenThroughAndSurvivesAReopen) {
  auto store = open();
  ASSERT_TRUE(store);
  store->markInitialSetupComplete();
  store->addFace(face(14), uuid(1));
  store->addFace(face(2), uuid(2));
  store->addFace(face(16), uuid(1));  // already there: nothing
  store->setSelectedUUID(uuid(1));
  store->setSelectedUUID(uuid(1));  // unchanged: nothing
  store->setOrderedUUIDs({uuid(2)});
  store->setOrderedUUIDs({uuid(2), uuid(1)});  // unchanged: nothing
  store->setOrderedUUIDs({uuid(7), uuid(2), uuid(2)});  // a face not held, one twice: unchanged, nothing
  // uuid(2) moved to the front at id 4, and uuid(1), which that call left out, was kept behind it.
  EXPECT_EQ(store->orderedUUIDs(), (std::vector<Uuid>{uuid(2), uuid(1)}));
  auto c = face(14).configuration();
  store->updateFaceConfiguration(uuid(1), c);  // the face already has it: nothing
  c.options[10] = 5;
  store->updateFaceConfiguration(uuid(1), c);
  store->upgradeFace(face(2), uuid(9));  // not in the collection: nothing
  store->removeFace(uuid(2));
  store->removeFace(uuid(3));  // unknown: nothing
  store->checkpoint();
  // Counted off: two additions (1, 2), selection (3), order (4), configuration (5), removal (6).
  // The id files below keep the id of the last change that touched their part, so the manifest
  // stays at 4: the removal is recorded under the last delete id instead.
  EXPECT_EQ(store->seqId(), 6u);
  const fs::path dir = store->storeDirectory();
  EXPECT_EQ(ZTKDReadSequenceId(dir / "last-delete-sequence-id.string"), 6u);
  EXPECT_EQ(ZTKDReadSequenceId(dir / "manifest-sequence-id.string"), 4u);
  EXPECT_EQ(ZTKDReadSequenceId(dir / "Faces" / uuid(1).string() / "configuration-sequence-id.string"), 5u);
  EXPECT_FALSE(fs::exists(dir / "Faces" / uuid(2).string()));
  auto removals = platform::plist::decode(*platform::files::readFile(dir / "deleted.plist"));
  ASSERT_TRUE(removals.ok());
  EXPECT_EQ(removals.value()[uuid(2).string()].uint64Value(), 6u);

  // Clearing the selection is a change too (7); selecting again makes 8, the id the reopened store
  // must go on from.
  store->setSelectedUUID(std::nullopt);
  store->checkpoint();
  EXPECT_FALSE(fs::exists(dir / "selected-uuid.string"));
  EXPECT_EQ(store->seqId(), 7u);
  store->setSelectedUUID(uuid(1));
  store->checkpoint();
  store.reset();

  auto again = open();
  EXPECT_EQ(again->seqId(), 8u);
  EXPECT_EQ(again->orderedUUIDs(), std::vector<Uuid>{uuid(1)});
  EXPECT_EQ(again->selectedUUID(), uuid(1));
  ASSERT_TRUE(again->faceForUUID(uuid(1)));
  EXPECT_EQ(again->faceForUUID(uuid(1))->configuration().options.at(10), 5);
}

TEST_F(CollectionStoreTest, AStoreNeverSetUpStartsEmptyAndOneBadManifestEntryKeepsTheOthers) {
  auto store = open();
  store->addFace(face(), uuid(1));
  store->checkpoint();
  store.reset();
  EXPECT_TRUE(open()->orderedUUIDs().empty());  // not set up: wiped

  store = open();
  store->markInitialSetupComplete();
  store->addFace(face(), uuid(1));
  store->addFace(face(), uuid(2));
  store->checkpoint();
  const fs::path manifest = store->storeDirectory() / "manifest.plist";
  store.reset();
  // Four entries: a good one, one whose uuid does not parse, one whose style is not a number, and
  // one with no style. The middle two are dropped; a missing style is tolerated and reads as -1.
  platform::Array entries{platform::Value(platform::Dictionary{{"uuid", uuid(1).string()}, {"style", 14}}),
                          platform::Value(platform::Dictionary{{"uuid", "not-a-uuid"}}),
                          platform::Value(platform::Dictionary{{"uuid", uuid(2).string()}, {"style", "x"}}),
                          platform::Value(platform::Dictionary{{"uuid", uuid(3).string()}})};
  auto bytes = platform::plist::encode(platform::Value(entries), platform::plist::Format::Xml);
  ASSERT_TRUE(platform::files::writeAtomically(manifest, bytes.value(), platform::files::DataProtection::None).ok());
  auto reopened = open();
  EXPECT_EQ(reopened->orderedUUIDs(), (std::vector<Uuid>{uuid(1), uuid(3)}));
  EXPECT_EQ(reopened->faceStyleForUUID(uuid(3)), -1);
}

TEST_F(CollectionStoreTest, ObserversGetNothingAPlaybackOrAFullLoadAsTheirIdAsks) {
  auto store = open();
  store->markInitialSetupComplete();
  store->addFace(face(), uuid(1));   // 1
  store->addFace(face(2), uuid(2));  // 2
  store->removeFace(uuid(2));        // 3
  auto c = face().configuration();
  c.options[10] = 1;
  store->updateFaceConfiguration(uuid(1), c);  // 4
  c.options[10] = 2;
  store->updateFaceConfiguration(uuid(1), c);  // 5
  store->setSelectedUUID(uuid(1));             // 6
  store->checkpoint();

  // from is the last id the observer claims to have seen; nothing means it has no state at all.
  struct Case {
    std::optional<std::uint64_t> from;
    std::vector<std::string> expected;
  } cases[] = {
      {6, {}},
      {std::nullopt, {"load 1/1 @6"}},
      {2, {"load 1/1 @6"}},          // a removal came after its id
      {3, {"config 001 @5", "select @6"}},  // two changes of one face: one call, the later id
      {40, {"load 1/1 @6"}},         // ahead of the store: its ids were lost
  };
  for (const auto& test : cases) {
    auto observer = std::make_shared<Recorder>();
    store->addObserver(observer, test.from);
    flush(store);
    EXPECT_EQ(observer->take(), test.expected) << (test.from ? std::to_string(*test.from) : "none");
  }

  // The sync observer is played back without the removal test, removals included (style
  // -1), and removals it has seen are then forgotten.
  auto sync = std::make_shared<Recorder>();
  store->setSyncObserver(sync, 2);
  flush(store);
  EXPECT_EQ(sync->take(), (std::vector<std::string>{"remove 002 style -1 @3", "config 001 @5", "select @6"}));
  EXPECT_FALSE(platform::files::readFile(store->storeDirectory() / "deleted.plist").value().empty());
  // Claiming id 6 says the removal at 3 has been seen, so its record may go; the file stays and
  // decodes to an empty dictionary.
  store->setSyncObserver(sync, 6);
  store->checkpoint();
  auto removals = platform::plist::decode(*platform::files::readFile(store->storeDirectory() / "deleted.plist"));
  EXPECT_TRUE(removals.value().asDictionary()->empty());
}

TEST_F(CollectionStoreTest, ChangesFromTheWristReachTheSyncObserverOnlyAsSuppressions) {
  auto store = open();
  auto sync = std::make_shared<Recorder>();
  auto plain = std::make_shared<Recorder>();
  store->setSyncObserver(sync, store->seqId());
  store->addObserver(plain);
  // Skipping only affects the sync observer: the change still takes an id, and that observer hears
  // the bare id, while the plain observer gets the full call.
  store->addFace(face(), uuid(1), /*skipSyncObserver=*/true);
  store->addFace(face(), uuid(2));
  store->removeFace(uuid(1), true);
  flush(store);
  EXPECT_EQ(sync->take(), (std::vector<std::string>{"suppressed @1", "add 002 @2", "suppressed @3"}));
  EXPECT_EQ(plain->take(), (std::vector<std::string>{"add 001 @1", "add 002 @2", "remove 001 style 14 @3"}));

  std::map<Uuid, ZTKFace> faces{{uuid(7), face(2)}, {uuid(8), face(16)}, {uuid(9), face(0)}};
  // The ids stood at 3: the reset takes 4, the additions 5 to 7, the order 8 and the selection 9,
  // the one id both observers hear.
  store->withoutNotifyingSyncObserverReset(faces, {uuid(9), uuid(8), uuid(7)}, uuid(8));
  flush(store);
  // One id for the reset, three additions, one order, one selection; told once.
  EXPECT_EQ(sync->take(), (std::vector<std::string>{"suppressed @9"}));
  EXPECT_EQ(plain->take(), (std::vector<std::string>{"load 3/3 @9"}));
  EXPECT_EQ(store->orderedUUIDs(), (std::vector<Uuid>{uuid(9), uuid(8), uuid(7)}));

  // The sync controller holds the store, not the other way round: once it goes, the store's
  // changes go on without it.
  std::weak_ptr<Recorder> gone = sync;
  sync.reset();
  EXPECT_TRUE(gone.expired());
  store->addFace(face(), uuid(3));
  flush(store);
  EXPECT_EQ(plain->take(), (std::vector<std::string>{"add 003 @10"}));
}

TEST_F(CollectionStoreTest, ResourcesAreCopiedFromStagingOnlyAndTheOldCopyGoesAfterEveryAcknowledgement) {
  auto store = open();
  fs::create_directories(staging_ / "pictures");
  std::ofstream(staging_ / "pictures" / "a.png") << "png";
  // A link inside the accepted folder that leads out of it; copying its target would carry outside
  // files into the store.
  fs::create_directory_symlink("/etc", staging_ / "pictures" / "outside");
  auto first = std::make_shared<Recorder>();
  auto second = std::make_shared<Recorder>();
  // Set before the observers are added, so that any acknowledgement from their first call is held
  // as well.
  first->holdAcks = second->holdAcks = true;
  store->addFace(face(), uuid(1));
  store->addObserver(first);
  store->addObserver(second);
  store->updateFaceResourceDirectory(uuid(1), staging_ / "pictures");
  flush(store);
  auto firstCopy = store->faceForUUID(uuid(1))->resourceDirectory();
  ASSERT_TRUE(firstCopy);
  EXPECT_TRUE(fs::exists(staging_ / "pictures" / "a.png"));  // copied, not moved
  EXPECT_TRUE(fs::exists(*firstCopy / "a.png"));
  EXPECT_FALSE(fs::exists(*firstCopy / "outside"));  // links are not followed out

  // Settles what is held so far and empties the lists, so held.at(0) below belongs to the change
  // that takes the folder away.
  for (auto* r : {first.get(), second.get()}) {
    for (auto& ack : r->held) ack();
    r->held.clear();
  }
  store->updateFaceResourceDirectory(uuid(1), std::nullopt);
  flush(store);
  // Two observers owe an acknowledgement. If calls were merely counted, these two would make the
  // total and the old copy would vanish before second had answered.
  first->held.at(0)();
  first->held.at(0)();  // a second call counts for nothing
  store->checkpoint();
  EXPECT_TRUE(fs::exists(*firstCopy)) << "deleted before every observer was done with it";
  second->held.at(0)();
  flush(store);
  store->checkpoint();
  EXPECT_FALSE(fs::exists(*firstCopy));

  const std::uint64_t before = store->seqId();
  // Refused folders: one outside staging, its parent, and a path that starts with staging but
  // climbs out through "..". None takes a sequence id or leaves a folder on the face.
  for (const fs::path& bad : {fs::path("/etc"), root_, staging_ / ".." / "CollectionStores"}) {
    store->updateFaceResourceDirectory(uuid(1), bad);
  }
  store->checkpoint();
  EXPECT_EQ(store->seqId(), before);
  EXPECT_FALSE(store->faceForUUID(uuid(1))->resourceDirectory());
}

TEST_F(CollectionStoreTest, AnIdentifierThatIsNoSinglePathComponentOpensNoStore) {
  fs::create_directories(root_ / "CollectionStores" / "PerDeviceStores");
  std::ofstream(root_ / "keep") << "x";
  // A store never set up is wiped when it is opened, so a climbing identifier could empty folders
  // above its own. Beneath PerDeviceStores and the device's folder, ".." names PerDeviceStores,
  // "../.." CollectionStores and "../../.." the test's root, where keep lies.
  for (const char* bad : {"", ".", "..", "../..", "a/b", "../../.."}) {
    EXPECT_FALSE(open(bad)) << bad;
  }
  EXPECT_TRUE(fs::exists(root_ / "keep"));
  EXPECT_TRUE(fs::exists(root_ / "CollectionStores" / "PerDeviceStores"));
}

TEST_F(CollectionStoreTest, EnumerationPutsTheLibraryFirstAndThePurgeKeepsWhatItShould) {
  const fs::path root = root_ / "CollectionStores";
  for (const char* id : {"Alpha", "LibraryFaces", "Zeta"}) {
    fs::create_directories(root / "GlobalStores" / id);
    fs::create_directories(root / "PerDeviceStores" / uuid(1).string() / id);
    fs::create_directories(root / "PerDeviceStores" / uuid(2).string() / id);
  }
  // A folder name that does not parse as a device id: the listing skips it, and the purge leaves
  // it alone.
  fs::create_directories(root / "PerDeviceStores" / "not-a-device" / "Alpha");
  std::vector<std::string> seen;
  ZTKDCollectionStore::enumerateStoreIdentifiers(root, [&](const std::string& id, const std::optional<Uuid>& device) {
    seen.push_back(id + "@" + (device ? device->string().substr(33) : "global"));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"LibraryFaces@global", "Alpha@global", "Zeta@global", "LibraryFaces@001",
                                            "Alpha@001", "Zeta@001", "LibraryFaces@002", "Alpha@002", "Zeta@002"}));

  // The list names the devices to keep. As one remains, the other device's stores go and the
  // global ones with them.
  ZTKDCollectionStore::cleanupOrphanedStores(root, {uuid(2)});
  EXPECT_FALSE(fs::exists(root / "PerDeviceStores" / uuid(1).string()));
  EXPECT_TRUE(fs::exists(root / "PerDeviceStores" / uuid(2).string()));
  EXPECT_TRUE(fs::exists(root / "PerDeviceStores" / "not-a-device"));
  EXPECT_FALSE(fs::exists(root / "GlobalStores"));
  fs::create_directories(root / "GlobalStores" / "Alpha");
  ZTKDCollectionStore::cleanupOrphanedStores(root, {});
  EXPECT_TRUE(fs::exists(root / "GlobalStores" / "Alpha"));  // no device left: the global stores stay
}

TEST_F(CollectionStoreTest, SequenceIdsReadAndCompareAsSerialNumbers) {
  const fs::path file = root_ / "seq";
  // Reading is lenient: leading blanks are skipped, digits end at the first other character, and
  // text without digits counts as 0, as does a missing file.
  struct {
    const char* text;
    std::uint64_t value;
  } reads[] = {{"", 0}, {"abc", 0}, {"  42", 42}, {"17x", 17}, {"18446744073709551615", UINT64_MAX}};
  for (const auto& r : reads) {
    std::ofstream(file, std::ios::trunc) << r.text;
    EXPECT_EQ(ZTKDReadSequenceId(file), r.value) << r.text;
  }
  EXPECT_EQ(ZTKDReadSequenceId(root_ / "missing"), 0u);
  // The largest id is followed by 0, so a plain less-than would get this pair the wrong way round.
  EXPECT_TRUE(ZTKDSequenceIdPrecedes(UINT64_MAX, 0));
  EXPECT_TRUE(ZTKDSequenceIdPrecedes(0, 9223372036854775806ULL));
  EXPECT_TRUE(ZTKDSequenceIdPrecedes(9223372036854775807ULL, 0));
  EXPECT_FALSE(ZTKDSequenceIdPrecedes(5, 5));
}

TEST_F(CollectionStoreTest, TheValidationHashFollowsTheCollection) {
  auto store = open();
  store->addFace(face(14), uuid(1));
  store->addFace(face(2), uuid(2));
  auto hash = [&] {
    std::promise<std::string> result;
    store->flushAndComputeValidationHash([&](std::string h) { result.set_value(h); });
    return result.get_future().get();
  };
  const std::string base = hash();
  // The faces go in by collection order, so base matches the hash of 14 then 2; moving uuid(2) to
  // the front makes it 2 then 14 and must give another value.
  EXPECT_EQ(base, platform::watchface::ZTKLibraryValidationHash({face(14), face(2)}, std::nullopt));
  store->setOrderedUUIDs({uuid(2)});
  EXPECT_NE(hash(), base);
}

}  // namespace

namespace {

// Every atomic write of the process fails while it lives, as on a full disk.
struct FullDisk {
  // A hook that returns true makes the write step fail. It applies to the whole process, so the
  // destructor puts an empty one back even when an ASSERT leaves the test early.
  FullDisk() { platform::files::testing::setAtomicWriteHook([](platform::files::AtomicWriteStep) { return true; }); }
  ~FullDisk() { platform::files::testing::setAtomicWriteHook({}); }
};

bool flushedDurably(const std::shared_ptr<ZTKDCollectionStore>& store) {
  std::promise<bool> done;
  store->flushDurably([&](bool kept) { done.set_value(kept); });
  auto answer = done.get_future();
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return answer.get();
}

}  // namespace

// A change acknowledged as kept stays kept when the disk fills a moment later: the
// checkpoint that cannot write the files keeps the journal that holds the change.
TEST_F(CollectionStoreTest, AnAcknowledgedChangeSurvivesADiskThatFillsAfterTheAcknowledgement) {
  // The trials share one store on disk, so it grows: trial 3 finds 3 faces and must reopen with 4.
  for (int trial = 0; trial < 5; ++trial) {
    const std::string id = "LibraryFaces";
    auto store = open(id);
    ASSERT_TRUE(store);
    store->markInitialSetupComplete();
    const std::size_t before = store->orderedUUIDs().size();
    store->addFace(face(14), uuid(100 + trial));
    ASSERT_TRUE(flushedDurably(store)) << "trial " << trial;
    {
      FullDisk full;
      store->checkpoint();
      EXPECT_TRUE(store->isDurable()) << "the journal still holds the change";
      // Closed while writes still fail, so nothing it tries on the way out can put the files in
      // order; the reopen has to use what the journal holds.
      store.reset();
    }
    auto reopened = open(id);
    EXPECT_EQ(reopened->orderedUUIDs().size(), before + 1) << "trial " << trial;
    EXPECT_TRUE(reopened->faceForUUID(uuid(100 + trial))) << "trial " << trial;
  }
}

// When neither the journal nor the files take a change, the flush says so rather than
// acknowledge it, and says it is kept once the disk takes it again.
TEST_F(CollectionStoreTest, AChangeThatReachesNoDiskIsNotAcknowledged) {
  fs::path journal;
  {
    auto store = open();
    ASSERT_TRUE(store);
    // Marked and written before the trouble starts; otherwise the reopen would wipe the store and
    // hide the result.
    store->markInitialSetupComplete();
    store->checkpoint();
    journal = store->storeDirectory() / "journal";
  }
  // The journal's file cannot be made, and no other file written.
  fs::remove(journal);
  // A folder under the journal's name cannot be opened for writing as a file, and FullDisk takes
  // care of the atomic writes.
  fs::create_directories(journal);
  auto store = open();
  {
    FullDisk full;
    store->addFace(face(14), uuid(1));
    EXPECT_FALSE(flushedDurably(store));
    EXPECT_FALSE(store->isDurable());
    fs::remove_all(journal);
  }
  // A second change once the disk works again. Its flush must cover the unsaved addition as well,
  // which the reopen confirms by finding both.
  store->setSelectedUUID(uuid(1));
  EXPECT_TRUE(flushedDurably(store));
  store.reset();
  auto reopened = open();
  EXPECT_EQ(reopened->orderedUUIDs(), std::vector<Uuid>{uuid(1)});
  EXPECT_EQ(reopened->selectedUUID(), uuid(1));
}

// A manifest that does not read is set aside and made again from the faces' folders, in
// the order they were added: the library is never taken for an empty one.
TEST_F(CollectionStoreTest, ADamagedManifestIsSetAsideAndRebuiltFromTheFaces) {
  struct Case {
    const char* name;
    std::function<std::string(std::string)> damage;
  };
  const std::vector<Case> cases = {
      {"truncated", [](std::string b) { return b.substr(0, b.size() / 3); }},
      {"header", [](std::string b) { return std::string("bplist00") + b.substr(8); }},
      // A lost block of the file in its middle, the rest of it as written.
      // A lost block in the middle of the file, the rest as written: a page, or a quarter of
      // a file too small to hold several.
      {"one page", [](std::string b) {
         // The block is centred and the length unchanged: 8000 bytes give a block of 2000 over
         // bytes 3000 to 4999, while 40000 bytes give the 4096 limit from 17952 on.
         const std::size_t block = std::min<std::size_t>(4096, b.size() / 4);
         return b.replace(b.size() / 2 - block / 2, block, std::string(block, 'Z'));
       }},
      {"no array", [](std::string) { return std::string("<?xml version=\"1.0\"?><plist><dict/></plist>"); }},
      {"random bytes", [](std::string b) {
         // A fixed seed gives the same bytes on every run, so a failure can be repeated; the
         // unsigned arithmetic wraps by definition.
         std::uint32_t state = 11;
         for (auto& c : b) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
         return b;
       }},
  };
  for (const auto& c : cases) {
    // The index comes from the element's address, which works because c is a reference into the
    // vector. Each case gets its own store, Case0 onward.
    const std::string id = std::string("Case") + std::to_string(&c - cases.data());
    fs::path manifest;
    // Enough faces that the manifest spans several blocks, so that one of them can be lost.
    std::vector<Uuid> order = {uuid(3), uuid(1), uuid(2)};
    // With the three above this makes 63 faces. Starting with 3, 1, 2 means that a rebuild sorted
    // by folder name would give a different order and fail.
    for (int n = 10; n < 70; ++n) order.push_back(uuid(n));
    {
      auto store = open(id);
      store->markInitialSetupComplete();
      for (const Uuid& u : order) store->addFace(face(u == uuid(2) ? 2 : 14), u);
      store->checkpoint();
      manifest = store->storeDirectory() / "manifest.plist";
    }
    auto bytes = platform::files::readFile(manifest);
    ASSERT_TRUE(bytes.ok()) << c.name;
    std::ofstream(manifest, std::ios::binary | std::ios::trunc) << c.damage(std::string(bytes->begin(), bytes->end()));
    auto store = open(id);
    EXPECT_EQ(store->orderedUUIDs(), order) << c.name;
    EXPECT_EQ(store->faceStyleForUUID(uuid(2)), 2) << c.name;
    EXPECT_TRUE(fs::exists(manifest.string() + ".damaged")) << c.name;
    store->checkpoint();
    EXPECT_TRUE(ZTKDCollectionManifest::initWithContentsOfFile(manifest)) << c.name;
  }
}
