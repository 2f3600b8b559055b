// The engine against the simulated wrist: discovery, connection, characteristic exchange,
// advertising, pairing and bond removal.
#include <algorithm>

#include "daemons/registry/bluetooth/KXAdvertiser.h"
#include "daemons/registry/bluetooth/KXCharacteristicReader.h"
#include "daemons/registry/bluetooth/KXCharacteristicWriter.h"
#include "daemons/registry/bluetooth/KXDevice.h"
#include "daemons/registry/bluetooth/KXMassUnpairer.h"
#include "daemons/registry/bluetooth/KXPeripheralConnector.h"
#include "daemons/registry/bluetooth/KXScalablePipe.h"
#include "daemons/registry/bluetooth/tests/EngineFixture.h"

namespace quellind::testing {
namespace {

using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::bluetooth::testing::kDynamicUuid;
using platform::bluetooth::testing::kWriteUuid;

// Tells how often an event was reported, wherever it stands among the others.
std::size_t count(const std::vector<std::string>& events, const std::string& what) {
  return static_cast<std::size_t>(std::count(events.begin(), events.end(), what));
}

TEST_F(EngineTest, DiscoveryReportsTheWristAndHoldsThePowerFragmentOnlyWhileScanning) {
  publishOnWrist("Wrist 5C");
  auto owner = std::make_shared<DiscoveryOwner>();
  std::shared_ptr<KXDiscoverer> discoverer;
  on([&] { discoverer = factory->newDiscovererWithDelegate(owner); });
  advance(1.5);
  // Guards the iterator arithmetic below. Only the first three events are compared, because other
  // reports may follow them within the same 1.5 seconds.
  ASSERT_GE(owner->events.size(), 3u);
  EXPECT_EQ(std::vector(owner->events.begin(), owner->events.begin() + 3),
            (std::vector<std::string>{"appear", "displayable", "proximate"}));
  EXPECT_EQ(owner->last->name(), "Wrist 5C");
  EXPECT_TRUE(factory->discovererManager()->isScanning());
  EXPECT_EQ(*liveFragments, 1);

  // The stack stops the scan: nothing may keep the phone awake for it any longer.
  phone->setPowered(false);
  run();
  EXPECT_FALSE(factory->discovererManager()->isScanning());
  EXPECT_EQ(*liveFragments, 0);
  // The test makes no new discoverer here: the handle it already holds is enough for the scan, and
  // a new power fragment, to come back with the power.
  phone->setPowered(true);
  run();
  EXPECT_TRUE(factory->discovererManager()->isScanning());
  EXPECT_EQ(*liveFragments, 1);

  // Dropping the only discoverer must end the scan and release the fragment at once, with no clock
  // time passing. The records stay a little longer and are checked after 7 more seconds.
  on([&] { discoverer.reset(); });
  EXPECT_FALSE(factory->discovererManager()->isScanning());
  EXPECT_EQ(*liveFragments, 0);
  advance(7);
  EXPECT_TRUE(factory->discovererManager()->devicesDictionary().empty()) << "records age out without a scan";
}

// Nothing is published at first, so the scan hears silence. The report has to come between 9 and
// 11 virtual seconds. The wrist then appears and 30 more seconds pass, and the count must still be
// 1: hearing a device does not repeat the failure.
TEST_F(EngineTest, BluetoothHealthIsReportedOnceWhenNothingIsHeardAndAgainOnlyOnAChange) {
  auto owner = std::make_shared<DiscoveryOwner>();
  std::shared_ptr<KXDiscoverer> discoverer;
  on([&] { discoverer = factory->newDiscovererWithDelegate(owner); });
  advance(9);
  EXPECT_EQ(count(owner->events, "may have failed"), 0u);
  advance(2);
  EXPECT_EQ(count(owner->events, "may have failed"), 1u);
  publishOnWrist();
  advance(30);
  EXPECT_EQ(count(owner->events, "may have failed"), 1u);
  on([&] { discoverer.reset(); });
}

// Counts the connection attempts that reach the stack, through a handle of its own.
class ConnectionWatcher : public KXResourceOwnerDelegate, public SJCentralManagerDelegate {
 public:
  // Refused attempts as the stack reports them; the connector test uses the count to measure how
  // fast retries come.
  int failures = 0;
  int connects = 0;
  void centralManagerDidUpdateState(SJCentralManager&) override {}
  void centralManagerDidFailToConnectPeripheral(SJCentralManager&, const std::shared_ptr<SJPeripheral>&,
                                                const std::optional<Error>&) override {
    ++failures;
  }
  void centralManagerDidConnectPeripheral(SJCentralManager&, const std::shared_ptr<SJPeripheral>&) override {
    ++connects;
  }
};

TEST_F(EngineTest, AConnectorKeepsTheLinkAndBacksOffWhileThePeerRefuses) {
  publishOnWrist();
  auto watcher = std::make_shared<ConnectionWatcher>();
  std::shared_ptr<KXCentralManager> watch;
  std::shared_ptr<KXPeripheralConnectorManager> manager;
  std::shared_ptr<KXPeripheralConnector> connector;
  auto owner = std::make_shared<platform::bluetooth::testing::CentralRecorder>();
  // Set before the connector exists, so that its very first attempt is refused and the back-off
  // starts from the beginning.
  wrist->setAcceptsConnections(false);
  on([&] {
    // A separate central manager handle, so the watcher sees each outcome without being the
    // connector's own delegate.
    watch = factory->newCentralManagerWithDelegate(watcher);
    manager = KXPeripheralConnectorManagerFactory::sharedConnectorManagerFactory().connectorManagerWithUuid(
        wrist->identifier());
    // The empty weak pointer means nobody is told of changes; the test asks isAvailable() and
    // isConnected() instead.
    connector = manager->newConnectorWithDelegate(std::weak_ptr<KXResourceOwnerDelegate>());
  });
  advance(20);
  // 1 + 2 + 4 + 8 seconds of waiting fit in 20: a handful of attempts, not a busy loop.
  EXPECT_GE(watcher->failures, 3);
  // With waits of 1, 2, 4 and 8 seconds, attempts fall at about 0, 1, 3, 7 and 15 seconds, which
  // makes five failures. The bounds of 3 and 6 leave room for small shifts in timing but catch
  // both a connector that gives up and one that does not wait.
  EXPECT_LE(watcher->failures, 6);
  EXPECT_FALSE(connector->isAvailable());

  wrist->setAcceptsConnections(true);
  // The wait may still be running when the wrist starts to accept. If it doubles again to 16
  // seconds, the next attempt comes at about 31 on the test's clock, inside this second stretch of
  // 20.
  advance(20);
  EXPECT_TRUE(connector->isAvailable());
  EXPECT_TRUE(manager->isConnected());
  EXPECT_TRUE(KXPeripheralConnectorManagerFactory::sharedConnectorManagerFactory().isConnected(wrist->identifier()));

  // The link outlives its last handle by the persistence time, then goes.
  on([&] { connector.reset(); });
  // Checked before the clock moves: releasing the connector alone must not cut the link. 1.5
  // seconds later the persistence time has to be over.
  EXPECT_TRUE(manager->isConnected());
  advance(1.5);
  EXPECT_FALSE(manager->isConnected());
  on([&] {
    manager.reset();
    watch.reset();
  });
}

// Collects write outcomes as text in the order they complete, such as "first:555" for an error
// code or "a:ok" for success. A completion that ran twice would show up as an extra entry.
class WriteResults {
 public:
  std::vector<std::string> results;
  KXCharacteristicWriter::Completion completion(std::string name) {
    // The closure keeps a plain pointer to this object, so a WriteResults has to outlive the
    // writes whose completions it made. The name is copied.
    return [this, name](const std::optional<Error>& e) {
      results.push_back(name + ":" + (e ? std::to_string(e->code()) : std::string("ok")));
    };
  }
};

// Holds the wrist's write requests until the test answers them.
class HoldingWrist : public platform::bluetooth::testing::PeripheralRecorder {
 public:
  // Requests in order of arrival. The list shares ownership of them, so a test can answer one long
  // after the callback returned.
  std::vector<std::shared_ptr<SJATTRequest>> held;
  void peripheralManagerDidReceiveWriteRequests(SJPeripheralManager&,
                                                const std::vector<std::shared_ptr<SJATTRequest>>& requests) override {
    for (const auto& r : requests) held.push_back(r);
  }
};

// Adds the step that writer and reader tests start from: a wrist that was found by scanning, with
// an observer on it.
class WriterTest : public EngineTest {
 protected:
  // Finds the wrist and returns an observer on its peripheral.
  std::shared_ptr<KXPeripheralObserver> observeWrist() {
    publishOnWrist();
    auto owner = std::make_shared<DiscoveryOwner>();
    on([&] { discoverer = factory->newDiscovererWithDelegate(owner); });
    advance(1.5);
    std::shared_ptr<KXPeripheralObserver> observer;
    on([&] {
      auto devices = discoverer->devices();
      // If the wrist was not discovered the observer stays null, so callers assert on the result
      // before they use it.
      if (auto it = devices.find(wrist->identifier()); it != devices.end()) {
        observer = it->second->newObserverWithDelegate({});
      }
    });
    return observer;
  }
  // A member, so that scanning goes on after observeWrist() returns. The tests reset it on the
  // queue when they are done.
  std::shared_ptr<KXDiscoverer> discoverer;
};

TEST_F(WriterTest, ALateConfirmationOfATimedOutWriteIsNeverTakenForTheNextWrite) {
  auto holding = std::make_shared<HoldingWrist>();
  // Has to come before observeWrist(), which publishes the service; the write requests are then
  // held here and stay unanswered.
  wristRecorder = holding;
  auto observer = observeWrist();
  ASSERT_TRUE(observer);
  WriteResults out;
  std::shared_ptr<KXCharacteristicWriter> writer;
  on([&] {
    writer = KXCharacteristicWriter::initWithPeripheral(observer, platform::bluetooth::testing::kServiceUuid, kWriteUuid);
    // The 5 is this write's time-out in seconds. After 2 seconds the request has reached the wrist
    // and is unanswered; at 6 seconds the write has failed with 555.
    writer->writeData(platform::dataFromString("first"), 5, nullptr, out.completion("first"));
  });
  advance(2);
  ASSERT_EQ(holding->held.size(), 1u);
  advance(4);
  EXPECT_EQ(out.results, std::vector<std::string>{"first:555"});

  // The longer time-out of 20 seconds keeps this write pending while the late answer to the first
  // one arrives, so the two can be confused if the writer does not tell them apart.
  on([&] { writer->writeData(platform::dataFromString("second"), 20, nullptr, out.completion("second")); });
  ASSERT_EQ(holding->held.size(), 2u);
  // The wrist answers the first write only now; that answer is the first write's.
  wristPeripheral->respondToRequest(holding->held[0], kSJATTSuccess);
  run();
  // Had the late answer been matched to the write in progress, "second:ok" would already be in the
  // list, although the wrist has not confirmed the second write.
  EXPECT_EQ(out.results, std::vector<std::string>{"first:555"});
  wristPeripheral->respondToRequest(holding->held[1], kSJATTSuccess);
  run();
  EXPECT_EQ(out.results, (std::vector<std::string>{"first:555", "second:ok"}));
  EXPECT_EQ(writer->state(), KXCharacteristicWriter::kIdle) << "the link is released with the last write";
  on([&] {
    writer.reset();
    observer.reset();
    discoverer.reset();
  });
}

// Covers both ends of a queue: three writes that run to completion after the caller has dropped
// the writer, then two that are cut off by invalidate().
TEST_F(WriterTest, QueuedWritesGoTogetherAndEachCompletesOnceInOrder) {
  auto observer = observeWrist();
  ASSERT_TRUE(observer);
  WriteResults out;
  int begun = 0;
  on([&] {
    auto writer =
        KXCharacteristicWriter::initWithPeripheral(observer, platform::bluetooth::testing::kServiceUuid, kWriteUuid);
    for (const char* name : {"a", "b", "c"}) {
      // The first callback runs when a write begins and the second when it completes. Counting
      // begins separately shows that each of the three was really started.
      writer->writeData(platform::dataFromString(name), [&] { ++begun; }, out.completion(name));
    }
    // The caller lets go at once; the queued writes keep the writer.
  });
  advance(3);
  EXPECT_EQ(begun, 3);
  EXPECT_EQ(out.results, (std::vector<std::string>{"a:ok", "b:ok", "c:ok"}));
  // The wrist's own record is compared too, since completions in the right order do not prove that
  // the bytes arrived in that order.
  EXPECT_EQ(wristRecorder->written, (std::vector<Data>{platform::dataFromString("a"), platform::dataFromString("b"),
                                                       platform::dataFromString("c")}));

  on([&] {
    auto writer =
        KXCharacteristicWriter::initWithPeripheral(observer, platform::bluetooth::testing::kServiceUuid, kWriteUuid);
    writer->writeData(platform::dataFromString("x"), nullptr, out.completion("x"));
    writer->writeData(platform::dataFromString("y"), nullptr, out.completion("y"));
    // Called in the same block as the two writes, so the queue has had no chance to work on them
    // in between. Both must fail with 666, in the order they were queued.
    writer->invalidate();
  });
  // The results now hold five entries, a, b, c, x and y; only the last two belong to the
  // invalidated writer.
  EXPECT_EQ(std::vector(out.results.end() - 2, out.results.end()), (std::vector<std::string>{"x:666", "y:666"}));
  on([&] {
    observer.reset();
    discoverer.reset();
  });
}

// Puts values and errors into one list, so a test sees their order and notices a reader that
// reports both.
class ReadOwner : public KXCharacteristicReaderDelegate {
 public:
  std::vector<std::string> reports;
  void characteristicReaderDidRead(KXCharacteristicReader&, const Data& data) override {
    reports.push_back("read:" + platform::stringFromData(data));
  }
  void characteristicReaderDidFailWithError(KXCharacteristicReader&, const Error& error) override {
    reports.push_back("error:" + std::to_string(error.code()));
  }
};

TEST_F(WriterTest, AReaderReportsItsValueOrItsTimeOutWhereverItStands) {
  wristRecorder->readValue = platform::dataFromString("dynamic");
  auto observer = observeWrist();
  ASSERT_TRUE(observer);
  auto owner = std::make_shared<ReadOwner>();
  std::shared_ptr<KXCharacteristicReader> reader;
  on([&] {
    // Created without a time-out argument, and nothing else is called: creating the reader is
    // enough to start the read.
    reader = KXCharacteristicReader::initWithDelegate(owner, observer, platform::bluetooth::testing::kServiceUuid,
                                                      kDynamicUuid);
  });
  advance(2);
  EXPECT_EQ(owner->reports, std::vector<std::string>{"read:dynamic"});
  EXPECT_EQ(reader->state(), KXCharacteristicReader::kIdle);
  on([&] { reader.reset(); });

  // A characteristic the wrist does not have: the reader never gets past discovery, and its
  // owner still hears the time-out.
  const auto missing = *platform::Uuid::parse("7D1E0A42-3B5C-4D6E-8F70-819203A4B5C6");
  on([&] {
    reader = KXCharacteristicReader::initWithDelegate(owner, 5, observer, platform::bluetooth::testing::kServiceUuid,
                                                      missing);
  });
  // One second past the reader's 5, so the time-out has fired. The owner is shared by both
  // readers, which is why its list still begins with the first one's value.
  advance(6);
  EXPECT_EQ(owner->reports, (std::vector<std::string>{"read:dynamic", "error:555"}));
  on([&] {
    reader.reset();
    observer.reset();
    discoverer.reset();
  });
}

// Serves as resource delegate and advertiser delegate at once, and keeps the data the advertiser
// passes on for comparison with what the wrist wrote.
class AdvertisingOwner : public KXResourceOwnerDelegate, public KXAdvertiserDelegate {
 public:
  std::vector<Data> received;
  std::vector<std::shared_ptr<KXDevice>> requests;
  void advertiserDeviceDidAppear(KXAdvertiser&, const std::shared_ptr<KXDevice>&) override {}
  void advertiserReceivedPairingRequestForDevice(KXAdvertiser&, const std::shared_ptr<KXDevice>& d) override {
    requests.push_back(d);
  }
  void advertiserReceivedData(KXAdvertiser&, const Data& data) override { received.push_back(data); }
};

// Turns the roles round: the phone advertises and publishes services, while a central on the
// wrist's radio scans, connects, reads and writes.
class AdvertiserTest : public EngineTest {
 protected:
  // Starts advertising, then has the wrist find the phone and discover its pairing service.
  std::shared_ptr<SJPeripheral> advertiseAndConnectWrist() {
    on([&] {
      factory->setAdvertisingName(std::string("Phone"));
      // The read handler looks up readValue when it is called, not when it is registered. There is
      // no write handler, so this characteristic serves reads only.
      factory->addAdvertisedCharacteristic(readable, false, [this](auto completion) { completion(readValue); }, nullptr);
      advertiser = factory->newAdvertiserWithDelegate(owner);
    });
    advance(1);
    EXPECT_TRUE(advertiser->isAvailable());
    wristCentral = SJCentralManager::create(wristSide, queue, wrist);
    run();
    // The filter limits the results to devices advertising the pairing service, so the last
    // discovery can be taken as the phone.
    wristCentral->scanForPeripheralsWithServices(std::vector<platform::Uuid>{kKXPairingServiceUUID});
    advance(1.5);
    EXPECT_FALSE(wristSide->discoveries.empty());
    // A fatal gtest assertion cannot be used in a function that returns a value. The expectation
    // above records the failure, and the null return lets the caller's own ASSERT stop the test.
    if (wristSide->discoveries.empty()) return nullptr;
    auto peripheral = wristSide->discoveries.back().peripheral;
    wristCentral->stopScan();
    // Set before connecting and discovering, so that later values and GATT errors are delivered to
    // wristSide.
    peripheral->setDelegate(wristSide);
    wristCentral->connectPeripheral(peripheral);
    run();
    peripheral->discoverServices(std::vector<platform::Uuid>{kKXPairingServiceUUID});
    run();
    // Returned without characteristics when discovery found no service; callers that index
    // services() check for this first.
    if (peripheral->services().empty()) return peripheral;
    peripheral->discoverCharacteristics(std::nullopt, peripheral->services()[0]);
    run();
    return peripheral;
  }
  const std::vector<std::shared_ptr<SJService>>& phonePublished() const {
    return factory->peripheralManagerManager()->manager()->services();
  }
  // The advertiser and the wrist's central are released first, because the base class then lets go
  // of the factory and the radio they were made from.
  void TearDown() override {
    on([&] { advertiser.reset(); });
    wristCentral.reset();
    EngineTest::TearDown();
  }
  const platform::Uuid readable = *platform::Uuid::parse("2A4B6C8D-0E1F-4A2B-9C3D-4E5F6A7B8C9D");
  Data readValue = platform::dataFromString("abcdef");
  std::shared_ptr<AdvertisingOwner> owner = std::make_shared<AdvertisingOwner>();
  std::shared_ptr<KXAdvertiser> advertiser;
  std::shared_ptr<platform::bluetooth::testing::CentralRecorder> wristSide =
      std::make_shared<platform::bluetooth::testing::CentralRecorder>();
  std::shared_ptr<SJCentralManager> wristCentral;
};

// A record is six bytes: the magic V, E, S, K, then one byte of strategy and one of style. The
// cases change one aspect at a time around the valid record with strategy 2 and style 1, and pin
// the edges: 3 is refused in either place, while 0 and 0 is accepted.
TEST_F(AdvertiserTest, OnlyAWellFormedStrategyRecordWrittenByAPeerIsTaken) {
  auto peripheral = advertiseAndConnectWrist();
  ASSERT_TRUE(peripheral && !peripheral->services().empty());
  auto switchModes = peripheral->services()[0]->characteristicWithUuid(kKXSwitchModesCharacteristicUUID);
  ASSERT_TRUE(switchModes);
  const Data record{'V', 'E', 'S', 'K', 2, 1};
  struct Case {
    const char* what;
    Data bytes;
    bool taken;
  };
  for (const Case& c : {Case{"garbage", platform::dataFromString("push"), false},
                        Case{"short", Data{'V', 'E', 'S', 'K', 2}, false},
                        Case{"wrong magic", Data{'V', 'E', 'S', 'X', 2, 1}, false},
                        Case{"strategy and style 255", Data{'V', 'E', 'S', 'K', 0xFF, 0xFF}, false},
                        Case{"strategy 3", Data{'V', 'E', 'S', 'K', 3, 1}, false},
                        Case{"style 3", Data{'V', 'E', 'S', 'K', 1, 3}, false},
                        Case{"unknown strategy, no style", Data{'V', 'E', 'S', 'K', 0, 0}, true},
                        Case{"record", record, true}}) {
    SCOPED_TRACE(c.what);
    // Both lists are emptied for each case, so that an answer left from the previous write cannot
    // satisfy the checks.
    owner->received.clear();
    wristSide->gattErrors.clear();
    // Writing with response is what makes the phone's verdict visible: it produces exactly one
    // entry in gattErrors, empty on success.
    peripheral->writeValue(c.bytes, switchModes, SJWriteType::WithResponse);
    run();
    ASSERT_EQ(wristSide->gattErrors.size(), 1u);
    if (c.taken) {
      EXPECT_FALSE(wristSide->gattErrors[0]);
      // The owner must get the same bytes the wrist sent, once.
      EXPECT_EQ(owner->received, std::vector<Data>{c.bytes});
    } else {
      EXPECT_TRUE(platform::bluetooth::testing::hasCode(wristSide->gattErrors[0], kSJATTErrorDomain,
                                                        kSJATTWriteNotPermitted));
      // A refused record must not only be answered with an error but also be kept from the owner.
      EXPECT_TRUE(owner->received.empty());
    }
  }
}

TEST_F(AdvertiserTest, AReadPastTheEndOfTheValueIsAnInvalidOffset) {
  auto peripheral = advertiseAndConnectWrist();
  ASSERT_TRUE(peripheral && !peripheral->services().empty());
  auto characteristic = peripheral->services()[0]->characteristicWithUuid(readable);
  ASSERT_TRUE(characteristic);
  struct Case {
    std::int64_t offset;
    std::optional<std::string> value;  // nothing: Invalid Offset
  };
  // The value is six bytes long. Offset 2 yields "cdef", offset 6 is exactly the end and yields an
  // empty value without error, and offset 7 is the first one refused.
  for (const Case& c : {Case{0, "abcdef"}, Case{2, "cdef"}, Case{6, ""}, Case{7, std::nullopt}}) {
    SCOPED_TRACE(c.offset);
    wristSide->values.clear();
    wristSide->gattErrors.clear();
    peripheral->readValueForCharacteristic(characteristic, c.offset);
    run();
    ASSERT_EQ(wristSide->gattErrors.size(), 1u);
    if (c.value) {
      EXPECT_FALSE(wristSide->gattErrors[0]);
      EXPECT_EQ(wristSide->values, std::vector<Data>{platform::dataFromString(*c.value)});
    } else {
      EXPECT_TRUE(platform::bluetooth::testing::hasCode(wristSide->gattErrors[0], kSJATTErrorDomain, kSJATTInvalidOffset));
    }
  }
}

// The selector is asked and the write made once when the wrist comes near, not again while it
// stays. Signal strength moves it in and out: -70 for longer than it takes to count as gone, then
// -40 to bring it back.
TEST_F(WriterTest, ABulkWriteReachesEachSelectedProximateDeviceOncePerProximity) {
  publishOnWrist("WristC01");
  std::shared_ptr<KXBulkCharacteristicWriter> bulk;
  std::vector<std::string> offered;
  on([&] {
    bulk = KXBulkCharacteristicWriter::initWithCharacteristicUUID(
        kWriteUuid,
        [&](const std::optional<std::string>& name) {
          // The callback writes to a local by reference, so offered has to live as long as the
          // bulk writer may call it.
          offered.push_back(name.value_or("none"));
          // The length is checked before the character at index 5 is read, so short names are
          // never indexed out of range. "WristC01" has 8 characters with C at index 5 and is
          // selected.
          return name && name->size() == 8 && (*name)[5] == 'C';
        },
        platform::dataFromString("push"));
  });
  advance(5);
  EXPECT_EQ(offered, std::vector<std::string>{"WristC01"});
  EXPECT_EQ(wristRecorder->written, std::vector<Data>{platform::dataFromString("push")});

  // Out of reach and back: written again, once.
  wrist->setSignalStrength(-70);
  advance(7);
  wrist->setSignalStrength(-40);
  advance(5);
  EXPECT_EQ(wristRecorder->written.size(), 2u);

  on([&] { bulk->invalidate(); });
  // Repeats the same trip out of reach and back that caused the second write, so an unchanged
  // count of 2 shows the effect of invalidate().
  wrist->setSignalStrength(-70);
  advance(7);
  wrist->setSignalStrength(-40);
  advance(5);
  EXPECT_EQ(wristRecorder->written.size(), 2u) << "an invalidated bulk writer writes nothing more";
  on([&] { bulk.reset(); });
}

// The scan settings belong to whoever scans: a bulk writer started during a migration's
// scan for its peers by proximity leaves that scan as it is, and so does the connection
// its write makes; started alone, it scans for every device of the pairing service.
TEST_F(WriterTest, ABulkWriterLeavesTheScanSettingsOfAnotherOwnersScan) {
  publishOnWrist("WristC01");
  const std::vector<platform::Uuid> peers{wrist->identifier()};
  auto migration = std::make_shared<DiscoveryOwner>();
  std::shared_ptr<KXDiscoverer> migrationScan;
  std::shared_ptr<KXBulkCharacteristicWriter> bulk;
  auto startBulk = [&] {
    on([&] {
      // No selector is passed, and the write below shows that the wrist is then written to without
      // one.
      bulk = KXBulkCharacteristicWriter::initWithCharacteristicUUID(kWriteUuid, nullptr, platform::dataFromString("push"));
    });
    advance(1);
  };
  on([&] {
    // The settings are made before the discoverer is created, so its scan starts with them.
    factory->setDiscovererDeviceUUIDs(peers);
    factory->setDiscovererShouldScanForProximity(true);
    migrationScan = factory->newDiscovererWithDelegate(migration);
  });
  startBulk();
  advance(5);
  // Proves that the bulk writer connected and wrote. Without that, unchanged settings would say
  // nothing about the effect of its connection.
  EXPECT_EQ(wristRecorder->written, std::vector<Data>{platform::dataFromString("push")}) << "the write was made";
  EXPECT_EQ(factory->discovererDeviceUUIDs(), std::optional(peers));
  EXPECT_TRUE(factory->discovererShouldScanForProximity());

  on([&] {
    bulk->invalidate();
    bulk.reset();
    // The migration's scan ends here, so the next bulk writer finds no other owner scanning. Its
    // own settings must replace the peers and the proximity flag set above.
    migrationScan.reset();
  });
  advance(1);
  startBulk();
  EXPECT_EQ(factory->discovererDeviceUUIDs(), std::nullopt);
  EXPECT_FALSE(factory->discovererShouldScanForProximity());
  on([&] {
    bulk->invalidate();
    bulk.reset();
  });
}

class AgentOwner : public KXResourceOwnerDelegate, public SJPairingAgentDelegate {
 public:
  std::vector<KXResourceAvailability> seen;
  void resourceAvailabilityDidChange(const std::shared_ptr<KXResource>& r) override { seen.push_back(r->availability()); }
};

// The flag passed with a handle counts only when no other handle exists: true takes the agent from
// the central manager, false from the peripheral manager. Here true comes first, so the second
// handle's false is ignored and both share one agent.
TEST_F(EngineTest, TheFirstAgentHandleChoosesTheSideAndAFreshAgentFollowsAPowerCycle) {
  auto owner = std::make_shared<AgentOwner>();
  std::shared_ptr<KXPairingAgent> first;
  std::shared_ptr<KXPairingAgent> second;
  on([&] {
    first = factory->agentManager()->newAgentWithDelegate(owner, true);
    second = factory->agentManager()->newAgentWithDelegate(owner, false);
  });
  ASSERT_TRUE(first->agent());
  EXPECT_EQ(first->agent(), second->agent());
  EXPECT_EQ(first->agent(), factory->centralManagerManager()->manager()->sharedPairingAgent());
  EXPECT_FALSE(factory->peripheralManagerManager()->manager()) << "no peripheral manager was needed";

  phone->setPowered(false);
  run();
  EXPECT_EQ(first->availability(), kKXWillNotBecomeAvailable);
  // While the power is off the handle stays valid but has no agent. The same handle gets one again
  // when power returns, so its holder need not ask for a new one.
  EXPECT_FALSE(first->agent());
  phone->setPowered(true);
  run();
  EXPECT_TRUE(first->agent());

  // Both handles have to go; as long as one is left, the side already chosen stays in force.
  on([&] {
    first.reset();
    second.reset();
  });
  on([&] { first = factory->agentManager()->newAgentWithDelegate(owner, false); });
  ASSERT_TRUE(first->agent());
  EXPECT_EQ(first->agent(), factory->peripheralManagerManager()->manager()->sharedPairingAgent())
      << "after the last handle went, the next first one chooses again";
  on([&] { first.reset(); });
}

// Replacing the service makes the characteristic the writer remembers stale while its link stays
// up. The write that follows has to succeed through a fresh discovery, and its owner hears a
// single "two:ok" and no error.
TEST_F(WriterTest, AWriteAfterThePeersServicesChangedIsWrittenAgainOnTheNewOnes) {
  auto observer = observeWrist();
  ASSERT_TRUE(observer);
  WriteResults out;
  std::shared_ptr<KXCharacteristicWriter> writer;
  on([&] {
    writer = KXCharacteristicWriter::initWithPeripheral(observer, platform::bluetooth::testing::kServiceUuid, kWriteUuid);
    writer->writeData(platform::dataFromString("one"), nullptr, out.completion("one"));
    // A second write keeps the link and what was discovered.
    writer->writeData(platform::dataFromString("keep"), 20, nullptr, nullptr);
  });
  advance(1);
  ASSERT_EQ(out.results, std::vector<std::string>{"one:ok"});

  // The wrist republishes its service: what the writer discovered is out of date.
  auto service = wristPeripheral->services().front();
  // Removing the service and adding it again changes the peer's services without breaking the
  // connection, which is the state under test.
  wristPeripheral->removeAllServices();
  wristPeripheral->addService(service);
  run();
  on([&] { writer->writeData(platform::dataFromString("two"), nullptr, out.completion("two")); });
  advance(2);
  EXPECT_EQ(out.results, (std::vector<std::string>{"one:ok", "two:ok"}));
  // Only the last entry is compared, because the write of "keep" also reaches the wrist's record.
  EXPECT_EQ(wristRecorder->written.back(), platform::dataFromString("two"));
  on([&] {
    writer->invalidate();
    writer.reset();
    observer.reset();
    discoverer.reset();
  });
}

// Counterpart to the persistence check in the connector test: there the link is still up right
// after the last handle goes, here it must already be down.
TEST_F(EngineTest, AForcedDisconnectEndsTheLinkWithoutThePersistencePeriod) {
  publishOnWrist();
  auto owner = std::make_shared<DiscoveryOwner>();
  std::shared_ptr<KXDiscoverer> discoverer;
  on([&] { discoverer = factory->newDiscovererWithDelegate(owner); });
  advance(1.5);
  std::shared_ptr<KXPeripheralConnectorManager> manager;
  std::shared_ptr<KXPeripheralConnector> connector;
  on([&] {
    manager = KXPeripheralConnectorManagerFactory::sharedConnectorManagerFactory().connectorManagerWithUuid(
        wrist->identifier());
    connector = manager->newConnectorWithDelegate(std::weak_ptr<KXResourceOwnerDelegate>());
  });
  advance(1);
  ASSERT_TRUE(connector->isAvailable());
  on([&] {
    // Has to be called while the connector still exists, since the reset on the next line is what
    // gives up the link.
    connector->setPeripheralConnectorShouldForceDisconnect();
    connector.reset();
  });
  EXPECT_FALSE(manager->isConnected()) << "no persistence period after a forced disconnect";
  // Asks the wrist's side as well, so the result does not rest on the manager's own view of the
  // connection.
  EXPECT_EQ(wrist->linkRole(phone->identifier()), SJPeerRole::Unknown) << "the link itself is gone";
  on([&] {
    manager.reset();
    discoverer.reset();
  });
}

TEST_F(AdvertiserTest, ANameChangeRestartsAdvertisingAndAPhoneNotAvailableToPairHidesThePairingService) {
  auto peripheral = advertiseAndConnectWrist();
  ASSERT_TRUE(peripheral);
  // Ends the link that the helper made, so that the rest of the test looks only at what the phone
  // advertises.
  wristCentral->cancelPeripheralConnection(peripheral, SJCancelMode::Force);
  run();
  // Scans without a service filter, because a phone that hides its pairing service would not pass
  // one. The old discoveries are cleared first, so the result reflects the current advertisement.
  auto advertised = [&]() -> Dictionary {
    wristSide->discoveries.clear();
    wristCentral->scanForPeripheralsWithServices(std::nullopt);
    advance(1.5);
    wristCentral->stopScan();
    for (const auto& d : wristSide->discoveries) {
      if (d.peripheral->identifier() == phone->identifier()) return d.advertisement;
    }
    // If the phone was not heard the dictionary is empty. The name is therefore checked each time
    // as well: a missing service key alone would also fit a silent phone.
    return {};
  };
  on([&] { factory->setAdvertisingName(std::string("Phone Two")); });
  advance(1);
  EXPECT_TRUE(advertiser->isAvailable());
  auto data = advertised();
  EXPECT_EQ(data.get(kSJAdvertisementDataLocalNameKey).stringValue(), "Phone Two");
  EXPECT_TRUE(data.get(kSJAdvertisementDataServiceUUIDsKey).isArray());

  // Not available to pair: the next rebuild has no switch-modes characteristic, the next
  // start no service UUID.
  on([&] {
    // The flag is set first, then the added characteristic brings the rebuild and the new name the
    // restart, so both already see the phone as not available to pair.
    factory->setAdvertiserNotAvailableToPair(true);
    factory->addAdvertisedCharacteristic(*platform::Uuid::parse("3E5F7A9B-1C2D-4E3F-8A4B-5C6D7E8F9A0B"), false, nullptr,
                                         [](const Data&, std::function<void(bool)> done) { done(true); });
    factory->setAdvertisingName(std::string("Phone Three"));
  });
  advance(1);
  data = advertised();
  EXPECT_EQ(data.get(kSJAdvertisementDataLocalNameKey).stringValue(), "Phone Three");
  EXPECT_FALSE(data.contains(kSJAdvertisementDataServiceUUIDsKey));
  // Stops the test before the first service is indexed. The service itself must still be
  // published, only without the switch-modes characteristic.
  ASSERT_FALSE(phonePublished().empty());
  EXPECT_FALSE(phonePublished()[0]->characteristicWithUuid(kKXSwitchModesCharacteristicUUID));
}

}  // namespace
}  // namespace quellind::testing
