// The migration's middle steps run through a real slip: a failed messaging pairing rolls
// back what came before it, in reverse, and leaves the phone as it was.
#include <gtest/gtest.h>

#include "SlipFixture.h"
#include "WorkflowFakes.h"
#include "daemons/registry/workflows/KXDeviceCollectionTransactions.h"
#include "daemons/registry/workflows/KXLinkTransactions.h"
#include "daemons/registry/workflows/KXRegistryStateTransactions.h"
#include "daemons/registry/workflows/KXRootHelperTransactions.h"

namespace quellind::workflows::migration_slip {
namespace {

using platform::Value;
using testing::FakeClassD;
using testing::FakeMessaging;
using testing::FakeRootHelper;
using testing::kWrist;

const platform::Uuid kPairingID = *platform::Uuid::parse("2B3C4D5E-6F70-4182-93A4-B5C6D7E8F901");

KXSagaOperandPtr number(Value value) { return std::make_shared<KXSagaOperandNumber>(std::move(value)); }
KXSagaOperandPtr uuid(const platform::Uuid& id) { return std::make_shared<KXSagaOperandUUID>(id); }

TEST(MigrationSlip, FailedMessagingPairingRollsEverythingBack) {
  testing::SlipHarness h;
  auto helper = std::make_shared<FakeRootHelper>();
  auto classD = std::make_shared<FakeClassD>();
  auto messaging = std::make_shared<FakeMessaging>();
  auto collection = platform::registry::ZRMutableDeviceCollection::create();
  auto registry = std::make_shared<KXStaticServiceRegistry>();
  registry->addService<KXRootHelperClient>(helper, kKXServiceRootCommander);
  registry->addService<KXMigrationCompletionSender>(classD, kKXServiceRemoteObjectClassD);
  registry->addService<KXRVXLocalPairing>(messaging, kKXServiceRVXLocalPairing);
  registry->addService<KXServiceDisconnection>(messaging, kKXServiceSetServiceDisconnection);
  registry->addService<KXRVXAccountPlusDeviceNotifier>(messaging, kKXServiceRVXAccountPlusDeviceNotifier);
  registry->addService<platform::registry::ZRMutableDeviceCollection>(collection, kKXServiceDeviceCollection);
  collection->applyDiff(platform::registry::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{kPairingID, platform::registry::ZRDeviceDiffType::set(
                        platform::registry::ZRMutableDevice::diffsToActivate(false, platform::Date::now()))}}));
  auto before = collection->copy();
  messaging->failures = {{"connect", platform::Error::withDescription("test.messaging", 4, "no local link")}};

  h.adopt(KXRoutingSlip::create(
      {testing::entry("disableDaemons", KXSagaTransactionSetDaemonsEnabled::kClassName,
                      {{kKXOperandSetDaemonsEnabled, number(Value(false))}}),
       testing::entry("quarantine", KXSagaTransactionQuarantineFiles::kClassName,
                      {{kKXOperandZRDeviceIdentifier, uuid(kPairingID)}}),
       testing::entry("createUpdateDiff", KXSagaTransactionUpdateZRDeviceWithNewBluetoothDevice::kClassName,
                      {{kKXOperandZRDeviceIdentifier, uuid(kPairingID)}, {kKXOperandSindralID, uuid(kWrist)}}),
       testing::entry("updateDevice", KXSagaTransactionApplyDiff::kClassName,
                      {{kKXOperandTransactionDiff,
                        std::make_shared<KXSagaOperandDynamic>("createUpdateDiff", kKXOperandTransactionDiff)}}),
       testing::entry("pairRVX", KXSagaTransactionPairRVXDevice::kClassName, {{kKXOperandSindralID, uuid(kWrist)}})},
      KXBuiltInTransactionClasses()));
  h.start(registry);

  EXPECT_EQ(h.slip->state(), KXRoutingSlipStateCompleted);
  EXPECT_TRUE(h.slip->didFail());
  EXPECT_EQ(h.owner->events, (std::vector<std::string>{"done:disableDaemons", "done:quarantine", "done:createUpdateDiff",
                                                       "done:updateDevice", "rolledBack:pairRVX", "rolledBack:updateDevice",
                                                       "rolledBack:createUpdateDiff", "rolledBack:quarantine",
                                                       "rolledBack:disableDaemons"}));
  EXPECT_EQ(helper->calls,
            (std::vector<std::string>{"daemons:off", "quarantine:" + kPairingID.string(),
                                      "unquarantine:" + kPairingID.string(), "daemons:on"}));
  EXPECT_EQ(classD->redeliveries, 1);
  EXPECT_TRUE(*collection == *before);
  // The messaging pairing undid itself once, and the links are back.
  EXPECT_EQ(std::count(messaging->calls.begin(), messaging->calls.end(), "unpairStart"), 1);
  EXPECT_EQ(messaging->calls.back(), "reconnect");
  ASSERT_EQ((*h.slip)["pairRVX"]->errors().size(), 1u);
  EXPECT_TRUE((*h.slip)["pairRVX"]->errors()[0].is(kKXPairRVXDeviceErrorDomain, 1));
}

}  // namespace
}  // namespace quellind::workflows::migration_slip
