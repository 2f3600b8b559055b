// Pairing, bonds and their persistence, and pipes between bonded devices.
#include <gtest/gtest.h>

#include "platform/base/Files.h"
#include "platform/bluetooth/Air.h"
#include "platform/bluetooth/tests/RadioFixture.h"

namespace platform::bluetooth::testing {
namespace {

Dictionary oobAnswer(const Data& key) { return {{kSJPairingDataOOBTemporaryKey, Value(key)}}; }
Dictionary passkeyAnswer(std::int64_t passkey) { return {{kSJPairingDataPasskey, Value(passkey)}}; }

class PairingTest : public RadioTest {
 protected:
  void SetUp() override {
    RadioTest::SetUp();
    publishOnWrist();
    peripheral = connectPhoneToWrist();
    ASSERT_TRUE(peripheral);
    phoneAgent = phoneCentral->sharedPairingAgent();
    wristAgent = wristPeripheral->sharedPairingAgent();
    phoneAgent->setDelegate(phoneAgentRecorder);
    wristAgent->setDelegate(wristAgentRecorder);
  }

  // The phone pairs with the wrist out of band; each side answers with its key.
  void pairOutOfBand(const std::optional<Data>& phoneKey, const std::optional<Data>& wristKey) {
    phoneAgent->setOOBPairingEnabled(peripheral, true);
    phoneAgent->pairPeer(peripheral);
    run();
    ASSERT_EQ(phoneAgentRecorder->prompts.size(), 1u);
    ASSERT_EQ(wristAgentRecorder->prompts.size(), 1u);
    EXPECT_EQ(phoneAgentRecorder->prompts[0].type, static_cast<std::int64_t>(SJPairingType::OutOfBand));
    EXPECT_EQ(wristAgentRecorder->prompts[0].type, static_cast<std::int64_t>(SJPairingType::OutOfBand));
    auto central = wristAgentRecorder->prompts[0].peer;
    EXPECT_TRUE(central->isCentral());
    EXPECT_EQ(central->identifier(), phone->identifier());
    auto answer = [](const std::shared_ptr<SJPairingAgent>& agent, const std::shared_ptr<SJPeer>& peer,
                     const std::optional<Data>& key) {
      agent->respondToPairingRequest(peer, static_cast<std::int64_t>(SJPairingType::OutOfBand), key.has_value(),
                                     key ? oobAnswer(*key) : Dictionary{});
    };
    answer(phoneAgent, phoneAgentRecorder->prompts[0].peer, phoneKey);
    run();
    answer(wristAgent, central, wristKey);
    run();
  }

  std::shared_ptr<SJPeripheral> peripheral;
  std::shared_ptr<SJPairingAgent> phoneAgent;
  std::shared_ptr<SJPairingAgent> wristAgent;
  std::shared_ptr<AgentRecorder> phoneAgentRecorder = std::make_shared<AgentRecorder>();
  std::shared_ptr<AgentRecorder> wristAgentRecorder = std::make_shared<AgentRecorder>();
};

TEST_F(PairingTest, OutOfBandPairingSucceedsOnlyWithTheSameKeyOnBothSides) {
  const Data key = dataFromString("0123456789abcdef");
  struct Case {
    const char* what;
    std::optional<Data> wristKey;
    std::optional<std::int64_t> failure;
  };
  for (const Case& c : {Case{"mismatch", dataFromString("fedcba9876543210"), kSJErrorPairingFailed},
                        Case{"declined", std::nullopt, kSJErrorPairingRejected}, Case{"same key", key, std::nullopt}}) {
    SCOPED_TRACE(c.what);
    phoneAgentRecorder->prompts.clear();
    wristAgentRecorder->prompts.clear();
    pairOutOfBand(key, c.wristKey);
    const char* outcome = c.failure ? "fail" : "complete";
    ASSERT_EQ(phoneAgentRecorder->events.back(), outcome);
    ASSERT_EQ(wristAgentRecorder->events.back(), outcome);
    if (c.failure) {
      EXPECT_TRUE(hasCode(phoneAgentRecorder->errors.back(), kSJErrorDomain, *c.failure));
      EXPECT_TRUE(hasCode(wristAgentRecorder->errors.back(), kSJErrorDomain, *c.failure));
      EXPECT_TRUE(phoneAgent->retrievePairedPeers().empty());
      EXPECT_FALSE(wristAgent->isPeerPaired(wristAgentRecorder->prompts[0].peer));
    }
  }
  auto paired = phoneAgent->retrievePairedPeers();
  ASSERT_EQ(paired.size(), 1u);
  EXPECT_EQ(paired[0], peripheral);
  EXPECT_EQ(paired[0]->name(), "Wrist");
  ASSERT_EQ(wristAgent->retrievePairedPeers().size(), 1u);
  EXPECT_EQ(wristAgent->retrievePairedPeers()[0]->identifier(), phone->identifier());
}

TEST_F(PairingTest, ASideWithItsKeyAnswersForItself) {
  const Data key = *phoneAgent->retrieveLocalOOBData();
  EXPECT_EQ(key.size(), 16u);
  wristAgent->setOOBPairingEnabled(std::make_shared<SJPeer>(phone->identifier(), "phone"), true, key);
  phoneAgent->setOOBPairingEnabled(peripheral, true);
  phoneAgent->pairPeer(peripheral);
  run();
  EXPECT_TRUE(wristAgentRecorder->prompts.empty());
  ASSERT_EQ(phoneAgentRecorder->prompts.size(), 1u);
  phoneAgent->respondToPairingRequest(peripheral, static_cast<std::int64_t>(SJPairingType::OutOfBand), true,
                                      oobAnswer(key));
  run();
  EXPECT_EQ(phoneAgentRecorder->events, std::vector<std::string>{"complete"});
  EXPECT_EQ(wristAgentRecorder->events, std::vector<std::string>{"complete"});
}

TEST_F(PairingTest, PasskeyPairingNeedsThePasskeyTheOtherSideShows) {
  for (bool right : {false, true}) {
    SCOPED_TRACE(right ? "right passkey" : "wrong passkey");
    phoneAgentRecorder->prompts.clear();
    wristAgentRecorder->prompts.clear();
    // The wrist starts: it shows the passkey, the phone enters it.
    auto wristSidePhone = wristAgent->retrievePairedPeers().empty()
                              ? std::shared_ptr<SJPeer>(std::make_shared<SJCentral>(phone->identifier(), "phone"))
                              : wristAgent->retrievePairedPeers()[0];
    wristAgent->pairPeer(wristSidePhone);
    run();
    ASSERT_EQ(wristAgentRecorder->prompts.size(), 1u);
    ASSERT_EQ(phoneAgentRecorder->prompts.size(), 1u);
    const PairingPrompt& shown = wristAgentRecorder->prompts[0];
    const PairingPrompt& asked = phoneAgentRecorder->prompts[0];
    EXPECT_EQ(shown.type, static_cast<std::int64_t>(SJPairingType::PasskeyDisplay));
    ASSERT_TRUE(shown.passkey.has_value());
    EXPECT_EQ(asked.type, static_cast<std::int64_t>(SJPairingType::PasskeyEntry));
    EXPECT_FALSE(asked.passkey.has_value());
    EXPECT_TRUE(asked.peer->isPeripheral());
    std::int64_t entered = right ? *shown.passkey : (*shown.passkey + 1) % 1000000;
    phoneAgent->respondToPairingRequest(asked.peer, static_cast<std::int64_t>(SJPairingType::PasskeyEntry), true,
                                        passkeyAnswer(entered));
    run();
    EXPECT_EQ(phoneAgentRecorder->events.back(), right ? "complete" : "fail");
    EXPECT_EQ(wristAgentRecorder->events.back(), right ? "complete" : "fail");
  }
}

// Who shows the passkey and who types it follows what each side can do, whichever starts.
struct PasskeyRoles {
  const char* name;
  SJIOCapability phoneCapability;
  SJIOCapability wristCapability;
  bool phoneStarts;
  std::optional<bool> phoneDisplays;  // nothing: no passkey pairing is possible
  bool wrongPasskey = false;
};

class PasskeyRolesTest : public RadioTest, public ::testing::WithParamInterface<PasskeyRoles> {
 protected:
  void SetUp() override {
    phoneCapability = GetParam().phoneCapability;
    wristCapability = GetParam().wristCapability;
    RadioTest::SetUp();
  }
};

TEST_P(PasskeyRolesTest, TheSideThatCanTypeEntersThePasskeyTheOtherShows) {
  const auto& c = GetParam();
  publishOnWrist();
  auto peripheral = connectPhoneToWrist();
  ASSERT_TRUE(peripheral);
  auto phoneAgent = phoneCentral->sharedPairingAgent();
  auto wristAgent = wristPeripheral->sharedPairingAgent();
  auto phonePrompts = std::make_shared<AgentRecorder>();
  auto wristPrompts = std::make_shared<AgentRecorder>();
  phoneAgent->setDelegate(phonePrompts);
  wristAgent->setDelegate(wristPrompts);
  if (c.phoneStarts) {
    phoneAgent->pairPeer(peripheral);
  } else {
    wristAgent->pairPeer(std::make_shared<SJCentral>(phone->identifier(), "phone"));
  }
  run();
  if (!c.phoneDisplays) {
    EXPECT_TRUE(phonePrompts->prompts.empty());
    EXPECT_EQ(phonePrompts->events, std::vector<std::string>{"fail"});
    EXPECT_EQ(wristPrompts->events, std::vector<std::string>{"fail"});
    EXPECT_TRUE(hasCode(phonePrompts->errors.back(), kSJErrorDomain, kSJErrorPairingFailed));
    return;
  }
  ASSERT_EQ(phonePrompts->prompts.size(), 1u);
  ASSERT_EQ(wristPrompts->prompts.size(), 1u);
  auto& shown = *c.phoneDisplays ? phonePrompts->prompts[0] : wristPrompts->prompts[0];
  auto& asked = *c.phoneDisplays ? wristPrompts->prompts[0] : phonePrompts->prompts[0];
  auto& enteringAgent = *c.phoneDisplays ? wristAgent : phoneAgent;
  auto& displayingAgent = *c.phoneDisplays ? phoneAgent : wristAgent;
  EXPECT_EQ(shown.type, static_cast<std::int64_t>(SJPairingType::PasskeyDisplay));
  ASSERT_TRUE(shown.passkey.has_value());
  EXPECT_EQ(asked.type, static_cast<std::int64_t>(SJPairingType::PasskeyEntry));
  EXPECT_FALSE(asked.passkey.has_value()) << "the typing side is not told the passkey";
  // The displaying side answers first, with the passkey it shows; only the typed one decides.
  displayingAgent->respondToPairingRequest(shown.peer, shown.type, true, passkeyAnswer(*shown.passkey));
  run();
  EXPECT_TRUE(phonePrompts->events.empty());
  const std::int64_t typed = c.wrongPasskey ? (*shown.passkey + 1) % 1000000 : *shown.passkey;
  enteringAgent->respondToPairingRequest(asked.peer, asked.type, true, passkeyAnswer(typed));
  run();
  const char* outcome = c.wrongPasskey ? "fail" : "complete";
  EXPECT_EQ(phonePrompts->events, std::vector<std::string>{outcome});
  EXPECT_EQ(wristPrompts->events, std::vector<std::string>{outcome});
  EXPECT_EQ(phone->isBondedWith(wrist->identifier()), !c.wrongPasskey);
}

constexpr auto kTypes = SJIOCapability::KeyboardDisplay;
constexpr auto kShows = SJIOCapability::DisplayOnly;

INSTANTIATE_TEST_SUITE_P(
    Radio, PasskeyRolesTest,
    ::testing::Values(PasskeyRoles{"PhoneStartsWristOnlyShows", kTypes, kShows, true, false},
                      PasskeyRoles{"PhoneStartsWristOnlyShowsWrongCode", kTypes, kShows, true, false, true},
                      PasskeyRoles{"WristStartsAndOnlyShows", kTypes, kShows, false, false},
                      PasskeyRoles{"BothTypePhoneStarts", kTypes, kTypes, true, true},
                      PasskeyRoles{"BothTypeWristStarts", kTypes, kTypes, false, false},
                      PasskeyRoles{"PhoneOnlyShowsWristTypes", kShows, kTypes, false, true},
                      PasskeyRoles{"NeitherTypes", kShows, kShows, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PairingTest, AnUnansweredOrInterruptedPairingFails) {
  phoneAgent->pairPeer(peripheral);
  run();
  advance(30.0);
  ASSERT_EQ(phoneAgentRecorder->events, std::vector<std::string>{"fail"});
  EXPECT_TRUE(hasCode(phoneAgentRecorder->errors.back(), kSJErrorDomain, kSJErrorPairingTimedOut));

  phoneAgent->pairPeer(peripheral);
  run();
  wrist->setPowered(false);
  run();
  ASSERT_EQ(phoneAgentRecorder->events.size(), 2u);
  EXPECT_TRUE(hasCode(phoneAgentRecorder->errors.back(), kSJErrorDomain, kSJErrorConnectionLost));

  // Without a link there is nothing to pair over.
  phoneAgent->pairPeer(peripheral);
  run();
  ASSERT_EQ(phoneAgentRecorder->events.size(), 3u);
  EXPECT_TRUE(hasCode(phoneAgentRecorder->errors.back(), kSJErrorDomain, kSJErrorNotConnected));
}

TEST_F(PairingTest, BondsSurviveARestartOfTheRadioAndUnpairingRemovesThem) {
  const Data key = dataFromString("0123456789abcdef");
  pairOutOfBand(key, key);
  ASSERT_EQ(phoneAgentRecorder->events.back(), "complete");
  Uuid phoneId = phone->identifier();
  Uuid wristId = wrist->identifier();
  // The bond's key: fresh, 32 bytes, the same on both sides, and the same after a restart.
  ASSERT_EQ(phone->bonds().size(), 1u);
  ASSERT_EQ(wrist->bonds().size(), 1u);
  const Data bondKey = phone->bonds()[0].key;
  EXPECT_EQ(bondKey.size(), 32u);
  EXPECT_EQ(wrist->bonds()[0].key, bondKey);
  EXPECT_NE(bondKey, key);
  phoneAgent.reset();
  wristAgent.reset();
  peripheral.reset();
  phoneCentral.reset();
  wristPeripheral.reset();
  stopRadio();

  startRadio();
  EXPECT_EQ(phone->identifier(), phoneId);
  EXPECT_EQ(wrist->identifier(), wristId);
  auto central = SJCentralManager::create(phoneRecorder, queue, phone);
  run();
  auto agent = central->sharedPairingAgent();
  auto recorder = std::make_shared<AgentRecorder>();
  agent->setDelegate(recorder);
  auto paired = agent->retrievePairedPeers();
  ASSERT_EQ(paired.size(), 1u);
  EXPECT_EQ(paired[0]->identifier(), wristId);
  ASSERT_EQ(wrist->bonds().size(), 1u);
  EXPECT_EQ(wrist->bonds()[0].key, bondKey);
  EXPECT_EQ(phone->bonds()[0].key, bondKey);

  agent->unpairPeer(paired[0]);
  agent->unpairPeer(paired[0]);  // no bond any more: no second report
  run();
  EXPECT_EQ(recorder->events, std::vector<std::string>{"unpair"});
  EXPECT_TRUE(agent->retrievePairedPeers().empty());
  stopRadio();
  startRadio();
  EXPECT_TRUE(phone->bonds().empty());
  EXPECT_EQ(wrist->bonds().size(), 1u);  // the wrist keeps its side of the bond
}

TEST_F(PairingTest, APeerThatWasResetIsReportedWithItsEarlierIdentifier) {
  const Data key = dataFromString("0123456789abcdef");
  pairOutOfBand(key, key);
  ASSERT_EQ(phoneAgentRecorder->events.back(), "complete");
  Uuid oldWrist = wrist->identifier();

  wrist->renewIdentity();
  run();
  EXPECT_NE(wrist->identifier(), oldWrist);
  EXPECT_TRUE(wrist->bonds().empty());
  phoneRecorder->discoveries.clear();
  publishOnWrist();
  auto fresh = connectPhoneToWrist();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->identifier(), wrist->identifier());
  phoneAgent->pairPeer(fresh);
  run();
  ASSERT_EQ(phoneAgentRecorder->events.back(), "fail");
  const auto& error = phoneAgentRecorder->errors.back();
  ASSERT_TRUE(hasCode(error, kSJInternalErrorDomain, kSJInternalErrorAlreadyPaired));
  EXPECT_EQ(error->userInfo()[kSJPreviousPeerIdentifierKey].stringValue(), oldWrist.string());
}

TEST_F(PairingTest, PipesRunBetweenBondedDevicesAndCarryBytesBothWays) {
  auto phonePipes = std::make_shared<PipeRecorder>();
  auto wristPipes = std::make_shared<PipeRecorder>();
  auto phoneManager = SJScalablePipeManager::create(phonePipes, queue, phone);
  auto wristManager = SJScalablePipeManager::create(wristPipes, queue, wrist);
  run();
  phoneManager->registerEndpoint("com.orvek.kx", 1, 1);
  wristManager->registerEndpoint("com.orvek.kx", 0, 1);
  run();
  EXPECT_EQ(phonePipes->events, std::vector<std::string>{"registered"});
  EXPECT_EQ(wristPipes->events, std::vector<std::string>{"registered"});

  // A second manager of the same device cannot take the name.
  auto rivalRecorder = std::make_shared<PipeRecorder>();
  auto rival = SJScalablePipeManager::create(rivalRecorder, queue, phone);
  run();
  rival->registerEndpoint("com.orvek.kx", 1, 1);
  run();
  EXPECT_TRUE(hasCode(rivalRecorder->errors.back(), kSJErrorDomain, kSJErrorEndpointInUse));

  const Data key = dataFromString("0123456789abcdef");
  pairOutOfBand(key, key);
  ASSERT_EQ(phonePipes->events.back(), "connect");
  ASSERT_EQ(wristPipes->events.back(), "connect");
  auto phonePipe = phonePipes->pipes.back();
  auto wristPipe = wristPipes->pipes.back();
  EXPECT_EQ(phonePipe->name(), "com.orvek.kx");
  EXPECT_EQ(phonePipe->peer()->identifier(), wrist->identifier());
  EXPECT_TRUE(wristPipe->send(dataFromString("hello")));
  EXPECT_TRUE(phonePipe->send(dataFromString("hi")));
  EXPECT_TRUE(wristPipe->send(dataFromString("again")));
  {
    // What a pipe sends is its own once send returns: the caller may change or free it.
    auto message = std::make_unique<Data>(dataFromString("kept"));
    EXPECT_TRUE(wristPipe->send(*message));
    message->assign(message->size(), 'x');
    message.reset();
  }
  run();
  EXPECT_EQ(phonePipes->received,
            (std::vector<Data>{dataFromString("hello"), dataFromString("again"), dataFromString("kept")}));
  EXPECT_EQ(wristPipes->received, std::vector<Data>{dataFromString("hi")});

  wrist->setPowered(false);
  run();
  EXPECT_EQ(phonePipes->events.back(), "disconnect");
  EXPECT_TRUE(hasCode(phonePipes->errors.back(), kSJErrorDomain, kSJErrorConnectionLost));
  EXPECT_EQ(wristPipes->events.back(), "disconnect");
  EXPECT_TRUE(hasCode(wristPipes->errors.back(), kSJErrorDomain, kSJErrorPoweredOff));
  EXPECT_FALSE(wristPipe->send(dataFromString("lost")));

  // Back on and registered again, the bonded pair has its pipe again.
  wrist->setPowered(true);
  run();
  wristManager->registerEndpoint("com.orvek.kx", 0, 1);
  run();
  EXPECT_EQ(phonePipes->events.back(), "connect");
}

TEST_F(RadioTest, HostNamesThatAreNotPlainNamesAreRefused) {
  for (const char* name : {"", "../phone", ".hidden", "a/b", "with space"}) {
    EXPECT_EQ(Host::create(radio, name), nullptr) << name;
  }
  EXPECT_NE(Host::create(radio, "wrist-2.sim_x"), nullptr);
}

// A second connection naming a device that is attached elsewhere gets nothing of it: no
// identity, no out-of-band data, no say over its power. Once the owner leaves, the name is
// free again.
TEST_F(RadioTest, ADeviceBelongsToTheConnectionThatAttachedIt) {
  ASSERT_EQ(phone->state(), SJManagerState::PoweredOn);
  Uuid id = phone->identifier();
  std::optional<Data> oob = phone->localOOBData();
  ASSERT_TRUE(oob);

  auto intruder = Host::create(radio, "phone");
  run();
  EXPECT_TRUE(intruder->identifier().isNull());
  EXPECT_FALSE(intruder->localOOBData());
  EXPECT_EQ(intruder->state(), SJManagerState::Unknown);
  intruder->setPowered(false);
  run();
  EXPECT_EQ(phone->state(), SJManagerState::PoweredOn);

  Air::SessionId session = radio->air()->openSession(nullptr);
  std::optional<Result<Array>> answer;
  radio->air()->handle(session, "attach", {Value("phone")}, [&](Result<Array> result) { answer = result; });
  ASSERT_TRUE(answer);
  ASSERT_FALSE(answer->ok());
  EXPECT_TRUE(answer->error().is(kSJErrorDomain, kSJErrorDeviceInUse));
  radio->air()->handle(session, "setPowered", {Value(false)}, [&](Result<Array> result) { answer = result; });
  EXPECT_FALSE(answer->ok());
  radio->air()->closeSession(session);
  run();
  EXPECT_EQ(phone->state(), SJManagerState::PoweredOn);

  phone.reset();
  advance(2.0);
  run();
  EXPECT_EQ(intruder->identifier(), id);
  EXPECT_EQ(intruder->state(), SJManagerState::PoweredOn);
}

TEST_F(RadioTest, ADamagedDeviceRecordIsSetAsideAndTheDeviceStartsAfresh) {
  Uuid before = phone->identifier();
  stopRadio();
  auto path = files::devicePath("/var/mobile/Library/Bluetooth/Hosts/phone.json");
  ASSERT_TRUE(files::writeAtomically(path, dataFromString("{not json"), files::DataProtection::None).ok());
  startRadio();
  EXPECT_FALSE(phone->identifier().isNull());
  EXPECT_NE(phone->identifier(), before);
  auto aside = path;
  aside += ".damaged";
  auto kept = files::readFile(aside);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(stringFromData(*kept), "{not json");
}

}  // namespace
}  // namespace platform::bluetooth::testing
