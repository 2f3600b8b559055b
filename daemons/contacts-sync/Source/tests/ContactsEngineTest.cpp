// The change-set engine's session, its progress estimate and its time-out.
#include <gtest/gtest.h>

#include "daemons/contacts-sync/Source/CTVContactsInterface.h"
#include "daemons/contacts-sync/Source/CTVLinkClusters.h"
#include "daemons/contacts-sync/Source/CTVSyncSession.h"
#include "daemons/contacts-sync/Source/DQSyncInterface.h"
#include "daemons/contacts-sync/Source/ZDTStatsLogger.h"

#include <sys/stat.h>

#include <fstream>
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace contactssync {
namespace {

namespace sy = platform::companionsync;

// The least a change can be: an identifier and nothing else, which is what the enqueue test needs
// to follow the order.
class Named final : public CTVSyncObject {
 public:
  explicit Named(std::string id) : id_(std::move(id)) {}
  std::string objectIdentifier() const override { return id_; }

 private:
  std::string id_;
};

// Identifiers count up from 0, so named("A", 12) yields A0 to A11 and a reversed list starts with
// A11.
std::vector<std::shared_ptr<CTVDiffableObject>> named(const std::string& prefix, int n) {
  std::vector<std::shared_ptr<CTVDiffableObject>> out;
  for (int i = 0; i < n; ++i) out.push_back(std::make_shared<Named>(prefix + std::to_string(i)));
  return out;
}

// Googletest builds a new fixture object for each test, so the interface and the device root below
// are made afresh each time.
class ContactsEngineTest : public ::testing::Test {
 protected:
  // The daemon's shared store interface, made as its start makes it.
  void SetUp() override { CTVContactsInterface::setSharedInstance(interface_); }
  std::shared_ptr<CTVContactsInterface> interface_ = CTVContactsInterface::create();
  std::shared_ptr<sy::SYSession> session() {
    // The weak pointer to the service is empty: these tests call the session's delegate methods
    // directly and need no service behind it.
    return std::make_shared<sy::SYSession>(sy::SYSession::Private{}, std::weak_ptr<sy::SYService>{},
                                           platform::dispatch::Queue::serial("engine-test"), "S-1", true, false);
  }
  platform::testing::TemporaryDeviceRoot root{"contacts-engine"};
};

TEST_F(ContactsEngineTest, TheChangeSetGoesOutTenPerCallEachListReversedAndARefusalIsOfferedAgain) {
  // 12 + 8 + 5 = 25 objects. Reversed and in the order added, modified, deleted, they fill
  // positions 0 to 11 with A11 to A0, 12 to 19 with M7 to M0 and 20 to 24 with D4 to D0.
  auto changes = std::make_shared<CTVChangeSet>();
  changes->added = named("A", 12);
  changes->modified = named("M", 8);
  changes->deleted = named("D", 5);
  auto file = std::make_shared<CTVFileSession>(std::make_shared<CTVSyncController>());
  file->setChangeSet(changes);
  auto s = session();

  std::vector<std::string> sent;
  bool refuseOnce = true;
  auto enqueue = [&](const std::shared_ptr<sy::SYChange>& change) {
    // The framework's message is full once, at the 13th object.
    if (sent.size() == 12 && refuseOnce) {
      // Cleared before refusing, so the same object is accepted when it comes round again. A
      // refused object is not put into sent, which is why the sizes below count accepted ones
      // only.
      refuseOnce = false;
      return false;
    }
    sent.push_back(change->objectIdentifier());
    return true;
  };
  std::vector<sy::SYChangeEnqueueResult> answers;
  // Stops at the first AllEnqueued; the limit of five calls keeps a session that never finishes
  // from hanging the test.
  for (int call = 0; call < 5 && (answers.empty() || answers.back() != sy::SYChangeEnqueueResult::AllEnqueued); ++call) {
    answers.push_back(file->syncSessionEnqueueChanges(s, enqueue, nullptr));
  }
  using R = sy::SYChangeEnqueueResult;
  // 10, then 2 before the refusal, then 10, then the last 3.
  EXPECT_EQ(answers, (std::vector<R>{R::More, R::More, R::More, R::AllEnqueued}));
  // The count is the total loaded, not what is left, so it still reads 25 after everything has
  // gone out.
  EXPECT_EQ(file->count(), 25u);
  EXPECT_EQ(file->changeSet(), nullptr);  // released once loaded
  EXPECT_TRUE(changes->added.empty() && changes->modified.empty() && changes->deleted.empty());
  ASSERT_EQ(sent.size(), 25u);
  // The first call sends A11 to A2, the second A1 and A0 before M7 is refused, the third M7 to M0
  // with D4 and D3, the fourth D2 to D0.
  EXPECT_EQ(sent.front(), "A11");
  EXPECT_EQ(sent[11], "A0");
  EXPECT_EQ(sent[12], "M7");  // the refused one, offered again first
  EXPECT_EQ(sent[20], "D4");
  EXPECT_EQ(sent.back(), "D0");
}

TEST_F(ContactsEngineTest, ASessionWhoseOwnerDeclaresTheEndLeavesTheCoordinatorWaitingUntilThen) {
  auto file = std::make_shared<CTVFileSession>(std::make_shared<CTVSyncController>());
  auto reporter = std::make_shared<CTVProgressReporter>(nullptr);
  file->setProgressReporter(reporter);
  // With this off, the end of the session alone must not complete the reporter, even when it ends
  // without an error; only declareEnd() may.
  file->setDeclaresEndItself(false);
  file->syncSessionDidEndWithError(session(), std::nullopt);
  EXPECT_FALSE(reporter->calledDidComplete());
  // A lost collision declares nothing: the session that follows will.
  file->declareEnd(sy::SYError(sy::SYErrorCollisionLost, "lost"));
  EXPECT_FALSE(reporter->calledDidComplete());
  // No error means the sync ended well, and this is the call that completes the reporter.
  file->declareEnd(std::nullopt);
  EXPECT_TRUE(reporter->calledDidComplete());
}

TEST_F(ContactsEngineTest, AnEmptyChangeSetIsAllEnqueuedAtOnce) {
  auto file = std::make_shared<CTVFileSession>(std::make_shared<CTVSyncController>());
  file->setChangeSet(std::make_shared<CTVChangeSet>());
  int offered = 0;
  // The comma expression counts the offer and accepts it, so a stray object would show up in
  // offered and not as a refusal.
  EXPECT_EQ(file->syncSessionEnqueueChanges(session(), [&](const std::shared_ptr<sy::SYChange>&) { return ++offered, true; }, nullptr),
            sy::SYChangeEnqueueResult::AllEnqueued);
  EXPECT_EQ(offered, 0);
}

TEST_F(ContactsEngineTest, TheEstimatePacesItselfStopsShortOfTheEndAndLeavesCompletionToTheSession) {
  struct Case {
    double count, step;
  };
  // The step is the share of the whole that one tick adds: a tenth for 70 objects, a
  // three-hundredth for 7000. A count of 0 still gets a usable step, a fifth.
  for (const Case& c : {Case{70, 0.1}, Case{7000, 1.0 / 300}, Case{0, 0.2}}) {
    CTVProgressLiar liar(nullptr);
    liar.setCount(c.count);
    EXPECT_DOUBLE_EQ(liar.deltaComplete(), c.step) << c.count;
  }

  CTVProgressLiar liar(nullptr);
  liar.setCount(70);
  // The first tick shows the starting point, 0, before any step is added; the second shows one
  // step.
  EXPECT_EQ(liar.tick(), std::optional<double>(0.0));
  EXPECT_NEAR(*liar.tick(), 0.1, 1e-9);
  liar.pause();
  EXPECT_EQ(liar.tick(), std::nullopt);  // a paused estimate shows nothing
  liar.resume();
  EXPECT_NEAR(*liar.tick(), 0.2, 1e-9);  // and goes on from where it stopped
  std::optional<double> last;
  // Twenty ticks of a tenth each are more than the estimate needs to reach its end. Ticks that
  // show nothing are skipped, so last keeps the final figure shown.
  for (int i = 0; i < 20; ++i) {
    if (auto shown = liar.tick()) last = shown;
  }
  // Past the end of its estimate it still has declared nothing: the session's end does.
  ASSERT_TRUE(last);
  EXPECT_LE(*last, 0.99);
  EXPECT_FALSE(liar.calledDidComplete());
  // With false, finishing does not count as declared completion; the call with true does it, and
  // after that a tick shows nothing.
  liar.doneForRealNotifyingPairedSync(false);
  EXPECT_FALSE(liar.calledDidComplete());
  liar.doneForRealNotifyingPairedSync(true);
  EXPECT_TRUE(liar.calledDidComplete());
  EXPECT_EQ(liar.tick(), std::nullopt);
}

TEST_F(ContactsEngineTest, TheChangeSetTimeoutFollowsTheRateWithinItsBounds) {
  // A rate of 0 gives no basis for an estimate, so the long fixed time applies. Ten objects at 5
  // per second would take 2 seconds but get the lower bound of 300; 5000 would take 1000 seconds
  // and get 1200, which leaves some room.
  EXPECT_DOUBLE_EQ(DQSyncInterface::changeSetTimeout(10, 0), 7200);
  EXPECT_DOUBLE_EQ(DQSyncInterface::changeSetTimeout(10, 5), 300);
  EXPECT_DOUBLE_EQ(DQSyncInterface::changeSetTimeout(5000, 5), 1200);
}

TEST_F(ContactsEngineTest, TheEngineSwitchIsReadFromTheDaemonsDomain) {
  // The device root holds no setting yet, so this is the default: on.
  EXPECT_TRUE(DQSyncInterface::canUseVorlask());
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("internal_canUseVorlask", platform::Value(false), kCTVSubsystem).ok());
  ASSERT_TRUE(platform::UserDefaults::shared().synchronize(kCTVSubsystem).ok());
  EXPECT_FALSE(DQSyncInterface::canUseVorlask());
  // An empty value takes the setting away again, and the answer returns to the default instead of
  // staying at the last one written.
  ASSERT_TRUE(platform::UserDefaults::shared().setAppValue("internal_canUseVorlask", platform::Value(), kCTVSubsystem).ok());
  EXPECT_TRUE(DQSyncInterface::canUseVorlask());
}

namespace cn = platform::contacts;

// A flag passed as nullopt is left unset in the message, which differs from setting it to false;
// the cluster test feeds both forms in.
std::shared_ptr<CTVPBLinkTo> linkTo(const std::string& guid, std::optional<bool> image, std::optional<bool> name) {
  auto link = std::make_shared<CTVPBLinkTo>();
  link->setToGuid(guid);
  if (image) link->setIsImage(*image);
  if (name) link->setIsName(*name);
  return link;
}

// Starts each test with four contacts in the store, two of them linked, and a shared reclusterizer
// tied to the store interface. Tests change links by stashing clusters and then saving through the
// interface, and read the result back with cluster().
class LinkClusterTest : public ContactsEngineTest {
 protected:
  void SetUp() override {
    // The base sets the shared interface, which saveThroughInterface() later fetches; an override
    // that left this call out would lose it.
    ContactsEngineTest::SetUp();
    cn::SaveRequest r;
    for (const char* id : {"L-A", "L-B", "L-C", "L-D"}) {
      cn::CNContact c;
      c.identifier = id;
      c.givenName = std::string("Given ") + id;
      r.addContact(c);
    }
    // L-A and L-B become one group with the name taken from L-B and the image from L-A; L-C and
    // L-D stay alone. In the dictionaries below this reads as {L-A: 1, L-B: 2}: 1 marks the image,
    // 2 the name, 0 neither.
    r.linkContact("L-B", "L-A");
    r.preferLinkedContactForName("L-B");
    r.preferLinkedContactForImage("L-A");
    save(r);
    reclusterizer_ = CTVContactsReclusterizer::create(interface_);
    CTVContactsReclusterizer::setSharedInstance(reclusterizer_);
  }
  std::shared_ptr<CTVContactsReclusterizer> reclusterizer_;
  // Writes straight to the store and not through the daemon's interface, so it can set up contacts
  // as if they had come from elsewhere. A failed ASSERT leaves only this helper; the test that
  // called it goes on.
  void save(cn::SaveRequest& r) {
    auto store = cn::ContactStore::openDefault();
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->executeSaveRequest(r));
  }
  // A save through the daemon's store interface: its post-save actions follow.
  void saveThroughInterface(const std::string& note) {
    CTVContactsInterface::sharedInstance()->mutateSync([&](cn::ContactStore* store, cn::SaveRequest& request) {
      // L-D exists in every test of this fixture, so there is always something to save. The new
      // note is what makes it a real edit; the link changes under test come from the stash.
      auto c = store->contactWithIdentifier("L-D");
      if (c && *c) {
        (*c)->note = note;
        request.updateContact(**c);
      }
      return false;
    });
  }
  std::map<std::string, int> cluster(const std::string& id) { return CTVContactsLinkCluster::initWithIdentifier(id)->clusterDictionary(); }
  // Tests compare two readings to count the saves between them; the absolute number means nothing
  // to them.
  std::int64_t generation() {
    auto store = cn::ContactStore::openDefault();
    return *(*store)->generation();
  }
};

TEST_F(LinkClusterTest, ARecordsLinksBecomeAClusterWithTheRecordsOwnContactPreferredForWhatNoOtherIs) {
  cn::CNContact own;
  own.identifier = "R-OWN";
  // Without links there is nothing to join the own contact to, so the result is the null cluster
  // and not a cluster of one.
  EXPECT_TRUE(CTVContactsLinkCluster::initWithPBStuff({}, own)->isNull());
  // R-1 supplies the name and gets 2. R-2 has no flags set and gets 0. R-3 comes twice: first with
  // the image, then with neither, and ends at 0.
  auto cluster = CTVContactsLinkCluster::initWithPBStuff(
      {linkTo("R-1", false, true), linkTo("R-2", std::nullopt, std::nullopt), linkTo("R-3", true, false), linkTo("R-3", false, false)},
      own);
  EXPECT_FALSE(cluster->isNull());
  // R-3's later entry wins, but its image flag still counted: the own contact takes nothing.
  EXPECT_EQ(cluster->clusterDictionary(), (std::map<std::string, int>{{"R-1", 2}, {"R-2", 0}, {"R-3", 0}, {"R-OWN", 0}}));
  // Here no link claims the image, so it falls to the own contact, which gets 1; the name is
  // already R-1's.
  auto nameOnly = CTVContactsLinkCluster::initWithPBStuff({linkTo("R-1", false, true), linkTo("R-2", false, false)}, own);
  EXPECT_EQ(nameOnly->clusterDictionary(), (std::map<std::string, int>{{"R-1", 2}, {"R-2", 0}, {"R-OWN", 1}}));
  EXPECT_EQ(CTVContactsLinkCluster::null()->description(), "<CTVContactsLinkClusterNullInstance>");
  EXPECT_NE(nameOnly->description().find("R-OWN = 1"), std::string::npos);
}

TEST_F(LinkClusterTest, TheStoresClusterHoldsEachMembersFlagsAndIsEmptyForAnUnknownContact) {
  EXPECT_EQ(cluster("L-A"), (std::map<std::string, int>{{"L-A", 1}, {"L-B", 2}}));
  EXPECT_EQ(cluster("L-C"), (std::map<std::string, int>{{"L-C", 0}}));
  // An unknown contact gives an empty cluster, which is not the null one: isNull() is false
  // although there are no members. Code that checks only one of the two would confuse them.
  auto unknown = CTVContactsLinkCluster::initWithIdentifier("L-NONE");
  EXPECT_FALSE(unknown->isNull());
  EXPECT_TRUE(unknown->clusterDictionary().empty());
}

TEST_F(LinkClusterTest, AfterTheNextSaveStashedClustersReformTheUnifiedContacts) {
  auto& reclusterizer = *CTVContactsReclusterizer::sharedInstance();
  // L-A's group breaks up; L-C and L-D form one under a given link identifier, the later
  // of two clusters for it winning.
  reclusterizer.stashClusterForGuid(CTVContactsLinkCluster::null(), "L-A");
  // In this first cluster L-C carries both flags, 3 = 1 + 2. None of it may survive, because the
  // next stash for the same identifier replaces it.
  reclusterizer.stashClusterForGuid(std::make_shared<CTVContactsLinkCluster>(std::map<std::string, int>{{"L-C", 3}, {"L-D", 0}}),
                                    "GROUP-CD");
  reclusterizer.stashClusterForGuid(std::make_shared<CTVContactsLinkCluster>(std::map<std::string, int>{{"L-C", 1}, {"L-D", 2}}),
                                    "GROUP-CD");
  // Three stashes but two identifiers, L-A and GROUP-CD.
  EXPECT_EQ(reclusterizer.stashedCount(), 2u);
  // Read after the set-up save and before the edit, so that only the saves caused by the edit are
  // counted.
  const std::int64_t start = generation();
  saveThroughInterface("first");
  // The edit's save, then one save with every link change.
  EXPECT_EQ(generation(), start + 2);
  EXPECT_EQ(reclusterizer.stashedCount(), 0u);
  // A null cluster dissolves the group: both former members remain in the store, each now a
  // cluster of one.
  EXPECT_EQ(cluster("L-A").size(), 1u);
  EXPECT_EQ(cluster("L-B").size(), 1u);
  // Looked up by the link identifier given when stashing, not by the identifier of a contact.
  EXPECT_EQ(cluster("GROUP-CD"), (std::map<std::string, int>{{"L-C", 1}, {"L-D", 2}}));

  // The same cluster again: the save that follows is the only one (a re-forming would be
  // a second).
  const std::int64_t before = generation();
  reclusterizer.stashClusterForGuid(std::make_shared<CTVContactsLinkCluster>(std::map<std::string, int>{{"L-C", 1}, {"L-D", 2}}),
                                    "GROUP-CD");
  saveThroughInterface("second");
  EXPECT_EQ(generation(), before + 1);
  EXPECT_EQ(cluster("GROUP-CD"), (std::map<std::string, int>{{"L-C", 1}, {"L-D", 2}}));
}

TEST_F(LinkClusterTest, AClusterWithAMemberNotYetInTheStoreWaitsForARecordThatBringsItAgain) {
  auto& reclusterizer = *CTVContactsReclusterizer::sharedInstance();
  // L-LATE is not among the contacts made in the set-up, so at the first save the group cannot be
  // formed.
  const std::map<std::string, int> wanted{{"L-C", 1}, {"L-LATE", 2}};
  reclusterizer.stashClusterForGuid(std::make_shared<CTVContactsLinkCluster>(wanted), "GROUP-LATE");
  saveThroughInterface("before");
  // Nothing is half done: no group exists under the identifier, and L-C has not been touched.
  EXPECT_TRUE(cluster("GROUP-LATE").empty());
  EXPECT_EQ(cluster("L-C").size(), 1u);

  cn::SaveRequest r;
  cn::CNContact late;
  late.identifier = "L-LATE";
  late.givenName = "Late";
  r.addContact(late);
  save(r);
  saveThroughInterface("after");  // dropped: nothing is waiting
  EXPECT_TRUE(cluster("GROUP-LATE").empty());
  // The contact's arrival alone does not form the group; the cluster has to be stashed again, as a
  // record that brings it would do, and then the next save forms it.
  reclusterizer.stashClusterForGuid(std::make_shared<CTVContactsLinkCluster>(wanted), "GROUP-LATE");
  saveThroughInterface("again");
  EXPECT_EQ(cluster("GROUP-LATE"), wanted);
}

// Keeps what reached it, in order.
class Capture final : public ZDTStatsAdaptor {
 public:
  // The logger files adaptors under this name, so registering a second Capture with the same
  // logger would replace the first.
  std::string name() const override { return "Capture"; }
  void recordValue(const ZDTStatsLogger&, std::uint64_t value, const std::string& key) override {
    values.emplace_back(key, value);
  }
  void recordEvent(const ZDTStatsLogger&, const std::string& key) override { events.push_back(key); }
  // Filled on the logger's queue and read on the test's thread, so a test must call flush() before
  // it looks.
  std::vector<std::pair<std::string, std::uint64_t>> values;
  std::vector<std::string> events;
};

TEST_F(ContactsEngineTest, TimingStatisticsSumTheirSamplesAndAFullSyncLogsThemOnce) {
  auto logger = std::make_shared<ZDTStatsLogger>("com.orvek.contavar.");
  auto capture = std::make_shared<Capture>();
  logger->registerAdaptor(capture);
  // The timings find their logger through the shared place, so this has to come before stop().
  ZDTStatsLogger::registerSharedInstance(logger);

  AStat none("idle");
  // With no samples the mean is 0 and not a division by zero.
  EXPECT_EQ(none.mean(), 0);
  AStat stat("dqSave");
  // The sum is 16, and the extremes are neither the first nor both the last sample, so each has to
  // be picked out by comparison.
  for (double x : {4.0, 10.5, 1.5}) stat.record(x);
  EXPECT_EQ(stat.count(), 3);
  EXPECT_EQ(stat.min(), 1.5);
  EXPECT_EQ(stat.max(), 10.5);
  EXPECT_DOUBLE_EQ(stat.mean(), 16.0 / 3);

  auto full = CTVFullSyncStats::start();
  // The caller's pointer is what keeps the shared instance alive; the shared place holds only a
  // weak one.
  EXPECT_EQ(CTVFullSyncStats::sharedInstance(), full);
  full->recordDQSaveTime(7);
  full->recordDQSaveTime(3);
  full->recordVCardParseTime(2);
  full->recordFlushTime(1);
  full->stop();
  EXPECT_EQ(CTVFullSyncStats::sharedInstance(), nullptr);
  EXPECT_GE(full->endTime(), full->startTime());
  // stop() only queues its values; without this wait the vector could still be growing while it is
  // read.
  logger->flush();
  // Three timings with four figures each, and the duration of the whole sync: 3 × 4 + 1 = 13.
  ASSERT_EQ(capture->values.size(), 13u);
  // Samples 7 and 3 give minimum 3, mean 5, maximum 7 and total 10, in that order. The next timing
  // starts four places on, so the vCard figures begin at 4, the flush figures at 8, and the full
  // duration comes last at 12.
  EXPECT_EQ(capture->values[0], (std::pair<std::string, std::uint64_t>{"dqSaveMinMillis", 3}));
  EXPECT_EQ(capture->values[1], (std::pair<std::string, std::uint64_t>{"dqSaveMeanMillis", 5}));
  EXPECT_EQ(capture->values[2], (std::pair<std::string, std::uint64_t>{"dqSaveMaxMillis", 7}));
  EXPECT_EQ(capture->values[3], (std::pair<std::string, std::uint64_t>{"dqSaveTotalMillis", 10}));
  EXPECT_EQ(capture->values[4].first, "vCardParseMinMillis");
  EXPECT_EQ(capture->values[8].first, "flushMinMillis");
  EXPECT_EQ(capture->values[12].first, "fullSyncTimeMillis");
}

TEST_F(ContactsEngineTest, TheStatisticsFileIsTheOwnersAloneAndHoldsOneLinePerValue) {
  auto logger = std::make_shared<ZDTStatsLogger>("com.orvek.contavar.");
  {
    // Used directly on this thread and not registered, so no flush is needed. The inner block
    // destroys the adaptor, which closes the file before it is read.
    CTVFileStats file;
    file.recordValue(*logger, 42, "transitMillis");
    // Must leave no trace: three calls, but only two lines are expected below.
    file.recordEvent(*logger, "sessionStarted");
    file.recordValue(*logger, 7, "dqSaveMaxMillis");
  }
  const auto path = CTVFileStats::folder() / ("statlog-" + ZDTStatsLogger::pidString() + ".tsv");
  // The keyword struct is needed because a function has the same name, stat.
  struct stat folderInfo {}, fileInfo {};
  ASSERT_EQ(::stat(CTVFileStats::folder().c_str(), &folderInfo), 0);
  ASSERT_EQ(::stat(path.c_str(), &fileInfo), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);
  EXPECT_EQ(fileInfo.st_mode & 0777, 0600u);
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  // The time in front varies from run to run, so only the key and the value are compared, with the
  // tabs that separate them.
  EXPECT_NE(lines[0].find("\ttransitMillis\t42"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\tdqSaveMaxMillis\t7"), std::string::npos) << lines[1];
  // std::stod reads the number at the start of the line and stops at the tab, which checks that
  // the time comes first.
  EXPECT_GT(std::stod(lines[0]), 0);
}

}  // namespace
}  // namespace contactssync
