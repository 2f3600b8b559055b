// Two services joined by the loopback transport, both on the virtual clock: the phone's
// (master store) and its peer's, each with a store of records.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Files.h"
#include "platform/companion-sync/SYDevice.h"
#include "platform/companion-sync/SYService.h"
#include "platform/dispatch/ManualClock.h"

namespace platform::companionsync {
namespace {

namespace fs = std::filesystem;
using dispatch::testing::ManualClock;

// The content is 'v' and the identifier's length, so "r12" carries {'v', 3}. The sequencer is "1"
// throughout, because the tests tell records apart by identifier.
std::shared_ptr<SYChange> record(const std::string& id, SYChangeType type = SYChangeType::Update) {
  return std::make_shared<SYSimpleChange>(id, "1", type, Data{'v', static_cast<std::uint8_t>(id.size())});
}

// One side's store and the delegate of its service and sessions.
class Store : public SYServiceDelegate, public SYSessionDelegate, public std::enable_shared_from_this<Store> {
 public:
  // What the next sending session hands over.
  std::vector<std::shared_ptr<SYChange>> outgoing;
  // Index of the next record of `outgoing` to offer. It moves when the enqueue block takes a
  // record and goes back to 0 when a sending session starts.
  std::size_t cursor = 0;
  // Received: times each identifier was applied.
  std::map<std::string, int> applied;
  int resets = 0;
  // Stays 0 in a process whose session is fed from the disk buffer, which is how the restart test
  // tells resent messages from newly enqueued ones.
  int enqueueCalls = 0;
  std::vector<std::optional<Error>> sessionEnds;  // syncSessionDidEndWithError
  std::vector<std::optional<Error>> serviceEnds;  // serviceSessionEnded
  std::size_t synced = 0;
  std::vector<std::shared_ptr<SYSession>> started;
  Dictionary peerMetadata;  // the metadata the other side gave
  // Behaviour.
  bool refuse = false;
  // Fails an apply before a record is counted, so `applied` shows nothing of the refused message.
  bool failApply = false;
  bool stopEnqueue = false;
  bool canRestart = false;
  bool canRollback = false;
  bool preferIncomingReset = false;
  bool askAgainOnCollision = true;
  bool holdApply = false;
  int failAfterApplies = -1;  // fail the apply once this many messages were applied
  int messagesApplied = 0;
  std::shared_ptr<dispatch::Queue> target;  // the sessions' target queue, when set
  // Latches: one call on the wrong queue leaves it true for the rest of the test.
  bool offTarget = false;                   // a delegate call ran elsewhere
  bool takeData = true;
  std::size_t maxConcurrent = 4;
  std::vector<ApplyCompletion> held;  // completions of held applies
  std::vector<Data> data;             // out-of-band data taken
  std::vector<Error> errors;          // serviceEncounteredError
  std::vector<std::pair<std::string, std::string>> switches;
  // Both time-outs are in seconds and are copied into a session when it starts, so a test has to
  // change them before it asks for the session.
  double perMessage = 5;
  double full = 300;
  std::shared_ptr<SYService> service;
  // The answer after an interrupted session, and what it was asked (was a reset, peer applied some).
  bool resetAfterInterruption = true;
  std::vector<std::pair<bool, bool>> interruptions;

  bool serviceShouldResetAfterInterruptedSession(const std::shared_ptr<SYService>&, bool wasReset,
                                                 bool peerAppliedSome) override {
    // Keeps the question before answering, so a test can check both flags whichever answer it
    // chose.
    interruptions.emplace_back(wasReset, peerAppliedSome);
    return resetAfterInterruption;
  }

  bool serviceStartSession(const std::shared_ptr<SYService>&, const std::shared_ptr<SYSession>& session,
                           std::optional<Error>* error) override {
    // A refusal returns before the session enters `started` or gets a delegate, so a refused
    // session leaves no trace in this store.
    if (refuse) {
      *error = SYError(SYErrorSessionRefused, "not now");
      return false;
    }
    started.push_back(session);
    // The store keeps its sessions in `started`; a weak reference back keeps the two from owning
    // each other. It requires the store itself to be held by a shared_ptr, as the fixture does.
    session->setDelegate(weak_from_this());
    session->setPerMessageTimeout(perMessage);
    session->setFullSessionTimeout(full);
    session->setCanRestart(canRestart);
    session->setCanRollback(canRollback);
    session->setMaxConcurrentMessages(maxConcurrent);
    if (target) session->setTargetQueue(target);
    // The two roles use the same metadata key differently: a sender offers a list of encodings, a
    // receiver reads the offer and replaces it with its one choice.
    if (session->isSending()) {
      cursor = 0;
      session->setSessionMetadata(Dictionary{{SYSessionMetadataEncodingKey, Array{Value("fast"), Value("plain")}}});
    } else {
      peerMetadata = session->sessionMetadata();
      // Without a list from the peer the pointer is null and the answer is "plain"; the offer
      // {"fast", "plain"} gives "fast".
      const Array* offered = peerMetadata.get(SYSessionMetadataEncodingKey).asArray();
      bool fast = offered && std::find(offered->begin(), offered->end(), Value("fast")) != offered->end();
      session->setSessionMetadata(Dictionary{{SYSessionMetadataEncodingKey, fast ? "fast" : "plain"}});
    }
    return true;
  }
  void serviceSessionEnded(const std::shared_ptr<SYService>& s, const std::shared_ptr<SYSession>& session,
                           const std::optional<Error>& error) override {
    serviceEnds.push_back(error);
    // Asks again for a sending session that lost a collision, and for nothing else: a lost
    // incoming session is the other side's to repeat, and other errors must leave the session
    // counts of the tests alone.
    if (askAgainOnCollision && session->isSending() && error && error->is(SYErrorDomain, SYErrorCollisionLost)) {
      session->isResetSync() ? s->setNeedsResetSync() : s->setHasChangesAvailable();
    }
  }
  std::shared_ptr<SYSession> serviceWillPreferSessionOverSession(const std::shared_ptr<SYService>&,
                                                                  const std::shared_ptr<SYSession>& incoming,
                                                                  const std::shared_ptr<SYSession>& current) override {
    // The incoming session wins just when it is a reset and the running one is not. Two resets or
    // two deltas keep the current session, as does the default setting.
    return preferIncomingReset && incoming->isResetSync() && !current->isResetSync() ? incoming : current;
  }

  SYChangeEnqueueResult syncSessionEnqueueChanges(const std::shared_ptr<SYSession>& session, const EnqueueBlock& enqueue,
                                                  std::optional<Error>* error) override {
    ++enqueueCalls;
    checkTarget();
    // The sender reads the receiver's answer here, at the first enqueue that finds the field
    // empty. A value already there stays, so a later session of the same store does not replace
    // it.
    if (peerMetadata.empty()) peerMetadata = session->sessionMetadata();
    if (stopEnqueue) {
      *error = SYError(SYErrorEnqueueStopped, "stopped");
      return SYChangeEnqueueResult::Stop;
    }
    // At most 15 records go over in one call, so 1234 records take at least 83 calls and large
    // sends pass through More before AllEnqueued.
    for (int handed = 0; cursor < outgoing.size() && handed < 15; ++handed) {
      if (!enqueue(outgoing[cursor])) break;  // the message is full: offered again next call
      ++cursor;
    }
    // AllEnqueued comes with the call that hands over the last record: 15 records are done after
    // one call, and an empty `outgoing` is done at once.
    return cursor < outgoing.size() ? SYChangeEnqueueResult::More : SYChangeEnqueueResult::AllEnqueued;
  }
  void syncSessionApplyChanges(const std::shared_ptr<SYSession>&, const std::vector<std::shared_ptr<SYChange>>& changes,
                               ApplyCompletion completion) override {
    checkTarget();
    // The default of -1 never equals the count, which starts at 0. With 2, the first two messages
    // are applied and the third fails; the count then stays at 2, so later messages fail too until
    // the limit is changed.
    if (failApply || messagesApplied == failAfterApplies) return completion(false, SYError(SYErrorApplyFailed, "store full"));
    ++messagesApplied;
    // Counts instead of marking, so a record applied twice shows as 2 and fails the checks for
    // exactly one.
    for (auto& c : changes) ++applied[c->objectIdentifier()];
    // The records are counted by now, so a held message is one that was applied but not yet
    // answered.
    if (holdApply) return held.push_back(std::move(completion));
    completion(true, std::nullopt);
  }
  bool syncSessionResetDataStoreWithError(const std::shared_ptr<SYSession>&, std::optional<Error>*) override {
    checkTarget();
    ++resets;
    // The counts start again with the reset, so records from before it cannot pass for records the
    // session brought.
    applied.clear();
    return true;
  }
  void syncSessionSuccessfullySynced(const std::shared_ptr<SYSession>&,
                                     const std::vector<std::shared_ptr<SYChange>>& changes) override {
    synced += changes.size();
  }
  void syncSessionDidEndWithError(const std::shared_ptr<SYSession>&, const std::optional<Error>& error) override {
    sessionEnds.push_back(error);
  }
  void serviceIncomingData(const std::shared_ptr<SYService>&, const Data& bytes,
                           std::function<void(bool, const std::optional<Error>&)> completion) override {
    // Leaves the answer to the base class, which stands for a delegate that does not handle such
    // data; the out-of-band test expects SYErrorNotHandled from it.
    if (!takeData) return SYServiceDelegate::serviceIncomingData(nullptr, bytes, std::move(completion));
    data.push_back(bytes);
    completion(true, std::nullopt);
  }
  void serviceEncounteredError(const std::shared_ptr<SYService>&, const Error& error, const Dictionary&) override {
    errors.push_back(error);
  }
  void serviceDidSwitchFromPairingID(const std::shared_ptr<SYService>&, const std::string& from,
                                     const std::string& to) override {
    switches.emplace_back(from, to);
  }

  void checkTarget() {
    // Without a target queue there is nothing to check. The result is kept in a flag that the test
    // reads once the clock has run.
    if (target && !target->isCurrent()) offTarget = true;
  }
  // The size check rules out extra records, the loop missing or repeated ones: for a count of 5
  // the map must hold exactly r0 to r4, each with 1. A store that still has records of another
  // prefix fails.
  bool eachAppliedOnce(std::size_t count, const std::string& prefix = "r") const {
    if (applied.size() != count) return false;
    for (std::size_t i = 0; i < count; ++i) {
      auto it = applied.find(prefix + std::to_string(i));
      if (it == applied.end() || it->second != 1) return false;
    }
    return true;
  }
};

// Joins a phone and a peer, each made of a service, a store and a link end, on one virtual clock
// and one temporary directory. A process restart is played by replacing one side's three parts
// while the directory stays. Work runs when a test drives the clock, so a test can stop between
// two blocks and look at both stores.
class SYServiceTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The random name keeps test processes that run at the same time out of each other's disk
    // buffers.
    dir_ = fs::temp_directory_path() / ("sy-test-" + Uuid::random().string());
    fs::create_directories(dir_);
    // The device is reached through static functions, so what an earlier test noted about it has
    // to be cleared here.
    SYDevice::resetForTesting();
    auto [a, b] = makeLoopbackTransportPair();
    phoneLink_ = a;
    peerLink_ = b;
    phone_ = std::make_shared<Store>();
    peer_ = std::make_shared<Store>();
    // Both start functions read the link ends and stores, so those have to be in place first.
    startPhone();
    startPeer();
  }
  void TearDown() override {
    phoneService_.reset();
    peerService_.reset();
    // Queued blocks run while the directory still exists; it is removed last, and a failure to
    // remove it is ignored. Some tests call TearDown and SetUp themselves to get a new fixture for
    // each case.
    clock_.runUntilIdle();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void startPhone() {
    // The argument `true` makes this the master side; the peer passes false. Protection class 3 is
    // what the pairing-switch test looks for on the buffer's file.
    phoneService_ = SYService::initWithService("com.example.sync", 0, true,
                                               {{SYServiceOptionDiskBufferProtectionClass, 3},
                                                {SYServiceOptionDiskBufferPath, (dir_ / "phone").string()}},
                                               phoneLink_);
    // The delegate is set before resume because a service that finds an interrupted session on
    // disk turns to its delegate about it.
    phoneService_->setDelegate(phone_, dispatch::Queue::serial("phone"));
    phone_->service = phoneService_;
    std::optional<Error> error;
    ASSERT_TRUE(phoneService_->resume(&error));
  }
  void startPeer(Dictionary extra = {}) {
    Dictionary options{{SYServiceOptionDiskBufferPath, (dir_ / "peer").string()},
                       {SYServiceOptionSystemBuildVersion, "17A100"}};
    // Extra options are set after the defaults, so one with the same key replaces the default.
    for (const auto& [key, value] : extra) options.set(key, value);
    peerService_ = SYService::initWithService("com.example.sync", 0, false, options, peerLink_);
    peerService_->setDelegate(peer_, dispatch::Queue::serial("peer"));
    peer_->service = peerService_;
    std::optional<Error> error;
    ASSERT_TRUE(peerService_->resume(&error));
  }
  // The phone's process ends at once; a new one starts on the same disk.
  void restartPhone(std::shared_ptr<Store> store) {
    // The new link end has to be joined to the peer's before startPhone, which hands it to the new
    // service. `dir_` is left as it is: the buffer in it is all that the next process inherits.
    phoneService_.reset();
    phone_ = std::move(store);
    phoneLink_ = std::make_shared<SYLoopbackTransport>();
    joinLoopbackTransports(phoneLink_, peerLink_);
    startPhone();
  }
  void restartPeer(std::shared_ptr<Store> store, Dictionary options = {}) {
    peerService_.reset();
    peer_ = std::move(store);
    // The phone keeps its own link end and service, so to it the peer's restart is just a silence
    // followed by a new partner on the same link.
    peerLink_ = std::make_shared<SYLoopbackTransport>();
    joinLoopbackTransports(phoneLink_, peerLink_);
    startPeer(std::move(options));
  }
  // Names run from prefix0 to prefix(count - 1), the same ones eachAppliedOnce looks for.
  static std::vector<std::shared_ptr<SYChange>> records(std::size_t count, const std::string& prefix = "r") {
    std::vector<std::shared_ptr<SYChange>> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(record(prefix + std::to_string(i)));
    return out;
  }
  // Runs ready work one block at a time until `done` holds (time does not move).
  bool step(const std::function<bool()>& done) {
    // The condition is tested before each block, so the test stops right after the block that made
    // it true, often in the middle of a session. The bound turns work that queues itself again and
    // again into a failed check instead of a hang.
    for (int i = 0; i < 1'000'000; ++i) {
      if (done()) return true;
      if (!clock_.runOne()) return done();
    }
    return done();
  }
  // Injects a message as if the peer had sent it to the phone.
  void fromPeer(Dictionary message) { peerLink_->send(message, 1); }

  // Declared first, so it is constructed before the links, stores and services and destroyed after
  // them.
  ManualClock clock_{1'800'000'000.0};
  fs::path dir_;
  std::shared_ptr<SYLoopbackTransport> phoneLink_, peerLink_;
  std::shared_ptr<Store> phone_, peer_;
  std::shared_ptr<SYService> phoneService_, peerService_;
};

TEST_F(SYServiceTest, AResetSessionMovesEveryRecordOnceNegotiatesAndEndsOnceOnBothSides) {
  // A leftover that the reset has to remove: if it stayed, the store would hold 1235 records and
  // eachAppliedOnce(1234) would fail.
  peer_->applied["stale"] = 1;
  phone_->outgoing = records(1234);
  phoneService_->setNeedsResetSync();
  clock_.runUntilIdle();

  EXPECT_EQ(peer_->resets, 1);
  EXPECT_TRUE(peer_->eachAppliedOnce(1234));
  EXPECT_EQ(phone_->synced, 1234u);
  ASSERT_EQ(phone_->sessionEnds.size(), 1u);
  EXPECT_FALSE(phone_->sessionEnds[0]);
  ASSERT_EQ(phone_->serviceEnds.size(), 1u);
  EXPECT_FALSE(phone_->serviceEnds[0]);
  ASSERT_EQ(peer_->sessionEnds.size(), 1u);
  EXPECT_FALSE(peer_->sessionEnds[0]);
  EXPECT_EQ(phone_->started.size(), 1u);
  ASSERT_EQ(peer_->started.size(), 1u);
  EXPECT_TRUE(peer_->started[0]->isResetSync());
  EXPECT_FALSE(peer_->started[0]->isSending());
  EXPECT_EQ(peer_->started[0]->identifier(), phone_->started[0]->identifier());
  // "encoding": offered as an array, chosen as a string.
  EXPECT_TRUE(peer_->peerMetadata.get(SYSessionMetadataEncodingKey).isArray());
  EXPECT_EQ(phone_->peerMetadata.get(SYSessionMetadataEncodingKey).stringValue(), "fast");
  // The peer's build reached the phone's device.
  ASSERT_TRUE(SYDevice::targetableDevice());
  EXPECT_EQ(SYDevice::targetableDevice()->systemBuildVersion(), "17A100");
  EXPECT_FALSE(phoneService_->currentSession());
  // A finished session leaves no buffer, so a later start on this directory finds nothing to go on
  // with.
  EXPECT_FALSE(fs::exists(dir_ / "phone" / "outgoing.plist"));
}

TEST_F(SYServiceTest, ADeltaSessionAppliesWithoutReset) {
  phone_->outgoing = records(5);
  phoneService_->setHasChangesAvailable();
  clock_.runUntilIdle();
  // The delta brings its records into the store as it is; a reset here would have emptied it
  // first.
  EXPECT_EQ(peer_->resets, 0);
  EXPECT_TRUE(peer_->eachAppliedOnce(5));
  ASSERT_EQ(phone_->sessionEnds.size(), 1u);
  EXPECT_FALSE(phone_->sessionEnds[0]);
}

// Each failure ends the phone's session once, with its error, never as success.
TEST_F(SYServiceTest, FailuresEndTheSessionOnceWithTheirError) {
  // One way to make a session fail, with the code that each side's session has to end with.
  struct Case {
    const char* name;
    std::function<void(SYServiceTest&)> arrange;
    std::int64_t phoneCode;
    std::optional<std::int64_t> peerCode;  // none: the peer had no session
  };
  const std::vector<Case> cases = {
      {"peer refuses", [](SYServiceTest& t) { t.peer_->refuse = true; }, SYErrorSessionRefused, std::nullopt},
      {"apply fails", [](SYServiceTest& t) { t.peer_->failApply = true; }, SYErrorApplyFailed, SYErrorApplyFailed},
      {"enqueue stops", [](SYServiceTest& t) { t.phone_->stopEnqueue = true; }, SYErrorEnqueueStopped,
       SYErrorEnqueueStopped},
      {"messages lost, no restart",
       [](SYServiceTest& t) {
         // Runs what starting the services queued before the link begins to lose messages, so that
         // the loss falls on the session under test.
         t.clock_.runUntilIdle();
         t.phoneLink_->setDropping(true);
       },
       SYErrorMessageTimedOut, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new fixture: the ends would otherwise add up and the checks for exactly
    // one would fail from the second case on.
    TearDown();
    SetUp();
    phone_->outgoing = records(250);
    c.arrange(*this);
    phoneService_->setNeedsResetSync();
    // 400 seconds pass both the per-message time-out of 5 and the full one of 300, so a second end
    // reported late would show in the counts too.
    clock_.advance(400);
    ASSERT_EQ(phone_->sessionEnds.size(), 1u);
    ASSERT_EQ(phone_->serviceEnds.size(), 1u);
    ASSERT_TRUE(phone_->sessionEnds[0]);
    EXPECT_TRUE(phone_->sessionEnds[0]->is(SYErrorDomain, c.phoneCode)) << phone_->sessionEnds[0]->description();
    if (c.peerCode) {
      ASSERT_EQ(peer_->sessionEnds.size(), 1u);
      ASSERT_TRUE(peer_->sessionEnds[0]);
      EXPECT_EQ(peer_->sessionEnds[0]->code(), *c.peerCode);
    } else {
      EXPECT_TRUE(peer_->sessionEnds.empty());
    }
  }
}

TEST_F(SYServiceTest, AnUndecodableRecordFailsItsMessageAndNothingOfItIsApplied) {
  phone_->outgoing = records(15);
  // The serializer encodes an empty identifier but refuses to decode it, so the failure appears at
  // the receiver. Twelve good records stand before it in the same message, which shows that a
  // message is decoded as a whole before it is applied.
  phone_->outgoing[12] = std::make_shared<SYSimpleChange>("", "1", SYChangeType::Update);  // no identifier
  phoneService_->setHasChangesAvailable();
  clock_.runUntilIdle();
  // The record stands in the first message of 100: none of its records were applied.
  EXPECT_TRUE(peer_->applied.empty());
  ASSERT_EQ(peer_->sessionEnds.size(), 1u);
  ASSERT_TRUE(peer_->sessionEnds[0]);
  EXPECT_EQ(peer_->sessionEnds[0]->code(), SYErrorDecodeFailed);
  ASSERT_EQ(phone_->sessionEnds.size(), 1u);
  ASSERT_TRUE(phone_->sessionEnds[0]);
  // The receiver's code reaches the sender unchanged, so both ends name the same cause.
  EXPECT_EQ(phone_->sessionEnds[0]->code(), SYErrorDecodeFailed);
}

TEST_F(SYServiceTest, CancelAndTheFullSessionTimeOutEndBothSides) {
  phone_->outgoing = records(300);
  phoneService_->setNeedsResetSync();
  clock_.runOne();
  clock_.runUntilIdle();
  ASSERT_EQ(phone_->sessionEnds.size(), 1u);  // runs to the end on the loopback

  // Cancel in the middle: the peer stops answering, the phone cancels.
  phone_->outgoing = records(300, "c");
  // Only the peer's answers are lost. The phone's messages still arrive, so the peer has an open
  // session that the cancel can end.
  peerLink_->setDropping(true);
  phoneService_->setHasChangesAvailable();
  // No time passes here, so the per-message time-out of 5 seconds cannot end the session before
  // the test cancels it.
  clock_.runUntilIdle();
  auto session = phoneService_->currentSession();
  ASSERT_TRUE(session);
  peerLink_->setDropping(false);
  session->cancel();
  clock_.runUntilIdle();
  ASSERT_EQ(phone_->sessionEnds.size(), 2u);
  ASSERT_TRUE(phone_->sessionEnds[1]);
  EXPECT_EQ(phone_->sessionEnds[1]->code(), SYErrorCancelled);
  ASSERT_EQ(peer_->sessionEnds.size(), 2u);
  ASSERT_TRUE(peer_->sessionEnds[1]);
  EXPECT_EQ(peer_->sessionEnds[1]->code(), SYErrorCancelled);

  // A session that may restart resends until its full time-out ends it.
  phone_->canRestart = true;
  // Has to be set before the session is asked for, as serviceStartSession copies it then.
  phone_->full = 120;
  phone_->outgoing = records(300, "t");
  peerLink_->setDropping(true);
  phoneService_->setHasChangesAvailable();
  // One second short of the full time-out of 120, and many times the per-message one of 5:
  // unanswered messages alone do not end a session that may restart. Two more seconds take it past
  // the limit.
  clock_.advance(119);
  EXPECT_EQ(phone_->sessionEnds.size(), 2u);
  clock_.advance(2);
  ASSERT_EQ(phone_->sessionEnds.size(), 3u);
  ASSERT_TRUE(phone_->sessionEnds[2]);
  EXPECT_EQ(phone_->sessionEnds[2]->code(), SYErrorSessionTimedOut);
  // The peer hears of it and ends its side with the same error.
  clock_.runUntilIdle();
  // The peer's own messages are still being lost at this point; to end its side it needs no more
  // than the phone's notice.
  ASSERT_EQ(peer_->sessionEnds.size(), 3u);
  ASSERT_TRUE(peer_->sessionEnds[2]);
  EXPECT_EQ(peer_->sessionEnds[2]->code(), SYErrorSessionTimedOut);
}

TEST_F(SYServiceTest, LostMessagesAreSentAgainAfterThePerMessageTimeOutWhenTheSessionCanRestart) {
  phone_->canRestart = true;
  phone_->outgoing = records(450);
  phoneLink_->dropNext(3);  // the start and two messages
  peerLink_->dropNext(2);   // two answers
  phoneService_->setNeedsResetSync();
  clock_.runUntilIdle();
  EXPECT_TRUE(phone_->sessionEnds.empty());
  // Just short of the per-message time-out of 5 seconds, so the session must still be open. The 60
  // seconds that follow leave room for several rounds of resending.
  clock_.advance(4.9);
  EXPECT_TRUE(phone_->sessionEnds.empty());
  clock_.advance(60);
  ASSERT_EQ(phone_->sessionEnds.size(), 1u);
  EXPECT_FALSE(phone_->sessionEnds[0]);
  // A lost answer makes the phone send a message that the peer already has; counts of 1 show that
  // the repeat was not applied again.
  EXPECT_TRUE(peer_->eachAppliedOnce(450));
  EXPECT_EQ(phone_->synced, 450u);
}

TEST_F(SYServiceTest, StrayEndAndAnswerNoticesCompleteNoSession) {
  phone_->outgoing = records(20);
  phoneService_->setHasChangesAvailable();
  clock_.runUntilIdle();
  ASSERT_EQ(phone_->sessionEnds.size(), 1u);
  const std::string first = phone_->started[0]->identifier();

  // The next session is held before its end; notices of the first one arrive meanwhile.
  phone_->outgoing = records(20, "b");
  // Losing the peer's answers keeps the second session open. The link is opened just long enough
  // to put the three stray notices on it.
  peerLink_->setDropping(true);
  phoneService_->setHasChangesAvailable();
  clock_.runUntilIdle();
  peerLink_->setDropping(false);
  fromPeer(Dictionary{{"t", "ended"}, {"sid", first}, {"ok", true}});
  fromPeer(Dictionary{{"t", "accept"}, {"sid", first}, {"ok", true}});
  // The later session has a message 0 of its own, so the session identifier is what tells this
  // answer from a real one.
  fromPeer(Dictionary{{"t", "ack"}, {"sid", first}, {"n", 0}, {"ok", true}});
  // The notices were sent before this and are still delivered. From here on the peer's own answers
  // are lost again, so an end of the session could come only from the notices.
  peerLink_->setDropping(true);
  clock_.runUntilIdle();
  EXPECT_EQ(phone_->sessionEnds.size(), 1u) << "a notice of the earlier session completed the later one";
  ASSERT_TRUE(phoneService_->currentSession());
  EXPECT_NE(phoneService_->currentSession()->identifier(), first);

  // On the receiving side too: an end naming another session does not complete it.
  peerLink_->setDropping(false);
  // Clears the open session away, so that the session the peer starts next does not collide with
  // it.
  phoneService_->currentSession()->cancel();
  clock_.runUntilIdle();
  peer_->outgoing = records(30, "p");
  phoneLink_->setDropping(true);  // the phone's answers are lost: the peer's session stays open
  peerService_->setHasChangesAvailable();
  clock_.runUntilIdle();
  auto receiving = phoneService_->currentSession();
  ASSERT_TRUE(receiving);
  EXPECT_FALSE(receiving->isSending());
  // The cancel above has already added an end, so the check compares with the count at this moment
  // instead of a fixed number.
  std::size_t ends = phone_->sessionEnds.size();
  fromPeer(Dictionary{{"t", "end"}, {"sid", first}, {"count", 0}});
  clock_.runUntilIdle();
  EXPECT_EQ(phone_->sessionEnds.size(), ends);
  EXPECT_EQ(phoneService_->currentSession(), receiving);
}

TEST_F(SYServiceTest, ALostCollisionEndsWith2023AndTheSameKindIsAskedForAgain) {
  // Makes the phone, as master, give up its own delta for the peer's reset in the first round.
  phone_->preferIncomingReset = true;
  phone_->outgoing = records(40, "phone");
  peer_->outgoing = records(25, "wrist");
  // Both start before either hears of the other.
  phoneService_->setHasChangesAvailable();
  peerService_->setNeedsResetSync();
  clock_.advance(30);

  ASSERT_GE(phone_->serviceEnds.size(), 2u);
  // The delta's loss is the first end reported, before those of the sessions that ran afterwards.
  ASSERT_TRUE(phone_->serviceEnds[0]);
  EXPECT_TRUE(phone_->serviceEnds[0]->is(SYErrorDomain, SYErrorCollisionLost));
  // The peer's reset ran on the phone, then the phone's delta, asked for again, ran too.
  EXPECT_EQ(phone_->resets, 1);
  EXPECT_TRUE(phone_->eachAppliedOnce(25, "wrist"));
  EXPECT_TRUE(peer_->eachAppliedOnce(40, "phone"));
  // The reset travelled from the peer to the phone, so the peer's own store was not emptied.
  EXPECT_EQ(peer_->resets, 0);
  ASSERT_EQ(phone_->started.size(), 3u);  // delta (lost), the peer's reset, delta again
  EXPECT_FALSE(phone_->started[2]->isResetSync());
  EXPECT_FALSE(phone_->serviceEnds.back());
  // The master keeps its own session when it prefers it: the peer's loses.
  phone_->preferIncomingReset = false;
  // New prefixes keep this round's records apart from those of the first round, which are still in
  // the stores.
  phone_->outgoing = records(10, "x");
  peer_->outgoing = records(10, "y");
  phoneService_->setHasChangesAvailable();
  peerService_->setNeedsResetSync();
  clock_.advance(30);
  ASSERT_FALSE(peer_->serviceEnds.empty());
  bool peerLost = false;
  // The peer's list already holds ends from the first round, so the lost collision is searched
  // for, not expected at a fixed place.
  for (auto& e : peer_->serviceEnds) peerLost = peerLost || (e && e->is(SYErrorDomain, SYErrorCollisionLost));
  EXPECT_TRUE(peerLost);
  EXPECT_EQ(peer_->applied.count("x9"), 1u);
  EXPECT_EQ(phone_->applied.count("y9"), 1u);  // asked for again, run after
}

TEST_F(SYServiceTest, AKilledSenderRestartsWhereThePeerStoppedOrAsksForAReset) {
  phone_->canRestart = true;
  phone_->outgoing = records(1000);
  phoneService_->setNeedsResetSync();
  // Run until part of it was applied, with every record enqueued (the buffer holds them).
  ASSERT_TRUE(step([&] { return phone_->cursor == 1000 && peer_->applied.size() >= 300; }));
  ASSERT_EQ(phone_->cursor, 1000u);
  // The phone has enqueued its last record but its session is still open, so the kill falls
  // between the two.
  ASSERT_TRUE(phone_->sessionEnds.empty());

  auto fresh = std::make_shared<Store>();
  restartPhone(fresh);
  clock_.advance(30);
  ASSERT_EQ(fresh->sessionEnds.size(), 1u);
  EXPECT_FALSE(fresh->sessionEnds[0]);
  EXPECT_EQ(fresh->enqueueCalls, 0);  // the messages came from the buffer
  ASSERT_EQ(fresh->started.size(), 1u);
  EXPECT_TRUE(fresh->started[0]->isRestarted());
  // This one reset belongs to the killed process. The new one goes on with the session, and a
  // second reset would have thrown away what the peer had applied.
  EXPECT_EQ(peer_->resets, 1);
  EXPECT_TRUE(peer_->eachAppliedOnce(1000));

  // Without restart the next session is a reset.
  phone_ = fresh;
  phone_->canRestart = false;
  phone_->outgoing = records(1000, "d");
  phoneService_->setHasChangesAvailable();
  // With "d300" applied, a delta of 1000 records is cut off partway, which leaves the peer with an
  // incomplete set.
  ASSERT_TRUE(step([&] { return peer_->applied.count("d300") > 0; }));
  auto again = std::make_shared<Store>();
  again->outgoing = records(10, "z");
  restartPhone(again);
  clock_.advance(30);
  ASSERT_EQ(again->started.size(), 1u);
  EXPECT_TRUE(again->started[0]->isResetSync());
  EXPECT_FALSE(again->started[0]->continuesInterruptedSession());
  ASSERT_EQ(again->interruptions.size(), 1u);
  // The first flag says whether the interrupted session was a reset; the one with the "d" records
  // was a delta.
  EXPECT_FALSE(again->interruptions[0].first);
  EXPECT_EQ(peer_->resets, 2);
  // Holds because the reset removed the "r" and "d" records; otherwise the size check would fail.
  EXPECT_TRUE(peer_->eachAppliedOnce(10, "z"));

  // A delegate that knows what the peer applied goes on with a delta instead.
  phone_ = again;
  phone_->outgoing = records(1000, "e");
  phoneService_->setNeedsResetSync();
  // Waiting for `synced` to grow as well makes sure that the phone itself has heard of applied
  // records. The new process is then told that the peer applied some, the second flag checked
  // below.
  const std::size_t heard = phone_->synced;
  ASSERT_TRUE(step([&] { return peer_->applied.count("e300") > 0 && phone_->synced > heard; }));
  auto goesOn = std::make_shared<Store>();
  goesOn->resetAfterInterruption = false;
  goesOn->outgoing = records(10, "y");
  restartPhone(goesOn);
  clock_.advance(30);
  EXPECT_EQ(goesOn->interruptions, (std::vector<std::pair<bool, bool>>{{true, true}}));
  ASSERT_EQ(goesOn->started.size(), 1u);
  EXPECT_FALSE(goesOn->started[0]->isResetSync());
  EXPECT_TRUE(goesOn->started[0]->continuesInterruptedSession());
  EXPECT_EQ(peer_->resets, 3);  // only the interrupted one
  // Checked one by one because eachAppliedOnce also compares the size, and the "e" records are
  // still in the store.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(peer_->applied["y" + std::to_string(i)], 1) << i;
  EXPECT_EQ(peer_->applied.count("e300"), 1u);  // what it applied before stays
  // The next delta is an ordinary one.
  goesOn->outgoing = records(1, "x");
  phoneService_->setHasChangesAvailable();
  clock_.advance(30);
  ASSERT_EQ(goesOn->started.size(), 2u);
  // The mark for continuing an interrupted session belongs to the one session that followed the
  // interruption and does not stick to the service.
  EXPECT_FALSE(goesOn->started[1]->continuesInterruptedSession());
}

TEST_F(SYServiceTest, AKilledReceiverTakesTheSessionUpAgainAndAppliesEachRecordOnce) {
  phone_->canRestart = true;
  phone_->outgoing = records(800);
  phoneService_->setNeedsResetSync();
  ASSERT_TRUE(step([&] { return peer_->applied.size() >= 300; }));
  ASSERT_TRUE(phone_->sessionEnds.empty());
  // The next process starts with an empty store, so the whole picture is this copy together with
  // what the new store receives.
  auto before = peer_->applied;

  auto fresh = std::make_shared<Store>();
  restartPeer(fresh);
  clock_.advance(60);
  ASSERT_EQ(phone_->sessionEnds.size(), 1u);
  EXPECT_FALSE(phone_->sessionEnds[0]);
  EXPECT_EQ(fresh->resets, 0);  // taken up, not started over
  for (std::size_t i = 0; i < 800; ++i) {
    std::string id = "r" + std::to_string(i);
    // A sum of 1 means that one of the two processes has the record; 0 would be a gap and 2 a
    // record applied on both sides of the kill.
    EXPECT_EQ(before.count(id) + fresh->applied.count(id), 1u) << id;
  }
}

// A receiver killed after emptying its store for a reset, before the phone heard its answer:
// the phone's start goes again, to the receiver's next process, long before the per-message
// time-out, though the session cannot restart its messages.
TEST_F(SYServiceTest, AStartTheKilledReceiverNeverAnsweredGoesAgainToItsNextProcess) {
  struct Case {
    const char* name;
    bool stateKept;  // the receiver wrote the session's state before it was killed
  };
  for (const Case c : {Case{"killed before its state was kept", false}, Case{"its answer lost", true}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Ten minutes, so a resend within the 60 seconds this test waits cannot come from the
    // per-message time-out.
    phone_->perMessage = 600;
    phone_->outgoing = records(250);
    peerLink_->dropNext(1);  // the answer to the start, which the killed process never sent
    phoneService_->setNeedsResetSync();
    clock_.runUntilIdle();
    // The start did arrive and the store was emptied; what the phone lacks is the answer.
    ASSERT_EQ(peer_->resets, 1);
    peerService_.reset();
    // Without its directory the next process knows nothing of the session and has to treat the
    // repeated start as a new one. In the other case it finds the state and has to answer again.
    if (!c.stateKept) fs::remove_all(dir_ / "peer");
    auto fresh = std::make_shared<Store>();
    restartPeer(fresh);
    clock_.advance(60);
    ASSERT_EQ(phone_->sessionEnds.size(), 1u);
    EXPECT_FALSE(phone_->sessionEnds[0]) << phone_->sessionEnds[0]->description();
    // The phone was still waiting for the answer to its start, so the new process has to receive
    // all 250 records.
    EXPECT_TRUE(fresh->eachAppliedOnce(250));
    EXPECT_EQ(phone_->synced, 250u);
  }
}

TEST_F(SYServiceTest, AChangedPeerBuildIsPostedOnce) {
  int notices = 0;
  auto queue = dispatch::Queue::serial("observer");
  SYDevice::addOSInfoObserver([&](const std::shared_ptr<SYDevice>&) { ++notices; }, queue);
  SYDevice::noteSystemBuildVersion("17A100");
  SYDevice::noteSystemBuildVersion("17A100");
  // Observers are called on `queue`, so the count says nothing until the clock has run the queued
  // blocks.
  clock_.runUntilIdle();
  EXPECT_EQ(notices, 0);
  SYDevice::noteSystemBuildVersion("17B200");
  // Repeats the build that is known by now, so the count ends at 1 and not 2.
  SYDevice::noteSystemBuildVersion("17B200");
  clock_.runUntilIdle();
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(SYDevice::targetableDevice()->systemBuildVersion(), "17B200");
}

TEST_F(SYServiceTest, AFailedSessionThatMayRollBackAsksForAResetOnTheSessionsTargetQueue) {
  phone_->canRollback = true;
  phone_->outgoing = records(500);
  // At 100 records a message, 500 records make five: two are applied and the third fails, which
  // leaves the peer with a partial delta.
  peer_->failAfterApplies = 2;
  peer_->target = dispatch::Queue::serial("peer target");
  phoneService_->setHasChangesAvailable();
  clock_.runUntilIdle();
  ASSERT_GE(phone_->sessionEnds.size(), 1u);
  ASSERT_TRUE(phone_->sessionEnds[0]);
  EXPECT_EQ(phone_->sessionEnds[0]->code(), SYErrorApplyFailed);
  // The peer holds two of its messages: the framework asked for a reset by itself.
  ASSERT_EQ(phone_->started.size(), 2u);
  EXPECT_FALSE(phone_->started[0]->isResetSync());
  // The reset fails as well, because the peer's count still stands at its limit of 2. A failed
  // reset asks for no further one, hence two sessions in all.
  EXPECT_TRUE(phone_->started[1]->isResetSync());
  EXPECT_EQ(peer_->resets, 1);
  EXPECT_FALSE(peer_->offTarget);

  // Without rollback a failure asks for nothing.
  phone_->canRollback = false;
  // The count is 2, so the limit becomes 3: one more message goes in and the next one fails.
  peer_->failAfterApplies = peer_->messagesApplied + 1;
  const std::size_t started = phone_->started.size();
  phoneService_->setHasChangesAvailable();
  clock_.runUntilIdle();
  // The one new session is the failed delta itself; a reset would have made it two.
  EXPECT_EQ(phone_->started.size(), started + 1);
}

TEST_F(SYServiceTest, AtMostMaxConcurrentMessagesAreUnansweredAndLateCompletionsGoOnInOrder) {
  // Applied to both the window and the hold: the phone may leave two messages unanswered, while
  // the peer applies one and waits for its completion.
  phone_->maxConcurrent = 2;
  peer_->holdApply = true;
  phone_->outgoing = records(1000);
  phoneService_->setHasChangesAvailable();
  clock_.runUntilIdle();
  EXPECT_EQ(phoneLink_->sentCount(), 1u + 2u);  // the start and two messages
  ASSERT_EQ(peer_->held.size(), 1u);            // applied one message at a time
  while (!peer_->held.empty()) {
    // Taken out of the list before it is called, because the next message's apply puts its own
    // completion there and the loop goes on with that one.
    auto completion = std::move(peer_->held.front());
    peer_->held.erase(peer_->held.begin());
    // The join ends the thread before the clock runs, so the completion comes from a foreign
    // thread while the order of events stays the same on each run.
    std::thread([completion] { completion(true, std::nullopt); }).join();  // from another thread
    clock_.runUntilIdle();
    // A completion lets in at most one further message, although a second one may already be
    // waiting at the peer.
    EXPECT_LE(peer_->held.size(), 1u);
  }
  ASSERT_EQ(phone_->sessionEnds.size(), 1u);
  EXPECT_FALSE(phone_->sessionEnds[0]);
  EXPECT_TRUE(peer_->eachAppliedOnce(1000));
  EXPECT_EQ(phone_->synced, 1000u);
}

// Counts which forms the framework asks of it.
class CountingSerializer : public SYChangeSerializer {
 public:
  std::optional<Data> dataFromChange(const SYChange& change) override {
    ++plainEncodes;
    return plain.dataFromChange(change);
  }
  std::shared_ptr<SYChange> changeFromData(const Data& data, SYChangeType type) override {
    ++plainDecodes;
    return plain.changeFromData(data, type);
  }
  // Calls `plain` directly instead of the base class, whose default would go through
  // dataFromChange and raise plainEncodes. The two counters thus tell which form the framework
  // asked for.
  std::optional<Data> encodeSYChangeForBackwardCompatibility(const SYChange& change, std::int64_t version) override {
    versions.push_back(version);
    return plain.dataFromChange(change);
  }
  // Shares `versions` with the encoding form, so one list covers both directions.
  std::shared_ptr<SYChange> decodeChangeData(const Data& data, std::int64_t version, SYChangeType type) override {
    versions.push_back(version);
    return plain.changeFromData(data, type);
  }
  int plainEncodes = 0, plainDecodes = 0;
  std::vector<std::int64_t> versions;
  SYSimpleChangeSerializer plain;
};

class SerializingStore : public Store {
 public:
  // One serializer serves the sessions of this store, so its counts add up over them.
  std::shared_ptr<CountingSerializer> serializer = std::make_shared<CountingSerializer>();
  bool serviceStartSession(const std::shared_ptr<SYService>& s, const std::shared_ptr<SYSession>& session,
                           std::optional<Error>* error) override {
    // Set before the base class accepts the session, so it is in place before the first change is
    // converted.
    session->setSerializer(serializer);
    return Store::serviceStartSession(s, session, error);
  }
};

TEST_F(SYServiceTest, WithAnOlderPeerTheBackwardFormsCarryTheChangesBothWays) {
  auto phone = std::make_shared<SerializingStore>();
  // Both sides are started again because the fixture's own stores do not count conversions; the
  // peer also takes its older protocol version here.
  restartPhone(phone);
  auto peer = std::make_shared<SerializingStore>();
  restartPeer(peer, Dictionary{{SYServiceOptionProtocolVersion, 1}});
  phone->outgoing = records(30);
  phoneService_->setHasChangesAvailable();
  clock_.runUntilIdle();
  ASSERT_EQ(phone->started.size(), 1u);
  EXPECT_EQ(phone->started[0]->protocolVersion(), 1);
  EXPECT_EQ(phone->serializer->plainEncodes, 0);
  EXPECT_EQ(phone->serializer->versions, std::vector<std::int64_t>(30, 1));
  EXPECT_EQ(peer->serializer->plainDecodes, 30);  // version 1 is the old peer's own
  EXPECT_TRUE(peer->eachAppliedOnce(30));

  peer->outgoing = records(7, "w");
  peerService_->setHasChangesAvailable();
  clock_.runUntilIdle();
  // 30 changes encoded for the older peer and 7 decoded from it.
  EXPECT_EQ(phone->serializer->versions.size(), 37u);
  EXPECT_TRUE(phone->eachAppliedOnce(7, "w"));
}

TEST_F(SYServiceTest, OutOfBandDataIsAnsweredOnceOrTimesOut) {
  std::vector<std::pair<bool, std::optional<Error>>> answers;
  // Hides the helper of the same name in this test. It keeps the answers in a list, so a second
  // answer to the same data would show as an extra entry.
  auto record = [&](bool ok, const std::optional<Error>& e) { answers.emplace_back(ok, e); };
  phoneService_->sendData(Data{1, 2, 3}, {}, record);
  clock_.runUntilIdle();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].first);
  ASSERT_EQ(peer_->data.size(), 1u);
  EXPECT_EQ(peer_->data[0], (Data{1, 2, 3}));

  peer_->takeData = false;
  phoneService_->sendData(Data{4}, {}, record);
  clock_.runUntilIdle();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[1].first);
  ASSERT_TRUE(answers[1].second);
  EXPECT_EQ(answers[1].second->code(), SYErrorNotHandled);

  peerLink_->setDropping(true);
  phoneService_->sendData(Data{5}, {{SYSendOptionTimeout, 10.0}}, record);
  // The time-out of 10 seconds given with the call decides: no answer after 9 seconds, the failure
  // after 11.
  clock_.advance(9);
  EXPECT_EQ(answers.size(), 2u);
  clock_.advance(2);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2].second->code(), SYErrorMessageTimedOut);
}

TEST_F(SYServiceTest, APairingSwitchEndsTheSessionAndDropsTheBufferAndADamagedMessageIsReported) {
  // The peer's answers are lost, so this restartable session stays open with its messages in the
  // buffer, which the switch then has to remove.
  phone_->canRestart = true;
  phone_->outgoing = records(600);
  peerLink_->setDropping(true);
  phoneService_->setNeedsResetSync();
  clock_.runUntilIdle();
  ASSERT_TRUE(fs::exists(dir_ / "phone" / "outgoing.plist"));
  // The buffer's files carry its protection class.
  char recorded[64] = {};
  // getxattr writes no terminating zero. Offering one byte less than the zero-filled array has
  // keeps its last byte zero, so the name can be read as a string.
  ssize_t length = ::getxattr((dir_ / "phone" / "outgoing.plist").c_str(), files::kProtectionClassAttribute,
                              recorded, sizeof recorded - 1);
  // On a file system without extended attributes the check is skipped; another error fails the
  // test.
  if (length >= 0 || (errno != ENOTSUP && errno != EOPNOTSUPP)) {
    ASSERT_GE(length, 0);
    EXPECT_STREQ(recorded, files::protectionClassName(files::DataProtection::CompleteUntilFirstUserAuthentication));
  }
  phoneLink_->switchPairing("device:A", "device:B");
  clock_.runUntilIdle();
  ASSERT_EQ(phone_->sessionEnds.size(), 1u);
  ASSERT_TRUE(phone_->sessionEnds[0]);
  EXPECT_EQ(phone_->sessionEnds[0]->code(), SYErrorPairingSwitched);
  ASSERT_EQ(phone_->switches.size(), 1u);
  EXPECT_EQ(phone_->switches[0].second, "device:B");
  // The messages were meant for device A, so nothing of them may be left to go to device B.
  EXPECT_FALSE(fs::exists(dir_ / "phone" / "outgoing.plist"));

  peerLink_->setDropping(false);
  // This names no session, so it comes to the delegate as one reported error and not as the end of
  // a session.
  fromPeer(Dictionary{{"t", "no-such-kind"}});
  clock_.runUntilIdle();
  EXPECT_EQ(phone_->errors.size(), 1u);
}

// Messages a damaged or hostile peer might send into a receiving session: each is either
// ignored (the session goes on and ends well) or ends the session with an error; none
// applies anything or ends a session as success.
TEST_F(SYServiceTest, DamagedMessagesFromThePeerAreIgnoredOrFailTheSessionNeverSucceed) {
  SYSimpleChangeSerializer serializer;
  // A change in the form a batch carries it: the identifier, sequencer and type (2 is Update)
  // beside the serialized bytes.
  auto wire = [&](const std::string& id) {
    return Value(Dictionary{{"id", id}, {"seq", "1"}, {"type", 2}, {"data", *serializer.dataFromChange(*record(id))}});
  };
  Array tooMany;
  // The 1001 changes are valid one by one, so their number is the one thing that can make the
  // message fail.
  for (int i = 0; i < 1001; ++i) tooMany.push_back(wire("m" + std::to_string(i)));
  struct Case {
    const char* name;
    std::function<Dictionary(const std::string& sid)> message;
    // True when the message has to end the session with an error; false when it has to be ignored
    // and the session must still finish well.
    bool endsSession;
  };
  const std::vector<Case> cases = {
      {"no session", [](const std::string&) { return Dictionary{{"t", "batch"}, {"n", 0}}; }, false},
      {"no number", [](const std::string& sid) { return Dictionary{{"t", "batch"}, {"sid", sid}}; }, false},
      {"negative number", [](const std::string& sid) { return Dictionary{{"t", "batch"}, {"sid", sid}, {"n", -5}}; }, false},
      {"far ahead",
       [](const std::string& sid) { return Dictionary{{"t", "batch"}, {"sid", sid}, {"n", std::int64_t{1} << 50}}; }, false},
      {"unknown kind", [](const std::string& sid) { return Dictionary{{"t", "??"}, {"sid", sid}}; }, false},
      {"answer of the wrong side", [](const std::string& sid) { return Dictionary{{"t", "ack"}, {"sid", sid}, {"n", 0}, {"ok", true}}; }, false},
      {"end of the wrong side", [](const std::string& sid) { return Dictionary{{"t", "ended"}, {"sid", sid}, {"ok", true}}; }, false},
      {"changes not a list", [](const std::string& sid) { return Dictionary{{"t", "batch"}, {"sid", sid}, {"n", 0}, {"changes", "x"}}; }, true},
      {"a change not a record",
       [](const std::string& sid) { return Dictionary{{"t", "batch"}, {"sid", sid}, {"n", 0}, {"changes", Array{Value(3)}}}; }, true},
      {"a change of no type",
       [&](const std::string& sid) {
         // A copy of a good record with just its type spoilt: 9 lies outside SYChangeType's 1 to
         // 3. The good record "b" stands before it in the message and must not be applied either.
         Dictionary change = *wire("a").asDictionary();
         change.set("type", 9);
         return Dictionary{{"t", "batch"}, {"sid", sid}, {"n", 0}, {"changes", Array{wire("b"), Value(change)}}};
       },
       true},
      {"a change without bytes",
       [](const std::string& sid) {
         return Dictionary{{"t", "batch"}, {"sid", sid}, {"n", 0}, {"changes", Array{Value(Dictionary{{"type", 2}, {"data", "x"}})}}};
       },
       true},
      {"too many changes",
       [&](const std::string& sid) { return Dictionary{{"t", "batch"}, {"sid", sid}, {"n", 0}, {"changes", tooMany}}; }, true},
      {"an end before the messages", [](const std::string& sid) { return Dictionary{{"t", "end"}, {"sid", sid}, {"count", -1}}; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new identifier for each case, so what is left of one case's session cannot affect the
    // next.
    const std::string sid = Uuid::random().string();
    const std::size_t ends = phone_->sessionEnds.size();
    phone_->applied.clear();
    // The test plays the sending side by hand: a valid start opens a receiving session on the
    // phone, and the message under test follows at once.
    fromPeer(Dictionary{{"t", "start"}, {"sid", sid}, {"reset", false}, {"pv", kSYProtocolVersion}});
    fromPeer(c.message(sid));
    clock_.runUntilIdle();
    EXPECT_TRUE(phone_->applied.empty());
    if (c.endsSession) {
      ASSERT_EQ(phone_->sessionEnds.size(), ends + 1);
      EXPECT_TRUE(phone_->sessionEnds.back());
      continue;
    }
    EXPECT_EQ(phone_->sessionEnds.size(), ends);
    // An ignored message must not use up a number: the good batch still goes in as 0, and the end
    // that counts one message still fits.
    fromPeer(Dictionary{{"t", "batch"}, {"sid", sid}, {"n", 0}, {"changes", Array{wire("ok")}}});
    fromPeer(Dictionary{{"t", "end"}, {"sid", sid}, {"count", 1}});
    clock_.runUntilIdle();
    ASSERT_EQ(phone_->sessionEnds.size(), ends + 1);
    EXPECT_FALSE(phone_->sessionEnds.back());
    EXPECT_EQ(phone_->applied.count("ok"), 1u);
  }
}

// A peer whose records and session state live in one store: each apply is one commit of
// both, as a database transaction makes it, and a commit stays when the process ends.
struct Committed {
  // Counts over the lifetime of the record store, so applies of two processes add up here.
  std::map<std::string, int> applied;
  // Has no value when there is no session to go on with.
  std::optional<Data> state;
  int commits = 0;
};
// Writes to a shared Committed instead of the inherited `applied`, so a second store made on the
// same one plays the next process and finds what the first had committed.
class CommittingStore : public Store, public SYIncomingStateStore {
 public:
  explicit CommittingStore(std::shared_ptr<Committed> disk) : disk_(std::move(disk)) {}
  // The process ends after the commit of this apply (counted from 1), before its answer.
  int endAfterCommit = -1;
  bool ended = false;

  std::optional<Data> loadIncomingState() override { return disk_->state; }
  // Receives an empty optional when the state is to be cleared; that counts as a commit as well.
  bool keepIncomingState(const std::optional<Data>& state) override {
    disk_->state = state;
    ++disk_->commits;
    return true;
  }
  void syncSessionApplyChanges(const std::shared_ptr<SYSession>& session,
                               const std::vector<std::shared_ptr<SYChange>>& changes, ApplyCompletion completion) override {
    // An ended process neither applies nor answers, so later messages leave no trace.
    if (ended) return;
    EXPECT_TRUE(session->incomingStateAfterApply());
    for (auto& c : changes) ++disk_->applied[c->objectIdentifier()];
    // Records and state change in the same step. If they were kept apart, an end between the two
    // could make the next process apply the message again or leave it out.
    disk_->state = session->incomingStateAfterApply();
    ++disk_->commits;
    // With 7, the seventh message is committed but its completion is not called, so the phone has
    // to send it again. The default of -1 is never reached.
    if (++messagesApplied == endAfterCommit) {
      ended = true;
      return;
    }
    completion(true, std::nullopt);
  }

 private:
  std::shared_ptr<Committed> disk_;
};

TEST_F(SYServiceTest, WithAStateStoreAMessageIsOneCommitAndAnEndAfterItAppliesNothingTwice) {
  auto disk = std::make_shared<Committed>();
  auto keeper = std::make_shared<CommittingStore>(disk);
  // At 100 records a message, 800 records make eight, so seven are committed and one is left for
  // the next process.
  keeper->endAfterCommit = 7;
  auto restartWithStore = [&](const std::shared_ptr<CommittingStore>& store) {
    peerService_.reset();
    peer_ = store;
    peerLink_ = std::make_shared<SYLoopbackTransport>();
    joinLoopbackTransports(phoneLink_, peerLink_);
    peerService_ = SYService::initWithService("com.example.sync", 0, false,
                                              {{SYServiceOptionDiskBufferPath, (dir_ / "peer").string()}}, peerLink_);
    peerService_->setDelegate(peer_, dispatch::Queue::serial("peer"));
    // Set before resume, so the service takes up its state from this store. Otherwise this does
    // the same as restartPeer.
    peerService_->setIncomingStateStore(store);
    std::optional<Error> error;
    ASSERT_TRUE(peerService_->resume(&error));
  };
  restartWithStore(keeper);
  phone_->canRestart = true;
  phone_->outgoing = records(800);
  phoneService_->setNeedsResetSync();
  ASSERT_TRUE(step([&] { return keeper->ended; }));
  // The seventh message's records and the state that takes them in were one commit; the
  // file of the disk buffer was never written.
  EXPECT_EQ(disk->commits, 1 + 7);  // the start, then one a message
  EXPECT_FALSE(fs::exists(dir_ / "peer" / "incoming.plist"));

  auto next = std::make_shared<CommittingStore>(disk);
  restartWithStore(next);
  clock_.advance(60);
  ASSERT_EQ(phone_->sessionEnds.size(), 1u);
  EXPECT_FALSE(phone_->sessionEnds[0]);
  EXPECT_EQ(next->resets, 0);  // taken up where the commit left it
  // Then the start taken up again, one a message applied, and the end that clears it.
  EXPECT_EQ(disk->commits, 1 + 7 + 1 + next->messagesApplied + 1);
  // Cleared by the end of the session, so a further start would find nothing to take up.
  EXPECT_FALSE(disk->state);
  // Read from the shared record, where both processes wrote. The seventh message was sent again
  // without an answer to it, so applying the repeat would show as 2.
  for (std::size_t i = 0; i < 800; ++i) EXPECT_EQ(disk->applied["r" + std::to_string(i)], 1) << i;
}

TEST_F(SYServiceTest, AStateFileAnOlderBuildLeftMovesIntoTheStateStoreOnce) {
  phone_->canRestart = true;
  phone_->outgoing = records(800);
  phoneService_->setNeedsResetSync();
  ASSERT_TRUE(step([&] { return peer_->applied.size() >= 300; }));
  ASSERT_TRUE(fs::exists(dir_ / "peer" / "incoming.plist"));  // the older build's buffer
  auto disk = std::make_shared<Committed>();
  // The new store starts empty, so it is given the records the earlier process had applied;
  // without them the final check would miss the first 300 or more.
  disk->applied = peer_->applied;

  auto keeper = std::make_shared<CommittingStore>(disk);
  peerService_.reset();
  peer_ = keeper;
  peerLink_ = std::make_shared<SYLoopbackTransport>();
  joinLoopbackTransports(phoneLink_, peerLink_);
  peerService_ = SYService::initWithService("com.example.sync", 0, false,
                                            {{SYServiceOptionDiskBufferPath, (dir_ / "peer").string()}}, peerLink_);
  peerService_->setDelegate(peer_, dispatch::Queue::serial("peer"));
  peerService_->setIncomingStateStore(keeper);
  std::optional<Error> error;
  ASSERT_TRUE(peerService_->resume(&error));
  // Stops right after the block that made the first commit, so the next two checks see the state
  // moved and the file gone before the session runs on.
  ASSERT_TRUE(step([&] { return disk->commits > 0; }));
  EXPECT_TRUE(disk->state);  // moved in first
  EXPECT_FALSE(fs::exists(dir_ / "peer" / "incoming.plist"));  // then the file goes

  clock_.advance(60);
  ASSERT_EQ(phone_->sessionEnds.size(), 1u);
  EXPECT_FALSE(phone_->sessionEnds[0]);
  EXPECT_EQ(keeper->resets, 0);
  // The records from before the change of store come from the copied map and the rest from the new
  // commits; 2 would mean that the moved state had lost its place.
  for (std::size_t i = 0; i < 800; ++i) EXPECT_EQ(disk->applied["r" + std::to_string(i)], 1) << i;
  EXPECT_FALSE(fs::exists(dir_ / "peer" / "incoming.plist"));
}

TEST(SYProtection, ClassesMapToTheDiskBufferProtection) {
  // Class 3 is the one startPhone asks for, and the pairing-switch test finds the name of this
  // protection on the buffer's file.
  EXPECT_EQ(SYProtectionForClass(3), files::DataProtection::CompleteUntilFirstUserAuthentication);
  EXPECT_EQ(SYProtectionForClass(1), files::DataProtection::Complete);
  EXPECT_EQ(SYProtectionForClass(4), files::DataProtection::None);
}

}  // namespace
}  // namespace platform::companionsync
