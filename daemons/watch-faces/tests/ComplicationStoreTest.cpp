/*
 * Drives a complication store on disk through its public calls and checks what its observers are
 * told, which files it leaves and what a reopen brings back. Callbacks become short text lines
 * that end in their sequence id, and the observer tests flush the store before they read those
 * lines. A store is closed by letting its last pointer go at the end of a block, and opening again
 * with the same device and root reads back what was left. The last test puts the collection store
 * through the same version check.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "daemons/watch-faces/complications/ZTKDComplicationStore.h"
#include "daemons/watch-faces/store/ZTKDCollectionStore.h"
#include "daemons/watch-faces/store/ZTKDSequenceId.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"

namespace complication_store {
namespace {

namespace fs = std::filesystem;
using namespace hostrand;

// The word goes into the field "text", which Recorder prints, so a test can tell one template from
// another.
HVKComplicationTemplate text(const std::string& words) { return HVKComplicationTemplate("SimpleText", {{"text", platform::Value(words)}}); }

// Writes each callback down as one line, so that a whole run compares against a list of strings.
// The lock is there because callbacks need not arrive on the thread of the test body.
class Recorder : public ZTKDComplicationStoreSyncObserver {
 public:
  // Hands over the lines so far and starts afresh, so the next expectation sees just what came
  // after this call.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    auto out = std::move(lines_);
    // A moved-from vector is valid but its content is unspecified; clearing makes it empty for
    // certain.
    lines_.clear();
    return out;
  }
  void complicationStoreLoad(const Store&, const std::map<std::string, ZTKComplicationSampleData>& data,
                             std::uint64_t seq) override {
    // The size counts map entries, one for a client and not one for a template: tides and surf
    // together read "load 2".
    note("load " + std::to_string(data.size()) + " @" + std::to_string(seq));
  }
  void complicationStoreDidUpdateSampleTemplate(const Store&, const HVKComplicationTemplate& t, const std::string& client,
                                                std::int64_t family, std::uint64_t seq) override {
    note("template " + client + "/" + std::to_string(family) + " " + t.fields.get("text").stringValue() + " @" +
         std::to_string(seq));
  }
  void complicationStoreDidRemoveComplication(const Store&, const std::string& client, std::uint64_t seq) override {
    note("remove " + client + " @" + std::to_string(seq));
  }
  void complicationStoreDidSuppressNotificationForSeqId(const Store&, std::uint64_t seq) override {
    // The callback names neither client nor family, so one job that covers three families leaves
    // three equal lines.
    note("suppressed @" + std::to_string(seq));
  }

 private:
  void note(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class ComplicationStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = fs::path(::testing::TempDir()) / ("complications-" + platform::Uuid::random().string()); }
  void TearDown() override { fs::remove_all(root_); }
  // Device and root stay the same within a test, so a second call finds the tree the first store
  // left.
  std::shared_ptr<ZTKDComplicationStore> open() { return ZTKDComplicationStore::create("RemoteComplications", device_, root_); }
  // Waits until the store has run the given callback, with a limit of ten seconds so that a lost
  // callback fails the test and does not hang it. The assertion ends this helper alone, not the
  // test that called it.
  static void flush(const std::shared_ptr<ZTKDComplicationStore>& store) {
    std::promise<void> done;
    store->flushWithObserverCallback([&] { done.set_value(); });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  fs::path root_;
  platform::Uuid device_ = platform::Uuid::random();
};

TEST_F(ComplicationStoreTest, EveryJobTakesOneIdAndWhatIsIgnoredTakesNoneAndMakesNoFolder) {
  auto store = open();
  ASSERT_TRUE(store);
  auto sync = std::make_shared<Recorder>();
  auto plain = std::make_shared<Recorder>();
  store->setSyncObserver(sync, 0);
  store->addObserver(plain, 0);
  store->updateSampleTemplate(text("a"), "tides", 0);
  store->updateSampleTemplate(text("b"), "tides", 0);  // the same family again: a second id
  ZTKComplicationSampleData three;
  // Three families go into one data set, to show that the id counts jobs and not templates.
  for (std::int64_t f : {1, 8, 10}) three.setTemplate(std::make_shared<HVKComplicationTemplate>(text("s")), f);
  store->withoutNotifyingSyncObserverSetSampleData(three, "surf");  // one id for three families
  store->removeComplication("nobody");                              // not listed: nothing
  // None of these names can serve as a plain folder of its own below "Complications"; they are
  // ignored and use up no id.
  for (const std::string bad : {"", ".", "..", "a/b"}) store->updateSampleTemplate(text("x"), bad, 0);
  store->updateSampleTemplate(text("x"), "tides", 999);  // no family the library names
  store->removeComplication("tides");
  store->checkpoint();
  flush(store);
  // The two tides templates take 1 and 2, surf takes 3 and the removal of tides takes 4. The six
  // ignored calls add nothing.
  EXPECT_EQ(store->seqId(), 4u);
  EXPECT_EQ(sync->take(), (std::vector<std::string>{"template tides/0 a @1", "template tides/0 b @2", "suppressed @3",
                                                    "suppressed @3", "suppressed @3", "remove tides @4"}));
  EXPECT_EQ(plain->take(), (std::vector<std::string>{"template tides/0 a @1", "template tides/0 b @2",
                                                     "template surf/1 s @3", "template surf/8 s @3",
                                                     "template surf/10 s @3", "remove tides @4"}));
  const fs::path dir = store->storeDirectory();
  for (const char* family : {"large-square", "corner", "circle"}) {
    // The three family folders carry the id of the one job that wrote them.
    EXPECT_EQ(ZTKDReadSequenceId(dir / "Complications" / "surf" / family / "sample-template-sequence-id.string"), 3u);
  }
  EXPECT_FALSE(fs::exists(dir / "Complications" / "tides"));
  EXPECT_EQ(ZTKDReadSequenceId(dir / "last-delete-sequence-id.string"), 4u);
  // The client's folder is gone, but its name stays here with the id of its removal, from which a
  // sync observer set later can still be told.
  EXPECT_EQ(platform::plist::decode(*platform::files::readFile(dir / "deleted.plist")).value()["tides"].uint64Value(), 4u);
  std::size_t entries = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir / "Complications")) entries += e.is_directory() ? 1 : 0;
  EXPECT_EQ(entries, 4u) << "only surf and its three families are folders";
  EXPECT_FALSE(fs::exists(dir.parent_path() / "a"));

  // The sync controller holds the store, not the other way round: once it goes, the store's
  // changes go on without it.
  std::weak_ptr<Recorder> gone = sync;
  // This was the last strong pointer, so the weak one expires unless the store keeps the observer
  // alive.
  sync.reset();
  EXPECT_TRUE(gone.expired());
  store->updateSampleTemplate(text("c"), "tides", 0);
  flush(store);
  // Ids go on from the removal at 4, and a removed client can be added again.
  EXPECT_EQ(plain->take(), (std::vector<std::string>{"template tides/0 c @5"}));
}

TEST_F(ComplicationStoreTest, ObserversGetAReplayAFullLoadOrNothingAndTheStoreSurvivesAReopen) {
  {
    auto store = open();
    store->updateSampleTemplate(text("a"), "tides", 0);         // 1
    store->removeComplication("tides");                          // 2
    store->updateSampleTemplate(text("b"), "tides", 0);         // 3
    store->updateSampleTemplate(text("c"), "surf", 8);          // 4
    store->synchronize();
    // No checkpoint: what the journal committed must come back by itself.
  }
  auto store = open();
  EXPECT_EQ(store->seqId(), 4u);
  // The removal at 2 has to be restored before the template at 3; in the wrong order tides would
  // be missing.
  EXPECT_EQ(store->sampleTemplate("tides", 0), text("b"));
  // A sync observer that saw 0 gets the removal, then what came after; its removals then go.
  auto sync = std::make_shared<Recorder>();
  store->setSyncObserver(sync, 0);
  flush(store);
  // The template of id 1 is not replayed, because the removal at 2 took it away.
  EXPECT_EQ(sync->take(), (std::vector<std::string>{"remove tides @2", "template tides/0 b @3", "template surf/8 c @4"}));
  // An ordinary observer older than the last removal gets a full load; one at the store's
  // id nothing; one ahead of the store (its tree was made anew) a full load too.
  for (auto [from, expected] : std::vector<std::pair<std::uint64_t, std::vector<std::string>>>{
           {1, {"load 2 @4"}}, {4, {}}, {3, {"template surf/8 c @4"}}, {90, {"load 2 @4"}}}) {
    // A new recorder for each starting id keeps the runs apart. Starting at 3 lies past the
    // removal at 2, so the one change missed, id 4, is replayed by itself.
    auto plain = std::make_shared<Recorder>();
    store->addObserver(plain, from);
    flush(store);
    EXPECT_EQ(plain->take(), expected) << from;
  }
  // Removals are kept until a sync observer is set past them.
  store->checkpoint();
  // The sync observer was set at 0, before the removal at 2, so the checkpoint has to keep that
  // removal in the file.
  EXPECT_FALSE(platform::plist::decode(*platform::files::readFile(store->storeDirectory() / "deleted.plist"))
                   .value()
                   .asDictionary()
                   ->empty());
  // Now the observer stands at 4, past the removal at 2, and the next checkpoint may write an
  // empty dictionary.
  store->setSyncObserver(sync, 4);
  store->checkpoint();
  EXPECT_TRUE(platform::plist::decode(*platform::files::readFile(store->storeDirectory() / "deleted.plist"))
                  .value()
                  .asDictionary()
                  ->empty());
}

TEST_F(ComplicationStoreTest, ADamagedTemplateIsDroppedAndItsFamilyStays) {
  {
    auto store = open();
    store->updateSampleTemplate(text("a"), "tides", 0);
    // Puts the template into its own file, which the test then overwrites while no store is open.
    store->checkpoint();
  }
  const fs::path file = root_ / "PerDeviceStores" / device_.string() / "RemoteComplications" / "Complications" / "tides" /
                        "small-square" / "sample-template";
  ASSERT_TRUE(platform::files::writeAtomically(file, platform::Data{'b', 'a', 'd'}, platform::files::DataProtection::None).ok());
  auto store = open();
  auto data = store->sampleData("tides");
  ASSERT_TRUE(data);
  // The family is still listed though its template is gone, so a reader has to expect a listed
  // family without a template.
  EXPECT_EQ(data->supportedFamilies(), (std::vector<std::int64_t>{0}));
  EXPECT_FALSE(data->templateForFamily(0));
  store->checkpoint();
  // Opening skips the bad template; after the checkpoint its file is gone as well, while the
  // client stays.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(store->clients(), (std::vector<std::string>{"tides"}));
}

// Both kinds of store keep a version number in "version.string", six decimals, through a
// reopen; a missing or unreadable file reads as 0.
TEST_F(ComplicationStoreTest, BothStoresKeepTheirVersionAsTextWithSixDecimals) {
  // Gives both store types one shape, so the loop below runs the same steps on each. The functions
  // hold the store by shared pointer, so it closes when this value goes out of scope.
  struct Store {
    std::function<float()> version;
    std::function<void(float)> set;
    std::function<void()> checkpoint;
    fs::path directory;
  };
  auto complications = [&] {
    auto s = open();
    return Store{[s] { return s->version(); }, [s](float v) { s->setVersion(v); }, [s] { s->checkpoint(); }, s->storeDirectory()};
  };
  auto faces = [&] {
    auto s = ZTKDCollectionStore::create("LibraryFaces", device_, root_ / "faces");
    // A face store never set up starts empty at each opening.
    s->markInitialSetupComplete();
    return Store{[s] { return s->version(); }, [s](float v) { s->setVersion(v); }, [s] { s->checkpoint(); }, s->storeDirectory()};
  };
  for (const auto& make : std::vector<std::function<Store()>>{complications, faces}) {
    fs::path directory;
    {
      Store store = make();
      directory = store.directory;
      EXPECT_EQ(store.version(), 0.0f);
      // 2.5 has an exact binary form, so comparing floats for equality is sound here.
      store.set(2.5f);
      EXPECT_EQ(store.version(), 2.5f);
      // Reopened before any checkpoint: the journal brings it back.
    }
    {
      Store store = make();
      EXPECT_EQ(store.version(), 2.5f) << directory;
      store.checkpoint();
      auto text = platform::files::readFile(directory / "version.string");
      ASSERT_TRUE(text.ok()) << directory;
      EXPECT_EQ(platform::stringFromData(text.value()), "2.500000");
    }
    ASSERT_TRUE(platform::files::writeAtomically(directory / "version.string", platform::dataFromString("not a number"),
                                                 platform::files::DataProtection::None).ok());
    // The checkpoint came before the file was spoiled. Without it the journal could still bring
    // 2.5 back and hide the unreadable text.
    EXPECT_EQ(make().version(), 0.0f) << directory;
  }
}

}  // namespace
}  // namespace complication_store
