// ZRRootCommander against a stand-in helper in this process, on a private bus.
#include <gtest/gtest.h>

#include "daemons/registry/roothelper/ZRRootCommander.h"
#include "daemons/registry/roothelper/tests/RootHelperTesting.h"
#include "platform/base/Files.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/testing/PrivateBus.h"

namespace quellind {
namespace {

namespace files = platform::files;
namespace ipc = platform::ipc;
using platform::Array;
using platform::Data;
using platform::Error;
using platform::Uuid;
using platform::Value;
using testing::Answers;
using testing::FakeRootHelper;
using testing::LogWaiter;
using testing::MemoryPreferences;
using testing::TransactionCounter;
using Services = std::set<std::string>;

constexpr const char* kFakeServiceName = "com.orvek.test.roothelper";
const Uuid kStore = *Uuid::parse("0F0F0F0F-1111-2222-3333-444444444444");

using ErrorAnswers = Answers<std::optional<Error>>;

// Compares domain and code alone, so failures with different causes all match. No error gives
// false, so a request that wrongly succeeds fails the check too.
bool isRootHelperError(const std::optional<Error>& error) {
  return error && error->is(kZRPairingErrorDomain, kZRPairingErrorRootHelper);
}

// Reads the error wrapped inside the client's answer. The outer code is the same for a lost
// connection and for a timeout, so the cause is what tells them apart.
std::optional<Error> underlying(const Error& error) { return Error::fromValue(error.userInfo().get(platform::kUnderlyingErrorKey)); }

// Gives each test a bus, a preference store in memory and counted transactions of its own. No
// helper runs until a test calls startHelper(), which is how the unreachable helper is tested: the
// call is left out or made later.
class RootCommanderTest : public ipc::testing::PrivateBusTest {
 protected:
  void SetUp() override {
    PrivateBusTest::SetUp();
    log_ = LogWaiter::install();
  }
  // Goes in the reverse order of the set-up: the helper is dropped while the bus it serves on
  // still exists, and the log sink is removed so that it does not collect messages of the next
  // test.
  void TearDown() override {
    helper_.reset();
    platform::log::removeSink(log_);
    PrivateBusTest::TearDown();
  }

  // Commanders made from two of these environments have separate states and connections but share
  // preferences_ and transactions_. A test can therefore make a new commander and still see what
  // an earlier one recorded, as after a restart of the daemon within one boot.
  ZRRootCommanderEnvironment environment(bool capability = true) {
    ZRRootCommanderEnvironment env;
    env.serviceName = kFakeServiceName;
    env.preferences = preferences_;
    env.supportsWatchCompanionCapability = [capability] { return capability; };
    env.transactionWithName = transactions_.factory();
    env.synchronousTimeout = std::chrono::milliseconds(10000);
    return env;
  }
  void startHelper() { helper_ = FakeRootHelper::start(kFakeServiceName); }

  // Runs one request and gives its answer; the completion must run once, on the queue.
  std::optional<Error> await(const std::function<void(ZRQueuePtr, ZRErrorCompletion)>& request) {
    // Shared with the completion, so that a late or second call still finds the counter alive
    // after this method has returned.
    auto answers = std::make_shared<ErrorAnswers>();
    auto queue = queue_;
    request(queue, [answers, queue](const std::optional<Error>& e) {
      EXPECT_TRUE(queue->isCurrent());
      answers->add(e);
    });
    auto first = answers->first();
    // The queue is serial, so once this empty block has run, a second completion queued behind the
    // first has run too and shows in the count below.
    queue_->sync([] {});
    EXPECT_EQ(answers->count(), 1u);
    return first;
  }

  // A key that is not set reads as 0, so 0 stands for "nothing recorded" in the checks.
  std::int64_t recorded(const char* key) { return preferences_->objectForKey(key).int64Value(0); }

  std::shared_ptr<MemoryPreferences> preferences_ = std::make_shared<MemoryPreferences>();
  TransactionCounter transactions_;
  std::shared_ptr<LogWaiter> log_;
  std::shared_ptr<FakeRootHelper> helper_;
  ZRQueuePtr queue_ = platform::dispatch::Queue::serial("test.caller");
};

// Sends every kind of request that takes a completion through one commander. In each case the fake
// keeps its reply back, so the transaction can be counted while the request is pending, inside the
// completion and after it.
TEST_F(RootCommanderTest, EachRequestCarriesItsArgumentsAndHoldsItsTransactionUntilAnswered) {
  startHelper();
  ZRRootCommander commander(environment());
  const Uuid keepA = Uuid::random();
  struct Case {
    // The name the client is expected to take its transaction under; the counter is asked for this
    // name.
    const char* transaction;
    const char* method;
    Array arguments;
    std::function<void(ZRQueuePtr, ZRErrorCompletion)> request;
  } cases[] = {
      {"daemons", roothelper::ZRLaunchDaemonHLNDaemonDelegate::kEnableVeskDaemons.name, {Value(true)},
       [&](ZRQueuePtr q, ZRErrorCompletion c) { commander.enableVeskDaemonsWithBool(true, q, c); }},
      {"delete", roothelper::ZRLaunchDaemonHLNDaemonDelegate::kDeletePairedStore.name, {Value(kStore)},
       [&](ZRQueuePtr q, ZRErrorCompletion c) { commander.deletePairedStoreWithUUID(kStore, q, c); }},
      {"cleanup", roothelper::ZRLaunchDaemonHLNDaemonDelegate::kCleanupPairingStore.name, {Value(Array{Value(keepA), Value(kStore)})},
       [&](ZRQueuePtr q, ZRErrorCompletion c) { commander.cleanupPairedStoreWithUUIDs({keepA, kStore}, 0, q, c); }},
      {"quarantining", roothelper::ZRLaunchDaemonHLNDaemonDelegate::kQuarantineData.name, {Value(kStore), Value(Array{Value("a.sync"), Value("b.sync")})},
       [&](ZRQueuePtr q, ZRErrorCompletion c) {
         // Named as b, a but expected as a, b: the set keeps its strings sorted, so the order on
         // the wire does not depend on the caller.
         commander.quarantineDataWithStoreUUID(kStore, Services{"b.sync", "a.sync"}, q, c);
       }},
      {"unquarantining", roothelper::ZRLaunchDaemonHLNDaemonDelegate::kUnquarantineData.name, {Value(kStore), Value(Array{Value("a.sync")})},
       [&](ZRQueuePtr q, ZRErrorCompletion c) { commander.unquarantineDataWithStoreUUID(kStore, Services{"a.sync"}, q, c); }},
      // No list is null on the wire, which the helper reads as every service; an empty
      // list would set nothing aside.
      {"quarantining", roothelper::ZRLaunchDaemonHLNDaemonDelegate::kQuarantineData.name, {Value(kStore), Value()},
       [&](ZRQueuePtr q, ZRErrorCompletion c) { commander.quarantineDataWithStoreUUID(kStore, std::nullopt, q, c); }},
      {"unquarantining", roothelper::ZRLaunchDaemonHLNDaemonDelegate::kUnquarantineData.name, {Value(kStore), Value()},
       [&](ZRQueuePtr q, ZRErrorCompletion c) { commander.unquarantineDataWithStoreUUID(kStore, std::nullopt, q, c); }},
      {"deletingQ", roothelper::ZRLaunchDaemonHLNDaemonDelegate::kDeleteQuarantinedData.name, {Value(kStore)},
       [&](ZRQueuePtr q, ZRErrorCompletion c) { commander.deleteQuarantinedDataWithStoreUUID(kStore, q, c); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // The helper answers only once the test has seen the transaction open.
    auto held = std::make_shared<Answers<ipc::Answer>>();
    // The handler only stores the reply. The request stays open until the test thread calls the
    // stored reply further down.
    helper_->on(c.method, [held](const Array&, const ipc::Answer& reply, const auto&) { held->add(reply); });
    auto answers = std::make_shared<ErrorAnswers>();
    auto transactions = &transactions_;
    std::string name = c.transaction;
    auto queue = queue_;
    c.request(queue_, [answers, transactions, name, queue](const std::optional<Error>& e) {
      EXPECT_TRUE(queue->isCurrent());
      // The transaction must outlast the completion, not just the arrival of the reply, or the
      // process could be stopped while its caller still handles the answer.
      EXPECT_EQ(transactions->live(name), 1);
      answers->add(e);
    });
    // Returns once the request has reached the helper, so the count that follows is taken while
    // the answer is certainly still due.
    ipc::Answer reply = held->first();
    EXPECT_EQ(transactions_.live(c.transaction), 1);
    // This method's reply is declared without values, so it is answered with an empty list; for
    // the others a single null means success.
    if (std::string(c.method) == roothelper::ZRLaunchDaemonHLNDaemonDelegate::kDeleteQuarantinedData.name) {
      reply({});
    } else {
      reply({Value()});
    }
    EXPECT_FALSE(answers->first());
    queue_->sync([] {});
    EXPECT_EQ(answers->count(), 1u);
    // The transaction ends only after the completion has returned, which can be a moment after the
    // test thread gets here, so this waits instead of reading the count once.
    EXPECT_TRUE(transactions_.waitUntilNoneLive());
    ASSERT_FALSE(helper_->calls().empty());
    EXPECT_EQ(helper_->calls().back().method, c.method);
    EXPECT_EQ(Value(helper_->calls().back().arguments), Value(c.arguments));
  }
  // As many calls as cases means that no request was dropped or sent twice, and the single
  // connection shows that all of them reused the first one.
  EXPECT_EQ(helper_->calls().size(), std::size(cases));
  EXPECT_EQ(helper_->connections(), 1);
}

// The record is 1 for disabled and 2 for enabled; no value or 0 means unknown, so either request
// is sent. Other values are read as well: 3 counts as enabled and -1 as disabled, so a matching
// request sends nothing and leaves them as they are.
TEST_F(RootCommanderTest, EnableIsSentOnlyWhenTheRecordedStateDiffers) {
  startHelper();
  struct Case {
    Value recorded;
    bool flag;
    bool sent;
    std::int64_t after;
  } cases[] = {
      {Value(), true, true, 2},  {Value(0), false, true, 1}, {Value(2), true, false, 2}, {Value(1), true, true, 2},
      {Value(1), false, false, 1}, {Value(2), false, true, 1}, {Value(3), true, false, 3}, {Value(-1), false, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded.description() + (c.flag ? " enable" : " disable"));
    // A null value removes the key, so the first row starts with nothing recorded.
    preferences_->setObjectForKey(c.recorded, kZRRootCommanderDaemonsEnabledKey);
    // A new commander for each row, so that the recorded value alone decides and nothing is left
    // over from the row before.
    ZRRootCommander commander(environment());
    // The helper lives through all rows and its call list keeps growing, so each row looks at the
    // difference.
    const std::size_t before = helper_->calls().size();
    EXPECT_FALSE(await([&](ZRQueuePtr q, ZRErrorCompletion done) { commander.enableVeskDaemonsWithBool(c.flag, q, done); }));
    EXPECT_EQ(helper_->calls().size() - before, c.sent ? 1u : 0u);
    EXPECT_EQ(recorded(kZRRootCommanderDaemonsEnabledKey), c.after);
  }
}

TEST_F(RootCommanderTest, FailedEnableIsPassedOnAndSentAgain) {
  startHelper();
  const Error failure = Error::withDescription(kZRPairingErrorDomain, kZRPairingErrorRootHelper,
                                               "launch_enable_directory(...) duration: 0.001 returned 1");
  helper_->on(roothelper::ZRLaunchDaemonHLNDaemonDelegate::kEnableVeskDaemons.name, [failure](const Array&, const ipc::Answer& reply, const auto&) {
    reply({failure.toValue()});
  });
  ZRRootCommander commander(environment());
  auto first = await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander.enableVeskDaemonsWithBool(true, q, c); });
  EXPECT_EQ(first, failure);
  // The failure leaves the state unknown. Had 2 been recorded here, the second request would end
  // early as already enabled, hiding that the directory was not.
  EXPECT_EQ(recorded(kZRRootCommanderDaemonsEnabledKey), 0);
  EXPECT_EQ(await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander.enableVeskDaemonsWithBool(true, q, c); }), failure);
  EXPECT_EQ(helper_->calls().size(), 2u);
}

// The recorded number is the lowest index that may still run: an answer to index n records n + 1.
// With 5 recorded, index 4 ends at once, while index 5 is sent and leaves 6.
TEST_F(RootCommanderTest, CleanupRunsEachIndexOncePerBootEvenAfterAnError) {
  startHelper();
  ZRRootCommander commander(environment());
  preferences_->setObjectForKey(Value(5), kZRRootCommanderCleanupIndexKey);
  auto cleanup = [&](std::uint64_t index) {
    return await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander.cleanupPairedStoreWithUUIDs({}, index, q, c); });
  };

  // A skipped index is reported like a success, so a caller cannot tell it from a clean-up that
  // has just run.
  EXPECT_FALSE(cleanup(4));
  EXPECT_TRUE(helper_->calls().empty());

  EXPECT_FALSE(cleanup(5));
  EXPECT_EQ(helper_->calls().size(), 1u);
  EXPECT_EQ(recorded(kZRRootCommanderCleanupIndexKey), 6);

  const Error failure(files::kErrorDomain, files::kErrorIO);
  helper_->on(roothelper::ZRLaunchDaemonHLNDaemonDelegate::kCleanupPairingStore.name, [failure](const Array&, const ipc::Answer& reply, const auto&) {
    reply({failure.toValue()});
  });
  // Index 6 is not below the recorded 6, so it is sent. The helper's error reaches the caller, but
  // an error is still an answer, so the record moves on to 7.
  EXPECT_EQ(cleanup(6), failure);
  EXPECT_EQ(recorded(kZRRootCommanderCleanupIndexKey), 7);
  // Now 6 is below 7: no third call is made, and the earlier error is not given again.
  EXPECT_FALSE(cleanup(6));
  EXPECT_EQ(helper_->calls().size(), 2u);
}

TEST_F(RootCommanderTest, DeleteAnsweredWithAnErrorPassesItOn) {
  startHelper();
  // The path entry gives the error some user info, so that more than a domain and a code has to
  // cross the bus.
  const Error failure(files::kErrorDomain, files::kErrorNotFound, {{files::kPathKey, Value("/x")}});
  helper_->on(roothelper::ZRLaunchDaemonHLNDaemonDelegate::kDeletePairedStore.name, [failure](const Array&, const ipc::Answer& reply, const auto&) {
    reply({failure.toValue()});
  });
  ZRRootCommander commander(environment());
  EXPECT_EQ(await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander.deletePairedStoreWithUUID(kStore, q, c); }),
            failure);
}

TEST_F(RootCommanderTest, BackupHashTellsNoRestoreFromAHash) {
  startHelper();
  ZRRootCommander commander(environment());
  // Without a handler the fake gives its default answer, empty data. That is a successful result
  // with no bytes in it, not an error.
  auto none = commander.backupHash();
  ASSERT_TRUE(none.ok()) << none.error().description();
  EXPECT_TRUE(none->empty());

  const Data hash(32, 0xAB);
  helper_->on(roothelper::ZRLaunchDaemonHLNDaemonDelegate::kGetBackupHash.name, [hash](const Array&, const ipc::Answer& reply, const auto&) {
    // The hash comes first and the error second, as the interface declares them.
    reply({Value(hash), Value()});
  });
  auto answered = commander.backupHash();
  ASSERT_TRUE(answered.ok());
  EXPECT_EQ(*answered, hash);
  EXPECT_EQ(transactions_.taken(), (std::vector<std::string>{"backupHash", "backupHash"}));
  // Read without waiting: the call is synchronous, so its transaction must be gone by the time it
  // returns.
  EXPECT_EQ(transactions_.live("backupHash"), 0);
}

// Starts without a helper and makes three requests, each of which must fail on a connection of its
// own. The same commander then has to work as soon as a helper exists.
TEST_F(RootCommanderTest, UnreachableHelperIsUnknownAndTriedAgainOnTheNextRequest) {
  ZRRootCommander commander(environment());
  // Recorded as enabled, so that the disable request below differs from it and is really tried
  // instead of ending early.
  preferences_->setObjectForKey(Value(2), kZRRootCommanderDaemonsEnabledKey);

  auto enabled = await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander.enableVeskDaemonsWithBool(false, q, c); });
  EXPECT_TRUE(isRootHelperError(enabled)) << (enabled ? enabled->description() : "none");
  // The old 2 is gone as well: after a failed request the client no longer knows the state, so it
  // forgets the record rather than keeping it.
  EXPECT_EQ(recorded(kZRRootCommanderDaemonsEnabledKey), 0);
  // The connection is invalidated at its own pace. Waiting for the logged count makes sure that
  // the dropped connection has been noticed before the next request, which must then make a new
  // one.
  EXPECT_TRUE(log_->waitForCount("Private daemon connection invalidated", 1));

  auto cleaned = await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander.cleanupPairedStoreWithUUIDs({}, 3, q, c); });
  EXPECT_TRUE(isRootHelperError(cleaned));
  // Unlike an error sent by the helper, no answer leaves the index unrecorded, so clean-up 3 can
  // still run during this boot.
  EXPECT_EQ(recorded(kZRRootCommanderCleanupIndexKey), 0);
  EXPECT_TRUE(log_->waitForCount("Private daemon connection invalidated", 2));

  // No answer is not an answer: it must not read as "never restored".
  auto hash = commander.backupHash();
  ASSERT_FALSE(hash.ok());
  EXPECT_TRUE(isRootHelperError(hash.error()));
  EXPECT_TRUE(log_->waitForCount("Private daemon connection invalidated", 3));
  EXPECT_TRUE(transactions_.waitUntilNoneLive());

  startHelper();
  EXPECT_FALSE(await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander.enableVeskDaemonsWithBool(false, q, c); }));
  // With the record cleared, the same disable request went out again, and this time its success is
  // kept as 1.
  EXPECT_EQ(recorded(kZRRootCommanderDaemonsEnabledKey), 1);
  auto later = commander.backupHash();
  ASSERT_TRUE(later.ok());
  EXPECT_TRUE(later->empty());
}

TEST_F(RootCommanderTest, InvalidatedConnectionIsMadeAgainOnTheNextRequest) {
  startHelper();
  ZRRootCommander commander(environment());
  helper_->on(roothelper::ZRLaunchDaemonHLNDaemonDelegate::kDeletePairedStore.name, [](const Array&, const ipc::Answer& reply, const std::shared_ptr<ipc::Connection>& c) {
    // The answer leaves before the connection ends, so this request still succeeds; only the
    // following one needs a new connection.
    reply({Value()});
    c->invalidate();
  });
  EXPECT_FALSE(await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander.deletePairedStoreWithUUID(kStore, q, c); }));
  EXPECT_TRUE(log_->waitForCount("Private daemon connection invalidated", 1));

  // A request pending when the connection ends is answered once, with the helper unknown.
  helper_->on(roothelper::ZRLaunchDaemonHLNDaemonDelegate::kQuarantineData.name, [](const Array&, const ipc::Answer&, const std::shared_ptr<ipc::Connection>& c) {
    // Ends the connection without replying, so the client must complete the request itself.
    c->invalidate();
  });
  auto pending = await([&](ZRQueuePtr q, ZRErrorCompletion c) {
    commander.quarantineDataWithStoreUUID(kStore, Services{"a"}, q, c);
  });
  EXPECT_TRUE(isRootHelperError(pending));
  EXPECT_TRUE(log_->waitForCount("Private daemon connection invalidated", 2));

  // Nothing is recorded yet, which reads as 0, and index 0 is not below 0, so the request is sent.
  EXPECT_FALSE(await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander.cleanupPairedStoreWithUUIDs({}, 0, q, c); }));
  // The first two requests each lost their connection, and the clean-up opened the third.
  EXPECT_EQ(helper_->connections(), 3);
  // Quarantine appears once: a request that was pending when its connection ended is failed to the
  // caller, not repeated on the new connection, as the helper may already have acted on it.
  EXPECT_EQ(helper_->methods(),
            (std::vector<std::string>{roothelper::ZRLaunchDaemonHLNDaemonDelegate::kDeletePairedStore.name, roothelper::ZRLaunchDaemonHLNDaemonDelegate::kQuarantineData.name, roothelper::ZRLaunchDaemonHLNDaemonDelegate::kCleanupPairingStore.name}));
  EXPECT_TRUE(transactions_.waitUntilNoneLive());
}

TEST_F(RootCommanderTest, BackupHashGivesUpWhenTheHelperNeverAnswers) {
  startHelper();
  // The handler is stored in the helper, so it takes a plain pointer; a shared one would make the
  // helper keep itself alive. Holding on to the reply leaves the request open, so only the
  // client's time limit can end it.
  helper_->on(roothelper::ZRLaunchDaemonHLNDaemonDelegate::kGetBackupHash.name, [helper = helper_.get()](const Array&, const ipc::Answer& reply, const auto&) {
    helper->keep(reply);
  });
  auto env = environment();
  env.synchronousTimeout = std::chrono::milliseconds(200);
  ZRRootCommander commander(env);
  auto hash = commander.backupHash();
  ASSERT_FALSE(hash.ok());
  EXPECT_TRUE(isRootHelperError(hash.error()));
  // The outer error is the general could-not-connect one, so the cause has to show that the time
  // limit ended the wait.
  auto cause = underlying(hash.error());
  ASSERT_TRUE(cause);
  EXPECT_TRUE(ipc::isError(*cause, ipc::ErrorCode::TimedOut)) << cause->description();
  // Giving up releases the transaction although the helper still holds the reply; otherwise a
  // silent helper would keep the transaction open.
  EXPECT_EQ(transactions_.live("backupHash"), 0);
}

// The helper is running, so an empty call list at the end shows that the client chose not to send.
// Enable then succeeds with nothing to do, delete removes the store within this process, and the
// other requests answer as if the helper could not be reached.
TEST_F(RootCommanderTest, WithoutTheCapabilityNothingIsSent) {
  startHelper();
  ZRRootCommander commander(environment(false));
  const std::string store = ZRRootCommander::_getLocalPairingStorePairingID(kStore);
  EXPECT_EQ(store, "/var/mobile/Library/DeviceRegistry/0F0F0F0F-1111-2222-3333-444444444444");
  // The inner directory makes sure that the store is not empty, so the delete has to remove a
  // whole tree.
  ASSERT_TRUE(files::createDirectory(files::devicePath(store + "/inner"), files::Intermediates::Create).ok());

  EXPECT_FALSE(await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander.enableVeskDaemonsWithBool(true, q, c); }));
  EXPECT_FALSE(await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander.deletePairedStoreWithUUID(kStore, q, c); }));
  EXPECT_FALSE(files::fileExists(files::devicePath(store)));
  // Only the store goes; the directory that holds all stores must stay.
  EXPECT_TRUE(files::isDirectory(files::devicePath("/var/mobile/Library/DeviceRegistry")));
  EXPECT_TRUE(isRootHelperError(
      await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander.cleanupPairedStoreWithUUIDs({}, 0, q, c); })));
  // Here {} makes an empty optional, which is no service list at all, not a list without names.
  EXPECT_TRUE(isRootHelperError(
      await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander.quarantineDataWithStoreUUID(kStore, {}, q, c); })));
  EXPECT_TRUE(isRootHelperError(
      await([&](ZRQueuePtr q, ZRErrorCompletion c) { commander.unquarantineDataWithStoreUUID(kStore, {}, q, c); })));
  // Without a helper nothing was deleted, and the caller hears so.
  EXPECT_TRUE(isRootHelperError(await(
      [&](ZRQueuePtr q, ZRErrorCompletion c) { commander.deleteQuarantinedDataWithStoreUUID(kStore, q, c); })));
  // An error and not empty data, which would claim that the phone was never restored.
  EXPECT_FALSE(commander.backupHash().ok());
  EXPECT_TRUE(helper_->calls().empty());
  // The enable above reported success without a helper, yet it must not leave a record that the
  // daemons are enabled.
  EXPECT_EQ(recorded(kZRRootCommanderDaemonsEnabledKey), 0);
}

}  // namespace
}  // namespace quellind
