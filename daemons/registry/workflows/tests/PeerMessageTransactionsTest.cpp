#include <gtest/gtest.h>

#include "SlipFixture.h"
#include "daemons/registry/workflows/KXSagaTransactions.h"

namespace quellind::workflows {
namespace {

using testing::SlipHarness;
using platform::Error;

const platform::Uuid kWristID = *platform::Uuid::parse("0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9");

// The wrist device's side of the links: records what is sent and answers when told.
class FakePeer final : public KXCloudMigrationSender,
                       public KXMigrationCompletionSender,
                       public KXWaitForWatchCompletionService {
 public:
  void sendMigrationRequestToDestinations(const std::set<std::string>& destinations, bool shouldCancel,
                                          SentBlock sentBlock) override {
    for (const auto& d : destinations) sent.push_back("migrationRequest:" + d + (shouldCancel ? ":cancel" : ""));
    pendingSent = std::move(sentBlock);
  }
  void sendMigratedAwayToDestination(const std::string& destination, const std::string& advertisedName,
                                     SentBlock) override {
    sent.push_back("migratedAway:" + destination + ":" + advertisedName);
  }
  void sendMigrationCompletionWithStatus(std::uint64_t status, const platform::Uuid& to,
                                         std::function<void(bool)> done) override {
    sent.push_back("completion:" + std::to_string(status) + ":" + to.string());
    pendingDone = std::move(done);
  }
  void redeliverMessages() override { sent.push_back("redeliver"); }
  bool getWatchMigrationCompletionStatus(std::optional<Error>& error) override {
    if (!reported) return false;
    error = reportedError;
    return true;
  }

  std::vector<std::string> sent;
  KXCloudMigrationSender::SentBlock pendingSent;
  std::function<void(bool)> pendingDone;
  bool reported = false;
  std::optional<Error> reportedError;
};

// Runs one transaction as the only entry of a slip and counts its completions.
class OneStep : public ::testing::Test {
 protected:
  void SetUp() override { KXSagaTransactionWaitForWatchCompletion::setTimerQueueForTesting(timerQueue); }
  void TearDown() override { KXSagaTransactionWaitForWatchCompletion::setTimerQueueForTesting(nullptr); }

  void run(const char* className, KXRoutingSlipEntry::Operands operands = {}, bool withPeer = true) {
    auto registry = std::make_shared<KXStaticServiceRegistry>();
    if (withPeer) {
      registry->addService<KXCloudMigrationSender>(peer, kKXServiceRemoteObjectCloud);
      registry->addService<KXMigrationCompletionSender>(peer, kKXServiceRemoteObjectClassD);
      registry->addService<KXWaitForWatchCompletionService>(peer, kKXServiceWaitForWatchCompletion);
    }
    h->adopt(KXRoutingSlip::create({testing::entry("step", className, std::move(operands))},
                                  KXBuiltInTransactionClasses()));
    h->start(registry);
  }
  KXRoutingSlipEntryPtr step() { return (*h->slip)["step"]; }
  bool completed() { return h->slip->state() == KXRoutingSlipStateCompleted; }

  std::optional<SlipHarness> h{std::in_place};
  std::shared_ptr<FakePeer> peer = std::make_shared<FakePeer>();
  std::shared_ptr<platform::dispatch::Queue> timerQueue = platform::dispatch::Queue::serial("test.main");
};

TEST_F(OneStep, RequestMigrationSendsAndSucceedsWithoutWaitingForTheSend) {
  run(KXSagaTransactionRequestMigration::kClassName,
      {{kKXOperandRVXDeviceIdentifier, std::make_shared<KXSagaOperandString>("cloud-dest-1")}});
  EXPECT_EQ(peer->sent, (std::vector<std::string>{"migrationRequest:cloud-dest-1"}));
  EXPECT_TRUE(completed());
  EXPECT_TRUE(step()->errors().empty());

  // A late sent block, with an error, changes nothing.
  ASSERT_TRUE(peer->pendingSent);
  peer->pendingSent(Error::withDescription(kKXRemoteObjectCloudErrorDomain, 3, "link down"));
  h->clock.runUntilIdle();
  EXPECT_TRUE(step()->errors().empty());
  EXPECT_FALSE(h->slip->didFail());
}

TEST_F(OneStep, RequestMigrationErrors) {
  // No destination: nothing is sent, the entry holds code 4 and was archived with it.
  run(KXSagaTransactionRequestMigration::kClassName);
  EXPECT_TRUE(peer->sent.empty());
  ASSERT_EQ(step()->errors().size(), 1u);
  EXPECT_TRUE(step()->errors()[0].is(kKXRequestMigrationErrorDomain, 4));
  auto stored = KXRoutingSlip::fromArchive(*h->owner->stateFile, KXBuiltInTransactionClasses()).value();
  EXPECT_EQ((*stored)["step"]->errors().size(), 1u);
  EXPECT_TRUE(h->slip->didFail());
}

TEST(RequestMigration, SendErrorReportedFirstIsMappedOrPassedThrough) {
  struct Case {
    Error sendError;
    Error recorded;
  };
  const Case cases[] = {
      {Error::withDescription(kKXRemoteObjectCloudErrorDomain, 2, "no route"),
       Error::withDescription(kKXRequestMigrationErrorDomain, 1, "message send failure")},
      {Error::withDescription("test.messaging", 9, "quota"), Error::withDescription("test.messaging", 9, "quota")},
  };
  for (const auto& c : cases) {
    // A link that reports its failure synchronously, before the queued success runs.
    struct FailingCloud final : KXCloudMigrationSender {
      Error error;
      void sendMigrationRequestToDestinations(const std::set<std::string>&, bool, SentBlock sent) override { sent(error); }
      void sendMigratedAwayToDestination(const std::string&, const std::string&, SentBlock) override {}
    };
    SlipHarness h;
    auto cloud = std::make_shared<FailingCloud>();
    cloud->error = c.sendError;
    auto registry = std::make_shared<KXStaticServiceRegistry>();
    registry->addService<KXCloudMigrationSender>(cloud, kKXServiceRemoteObjectCloud);
    h.adopt(KXRoutingSlip::create({testing::entry("step", KXSagaTransactionRequestMigration::kClassName,
                                                  {{kKXOperandRVXDeviceIdentifier, std::make_shared<KXSagaOperandString>("d")}})},
                                  KXBuiltInTransactionClasses()));
    h.start(registry);
    ASSERT_EQ((*h.slip)["step"]->errors().size(), 1u);
    EXPECT_EQ((*h.slip)["step"]->errors()[0], c.recorded);
    EXPECT_EQ(h.owner->events, (std::vector<std::string>{"rolledBack:step"}));
  }
}

TEST_F(OneStep, WaitSeesAReportThatCameBeforeItStarted) {
  peer->reported = true;
  run(KXSagaTransactionWaitForWatchCompletion::kClassName);
  EXPECT_TRUE(completed());
  EXPECT_TRUE(step()->errors().empty());
  EXPECT_EQ(KXNotificationCenter::shared().observerCount(kKXMigrationCompletionRequestNotification), 0u);
  // The time-out was disarmed: nothing happens when its time comes.
  h->clock.advance(kKXWatchCompletionTimeout + 1);
  h->clock.runUntilIdle();
  EXPECT_TRUE(step()->errors().empty());
}

TEST_F(OneStep, WaitCompletesOnceWithTheReportersError) {
  run(KXSagaTransactionWaitForWatchCompletion::kClassName);
  EXPECT_FALSE(completed());
  peer->reported = true;
  peer->reportedError = Error::withDescription(kKXWaitForWatchCompletionErrorDomain, 1, "Watch migration failed on watch side");
  KXNotificationCenter::shared().post(kKXMigrationCompletionRequestNotification);
  KXNotificationCenter::shared().post(kKXMigrationCompletionRequestNotification);
  h->clock.runUntilIdle();
  EXPECT_TRUE(completed());
  ASSERT_EQ(step()->errors().size(), 1u);
  EXPECT_TRUE(step()->errors()[0].is(kKXWaitForWatchCompletionErrorDomain, 1));
  EXPECT_EQ(h->owner->events, (std::vector<std::string>{"rolledBack:step"}));
}

TEST_F(OneStep, WaitTimesOutAfterFiveMinutesAndIgnoresALateReport) {
  run(KXSagaTransactionWaitForWatchCompletion::kClassName);
  h->clock.advance(kKXWatchCompletionTimeout - 1);
  h->clock.runUntilIdle();
  EXPECT_FALSE(completed());
  h->clock.advance(1);
  h->clock.runUntilIdle();
  EXPECT_TRUE(completed());
  ASSERT_EQ(step()->errors().size(), 1u);
  EXPECT_TRUE(step()->errors()[0].is(kKXWaitForWatchCompletionErrorDomain, 0));

  peer->reported = true;
  KXNotificationCenter::shared().post(kKXMigrationCompletionRequestNotification);
  h->clock.runUntilIdle();
  EXPECT_EQ(step()->errors().size(), 1u);
  EXPECT_EQ(h->owner->events.size(), 1u);
}

TEST_F(OneStep, NotifySendsStatusZeroAndReportsTheSend) {
  for (bool sent : {true, false}) {
    SCOPED_TRACE(sent);
    peer = std::make_shared<FakePeer>();
    h.emplace();
    run(KXSagaTransactionNotifyCompanionOfCompletion::kClassName,
        {{kKXOperandSindralID, std::make_shared<KXSagaOperandUUID>(kWristID)}});
    EXPECT_EQ(peer->sent, (std::vector<std::string>{"completion:0:" + kWristID.string()}));
    EXPECT_FALSE(completed());
    peer->pendingDone(sent);
    h->clock.runUntilIdle();
    EXPECT_TRUE(completed());
    EXPECT_EQ(step()->errors().empty(), sent);
    if (!sent) {
      EXPECT_TRUE(step()->errors()[0].is(kKXNotifyCompanionOfCompletionErrorDomain, 0));
    }
  }
}

TEST_F(OneStep, NotifyFailsInsteadOfWaitingForEver) {
  // The link never answers.
  run(KXSagaTransactionNotifyCompanionOfCompletion::kClassName,
      {{kKXOperandSindralID, std::make_shared<KXSagaOperandUUID>(kWristID)}});
  h->clock.advance(kKXCompletionSendTimeout);
  h->clock.runUntilIdle();
  EXPECT_TRUE(completed());
  EXPECT_TRUE(step()->errors().at(0).is(kKXNotifyCompanionOfCompletionErrorDomain, 0));
  // An answer after that is ignored.
  peer->pendingDone(true);
  h->clock.runUntilIdle();
  EXPECT_EQ(h->owner->events.size(), 1u);
}

TEST_F(OneStep, NotifyWithoutTheLinkFails) {
  run(KXSagaTransactionNotifyCompanionOfCompletion::kClassName, {}, false);
  EXPECT_TRUE(completed());
  EXPECT_TRUE(step()->errors().at(0).is(kKXNotifyCompanionOfCompletionErrorDomain, 0));
}

TEST_F(OneStep, RequestUnpairSendsOnlyWithADestinationAndNeverFails) {
  run(KXSagaTransactionRequestUnpair::kClassName,
      {{kKXOperandRVXDeviceIdentifier, std::make_shared<KXSagaOperandString>("old-phone")},
       {kKXOperandAdvertisedName, std::make_shared<KXSagaOperandString>("Wrist Nine")}});
  EXPECT_EQ(peer->sent, (std::vector<std::string>{"migratedAway:old-phone:Wrist Nine"}));
  EXPECT_TRUE(completed());
  EXPECT_FALSE(h->slip->didFail());
}

TEST_F(OneStep, QuietTransactionsCompleteOnceBothWays) {
  for (const char* name : {KXSagaTransactionWaitForSyncToStart::kClassName, KXSagaTransactionClearAppData::kClassName,
                           KXSagaTransactionRequestUnpair::kClassName}) {
    SCOPED_TRACE(name);
    // Forward, then a rollback of the same entry after a restart.
    h.emplace();
    run(name);
    EXPECT_TRUE(completed());
    EXPECT_EQ(h->owner->events, (std::vector<std::string>{"done:step"}));
    EXPECT_TRUE(peer->sent.empty());

    auto entry = testing::entry("step", name);
    entry->errors().push_back(Error::withDescription("test.owner", 0, "interrupted"));
    auto slip = KXRoutingSlip::create({entry}, KXBuiltInTransactionClasses());
    h.emplace();
    h->adopt(slip);
    h->start();
    EXPECT_EQ(h->owner->events, (std::vector<std::string>{"rolledBack:step"}));
  }
}

}  // namespace
}  // namespace quellind::workflows
