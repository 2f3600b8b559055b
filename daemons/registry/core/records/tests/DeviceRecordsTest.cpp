/*
 * Drives ZRDeviceRecords through discovery, activation, pairing, clean-up and the local pairing
 * store, and checks what lands in the device history and which calls reach the fakes around it.
 * The fixture wires a FakeDaemon, a FakeRVXService, an upkeep object and the records together on
 * one registry queue, and reset() replaces that whole set so that a test can start over. Calls
 * that change records mostly go in through onQueue(), while results are read straight from the
 * history's collection. Time comes from a ManualClock, so a test that checks queued or timed work
 * first has to advance the clock or run it until idle.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "daemons/registry/core/records/ZRDeviceRecords.h"
#include "daemons/registry/core/records/tests/RecordsFakes.h"
#include "daemons/registry/watchdog/ZRWatchdog.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bluetooth/Types.h"
#include "platform/diagnostics/Stackshot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/CaptureSink.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing {
namespace {

using platform::Dictionary;
using platform::dispatch::Queue;
using platform::dispatch::testing::ManualClock;

// kA to kF are pairing IDs, kBtA to kBtF are Bluetooth identifiers. The matching letters mean
// nothing to the code: the two are linked only where a test stores one in the other's record or in
// the map.
const Uuid kA = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kB = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Uuid kC = *Uuid::parse("33333333-3333-4333-8333-333333333333");
const Uuid kD = *Uuid::parse("44444444-4444-4444-8444-444444444444");
const Uuid kE = *Uuid::parse("55555555-5555-4555-8555-555555555555");
const Uuid kF = *Uuid::parse("66666666-6666-4666-8666-666666666666");
const Uuid kBtA = *Uuid::parse("A1A1A1A1-0000-4000-8000-000000000001");
const Uuid kBtB = *Uuid::parse("B2B2B2B2-0000-4000-8000-000000000002");
const Uuid kBtC = *Uuid::parse("C3C3C3C3-0000-4000-8000-000000000003");
const Uuid kBtD = *Uuid::parse("D4D4D4D4-0000-4000-8000-000000000004");
const Uuid kBtE = *Uuid::parse("E5E5E5E5-0000-4000-8000-000000000005");
const Uuid kBtF = *Uuid::parse("F6F6F6F6-0000-4000-8000-000000000006");
const Uuid kPeer = *Uuid::parse("9EE9EE9E-0000-4000-8000-000000000009");

// An empty name still sets the key, so this cannot build an advertisement that lacks a name
// altogether. Pass an empty Dictionary for that.
Dictionary advertisement(const std::string& name) {
  Dictionary data;
  data.set(platform::bluetooth::kSJAdvertisementDataLocalNameKey, Value(name));
  return data;
}

class DeviceRecordsTest : public ::testing::Test {
 protected:
  // The member initialisers below have all run by now, so reset() can use the queue, the watchdog
  // and the defaults. A derived fixture's constructor body runs after this one and finds the
  // records ready.
  DeviceRecordsTest() { reset(); }

  // A fresh daemon side: history, delegate, messaging service and records.
  void reset() {
    // The order matters: upkeep and records take the context of the new daemon, and setPeers reads
    // the daemon's keeper, assertion and reports. The clock, device root, watchdog, defaults and
    // queue are not renewed, so preferences and files written earlier in a test outlive a reset.
    daemon_ = std::make_shared<FakeDaemon>(queue_);
    daemon_->makeReportsAndKeeper();
    service_ = std::make_shared<FakeRVXService>();
    upkeep_ = ZRRVXPairedDeviceUpkeep::create(daemon_->context, service_);
    records_ = ZRDeviceRecords::create(daemon_->context, daemon_, upkeep_, watchdog_, &defaults_);
    records_->setPeers({daemon_->compatibilityKeeper, daemon_->initialSyncAssertion, daemon_->pairingReports, {}});
  }

  // Runs f synchronously on the registry queue and hands back its result by value, so a test can
  // use the result in an expectation as if it had called f directly.
  template <typename F>
  auto onQueue(F&& f) {
    using R = decltype(f());
    // There is no std::optional<void>, so functions without a result need a branch of their own,
    // chosen at compile time.
    if constexpr (std::is_void_v<R>) {
      queue_->sync([&] { f(); });
    } else {
      // The optional lets the block fill in a result whose type has no default constructor.
      std::optional<R> result;
      queue_->sync([&] { result.emplace(f()); });
      return std::move(*result);
    }
  }

  // Gives the pairing ID of the record that was made or updated, or nullopt when the advertisement
  // was ignored. The peer carries an identifier but a null handle.
  std::optional<Uuid> discover(const std::string& name, std::int64_t rssi, const Uuid& peer = kPeer) {
    return onQueue([&] {
      return records_->createDeviceFromBluetoothDiscoveryWithAdvertisementData(advertisement(name),
                                                                               ZRBluetoothPeer{peer, nullptr}, rssi);
    });
  }

  // Looked up through daemon_ at each call, so it follows a reset(). A reference kept across
  // reset() would belong to the earlier daemon.
  reg::ZRMutableDeviceCollection& collection() { return *daemon_->historyObject->deviceCollection(); }
  std::shared_ptr<reg::ZRMutableDevice> record(const Uuid& id) { return collection()[id]; }
  // An empty Value comes back both for a record that does not exist and for a property that is not
  // set. Where the difference matters, check record() as well.
  Value property(const Uuid& id, const char* key) {
    auto device = record(id);
    return device ? device->property(key).valueOrNull() : Value();
  }
  void add(const Uuid& id, std::initializer_list<std::pair<const char*, Value>> values) {
    addRecord(*daemon_->historyObject, id, values);
  }

  // The stack-shot reports on disk.
  static std::size_t stackshotReports() {
    std::size_t found = 0;
    // With the error_code overload, a directory that does not exist yields an end iterator, so the
    // count is 0 instead of an exception.
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(platform::diagnostics::stackshotReportDirectory(), ec)) {
      if (entry.path().extension() == ".ips") ++found;
    }
    return found;
  }
  // Compared with the format string of a log call, before its arguments are filled in, so the
  // placeholder has to stay exactly as it is logged.
  static constexpr const char* kUlmaroNotFiled =
      "Device-services pairing report of %{public}@ not filed: no report service";

  // Members are built in this order and destroyed in reverse: the clock and the device root exist
  // before the watchdog, defaults and queue, and outlive the records, upkeep and fakes.
  ManualClock clock_{1'700'000'000.0};
  platform::testing::TemporaryDeviceRoot root_{"records-test"};
  std::shared_ptr<ZRWatchdog> watchdog_ = ZRWatchdog::create();
  platform::UserDefaults defaults_;
  QueuePtr queue_ = Queue::serial("com.orvek.quellind.registry");
  std::shared_ptr<FakeDaemon> daemon_;
  std::shared_ptr<FakeRVXService> service_;
  std::shared_ptr<ZRRVXPairedDeviceUpkeep> upkeep_;
  std::shared_ptr<ZRDeviceRecords> records_;
};

// ---- Discovery -----------------------------------------------------------------------------------

TEST_F(DeviceRecordsTest, RSSIGate) {
  // One reading against the two settings that can move the floor. A preference of nullopt means
  // that none is stored.
  struct Case {
    std::optional<std::int64_t> preference;
    std::int64_t clientFloor;
    std::int64_t rssi;
    bool accepted;
  };
  // A reading passes when it is above the floor and at most 20. The floor is the preference if
  // there is one, else the client's value if that is below 0, else -80. With preference -50 and
  // client -90, -55 fails because it is not above -50, although it would pass the client's floor.
  const Case cases[] = {
      {std::nullopt, 0, 20, true},    // the strongest believable
      {std::nullopt, 0, 21, false},   // too strong to be real
      {std::nullopt, 0, -80, false},  // equal to the default floor
      {std::nullopt, 0, -79, true},
      {std::nullopt, -60, -61, false},  // a client floor below 0 is used
      {std::nullopt, -60, -60, false},
      {std::nullopt, -60, -59, true},
      {std::nullopt, 10, -79, true},  // a client floor of 10 is ignored: -80
      {std::nullopt, 10, -80, false},
      {-50, -90, -55, false},  // the preference wins over the client
      {-50, -90, -49, true},
      {-50, 0, 21, false},
      {-100, 0, -90, true},  // and may lower the floor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "preference " << c.preference.value_or(0) << " client " << c.clientFloor
                                      << " rssi " << c.rssi);
    // Without fresh records, the name "Watch" would already have been seen in an earlier accepted
    // case, and the repeat rule would decide instead of the gate.
    reset();
    // The defaults survive reset(), so each case writes its own preference, and an empty Value
    // stands for having none.
    ASSERT_TRUE(defaults_
                    .setAppValue(ZRDeviceRecords::kMinimumRSSIValueKey, c.preference ? Value(*c.preference) : Value(),
                                 ZRDeviceRecords::kPreferencesDomain)
                    .ok());
    // Set after reset(), which puts a new daemon in place and would lose a value set before it.
    daemon_->clientRSSI = c.clientFloor;
    auto id = discover("Watch", c.rssi);
    EXPECT_EQ(id.has_value(), c.accepted);
    EXPECT_EQ(collection().count(), c.accepted ? 1u : 0u);
  }
}

// An empty name and a missing name key are treated alike: no record is made and the Bluetooth
// identifier is not remembered either.
TEST_F(DeviceRecordsTest, AdvertisementWithoutANameIsIgnored) {
  EXPECT_FALSE(discover("", -40));
  auto noName = onQueue([&] {
    return records_->createDeviceFromBluetoothDiscoveryWithAdvertisementData(Dictionary{}, {kPeer, nullptr}, -40);
  });
  EXPECT_FALSE(noName);
  EXPECT_EQ(collection().count(), 0u);
  EXPECT_TRUE(records_->bluetoothIDToPairingID().empty());
}

// One accepted advertisement fills the record and three lookups beside it: Bluetooth identifier to
// pairing ID, pairing ID to peer, and the set of names seen. The later pairing steps find the
// device through these.
TEST_F(DeviceRecordsTest, DiscoveryRecordsTheDeviceAndItsPeer) {
  auto id = discover("Watch", -50);
  ASSERT_TRUE(id);
  EXPECT_EQ(property(*id, reg::ZRDevicePropertyRSSI), Value(-50));
  EXPECT_EQ(property(*id, reg::ZRDevicePropertyAdvertisedName), Value("Watch"));
  EXPECT_EQ(property(*id, reg::ZRDevicePropertyBluetoothIdentifier), Value(kPeer));
  EXPECT_EQ(property(*id, reg::ZRDevicePropertyPairingID), Value(*id));
  EXPECT_EQ(records_->pairingIDForBluetoothID(kPeer), id);
  ASSERT_TRUE(records_->getPeerForPairingID(*id));
  EXPECT_EQ(records_->getPeerForPairingID(*id)->identifier, kPeer);
  // A pair request only looks up a peer that is known already. It returns the discovered ID for
  // kPeer and nothing for kBtA, which was not seen.
  EXPECT_EQ(records_->createDeviceFromBluetoothPairRequestWithBluetoothPeer(kPeer), id);
  EXPECT_FALSE(records_->createDeviceFromBluetoothPairRequestWithBluetoothPeer(kBtA));
  EXPECT_EQ(records_->getBluetoothIDForPairingID(*id), kPeer);
  // The set is keyed by advertised name, not by peer, so two devices with the same name share one
  // entry.
  EXPECT_EQ(records_->bluetoothDiscoveryEventDedupe(), std::set<std::string>{"Watch"});
}

// Once a name has been seen, a further sighting counts only if its signal differs from the stored
// one by more than 10, in either direction. This keeps a steady device from filling the history.
TEST_F(DeviceRecordsTest, RepeatedNameUpdatesOnlyWhenTheSignalMovedByElevenOrMore) {
  auto first = discover("Watch", -60);
  ASSERT_TRUE(first);
  // The index stands still as long as nothing is written, so comparing it later shows that an
  // ignored sighting left no history entry at all.
  const std::uint64_t entries = daemon_->historyObject->nextIndex();

  EXPECT_FALSE(discover("Watch", -50));  // 10 apart
  EXPECT_FALSE(discover("Watch", -70));
  EXPECT_EQ(property(*first, reg::ZRDevicePropertyRSSI), Value(-60));
  EXPECT_EQ(daemon_->historyObject->nextIndex(), entries);

  EXPECT_EQ(discover("Watch", -49), first);  // 11 apart
  EXPECT_EQ(property(*first, reg::ZRDevicePropertyRSSI), Value(-49));
  // The distance is taken from the last stored value, now -49, not from the first one. So -60, the
  // value the test began with, is 11 away and is stored again.
  EXPECT_EQ(discover("Watch", -60), first);
  EXPECT_EQ(collection().count(), 1u);

  // A new discovery forgets the names seen: the same signal updates again.
  records_->clearBluetoothDiscoveryEventDedupe();
  EXPECT_EQ(discover("Watch", -59), first);
}

// Whether a name was seen is kept apart from the records. The record here already holds -60, yet
// the first sighting at -60 updates it, as the name is new to the set. The second, 1 apart, is
// ignored.
TEST_F(DeviceRecordsTest, NameSeenForTheFirstTimeAlwaysUpdatesItsRecord) {
  add(kB, {{reg::ZRDevicePropertyAdvertisedName, Value("Watch")}, {reg::ZRDevicePropertyRSSI, Value(-60)}});
  EXPECT_EQ(discover("Watch", -60), kB);
  EXPECT_EQ(discover("Watch", -59), std::nullopt);
}

// The search passes over kA because it is paired and kB because of its name, takes kC and stops
// before kD. The IDs rise in the order they are added, so the test does not tell insertion order
// from ID order.
TEST_F(DeviceRecordsTest, FirstUnpairedRecordWithTheNameReceivesTheAdvertisement) {
  add(kA, {{reg::ZRDevicePropertyAdvertisedName, Value("Watch")}, {reg::ZRDevicePropertyIsPaired, Value(true)}});
  add(kB, {{reg::ZRDevicePropertyAdvertisedName, Value("Other")}});
  add(kC, {{reg::ZRDevicePropertyAdvertisedName, Value("Watch")}});
  add(kD, {{reg::ZRDevicePropertyAdvertisedName, Value("Watch")}});
  EXPECT_EQ(discover("Watch", -40), kC);
  EXPECT_EQ(property(kC, reg::ZRDevicePropertyRSSI), Value(-40));
  EXPECT_EQ(property(kA, reg::ZRDevicePropertyRSSI), Value());
  EXPECT_EQ(property(kD, reg::ZRDevicePropertyRSSI), Value());

  // With only a paired record of that name, a new record is made.
  reset();
  // A paired record must not be taken over by an advertisement that merely carries its name, so kA
  // stays as it is and the count goes from 1 to 2.
  add(kA, {{reg::ZRDevicePropertyAdvertisedName, Value("Watch")}, {reg::ZRDevicePropertyIsPaired, Value(true)}});
  auto id = discover("Watch", -40);
  ASSERT_TRUE(id);
  EXPECT_NE(*id, kA);
  EXPECT_EQ(collection().count(), 2u);
}

// While the scan is for one record, an advertisement with a different name is dropped, and one
// with the right name goes to that record even if another record comes first.
TEST_F(DeviceRecordsTest, DiscoveryLookingForOneDeviceIgnoresOtherNames) {
  add(kA, {{reg::ZRDevicePropertyAdvertisedName, Value("Watch")}});
  add(kC, {{reg::ZRDevicePropertyAdvertisedName, Value("Watch")}, {reg::ZRDevicePropertyRSSI, Value(-70)}});
  records_->setBluetoothIsScanningToMatchThisDevice(record(kC));

  EXPECT_FALSE(discover("Other", -40));
  EXPECT_EQ(collection().count(), 2u);
  // The foreign name is dropped before it is noted as seen, so it would still count as new in a
  // later, open scan.
  EXPECT_TRUE(records_->bluetoothDiscoveryEventDedupe().empty());

  // The device looked for wins over the first record of the name.
  EXPECT_EQ(discover("Watch", -40), kC);
  EXPECT_EQ(property(kA, reg::ZRDevicePropertyRSSI), Value());
  EXPECT_EQ(property(kC, reg::ZRDevicePropertyRSSI), Value(-40));
}

// The braces hold name, Bluetooth identifier and MAC address, and the second argument is the
// record to update. Without a name, the one kept in the state machine's record is used. Without a
// record ID, a new record is made.
TEST_F(DeviceRecordsTest, PairingLayerDeviceUpdatesOrCreatesItsRecord) {
  daemon_->machine->record.setAdvertisedName("From state");
  auto made = onQueue([&] {
    return records_->updateZRMutableDeviceFromKXDevice({std::nullopt, kBtA, std::nullopt}, std::nullopt);
  });
  EXPECT_EQ(property(made, reg::ZRDevicePropertyAdvertisedName), Value("From state"));
  // No signal reading was passed in, and the record still gets an RSSI of -30.
  EXPECT_EQ(property(made, reg::ZRDevicePropertyRSSI), Value(-30));
  EXPECT_EQ(property(made, reg::ZRDevicePropertyBluetoothIdentifier), Value(kBtA));
  // An address that was not given leaves the property unset.
  EXPECT_EQ(property(made, reg::ZRDevicePropertyBluetoothMACAddress), Value());
  EXPECT_EQ(records_->pairingIDForBluetoothID(kBtA), made);

  // Seeded with a property that the update does not mention, to show that the update merges into
  // the record instead of replacing it.
  add(kB, {{reg::ZRDevicePropertyIsPaired, Value(true)}});
  auto updated = onQueue([&] {
    return records_->updateZRMutableDeviceFromKXDevice({"Watch", kBtB, "11:22:33:44:55:66"}, kB);
  });
  EXPECT_EQ(updated, kB);
  EXPECT_EQ(property(kB, reg::ZRDevicePropertyAdvertisedName), Value("Watch"));
  EXPECT_EQ(property(kB, reg::ZRDevicePropertyBluetoothMACAddress), Value("11:22:33:44:55:66"));
  EXPECT_EQ(property(kB, reg::ZRDevicePropertyIsPaired), Value(true));  // other properties stay
}

TEST_F(DeviceRecordsTest, MapsTakeEntriesFromOutsideAndClear) {
  records_->setPairingIDForBluetoothID(kA, kBtA);
  // Two Bluetooth identifiers may lead to the same pairing ID, so the map can hold more entries
  // than there are devices.
  records_->setPairingIDForBluetoothID(kA, kBtC);
  auto id = discover("Watch", -40, kBtB);
  ASSERT_TRUE(id);
  // kA has no record in the collection, so this answer can come only from the map.
  EXPECT_EQ(records_->createDeviceFromBluetoothPairRequestWithBluetoothPeer(kBtA), kA);

  // Turning Bluetooth off drops the peer handles and the names seen but not the identifiers: kBtA,
  // kBtC and the discovered kBtB still make 3.
  records_->clearForBluetoothOff();
  EXPECT_TRUE(records_->pairingIDToCBPeer().empty());
  EXPECT_TRUE(records_->bluetoothDiscoveryEventDedupe().empty());
  EXPECT_EQ(records_->bluetoothIDToPairingID().size(), 3u);  // identifiers stay known

  // Forgetting goes by pairing ID and removes each identifier that leads to it, here kBtA and
  // kBtC, so 3 entries become 1.
  records_->forgetPairingID(kA);
  EXPECT_EQ(records_->bluetoothIDToPairingID().size(), 1u);
  EXPECT_EQ(records_->pairingIDForBluetoothID(kBtB), id);
}

// ---- Out-of-band requests and activation ---------------------------------------------------------

TEST_F(DeviceRecordsTest, OutOfBandRequestReusesTheActiveDevice) {
  // With an active record, the request renames that record and keeps its ID instead of making a
  // second one. It also writes the current status code and compatibility state into it.
  add(kA, {{reg::ZRDevicePropertyIsActive, Value(true)}, {reg::ZRDevicePropertyAdvertisedName, Value("Old")}});
  // The record is seeded without a status, so the 1 found below can come only from the request.
  onQueue([&] { daemon_->setStatus(1); });
  // The keeper's state for a live machine with a device but no state of its own: check.
  daemon_->machine->record.setDeviceID(kA);
  EXPECT_EQ(onQueue([&] { return records_->createDeviceFromCompanionOOBPairingRequest("New"); }), kA);
  EXPECT_EQ(collection().count(), 1u);
  EXPECT_EQ(property(kA, reg::ZRDevicePropertyAdvertisedName), Value("New"));
  EXPECT_EQ(property(kA, reg::ZRDevicePropertyIsActive), Value(true));
  EXPECT_EQ(property(kA, reg::ZRDevicePropertyStatusCode), Value(1u));
  EXPECT_EQ(property(kA, reg::ZRDevicePropertyCompatibilityState), Value(1u));

  // With no active record, the request makes one under a new ID and activates it in the same step.
  reset();
  auto id = onQueue([&] { return records_->createDeviceFromCompanionOOBPairingRequest("Fresh"); });
  EXPECT_EQ(property(id, reg::ZRDevicePropertyAdvertisedName), Value("Fresh"));
  EXPECT_EQ(property(id, reg::ZRDevicePropertyPairingID), Value(id));
  EXPECT_EQ(collection().activeDeviceID(), id);
}

// Checks which properties a change of the active device touches on each record, then applies the
// same change and checks who is active.
TEST_F(DeviceRecordsTest, ActivationDiffs) {
  // Activating the device that is active already refreshes its status but leaves the active flag
  // and the last active date out of the change.
  const std::set<std::string> statusOnly{reg::ZRDevicePropertyStatusCode, reg::ZRDevicePropertyCompatibilityState};
  const std::set<std::string> activate{reg::ZRDevicePropertyIsActive, reg::ZRDevicePropertyLastActiveDate,
                                       reg::ZRDevicePropertyStatusCode, reg::ZRDevicePropertyCompatibilityState};
  const std::set<std::string> deactivate{reg::ZRDevicePropertyIsActive, reg::ZRDevicePropertyLastInactiveDate,
                                         reg::ZRDevicePropertyStatusCode, reg::ZRDevicePropertyCompatibilityState};
  struct Case {
    const char* name;
    bool active;
    std::optional<Uuid> pairingID;
    std::map<Uuid, std::set<std::string>> expected;
    // The device active once the change is applied, or nullopt for none.
    std::optional<Uuid> activeAfter;
  };
  // Activating kB also deactivates kA, so one call yields changes for two records. Deactivating
  // kB, which is not active, still writes to kB and leaves kA active. Without a pairing ID the
  // flag does not matter: whichever device is active is deactivated.
  const Case cases[] = {
      {"the active device again", true, kA, {{kA, statusOnly}}, kA},
      {"another device", true, kB, {{kB, activate}, {kA, deactivate}}, kB},
      {"deactivating an inactive device", false, kB, {{kB, deactivate}}, kA},
      {"deactivating the active device", false, kA, {{kA, deactivate}}, std::nullopt},
      {"no pairing ID", true, std::nullopt, {{kA, deactivate}}, std::nullopt},
      {"no pairing ID, false", false, std::nullopt, {{kA, deactivate}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // The seeded status 9 differs from the 2 checked further down, so that check cannot pass on
    // the old value.
    add(kA, {{reg::ZRDevicePropertyIsActive, Value(true)}, {reg::ZRDevicePropertyStatusCode, Value(9u)}});
    add(kB, {{reg::ZRDevicePropertyStatusCode, Value(9u)}});
    // The changes are fetched on their own first, so that their keys can be compared before
    // setIsActive applies anything.
    auto diffs = onQueue([&] { return records_->diffsForSetIsActive(c.active, c.pairingID); });
    std::map<Uuid, std::set<std::string>> keys;
    for (const auto& [id, diff] : diffs) {
      EXPECT_EQ(diff->changeType(), reg::ZRChangeTypeSet);
      for (const auto& [key, ignored] : diff->diff()->propertyDiffs()) keys[id].insert(key);
    }
    EXPECT_EQ(keys, c.expected);

    onQueue([&] { records_->setIsActive(c.active, c.pairingID); });
    EXPECT_EQ(collection().activeDeviceID(), c.activeAfter);
    // Both conditions are needed. The row without a pairing ID has the flag set but nobody active,
    // and the row that deactivates kB leaves kA active without giving it a new status.
    if (c.active && c.activeAfter) {
      EXPECT_EQ(property(*c.activeAfter, reg::ZRDevicePropertyStatusCode), Value(2u));
    }
  }

  // Nothing active and nothing named: nothing to apply.
  reset();
  add(kB, {});
  // An empty set of changes must not produce a history entry, so the index has to be the same
  // after setIsActive.
  const std::uint64_t entries = daemon_->historyObject->nextIndex();
  EXPECT_TRUE(onQueue([&] { return records_->diffsForSetIsActive(true, std::nullopt); }).empty());
  onQueue([&] { records_->setIsActive(false, std::nullopt); });
  EXPECT_EQ(daemon_->historyObject->nextIndex(), entries);
}

// ---- Paired and unpaired --------------------------------------------------------------------------

TEST_F(DeviceRecordsTest, PairingTheStateMachineDeviceFilesEverything) {
  add(kA, {{reg::ZRDevicePropertyBluetoothIdentifier, Value(kBtA)}, {reg::ZRDevicePropertyIsActive, Value(true)}});
  add(kB, {});  // a stray record: clean-up removes it
  // Being the state machine's device is what sets this test apart from the next one: it leads to
  // the slot being saved, the recovery manager getting the device and the stack shots being
  // deleted.
  daemon_->machine->record.setDeviceID(kA);
  const std::uint64_t switches = daemon_->historyObject->switchIndex();
  // A failed attempt before: counted, and its stack shots saved.
  onQueue([&] { daemon_->pairingReports->sendUnpairMessage(kC, false); });
  ASSERT_EQ(daemon_->pairingReports->pairingAttemptCounter(), 1u);
  // Drops whatever the failed attempt filed, so that the single submission found below belongs to
  // the pairing.
  daemon_->reportState->submissions.clear();
  watchdog_->takeStackshotBurstWithReason("pairingError", 1);
  // Created after the failed attempt, so that its log lines are not counted.
  platform::log::CaptureSink capture;

  onQueue([&] { records_->setIsPaired(true, kA); });
  // Gives delayed work its time before the disk, the counter and the submissions are read.
  clock_.advance(10);

  EXPECT_EQ(property(kA, reg::ZRDevicePropertyIsPaired), Value(true));
  EXPECT_FALSE(record(kB));
  ASSERT_EQ(daemon_->taken.size(), 1u);
  EXPECT_EQ(daemon_->taken[0].pairingID, kA);
  EXPECT_EQ(daemon_->taken[0].pid, 0);
  EXPECT_EQ(daemon_->taken[0].processName, "VeskRegistry.initialsync");
  EXPECT_EQ(daemon_->initialSyncAssertion->identifier(), "assertion-1");
  EXPECT_EQ(daemon_->recoveryManager->device, kA);
  EXPECT_EQ(daemon_->calls, (std::vector<std::string>{"createUnpairTriggerFile(true)", "saveActiveSlotToPairedSlot"}));
  EXPECT_EQ(stackshotReports(), 0u);  // the saved bursts of the attempt are deleted
  EXPECT_EQ(daemon_->pairingReports->pairingAttemptCounter(), 0u);
  EXPECT_EQ(capture.countFormat(kUlmaroNotFiled), 1u);
  // Held by reference, so the size check after the unpairing also sees anything filed later.
  const auto& filed = daemon_->reportState->submissions;
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(filed[0].switches, switches);
  EXPECT_EQ(filed[0].devices, 2u);  // counted before the clean-up

  // Unpairing releases the assertion once and files nothing.
  onQueue([&] { records_->setIsPaired(false, kA); });
  EXPECT_EQ(daemon_->released, (std::vector<std::string>{"assertion-1"}));
  EXPECT_FALSE(daemon_->initialSyncAssertion->identifier());
  EXPECT_EQ(property(kA, reg::ZRDevicePropertyIsPaired), Value(false));
  EXPECT_EQ(filed.size(), 1u);
  // The trigger file is written when pairing and again when unpairing, hence 2.
  EXPECT_EQ(daemon_->count("createUnpairTriggerFile(true)"), 2u);
}

// kA is paired while the state machine holds kB. The steps tied to the machine's device are
// skipped: no slot is saved, the recovery manager gets no device and the stack shots stay. The
// pairing report and the reset of the attempt counter happen regardless.
TEST_F(DeviceRecordsTest, PairingAnotherDeviceLeavesTheSlotAlone) {
  add(kA, {{reg::ZRDevicePropertyIsActive, Value(true)}});
  daemon_->machine->record.setDeviceID(kB);
  onQueue([&] { daemon_->pairingReports->sendUnpairMessage(kC, false); });
  watchdog_->takeStackshotBurstWithReason("pairingError", 1);
  platform::log::CaptureSink capture;
  onQueue([&] { records_->setIsPaired(true, kA); });
  clock_.advance(10);
  EXPECT_EQ(daemon_->count("saveActiveSlotToPairedSlot"), 0u);
  EXPECT_EQ(stackshotReports(), ZRWatchdog::kReportsPerBurst);
  EXPECT_FALSE(daemon_->recoveryManager->device);
  EXPECT_EQ(capture.countFormat(kUlmaroNotFiled), 1u);
  EXPECT_EQ(daemon_->pairingReports->pairingAttemptCounter(), 0u);
}

// Setting the flag to the value it already has writes nothing to the record, so the old pairing
// date stays, and nothing is filed. The clean-up and the trigger file are not tied to a change and
// still happen.
TEST_F(DeviceRecordsTest, SetIsPairedWithTheSameFlagAppliesNothingButStillCleansUp) {
  add(kA,
      {{reg::ZRDevicePropertyIsPaired, Value(true)}, {reg::ZRDevicePropertyPairedDate, Value(platform::Date{5.0})}});
  add(kB, {});
  daemon_->machine->record.setDeviceID(kA);
  onQueue([&] { daemon_->initialSyncAssertion->take(kA); });
  // Forgets the assertion just taken, so that the check below sees only a second one.
  daemon_->taken.clear();
  platform::log::CaptureSink capture;

  onQueue([&] { records_->setIsPaired(true, kA); });

  EXPECT_EQ(property(kA, reg::ZRDevicePropertyPairedDate), Value(platform::Date{5.0}));
  EXPECT_FALSE(record(kB));
  EXPECT_EQ(daemon_->calls, (std::vector<std::string>{"createUnpairTriggerFile(true)"}));
  EXPECT_TRUE(daemon_->taken.empty());  // one is held already
  EXPECT_EQ(capture.countFormat(kUlmaroNotFiled), 0u);
  EXPECT_TRUE(daemon_->reportState->submissions.empty());

  // Unpairing a record that is not there still rewrites the trigger file.
  onQueue([&] { records_->setIsPaired(false, kC); });
  EXPECT_EQ(daemon_->count("createUnpairTriggerFile(true)"), 2u);
  // The assertion is released although it was taken for kA and the call names kC, which has no
  // record.
  EXPECT_EQ(daemon_->released, (std::vector<std::string>{"assertion-1"}));
}

// ---- Clean-up ------------------------------------------------------------------------------------

class CleanUpTest : public DeviceRecordsTest {
 protected:
  // The base constructor has already called reset(). A test here that calls reset() itself gets an
  // empty collection and has to call fill() again.
  CleanUpTest() { fill(); }
  // Each record has a different reason to stay: kA is the machine's device, kB and kF are paired,
  // kC is archived and kD is active. Only kE has none, so a plain clean-up removes just kE.
  void fill() {
    add(kA, {{reg::ZRDevicePropertyBluetoothIdentifier, Value(kBtA)}});  // the state machine's, unpaired
    add(kB, {{reg::ZRDevicePropertyBluetoothIdentifier, Value(kBtB)}, {reg::ZRDevicePropertyIsPaired, Value(true)}});
    add(kC, {{reg::ZRDevicePropertyBluetoothIdentifier, Value(kBtC)}, {reg::ZRDevicePropertyIsArchived, Value(true)}});
    add(kD, {{reg::ZRDevicePropertyBluetoothIdentifier, Value(kBtD)}, {reg::ZRDevicePropertyIsActive, Value(true)}});
    add(kE, {{reg::ZRDevicePropertyBluetoothIdentifier, Value(kBtE)}});
    add(kF, {{reg::ZRDevicePropertyBluetoothIdentifier, Value(kBtF)}, {reg::ZRDevicePropertyIsPaired, Value(true)}});
    daemon_->machine->record.setDeviceID(kA);
    // The service starts out knowing all six, so each record that the clean-up gives up shows up
    // as a deletion.
    service_->paired.devices = {kBtA, kBtB, kBtC, kBtD, kBtE, kBtF};
  }
  std::set<Uuid> remaining() {
    auto ids = collection().allPairingIDs();
    return {ids.begin(), ids.end()};
  }
  // The purge is answered asynchronously, so the clock has to run until idle before the list is
  // read. The set hides repeated deletions.
  std::set<Uuid> deleted() {
    clock_.runUntilIdle();
    return {service_->deleted.begin(), service_->deleted.end()};
  }
};

// Naming a device to delete overrides its protection: kF is paired and still goes, together with
// the unprotected kE.
TEST_F(CleanUpTest, KeepsTheMachineDevicePairedArchivedAndActive) {
  onQueue([&] { records_->cleanUpDevicesWithDeviceToDelete(false, kF); });
  EXPECT_EQ(remaining(), (std::set<Uuid>{kA, kB, kC, kD}));
  EXPECT_EQ(deleted(), (std::set<Uuid>{kBtE, kBtF}));
}

// A pairing request that waits for the launch holds the device it names: the launch's
// clean-ups keep it until the request has run, and only then may it go.
TEST_F(CleanUpTest, ADeviceAPendingPairingRequestNamesIsKeptUntilTheRequestHasRun) {
  // A hold lasts as long as the returned token, and holds on the same device add up: dropping the
  // first token leaves kE protected by the second.
  std::shared_ptr<void> first, second;
  onQueue([&] {
    first = records_->holdForPendingPairing(kE);
    second = records_->holdForPendingPairing(kE);
    records_->cleanUpDevices(true);
  });
  EXPECT_EQ(remaining().count(kE), 1u);
  EXPECT_EQ(deleted().count(kBtE), 0u) << "the messaging service lost the device the request names";

  onQueue([&] {
    first.reset();
    records_->cleanUpDevices(false);
  });
  EXPECT_EQ(remaining().count(kE), 1u) << "the second request still waits";
  onQueue([&] {
    second.reset();
    records_->cleanUpDevices(false);
  });
  EXPECT_EQ(remaining().count(kE), 0u);
}

// With the flag set, being active no longer protects a record, so kD goes. kA is made active as
// well and stays because the state machine holds it.
TEST_F(CleanUpTest, FlagRemovesActiveRecordsExceptTheMachineDevice) {
  add(kA, {{reg::ZRDevicePropertyIsActive, Value(true)}});
  onQueue([&] { records_->cleanUpDevices(true); });
  EXPECT_EQ(remaining(), (std::set<Uuid>{kA, kB, kC, kF}));
  EXPECT_EQ(deleted(), (std::set<Uuid>{kBtD, kBtE}));
}

// An invalidated machine no longer vouches for its device, so kA is removed along with kE. The
// flag is off, so the active kD stays.
TEST_F(CleanUpTest, InvalidatedMachineProtectsNothing) {
  daemon_->machine->isInvalidated = true;
  onQueue([&] { records_->cleanUpDevices(false); });
  EXPECT_EQ(remaining(), (std::set<Uuid>{kB, kC, kD, kF}));
  EXPECT_EQ(deleted(), (std::set<Uuid>{kBtA, kBtE}));

  // Nothing left to remove: no history entry, the purge still runs (and so does the
  // check for paired devices the service lost: two listings).
  const std::uint64_t entries = daemon_->historyObject->nextIndex();
  // Read after deleted() has let the first purge finish, so the difference below belongs to the
  // second clean-up alone.
  const int listings = service_->pairedListings;
  onQueue([&] { records_->cleanUpDevices(false); });
  EXPECT_EQ(daemon_->historyObject->nextIndex(), entries);
  EXPECT_EQ(service_->pairedListings, listings + 2);
}

// The messaging service lost its list (its file was damaged): the clean-up adds the
// registry's paired devices back and marks them set up; unpaired ones stay out.
TEST_F(CleanUpTest, PairedDevicesTheServiceLostAreAddedBack) {
  // Of the two paired records, kB is still listed and only kF is missing, so only kF is added
  // back.
  service_->paired.devices = {kBtB};
  onQueue([&] { records_->cleanUpDevices(false); });
  clock_.runUntilIdle();
  using Call = std::pair<std::string, std::optional<Uuid>>;
  EXPECT_EQ(service_->calls, (std::vector<Call>{{"add", kBtF}, {"setupCompleted", kBtF}}));
}

// A history that could not be read keeps nothing: its clean-up must not purge.
TEST_F(CleanUpTest, HeldBackPurgesDeleteNothing) {
  // The service still lists all six and the flag is set, so without the hold kBtD and kBtE would
  // be deleted here.
  upkeep_->holdBackPurges();
  onQueue([&] { records_->cleanUpDevices(true); });
  EXPECT_TRUE(deleted().empty());
}

TEST_F(CleanUpTest, ActivatingCleansUpWithoutTheFlag) {
  // kE has nothing else to protect it. It survives because it is made active before the clean-up
  // runs.
  onQueue([&] { records_->activateDevice(kE); });
  EXPECT_EQ(collection().activeDeviceID(), kE);
  // D was active until now and is no longer protected by it.
  EXPECT_EQ(remaining(), (std::set<Uuid>{kA, kB, kC, kE, kF}));
}

// ---- Local pairing store -------------------------------------------------------------------------

TEST_F(DeviceRecordsTest, LocalPairingStoreLivesUnderTheLibrary) {
  const auto expected = platform::files::devicePath("/var/mobile/Library/DeviceRegistry") / kA.string();
  EXPECT_EQ(ZRDeviceRecords::getLocalPairingStorePairingID(kA), expected);
  // Asking for the path must not create the directory.
  EXPECT_FALSE(platform::files::fileExists(expected));

  // The record is looked up before the disk is touched, so an unknown device leaves no directory
  // behind.
  EXPECT_FALSE(onQueue([&] { return records_->createLocalPairingStore(kA); }));  // no record
  EXPECT_FALSE(platform::files::fileExists(expected));

  add(kA, {});
  EXPECT_TRUE(onQueue([&] { return records_->createLocalPairingStore(kA); }));
  EXPECT_TRUE(platform::files::isDirectory(expected));
  EXPECT_EQ(property(kA, reg::ZRDevicePropertyLocalPairingDataStorePath), Value(expected.string()));
  // The plain call stores the path only. The Bluetooth status is written when the flag asks for
  // it, as in the call below.
  EXPECT_EQ(property(kA, reg::ZRDevicePropertyPairingStatusBluetoothPaired), Value());
  // Again, with the flag: the existing directory is fine.
  EXPECT_TRUE(onQueue([&] { return records_->createLocalPairingStoreAndNotifyPairingBeginning(kA, true); }));
  EXPECT_EQ(property(kA, reg::ZRDevicePropertyPairingStatusBluetoothPaired), Value(true));

  // The secure properties the record held are kept (their purge is logged, not done).
  platform::log::CaptureSink capture;
  constexpr const char* kPurgeKept = "purgeOldSecureProperties: secure properties are kept in this build";
  onQueue([&] { records_->deleteLocalPairingStore(kA); });
  EXPECT_EQ(daemon_->root->deletedStores, (std::vector<Uuid>{kA}));
  EXPECT_EQ(property(kA, reg::ZRDevicePropertyLocalPairingDataStorePath), Value());
  EXPECT_EQ(capture.countFormat(kPurgeKept), 1u);

  // Without an ID nothing happens, not even a request to the helper, so the list below gains only
  // kB. The purge message stays at 1 because kB has no record whose properties could be purged.
  onQueue([&] { records_->deleteLocalPairingStore(std::nullopt); });
  onQueue([&] { records_->deleteLocalPairingStore(kB); });  // no record: the helper is still asked
  EXPECT_EQ(daemon_->root->deletedStores, (std::vector<Uuid>{kA, kB}));
  EXPECT_EQ(capture.countFormat(kPurgeKept), 1u);
}

// The directory is made before the history is written, so a failure leaves neither a path nor a
// Bluetooth status in the record.
TEST_F(DeviceRecordsTest, StoreThatCannotBeMadeLeavesTheRecordUnchanged) {
  const auto library = platform::files::devicePath("/var/mobile/Library");
  ASSERT_TRUE(platform::files::createDirectory(library, platform::files::Intermediates::Create).ok());
  // A plain file under the directory's name makes the creation fail. The stream is a temporary, so
  // the file is written and closed by the end of this statement.
  std::ofstream(library / "DeviceRegistry") << "a file where the directory belongs";
  add(kA, {});
  const std::uint64_t entries = daemon_->historyObject->nextIndex();
  platform::log::CaptureSink capture;

  EXPECT_FALSE(onQueue([&] { return records_->createLocalPairingStoreAndNotifyPairingBeginning(kA, true); }));
  EXPECT_TRUE(capture.containsFormat("Failed to create directory %@ error %@"));
  EXPECT_EQ(daemon_->historyObject->nextIndex(), entries);
  EXPECT_FALSE(onQueue([&] { return records_->makeLocalPairingStorePairingID(kA); }));
}

TEST_F(DeviceRecordsTest, BluetoothPairingStatus) {
  add(kA, {});
  onQueue([&] { records_->notifyPairingBeginning(kA); });
  EXPECT_EQ(property(kA, reg::ZRDevicePropertyPairingStatusBluetoothPaired), Value(true));
  // Sending the pair request sets the status back to false, so the property tells a pairing that
  // has begun from one that was merely requested.
  onQueue([&] { records_->sendHLNBTPairRequestMessage(kA); });
  EXPECT_EQ(property(kA, reg::ZRDevicePropertyPairingStatusBluetoothPaired), Value(false));
  onQueue([&] { records_->notifyPairingBeginning(kB); });  // no record: nothing is made
  EXPECT_FALSE(record(kB));
}

}  // namespace
}  // namespace quellind::testing
