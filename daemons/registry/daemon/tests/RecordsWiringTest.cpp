// The device records and the messaging-service upkeep as the daemon wires them.
#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/records/ZRRVXPairedDeviceUpkeep.h"
#include "daemons/registry/core/records/tests/RecordsFakes.h"
#include "daemons/registry/daemon/tests/Fixture.h"

namespace quellind::testing {
namespace {

using namespace platform::registry;
using platform::Uuid;
using platform::Value;

const Uuid kPaired = *Uuid::parse("AAAAAAAA-0000-4000-8000-000000000001");
const Uuid kHalfMade = *Uuid::parse("BBBBBBBB-0000-4000-8000-000000000002");
const Uuid kBluetoothPaired = *Uuid::parse("AAAAAAAA-B700-4000-8000-0000000000B1");
const Uuid kBluetoothHalfMade = *Uuid::parse("BBBBBBBB-B700-4000-8000-0000000000B2");
const Uuid kBluetoothStale = *Uuid::parse("CCCCCCCC-B700-4000-8000-0000000000B3");

class RecordsWiringTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    configure_ = [this](ZRRegistryDaemonEnvironment& env) {
      env.seams.switcher = nullptr;  // the daemon's own switcher
      env.rvxLocalPairing = rvx_;
    };
  }
  std::shared_ptr<FakeRVXService> rvx_ = std::make_shared<FakeRVXService>();
};

// A record left half made by a pairing that never finished goes at start-up; the paired
// one stays, and the messaging service forgets every device the registry does not keep.
TEST_F(RecordsWiringTest, StartUpCleanUpKeepsPairedRecordsAndPurgesTheMessagingServiceOfTheRest) {
  rvx_->paired.devices = {kBluetoothPaired, kBluetoothStale};
  startWithRecords({{kPaired, props({{ZRDevicePropertyIsPaired, Value(true)},
                                     {ZRDevicePropertyBluetoothIdentifier, Value(kBluetoothPaired)}})},
                    {kHalfMade, props({{ZRDevicePropertyName, Value("half made")},
                                       {ZRDevicePropertyBluetoothIdentifier, Value(kBluetoothHalfMade)}})}});
  reportBluetooth();

  onQueue([&] {
    auto collection = daemon_->deviceCollection();
    EXPECT_NE((*collection)[kPaired], nullptr);
    EXPECT_EQ((*collection)[kHalfMade], nullptr);
    // The history's Bluetooth identifiers reach the records' map at load.
    EXPECT_EQ(daemon_->records()->pairingIDForBluetoothID(kBluetoothPaired), kPaired);
  });
  // Each clean-up purges again (this fake keeps listing what it was told to delete).
  ASSERT_FALSE(rvx_->deleted.empty());
  for (const auto& deleted : rvx_->deleted) EXPECT_EQ(deleted, kBluetoothStale);
}

// Without a messaging service the upkeep's calls fail at once instead of waiting: a
// device cannot be added, and nothing counts as paired there.
TEST_F(RecordsWiringTest, WithoutAMessagingServiceLocalPairingCallsFailAtOnce) {
  configure_ = [](ZRRegistryDaemonEnvironment& env) { env.seams.switcher = nullptr; };
  startWithRecords({{kPaired, props({{ZRDevicePropertyIsPaired, Value(true)},
                                     {ZRDevicePropertyBluetoothIdentifier, Value(kBluetoothPaired)}})}});
  std::optional<bool> added;
  onQueue([&] { daemon_->rvxUpkeep()->RVXAddPairedDevice(kPaired, [&](bool ok) { added = ok; }); });
  clock_.runUntilIdle();
  EXPECT_EQ(added, false);
}

}  // namespace
}  // namespace quellind::testing
