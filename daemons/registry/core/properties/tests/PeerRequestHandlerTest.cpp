/*
 * Drives a ZRPeerRequestHandler against fakes of the link, the monitor and the daemon, and checks
 * what each kind of peer message does to the records, the recovery options and the state machine.
 * The handler and the exchange share the daemon's context, so a property update passes from the
 * handler to the exchange, waits on the first-unlock queue and ends in a record. That is why
 * update tests must resume the queue and run the manual clock before they look. Unpair requests,
 * property requests and messaging descriptions take effect inside the call and are checked
 * straight after it. The sender's Bluetooth UUID, not its pairing ID, is what decides whether a
 * message counts.
 */
#include <gtest/gtest.h>

#include <string>

#include "daemons/registry/core/properties/ZRPeerRequestHandler.h"
#include "daemons/registry/core/properties/tests/PropertyFakes.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/CaptureSink.h"
#include "platform/messaging/RVXTypes.h"
#include "platform/registry/Support.h"

namespace quellind::testing::peer_request_handler {
namespace {

using platform::Uuid;
using platform::Value;
using registry::protocol::ZRPropertyNumber;

// Each record has two identifiers: the pairing ID, which keys the collection, and the Bluetooth
// UUID, which messages name as their sender. kStrangerBT belongs to no record in the fixture.
const Uuid kActive = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kOther = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Uuid kActiveBT = *Uuid::parse("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA");
const Uuid kOtherBT = *Uuid::parse("BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB");
const Uuid kStrangerBT = *Uuid::parse("CCCCCCCC-CCCC-4CCC-8CCC-CCCCCCCCCCCC");
const Uuid kResponseID = *Uuid::parse("DDDDDDDD-DDDD-4DDD-8DDD-DDDDDDDDDDDD");

// The payload stays empty because the handler gets the decoded request as a separate argument. The
// response identifier is a plain string, so a test can also pass one that does not parse as a
// UUID.
ZRRemoteObjectMessagePtr willUnpairMessage(const std::string& responseIdentifier, const Uuid& from) {
  auto protobuf = std::make_shared<platform::messaging::RVXProtobuf>(platform::Data{}, 1, false);
  platform::messaging::RVXMessageContext context;
  context.outgoingResponseIdentifier = responseIdentifier;
  protobuf->setContext(context);
  return std::make_shared<ZRRemoteObjectMessage>(protobuf, from);
}

// Starts with one active record and one that is neither active nor paired, so a test can tell a
// sender that is unknown from one that is known but not active.
class PeerRequestHandlerTest : public ::testing::Test {
 protected:
  PeerRequestHandlerTest() {
    daemon->addRecord(kActive, kActiveBT, /*active=*/true);
    daemon->addRecord(kOther, kOtherBT, /*active=*/false, /*paired=*/false);
  }

  // The queue starts suspended, and only a suspended queue is resumed, so a test may call this
  // again. Running the clock afterwards carries out the writes that were waiting.
  void unlock() {
    if (firstUnlockQueue->isSuspended()) firstUnlockQueue->resume();
    clock.runUntilIdle();
  }
  // A message needs some sender UUID, so a missing sender becomes a default Uuid there. The
  // handler still sees the absence, because the optional itself is passed as its last argument.
  void unpair(const ZRWillUnpairRequest& request, std::optional<Uuid> from = kActiveBT,
              const std::string& responseID = kResponseID.string()) {
    handler.receivedUnpairRequest(request, willUnpairMessage(responseID, from.value_or(Uuid())), from);
  }
  // A1B2C3D4 is the advertised name the handler accepts for the active pairing. The table of
  // ignored requests replaces it with another name or with none.
  ZRWillUnpairRequest request(bool obliterate = false) {
    ZRWillUnpairRequest r;
    r.advertisedName = "A1B2C3D4";
    r.shouldObliterate = obliterate;
    return r;
  }

  // The face gallery's flag lives in the preferences under the device root.
  platform::testing::TemporaryDeviceRoot root{"peer-requests"};
  platform::dispatch::testing::ManualClock clock;
  // Suspended from the start, as before the phone's first unlock: writes of received properties
  // pile up here until a test resumes it.
  std::shared_ptr<platform::dispatch::Queue> firstUnlockQueue = platform::dispatch::Queue::serial(
      "firstUnlock", platform::dispatch::QoS::Default, nullptr, platform::dispatch::InitialState::Suspended);
  std::shared_ptr<FakeMonitor> monitor = std::make_shared<FakeMonitor>();
  std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
  std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>();
  std::shared_ptr<ZRPropertyExchange> exchange =
      ZRPropertyExchange::create(firstUnlockQueue, monitor, link, daemon->context, daemon);
  // Must stay the last member. Members are built in declaration order, and this one takes the
  // exchange, monitor, link and daemon declared above it.
  ZRPeerRequestHandler handler{exchange, monitor, link, daemon->context, daemon, daemon->stateOf()};
};

// An unknown identifier gives null and does not fall back to the active record; only a missing
// identifier does that.
TEST_F(PeerRequestHandlerTest, SenderRecordIsFoundByBluetoothIdentifierOrIsTheActiveOneWithoutSender) {
  EXPECT_EQ(handler.deviceFromRVXBTUUID(kOtherBT)->pairingID(), kOther) << "unpaired records are candidates";
  EXPECT_EQ(handler.deviceFromRVXBTUUID(kActiveBT)->pairingID(), kActive);
  EXPECT_EQ(handler.deviceFromRVXBTUUID(kStrangerBT), nullptr);
  // The fallback finds a record but grants nothing: the tests below show updates, property
  // requests and unpair requests without a sender being refused.
  EXPECT_EQ(handler.deviceFromRVXBTUUID(std::nullopt)->pairingID(), kActive);
}

TEST_F(PeerRequestHandlerTest, PropertyUpdatesAreAcceptedOnlyFromTheActiveDevice) {
  platform::log::CaptureSink capture;
  const ZRPropertyDictionary update = {{reg::ZRDevicePropertySystemVersion, "10.0"}};
  // Three senders that must fail for different reasons: none at all, one without a record, and one
  // whose record is not active.
  handler.receivedPropertyChanges(update, true, std::nullopt);
  handler.receivedPropertyChanges(update, true, kStrangerBT);
  handler.receivedPropertyChanges(update, true, kOtherBT);
  // Unlocking before the checks matters: an update that was wrongly queued would otherwise still
  // be waiting, and the records would look untouched.
  unlock();
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySystemVersion), std::nullopt);
  EXPECT_EQ(daemon->value(kOther, reg::ZRDevicePropertySystemVersion), std::nullopt);
  EXPECT_TRUE(daemon->calls.empty());
  EXPECT_FALSE(daemon->holdsTransaction());
  // Three updates are refused, but this message is logged for exactly one of them.
  EXPECT_EQ(capture.countFormat("%{public}s received from unknown remote device BTUUID %{public}@; dropped"), 1u);

  // The same update from the active device is written, so the refusals above were due to the
  // sender and not to the property.
  handler.receivedPropertyChanges(update, false, kActiveBT);
  unlock();
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySystemVersion), Value("10.0"));
}

TEST_F(PeerRequestHandlerTest, FullSetIsAnnouncedOnlyAfterItHasBeenWritten) {
  platform::log::CaptureSink capture;
  // A partial update followed by a full one leaves two writes on the queue. Both set the same key,
  // so the record's value tells which of them has run.
  handler.receivedPropertyChanges({{reg::ZRDevicePropertySystemVersion, "9.0"}}, false, kActiveBT);
  handler.receivedPropertyChanges({{reg::ZRDevicePropertySystemVersion, "10.0"}}, true, kActiveBT);
  clock.runUntilIdle();
  EXPECT_TRUE(daemon->calls.empty()) << "nothing before the first unlock";
  // One count for each update still waiting to be written.
  EXPECT_EQ(exchange->receivedPropertiesTransactionRefCounter(), 2);

  std::optional<Value> versionAtEvent;
  firstUnlockQueue->resume();
  // Blocks run one at a time so the record can be read right after the block that made the first
  // announcement. Had the announcement come between the two writes, the value caught here would be
  // 9.0; running until idle would show only the final 10.0.
  while (clock.runOne()) {
    if (!daemon->calls.empty() && !versionAtEvent) {
      versionAtEvent = daemon->value(kActive, reg::ZRDevicePropertySystemVersion);
    }
  }
  EXPECT_EQ(versionAtEvent, Value("10.0"));
  // The order is part of the check: coordinator, then migrator, then the state machine's event.
  // Two updates were written but only the one flagged as the full set is announced.
  EXPECT_EQ(daemon->calls, (std::vector<std::string>{"coordinator:received", "migrator:received",
                                                     "event:initialPropertiesReceived"}));
  EXPECT_EQ(capture.countFormat("Trace point 0x%x"), 1u);
  EXPECT_FALSE(daemon->holdsTransaction());
}

TEST_F(PeerRequestHandlerTest, PropertyRequestIsAnsweredWithTheLocalPropertiesAtOnce) {
  monitor->cached = {{"name", "Phone"}};
  auto message = willUnpairMessage("", kActiveBT);
  // Neither the unlock nor the clock is needed for an answer: the cached properties are read and
  // sent within this call.
  handler.receivedPropertyRequest(message, kActiveBT);
  ASSERT_EQ(link->responses.size(), 1u);
  EXPECT_EQ(link->responses[0].timeout, std::nullopt);
  EXPECT_EQ(link->responses[0].properties, monitor->cached);
  // The received message itself goes back to the link as the request identifier, which ties the
  // answer to its request.
  EXPECT_EQ(link->responses[0].request, message);
  EXPECT_FALSE(link->responses[0].hasSentBlock);
}

TEST_F(PeerRequestHandlerTest, PropertyRequestsAreAnsweredOnlyForTheActiveDevice) {
  monitor->cached = {{"name", "Phone"}};
  // The same three kinds of wrong sender as for updates: missing, unknown, and known but not
  // active.
  for (const std::optional<Uuid>& from : {std::optional<Uuid>(), std::optional<Uuid>(kStrangerBT),
                                          std::optional<Uuid>(kOtherBT)}) {
    handler.receivedPropertyRequest(willUnpairMessage("", from.value_or(Uuid())), from);
  }
  EXPECT_TRUE(link->responses.empty());
  // Shows that the setup can produce an answer, so the empty list above means refusal.
  handler.receivedPropertyRequest(willUnpairMessage("", kActiveBT), kActiveBT);
  EXPECT_EQ(link->responses.size(), 1u);
}

// Each case departs from an acceptable request in one respect only: the sender, the advertised
// name or the recovery steps.
TEST_F(PeerRequestHandlerTest, UnpairRequestsFromOthersOrForAnotherPairingAreIgnored) {
  struct Case {
    const char* name;
    std::optional<Uuid> from;
    std::optional<std::string> advertisedName;
    bool hasSteps;
  };
  const std::vector<Case> cases = {
      {"no sender", std::nullopt, "A1B2C3D4", true},
      {"unknown sender", kStrangerBT, "A1B2C3D4", true},
      {"another record's device", kOtherBT, "A1B2C3D4", true},
      {"other advertised name", kActiveBT, "ZZZZZZZZ", true},
      {"no advertised name", kActiveBT, std::nullopt, true},
      {"no recovery steps", kActiveBT, "A1B2C3D4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The steps are never put back, so this case has to stay last in the table; any case after it
    // would be ignored for lack of steps, whatever its own reason.
    if (!c.hasSteps) daemon->manager->steps.clear();
    // Asks for obliteration so that a request handled by mistake would set the option and be
    // caught below.
    auto r = request(true);
    r.advertisedName = c.advertisedName;
    unpair(r, c.from);
    EXPECT_TRUE(daemon->calls.empty());
    EXPECT_EQ(daemon->manager->writes, 0);
    EXPECT_FALSE(requestID(*daemon->manager));
    EXPECT_FALSE(option(*daemon->manager, kZRRemoteUnpairShouldObliterateOption));
  }
}

// The outcome depends on the pairing state as well as on the request: obliteration is expected
// when the device is paired, when the request asks for it, or when it asks for a brick.
TEST_F(PeerRequestHandlerTest, UnpairRequestPreparesTheRemoteUnpairStepAndStartsRecovery) {
  struct Case {
    const char* name;
    bool paired, obliterate, brick, eSim;
    bool expectObliterate, expectBrick, expectESim;
  };
  // In the first row nothing is requested, yet a paired device gets obliterate set. In the third,
  // preserving the eSIM is requested without obliteration while pairing, and the option stays off;
  // the second row keeps it because obliteration is on too.
  const std::vector<Case> cases = {
      {"paired forces obliteration", true, false, false, false, true, false, false},
      {"brick and eSIM", true, true, true, true, true, true, true},
      {"eSIM alone changes nothing while pairing", false, false, false, true, false, false, false},
      {"brick implies obliteration", false, false, true, false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon->calls.clear();
    // A fresh manager per case, so that options from the previous row are gone and the write count
    // starts at zero again.
    daemon->resetRecoveryManager();
    daemon->state->paired = c.paired;
    auto r = request(c.obliterate);
    r.shouldBrick = c.brick;
    r.shouldPreserveESim = c.eSim;
    unpair(r);
    const auto& manager = *daemon->manager;
    // The message's response identifier is kept with the step's options as the request ID.
    EXPECT_EQ(requestID(manager), kResponseID);
    EXPECT_EQ(option(manager, kZRRemoteUnpairShouldObliterateOption), c.expectObliterate);
    EXPECT_EQ(option(manager, kZRRemoteUnpairShouldBrickOption), c.expectBrick);
    EXPECT_EQ(option(manager, kZRRemoteUnpairShouldPreserveESimOption), c.expectESim);
    // All options are stored with a single write, not one write per option.
    EXPECT_EQ(daemon->manager->writes, 1);
    EXPECT_EQ(daemon->calls, std::vector<std::string>{"startRecovery"});
  }
}

TEST_F(PeerRequestHandlerTest, UnpairRequestDuringPairingRecordsTheFailureAndKeepsTheFirstError) {
  // Failure details are recorded for a device that is still pairing, so the paired flag is cleared
  // first.
  daemon->state->paired = false;
  auto r = request();
  r.pairingFailureCode = 42;
  r.abortReason = "watch gave up";
  unpair(r);
  ASSERT_TRUE(daemon->state->pairingError);
  EXPECT_EQ(daemon->state->pairingError->domain(), reg::ZRPairingErrorDomain);
  // The peer's code 42 does not become the pairing error. That error gets code 15 in the
  // registry's own domain, while 42 and the reason text go to the pairing report.
  EXPECT_EQ(daemon->state->pairingError->code(), 15);
  ASSERT_EQ(daemon->state->reportErrors.size(), 1u);
  EXPECT_EQ(daemon->state->reportErrors[0].first, 42);
  EXPECT_EQ(daemon->state->reportErrors[0].second, "watch gave up");

  // With an error already set, a second request carrying 43 changes neither the error nor the
  // report, which still has one entry. Recovery starts again all the same.
  daemon->state->pairingError = reg::zrGetPairingError(3);
  r.pairingFailureCode = 43;
  unpair(r);
  EXPECT_EQ(daemon->state->pairingError->code(), 3);
  EXPECT_EQ(daemon->state->reportErrors.size(), 1u);
  EXPECT_EQ(daemon->calls, (std::vector<std::string>{"startRecovery", "startRecovery"}));
}

TEST_F(PeerRequestHandlerTest, UnpairRequestWithoutUsableResponseIdentifierStillRecovers) {
  unpair(request(), kActiveBT, "not-a-uuid");
  EXPECT_FALSE(requestID(*daemon->manager));
  // The request itself asks for no obliteration; the option comes from the device being paired, as
  // in the first row of the table above.
  EXPECT_TRUE(option(*daemon->manager, kZRRemoteUnpairShouldObliterateOption));
  EXPECT_EQ(daemon->calls, std::vector<std::string>{"startRecovery"});
}

std::shared_ptr<ZRImmutableRVXDevice> snapshot(platform::messaging::RVXDevice::Fields fields) {
  return ZRImmutableRVXDevice::initWithRVXDevice(std::make_shared<platform::messaging::RVXDevice>(std::move(fields)));
}

// The three versions 7, 12 and 9 all differ, so a mixed-up field shows in the checks. Tests take
// this set and change only the fields they are about.
platform::messaging::RVXDevice::Fields activeDeviceFields() {
  platform::messaging::RVXDevice::Fields f;
  f.nsuuid = kActiveBT;
  f.productName = "Tessel OS";
  f.productVersion = "10.1";
  f.productBuildVersion = "4T100";
  f.deviceColor = "black";
  f.enclosureColor = "silver";
  f.name = "Wrist";
  f.minCompatibilityVersion = 7;
  f.maxCompatibilityVersion = 12;
  f.pairingProtocolVersion = 9;
  return f;
}

TEST_F(PeerRequestHandlerTest, MessagingDescriptionIsCopiedIntoTheRecord) {
  // The identifier is the cloud link's for the snapshot's own Bluetooth UUID.
  daemon->links->bluetoothUUID = activeDeviceFields().nsuuid;
  daemon->links->cloudID = "cloud-identifier-1";
  handler.updatePairedDevicePropertiesFromRVXDevice(*snapshot(activeDeviceFields()));
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySystemName), Value("Tessel OS"));
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySystemVersion), Value("10.1"));
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySystemBuildVersion), Value("4T100"));
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyColor), Value("black"));
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyEnclosureColor), Value("silver"));
  // The plain compatibility version takes the device's maximum, 12, and not its minimum of 7 or
  // its protocol version of 9.
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyPairingCompatibilityVersion), Value(12));
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyMaxPairingCompatibilityVersion), Value(12));
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyMinPairingCompatibilityVersion), Value(7));
  // The build also goes to the active pairing state, besides the record.
  EXPECT_EQ(daemon->state->remoteDeviceBuild, "4T100");

  // The cloud identifier sits only in the secure store, and an unchanged one is not stored again.
  auto reference = daemon->value(kActive, reg::ZRDevicePropertyMigrationRVXCloudIdentifier);
  // What the record holds is a reference, which only the secure store can turn back into the
  // identifier.
  ASSERT_TRUE(reference && reg::ZRSecureDevicePropertyID::isSecurePropertyID(*reference));
  EXPECT_EQ(daemon->store->securePropertyForValue(*reference), Value("cloud-identifier-1"));
  handler.updatePairedDevicePropertiesFromRVXDevice(*snapshot(activeDeviceFields()));
  EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyMigrationRVXCloudIdentifier), reference);
  EXPECT_EQ(daemon->store->count(), 1u);

  // A device no record knows changes nothing.
  auto stranger = activeDeviceFields();
  stranger.nsuuid = kStrangerBT;
  // Comparing a copy of the whole collection also catches a record that was added or a change to
  // the other record.
  const auto before = daemon->collection->copy();
  handler.updatePairedDevicePropertiesFromRVXDevice(*snapshot(stranger));
  EXPECT_EQ(*daemon->collection, *before);
}

// Covers which version the record ends up with and when the marketing version is thrown away: it
// goes when a new maximum differs from a stored one.
TEST_F(PeerRequestHandlerTest, CompatibilityVersionsAndTheMarketingVersion) {
  constexpr auto kAbsent = platform::messaging::kRVXVersionAbsent;
  struct Case {
    const char* name;
    std::optional<std::int64_t> storedMax;
    std::int64_t max, min, protocol;
    std::optional<std::int64_t> expectMax, expectMin;
    bool keepsMarketing;
  };
  // Zero and absent are different inputs. With both bounds 0 and protocol version 9, both become
  // 9, and since 9 is not the stored 11 the marketing version goes. With absent bounds the
  // protocol version is not used, nothing is stored, and the marketing version stays.
  const std::vector<Case> cases = {
      {"same maximum keeps marketing", 12, 12, 7, 9, 12, 7, true},
      {"other maximum drops marketing", 11, 12, 7, 9, 12, 7, false},
      {"no stored maximum keeps marketing", std::nullopt, 12, 7, 9, 12, 7, true},
      {"zero bounds take the protocol version", 11, 0, 0, 9, 9, 9, false},
      {"zero bounds without protocol version", 11, 0, 0, kAbsent, std::nullopt, std::nullopt, true},
      {"absent bounds", 11, kAbsent, kAbsent, 9, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reg::ZRDeviceProperties extra = {{reg::ZRDevicePropertyMarketingVersion, Value("5.0")}};
    if (c.storedMax) extra.emplace(reg::ZRDevicePropertyMaxPairingCompatibilityVersion, Value(*c.storedMax));
    // Each case needs a new record, since the maximum left by the previous one would decide
    // whether the marketing version survives.
    daemon->resetCollection();
    daemon->addRecord(kActive, kActiveBT, true, true, extra);
    auto fields = activeDeviceFields();
    fields.maxCompatibilityVersion = c.max;
    fields.minCompatibilityVersion = c.min;
    fields.pairingProtocolVersion = c.protocol;
    handler.updatePairedDevicePropertiesFromRVXDevice(*snapshot(fields));
    auto asValue = [](std::optional<std::int64_t> v) { return v ? std::optional<Value>(Value(*v)) : std::nullopt; };
    EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyPairingCompatibilityVersion), asValue(c.expectMax));
    // Where no new maximum is expected the record was still seeded with 11 under this key, so it
    // is not compared with an empty value.
    if (c.expectMax) {
      EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyMaxPairingCompatibilityVersion), asValue(c.expectMax));
    }
    EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyMinPairingCompatibilityVersion), asValue(c.expectMin));
    EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertyMarketingVersion).has_value(), c.keepsMarketing);
  }
}

TEST_F(PeerRequestHandlerTest, UpdatedAlertOffersTheFaceGalleryOnceForAnOldBuildUpdatedToANewOne) {
  struct Step {
    std::string storedBuild;
    bool paired;
    std::string newBuild;
    std::optional<std::string> alert;
  };
  // The order of the steps matters: the first two are identical, and only the flag stored by the
  // first makes the second show the plain alert.
  const std::vector<Step> steps = {
      {"13S55", true, "14A10", kZRPairedWatchWasUpdatedCheckoutFaceGalleryAlert},
      {"13S55", true, "14A10", kZRPairedWatchWasUpdatedAlert},  // only once per phone
      {"12S10", true, "13V20", kZRPairedWatchWasUpdatedAlert},
      {"14A10", true, "14A10", std::nullopt},                   // same build
      {"13S55", false, "14A10", std::nullopt},                  // not paired
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.storedBuild + " -> " + s.newBuild);
    // Alerts and records start afresh at each step, but the preferences are kept on purpose,
    // because the gallery flag must outlast the step that set it.
    daemon->alerts.clear();
    daemon->resetCollection();
    daemon->addRecord(kActive, kActiveBT, true, s.paired,
                      {{reg::ZRDevicePropertySystemBuildVersion, Value(s.storedBuild)}});
    auto fields = activeDeviceFields();
    fields.productBuildVersion = s.newBuild;
    handler.updatePairedDevicePropertiesFromRVXDevice(*snapshot(fields));
    EXPECT_EQ(daemon->alerts, s.alert ? std::vector<std::string>{*s.alert} : std::vector<std::string>{});
    // The new build is stored whether or not an alert was shown, so the next description is
    // compared with the latest build.
    EXPECT_EQ(daemon->value(kActive, reg::ZRDevicePropertySystemBuildVersion), Value(s.newBuild));
  }
  EXPECT_TRUE(platform::UserDefaults::shared().getAppBooleanValue(ZRPeerRequestHandler::kHasAdvertisedFaceGalleryKey,
                                                                   ZRPeerRequestHandler::kPreferencesDomain));

  // A record without a stored build shows nothing.
  daemon->alerts.clear();
  daemon->resetCollection();
  daemon->addRecord(kActive, kActiveBT, true, true);
  handler.updatePairedDevicePropertiesFromRVXDevice(*snapshot(activeDeviceFields()));
  EXPECT_TRUE(daemon->alerts.empty());
}

}  // namespace
}  // namespace quellind::testing::peer_request_handler
