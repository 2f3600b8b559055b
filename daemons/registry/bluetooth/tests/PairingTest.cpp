// Pairing one device through its phases, the out-of-band key, pipes and bond removal.
#include <algorithm>

#include "daemons/registry/bluetooth/KXDevice.h"
#include "daemons/registry/bluetooth/KXMassUnpairer.h"
#include "daemons/registry/bluetooth/KXOOBKeyGenerator.h"
#include "daemons/registry/bluetooth/KXScalablePipe.h"
#include "daemons/registry/bluetooth/tests/EngineFixture.h"

namespace quellind::testing {
namespace {

using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Value;

class PairingOwner : public KXPairerDelegate {
 public:
  std::vector<std::string> events;
  std::optional<Error> outcome;
  std::optional<Data> key;  // answers out-of-band prompts with it
  std::shared_ptr<KXResource> endpoint;
  std::weak_ptr<KXPairer> pairer;

  void pairerRequestWithType(KXPairer& p, std::int64_t type, std::optional<std::int64_t>) override {
    events.push_back("prompt " + std::to_string(type));
    if (key) p.respondWithType(type, true, Dictionary{{kSJPairingDataOOBTemporaryKey, Value(*key)}});
  }
  void pairerCompletedWithError(KXPairer&, const std::optional<Error>& error) override {
    events.push_back("completed");
    outcome = error;
  }
  std::shared_ptr<KXResource> pairerNewEndpointWithDelegate(KXPairer&,
                                                            std::weak_ptr<KXResourceOwnerDelegate> owner) override {
    events.push_back("endpoint");
    return KXFactory::sharedFactory()->newNullResourceWithDelegate(std::move(owner));
  }
  void pairerDidBeginToPair(KXPairer&) override { events.push_back("begin"); }
};

class DevicePairingTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    publishOnWrist();
    on([&] { discoverer = factory->newDiscovererWithDelegate(discovery); });
    advance(1.5);
    on([&] {
      auto devices = discoverer->devices();
      if (auto it = devices.find(wrist->identifier()); it != devices.end()) device = it->second;
    });
    ASSERT_TRUE(device);
    wristAgent = wristPeripheral->sharedPairingAgent();
    wristAgent->setDelegate(wristAgentRecorder);
  }
  void TearDown() override {
    on([&] {
      pairer.reset();
      device.reset();
      discoverer.reset();
    });
    wristAgent.reset();
    EngineTest::TearDown();
  }

  // The wrist answers its own out-of-band prompt with `key`.
  void wristKnowsKey(const Data& key) {
    wristAgent->setOOBPairingEnabled(std::make_shared<SJPeer>(phone->identifier(), "phone"), true, key);
  }

  std::shared_ptr<DiscoveryOwner> discovery = std::make_shared<DiscoveryOwner>();
  std::shared_ptr<KXDiscoverer> discoverer;
  std::shared_ptr<KXDevice> device;
  std::shared_ptr<KXPairer> pairer;
  std::shared_ptr<PairingOwner> owner = std::make_shared<PairingOwner>();
  std::shared_ptr<SJPairingAgent> wristAgent;
  std::shared_ptr<platform::bluetooth::testing::AgentRecorder> wristAgentRecorder =
      std::make_shared<platform::bluetooth::testing::AgentRecorder>();
};

TEST_F(DevicePairingTest, AnOutOfBandPairingRunsThroughItsPhasesToOneSuccess) {
  const Data key = platform::dataFromString("0123456789abcdef");
  wristKnowsKey(key);
  owner->key = key;
  const auto retriesBefore = KXDevice::bluetoothPairingRetryCount();
  on([&] {
    device->setEnableOOBPairing(true);
    pairer = device->newPairerWithDelegate(owner);
    EXPECT_FALSE(device->newPairerWithDelegate(std::make_shared<PairingOwner>())) << "one pairer at a time";
  });
  advance(3);
  EXPECT_EQ(owner->events, (std::vector<std::string>{"endpoint", "begin", "prompt 5", "completed"}));
  EXPECT_FALSE(owner->outcome);
  auto tags = phone->tagsOfPeer(wrist->identifier());
  EXPECT_NE(std::find(tags.begin(), tags.end(), kKXWristDeviceTag), tags.end());
  EXPECT_TRUE(phone->isBondedWith(wrist->identifier()));
  EXPECT_EQ(KXDevice::bluetoothPairingRetryCount(), retriesBefore);
  EXPECT_EQ(std::count(discovery->events.begin(), discovery->events.end(), "working"), 1)
      << "a success tells the discoverers Bluetooth works";
  EXPECT_EQ(device->pairingPhase(), KXPairingPhase::KXPairingPhaseIdle);
}

TEST_F(DevicePairingTest, APairerInvalidatedWithoutAnErrorEndsAsCancelledNotAsSuccess) {
  on([&] {
    device->setEnableOOBPairing(true);
    pairer = device->newPairerWithDelegate(owner);  // no key: the prompt stays unanswered
  });
  advance(1);
  ASSERT_EQ(device->pairingPhase(), KXPairingPhase::KXPairingPhaseStartToPair);
  on([&] { pairer->invalidateWithError(std::nullopt); });
  ASSERT_EQ(owner->events.back(), "completed");
  ASSERT_TRUE(owner->outcome);
  EXPECT_TRUE(owner->outcome->is(kKXTarnwickErrorDomain, kKXPairingCancelledCode));
  auto tags = phone->tagsOfPeer(wrist->identifier());
  EXPECT_EQ(std::find(tags.begin(), tags.end(), kKXWristDeviceTag), tags.end());
}

TEST_F(DevicePairingTest, EndingsOtherThanTheStacksSuccessAreFailures) {
  enum class Ending { TimeOut, Reset };
  struct Case {
    const char* what;
    Ending ending;
    const char* domain;
    std::int64_t code;
  };
  for (const Case& c : {Case{"time-out of an out-of-band pairing", Ending::TimeOut, kKXSindralErrorDomain,
                             kKXPairingTimeoutCode},
                        Case{"reset by the coordinator", Ending::Reset, kKXTarnwickResetErrorDomain,
                             kKXPairerResetCode}}) {
    SCOPED_TRACE(c.what);
    owner = std::make_shared<PairingOwner>();
    // An ended pairing drops its record; the next advertisement makes a new one.
    advance(1.5);
    on([&] {
      auto devices = discoverer->devices();
      auto it = devices.find(wrist->identifier());
      device = it == devices.end() ? nullptr : it->second;
    });
    ASSERT_TRUE(device);
    on([&] {
      device->setEnableOOBPairing(true);
      pairer = device->newPairerWithDelegate(owner);
    });
    advance(1);
    const auto retriesBefore = KXDevice::bluetoothPairingRetryCount();
    if (c.ending == Ending::TimeOut) {
      advance(14);
    } else {
      on([&] { device->reset(); });
    }
    ASSERT_EQ(owner->events.back(), "completed");
    ASSERT_TRUE(owner->outcome);
    EXPECT_TRUE(owner->outcome->is(c.domain, c.code)) << owner->outcome->description();
    EXPECT_EQ(KXDevice::bluetoothPairingRetryCount(), retriesBefore + (c.ending == Ending::TimeOut ? 1 : 0));
    // The ended record leaves the collection at once, so the next pairing gets a fresh one.
    auto devices = discoverer->devices();
    auto it = devices.find(wrist->identifier());
    EXPECT_TRUE(it == devices.end() || it->second != device);
    on([&] {
      pairer.reset();
      device.reset();
    });
  }
}

TEST_F(DevicePairingTest, ThePairingTimeOutFollowsTheOutOfBandSetting) {
  struct Case {
    bool oob;
    std::optional<double> parameter;
    double seconds;
  };
  for (const Case& c : {Case{true, std::nullopt, 14}, Case{true, 35, 35}, Case{false, 35, 120}}) {
    on([&] {
      device->setEnableOOBPairing(c.oob);
      device->setParameters(c.parameter ? Dictionary{{"bluetoothTimeout", Value(*c.parameter)}} : Dictionary{});
    });
    EXPECT_EQ(device->pairingTimeoutSeconds(), c.seconds);
  }
}

class UnpairOwner : public KXMassUnpairerDelegate {
 public:
  std::vector<std::set<platform::Uuid>> reports;
  void unpairerDidFinishUnpairingDevices(KXMassUnpairer&, const std::set<platform::Uuid>& devices) override {
    reports.push_back(devices);
  }
};

// Bonds the phone with `host` through the stack alone: both sides answer for themselves.
class BondTest : public EngineTest {
 protected:
 void bondDirectly(const std::shared_ptr<Host>& host, const char* name) {
  auto hostRecorder = std::make_shared<platform::bluetooth::testing::PeripheralRecorder>();
  auto manager = SJPeripheralManager::create(hostRecorder, queue, host);
  run();
  auto service = SJService::create(*platform::Uuid::parse("4C8E2A10-5B3D-4F6A-9E1C-7D2B0A3F5E64"), true);
  manager->addService(service);
  manager->startAdvertising({{kSJAdvertisementDataLocalNameKey, Value(name)}});
  auto recorder = std::make_shared<platform::bluetooth::testing::CentralRecorder>();
  auto central = SJCentralManager::create(recorder, queue, phone);
  run();
  central->scanForPeripheralsWithServices(std::nullopt);
  run();
  std::shared_ptr<SJPeripheral> peripheral;
  for (const auto& d : recorder->discoveries) {
    if (d.peripheral->identifier() == host->identifier()) peripheral = d.peripheral;
  }
  ASSERT_TRUE(peripheral);
  central->stopScan();
  central->connectPeripheral(peripheral);
  run();
  const Data key = platform::dataFromString("fedcba9876543210");
  manager->sharedPairingAgent()->setOOBPairingEnabled(std::make_shared<SJPeer>(phone->identifier(), "phone"), true, key);
  central->sharedPairingAgent()->setOOBPairingEnabled(peripheral, true, key);
  central->sharedPairingAgent()->pairPeer(peripheral);
  run();
  central->cancelPeripheralConnection(peripheral, SJCancelMode::Force);
  manager->stopAdvertising();
  run();
}
};

TEST_F(BondTest, AMassUnpairRemovesOnlyTheBondsOfThisSystemsWristDevices) {
  auto headset = Host::create(radio, "headset");
  run();
  bondDirectly(wrist, "Wrist");
  bondDirectly(headset, "Headset");
  ASSERT_TRUE(phone->isBondedWith(wrist->identifier()));
  ASSERT_TRUE(phone->isBondedWith(headset->identifier()));
  phone->setTag(wrist->identifier(), kKXWristDeviceTag);

  auto owner = std::make_shared<UnpairOwner>();
  on([&] { KXMassUnpairer::initWithDelegate(owner, std::nullopt); });  // dropped at once: it keeps itself
  run();
  ASSERT_EQ(owner->reports.size(), 1u);
  EXPECT_EQ(owner->reports[0], std::set<platform::Uuid>{wrist->identifier()});
  EXPECT_FALSE(phone->isBondedWith(wrist->identifier()));
  EXPECT_TRUE(phone->isBondedWith(headset->identifier())) << "another accessory's bond is not ours to remove";

  // Named peers are removed when bonded; an empty set reports at once with nothing.
  on([&] { KXMassUnpairer::initWithDelegate(owner, std::set<platform::Uuid>{}); });
  on([&] { KXMassUnpairer::initWithDelegate(owner, std::set<platform::Uuid>{headset->identifier()}); });
  ASSERT_EQ(owner->reports.size(), 3u);
  EXPECT_TRUE(owner->reports[1].empty());
  EXPECT_EQ(owner->reports[2], std::set<platform::Uuid>{headset->identifier()});
  advance(3);
  EXPECT_EQ(owner->reports.size(), 3u) << "each unpairer reports once";
  headset.reset();
  run();
}

class KeyOwner : public KXResourceOwnerDelegate, public KXOOBKeyGeneratorDelegate {
 public:
  std::vector<bool> updates;  // whether a key was there
  void generatorUpdatedKey(KXOOBKeyGenerator& g) override { updates.push_back(g.key().has_value()); }
};

TEST_F(EngineTest, GeneratorsShareOneKeyAndHearEachChangeOnce) {
  auto a = std::make_shared<KeyOwner>();
  auto b = std::make_shared<KeyOwner>();
  std::shared_ptr<KXOOBKeyGenerator> ga;
  std::shared_ptr<KXOOBKeyGenerator> gb;
  on([&] { ga = factory->newKeyGeneratorWithDelegate(a); });
  on([&] { gb = factory->newKeyGeneratorWithDelegate(b); });
  EXPECT_EQ(a->updates, std::vector<bool>{true});
  EXPECT_EQ(b->updates, std::vector<bool>{true});
  ASSERT_TRUE(ga->key());
  EXPECT_EQ(ga->key(), gb->key());
  EXPECT_EQ(ga->key(), phone->localOOBData());

  on([&] { ga->clear(); });
  EXPECT_EQ(a->updates, (std::vector<bool>{true, false, true}));

  phone->setPowered(false);
  run();
  EXPECT_EQ(b->updates.back(), false);
  EXPECT_FALSE(gb->isAvailable());
  phone->setPowered(true);
  run();
  EXPECT_EQ(b->updates.back(), true);
  on([&] {
    ga.reset();
    gb.reset();
  });
}

class PipeOwner : public KXResourceOwnerDelegate {};

TEST_F(EngineTest, ThePairingEndpointIsRegisteredWhilePoweredAndOneManagerServesAName) {
  auto owner = std::make_shared<PipeOwner>();
  std::shared_ptr<KXScalablePipeManager> first;
  std::shared_ptr<KXScalablePipeManager> second;
  on([&] {
    auto& pipes = KXScalablePipeManagerManagerFactory::sharedPipeManagerManagerFactory();
    first = pipes.pipeManagerManagerWithName(kKXPairingEndpointName, 1, 1)->newManagerWithDelegate(owner);
    second = pipes.pipeManagerManagerWithName(kKXPairingEndpointName, 0, 1)->newManagerWithDelegate(owner);
  });
  EXPECT_EQ(first->managerManager(), second->managerManager());
  EXPECT_TRUE(first->isAvailable());
  ASSERT_TRUE(first->manager());
  EXPECT_TRUE(first->manager()->registeredEndpoints().contains(kKXPairingEndpointName));
  // The later owner (advertising, type 0) needs its own type while the first still holds
  // the endpoint; when it lets go, the first one's type comes back.
  EXPECT_EQ(first->managerManager()->type(), 0);
  EXPECT_EQ(first->manager()->registeredType(kKXPairingEndpointName), std::optional<std::int64_t>(0));
  on([&] { second.reset(); });
  run();
  EXPECT_EQ(first->managerManager()->type(), 1);
  EXPECT_EQ(first->manager()->registeredType(kKXPairingEndpointName), std::optional<std::int64_t>(1));
  EXPECT_TRUE(first->isAvailable());
  on([&] {
    second = KXScalablePipeManagerManagerFactory::sharedPipeManagerManagerFactory()
                 .pipeManagerManagerWithName(kKXPairingEndpointName, 0, 1)
                 ->newManagerWithDelegate(owner);
  });

  phone->setPowered(false);
  run();
  EXPECT_EQ(first->availability(), kKXWillNotBecomeAvailable);
  ASSERT_TRUE(first->error());
  EXPECT_TRUE(first->error()->is(kKXScalablePipeManagerErrorDomain, 2));
  phone->setPowered(true);
  run();
  EXPECT_TRUE(second->isAvailable()) << "the endpoint is registered again on power-on";
  on([&] {
    first.reset();
    second.reset();
  });
}

TEST_F(EngineTest, AConcurrentPipeAsksTheMessagingServiceOncePerManager) {
  int calls = 0;
  std::optional<Error> answer = Error::withDescription("test.messaging", 3, "not reachable");
  auto owner = std::make_shared<PipeOwner>();
  std::shared_ptr<ZRConcurrentPipeManager> manager;
  std::shared_ptr<ZRConcurrentPipe> pipe;
  const auto device = *platform::Uuid::parse("6F1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8");
  on([&] {
    manager = std::make_shared<ZRConcurrentPipeManager>(
        [&](const platform::Uuid&, std::function<void(const std::optional<Error>&)> completion,
            std::shared_ptr<platform::dispatch::Queue> q) {
          ++calls;
          q->async([completion, answer] { completion(answer); });
        });
    pipe = manager->newRVXPairingToUUID(device, owner);
    EXPECT_FALSE(manager->newRVXPairingToUUID(*platform::Uuid::parse("00000000-0000-4000-8000-000000000001"), owner));
  });
  EXPECT_EQ(pipe->availability(), kKXWillNotBecomeAvailable);
  on([&] { pipe.reset(); });
  on([&] { pipe = manager->newRVXPairingToUUID(device, owner); });
  EXPECT_EQ(pipe->availability(), kKXWillNotBecomeAvailable) << "a failure is remembered, not retried";
  EXPECT_EQ(calls, 1);
  on([&] {
    pipe.reset();
    manager->setUuid(std::nullopt);
  });
  answer.reset();
  on([&] { pipe = manager->newRVXPairingToUUID(device, owner); });
  EXPECT_TRUE(pipe->isAvailable());
  EXPECT_EQ(calls, 2);
  on([&] {
    pipe.reset();
    manager.reset();
  });
}

}  // namespace
}  // namespace quellind::testing
