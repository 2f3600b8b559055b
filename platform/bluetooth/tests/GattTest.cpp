// Reading, writing and notifying characteristics across the in-process radio.
#include <gtest/gtest.h>

#include "platform/bluetooth/tests/RadioFixture.h"

namespace platform::bluetooth::testing {
namespace {

// Exercises attribute requests from a connected phone against the services the wrist publishes.
// Each test starts with the link up and discovery done, sends requests through the phone's
// peripheral object, and calls run() so the wrist can answer. Outcomes are read from two sides:
// phoneRecorder holds the callbacks, their errors and the values received, while wristRecorder
// shows what reached the wrist's delegate and holds the answers it will give.
class GattTest : public RadioTest {
 protected:
  void SetUp() override {
    RadioTest::SetUp();
    publishOnWrist();
    // The helper also discovers services and characteristics, as the check on the gatt list below
    // confirms, so tests can look up characteristics at once.
    peripheral = connectPhoneToWrist();
    ASSERT_TRUE(peripheral);
    ASSERT_EQ(phoneRecorder->gatt, (std::vector<std::string>{"services", "characteristics"}));
    // Forgets the callbacks from set-up, so index 0 in a test is the answer to that test's first
    // request.
    phoneRecorder->gatt.clear();
    phoneRecorder->gattErrors.clear();
  }
  std::shared_ptr<SJPeripheral> peripheral;
};

TEST_F(GattTest, ServiceDiscoveryFindsWhatThePeripheralPublished) {
  ASSERT_EQ(peripheral->services().size(), 1u);
  auto service = peripheral->services()[0];
  EXPECT_EQ(service->uuid(), kServiceUuid);
  EXPECT_EQ(service->peripheral(), peripheral);
  ASSERT_EQ(service->characteristics().size(), 4u);
  // Compares the whole mask, so an extra property such as read would fail the test as well.
  EXPECT_EQ(characteristic(peripheral, kWriteUuid)->properties(), kSJPropertyWrite | kSJPropertyWriteWithoutResponse);

  // A discovery replaces the earlier result. The wrist does not offer this service, so the list
  // that held one entry ends up empty.
  peripheral->discoverServices(std::vector<Uuid>{kOtherServiceUuid});
  run();
  EXPECT_TRUE(peripheral->services().empty());
}

TEST_F(GattTest, ReadsAreServedByTheStackOrByThePeripheralsDelegate) {
  peripheral->readValueForCharacteristic(characteristic(peripheral, kStaticUuid));
  run();
  // The answer the wrist's delegate will give; it has to be in place before the request is run.
  wristRecorder->readValue = dataFromString("dynamic");
  peripheral->readValueForCharacteristic(characteristic(peripheral, kDynamicUuid));
  run();
  ASSERT_EQ(phoneRecorder->gatt, (std::vector<std::string>{"value", "value"}));
  EXPECT_FALSE(phoneRecorder->gattErrors[0] || phoneRecorder->gattErrors[1]);
  EXPECT_EQ(phoneRecorder->values, (std::vector<Data>{dataFromString("static"), dataFromString("dynamic")}));
  // Only the dynamic one reached the delegate, with the phone as the central.
  EXPECT_EQ(wristRecorder->events.back(), "read");
  // Two reads succeeded but the delegate was asked once, so the static value was served without
  // it.
  EXPECT_EQ(std::count(wristRecorder->events.begin(), wristRecorder->events.end(), "read"), 1);
}

TEST_F(GattTest, AReadTheDelegateNeverAnswersFailsAfterThirtySeconds) {
  // readValue is not set in this test, so the delegate gives no answer and the request stays open.
  peripheral->readValueForCharacteristic(characteristic(peripheral, kDynamicUuid));
  run();
  // One second short of the limit: nothing may be reported at 29 s, and the error must be there at
  // 30 s.
  advance(29.0);
  EXPECT_TRUE(phoneRecorder->gatt.empty());
  advance(1.0);
  ASSERT_EQ(phoneRecorder->gatt, std::vector<std::string>{"value"});
  EXPECT_TRUE(hasCode(phoneRecorder->gattErrors[0], kSJErrorDomain, kSJErrorTransactionTimedOut));
}

TEST_F(GattTest, WritesReachTheDelegateAndCarryItsAnswer) {
  auto writable = characteristic(peripheral, kWriteUuid);
  peripheral->writeValue(dataFromString("push"), writable, SJWriteType::WithResponse);
  run();
  // Stays in force for the later writes too, including the one without response, whose refusal the
  // phone never learns of.
  wristRecorder->writeResult = kSJATTWriteNotPermitted;
  peripheral->writeValue(dataFromString("nope"), writable, SJWriteType::WithResponse);
  run();
  peripheral->writeValue(dataFromString("quiet"), writable, SJWriteType::WithoutResponse);
  run();

  // The delegate received all three payloads, the refused "nope" among them; a refusal changes the
  // answer, not the delivery.
  EXPECT_EQ(wristRecorder->written,
            (std::vector<Data>{dataFromString("push"), dataFromString("nope"), dataFromString("quiet")}));
  // A write without response gets no callback.
  ASSERT_EQ(phoneRecorder->gatt, (std::vector<std::string>{"write", "write"}));
  EXPECT_FALSE(phoneRecorder->gattErrors[0]);
  EXPECT_TRUE(hasCode(phoneRecorder->gattErrors[1], kSJATTErrorDomain, kSJATTWriteNotPermitted));
}

TEST_F(GattTest, RequestsThePropertiesDoNotAllowAreRefused) {
  // All three requests go out before a single run(), and the errors are matched by position, so
  // answers must come back in the order of the requests.
  peripheral->writeValue(dataFromString("x"), characteristic(peripheral, kStaticUuid), SJWriteType::WithResponse);
  peripheral->readValueForCharacteristic(characteristic(peripheral, kWriteUuid));
  peripheral->setNotifyValue(true, characteristic(peripheral, kStaticUuid));
  run();
  ASSERT_EQ(phoneRecorder->gattErrors.size(), 3u);
  EXPECT_TRUE(hasCode(phoneRecorder->gattErrors[0], kSJATTErrorDomain, kSJATTWriteNotPermitted));
  EXPECT_TRUE(hasCode(phoneRecorder->gattErrors[1], kSJATTErrorDomain, kSJATTReadNotPermitted));
  EXPECT_TRUE(hasCode(phoneRecorder->gattErrors[2], kSJATTErrorDomain, kSJATTRequestNotSupported));
  // The write was turned down before it got as far as the wrist's delegate.
  EXPECT_TRUE(wristRecorder->written.empty());
}

TEST_F(GattTest, SubscribersReceiveEachUpdatedValue) {
  auto notifying = characteristic(peripheral, kNotifyUuid);
  peripheral->setNotifyValue(true, notifying);
  run();
  ASSERT_EQ(phoneRecorder->gatt, std::vector<std::string>{"notifying"});
  EXPECT_TRUE(notifying->isNotifying());
  ASSERT_EQ(wristRecorder->events.back(), "subscribe");
  EXPECT_EQ(wristRecorder->centrals.back()->identifier(), phone->identifier());

  // The wrist's own object for the same characteristic. The phone holds a separate one, and
  // updates have to go through this one.
  auto published = wristPeripheral->services()[0]->characteristicWithUuid(kNotifyUuid);
  EXPECT_TRUE(wristPeripheral->updateValue(dataFromString("one"), published));
  // Sent before the first value is delivered. Both must arrive, in order, and not be merged into
  // the latest.
  EXPECT_TRUE(wristPeripheral->updateValue(dataFromString("two"), published));
  run();
  EXPECT_EQ(phoneRecorder->values, (std::vector<Data>{dataFromString("one"), dataFromString("two")}));

  peripheral->setNotifyValue(false, notifying);
  run();
  EXPECT_EQ(wristRecorder->events.back(), "unsubscribe");
  // Nobody is subscribed any more, so the phone's count of values stays at two.
  wristPeripheral->updateValue(dataFromString("three"), published);
  run();
  EXPECT_EQ(phoneRecorder->values.size(), 2u);
  // Someone else's characteristic is not this manager's to update.
  EXPECT_FALSE(wristPeripheral->updateValue(dataFromString("x"), notifying));
}

TEST_F(GattTest, AChangedDatabaseAsksForRediscovery) {
  // Taken before the database changes, so that it refers to the old entry.
  auto stale = characteristic(peripheral, kStaticUuid);
  wristPeripheral->removeAllServices();
  // The same characteristics come back, yet the old object is refused: a matching UUID is not
  // enough to keep an earlier discovery valid.
  publishOnWrist();
  peripheral->readValueForCharacteristic(stale);
  run();
  ASSERT_EQ(phoneRecorder->gatt, std::vector<std::string>{"value"});
  EXPECT_TRUE(hasCode(phoneRecorder->gattErrors[0], kSJATTErrorDomain, kSJATTDatabaseOutOfSync));

  peripheral->discoverServices();
  run();
  ASSERT_EQ(peripheral->services().size(), 1u);
  // Uses the service object from the new discovery. The filter names one UUID, so one of the four
  // characteristics is expected.
  peripheral->discoverCharacteristics(std::vector<Uuid>{kStaticUuid}, peripheral->services()[0]);
  run();
  ASSERT_EQ(peripheral->services()[0]->characteristics().size(), 1u);
  peripheral->readValueForCharacteristic(characteristic(peripheral, kStaticUuid));
  run();
  EXPECT_FALSE(phoneRecorder->gattErrors.back());
  EXPECT_EQ(phoneRecorder->values.back(), dataFromString("static"));
}

TEST_F(GattTest, RequestsOnALostLinkFail) {
  // Has to be looked up while the link is up, because losing the link empties services().
  auto writable = characteristic(peripheral, kWriteUuid);
  wrist->setPowered(false);
  run();
  peripheral->writeValue(dataFromString("late"), writable, SJWriteType::WithResponse);
  // Needs no characteristic, which shows that the missing link itself is refused, for discovery as
  // well as for writes. Both report an error and neither waits for the wrist to return.
  peripheral->discoverServices();
  run();
  ASSERT_EQ(phoneRecorder->gattErrors.size(), 2u);
  EXPECT_TRUE(hasCode(phoneRecorder->gattErrors[0], kSJErrorDomain, kSJErrorNotConnected));
  EXPECT_TRUE(hasCode(phoneRecorder->gattErrors[1], kSJErrorDomain, kSJErrorNotConnected));
}

TEST_F(GattTest, EncryptedCharacteristicsNeedABond) {
  auto service = SJService::create(kOtherServiceUuid, true);
  // The read property is set and only the permission asks for encryption, so the refusal must be
  // InsufficientEncryption and not ReadNotPermitted.
  service->setCharacteristics({SJCharacteristic::create(kDynamicUuid, kSJPropertyRead, std::nullopt,
                                                        kSJPermissionReadEncryptionRequired)});
  wristPeripheral->addService(service);
  run();
  // The service was added after set-up had done its discovery, so the phone has to discover again
  // to see it. The filter leaves it as the only entry, which makes index 0 certain.
  peripheral->discoverServices(std::vector<Uuid>{kOtherServiceUuid});
  run();
  ASSERT_EQ(peripheral->services().size(), 1u);
  peripheral->discoverCharacteristics(std::nullopt, peripheral->services()[0]);
  run();
  // No bond has been made between the two hosts in this test, so the read is expected to fail.
  peripheral->readValueForCharacteristic(peripheral->services()[0]->characteristics()[0]);
  run();
  EXPECT_TRUE(hasCode(phoneRecorder->gattErrors.back(), kSJATTErrorDomain, kSJATTInsufficientEncryption));
}

}  // namespace
}  // namespace platform::bluetooth::testing
