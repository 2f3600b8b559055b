// Real processes on a private bus: quellind, the messaging link service and wrist-sim on
// the radio service. The phone advertises and the wrist device, as the central, finds it
// by its advertised name and pairs: out of band with the key quellind hands its pairing
// client (which the user would show to the wrist), or by the passkey the wrist shows,
// which the client types in; each good pairing runs on to the state machine's "paired"
// state. A wrist that writes garbage in place of the strategy record is refused and
// leaves nothing behind. Another case has the phone discover a wrist device the registry
// already knows and pair by the passkey the wrist shows, again typed by the client.
// quellind logs to <root>/var/log/quellind.log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "daemons/registry/coordinator/ZRTarnwick.h"
#include "daemons/registry/protocol/ZRClassAProtocol.h"
#include "daemons/registry/protocol/ZRClassCProtocol.h"
#include "daemons/registry/protocol/ZRClassDProtocol.h"
#include "daemons/registry/protocol/ZRCloudProtocol.h"
#include "platform/bluetooth/BusProtocol.h"
#include "platform/bluetooth/Types.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Connection.h"
#include "platform/messaging/LinkConnection.h"
#include "platform/messaging/RVXLocalPairing.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "tests/integration/IntegrationHelpers.h"
#include "tests/integration/PairedStateHelpers.h"

namespace quellind_advertising_test {
namespace {

using namespace platform::registry;
using platform::Array;
using platform::Data;
using platform::Uuid;
using platform::Value;
namespace fs = std::filesystem;
namespace ipc = platform::ipc;
using quellind::testing::eventually;

constexpr const char* kWristName = "Heron-v2";
constexpr double kPairingWait = 60.0;
// The first-request time-out of a pairing that is meant to fail.
constexpr double kFailedAttemptTimeout = 20.0;
// The registry's pairing error for a request made before Bluetooth is up.
constexpr std::int64_t kBluetoothNotOnError = 9;  // generous: the sanitizers slow every process down

// The pairing client: its own connection to the public service, so that the notices
// quellind sends its pairing clients (a new out-of-band key, a passcode wanted) come back
// to it.
class PairingClient {
 public:
  PairingClient() {
    auto notices = std::make_shared<ipc::Service<ZRPublicClient>>();
    notices->on(ZRPublicClient::kHasNewOOBKey, [this](std::optional<platform::Data> key) {
      std::lock_guard lock(mutex_);
      if (key) oobKey_ = *key;
    });
    notices->on(ZRPublicClient::kDeviceIDNeedsPasscode, [this](std::optional<platform::Uuid> device, ZRShownPasskey passkey) {
      std::lock_guard lock(mutex_);
      passcodeFor_ = device;
      shownPasskey_ = passkey.number();
      ++passcodeRequests_;
    });
    connection_ = ipc::Connection::create(kZRPublicServiceName);
    connection_->setQueue(queue_);
    service_ = ipc::Client<ZRPublicService>(connection_, std::chrono::milliseconds(20000));
    ipc::Service<ZRPublicClient>::exportOn(*connection_, notices);
    connection_->resume();
  }
  ~PairingClient() { connection_->invalidate(); }

  // The public service as this pairing client calls it.
  const ipc::Client<ZRPublicService>& service() const { return service_; }

  // A pairing request that answers when the pairing has begun: none, or its error (the
  // pairing's, or the transport's). Bluetooth may still be coming up in a daemon that has
  // only just started: that answer is asked again.
  template <class M, class... A>
  std::optional<platform::Error> begin(const M& method, const A&... arguments) {
    std::optional<platform::Error> error;
    eventually([&] {
      auto answer = service_.call(method, arguments...);
      error = answer.ok() ? std::nullopt : std::optional<platform::Error>(answer.error());
      return !error || !error->is(ZRPairingErrorDomain, kBluetoothNotOnError);
    });
    return error;
  }

  std::optional<Data> oobKey() {
    std::lock_guard lock(mutex_);
    return oobKey_;
  }
  int passcodeRequests() {
    std::lock_guard lock(mutex_);
    return passcodeRequests_;
  }
  std::optional<Uuid> passcodeFor() {
    std::lock_guard lock(mutex_);
    return passcodeFor_;
  }
  std::optional<std::int64_t> shownPasskey() {
    std::lock_guard lock(mutex_);
    return shownPasskey_;
  }

 private:
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("test.pairing-client");
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<ZRPublicService> service_{std::shared_ptr<ipc::Channel>()};
  std::mutex mutex_;
  std::optional<Data> oobKey_;
  std::optional<Uuid> passcodeFor_;
  std::optional<std::int64_t> shownPasskey_;
  int passcodeRequests_ = 0;
};

class QuellindAdvertisingTest : public quellind::testing::LinkServiceBusTest {
 protected:
  void SetUp() override {
    setenv("LOG_FILE", "1", 1);
    LinkServiceBusTest::SetUp();
    if (HasFatalFailure()) return;
    root_ = bus_.deviceRoot();
    registry_ = ZRPairedDeviceRegistry::create();
    client_.emplace();
    ASSERT_TRUE(wrist_.start({WRIST_SIM_PATH, "--host-name", "heron", "--name", "Heron", "--advertise-name", kWristName}));
    control_ = wrist_.readyField("control");
    wristUUID_ = Uuid::parse(wrist_.readyField("uuid")).value_or(Uuid());
  }
  void TearDown() override {
    if (wrist_.running()) wrist_.stop();
    client_.reset();
    registry_.reset();
    LinkServiceBusTest::TearDown();
    unsetenv("LOG_FILE");
  }
  std::string command(const std::string& line) const {
    auto answer = wristsim::sendControlCommand(control_, line);
    return answer.ok() ? *answer : "error " + answer.error().description();
  }
  bool logHas(const std::string& text) const {
    auto data = platform::files::readFile(root_ / "var/log/quellind.log");
    return data.ok() && std::string(data->begin(), data->end()).find(text) != std::string::npos;
  }
  std::string log() const {
    auto data = platform::files::readFile(root_ / "var/log/quellind.log");
    return data.ok() ? std::string(data->begin(), data->end()) : std::string();
  }

  // What every pairing of these tests reaches: the wrist bonded with the phone, quellind's
  // record of it active, the messaging link paired and up, and, once the pairing client
  // asks for normal mode, the state machine paired.
  void expectPairedOverTheRadio(bool wristIsCentral = true) {
    if (wristIsCentral) {
      EXPECT_TRUE(eventually([&] { return command("radio-status").find("central=paired") != std::string::npos; },
                             kPairingWait))
          << command("radio-status");
    }
    EXPECT_TRUE(eventually([&] { return logHas("Tarnwick: Paired to BT device"); }, kPairingWait)) << log();
    EXPECT_TRUE(eventually([&] { return logHas("Tarnwick calling connectRVXDuringPairing"); }));
    EXPECT_TRUE(eventually([&] { return logHas("Tarnwick: accountAndDeviceReady"); }));
    EXPECT_TRUE(eventually([&] { return command("status").find("paired=yes") != std::string::npos; }))
        << command("status");
    auto collection = registry_->getDeviceCollection();
    ASSERT_TRUE(collection.ok());
    auto active = collection.value().collection->activeDevice();
    ASSERT_TRUE(active) << "the new record is made active once Bluetooth paired";
    auto bluetooth = active->property(ZRDevicePropertyBluetoothIdentifier);
    ASSERT_TRUE(bluetooth.hasValue());
    EXPECT_EQ(bluetooth.value()->asUuid(), std::optional<Uuid>(wristUUID_));
    quellind::testing::finishAsThePairingClient(*registry_, root_, [&] { return log(); });
    auto paired = registry_->getDeviceCollection();
    ASSERT_TRUE(paired.ok());
    ASSERT_TRUE(paired.value().collection->activeDevice());
    EXPECT_TRUE(paired.value().collection->activeDevice()->isPaired());
    EXPECT_NE(command("radio-status").find("bonds=1"), std::string::npos) << command("radio-status");
    EXPECT_FALSE(logHas("Not activating because"));
  }
  // The passkey the wrist shows on its screen for a pairing it is the peripheral of.
  std::optional<std::int64_t> passkeyTheWristShows() const {
    return quellind::testing::statusNumber(command("radio-status"), "display-passkey");
  }

  fs::path root_;
  platform::testing::ChildProcess wrist_;
  std::string control_;
  Uuid wristUUID_;
  std::shared_ptr<ZRPairedDeviceRegistry> registry_;
  std::optional<PairingClient> client_;
};

// How the wrist tells the advertising phone to pair: the strategy it writes decides whether
// the messaging pairing rides along with the Bluetooth pairing or follows it.
struct Strategy {
  const char* name;
  const char* word;
  int value;  // as the phone reads it from the record
};

class QuellindAdvertisingOOBTest : public QuellindAdvertisingTest, public ::testing::WithParamInterface<Strategy> {};

TEST_P(QuellindAdvertisingOOBTest, TheWristPairsWithTheKeyThePhoneAdvertisesFor) {
  const std::string name = "Plover-v1";
  auto error = client_->begin(ZRPublicService::kKivraOOBAdvertiseAndPair, name);
  ASSERT_FALSE(error) << error->description();
  // The pairing has begun once there is a key to show; the notice of it is handled on the
  // client's queue, which may come to it after the answer.
  ASSERT_TRUE(eventually([&] { return client_->oobKey().has_value(); })) << log();
  EXPECT_FALSE(client_->oobKey()->empty());

  ASSERT_EQ(command("oob-key " + platform::hexString(*client_->oobKey())).rfind("ok", 0), 0u);
  ASSERT_EQ(command("pair-phone " + name + " oob " + GetParam().word).rfind("ok", 0), 0u);
  expectPairedOverTheRadio();
  EXPECT_TRUE(logHas("Tarnwick: Pairing mode changed to 3")) << log();
  EXPECT_TRUE(logHas("Setting pairing strategy to " + std::to_string(GetParam().value)));
}

INSTANTIATE_TEST_SUITE_P(Quellind, QuellindAdvertisingOOBTest,
                         ::testing::Values(Strategy{"Simultaneous", "simultaneous", 1},
                                           Strategy{"Sequential", "sequential", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuellindAdvertisingTest, AWristWithAnotherKeyIsNotBonded) {
  const std::string name = "Plover-v1";
  // The failed attempt ends at the first-request time-out: shortened, so that the case
  // ends in seconds instead of the built-in 80.
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(quellind::kZRTarnwickFirstRequestTimeoutKey, Value(kFailedAttemptTimeout),
                               quellind::kZRTarnwickDefaultsDomain)
                  .ok());
  auto error = client_->begin(ZRPublicService::kKivraOOBAdvertiseAndPair, name);
  ASSERT_FALSE(error) << error->description();
  ASSERT_TRUE(eventually([&] { return client_->oobKey().has_value(); })) << log();
  Data wrong = *client_->oobKey();
  wrong[0] ^= 0xFF;
  ASSERT_EQ(command("oob-key " + platform::hexString(wrong)).rfind("ok", 0), 0u);
  ASSERT_EQ(command("pair-phone " + name + " oob").rfind("ok", 0), 0u);
  EXPECT_TRUE(eventually([&] { return command("radio-status").find("central=failed") != std::string::npos; },
                         kPairingWait))
      << command("radio-status");
  EXPECT_TRUE(eventually([&] { return logHas("Not activating because"); }, kFailedAttemptTimeout + 30)) << log();
  EXPECT_FALSE(logHas("Tarnwick: Paired to BT device"));
  EXPECT_NE(command("radio-status").find("bonds=0"), std::string::npos) << command("radio-status");
}

TEST_F(QuellindAdvertisingTest, TheClientTypesThePasskeyTheWristShows) {
  const std::string name = "Plover-v2";
  auto error = client_->begin(ZRPublicService::kKivraPasscodeAdvertiseAndPair, name);
  ASSERT_FALSE(error) << error->description();
  ASSERT_EQ(command("pair-phone " + name + " passcode sequential").rfind("ok", 0), 0u);

  // The phone asks its client for the passcode; the wrist shows it.
  ASSERT_TRUE(eventually([&] { return client_->passcodeRequests() > 0; }, kPairingWait)) << log();
  std::optional<std::int64_t> shown;
  ASSERT_TRUE(eventually([&] { return (shown = quellind::testing::statusNumber(command("radio-status"), "shown-passkey")).has_value(); }))
      << command("radio-status");
  EXPECT_FALSE(client_->shownPasskey()) << "the phone enters the passkey; it has none to show";
  client_->service().send(ZRPublicService::kNotifyPasscode, ZRPasscodeNumber(*shown), client_->passcodeFor());
  expectPairedOverTheRadio();
  EXPECT_TRUE(logHas("Tarnwick: Pairing mode changed to 4")) << log();
}

// What a stray central writes in place of a strategy record: bytes that are none, or a
// record whose strategy and style are outside their range.
class QuellindAdvertisingBadRecordTest : public QuellindAdvertisingTest,
                                         public ::testing::WithParamInterface<const char*> {};

TEST_P(QuellindAdvertisingBadRecordTest, IsRefusedAndLeavesNothingBehind) {
  const std::string name = "Plover-v1";
  auto error = client_->begin(ZRPublicService::kKivraOOBAdvertiseAndPair, name);
  ASSERT_FALSE(error) << error->description();
  ASSERT_TRUE(eventually([&] { return client_->oobKey().has_value(); })) << log();
  ASSERT_EQ(command("oob-key " + platform::hexString(*client_->oobKey())).rfind("ok", 0), 0u);
  ASSERT_EQ(command("pair-phone " + name + " oob " + GetParam()).rfind("ok", 0), 0u);
  // The phone answers the write with an error, so the wrist never asks it to pair.
  EXPECT_TRUE(eventually([&] { return command("radio-status").find("central=failed:the-strategy-write") != std::string::npos; },
                         kPairingWait))
      << command("radio-status");
  EXPECT_TRUE(logHas("KXAdvertiserManager: refusing")) << log();
  EXPECT_FALSE(logHas("Setting pairing strategy to"));
  // The client sees the wrist give up and aborts: the pairing ends in the aborted error and
  // recovery.
  auto aborted = client_->service().call(ZRPublicService::kAbortPairing, std::optional<std::string>("the wrist gave up"));
  ASSERT_TRUE(aborted.ok()) << aborted.error().description();
  EXPECT_TRUE(eventually([&] {
    return logHas("Setting pairing error: Error Domain=com.orvek.veskregistry.pairingerror Code=19 ");
  })) << log();
  EXPECT_TRUE(eventually([&] { return quellind::testing::stateMachineOnDisk(root_) == quellind::pairing::states::kUnpaired; }))
      << quellind::testing::stateMachineOnDisk(root_);
  EXPECT_FALSE(logHas("Tarnwick: Paired to BT device"));
  EXPECT_NE(command("radio-status").find("bonds=0"), std::string::npos) << command("radio-status");
  auto collection = registry_->getDeviceCollection();
  ASSERT_TRUE(collection.ok());
  EXPECT_FALSE(collection.value().collection->activeDevice());
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(root_ / "var/mobile/Library/DeviceRegistry", ignored)) {
    EXPECT_FALSE(Uuid::parse(entry.path().filename().string())) << "a pairing store was left: " << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Quellind, QuellindAdvertisingBadRecordTest, ::testing::Values("garbage", "out-of-range"),
                         [](const auto& info) { return std::string(info.param == std::string("garbage") ? "Garbage" : "OutOfRange"); });

// A stray central writes a good strategy record, then fails the bond with a key that is not
// the phone's. Only its attempt ends: the phone keeps advertising for the same pairing, and
// the user's wrist device, with the key the phone shows, then pairs.
TEST_F(QuellindAdvertisingTest, AStrayCentralsFailedBondLeavesThePairingToTheUsersWrist) {
  platform::testing::ChildProcess stray;
  ASSERT_TRUE(stray.start({WRIST_SIM_PATH, "--host-name", "stray", "--name", "Stray", "--advertise-name", "Stray-v1"}));
  const std::string strayControl = stray.readyField("control");
  auto strayCommand = [&](const std::string& line) {
    auto answer = wristsim::sendControlCommand(strayControl, line);
    return answer.ok() ? *answer : "error " + answer.error().description();
  };
  const std::string name = "Plover-v1";
  auto error = client_->begin(ZRPublicService::kKivraOOBAdvertiseAndPair, name);
  ASSERT_FALSE(error) << error->description();
  ASSERT_TRUE(client_->oobKey()) << log();
  Data wrong = *client_->oobKey();
  wrong[0] ^= 0xFF;
  ASSERT_EQ(strayCommand("oob-key " + platform::hexString(wrong)).rfind("ok", 0), 0u);
  ASSERT_EQ(strayCommand("pair-phone " + name + " oob").rfind("ok", 0), 0u);
  ASSERT_TRUE(eventually([&] { return strayCommand("radio-status").find("central=failed") != std::string::npos; },
                         kPairingWait))
      << strayCommand("radio-status");
  EXPECT_NE(strayCommand("radio-status").find("bonds=0"), std::string::npos) << strayCommand("radio-status");
  EXPECT_EQ(stray.stop(), 0);

  ASSERT_EQ(command("oob-key " + platform::hexString(*client_->oobKey())).rfind("ok", 0), 0u);
  ASSERT_EQ(command("pair-phone " + name + " oob").rfind("ok", 0), 0u);
  expectPairedOverTheRadio();
  auto collection = registry_->getDeviceCollection();
  ASSERT_TRUE(collection.ok());
  std::size_t records = 0;
  for (const Uuid& id : *collection.value().collection) {
    (void)id;
    ++records;
  }
  EXPECT_EQ(records, 1u) << "the stray central left a record behind";
  platform::dispatch::Semaphore listed;
  auto linked = std::make_shared<std::vector<Uuid>>();
  platform::messaging::RVXLocalPairingGetPairedDevicesWithCompletionBlock(
      [linked, listed](const std::vector<Uuid>& devices, const std::optional<platform::Error>&) mutable {
        *linked = devices;
        listed.signal();
      },
      nullptr);
  ASSERT_TRUE(listed.wait(20.0));
  EXPECT_EQ(*linked, std::vector<Uuid>{wristUUID_}) << "the stray central is still paired with the messaging service";
}

TEST_F(QuellindAdvertisingTest, TheClientTypesThePasskeyAKnownWristShows) {
  // The registry holds the device from an earlier pairing, set aside, by its advertised name.
  const Uuid pairingID = Uuid::random();
  ZRDevicePropertyDiffs properties;
  properties[ZRDevicePropertyIsArchived] = ZRDevicePropertyDiffType::set(Value(true));
  properties[ZRDevicePropertyPairingID] = ZRDevicePropertyDiffType::set(Value(pairingID));
  properties[ZRDevicePropertyAdvertisedName] = ZRDevicePropertyDiffType::set(Value(kWristName));
  auto record = ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(
      {{pairingID, ZRDeviceDiffType::set(std::move(properties))}});
  // A daemon that has only just started may still be settling its collection.
  ASSERT_TRUE(eventually([&] {
    if (!quellind::testing::applyDiff(*registry_, record).ok()) return false;
    auto collection = registry_->getDeviceCollection();
    return collection.ok() && (*collection.value().collection)[pairingID] != nullptr;
  }));

  auto error = client_->begin(ZRPublicService::kCompanionPasscodePair, pairingID, ZROptions());
  ASSERT_FALSE(error) << error->description();
  // The phone asks its client for the passcode with none of its own; the wrist shows it.
  ASSERT_TRUE(eventually([&] { return client_->passcodeRequests() > 0; }, kPairingWait)) << log();
  EXPECT_EQ(client_->passcodeFor(), std::optional<Uuid>(pairingID));
  EXPECT_FALSE(client_->shownPasskey()) << "the phone types the passkey; it has none to show";
  std::optional<std::int64_t> shown;
  ASSERT_TRUE(eventually([&] { return (shown = passkeyTheWristShows()).has_value(); })) << command("radio-status");
  client_->service().send(ZRPublicService::kNotifyPasscode, ZRPasscodeNumber(*shown), std::optional<Uuid>(pairingID));

  expectPairedOverTheRadio(false);
  EXPECT_TRUE(logHas("Tarnwick: Pairing mode changed to 2"));
  EXPECT_EQ(passkeyTheWristShows(), std::nullopt) << "the wrist stops showing the passkey once paired";
  // A name of advertising version 2 asks for the sequential strategy, written before pairing.
  EXPECT_NE(command("radio-status").find("switch-modes=5645534b0202"), std::string::npos) << command("radio-status");
  auto collection = registry_->getDeviceCollection();
  ASSERT_TRUE(collection.ok());
  auto active = collection.value().collection->activeDevice();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->pairingID(), std::optional<Uuid>(pairingID)) << "the known record, not a new one";
}

// What the radio service says the phone's device has going on the air.
platform::Dictionary phoneActivity() {
  auto connection = ipc::Connection::create(platform::bluetooth::kRadioServiceBusName);
  connection->resume();
  ipc::Client<platform::bluetooth::bus::RadioService> radio(connection, std::chrono::milliseconds(20000));
  auto answer = radio.call(platform::bluetooth::bus::RadioService::kCommand, std::string("activity"),
                           Array{Value(std::string("phone"))});
  connection->invalidate();
  if (!answer.ok()) return {};
  auto& [succeeded, values] = *answer;
  if (!succeeded || !values.isArray() || values.asArray()->empty()) return {};
  const platform::Dictionary* status = (*values.asArray())[0].asDictionary();
  return status ? *status : platform::Dictionary();
}

// The services the link service says its clients hold open.
std::vector<std::string> openServices() {
  std::vector<std::string> services;
  platform::dispatch::Semaphore done;
  platform::messaging::RVXGetOpenServicesWithCompletionBlock(
      [&](const std::vector<std::string>& list, const std::optional<platform::Error>&) {
        services = list;
        done.signal();
      },
      nullptr);
  if (!done.wait(quellind::testing::kIntegrationWait)) ADD_FAILURE() << "the link service did not answer";
  return services;
}

// A watch paired over the radio and connected is unpaired; its recovery is held on the
// wrist's answer, which never comes. Meanwhile the phone has nothing of it going: no
// messaging link held, nothing advertised, no scan and no connect request on the air.
TEST_F(QuellindAdvertisingTest, ARecoveryLeavesNoLinkAdvertScanOrConnectRequest) {
  const std::string name = "Plover-v1";
  auto error = client_->begin(ZRPublicService::kKivraOOBAdvertiseAndPair, name);
  ASSERT_FALSE(error) << error->description();
  ASSERT_TRUE(eventually([&] { return client_->oobKey().has_value(); })) << log();
  // The phone advertises while it waits for the wrist: the query sees that.
  EXPECT_TRUE(eventually([&] { return phoneActivity()["advertising"].int64Value() > 0; }))
      << platform::Value(phoneActivity()).description();
  ASSERT_EQ(command("oob-key " + platform::hexString(*client_->oobKey())).rfind("ok", 0), 0u);
  ASSERT_EQ(command("pair-phone " + name + " oob simultaneous").rfind("ok", 0), 0u);
  expectPairedOverTheRadio();
  if (HasFatalFailure()) return;
  auto collection = registry_->getDeviceCollection();
  ASSERT_TRUE(collection.ok());
  auto active = collection.value().collection->activeDevice();
  ASSERT_TRUE(active && active->pairingID());
  constexpr const char* kLinks[] = {registry::protocol::ZRCloudProtocol::kServiceName,
                                    registry::protocol::ZRClassAProtocol::kServiceName,
                                    registry::protocol::ZRClassCProtocol::kServiceName};
  auto holdsALink = [&](const std::vector<std::string>& open) {
    return std::any_of(std::begin(kLinks), std::end(kLinks), [&](const char* link) {
      return std::find(open.begin(), open.end(), std::string(link)) != open.end();
    });
  };
  ASSERT_TRUE(eventually([&] { return holdsALink(openServices()); })) << "quellind never opened its links";

  ASSERT_EQ(command(std::string("answer silent ") + registry::protocol::ZRClassDProtocol::kServiceName).rfind("ok", 0), 0u);
  auto unpaired = registry_->service().call(ZRPublicService::kUnpair, *active->pairingID(), ZROptions());
  ASSERT_TRUE(unpaired.ok()) << unpaired.error().description();
  ASSERT_TRUE(eventually([&] { return logHas("tearDownForRecovery"); })) << log();
  EXPECT_TRUE(eventually([&] { return !holdsALink(openServices()); })) << "quellind still holds a link of the watch";
  platform::Dictionary air;
  EXPECT_TRUE(eventually([&] {
    air = phoneActivity();
    return air.find("advertising") && air["advertising"].int64Value() == 0 && air["scanning"].int64Value() == 0 &&
           air["connectRequests"].int64Value() == 0;
  })) << platform::Value(air).description();
}

}  // namespace
}  // namespace quellind_advertising_test
