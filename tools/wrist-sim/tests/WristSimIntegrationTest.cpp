// wrist-sim as its own process, against the real link service on a private bus: the
// phone side (this test) sends through RVXService and talks over the simulated radio.
#include <gtest/gtest.h>

#include <poll.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "daemons/registry/protocol/ZRPBRecords.h"
#include "daemons/registry/protocol/ZRPropertyPacking.h"
#include "platform/base/Files.h"
#include "platform/bluetooth/CentralManager.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/PeerEndpoint.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/messaging/RVXService.h"
#include "tools/wrist-sim/EchoHandler.h"
#include "tools/wrist-sim/control/ControlSocket.h"
#include "tools/wrist-sim/radio/RadioPresence.h"
#include "tools/wrist-sim/registry/RegistryHandler.h"
#include "tools/wrist-sim/tests/PingService.h"
#include "platform/testing/ChildProcess.h"

namespace wristsim {
namespace {

using namespace platform;
using namespace platform::messaging;
using platform::testing::ChildProcess;
namespace bt = platform::bluetooth;

constexpr double kWait = 30.0;  // generous: the sanitizers slow every process down

std::optional<Error> await(const std::function<void(RVXCompletion)>& call) {
  dispatch::Semaphore done;
  auto result = std::make_shared<std::optional<Error>>(makeRVXError(kRVXErrorTimedOut, "no answer"));
  call([result, done](const std::optional<Error>& error) mutable {
    *result = error;
    done.signal();
  });
  if (!done.wait(kWait)) return makeRVXError(kRVXErrorTimedOut, "no answer in time");
  return *result;
}

// What the phone-side service heard: send reports and responses, by identifier.
class Recorder : public RVXServiceDelegate {
 public:
  struct Report {
    bool success = false;
    std::optional<Error> error;
  };

  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<RVXService>&, const std::shared_ptr<RVXAccount>&,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<Error>& error) override {
    {
      std::lock_guard lock(mutex);
      reports[identifier] = Report{success, error};
    }
    reported.signal();
  }
  void serviceConnectedDevicesChanged(const std::shared_ptr<RVXService>&, const RVXDeviceList& devices) override {
    (void)devices;
    connectedChanged.signal();
  }
  void response(const std::shared_ptr<RVXProtobuf>& protobuf) {
    {
      std::lock_guard lock(mutex);
      responses[protobuf->context().incomingResponseIdentifier] = protobuf;
    }
    responded.signal();
  }

  std::optional<Report> reportFor(const std::string& identifier) {
    std::lock_guard lock(mutex);
    auto it = reports.find(identifier);
    return it == reports.end() ? std::nullopt : std::optional<Report>(it->second);
  }
  // Waits until the report of `identifier` is in.
  std::optional<Report> awaitReport(const std::string& identifier) {
    for (;;) {
      if (auto r = reportFor(identifier)) return r;
      if (!reported.wait(kWait)) return std::nullopt;
    }
  }
  std::shared_ptr<RVXProtobuf> awaitResponse(const std::string& identifier) {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (auto it = responses.find(identifier); it != responses.end()) return it->second;
      }
      if (!responded.wait(kWait)) return nullptr;
    }
  }
  bool hasResponse(const std::string& identifier) {
    std::lock_guard lock(mutex);
    return responses.count(identifier) > 0;
  }

  std::mutex mutex;
  std::map<std::string, Report> reports;
  std::map<std::string, std::shared_ptr<RVXProtobuf>> responses;
  dispatch::Semaphore reported, responded, connectedChanged;
};

class WristSimTest : public ipc::testing::PrivateBusTest {
 protected:
  static constexpr std::uint16_t kPingType = 3;

  void SetUp() override {
    PrivateBusTest::SetUp();
    if (HasFatalFailure()) return;
    LinkConnection::setCurrent(nullptr);
    ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
    ASSERT_TRUE(wrist_.start({WRIST_SIM_PATH, "--name", "Test Watch", "--os-version", "9.4.1", "--os-build", "20T30"}));
    auto uuid = Uuid::parse(wrist_.readyField("uuid"));
    ASSERT_TRUE(uuid) << wrist_.readyLine();
    uuid_ = *uuid;
    control_ = wrist_.readyField("control");
    // As a pairing without the radio hands the link key over: to the device, and with the add.
    const Data key(32, 0x3c);
    ASSERT_EQ(control("link-key " + hexString(key)), "ok link-key set");
    ASSERT_FALSE(await([&](auto done) { RVXLocalPairingAddPairedDevice(uuid_, key, done, nullptr); }));
    ASSERT_FALSE(await([&](auto done) { RVXLocalPairingSetupCompletedForPairedDevice(uuid_, done, nullptr); }));

    service_ = pingService(recorder_, queue_, kPingType);
  }

  void TearDown() override {
    service_.reset();
    EXPECT_EQ(wrist_.stop(), 0);  // a clean end on SIGTERM
    LinkConnection::setCurrent(nullptr);
    linkd_.stop();
    PrivateBusTest::TearDown();
  }

  // Waits until the service's device list shows the wrist device (dis)connected.
  bool awaitConnected(bool connected) {
    for (;;) {
      bool now = false;
      for (const auto& device : service_->devices()) now = now || (device->nsuuid() == uuid_ && device->isConnected());
      if (now == connected) return true;
      if (!recorder_->connectedChanged.wait(kWait)) return false;
    }
  }

  std::string control(const std::string& command) {
    auto answer = sendControlCommand(control_, command);
    return answer.ok() ? *answer : "error " + answer.error().description();
  }

  std::string ping(const Data& payload, double timeout = 30.0) {
    Dictionary options{{RVXSendMessageOptionTimeoutKey, Value(timeout)},
                       {RVXSendMessageOptionExpectsPeerResponseKey, Value(true)}};
    auto sent = service_->sendProtobuf(RVXProtobuf(payload, kPingType, false), {RVXDefaultPairedDevice}, 300, options);
    EXPECT_TRUE(sent.ok()) << sent.error().description();
    return sent.ok() ? *sent : std::string();
  }

  ChildProcess linkd_, wrist_;
  Uuid uuid_;
  std::string control_;
  std::shared_ptr<RVXService> service_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<dispatch::Queue> queue_ = dispatch::Queue::serial("test.phone");
};

TEST_F(WristSimTest, PingsAreAnsweredAndMatchedToTheirRequests) {
  std::string first = ping({0x0A, 0x03, 'o', 'n', 'e'});
  std::string second = ping({0x0A, 0x03, 't', 'w', 'o'});
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());

  for (const auto& [identifier, payload] :
       {std::pair{first, Data{0x0A, 0x03, 'o', 'n', 'e'}}, std::pair{second, Data{0x0A, 0x03, 't', 'w', 'o'}}}) {
    SCOPED_TRACE(identifier);
    auto report = recorder_->awaitReport(identifier);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->success);
    EXPECT_FALSE(report->error);
    auto response = recorder_->awaitResponse(identifier);
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(response->isResponse());
    EXPECT_EQ(response->type(), kPingType);
    EXPECT_EQ(response->data(), payload);
    auto device = service_->deviceForFromID(response->context().fromID);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->nsuuid(), uuid_);
    EXPECT_EQ(device->name(), "Test Watch");
    EXPECT_EQ(device->productVersion(), "9.4.1");
    EXPECT_EQ(device->productBuildVersion(), "20T30");
  }
}

TEST_F(WristSimTest, ADroppedMessageTimesOutAndTheLinkStaysUsable) {
  EXPECT_EQ(control(std::string("drop ") + kPingService), std::string("ok drop ") + kPingService);
  std::string lost = ping({1}, 1.0);
  auto report = recorder_->awaitReport(lost);
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->success);
  ASSERT_TRUE(report->error);
  EXPECT_TRUE(report->error->is(kRVXErrorDomain, kRVXErrorTimedOut)) << report->error->description();
  EXPECT_FALSE(recorder_->hasResponse(lost));

  EXPECT_EQ(control("accept"), "ok accept all services");
  std::string answered = ping({2});
  ASSERT_NE(recorder_->awaitResponse(answered), nullptr);
  EXPECT_TRUE(recorder_->awaitReport(answered)->success);
}

TEST_F(WristSimTest, ARefusedMessageFailsWithTheDevicesStatus) {
  EXPECT_EQ(control(std::string("refuse ") + kPingService + " 6"), std::string("ok refuse ") + kPingService);
  std::string refused = ping({1});
  auto report = recorder_->awaitReport(refused);
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->success);
  ASSERT_TRUE(report->error);
  EXPECT_TRUE(report->error->is(kRVXErrorDomain, kRVXErrorDropped)) << report->error->description();
  EXPECT_EQ(control("status"), "ok link=up paired=yes radio=on advertising=yes uuid=" + uuid_.string() +
                                   " name=\"Test Watch\" faults=" + kPingService + ": refuse 6 answers=none");
}

TEST_F(WristSimTest, ADisconnectedDeviceIsAwayUntilItConnectsAgain) {
  ASSERT_TRUE(awaitConnected(true));
  EXPECT_EQ(control("disconnect"), "ok disconnected");
  ASSERT_TRUE(awaitConnected(false));
  EXPECT_EQ(control("status").rfind("ok link=down paired=no", 0), 0u);

  // Sent while away: kept by the link service and delivered on return.
  std::string waiting = ping({7});
  EXPECT_EQ(control("connect"), "ok connecting");
  ASSERT_TRUE(awaitConnected(true));
  auto response = recorder_->awaitResponse(waiting);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->data(), Data{7});
}

// Any local process can dial the peer socket. One that claims the paired wrist device's
// identifier without its link key (none, or a wrong one) is refused: the device keeps its
// link, its record keeps its name, and its messages keep flowing.
TEST_F(WristSimTest, APeerClaimingTheDeviceWithoutItsLinkKeyIsRefusedAndTheDeviceKeepsItsLink) {
  ASSERT_TRUE(awaitConnected(true));
  RVXDevice::Fields impostor;
  impostor.nsuuid = uuid_;
  impostor.name = "Impostor";
  impostor.maxCompatibilityVersion = 9;
  const std::optional<Data> wrongKey = Data(32, 0x3d);
  for (const auto& key : {std::optional<Data>(), wrongKey}) {
    SCOPED_TRACE(key ? "a wrong key" : "no key");
    auto connected = PeerEndpoint::connect(files::devicePath(kPeerSocketPath), impostor, nullptr,
                                           [key] { return key; });
    ASSERT_TRUE(connected.ok());
    auto peer = *connected;
    dispatch::Semaphore acked;
    std::int64_t status = -1;
    peer->setAckHandler([&status, acked](const std::string&, std::int64_t s) mutable {
      status = s;
      acked.signal();
    });
    // Sent while the challenge is open: refused as from an unpaired device. A wrong proof
    // can reach the link service first, which then ends the connection before it reads the
    // message: refused too, with no answer to wait for.
    peer->send(kPingService, kPingType, {1});
    bool answered = false;
    for (int i = 0; i < 1200 && !answered; ++i) {
      answered = acked.wait(0.025);
      if (!answered && key && !peer->isConnected()) break;
    }
    if (!key) {
      ASSERT_TRUE(answered) << "a message from a peer that holds no key got no answer";
    }
    if (answered) {
      EXPECT_EQ(status, kRVXErrorNotPaired);
    }
    if (key) {
      // A wrong proof ends the connection; the link service closes it, nothing to wait on.
      for (int i = 0; i < 800 && peer->isConnected(); ++i) ::poll(nullptr, 0, 25);
      EXPECT_FALSE(peer->isConnected());
    }
    EXPECT_FALSE(peer->isPaired());
    peer->disconnect();
  }

  EXPECT_EQ(control("status").rfind("ok link=up paired=yes", 0), 0u);
  std::string identifier = ping({0x0A, 0x01, 'x'});
  auto response = recorder_->awaitResponse(identifier);
  ASSERT_NE(response, nullptr);
  auto device = service_->deviceForFromID(response->context().fromID);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->name(), "Test Watch");
  EXPECT_TRUE(device->isConnected());
  auto record = files::readFile(files::devicePath("/var/mobile/Library/Messaging/PairedDevices.plist"));
  ASSERT_TRUE(record.ok());
  const std::string stored(record->begin(), record->end());
  EXPECT_EQ(stored.find("Impostor"), std::string::npos) << "the impostor's identity reached the device's record";
}

TEST_F(WristSimTest, ComesBackWhenTheLinkServiceRestarts) {
  ASSERT_TRUE(awaitConnected(true));
  linkd_.stop();
  ASSERT_TRUE(linkd_.start({MESSAGING_LINKD_PATH}));
  // The paired-device list survives the restart; the device dials in by itself.
  service_ = std::make_shared<RVXService>(kPingService);
  service_->setProtobufActionForIncomingResponsesOfType(
      [weak = std::weak_ptr<Recorder>(recorder_)](const std::shared_ptr<RVXProtobuf>& p) {
        if (auto r = weak.lock()) r->response(p);
      },
      kPingType);
  service_->addDelegate(recorder_, queue_);
  std::string identifier = ping({9});
  ASSERT_NE(recorder_->awaitResponse(identifier), nullptr);
}

// The registry services are served by default, and the registry commands reach them
// through the control socket.
TEST_F(WristSimTest, AnswersTheRegistryServicesAndSendsOnCommand) {
  namespace proto = ::registry::protocol;
  auto classD = std::make_shared<RVXService>(kRegistryClassDService);
  auto classC = std::make_shared<RVXService>(kRegistryClassCService);
  std::mutex mutex;
  std::vector<std::shared_ptr<RVXProtobuf>> heard;
  dispatch::Semaphore arrived;
  auto record = [&](const std::shared_ptr<RVXProtobuf>& p) {
    {
      std::lock_guard lock(mutex);
      heard.push_back(p);
    }
    arrived.signal();
  };
  classD->setProtobufActionForIncomingResponsesOfType(record, kClassDPing);
  classD->setProtobufActionForIncomingRequestsOfType(record, kClassDWillUnpair);
  classC->setProtobufActionForIncomingResponsesOfType(record, kClassCProperty);
  classD->addDelegate(recorder_, queue_);
  classC->addDelegate(recorder_, queue_);
  auto next = [&]() -> std::shared_ptr<RVXProtobuf> {
    if (!arrived.wait(kWait)) return nullptr;
    std::lock_guard lock(mutex);
    return heard.back();
  };
  Dictionary options{{RVXSendMessageOptionTimeoutKey, Value(30.0)},
                     {RVXSendMessageOptionExpectsPeerResponseKey, Value(true)}};

  proto::ZRPBPingRequest ping;
  ping.setResponseRVXPriority(300);
  ping.setTimeout(30);
  auto encoded = ping.data();
  auto pinged = classD->sendProtobuf(RVXProtobuf(Data(encoded.begin(), encoded.end()), kClassDPing, false),
                                     {RVXDefaultPairedDevice}, 300, options);
  ASSERT_TRUE(pinged.ok());
  auto pong = next();
  ASSERT_NE(pong, nullptr);
  EXPECT_EQ(pong->context().incomingResponseIdentifier, *pinged);
  EXPECT_NE(platform::protobuf::Codable::initWithData<proto::ZRPBPingResponse>(pong->data()), nullptr);

  EXPECT_EQ(control("set-property color gold").rfind("ok stored and sent color", 0), 0u);
  EXPECT_EQ(control("answer garbage all"), "ok answer garbage all services");
  auto asked = classC->sendProtobuf(RVXProtobuf({}, kClassCProperty, false), {RVXDefaultPairedDevice}, 300, options);
  ASSERT_TRUE(asked.ok());
  auto garbage = next();
  ASSERT_NE(garbage, nullptr);
  EXPECT_EQ(platform::protobuf::Codable::initWithData<proto::ZRPBPropertyResponse>(garbage->data()), nullptr);
  EXPECT_EQ(control("answer normal"), "ok answer normal all services");
  asked = classC->sendProtobuf(RVXProtobuf({}, kClassCProperty, false), {RVXDefaultPairedDevice}, 300, options);
  ASSERT_TRUE(asked.ok());
  auto properties = next();
  ASSERT_NE(properties, nullptr);
  auto response = platform::protobuf::Codable::initWithData<proto::ZRPBPropertyResponse>(properties->data());
  ASSERT_NE(response, nullptr);
  auto received = proto::ZRPropertyPacking::unpackProperties(response->properties());
  EXPECT_EQ(received["color"], proto::ZRPropertyValue("gold"));
  EXPECT_EQ(received["systemVersion"], proto::ZRPropertyValue("9.4.1"));

  EXPECT_EQ(control("will-unpair brick").rfind("ok sent will-unpair request", 0), 0u);
  auto unpair = next();
  ASSERT_NE(unpair, nullptr);
  auto request = platform::protobuf::Codable::initWithData<proto::ZRPBDeviceWillUnpairRequest>(unpair->data());
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->advertisedName(), "Test Watch");
  EXPECT_TRUE(request->shouldBrick());
}

// The phone's side of the radio: a central on its own host that finds, connects to and
// talks with the simulated device.
class Central : public bt::SJCentralManagerDelegate, public bt::SJPeripheralDelegate {
 public:
  void centralManagerDidUpdateState(bt::SJCentralManager& manager) override {
    if (manager.state() == bt::SJManagerState::PoweredOn) {
      manager.scanForPeripheralsWithServices(std::vector<Uuid>{*Uuid::parse(kPairingServiceUUID)});
    }
  }
  void centralManagerDidDiscoverPeripheral(bt::SJCentralManager& manager, const std::shared_ptr<bt::SJPeripheral>& p,
                                           const Dictionary& advertisement, std::int64_t) override {
    if (peripheral) return;
    peripheral = p;
    if (const auto* name = advertisement.get(bt::kSJAdvertisementDataLocalNameKey).asString()) localName = *name;
    manager.stopScan();
    step.signal();
  }
  void centralManagerDidConnectPeripheral(bt::SJCentralManager&, const std::shared_ptr<bt::SJPeripheral>& p) override {
    connected = true;
    p->discoverServices(std::vector<Uuid>{*Uuid::parse(kPairingServiceUUID)});
  }
  void centralManagerDidFailToConnectPeripheral(bt::SJCentralManager&, const std::shared_ptr<bt::SJPeripheral>&,
                                                const std::optional<Error>& e) override {
    error = e;
    step.signal();
  }
  void peripheralDidDiscoverServices(const std::shared_ptr<bt::SJPeripheral>& p,
                                     const std::optional<Error>& e) override {
    if (e || p->services().empty()) return fail(e);
    p->discoverCharacteristics(std::nullopt, p->services().front());
  }
  void peripheralDidDiscoverCharacteristicsForService(const std::shared_ptr<bt::SJPeripheral>& p,
                                                      const std::shared_ptr<bt::SJService>& s,
                                                      const std::optional<Error>& e) override {
    if (e) return fail(e);
    info = s->characteristicWithUuid(*Uuid::parse(kInfoCharacteristicUUID));
    mailbox = s->characteristicWithUuid(*Uuid::parse(kMailboxCharacteristicUUID));
    if (!info || !mailbox) return fail(std::nullopt);
    p->readValueForCharacteristic(info);
  }
  void peripheralDidUpdateValueForCharacteristic(const std::shared_ptr<bt::SJPeripheral>& p,
                                                 const std::shared_ptr<bt::SJCharacteristic>& c,
                                                 const std::optional<Error>& e) override {
    if (e) return fail(e);
    if (c == info) {
      infoText = std::string(c->value()->begin(), c->value()->end());
      p->writeValue({'h', 'i'}, mailbox, bt::SJWriteType::WithResponse);
    } else if (c == mailbox) {
      mailboxValue = c->value().value_or(Data{});
      step.signal();
    }
  }
  void peripheralDidWriteValueForCharacteristic(const std::shared_ptr<bt::SJPeripheral>& p,
                                                const std::shared_ptr<bt::SJCharacteristic>& c,
                                                const std::optional<Error>& e) override {
    if (e) return fail(e);
    p->readValueForCharacteristic(c);
  }
  void fail(const std::optional<Error>& e) {
    error = e ? e : Error::withDescription("test", 1, "unexpected GATT shape");
    step.signal();
  }

  dispatch::Semaphore step;
  std::shared_ptr<bt::SJPeripheral> peripheral;
  std::string localName, infoText;
  std::shared_ptr<bt::SJCharacteristic> info, mailbox;
  Data mailboxValue;
  bool connected = false;
  std::optional<Error> error;
};

TEST_F(WristSimTest, IsDiscoveredAndTalkedToOverTheRadio) {
  auto queue = dispatch::Queue::serial("test.central");
  auto host = bt::Host::create(bt::BusRadio::create(), "phone");
  ASSERT_NE(host, nullptr);
  auto central = std::make_shared<Central>();
  auto manager = bt::SJCentralManager::create(central, queue, host);

  ASSERT_TRUE(central->step.wait(kWait));  // discovered
  std::shared_ptr<bt::SJPeripheral> peripheral;
  std::string localName;
  queue->sync([&] {
    peripheral = central->peripheral;
    localName = central->localName;
  });
  ASSERT_NE(peripheral, nullptr);
  EXPECT_EQ(localName, "Test Watch");
  // The same device on the radio and on the link.
  EXPECT_EQ(peripheral->identifier(), uuid_);

  queue->async([&] {
    peripheral->setDelegate(central);
    manager->connectPeripheral(peripheral);
  });
  ASSERT_TRUE(central->step.wait(kWait));  // connected, read, written, read back
  queue->sync([&] {
    ASSERT_FALSE(central->error) << central->error->description();
    EXPECT_TRUE(central->connected);
    EXPECT_NE(central->infoText.find("\"Test Watch\""), std::string::npos) << central->infoText;
    EXPECT_NE(central->infoText.find(uuid_.string()), std::string::npos) << central->infoText;
    EXPECT_EQ(central->mailboxValue, (Data{'h', 'i'}));
    manager->cancelPeripheralConnection(peripheral, bt::SJCancelMode::Force);
  });
  queue->sync([&] { manager.reset(); });
}

}  // namespace
}  // namespace wristsim
