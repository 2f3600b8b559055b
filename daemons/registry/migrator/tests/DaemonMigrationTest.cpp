// The migrator as the daemon holds it: an interrupted migration left on disk is rolled
// back through the daemon's own objects, reached through its context.
#include <gtest/gtest.h>

#include "MigratorFixture.h"
#include "daemons/registry/core/properties/ZRPropertyExchange.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/registry/migrator/KXDaemonMigration.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"

namespace quellind::migrator::testing {
namespace {

// Runs the daemon's migration classes against seams that write down what they are told. The first
// test searches for the archive write at which a migration has reached enableDaemons, stops a
// second migration there, and lets a new migrator on the same queue, history and directory roll it
// back. The second calls the service disconnection with both values and reads the link calls and
// the property exchange's flag. Both recorders keep calls in order, so an extra, missing or
// swapped call fails the comparison.
class RecordingTriggerFile final : public ZRLeastUnpairTrigger {
 public:
  bool unpairTriggerFileDoesNotExist() override { return !exists; }
  // A call with false stands for removal and is recorded as well, which tells a removal from no
  // call at all.
  void createUnpairTriggerFile(bool create) override {
    exists = create;
    writes.push_back(create);
  }
  bool exists = false;
  std::vector<bool> writes;
};

TEST(DaemonMigration, AnInterruptedMigrationIsRolledBackThroughTheDaemonsObjects) {
  platform::testing::TemporaryDeviceRoot root{"daemon-migration"};
  // A migration stopped once the trigger file and the final diff were in place.
  int stopAt = 0;
  // Each attempt starts on a new fixture and dies one archive write later than the last, so the
  // stopping point is found instead of fixed and follows changes in the slip. The assertion below
  // ends the search if no write up to 199 stops in enableDaemons.
  for (int write = 1; stopAt == 0; ++write) {
    ASSERT_LT(write, 200) << "the migration never reached enableDaemons";
    MigratorFixture attempt;
    attempt.dieAtArchiveWrite = write;
    attempt.migrate();
    auto entry = attempt.migrator->routingSlip()->currentEntry();
    if (entry && entry->name() == "enableDaemons") stopAt = write;
  }
  MigratorFixture phone;
  // A copy taken before migrating, kept for comparison with the collection after the rollback.
  auto before = phone.history->deviceCollection()->copy();
  phone.dieAtArchiveWrite = stopAt;
  phone.migrate();
  // Without a paired active device here the stop came too early, and the later comparison could
  // pass with nothing rolled back.
  ASSERT_TRUE(phone.history->deviceCollection()->activeDevice());
  ASSERT_TRUE(phone.history->deviceCollection()->activeDevice()->isPaired());

  // The daemon that starts next, on the same disk and records.
  auto context = std::make_shared<ZRDaemonContext>();
  context->queue = phone.queue;
  context->history = phone.history;
  context->election = KXVeskRegistryStatusCodeElection::create(phone.queue, {});
  // Held until the test ends: the status must read Migrating during the rollback and fall back to
  // this Ready vote afterwards.
  auto ready = context->election->newStatusCodeVote(ZRPairedDeviceRegistryStatusCodeReady);
  context->seams = ZRLeastSeams();
  auto triggerFile = std::make_shared<RecordingTriggerFile>();
  // The recorder starts with no file, so it takes over the state the stopped migration left;
  // otherwise there would be no file to remove.
  triggerFile->exists = phone.phone.triggerFile;
  ASSERT_TRUE(triggerFile->exists);
  context->seams.unpairTriggerFile = triggerFile;
  KXDaemonAccess access;
  access.context = [context] { return context; };
  auto daemonMigrator = KXDaemonPhoneMigrator::create(phone.queue, phone.dir.path(), nullptr, access);

  bool resumed = false;
  phone.queue->async([&] {
    resumed = daemonMigrator->resumeRollbackIfNeeded();
    // Read in the same block as the resume, before later blocks on this serial queue can finish
    // the rollback.
    EXPECT_EQ(context->statusCode(), ZRPairedDeviceRegistryStatusCodeMigrating);
  });
  phone.clock.runUntilIdle();
  ASSERT_TRUE(resumed);
  // Exactly one call, with false: the rollback removes the file once and never creates it again.
  EXPECT_EQ(triggerFile->writes, std::vector<bool>{false});
  EXPECT_FALSE(triggerFile->exists);
  EXPECT_TRUE(*phone.history->deviceCollection() == *before) << phone.history->deviceCollection()->description();
  EXPECT_FALSE(phone.archiveExists());
  EXPECT_FALSE(daemonMigrator->migrator()->isBusy());
  EXPECT_EQ(context->statusCode(), ZRPairedDeviceRegistryStatusCodeReady);
}

class RecordingLinks final : public ZRLeastLinks {
 public:
  // The argument means disconnected, so true is noted as "off" and false as "on".
  void setCloudDisconnected(bool off) override { calls.push_back(std::string("cloud:") + (off ? "off" : "on")); }
  void setPeerLinksDisconnected(bool off) override { calls.push_back(std::string("peers:") + (off ? "off" : "on")); }
  std::vector<std::string> calls;
};

TEST(DaemonMigration, ServiceDisconnectionSparesTheCloudLinkAndAwaitsThePropertiesAgain) {
  auto queue = platform::dispatch::Queue::serial("test.registry");
  auto context = std::make_shared<ZRDaemonContext>();
  context->queue = queue;
  context->seams = ZRLeastSeams();
  auto links = std::make_shared<RecordingLinks>();
  context->seams.links = links;
  auto exchange = ZRPropertyExchange::create(queue, nullptr, nullptr, context, {});
  std::shared_ptr<workflows::KXServiceDisconnection> disconnection =
      std::make_shared<KXDaemonServiceDisconnection>([context] { return context; }, [exchange] { return exchange; });

  struct Case {
    bool disconnect;
    std::vector<std::string> calls;
    bool awaitingProperties;
  };
  // With true, the cloud setter still gets false ("cloud:on") while the peer setter gets true
  // ("peers:off"), and the exchange waits for properties. With false, both links are on and the
  // flag stays down.
  const Case cases[] = {
      {true, {"cloud:on", "peers:off"}, true},
      {false, {"cloud:on", "peers:on"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disconnect);
    links->calls.clear();
    // Cleared before each call, so a true afterwards can only come from the disconnection and not
    // from the case before.
    exchange->setInitRemoteProperties(false);
    disconnection->setServiceDisconnectionWithBool(c.disconnect);
    EXPECT_EQ(links->calls, c.calls);
    EXPECT_EQ(exchange->initRemoteProperties(), c.awaitingProperties);
  }
}

}  // namespace
}  // namespace quellind::migrator::testing
