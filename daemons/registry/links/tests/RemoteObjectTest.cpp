#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "daemons/registry/links/tests/LinkTestSupport.h"
#include "platform/log/CaptureSink.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/messaging/RVXService.h"

namespace quellind::testing::remote_object {
namespace {

using ::testing::ElementsAre;
using platform::Error;
using platform::messaging::kRVXVersionAbsent;
using Direction = PeerEndpoint::Direction;

constexpr const char* kService = kZRRemoteObjectClassDServiceName;

// A link whose handlers record what they get: requests of type 7, responses of type 8 with
// an action, responses of type 9 matched only.
class TestLink final : public ZRRemoteObject {
 public:
  static std::shared_ptr<TestLink> make(ZRAlwaysConnected always, QueuePtr client,
                                        const std::shared_ptr<RecordingDelegate>& delegate) {
    auto link = std::make_shared<TestLink>(Private{}, always, std::move(client), delegate);
    link->start();
    return link;
  }
  TestLink(Private p, ZRAlwaysConnected always, QueuePtr client, const std::shared_ptr<RecordingDelegate>& delegate)
      : ZRRemoteObject(p, kService, always, std::move(client), std::shared_ptr<ZRRemoteObjectDelegate>(delegate)),
        recorder_(delegate) {}

  void onRequest(const ZRRemoteObjectMessagePtr& message) {
    recorder_->events.push_back("request:" + platform::stringFromData(message->protobuf()->data()));
  }
  void onResponseAction(const ZRRemoteObjectMessagePtr&) { recorder_->events.push_back("action"); }

  bool fromDefaultPairedDevice(const ZRRemoteObjectMessage& message) const { return isFromDefaultPairedDevice(message); }

 protected:
  void registerProtobufHandlers() override {
    setProtobufActionForIncomingRequestsOfType("onRequest:", &TestLink::onRequest, 7);
    setProtobufActionForIncomingResponsesOfType("onResponseAction:", &TestLink::onResponseAction, 8);
    setProtobufActionForIncomingResponsesOfType<TestLink>(nullptr, nullptr, 9);
  }

 private:
  std::shared_ptr<RecordingDelegate> recorder_;
};

struct Outcome {
  int reports = 0;
  std::optional<Error> error;
  int responses = 0;
  ZRRemoteObjectMessagePtr response;
  bool onClientQueue = true;
};

class RemoteObjectTest : public LinkTest {
 protected:
  std::shared_ptr<TestLink> makeLink(ZRAlwaysConnected always = ZRAlwaysConnected::No) {
    auto link = TestLink::make(always, client, delegate);
    run();
    return link;
  }

  std::shared_ptr<TestLink> availableLink() {
    auto link = makeLink();
    link->setDisconnected(false);
    run();
    return link;
  }

  std::shared_ptr<Outcome> send(ZRRemoteObject& link, std::uint16_t type, ZRSendOptions options,
                                std::optional<Uuid> to = std::nullopt, Data payload = {0xAA}) {
    auto outcome = std::make_shared<Outcome>();
    auto queue = client;
    link.sendRequest(
        RawRecord(std::move(payload)), type, options, to.value_or(watchUUID()),
        [outcome, queue](const std::optional<Error>& error) {
          outcome->reports++;
          outcome->error = error;
          if (!queue->isCurrent()) outcome->onClientQueue = false;
        },
        [outcome, queue](const ZRRemoteObjectMessagePtr& message) {
          outcome->responses++;
          outcome->response = message;
          if (!queue->isCurrent()) outcome->onClientQueue = false;
        });
    return outcome;
  }

  void reevaluate(ZRRemoteObject& link) {
    link.rvxQueue()->async([&link] {
      auto service = link.service();
      link.serviceDevicesChanged(service, service->devices());
    });
    run();
  }
};

ZRSendOptions withResponseTimeout(double seconds) {
  ZRSendOptions options;
  options.responseTimeout = seconds;
  return options;
}

TEST_F(RemoteObjectTest, ResponseIsMatchedToItsRequestAndEachCallbackRunsOnce) {
  auto link = availableLink();
  watch->setHandler(kService, 9, Direction::Request,
                    [w = std::weak_ptr<PeerEndpoint>(watch)](const PeerEndpoint::Incoming& request) {
                      w.lock()->respond(request, {0x01, 0x02});
                    });

  auto outcome = send(*link, 9, withResponseTimeout(30));
  run();

  EXPECT_EQ(outcome->reports, 1);
  EXPECT_FALSE(outcome->error);
  ASSERT_EQ(outcome->responses, 1);
  ASSERT_TRUE(outcome->response);
  EXPECT_EQ(outcome->response->protobuf()->data(), (Data{0x01, 0x02}));
  EXPECT_TRUE(outcome->response->protobuf()->isResponse());
  EXPECT_EQ(outcome->response->rvxBTUUID(), watchUUID());
  EXPECT_TRUE(outcome->onClientQueue);
  auto requests = received(kService, 9);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].payload, (Data{0xAA}));
  EXPECT_EQ(requests[0].priority, 300);

  // Neither the response timer nor the delivery time-out may answer a second time.
  clock.advance(31);
  clock.advance(platform::messaging::RVXMaxMessageTimeout + 1);
  EXPECT_EQ(outcome->reports, 1);
  EXPECT_EQ(outcome->responses, 1);
}

TEST_F(RemoteObjectTest, ResponseOfATypeWithAnActionRunsTheCallbackFirst) {
  auto link = availableLink();
  watch->setHandler(kService, 8, Direction::Request,
                    [w = std::weak_ptr<PeerEndpoint>(watch)](const PeerEndpoint::Incoming& request) {
                      w.lock()->respond(request, {});
                    });
  delegate->events.clear();
  auto events = delegate;
  link->sendRequest(RawRecord(), 8, ZRSendOptions{}, watchUUID(), nullptr,
                    [events](const ZRRemoteObjectMessagePtr& m) { events->events.push_back(m ? "callback" : "none"); });
  run();
  EXPECT_THAT(delegate->events, ElementsAre("callback", "action"));
}

TEST_F(RemoteObjectTest, ResponseTimeOutAnswersOnceAndALateResponseIsIgnored) {
  auto link = availableLink();
  std::vector<PeerEndpoint::Incoming> unanswered;
  watch->setHandler(kService, 9, Direction::Request,
                    [&unanswered](const PeerEndpoint::Incoming& request) { unanswered.push_back(request); });

  auto outcome = send(*link, 9, withResponseTimeout(30));
  run();
  EXPECT_EQ(outcome->reports, 1);
  ASSERT_EQ(unanswered.size(), 1u);

  clock.advance(29.9);
  EXPECT_EQ(outcome->responses, 0) << "the persistent timer fired early";
  clock.advance(0.2);
  EXPECT_EQ(outcome->responses, 1);
  EXPECT_FALSE(outcome->response);
  EXPECT_TRUE(outcome->onClientQueue);

  watch->respond(unanswered[0], {0x05});
  run();
  EXPECT_EQ(outcome->responses, 1);
}

TEST_F(RemoteObjectTest, FailedSendsAnswerBothCallbacksOnceOnTheClientQueue) {
  struct Case {
    const char* name;
    bool unknownDevice;
    std::optional<double> timeout;
    bool dropAtPeer;
    const char* domain;
    std::int64_t code;
  };
  const Case cases[] = {
      {"no device for the UUID", true, std::nullopt, false, kZRRemoteObjectNoDefaultPairedDeviceErrorDomain, 2},
      {"refused by the service", false, -1.0, false, platform::messaging::kRVXErrorDomain,
       platform::messaging::kRVXErrorInvalidArgument},
      {"reported failed later", false, 20.0, true, platform::messaging::kRVXErrorDomain,
       platform::messaging::kRVXErrorTimedOut},
  };
  auto link = availableLink();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    watch->setDelivery(c.dropAtPeer ? PeerEndpoint::Delivery::Drop : PeerEndpoint::Delivery::Acknowledge);
    ZRSendOptions options = withResponseTimeout(600);
    options.timeout = c.timeout;
    auto outcome = send(*link, 9, options, c.unknownDevice ? std::optional<Uuid>(Uuid::random()) : std::nullopt);
    run();
    clock.advance(25);
    ASSERT_EQ(outcome->reports, 1);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain(), c.domain);
    EXPECT_EQ(outcome->error->code(), c.code);
    EXPECT_EQ(outcome->responses, 1);
    EXPECT_FALSE(outcome->response);
    EXPECT_TRUE(outcome->onClientQueue);
    clock.advance(600);
    EXPECT_EQ(outcome->responses, 1) << "the response timer of a failed send fired as well";
  }
}

TEST_F(RemoteObjectTest, TimeOutsOfTenSecondsOrLessAreFireAndForget) {
  // A fire-and-forget send is reported once it is written to the device's link; any other
  // waits for the device's acknowledgement, which a holding peer never gives.
  struct Case {
    std::optional<double> timeout;
    bool fireAndForget;
  };
  const Case cases[] = {{10.0, true}, {5.0, true}, {10.5, false}, {std::nullopt, false}};
  auto link = availableLink();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout ? std::to_string(*c.timeout) : "none");
    watch->setDelivery(PeerEndpoint::Delivery::Hold);
    ZRSendOptions options;
    options.timeout = c.timeout;
    auto outcome = send(*link, 9, options);
    run();
    EXPECT_EQ(outcome->reports == 1, c.fireAndForget);
    watch->setDelivery(PeerEndpoint::Delivery::Acknowledge);
    watch->releaseHeld();
    run();
    EXPECT_EQ(outcome->reports, 1);
  }
}

TEST_F(RemoteObjectTest, InvalidationAnswersPendingSendsAndLaterSendsFindNoDevice) {
  auto link = availableLink();
  watch->setDelivery(PeerEndpoint::Delivery::Hold);
  auto first = send(*link, 9, ZRSendOptions{});
  auto second = send(*link, 9, withResponseTimeout(30));
  run();
  ASSERT_EQ(first->reports + second->reports, 0);

  link->invalidate();
  run();
  for (const auto& outcome : {first, second}) {
    EXPECT_EQ(outcome->reports, 1);
    ASSERT_TRUE(outcome->error);
    EXPECT_TRUE(outcome->error->is(kZRRemoteObjectInvalidatedErrorDomain, 567));
    EXPECT_EQ(outcome->error->localizedDescription(), "ZRRemoteObject invalidated");
    EXPECT_EQ(outcome->responses, 1);
    EXPECT_FALSE(outcome->response);
  }
  EXPECT_FALSE(link->service());

  watch->releaseHeld();
  clock.advance(31);
  EXPECT_EQ(first->reports, 1);
  EXPECT_EQ(second->responses, 1);

  auto later = send(*link, 9, ZRSendOptions{});
  run();
  ASSERT_TRUE(later->error);
  EXPECT_TRUE(later->error->is(kZRRemoteObjectNoDefaultPairedDeviceErrorDomain, 2));
  EXPECT_EQ(later->responses, 1);
}

TEST_F(RemoteObjectTest, DroppingTheLinkAnswersItsPendingCallbacks) {
  auto link = availableLink();
  watch->setDelivery(PeerEndpoint::Delivery::Hold);
  auto pending = send(*link, 9, ZRSendOptions{});
  run();
  link.reset();
  run();
  EXPECT_EQ(pending->reports, 1);
  ASSERT_TRUE(pending->error);
  EXPECT_EQ(pending->error->code(), 567);
  EXPECT_EQ(pending->responses, 1);
}

TEST_F(RemoteObjectTest, IncomingMessagesWaitUntilAvailableAndRunInArrivalOrder) {
  auto link = makeLink();
  watch->send(kService, 7, platform::dataFromString("a"));
  watch->send(kService, 7, platform::dataFromString("b"));
  run();
  EXPECT_TRUE(delegate->only("request").empty());
  EXPECT_TRUE(link->isIncomingMessageDeliveryQueueSuspended());

  link->setDisconnected(false);
  run();
  auto events = delegate->events;
  auto available = std::find(events.begin(), events.end(), "available:Watch");
  ASSERT_NE(available, events.end());
  EXPECT_THAT(std::vector<std::string>(available + 1, events.end()),
              ::testing::IsSupersetOf({"request:a", "request:b"}));
  EXPECT_THAT(delegate->only("request"), ElementsAre("request:a", "request:b"));
  EXPECT_TRUE(delegate->allOnClientQueue);
}

TEST_F(RemoteObjectTest, AlwaysConnectedLinkDeliversAtOnce) {
  auto link = makeLink(ZRAlwaysConnected::Yes);
  watch->send(kService, 7, platform::dataFromString("now"));
  run();
  EXPECT_THAT(delegate->only("request"), ElementsAre("request:now"));
  EXPECT_FALSE(link->isIncomingMessageDeliveryQueueSuspended());
}

TEST_F(RemoteObjectTest, DefaultPairedDeviceNeedsAnAccountAndAReportedVersion) {
  struct Case {
    const char* name;
    bool isDefault;
    bool withAccount;
    std::int64_t pairingProtocolVersion;
    std::int64_t maxCompatibilityVersion;
    bool qualifies;
  };
  const Case cases[] = {
      {"both versions", true, true, 9, 9, true},
      {"only the pairing protocol version", true, true, 9, kRVXVersionAbsent, true},
      {"only the maximum compatibility version", true, true, kRVXVersionAbsent, 9, true},
      {"no version", true, true, kRVXVersionAbsent, kRVXVersionAbsent, false},
      {"no account", true, false, 9, 9, false},
      {"not the default paired device", false, true, 9, 9, false},
  };
  auto link = makeLink();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::messaging::RVXDevice::Fields fields;
    fields.nsuuid = Uuid::random();
    fields.name = "Candidate";
    fields.isDefaultPairedDevice = c.isDefault;
    fields.pairingProtocolVersion = c.pairingProtocolVersion;
    fields.maxCompatibilityVersion = c.maxCompatibilityVersion;
    platform::messaging::RVXAccountList accounts;
    if (c.withAccount) accounts.push_back(std::make_shared<platform::messaging::RVXAccount>("local"));
    auto device = link->areAccountsAndDevicesPresent(
        accounts, {std::make_shared<platform::messaging::RVXDevice>(std::move(fields))});
    EXPECT_EQ(device != nullptr, c.qualifies);
    if (device) {
      EXPECT_EQ(device->name(), "Candidate");
    }
    EXPECT_EQ(link->hasAccounts(), c.withAccount);
  }
}

TEST_F(RemoteObjectTest, AvailableOnEveryEvaluationAndUnavailableOnlyAfterAvailable) {
  auto link = availableLink();
  EXPECT_EQ(delegate->only("available").size(), 1u);
  EXPECT_EQ(link->defaultPairedDevice()->nsuuid(), watchUUID());

  reevaluate(*link);
  EXPECT_EQ(delegate->only("available").size(), 2u);
  EXPECT_TRUE(delegate->only("unavailable").empty());

  platform::messaging::RVXLocalPairingDeletePairedDevice(watchUUID(), nullptr, client);
  run();
  EXPECT_EQ(delegate->only("unavailable").size(), 1u);
  EXPECT_FALSE(link->defaultPairedDevice());
  EXPECT_TRUE(link->isIncomingMessageDeliveryQueueSuspended());

  reevaluate(*link);
  EXPECT_EQ(delegate->only("unavailable").size(), 1u);
  EXPECT_TRUE(delegate->allOnClientQueue);
}

TEST_F(RemoteObjectTest, HoldingTheLinkDisconnectedHidesTheDevice) {
  auto link = availableLink();
  EXPECT_TRUE(link->isRVXConnected());
  delegate->events.clear();

  link->setDisconnected(true);
  run();
  EXPECT_THAT(delegate->events, ::testing::UnorderedElementsAre("unavailable", "nearby:0", "connected:0"));
  EXPECT_LT(std::find(delegate->events.begin(), delegate->events.end(), "nearby:0"),
            std::find(delegate->events.begin(), delegate->events.end(), "connected:0"));
  EXPECT_FALSE(link->defaultPairedDevice());
  ASSERT_TRUE(link->rawDefaultPairedDevice());
  EXPECT_FALSE(link->isRVXNearby());
  EXPECT_FALSE(link->isRVXConnected());

  delegate->events.clear();
  link->setDisconnected(true);
  run();
  EXPECT_TRUE(delegate->events.empty());

  // Sends are not blocked while held disconnected.
  auto outcome = send(*link, 9, ZRSendOptions{});
  run();
  EXPECT_EQ(outcome->reports, 1);
  EXPECT_FALSE(outcome->error);

  const int questions = delegate->trafficClassQuestions;
  link->setDisconnected(false);
  run();
  EXPECT_THAT(delegate->events, ::testing::IsSupersetOf({"available:Watch", "nearby:1", "connected:1"}));
  EXPECT_GT(delegate->trafficClassQuestions, questions);
  EXPECT_TRUE(link->defaultPairedDevice());
}

// The client queue is the registry daemon's own and often busy. A reading of the service's
// devices made there can be overtaken by the service's next notice and then stored over it,
// so releasing the hold reads the device on the link's own queue, in turn with the notices.
TEST_F(RemoteObjectTest, ReleasingTheHoldReadsTheDeviceInTurnWithTheServicesNotices) {
  auto link = makeLink();
  delegate->events.clear();
  platform::log::CaptureSink capture;
  client->suspend();
  link->setDisconnected(false);
  run();
  const std::size_t readings = capture.countFormat("%{public}s: %{public}@");
  EXPECT_GE(readings, 1u);
  EXPECT_TRUE(link->defaultPairedDevice());
  EXPECT_TRUE(delegate->events.empty());

  client->resume();
  run();
  EXPECT_EQ(capture.countFormat("%{public}s: %{public}@"), readings) << "the device was read again on the client queue";
  EXPECT_THAT(delegate->only("available"), ElementsAre("available:Watch"));
  EXPECT_TRUE(link->isRVXConnected());
}

TEST_F(RemoteObjectTest, DeviceIdentifiersAreAnnouncedFirstAndOnChangeOnly) {
  auto link = makeLink();
  EXPECT_EQ(delegate->only("devices").size(), 1u) << "the first set is announced even when empty";
  ASSERT_TRUE(link->deviceUniqueIdentifiers());
  EXPECT_TRUE(link->deviceUniqueIdentifiers()->empty());

  reevaluate(*link);
  EXPECT_EQ(delegate->only("devices").size(), 1u);

  auto identity = LoopbackLink::identity("Watch");
  identity.nsuuid = watchUUID();
  identity.uniqueIDOverride = "cloud-1";
  watch->updateIdentity(identity);
  run();
  EXPECT_EQ(delegate->only("devices").size(), 2u);
  EXPECT_EQ(link->deviceUniqueIdentifiers(), (std::set<std::string>{"cloud-1"}));
  EXPECT_EQ(link->rvxDeviceIdentifierForBTUUID(watchUUID()), "cloud-1");
  EXPECT_FALSE(link->rvxDeviceIdentifierForBTUUID(Uuid::random()));
}

TEST_F(RemoteObjectTest, TrafficClassesAreAskedOnConnectAndResetAndApplied) {
  delegate->classes = std::make_shared<ZRRemoteObjectTrafficClasses>();
  delegate->classes->trafficClasses = {platform::messaging::kRVXTrafficClassifierRegistryCheck};
  auto link = availableLink();
  EXPECT_GE(delegate->trafficClassQuestions, 1);
  EXPECT_EQ(link->trafficClasses(),
            (std::set<std::string>{platform::messaging::kRVXTrafficClassifierRegistryCheck}));

  delegate->classes->trafficClasses = {platform::messaging::kRVXTrafficClassifierAll};
  const int questions = delegate->trafficClassQuestions;
  link->rvxQueue()->async([&] { link->serviceAllowedTrafficClassifiersDidReset(link->service()); });
  run();
  EXPECT_EQ(delegate->trafficClassQuestions, questions + 1);
  EXPECT_EQ(link->trafficClasses(), (std::set<std::string>{platform::messaging::kRVXTrafficClassifierAll}));

  // With a class set the device's list shows one, so a device change does not ask again.
  reevaluate(*link);
  EXPECT_EQ(delegate->trafficClassQuestions, questions + 1);
}

TEST_F(RemoteObjectTest, TrafficClassQueryThatNeverCompletesDoesNotHoldTheMessagingQueue) {
  auto link = availableLink();
  loopback.engine()->queue()->suspend();
  bool laterWorkRan = false;
  const double start = clock.elapsed();
  reevaluate(*link);  // queries the allowed classes on the messaging queue
  link->rvxQueue()->async([&] { laterWorkRan = true; });
  run();
  EXPECT_TRUE(laterWorkRan);
  EXPECT_GE(clock.elapsed() - start, kZRTrafficClassesQueryTimeout);
  EXPECT_LT(clock.elapsed() - start, kZRTrafficClassesQueryTimeout + 1);
  loopback.engine()->queue()->resume();
  run();
}

TEST_F(RemoteObjectTest, SwitchOfTheActiveDeviceIsAcknowledgedAndAnnounced) {
  auto otherIdentity = LoopbackLink::identity("Other");
  loopback.engine()->addPairedDevice(*otherIdentity.nsuuid, true, false);
  auto other = loopback.connectPeer(otherIdentity);
  auto link = availableLink();
  delegate->events.clear();

  std::optional<std::optional<Error>> switched;
  platform::messaging::RVXLocalPairingSwitchActivePairedDevice(
      *otherIdentity.nsuuid, [&](const std::optional<Error>& error) { switched = error; }, client);
  run();
  ASSERT_TRUE(switched);
  EXPECT_FALSE(*switched) << "the link did not acknowledge the switch";
  auto changed = std::find(delegate->events.begin(), delegate->events.end(), "switched:Other");
  ASSERT_NE(changed, delegate->events.end());
  EXPECT_NE(std::find(changed, delegate->events.end(), "available:Other"), delegate->events.end());
  EXPECT_EQ(link->defaultPairedDevice()->nsuuid(), otherIdentity.nsuuid);
}

// The service resets both devices' classes before it tells of a switch, so the classes asked
// for at the reset are the old default's. The switched-to device must end with its own (all
// traffic, as the active one), not with the old one's check class nor with none asked for.
TEST_F(RemoteObjectTest, TheSwitchedToDeviceGetsTheClassesChosenForIt) {
  auto otherIdentity = LoopbackLink::identity("Other");
  loopback.engine()->addPairedDevice(*otherIdentity.nsuuid, true, false);
  auto other = loopback.connectPeer(otherIdentity);
  auto classesOf = [](const char* name) {
    auto classes = std::make_shared<ZRRemoteObjectTrafficClasses>();
    classes->trafficClasses = {name};
    return classes;
  };
  // The registry's active device is the other one from here on.
  delegate->classesFor = [&](const ZRImmutableRVXDevice& device) {
    return classesOf(device.nsuuid() == otherIdentity.nsuuid ? platform::messaging::kRVXTrafficClassifierAll
                                                             : platform::messaging::kRVXTrafficClassifierRegistryCheck);
  };
  auto link = availableLink();
  ASSERT_EQ(link->trafficClasses(), (std::set<std::string>{platform::messaging::kRVXTrafficClassifierRegistryCheck}));

  std::shared_ptr<platform::messaging::RVXDevice> switchedTo;
  for (const auto& device : link->service()->devices())
    if (device->nsuuid() == otherIdentity.nsuuid) switchedTo = device;
  ASSERT_TRUE(switchedTo);

  // The link's owner is busy while the service tells of the reset and then of the switch: it
  // answers the reset's question (asked for the old default) only after the link took the
  // new default, as on a loaded phone.
  client->suspend();
  link->rvxQueue()->async([&] { link->serviceAllowedTrafficClassifiersDidReset(link->service()); });
  link->rvxQueue()->async([&] { link->serviceDidSwitchActivePairedDevice(link->service(), switchedTo, nullptr); });
  run();
  client->resume();
  run();
  ASSERT_EQ(link->defaultPairedDevice()->nsuuid(), otherIdentity.nsuuid);
  EXPECT_EQ(link->trafficClasses(), (std::set<std::string>{platform::messaging::kRVXTrafficClassifierAll}));
}

// The switch is told on the link's own queue. Its notices must be given there in turn: queued
// behind notices that came after it, the switched-to device would be stored over what the
// later notice said.
TEST_F(RemoteObjectTest, ANoticeAfterASwitchIsNotOverwrittenByTheSwitchedToDevice) {
  auto otherIdentity = LoopbackLink::identity("Other");
  loopback.engine()->addPairedDevice(*otherIdentity.nsuuid, true, false);
  auto other = loopback.connectPeer(otherIdentity);
  auto link = availableLink();
  delegate->events.clear();

  std::shared_ptr<platform::messaging::RVXDevice> switchedTo;
  for (const auto& device : link->service()->devices())
    if (device->nsuuid() == otherIdentity.nsuuid) switchedTo = device;
  ASSERT_TRUE(switchedTo);
  ASSERT_TRUE(link->defaultPairedDevice());
  ASSERT_EQ(link->defaultPairedDevice()->nsuuid(), watchUUID());

  // The service told of a switch to the other device, then (already queued) of its devices
  // as they are now, with the first watch the default again.
  link->rvxQueue()->async([&] { link->serviceDidSwitchActivePairedDevice(link->service(), switchedTo, nullptr); });
  link->rvxQueue()->async([&] {
    auto service = link->service();
    link->serviceDevicesChanged(service, service->devices());
  });
  run();

  ASSERT_TRUE(link->defaultPairedDevice());
  EXPECT_EQ(link->defaultPairedDevice()->nsuuid(), watchUUID()) << "the older switch overwrote the later notice";
  EXPECT_THAT(delegate->only("available"), ElementsAre("available:Other", "available:Watch"));
}

TEST_F(RemoteObjectTest, SenderCheckComparesWithTheDefaultPairedDevice) {
  auto link = availableLink();
  auto protobuf = std::make_shared<platform::messaging::RVXProtobuf>(Data{}, 7, false);
  EXPECT_TRUE(link->fromDefaultPairedDevice(ZRRemoteObjectMessage(protobuf, watchUUID())));
  EXPECT_FALSE(link->fromDefaultPairedDevice(ZRRemoteObjectMessage(protobuf, Uuid::random())));
  EXPECT_FALSE(link->fromDefaultPairedDevice(ZRRemoteObjectMessage(protobuf, std::nullopt)));
}

TEST_F(RemoteObjectTest, ObserversHearConnectivityButNotDeviceListsAndReleasedOnesAreSkipped) {
  auto link = makeLink();
  auto observer = std::make_shared<RecordingDelegate>(client);
  auto released = std::make_shared<RecordingDelegate>(client);
  auto removed = std::make_shared<RecordingDelegate>(client);
  link->addConnectivityObserver(observer);
  link->addConnectivityObserver(released);
  link->addConnectivityObserver(removed);
  run();
  link->removeConnectivityObserver(removed.get());
  released.reset();
  link->addConnectivityObserver(observer);  // drops the released entry
  run();
  EXPECT_EQ(link->connectivityObservers().size(), 2u);

  link->setDisconnected(false);
  reevaluate(*link);
  EXPECT_EQ(observer->only("available").size(), 4u) << "two entries, two evaluations";
  EXPECT_FALSE(observer->only("nearby").empty());
  EXPECT_TRUE(observer->only("devices").empty());
  EXPECT_TRUE(removed->events.empty());
  EXPECT_EQ(observer->trafficClassQuestions, 0);
}

}  // namespace
}  // namespace quellind::testing::remote_object
