// The registry services of the simulated device, in process: a WristDevice (radio off)
// joined to the loopback link service, the phone's side played by RVXService objects, all
// on the virtual clock.
#include "tools/wrist-sim/registry/RegistryHandler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <tuple>

#include "daemons/registry/protocol/ZRPropertyPacking.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/messaging/Loopback.h"
#include "platform/messaging/RVXService.h"
#include "platform/registry/RegistryNames.h"
#include "tools/wrist-sim/WristDevice.h"

namespace wristsim {
namespace {

using namespace platform;
using namespace platform::messaging;
using namespace ::registry::protocol;
namespace names = platform::registry;
using platform::protobuf::Codable;
using ProtobufPtr = std::shared_ptr<RVXProtobuf>;

// What the phone's services heard, by service, type and direction.
class Phone : public RVXServiceDelegate {
 public:
  using Key = std::tuple<std::string, std::uint16_t, bool>;

  // Keeps the last outcome for each identifier. Tests read it with operator[], which inserts false
  // for an identifier never reported, so an EXPECT_TRUE fails both on a failed send and on a
  // missing report.
  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<Error>&) override {
    reports[identifier] = success;
  }
  void serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                                  const std::string& identifier, const Error&) override {
    responseTimeOuts.push_back(identifier);
  }

  // Asking for a list creates it empty, so a test may take the reference before anything has
  // arrived. Adding other keys to a std::map does not move this list, so the reference stays valid
  // and shows later messages. References to elements inside the vector do not survive a push_back.
  std::vector<ProtobufPtr>& heard(const std::string& service, std::uint16_t type, bool isResponse) {
    return messages[{service, type, isResponse}];
  }
  // The response to the request `identifier`, of any type.
  ProtobufPtr responseTo(const std::string& service, const std::string& identifier) {
    // Searches the response lists of one service whatever their type, because an answer can come
    // back under a type other than its request's, as the wrong-type test provokes. Null means no
    // such answer was recorded, which several tests use as their proof of silence. Only types that
    // open() registered can be found.
    for (auto& [key, list] : messages) {
      if (std::get<0>(key) != service || !std::get<2>(key)) continue;
      for (auto& p : list) {
        if (p->context().incomingResponseIdentifier == identifier) return p;
      }
    }
    return nullptr;
  }

  std::map<Key, std::vector<ProtobufPtr>> messages;
  std::map<std::string, bool> reports;
  std::vector<std::string> responseTimeOuts;
};

Data bytesOf(const Codable& record) {
  auto encoded = record.data();
  return Data(encoded.begin(), encoded.end());
}

class RegistryHandlerTest : public ::testing::Test {
 protected:
  // The order matters: the link learns of the device before the device dials, and the phone's
  // services open only once the device has reported itself paired. A failed ASSERT leaves SetUp
  // early and skips the test body, but TearDown still runs.
  void SetUp() override {
    // Part of a random UUID in the name keeps test processes running side by side out of each
    // other's state.
    dir_ = std::filesystem::temp_directory_path() / ("wrist-registry-" + Uuid::random().string().substr(0, 8));
    link_.engine()->addPairedDevice(uuid_, true, true);

    WristConfig config;
    config.stateDirectory = dir_;
    config.radio = false;
    config.identity.bluetoothUUID = uuid_;
    config.identity.name = "Test Watch";
    config.identity.osVersion = "9.4.1";
    config.identity.osBuild = "20T30";
    config.advertisedName = "TW-1234";
    // Each call makes a new channel pair, gives one end to the link engine and returns the other
    // to the device, so a further dial gets a fresh connection. The engine is captured by itself,
    // not through the fixture.
    config.dialer = [engine = link_.engine()]() -> Result<std::shared_ptr<FrameChannel>> {
      auto [wrist, engineSide] = makeLocalChannelPair();
      engine->addPeer(engineSide);
      return wrist;
    };
    auto handlers = std::make_shared<HandlerRegistry>();
    registerDefaultHandlers(*handlers);
    // The cast gives null for a handler of another class as well as for none at all, so the check
    // below covers both. One object has to serve both services: the tests read class C properties
    // and class D pings through this single pointer.
    registry_ = std::dynamic_pointer_cast<RegistryHandler>(handlers->find(kRegistryClassDService));
    ASSERT_NE(registry_, nullptr);
    ASSERT_EQ(handlers->find(kRegistryClassCService), handlers->find(kRegistryClassDService));
    device_ = WristDevice::create(config, handlers);
    // ready_ follows the paired flag of the latest state reported. It is read only after run(),
    // when the work queued by the start has been carried out.
    ASSERT_TRUE(device_->start([this](const DeviceState& state) { ready_ = state.paired; }).ok());
    run();
    ASSERT_TRUE(ready_);

    classD_ = open(kRegistryClassDService);
    classC_ = open(kRegistryClassCService);
  }

  // device_ is null when SetUp failed before creating it. The services go before the fixture
  // because their actions hold a raw this, and the run() afterwards lets queued work finish while
  // the state directory still exists.
  void TearDown() override {
    if (device_) device_->stop();
    classD_.reset();
    classC_.reset();
    run();
    std::filesystem::remove_all(dir_);
  }

  // The tests never sleep or wait on real time. open(), send() and command() all end here, so a
  // test can check the outcome on its next line; a direct call on registry_ does not drain the
  // queue.
  void run() { clock_.runUntilIdle(); }

  std::shared_ptr<RVXService> open(const std::string& name) {
    auto service = std::make_shared<RVXService>(name);
    // Seven types in two directions make 14 recording actions for each service. A message of a
    // type outside 1 to 7 leaves no trace in phone_, so a test using such a type has to look at
    // the device's side instead.
    for (std::uint16_t type = 1; type <= 7; ++type) {
      for (bool isResponse : {false, true}) {
        // Name, type and direction are copied because the action outlives the loop that made it; a
        // reference would dangle by the time a message arrives.
        auto action = [this, name, type, isResponse](const ProtobufPtr& p) {
          phone_->heard(name, type, isResponse).push_back(p);
        };
        if (isResponse) {
          service->setProtobufActionForIncomingResponsesOfType(action, type);
        } else {
          service->setProtobufActionForIncomingRequestsOfType(action, type);
        }
      }
    }
    service->addDelegate(phone_, queue_);
    run();
    return service;
  }

  // Sends a record (or raw bytes) from the phone; a request expects an answer unless said.
  std::string send(RVXService& service, std::uint16_t type, Data payload, bool expectsResponse = true,
                   const std::string& inReplyTo = "") {
    // The wait for an answer is 30 seconds of virtual time. A test that wants the timeout has to
    // advance the clock past it, as the silent-answer test does with 31.
    Dictionary options{{RVXSendMessageOptionTimeoutKey, Value(30.0)}};
    if (expectsResponse) options.set(RVXSendMessageOptionExpectsPeerResponseKey, Value(true));
    // A reply needs both marks: the identifier it answers in the options, and the response flag on
    // the protobuf itself. Both are derived from inReplyTo, so they cannot disagree.
    if (!inReplyTo.empty()) options.set(RVXSendMessageOptionPeerResponseIdentifierKey, Value(inReplyTo));
    auto sent = service.sendProtobuf(RVXProtobuf(std::move(payload), type, !inReplyTo.empty()),
                                     {RVXDefaultPairedDevice}, 300, options);
    // The text after << is evaluated only when the check fails, so error() is not called on a
    // successful send. EXPECT does not leave the function, which is why the return below still has
    // to cover a failed send.
    EXPECT_TRUE(sent.ok()) << sent.error().description();
    run();
    return sent.ok() ? *sent : std::string();
  }

  // The identifier at the end of an "ok sent ... <identifier>" answer.
  static std::string sentIdentifier(const std::string& answer) {
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test; the same idiom is used throughout the tests. The identifier is whatever follows the
    // last space: "ok sent x abc" gives "abc".
    EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    return answer.substr(answer.rfind(' ') + 1);
  }

  std::string command(const std::string& line) {
    // The answer is taken before the queue is drained, so it tells what the device did with the
    // command, not what the phone received. What the phone heard can be checked once this helper
    // returns.
    std::string answer = device_->command(line);
    run();
    return answer;
  }

  ZRPropertyDictionary unpackResponse(const ProtobufPtr& response) {
    // Decoding gives null for bytes that do not read as the record. The failure is noted and an
    // empty dictionary returned, so the caller's comparison fails too instead of the test crashing
    // on a null pointer.
    auto record = Codable::initWithData<ZRPBPropertyResponse>(response->data());
    EXPECT_NE(record, nullptr);
    return record ? ZRPropertyPacking::unpackProperties(record->properties()) : ZRPropertyDictionary{};
  }

  // Declared first, so it is constructed before the queue, the link and the device and destroyed
  // after them. Keep it above whatever schedules work on it.
  dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<dispatch::Queue> queue_ = dispatch::Queue::serial("test.phone");
  LoopbackLink link_;
  Uuid uuid_ = Uuid::random();
  std::filesystem::path dir_;
  bool ready_ = false;
  std::shared_ptr<RegistryHandler> registry_;
  std::shared_ptr<WristDevice> device_;
  std::shared_ptr<Phone> phone_ = std::make_shared<Phone>();
  std::shared_ptr<RVXService> classD_, classC_;
};

TEST_F(RegistryHandlerTest, APingGetsAResponseRecordStampedWithTheDevicesClockAndAsLongAsTheRequest) {
  // The first round leaves the payload unset and the second fills it with 100 bytes, so the length
  // rule is checked for a ping with and without a payload.
  for (std::size_t filler : {std::size_t{0}, std::size_t{100}}) {
    SCOPED_TRACE(filler);
    ZRPBPingRequest ping;
    ping.setResponseRVXPriority(250);
    ping.setTimeout(30);
    ping.setPingType(7);
    if (filler) ping.setPayload(Data(filler, 0x5A));
    std::string identifier = send(*classD_, kClassDPing, bytesOf(ping));

    EXPECT_TRUE(phone_->reports[identifier]);
    auto answer = phone_->responseTo(kRegistryClassDService, identifier);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->type(), kClassDPing);
    auto response = Codable::initWithData<ZRPBPingResponse>(answer->data());
    ASSERT_NE(response, nullptr);
    // Equality holds because time is virtual: the clock has not been advanced between the device's
    // stamp and this reading.
    EXPECT_DOUBLE_EQ(response->responseDate(), Date::now().secondsSinceReferenceDate);
    // A ping that encodes to n bytes must be answered with n to n + 3 bytes.
    EXPECT_GE(answer->data().size(), ping.data().size());
    EXPECT_LE(answer->data().size(), ping.data().size() + 3);  // the filler's tag and length
    EXPECT_GE(answer->data().size(), filler);
  }
  // Both rounds are kept in order, so index 1 is the ping that carried the payload, and its other
  // fields must have come through beside it.
  auto seen = registry_->pingRequests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].pingType(), 7);
  EXPECT_EQ(seen[1].responseRVXPriority(), 250);
}

TEST_F(RegistryHandlerTest, APropertyRequestGetsTheIdentityAndWhatWasSet) {
  // Everything after the property's name is its value, spaces included. Without a prefix the value
  // is a string, while "int:9" below becomes a 64-bit number, as the expected dictionary shows.
  EXPECT_EQ(command("set-property color space grey").rfind("ok stored and sent color ", 0), 0u);
  EXPECT_EQ(command("set-property maxPairingCompatibilityVersion int:9").rfind("ok stored and sent", 0), 0u);
  EXPECT_EQ(command("set-property systemBuildVersion 20T31").rfind("ok stored and sent", 0), 0u);

  std::string identifier = send(*classC_, kClassCProperty, bytesOf(ZRPBPropertyRequest{}));
  auto answer = phone_->responseTo(kRegistryClassCService, identifier);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->type(), kClassCProperty);
  // The comparison is exact, so a property too many fails as surely as one missing: six from the
  // identity and two added by command make eight. The build version set by command replaces the
  // configured 20T30 without adding an entry. The expected UDID comes from an Identity with only
  // the UUID filled in, so the name and versions must not affect it.
  ZRPropertyDictionary expected{
      {names::ZRDevicePropertyName, ZRPropertyValue("Test Watch")},
      {names::ZRDevicePropertyAdvertisedName, ZRPropertyValue("TW-1234")},
      {names::ZRDevicePropertySystemName, ZRPropertyValue("Wrist OS")},
      {names::ZRDevicePropertySystemVersion, ZRPropertyValue("9.4.1")},
      {names::ZRDevicePropertySystemBuildVersion, ZRPropertyValue("20T31")},  // what was set wins
      {names::ZRDevicePropertyUDID, ZRPropertyValue(wristsim::Identity{uuid_, "", "", ""}.udid())},
      {"color", ZRPropertyValue("space grey")},
      {names::ZRDevicePropertyMaxPairingCompatibilityVersion, ZRPropertyValue(ZRPropertyNumber::int64(9))},
  };
  EXPECT_EQ(unpackResponse(answer), expected);
}

TEST_F(RegistryHandlerTest, SetPropertyPushesAPartialUpdateAndPushPropertiesSendsThemAll) {
  command("set-property color bool:true");
  // This reference keeps following the list: it holds one message now and two after
  // push-properties below.
  auto& updates = phone_->heard(kRegistryClassCService, kClassCPropertiesChanged, false);
  ASSERT_EQ(updates.size(), 1u);
  auto partial = Codable::initWithData<ZRPBPropertiesChanged>(updates[0]->data());
  ASSERT_NE(partial, nullptr);
  // A partial update carries just the property that changed; the flag tells the receiver to merge
  // it instead of dropping the rest.
  EXPECT_FALSE(partial->thisIsAllOfThem());
  EXPECT_EQ(ZRPropertyPacking::unpackProperties(partial->properties()),
            (ZRPropertyDictionary{{"color", ZRPropertyValue(ZRPropertyNumber::boolean(true))}}));

  command("push-properties");
  ASSERT_EQ(updates.size(), 2u);
  auto all = Codable::initWithData<ZRPBPropertiesChanged>(updates[1]->data());
  ASSERT_NE(all, nullptr);
  EXPECT_TRUE(all->thisIsAllOfThem());
  EXPECT_EQ(ZRPropertyPacking::unpackProperties(all->properties()), registry_->properties());
  EXPECT_EQ(registry_->properties().size(), 7u);  // the identity's six and the one set
}

TEST_F(RegistryHandlerTest, ThePhonesPropertyUpdatesAreRecordedFullOnesReplacingPartialOnesMerging) {
  auto update = [&](const ZRPropertyDictionary& properties, bool all) {
    send(*classC_, kClassCPropertiesChanged, bytesOf(*ZRPropertyPacking::packProperties(properties, all)),
         /*expectsResponse=*/false);
  };
  // The full set leaves name=Phone and version=4. The partial one then changes version to 5 and
  // leaves name alone, so two entries remain.
  update({{"name", ZRPropertyValue("Phone")}, {"version", ZRPropertyValue(ZRPropertyNumber::int32(4))}}, true);
  update({{"version", ZRPropertyValue(ZRPropertyNumber::int32(5))}, {"gone", ZRPropertyValue(nullptr)}}, false);
  EXPECT_EQ(registry_->phoneProperties(), (ZRPropertyDictionary{{"name", ZRPropertyValue("Phone")},
                                                                {"version", ZRPropertyValue(ZRPropertyNumber::int32(5))}}));
  EXPECT_EQ(command("properties phone"), "ok name=" + ZRPropertyValue("Phone").description() +
                                             "; version=" + ZRPropertyValue(ZRPropertyNumber::int32(5)).description());

  // A full set replaces what was known: name and version both disappear although this update does
  // not mention them.
  update({{"other", ZRPropertyValue("x")}}, true);
  EXPECT_EQ(registry_->phoneProperties(), (ZRPropertyDictionary{{"other", ZRPropertyValue("x")}}));

  // The handler keeps each update as it came, besides the merged result, so the flags and contents
  // can be checked one by one.
  auto updates = registry_->propertyUpdates();
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_TRUE(updates[0].thisIsAllOfThem);
  EXPECT_FALSE(updates[1].thisIsAllOfThem);
  // A property without a value does not come through, as on the phone.
  EXPECT_EQ(updates[1].properties.count("gone"), 0u);
  EXPECT_EQ(registry_->undecodable(), 0u);
}

TEST_F(RegistryHandlerTest, ThePhonesFirstFullSetSincePairingIsAnsweredWithTheDevicesFullSet) {
  auto update = [&](const ZRPropertyDictionary& properties, bool all) {
    send(*classC_, kClassCPropertiesChanged, bytesOf(*ZRPropertyPacking::packProperties(properties, all)),
         /*expectsResponse=*/false);
  };
  auto& sent = phone_->heard(kRegistryClassCService, kClassCPropertiesChanged, false);
  // A partial update neither triggers the answer nor uses it up: the full set that follows still
  // counts as the first.
  update({{"version", ZRPropertyValue(ZRPropertyNumber::int32(5))}}, false);
  EXPECT_TRUE(sent.empty());

  update({{"name", ZRPropertyValue("Phone")}}, true);
  ASSERT_EQ(sent.size(), 1u);
  auto answer = Codable::initWithData<ZRPBPropertiesChanged>(sent[0]->data());
  ASSERT_NE(answer, nullptr);
  EXPECT_TRUE(answer->thisIsAllOfThem());
  EXPECT_EQ(ZRPropertyPacking::unpackProperties(answer->properties()), registry_->properties());

  update({{"name", ZRPropertyValue("Phone again")}}, true);
  EXPECT_EQ(sent.size(), 1u) << "a later full set of the same pairing is only recorded";
  // The handler is told directly that the pairing ended and began again, while the link stays up.
  // This is what makes the next full set count as a first one.
  registry_->pairingChanged(false);
  registry_->pairingChanged(true);
  update({{"name", ZRPropertyValue("Phone")}}, true);
  EXPECT_EQ(sent.size(), 2u) << "a new pairing is answered again";
}

// A held exchange: the phone's first full set is recorded but its answer waits for the
// release, which sends it once; a later full set of the same pairing is not answered, and
// a new pairing drops an answer still held for the old one.
TEST_F(RegistryHandlerTest, AHeldExchangeAnswersThePhonesFullSetOnlyOnRelease) {
  auto update = [&](const std::string& name) {
    send(*classC_, kClassCPropertiesChanged,
         bytesOf(*ZRPropertyPacking::packProperties({{"name", ZRPropertyValue(name)}}, true)), /*expectsResponse=*/false);
  };
  auto& sent = phone_->heard(kRegistryClassCService, kClassCPropertiesChanged, false);
  // Releasing with nothing held is not an error; it only reports that there was nothing to send.
  EXPECT_EQ(command("exchange release"), "ok exchange released, nothing was waiting");
  EXPECT_EQ(command("exchange hold"), "ok exchange hold");
  update("Phone");
  EXPECT_TRUE(sent.empty());
  // Holding delays only the answer. The phone's properties are taken in at once.
  EXPECT_EQ(registry_->phoneProperties(), (ZRPropertyDictionary{{"name", ZRPropertyValue("Phone")}}));
  EXPECT_EQ(command("exchange status"), "ok exchange=held waiting=yes answered=no");
  // A second full set during the hold must not queue a second answer: the release below sends
  // exactly one.
  update("Phone again");
  EXPECT_TRUE(sent.empty());

  const std::string released = command("exchange release");
  EXPECT_EQ(released.rfind("ok exchange released, answered ", 0), 0u) << released;
  ASSERT_EQ(sent.size(), 1u);
  auto answer = Codable::initWithData<ZRPBPropertiesChanged>(sent[0]->data());
  ASSERT_NE(answer, nullptr);
  EXPECT_TRUE(answer->thisIsAllOfThem());
  EXPECT_EQ(ZRPropertyPacking::unpackProperties(answer->properties()), registry_->properties());
  EXPECT_EQ(command("exchange status"), "ok exchange=normal waiting=no answered=yes");
  EXPECT_EQ(command("exchange release"), "ok exchange released, nothing was waiting");
  EXPECT_EQ(sent.size(), 1u);

  // The pairing is renewed first, otherwise the phone's set would not count as a first one and
  // nothing would be waiting. Ending the pairing then drops the waiting answer, so the release
  // finds nothing and the count stays at 1.
  command("exchange hold");
  registry_->pairingChanged(false);
  registry_->pairingChanged(true);
  update("Phone");
  registry_->pairingChanged(false);
  EXPECT_EQ(command("exchange release"), "ok exchange released, nothing was waiting");
  EXPECT_EQ(sent.size(), 1u);
  // A word the command does not know is refused with an error.
  EXPECT_EQ(command("exchange later").rfind("error ", 0), 0u);
}

TEST_F(RegistryHandlerTest, AWillUnpairRequestReachesThePhoneOnCommandAndItsAnswerIsRecorded) {
  // The reason takes the rest of the line, spaces included, so it has to come last in the command.
  std::string identifier = sentIdentifier(command("will-unpair obliterate code 0 reason the user gave up"));
  auto& requests = phone_->heard(kRegistryClassDService, kClassDWillUnpair, false);
  ASSERT_EQ(requests.size(), 1u);
  auto request = Codable::initWithData<ZRPBDeviceWillUnpairRequest>(requests[0]->data());
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->advertisedName(), "TW-1234");
  EXPECT_TRUE(request->hasShouldObliterate() && request->shouldObliterate());
  // Brick was not asked for, yet the field is present and false, which is different from a field
  // left out.
  EXPECT_TRUE(request->hasShouldBrick() && !request->shouldBrick());
  EXPECT_TRUE(request->hasPairingFailureCode());  // code 0 is a code, not its absence
  EXPECT_EQ(request->pairingFailureCode(), 0);
  EXPECT_EQ(request->abortReason(), "the user gave up");

  // The reply quotes the response identifier from the request's context. The handler must trace it
  // back to the identifier the command printed, which is what the next check compares.
  send(*classD_, kClassDWillUnpair, bytesOf(ZRPBDeviceWillUnpairResponse{}), false,
       requests[0]->context().outgoingResponseIdentifier);
  EXPECT_EQ(registry_->willUnpairAnswers(), std::vector<std::string>{identifier});
}

TEST_F(RegistryHandlerTest, APhoneInitiatedUnpairIsAcknowledged) {
  ZRPBDeviceWillUnpairRequest request;
  request.setAdvertisedName("TW-1234");
  request.setShouldObliterate(true);
  // The phone's unpair step waits for the answer without asking for one.
  std::string identifier = send(*classD_, kClassDWillUnpair, bytesOf(request), /*expectsResponse=*/false);
  auto answer = phone_->responseTo(kRegistryClassDService, identifier);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->type(), kClassDWillUnpair);
  // The acknowledgement has no content; its arrival under the right type and identifier is the
  // whole message.
  EXPECT_TRUE(answer->data().empty());
  ASSERT_EQ(registry_->willUnpairRequests().size(), 1u);
  EXPECT_TRUE(registry_->willUnpairRequests()[0].isEqual(request));
}

TEST_F(RegistryHandlerTest, MigrationCompletionAndPairingModeGoBothWays) {
  command("migration-complete 3");
  auto& completions = phone_->heard(kRegistryClassDService, kClassDWatchMigrationCompletion, false);
  ASSERT_EQ(completions.size(), 1u);
  auto completion = Codable::initWithData<ZRPBWatchMigrationCompletionRequest>(completions[0]->data());
  ASSERT_NE(completion, nullptr);
  EXPECT_EQ(completion->status(), 3);

  ZRPBWatchMigrationCompletionRequest fromPhone;
  fromPhone.setStatus(0);
  std::string sent = send(*classD_, kClassDWatchMigrationCompletion, bytesOf(fromPhone), false);
  EXPECT_EQ(registry_->migrationCompletions(), std::vector<std::int32_t>{0});
  // A migration completion sent without asking for an answer gets none, unlike the will-unpair
  // request, which is answered even then.
  EXPECT_EQ(phone_->responseTo(kRegistryClassDService, sent), nullptr);

  ZRPBPairingModeRequest mode;
  mode.setPairingMode(4);
  mode.setPhonePairingProtocolVersionMax(9);
  mode.setWatchPairingProtocolVersion(-1);
  mode.setPhonePairingProtocolVersionMin(3);
  // The same record goes out twice and differs only in whether an answer is expected. Just the
  // second is answered, but both are recorded, hence the two requests counted below.
  std::string unanswered = send(*classD_, kClassDPairingMode, bytesOf(mode), /*expectsResponse=*/false);
  EXPECT_EQ(phone_->responseTo(kRegistryClassDService, unanswered), nullptr);
  std::string answered = send(*classD_, kClassDPairingMode, bytesOf(mode), /*expectsResponse=*/true);
  auto answer = phone_->responseTo(kRegistryClassDService, answered);
  ASSERT_NE(answer, nullptr);
  auto response = Codable::initWithData<ZRPBPairingModeResponse>(answer->data());
  ASSERT_NE(response, nullptr);
  EXPECT_TRUE(response->success());
  ASSERT_EQ(registry_->pairingModeRequests().size(), 2u);
  EXPECT_TRUE(registry_->pairingModeRequests()[0].isEqual(mode));

  command("pairing-mode 3");
  auto& fromDevice = phone_->heard(kRegistryClassDService, kClassDPairingMode, false);
  ASSERT_EQ(fromDevice.size(), 1u);
  EXPECT_EQ(Codable::initWithData<ZRPBPairingModeRequest>(fromDevice[0]->data())->pairingMode(), 3);
}

TEST_F(RegistryHandlerTest, GarbageAnswersDecodeAsErrorsOnThePhone) {
  EXPECT_EQ(command("answer garbage"), "ok answer garbage all services");
  ZRPBPingRequest ping;
  ping.setTimeout(30);
  auto pingAnswer = phone_->responseTo(kRegistryClassDService, send(*classD_, kClassDPing, bytesOf(ping)));
  auto propertyAnswer =
      phone_->responseTo(kRegistryClassCService, send(*classC_, kClassCProperty, bytesOf(ZRPBPropertyRequest{})));
  ASSERT_NE(pingAnswer, nullptr);
  ASSERT_NE(propertyAnswer, nullptr);
  // The garbage replaces the payload only; the answer still finds its request by identifier.
  EXPECT_EQ(pingAnswer->data(), kGarbageAnswer);
  EXPECT_EQ(Codable::initWithData<ZRPBPingResponse>(pingAnswer->data()), nullptr);
  EXPECT_EQ(Codable::initWithData<ZRPBPropertyResponse>(propertyAnswer->data()), nullptr);
  // These two answers are not exchanged in this test. Decoding the constant directly shows that
  // the same bytes are unreadable for them as well.
  EXPECT_EQ(Codable::initWithData<ZRPBDeviceWillUnpairResponse>(kGarbageAnswer), nullptr);
  EXPECT_EQ(Codable::initWithData<ZRPBPairingModeResponse>(kGarbageAnswer), nullptr);
  EXPECT_NE(device_->state().description().find("answers=all: garbage"), std::string::npos);
}

TEST_F(RegistryHandlerTest, WrongTypeAndSilentAnswersAreScopedToTheirService) {
  // Each command names one service, so the two faults are active together without touching each
  // other.
  command(std::string("answer wrong-type ") + kRegistryClassDService);
  command(std::string("answer silent ") + kRegistryClassCService);
  ZRPBPingRequest ping;
  ping.setTimeout(30);
  std::string pinged = send(*classD_, kClassDPing, bytesOf(ping));
  std::string asked = send(*classC_, kClassCProperty, bytesOf(ZRPBPropertyRequest{}));

  auto mislabelled = phone_->responseTo(kRegistryClassDService, pinged);
  ASSERT_NE(mislabelled, nullptr);
  // The answer arrives under the next type number, so it is found by identifier while the list of
  // ping responses stays empty.
  EXPECT_EQ(mislabelled->type(), kClassDPing + 1);
  EXPECT_TRUE(phone_->heard(kRegistryClassDService, kClassDPing, true).empty());

  EXPECT_TRUE(phone_->reports[asked]);  // acknowledged, never answered
  EXPECT_EQ(phone_->responseTo(kRegistryClassCService, asked), nullptr);
  // One second past the 30-second limit. Only the unanswered request may time out: the mislabelled
  // answer was enough to end the wait for the ping, so its identifier must not appear in the list.
  clock_.advance(31);
  EXPECT_EQ(phone_->responseTimeOuts, std::vector<std::string>{asked});

  // Back to normal, service by service and then for all.
  command(std::string("answer normal ") + kRegistryClassCService);
  std::string again = send(*classC_, kClassCProperty, bytesOf(ZRPBPropertyRequest{}));
  EXPECT_NE(phone_->responseTo(kRegistryClassCService, again), nullptr);
  // Setting one service back leaves an entry that says normal, beside the other service's fault.
  // Only the command without a service clears the whole list, which then reads "none".
  EXPECT_EQ(device_->answers()->description(), std::string(kRegistryClassDService) + ": wrong-type; " +
                                                   kRegistryClassCService + ": normal");
  command("answer normal");
  EXPECT_EQ(device_->answers()->description(), "none");
}

TEST_F(RegistryHandlerTest, UndecodableOrUnknownMessagesFromThePhoneAreCountedAndSurvived) {
  send(*classC_, kClassCPropertiesChanged, kGarbageAnswer, false);
  send(*classD_, kClassDWillUnpair, kGarbageAnswer, false);
  send(*classD_, 9, Data{1, 2, 3}, false);
  // Three bad messages but a count of two: the two that failed to decode are counted, while the
  // one of unknown type 9 is not.
  EXPECT_EQ(registry_->undecodable(), 2u);
  // Used as far as it was read, as the phone does with what it gets.
  ASSERT_EQ(registry_->propertyUpdates().size(), 1u);
  EXPECT_TRUE(registry_->propertyUpdates()[0].properties.empty());

  // An ordinary ping afterwards shows that the handler still answers after all three.
  ZRPBPingRequest ping;
  ping.setTimeout(30);
  EXPECT_NE(phone_->responseTo(kRegistryClassDService, send(*classD_, kClassDPing, bytesOf(ping))), nullptr);
}

TEST_F(RegistryHandlerTest, ThePhonesAnswerToAPropertyRequestIsRecorded) {
  std::string identifier = sentIdentifier(command("request-properties"));
  auto& requests = phone_->heard(kRegistryClassCService, kClassCProperty, false);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0]->context().expectsPeerResponse);

  ZRPBPropertyResponse response;
  // packProperties builds a properties-changed record. Only its list of properties is taken over
  // into the response.
  response.setProperties(
      ZRPropertyPacking::packProperties({{"name", ZRPropertyValue("Phone")}}, true)->properties());
  send(*classC_, kClassCProperty, bytesOf(response), false, requests[0]->context().outgoingResponseIdentifier);
  // The answer is matched to the identifier the command printed, and its properties end up in the
  // same phoneProperties() that the phone's updates feed.
  EXPECT_EQ(registry_->propertyAnswers(), std::vector<std::string>{identifier});
  EXPECT_EQ(registry_->phoneProperties(), (ZRPropertyDictionary{{"name", ZRPropertyValue("Phone")}}));
}

TEST_F(RegistryHandlerTest, CommandsWhileTheLinkIsDownStoreButSendNothing) {
  command("disconnect");
  // A property has a value worth keeping without a link, so the command succeeds and says that
  // nothing was sent. A will-unpair is only a message, so without a link it is an error.
  EXPECT_EQ(command("set-property color red"), "ok stored color (not sent: the link is down)");
  EXPECT_EQ(command("will-unpair"), "error the link is down");
  EXPECT_EQ(registry_->properties().at("color"), ZRPropertyValue("red"));
}

}  // namespace
}  // namespace wristsim
