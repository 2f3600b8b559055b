#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "daemons/registry/links/tests/LinkTestSupport.h"
#include "daemons/registry/protocol/ZRPBRecords.h"

namespace quellind::testing::class_d {
namespace {

using platform::messaging::kRVXVersionAbsent;
using registry::protocol::ZRPBDeviceWillUnpairRequest;
using registry::protocol::ZRPBPairingModeRequest;
using registry::protocol::ZRPBPingRequest;
using registry::protocol::ZRPBPingResponse;
using registry::protocol::ZRPBWatchMigrationCompletionRequest;
using Direction = PeerEndpoint::Direction;

constexpr const char* kService = kZRRemoteObjectClassDServiceName;

template <typename Record>
Record decode(const Data& bytes) {
  Record record;
  EXPECT_TRUE(record.readFromData(bytes));
  return record;
}

class ClassDTest : public LinkTest {
 protected:
  std::shared_ptr<ZRRemoteObjectClassD> makeLink(bool available = true) {
    auto link = ZRRemoteObjectClassD::create(delegate, client);
    if (available) link->setDisconnected(false);
    run();
    return link;
  }

  platform::messaging::RVXDevice::Fields watchIdentity(std::int64_t maxCompatibilityVersion = 9) const {
    auto identity = LoopbackLink::identity("Watch", 9, maxCompatibilityVersion);
    identity.nsuuid = watchUUID();
    return identity;
  }

  // A second paired device that is not the active one.
  std::shared_ptr<PeerEndpoint> strangerPeer() {
    auto identity = LoopbackLink::identity("Stranger");
    loopback.engine()->addPairedDevice(*identity.nsuuid, true, false);
    auto peer = loopback.connectPeer(identity);
    run();
    return peer;
  }
};

TEST_F(ClassDTest, PairingModeRequestCarriesTheModeAndBothRanges) {
  struct Case {
    const char* name;
    bool available;
    std::int64_t watchMaxCompatibility;
    std::int32_t expectedWatchVersion;
  };
  const Case cases[] = {
      {"reported version", true, 9, 9},
      {"no maximum compatibility version", true, kRVXVersionAbsent, -1},
      {"no default paired device", false, 9, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    watch->updateIdentity(watchIdentity(c.watchMaxCompatibility));
    run();
    auto link = makeLink(c.available);
    const std::size_t before = received(kService, ZRClassDMessageTypePairingMode).size();
    std::vector<bool> sent;
    link->sendPairingModeRequest(4, watchUUID(), [&](bool ok) { sent.push_back(ok); });
    run();
    EXPECT_THAT(sent, ::testing::ElementsAre(true));
    auto messages = received(kService, ZRClassDMessageTypePairingMode);
    ASSERT_EQ(messages.size(), before + 1);
    auto request = decode<ZRPBPairingModeRequest>(messages.back().payload);
    EXPECT_EQ(request.pairingMode(), 4);
    ASSERT_TRUE(request.hasWatchPairingProtocolVersion());
    EXPECT_EQ(request.watchPairingProtocolVersion(), c.expectedWatchVersion);
    ASSERT_TRUE(request.hasPhonePairingProtocolVersionMax() && request.hasPhonePairingProtocolVersionMin());
    EXPECT_EQ(request.phonePairingProtocolVersionMax(), 12);
    EXPECT_EQ(request.phonePairingProtocolVersionMin(), 7);
    link->invalidate();
    run();
  }
}

TEST_F(ClassDTest, OnlyTheLatestPairingModeRequestWaitsForAnAbsentDevice) {
  auto link = makeLink();
  watch->disconnect();
  run();
  std::vector<std::string> sent;
  link->sendPairingModeRequest(1, watchUUID(), [&](bool ok) { sent.push_back(std::string("1:") + (ok ? "yes" : "no")); });
  link->sendPairingModeRequest(4, watchUUID(), [&](bool ok) { sent.push_back(std::string("4:") + (ok ? "yes" : "no")); });
  run();
  EXPECT_THAT(sent, ::testing::ElementsAre("1:no"));

  auto back = loopback.connectPeer(watchIdentity());
  run();
  EXPECT_THAT(sent, ::testing::ElementsAre("1:no", "4:yes"));
  std::vector<std::int32_t> modes;
  for (const auto& m : back->received())
    if (m.type == ZRClassDMessageTypePairingMode) modes.push_back(decode<ZRPBPairingModeRequest>(m.payload).pairingMode());
  EXPECT_THAT(modes, ::testing::ElementsAre(4));
}

TEST_F(ClassDTest, PingIsPaddedAndTimedAgainstThePeersClock) {
  auto link = makeLink();
  // The peer's clock runs five seconds ahead of the phone's.
  watch->setHandler(kService, ZRClassDMessageTypePing, Direction::Request,
                    [w = std::weak_ptr<PeerEndpoint>(watch)](const PeerEndpoint::Incoming& request) {
                      ZRPBPingResponse answer;
                      answer.setResponseDate(platform::Date::now().secondsSinceReferenceDate + 5);
                      w.lock()->respond(request, answer.data());
                    });
  struct Case {
    std::uint64_t size;
  };
  for (const auto& c : {Case{0}, Case{100}}) {
    SCOPED_TRACE(c.size);
    std::vector<std::tuple<bool, double, double>> answers;
    link->sendPingRequestType(3, 200, c.size, 120, watchUUID(), [&](bool ok, double there, double back) {
      answers.emplace_back(ok, there, back);
    });
    run();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(std::get<0>(answers[0]));
    EXPECT_NEAR(std::get<1>(answers[0]), 5.0, 1e-3);
    EXPECT_NEAR(std::get<2>(answers[0]), -5.0, 1e-3);
    auto pings = received(kService, ZRClassDMessageTypePing);
    ASSERT_FALSE(pings.empty());
    EXPECT_EQ(pings.back().priority, 200);
    auto request = decode<ZRPBPingRequest>(pings.back().payload);
    EXPECT_EQ(request.pingType(), 3);
    EXPECT_EQ(request.responseRVXPriority(), 200);
    EXPECT_EQ(request.timeout(), 120);
    if (c.size == 0) {
      EXPECT_FALSE(request.hasPayload());
    } else {
      EXPECT_GE(pings.back().payload.size(), c.size);
    }
  }
}

TEST_F(ClassDTest, PingWithoutAnAnswerReportsFailureOnce) {
  auto link = makeLink();
  struct Case {
    const char* name;
    bool unknownDevice;
  };
  for (const auto& c : {Case{"send fails", true}, Case{"no answer in time", false}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::tuple<bool, double, double>> answers;
    link->sendPingRequestType(1, 300, 0, 30, c.unknownDevice ? Uuid::random() : watchUUID(),
                              [&](bool ok, double there, double back) { answers.emplace_back(ok, there, back); });
    run();
    clock.advance(31);
    clock.advance(3600);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::make_tuple(false, 0.0, 0.0));
  }
}

TEST_F(ClassDTest, PingAnswerIsAsLongAsTheRequestWithClampedTimeOutAndPriority) {
  auto link = makeLink();
  struct Case {
    const char* name;
    std::optional<std::int32_t> priority;
    double timeout;
    std::int64_t expectedPriority;
  };
  const Case cases[] = {
      {"ordinary", 200, 30, 200},
      {"above urgent, huge time-out", 99999, 1e12, kZRPingAnswerMaximumPriority},
      {"negative priority, zero time-out", -7, 0, kZRPingAnswerMinimumPriority},
      {"negative time-out", 300, -5, 300},
      {"not a number", 300, std::nan(""), 300},
      {"no payload", 100, 10, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZRPBPingRequest request;
    request.setResponseRVXPriority(*c.priority);
    request.setTimeout(c.timeout);
    request.setPingType(8);
    if (c.expectedPriority != 100) request.setPayload(Data(60, 0x11));
    const Data bytes = request.data();
    std::string identifier = watch->send(kService, ZRClassDMessageTypePing, bytes);
    run();
    std::optional<PeerEndpoint::Incoming> answer;
    for (const auto& m : watch->received())
      if (m.isResponse && m.inReplyTo == identifier) answer = m;
    ASSERT_TRUE(answer) << "the ping was not answered";
    EXPECT_EQ(answer->priority, c.expectedPriority);
    // As long as the request encoded again.
    const std::size_t requestLength = decode<ZRPBPingRequest>(bytes).data().size();
    EXPECT_GE(answer->payload.size(), requestLength);
    EXPECT_LE(answer->payload.size(), requestLength + 4);
    EXPECT_GT(decode<ZRPBPingResponse>(answer->payload).responseDate(), 0);
  }
  EXPECT_THAT(delegate->pingTypes, ::testing::ElementsAre(8, 8, 8, 8, 8, 8));
  EXPECT_TRUE(delegate->allOnClientQueue);
}

TEST_F(ClassDTest, MigrationCompletionReportsWhetherItWasSent) {
  auto link = makeLink();
  std::vector<bool> done;
  bool onClient = true;
  auto record = [&](bool ok) {
    done.push_back(ok);
    onClient = onClient && client->isCurrent();
  };
  link->sendMigrationCompletionWithStatus(0x100000005ull, watchUUID(), record);
  run();
  EXPECT_THAT(done, ::testing::ElementsAre(true));
  auto messages = received(kService, ZRClassDMessageTypeWatchMigrationCompletion);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(decode<ZRPBWatchMigrationCompletionRequest>(messages[0].payload).status(), 5);

  done.clear();
  link->sendMigrationCompletionWithStatus(0, Uuid::random(), record);
  run();
  clock.advance(61);
  EXPECT_THAT(done, ::testing::ElementsAre(false));
  EXPECT_TRUE(onClient);
}

TEST_F(ClassDTest, IncomingMigrationCompletionReachesTheDelegateSignExtended) {
  auto link = makeLink();
  ZRPBWatchMigrationCompletionRequest request;
  request.setStatus(-2);
  watch->send(kService, ZRClassDMessageTypeWatchMigrationCompletion, request.data());
  run();
  EXPECT_THAT(delegate->migrationStatuses, ::testing::ElementsAre(static_cast<std::uint64_t>(-2)));
}

TEST_F(ClassDTest, WillUnpairFromThePairedDeviceReachesTheDelegateWithItsDefaults) {
  auto link = makeLink();
  ZRPBDeviceWillUnpairRequest full;
  full.setAdvertisedName("Watch 1234");
  full.setShouldObliterate(true);
  full.setPairingFailureCode(0);
  full.setAbortReason("user");
  full.setShouldPreserveESim(true);
  ZRPBDeviceWillUnpairRequest nameOnly;  // the required field alone
  nameOnly.setAdvertisedName(std::nullopt);
  watch->send(kService, ZRClassDMessageTypeWillUnpair, nameOnly.data());
  watch->send(kService, ZRClassDMessageTypeWillUnpair, full.data());
  run();

  ASSERT_EQ(delegate->unpairRequests.size(), 2u);
  const auto& empty = delegate->unpairRequests[0];
  EXPECT_EQ(empty.advertisedName, "");
  EXPECT_FALSE(empty.shouldObliterate || empty.shouldBrick || empty.shouldPreserveESim);
  EXPECT_FALSE(empty.pairingFailureCode);
  EXPECT_FALSE(empty.abortReason);
  const auto& given = delegate->unpairRequests[1];
  EXPECT_EQ(given.advertisedName, "Watch 1234");
  EXPECT_TRUE(given.shouldObliterate);
  EXPECT_FALSE(given.shouldBrick);
  EXPECT_TRUE(given.shouldPreserveESim);
  EXPECT_EQ(given.pairingFailureCode, 0) << "a failure code of 0 is a code, not none";
  EXPECT_EQ(given.abortReason, "user");
  EXPECT_THAT(delegate->unpairSenders, ::testing::Each(std::optional<Uuid>(watchUUID())));
  EXPECT_TRUE(delegate->allOnClientQueue);
  EXPECT_TRUE(received(kService, ZRClassDMessageTypeWillUnpair).empty()) << "no answer is sent here";
}

TEST_F(ClassDTest, WillUnpairFromAnotherDeviceIsDropped) {
  auto stranger = strangerPeer();
  auto link = makeLink();
  ZRPBDeviceWillUnpairRequest request;
  request.setAdvertisedName("Watch");
  request.setShouldObliterate(true);
  stranger->send(kService, ZRClassDMessageTypeWillUnpair, request.data());
  run();
  EXPECT_TRUE(delegate->unpairRequests.empty());

  watch->send(kService, ZRClassDMessageTypeWillUnpair, request.data());
  run();
  EXPECT_EQ(delegate->unpairRequests.size(), 1u);
}

// Records that do not decode are dropped: nothing reaches the delegate and nothing is
// answered, as if they never came.
TEST_F(ClassDTest, UndecodableIncomingRecordsAreDropped) {
  auto link = makeLink();
  ZRPBDeviceWillUnpairRequest unpair;
  unpair.setAdvertisedName("Watch");
  unpair.setShouldObliterate(true);
  ZRPBPingRequest ping;
  ping.setResponseRVXPriority(200);
  ping.setTimeout(30);
  ping.setPingType(4);
  const Data unpairBytes = unpair.data();
  const Data pingBytes = ping.data();
  struct Case {
    const char* name;
    std::uint16_t type;
    Data bytes;
  };
  const Case cases[] = {
      {"will-unpair without its name", ZRClassDMessageTypeWillUnpair, Data{0x10, 0x01}},
      {"will-unpair with no field at all", ZRClassDMessageTypeWillUnpair, Data{}},
      {"will-unpair cut off", ZRClassDMessageTypeWillUnpair, Data(unpairBytes.begin(), unpairBytes.end() - 1)},
      {"will-unpair ended by a stray end-group", ZRClassDMessageTypeWillUnpair, Data{0x0a, 0x00, 0x0c, 0x10, 0x01}},
      {"ping with no field at all", ZRClassDMessageTypePing, Data{}},
      {"ping without its type", ZRClassDMessageTypePing, Data(pingBytes.begin(), pingBytes.end() - 2)},
      {"migration completion cut off", ZRClassDMessageTypeWatchMigrationCompletion, Data{0x08}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string identifier = watch->send(kService, c.type, c.bytes);
    run();
    for (const auto& m : watch->received()) EXPECT_NE(m.inReplyTo, identifier) << "an undecodable ping was answered";
  }
  EXPECT_TRUE(delegate->unpairRequests.empty());
  EXPECT_TRUE(delegate->pingTypes.empty());
  EXPECT_TRUE(delegate->migrationStatuses.empty());

  // A whole record after them still gets through.
  watch->send(kService, ZRClassDMessageTypePing, ping.data());
  run();
  EXPECT_THAT(delegate->pingTypes, ::testing::ElementsAre(4));
}

TEST_F(ClassDTest, UndecodablePingAnswerIsAFailedPing) {
  auto link = makeLink();
  watch->setHandler(kService, ZRClassDMessageTypePing, Direction::Request,
                    [w = std::weak_ptr<PeerEndpoint>(watch)](const PeerEndpoint::Incoming& request) {
                      w.lock()->respond(request, Data{0x12, 0x00});  // payload only, no date
                    });
  std::vector<std::tuple<bool, double, double>> answers;
  link->sendPingRequestType(1, 300, 0, 30, watchUUID(),
                            [&](bool ok, double there, double back) { answers.emplace_back(ok, there, back); });
  run();
  clock.advance(31);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::make_tuple(false, 0.0, 0.0));
}

TEST_F(ClassDTest, PingFromAnotherDeviceIsNotAnswered) {
  auto stranger = strangerPeer();
  auto link = makeLink();
  ZRPBPingRequest ping;
  ping.setResponseRVXPriority(200);
  ping.setTimeout(30);
  ping.setPingType(4);
  ping.setPayload(Data(4000, 0x11));
  const std::string identifier = stranger->send(kService, ZRClassDMessageTypePing, ping.data());
  run();
  for (const auto& m : stranger->received()) EXPECT_NE(m.inReplyTo, identifier);
  EXPECT_TRUE(delegate->pingTypes.empty());

  watch->send(kService, ZRClassDMessageTypePing, ping.data());
  run();
  EXPECT_THAT(delegate->pingTypes, ::testing::ElementsAre(4));
}

}  // namespace
}  // namespace quellind::testing::class_d
