// Manager states, discovery and connections on the in-process radio.
#include <gtest/gtest.h>

#include <functional>

#include "platform/bluetooth/tests/RadioFixture.h"

namespace platform::bluetooth::testing {
namespace {

using State = SJManagerState;

// Drives central, peripheral and pipe managers of simulated hosts through power changes, scanning,
// connecting and link loss, and checks what their delegates hear. Calls on a host or manager take
// effect through a shared queue: a test makes a request, calls run() to let the queue deliver,
// then reads the lists a recorder has gathered. advance() moves time forward in seconds for
// behaviour that depends on intervals or waiting. Recorders keep appending, so expected lists
// cover the whole history since the recorder was made or cleared. Tests that loop over cases
// therefore swap in fresh recorders and restore power before the next round.
TEST_F(RadioTest, EveryManagerReportsItsStateAfterCreationAndOnEachChange) {
  auto pipeRecorder = std::make_shared<PipeRecorder>();
  phoneCentral = SJCentralManager::create(phoneRecorder, queue, phone);
  auto peripheralRecorder = std::make_shared<PeripheralRecorder>();
  auto phonePeripheral = SJPeripheralManager::create(peripheralRecorder, queue, phone);
  auto pipes = SJScalablePipeManager::create(pipeRecorder, queue, phone);
  // Creation alone reports nothing: the state stays Unknown until the queue runs and the first
  // report arrives.
  EXPECT_EQ(phoneCentral->state(), State::Unknown);
  run();

  phone->setPowered(false);
  run();
  phone->setPowered(false);  // no change, no report
  run();
  phone->setPowered(true);
  run();
  // One restart adds two entries, Resetting and then PoweredOn, without any setPowered call.
  phone->restartStack();
  run();

  // Five entries in order: the first report, off, on, and the two from the restart. The repeated
  // setPowered(false) adds none, or PoweredOff would appear twice in a row.
  std::vector<State> expected{State::PoweredOn, State::PoweredOff, State::PoweredOn, State::Resetting,
                              State::PoweredOn};
  EXPECT_EQ(phoneRecorder->states, expected);
  EXPECT_EQ(peripheralRecorder->states, expected);
  EXPECT_EQ(pipeRecorder->states, expected);

  // A manager made while the radio is off reports that, once.
  phone->setPowered(false);
  run();
  auto late = std::make_shared<CentralRecorder>();
  // The new recorder has seen none of the earlier changes, so its list must hold just the current
  // state and no replay of the past.
  auto lateCentral = SJCentralManager::create(late, queue, phone);
  run();
  EXPECT_EQ(late->states, std::vector<State>{State::PoweredOff});
  // The other device's power is its own.
  auto wristRecorderCentral = std::make_shared<CentralRecorder>();
  // The phone is still off here, so a PoweredOn report on the wrist shows that power is kept per
  // host.
  auto wristCentral = SJCentralManager::create(wristRecorderCentral, queue, wrist);
  run();
  EXPECT_EQ(wristRecorderCentral->states, std::vector<State>{State::PoweredOn});
}

TEST_F(RadioTest, DiscoveryReportsNameServicesAndSignalStrengthOfMatchingAdvertisers) {
  wrist->setSignalStrength(-42);
  publishOnWrist("Wrist 7");
  // A third host on the same radio. It offers a different service, which gives the filtered scan
  // something to leave out.
  auto other = Host::create(radio, "other");
  auto otherRecorder = std::make_shared<PeripheralRecorder>();
  auto otherPeripheral = SJPeripheralManager::create(otherRecorder, queue, other);
  run();
  otherPeripheral->startAdvertising({{kSJAdvertisementDataLocalNameKey, Value("Headset")},
                                     {kSJAdvertisementDataServiceUUIDsKey, Value(Array{Value(kOtherServiceUuid)})}});
  phoneCentral = SJCentralManager::create(phoneRecorder, queue, phone);
  run();

  // Both advertisers are on the air by now, but only the wrist offers kServiceUuid, so one
  // discovery is expected.
  phoneCentral->scanForPeripheralsWithServices(std::vector<Uuid>{kServiceUuid});
  run();
  ASSERT_EQ(phoneRecorder->discoveries.size(), 1u);
  // Refers to an element inside the recorder's vector, so it must not be used after the clear()
  // further down.
  const Discovery& found = phoneRecorder->discoveries[0];
  EXPECT_EQ(found.peripheral->identifier(), wrist->identifier());
  EXPECT_EQ(found.peripheral->name(), "Wrist 7");
  EXPECT_EQ(found.advertisement[kSJAdvertisementDataLocalNameKey].stringValue(), "Wrist 7");
  EXPECT_EQ(found.advertisement[kSJAdvertisementDataServiceUUIDsKey], Value(Array{Value(kServiceUuid)}));
  EXPECT_EQ(found.rssi, -42);

  // Without a filter both advertisers are seen; a scanner never sees itself.
  phoneRecorder->discoveries.clear();
  // There is no stopScan() before this. The wrist was already reported by the filtered scan and is
  // reported again, so a new scan call does not carry over what the previous one had seen.
  phoneCentral->scanForPeripheralsWithServices(std::nullopt);
  run();
  EXPECT_EQ(phoneRecorder->discoveries.size(), 2u);

  // The peer list narrows the scan to the listed peers.
  phoneRecorder->discoveries.clear();
  SJScanOptions onlyOther;
  // No service filter is given, so the peer list alone is what keeps the wrist out of the results.
  onlyOther.peers = {other->identifier()};
  phoneCentral->scanForPeripheralsWithServices(std::nullopt, onlyOther);
  run();
  ASSERT_EQ(phoneRecorder->discoveries.size(), 1u);
  EXPECT_EQ(phoneRecorder->discoveries[0].peripheral->identifier(), other->identifier());

  // Once the air has taken a stop, a scan that starts finds that advertiser no more.
  bool stopped = false;
  // The callback writes to a local by reference, so the queue has to run it before the test
  // returns; the run() below does that.
  otherPeripheral->stopAdvertising([&] { stopped = true; });
  run();
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(otherPeripheral->isAdvertising());
  phoneRecorder->discoveries.clear();
  phoneCentral->scanForPeripheralsWithServices(std::nullopt);
  run();
  ASSERT_EQ(phoneRecorder->discoveries.size(), 1u);
  EXPECT_EQ(phoneRecorder->discoveries[0].peripheral->identifier(), wrist->identifier());
}

TEST_F(RadioTest, DuplicatesAreReportedOncePerAdvertisingIntervalOnlyWhenAllowed) {
  struct Case {
    bool allowDuplicates;
    std::optional<std::int64_t> interval;  // units of 0.625 ms
    std::size_t expected;                  // reports over the first 3 seconds
  };
  // With 0.625 ms units, 1600 is one second, so 1600 * 3 / 2 = 2400 is 1.5 s and gives reports at
  // 0, 1.5 and 3 s, three in all. No interval gives four, which fits one report per second at 0,
  // 1, 2 and 3 s. The value 48 is 30 ms, about a hundred intervals in three seconds, yet still one
  // report because duplicates are off.
  for (const Case& c : {Case{false, std::nullopt, 1}, Case{true, std::nullopt, 4}, Case{true, 1600 * 3 / 2, 3},
                        Case{false, 48, 1}}) {
    // An interval of -1 in the trace means the case sets none.
    SCOPED_TRACE(::testing::Message() << "duplicates " << c.allowDuplicates << " interval "
                                    << c.interval.value_or(-1));
    auto recorder = std::make_shared<PeripheralRecorder>();
    auto advertiser = SJPeripheralManager::create(recorder, queue, wrist);
    auto scanner = std::make_shared<CentralRecorder>();
    auto central = SJCentralManager::create(scanner, queue, phone);
    run();
    Dictionary advertisement{{kSJAdvertisementDataLocalNameKey, Value("Wrist")}};
    // The key is left out entirely when the case has no interval, so that the default interval is
    // what gets tested.
    if (c.interval) advertisement.set(kSJAdvertisementDataIntervalKey, Value(*c.interval));
    advertiser->startAdvertising(advertisement);
    SJScanOptions options;
    options.allowDuplicates = c.allowDuplicates;
    central->scanForPeripheralsWithServices(std::nullopt, options);
    // Delivers the report made when the scan starts, which counts towards the expected number
    // along with those from the three seconds that follow.
    run();
    advance(3.0);
    EXPECT_EQ(scanner->discoveries.size(), c.expected);
    // A stopped scan reports nothing more.
    central->stopScan();
    run();
    // Taken after run(), so a report still queued when the scan stopped is already counted and
    // cannot be mistaken for a new one.
    std::size_t before = scanner->discoveries.size();
    advance(3.0);
    EXPECT_EQ(scanner->discoveries.size(), before);
    // Every case advertises from the same wrist, so this one has to go quiet before the next case
    // starts counting.
    advertiser->stopAdvertising();
    run();
  }
}

TEST_F(RadioTest, ConnectingAndCancellingReportEachTransition) {
  publishOnWrist();
  auto peripheral = connectPhoneToWrist();
  ASSERT_TRUE(peripheral);
  EXPECT_EQ(phoneRecorder->events, std::vector<std::string>{"connect"});
  // Each host answers with the role of the other end: the phone sees a peripheral, the wrist sees
  // a central.
  EXPECT_EQ(phone->linkRole(wrist->identifier()), SJPeerRole::Peripheral);
  EXPECT_EQ(wrist->linkRole(phone->identifier()), SJPeerRole::Central);

  phoneCentral->cancelPeripheralConnection(peripheral);
  run();
  EXPECT_EQ(phoneRecorder->events, (std::vector<std::string>{"connect", "disconnect"}));
  // A disconnect that was asked for carries no error. The errors list still gets an entry for it,
  // an empty optional.
  EXPECT_FALSE(phoneRecorder->errors.back().has_value());
  EXPECT_EQ(peripheral->state(), SJPeripheralState::Disconnected);
  // The wrist made no call of its own; its side of the link is cleared by the phone's cancel.
  EXPECT_EQ(wrist->linkRole(phone->identifier()), SJPeerRole::Unknown);
}

TEST_F(RadioTest, FailedConnectionsCarryTheirReason) {
  publishOnWrist();
  phoneCentral = SJCentralManager::create(phoneRecorder, queue, phone);
  run();
  phoneCentral->scanForPeripheralsWithServices(std::nullopt);
  run();
  ASSERT_EQ(phoneRecorder->discoveries.size(), 1u);
  auto peripheral = phoneRecorder->discoveries[0].peripheral;

  // The wrist can still be discovered and refuses only the connection, so the attempt ends in a
  // failure report instead of waiting as it does for an absent peer.
  wrist->setAcceptsConnections(false);
  phoneCentral->connectPeripheral(peripheral);
  run();
  EXPECT_EQ(phoneRecorder->events, std::vector<std::string>{"fail"});
  EXPECT_TRUE(hasCode(phoneRecorder->errors.back(), kSJErrorDomain, kSJErrorConnectionFailed));
  EXPECT_EQ(peripheral->state(), SJPeripheralState::Disconnected);

  phone->setPowered(false);
  run();
  // The wrist still refuses connections at this point. Getting NotPoweredOn instead of
  // ConnectionFailed shows that the phone's own power state decides first.
  phoneCentral->connectPeripheral(peripheral);
  run();
  EXPECT_EQ(phoneRecorder->events, (std::vector<std::string>{"fail", "fail"}));
  EXPECT_TRUE(hasCode(phoneRecorder->errors.back(), kSJErrorDomain, kSJErrorNotPoweredOn));
}

TEST_F(RadioTest, AConnectionToAnAbsentPeerWaitsUntilItIsBack) {
  publishOnWrist();
  phoneCentral = SJCentralManager::create(phoneRecorder, queue, phone);
  run();
  phoneCentral->scanForPeripheralsWithServices(std::nullopt);
  run();
  ASSERT_EQ(phoneRecorder->discoveries.size(), 1u);
  auto peripheral = phoneRecorder->discoveries[0].peripheral;

  // The peripheral object was obtained while the wrist was on, and it stays usable for a connect
  // after the wrist has gone.
  wrist->setPowered(false);
  run();
  phoneCentral->connectPeripheral(peripheral);
  run();
  // A pending connection has no timeout within this minute: it neither fails nor reports anything.
  advance(60.0);
  EXPECT_EQ(peripheral->state(), SJPeripheralState::Connecting);
  EXPECT_TRUE(phoneRecorder->events.empty());
  wrist->setPowered(true);
  // No second connectPeripheral() is made; the request from before the outage completes once the
  // wrist returns.
  run();
  EXPECT_EQ(phoneRecorder->events, std::vector<std::string>{"connect"});
  EXPECT_EQ(peripheral->state(), SJPeripheralState::Connected);
}

TEST_F(RadioTest, PowerLossDropsLinksWithAnErrorOnBothSides) {
  struct Case {
    const char* what;
    bool phoneSide;   // whose radio goes away
    bool restart;     // restart instead of powering off
    std::int64_t code;  // the error the phone's central sees
  };
  // The code depends on where the radio went away. The phone cannot tell a wrist that powers off
  // from one that restarts, so both read as ConnectionLost, while its own radio going gives the
  // precise reason.
  for (const Case& c : {Case{"wrist off", false, false, kSJErrorConnectionLost},
                        Case{"wrist restarts", false, true, kSJErrorConnectionLost},
                        Case{"phone off", true, false, kSJErrorPoweredOff},
                        Case{"phone restarts", true, true, kSJErrorStackReset}}) {
    SCOPED_TRACE(c.what);
    phoneRecorder = std::make_shared<CentralRecorder>();
    // Drops the previous case's manager before a new link is made, so that the new recorder sees
    // exactly one connect and one disconnect.
    phoneCentral.reset();
    publishOnWrist();
    auto peripheral = connectPhoneToWrist();
    ASSERT_TRUE(peripheral);
    auto& host = c.phoneSide ? phone : wrist;
    if (c.restart) host->restartStack();
    else host->setPowered(false);
    run();
    ASSERT_EQ(phoneRecorder->events, (std::vector<std::string>{"connect", "disconnect"}));
    EXPECT_TRUE(hasCode(phoneRecorder->errors.back(), kSJErrorDomain, c.code)) << phoneRecorder->errors.back()->description();
    EXPECT_EQ(peripheral->state(), SJPeripheralState::Disconnected);
    // Discovered services do not outlive the link; after a reconnect they have to be discovered
    // again.
    EXPECT_TRUE(peripheral->services().empty());
    // A powered-off peripheral no longer advertises, so it is not found again.
    host->setPowered(true);
    run();
  }
}

TEST_F(RadioTest, EveryCentralManagerOfADeviceHearsItsLinks) {
  publishOnWrist();
  auto bystander = std::make_shared<CentralRecorder>();
  auto bystanderCentral = SJCentralManager::create(bystander, queue, phone);
  auto peripheral = connectPhoneToWrist();
  ASSERT_TRUE(peripheral);
  // The connection was requested through phoneCentral, yet a second manager on the same phone
  // hears it too.
  EXPECT_EQ(bystander->events, std::vector<std::string>{"connect"});

  // The bystander's plain cancel ends only its own interest.
  auto seenByBystander = bystanderCentral->retrievePeripheralsWithIdentifiers({wrist->identifier()});
  ASSERT_EQ(seenByBystander.size(), 1u);
  bystanderCentral->cancelPeripheralConnection(seenByBystander[0]);
  run();
  EXPECT_EQ(peripheral->state(), SJPeripheralState::Connected);
  // The bystander is told "disconnect" although the link is still up, because the first manager
  // still wants it.
  EXPECT_EQ(bystander->events, (std::vector<std::string>{"connect", "disconnect"}));

  // A forced cancel ends the link for everyone.
  bystanderCentral->cancelPeripheralConnection(seenByBystander[0], SJCancelMode::Force);
  // No run() separates the forced cancel from this connect, so the check below sees the combined
  // outcome, which is a connected peripheral.
  phoneCentral->connectPeripheral(peripheral);  // still wanted by the first manager
  run();
  EXPECT_EQ(peripheral->state(), SJPeripheralState::Connected);
  // Both managers ask for the link once more, so the forced cancel that follows has to override a
  // standing request from phoneCentral.
  phoneCentral->connectPeripheral(peripheral);
  bystanderCentral->connectPeripheral(seenByBystander[0]);
  run();
  bystanderCentral->cancelPeripheralConnection(seenByBystander[0], SJCancelMode::Force);
  run();
  EXPECT_EQ(peripheral->state(), SJPeripheralState::Disconnected);
  EXPECT_EQ(phoneRecorder->events.back(), "disconnect");
}

TEST_F(RadioTest, ThePeripheralManagerHearsEachCentralComeAndGo) {
  struct Case {
    const char* what;
    // The lambdas reach phoneCentral, phone and wrist through the test object when they are
    // called, so each uses the manager its own round has made, not the one present when the list
    // was built.
    std::function<void()> end;
    std::optional<std::int64_t> code;  // the error of the disconnect, if any
    bool wristStateChanges;            // the wrist's own radio went: its state follows the disconnect
  };
  // Codes are as the wrist sees them, the mirror of the power loss test: the phone going off is
  // ConnectionLost here, and the wrist's own radio gives PoweredOff or StackReset.
  const std::vector<Case> cases{
      {"the phone cancels", [&] { phoneCentral->cancelPeripheralConnection(
                                      phoneCentral->retrievePeripheralsWithIdentifiers({wrist->identifier()})[0],
                                      SJCancelMode::Force); },
       std::nullopt, false},
      {"the phone powers off", [&] { phone->setPowered(false); }, kSJErrorConnectionLost, false},
      {"the wrist powers off", [&] { wrist->setPowered(false); }, kSJErrorPoweredOff, true},
      {"the wrist restarts", [&] { wrist->restartStack(); }, kSJErrorStackReset, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    phoneCentral.reset();
    // Must be replaced before publishOnWrist() so that links starts empty; the checks below rely
    // on fixed positions in it.
    wristRecorder = std::make_shared<PeripheralRecorder>();
    publishOnWrist();
    ASSERT_TRUE(connectPhoneToWrist());
    const std::string phoneId = phone->identifier().string();
    // State reports and link events share one list, which lets the test check their order: entry 0
    // is the state, entry 1 the connect, and entry 2 will be the disconnect.
    ASSERT_EQ(wristRecorder->links, (std::vector<std::string>{"state 5", "connect " + phoneId}));
    ASSERT_EQ(wristPeripheral->connectedCentrals().size(), 1u);
    EXPECT_EQ(wristPeripheral->connectedCentrals()[0]->identifier(), phone->identifier());
    // A manager made while the link is up never heard it come, so it does not hear it go.
    auto latecomer = std::make_shared<PeripheralRecorder>();
    auto late = SJPeripheralManager::create(latecomer, queue, wrist);
    run();

    c.end();
    run();
    ASSERT_GE(wristRecorder->links.size(), 3u);
    // The disconnect comes before the state report even when the wrist's own radio caused it, so a
    // delegate hears of the lost central first.
    EXPECT_EQ(wristRecorder->links[2], "disconnect " + phoneId);
    if (c.wristStateChanges) {
      ASSERT_GE(wristRecorder->links.size(), 4u);
      EXPECT_NE(wristRecorder->links[3], "state 5");
    } else {
      EXPECT_EQ(wristRecorder->links.size(), 3u);
    }
    // The connect adds nothing to linkErrors, so the single entry belongs to the disconnect.
    ASSERT_EQ(wristRecorder->linkErrors.size(), 1u);
    if (c.code) EXPECT_TRUE(hasCode(wristRecorder->linkErrors[0], kSJErrorDomain, *c.code));
    else EXPECT_FALSE(wristRecorder->linkErrors[0]);
    EXPECT_TRUE(wristPeripheral->connectedCentrals().empty());
    // rfind with position 0 can match only at the start, so a result of 0 means the line begins
    // with "state". State reports are allowed here, connects and disconnects are not.
    for (const auto& line : latecomer->links) EXPECT_EQ(line.rfind("state", 0), 0u) << line;

    // The cases switch off different hosts, so both are turned on again whichever one it was.
    phone->setPowered(true);
    wrist->setPowered(true);
    run();
  }
}

TEST_F(RadioTest, RetrievingPeripheralsSkipsUnknownIdentifiers) {
  publishOnWrist();
  auto peripheral = connectPhoneToWrist();
  ASSERT_TRUE(peripheral);
  Uuid stranger = Uuid::random();
  // The unknown identifier comes first and leaves no gap or null entry: the result has one
  // element, the wrist.
  auto found = phoneCentral->retrievePeripheralsWithIdentifiers({stranger, wrist->identifier()});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], peripheral);  // one object per identifier and manager
  // The tag is set through one pointer and read through the other, which works because both are
  // the same object.
  found[0]->tag("IsOrvekWatch");
  EXPECT_EQ(peripheral->tags(), std::vector<std::string>{"IsOrvekWatch"});
}

}  // namespace
}  // namespace platform::bluetooth::testing
