#include "daemons/registry/daemon/tests/Fixture.h"

#include "platform/ipc/Errors.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"

namespace quellind::testing {
namespace {

using namespace platform::registry;
using platform::Array;
using platform::Value;

ZRClientIdentity client(platform::Dictionary entitlements) {
  return ZRClientIdentity{"/usr/bin/some-client", 4242, std::move(entitlements)};
}

Value err(std::int64_t code) { return encodeError(zrGetPairingError(code)); }
// A refusal as a connection's reply sends it: a missing entitlement or another refusal.
struct Refusal {
  bool missingEntitlement = false;
  std::string text;
};
// What a request answers: values, or a refusal through the connection's reply (a request
// with an empty reply has no value that could not be mistaken for a success).
struct Answer {
  Answer() = default;
  Answer(std::initializer_list<Value> v) : values(v) {}
  Answer(Array v, std::optional<Refusal> r) : values(std::move(v)), refusal(std::move(r)) {}
  Array values;
  std::optional<Refusal> refusal;
  bool operator==(const Answer& other) const {
    if (values != other.values || refusal.has_value() != other.refusal.has_value()) return false;
    return !refusal || (refusal->missingEntitlement == other.refusal->missingEntitlement &&
                        refusal->text == other.refusal->text);
  }
};
std::ostream& operator<<(std::ostream& out, const Answer& a) {
  if (a.refusal) return out << (a.refusal->missingEntitlement ? "missing " : "refused ") << a.refusal->text;
  return out << Value(a.values).description();
}
Answer missing(const char* entitlement) { return {{}, Refusal{true, entitlement}}; }

class HLNProxyTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    // Settled and unlocked: the secure properties are loaded.
    startAndSettle();
  }
  Array request(ZRHLNProxy& proxy, const std::string& method, Array args) {
    auto answer = requestOverConnection(proxy, method, std::move(args));
    EXPECT_FALSE(answer.refusal) << method << ": " << answer;
    return answer.values;
  }
  // The same, for a request that may get no answer (one way): none then.
  std::optional<Answer> answersOverConnection(ZRHLNProxy& proxy, const std::string& method, Array args) {
    Answer answer;
    int replies = 0;
    onQueue([&] {
      // A request dropped unanswered reaches the sink as an error: no answer.
      EXPECT_TRUE(proxy.handleRequest(method, args,
                                      platform::ipc::Answer(
                                          [&](platform::Result<Array> v) {
                                            if (!v.ok()) return;
                                            answer.values = std::move(v.value());
                                            ++replies;
                                          },
                                          [&](bool missingEntitlement, std::string text) {
                                            answer.refusal = Refusal{missingEntitlement, std::move(text)};
                                            ++replies;
                                          })))
          << method;
    });
    EXPECT_LE(replies, 1) << method;
    if (replies == 0) return std::nullopt;
    return answer;
  }
  // As a connection hands the request on: with a reply that can refuse.
  Answer requestOverConnection(ZRHLNProxy& proxy, const std::string& method, Array args) {
    auto answer = answersOverConnection(proxy, method, std::move(args));
    EXPECT_TRUE(answer) << method << " got no answer";
    return answer.value_or(Answer{});
  }
};

TEST_F(HLNProxyTest, RefusedRequestsGetTheirRefusalAndNeverReachAHandler) {
  // Granted only when the value is a boolean true.
  auto proxy = daemon_->addRegistryClient(client({{kZREntitlementPairing, Value("true")},
                                                  {kZREntitlementInternal, Value(1)},
                                                  {kZREntitlementRVXPlugin, Value(false)}}));
  EXPECT_FALSE(proxy->isEntitled());
  auto uuid = Value(platform::Uuid::random());
  struct Case {
    std::string method;
    Array args;
    Answer answer;
  };
  const std::vector<Case> cases = {
      {"hlnBeginDiscoveryWithBlock", {}, missing(kZREntitlementPairing)},
      {method::kCompanionOOBPair, {Value("name"), Value(platform::Data{1}), Value::null()}, {err(20)}},
      {"hlnKivraOOBAdvertiseAndPairWithNameOperationHasBegun", {Value("name")}, {err(20)}},
      {method::kUnpair, {uuid, Value::null()}, {err(20)}},
      {"hlnAbortPairingReasonWithBlock", {Value("reason")}, missing(kZREntitlementPairing)},
      // Their "none" or false is also a real answer: a refusal must not pass for one.
      {"hlnRecoveryDescription", {}, missing(kZREntitlementInternal)},
      {"hlnAddRemoveRecoveryStepObliterateWithStatePathBlock", {Value(false), Value("/tmp/x")},
       missing(kZREntitlementInternal)},
      {method::kSubmitUlmaroPairingReport, {}, missing(kZREntitlementInternal)},
      {method::kPairingClientDidEnterPhase, {Value("welcome")}, missing(kZREntitlementPairing)},
      {"hlnSwitchActiveDeviceWithDeviceIDWithAssertionHandler", {uuid}, {err(20), Value::null()}},
      {"hlnBeginMigrationWithDeviceIDCompletion", {uuid}, {err(20)}},
      {method::kRetrieveSecureProperties, {Value(Array{Value(platform::Uuid::random().string())})},
       missing(kZREntitlementBluetoothRegistry)},
      {method::kGetChangeHistory, {}, missing(kZREntitlementInternal)},
      {method::kClientInfo, {}, missing(kZREntitlementInternal)},
      {"hlnGetMigrationPairingCharacteristicReadDataWithCompletion", {}, missing(kZREntitlementRVXPlugin)},
      // Its answer is a yes or a no: "none" tells the refusal apart.
      {"hlnPutMigrationChallengeCharacteristicWriteDataCompletion", {Value(platform::Data{1})}, {Value::null()}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(requestOverConnection(*proxy, c.method, c.args), c.answer) << c.method;
  }
  EXPECT_TRUE(fallbacks().empty());

  auto priv = daemon_->addPrivateClient(client({}));
  const std::vector<Case> privateCases = {
      {method::kPingActiveKivra, {Value(300), Value(std::uint64_t{10})}, missing(kZREntitlementInternal)},
      {method::kApplyDiff, {encodeDiff(setDevice(platform::Uuid::random(), {}))}, missing(kZREntitlementApplyDiff)},
      {"hlnIsWatchSetupPushActiveWithBlock", {}, missing(kZREntitlementPairing)},
      {"hlnGetLastMigrationRequestPhoneNameWithCompletion", {}, missing(kZREntitlementPairing)},
      {"hlnStartWatchSetupPushWithBlock", {}, missing(kZREntitlementPairing)},
      {method::kSubmitServerRequestReport, {Value("fetch"), Value(1.0), Value(std::uint64_t{0})},
       missing(kZREntitlementPairing)},
  };
  for (const auto& c : privateCases) {
    EXPECT_EQ(requestOverConnection(*priv, c.method, c.args), c.answer) << c.method;
  }
  EXPECT_TRUE(fallbacks().empty());
  EXPECT_EQ(daemon_->history()->nextIndex(), 0u);
}

// Every way a request of either service is answered without its handler, per caller
// kind, with what the client sees: a missing entitlement, a passcode or should-continue
// from a client that is not driving the pairing under way, values that do not decode
// (only a caller in the process can send them: a connection refuses them against the
// interface first), and a request after the part serving it is gone. (The private
// service has no request only the pairing client may make.)
TEST_F(HLNProxyTest, EveryRefusalPathAnswersWhatItsMethodDeclaresPerCallerKind) {
  using Side = ZRServiceTable::Side;
  const platform::Dictionary pairingKey{{kZREntitlementPairing, Value(true)}};
  const platform::Dictionary applyDiffKey{{kZREntitlementApplyDiff, Value(true)}};
  auto notServed = [](const char* method) {
    return encodeError(platform::ipc::makeError(platform::ipc::ErrorCode::NoReply,
                                                std::string(method) + " is not served by this build"));
  };
  auto uuid = Value(platform::Uuid::random());
  struct Case {
    const char* what;
    Side side;
    platform::Dictionary entitlements;
    bool pairingClient;  // the caller drives the pairing
    bool pairing;        // a pairing is under way
    std::string method;
    Array args;
    std::optional<Answer> answer;  // none: the client sees no answer (one way)
    bool handled = false;          // the handler ran
    bool recorded = false;         // reached no handler and was recorded
  };
  const std::vector<Case> cases = {
      {"public: missing entitlement", Side::Public, {}, false, false, method::kBeginDiscovery, {},
       missing(kZREntitlementPairing)},
      {"public: missing entitlement, error first", Side::Public, {}, false, false, method::kUnpair,
       {uuid, Value::null()}, Answer{err(20)}},
      {"public: missing entitlement, empty values", Side::Public, {}, false, false,
       method::kPutMigrationChallengeCharacteristicWriteData, {Value(platform::Data{1})}, Answer{Value::null()}},
      {"public: not the pairing client", Side::Public, pairingKey, false, true, method::kPairingShouldContinue, {},
       std::nullopt},
      {"public: the pairing client, no pairing under way", Side::Public, pairingKey, true, false,
       method::kNotifyPasscode, {Value(42), uuid}, std::nullopt},
      {"public: the pairing client while pairing", Side::Public, pairingKey, true, true,
       method::kPairingShouldContinue, {}, std::nullopt, true},
      {"public: the pairing client while pairing, without the entitlement", Side::Public, {}, true, true,
       method::kNotifyPasscode, {Value(42), uuid}, std::nullopt},
      {"public: values that do not decode", Side::Public, {}, false, false, method::kGetDiffSinceIndex,
       {Value("seven")}, Answer{notServed(method::kGetDiffSinceIndex)}, false, true},
      {"public: values that do not decode, error first", Side::Public, pairingKey, false, false, method::kUnpair,
       {Value(5), Value::null()}, Answer{err(5)}, false, true},
      {"public: values that do not decode, empty values", Side::Public, {}, false, false,
       method::kDeviceIDAtSwitchIndex, {Value("third")}, Answer{Value::null(), Value::null()}, false, true},
      {"private: missing entitlement", Side::Private, {}, false, false, method::kApplyDiff,
       {Value(platform::Data{1})}, missing(kZREntitlementApplyDiff)},
      {"private: missing entitlement, empty values", Side::Private, {}, false, false, method::kIsWatchSetupPushActive,
       {}, missing(kZREntitlementPairing)},
      {"private: values that do not decode", Side::Private, applyDiffKey, false, false, method::kApplyDiff,
       {Value("not an archive")}, Answer{notServed(method::kApplyDiff)}, false, true},
  };
  std::size_t recorded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::shared_ptr<ZRHLNProxy> proxy;
    if (c.side == Side::Public) {
      proxy = daemon_->addRegistryClient(client(c.entitlements));
    } else {
      proxy = daemon_->addPrivateClient(client(c.entitlements));
    }
    onQueue([&] { proxy->setPairing(c.pairingClient); });
    machine_->busy = c.pairing;
    const std::size_t events = machine_->events.size();
    auto answer = answersOverConnection(*proxy, c.method, c.args);
    machine_->busy = false;
    ASSERT_EQ(answer.has_value(), c.answer.has_value());
    if (c.answer) {
      EXPECT_EQ(*answer, *c.answer);
    }
    EXPECT_EQ(machine_->events.size() > events, c.handled);
    if (c.recorded) ++recorded;
    ASSERT_EQ(fallbacks().size(), recorded);
    if (c.recorded) {
      EXPECT_EQ(fallbacks().back(), c.method);
    }
  }

  // The part serving the requests is gone: what is still asked is unavailable.
  auto publicClient = daemon_->addRegistryClient(client(pairingKey));
  auto privateClient = daemon_->addPrivateClient(client(pairingKey));
  onQueue([&] { daemon_.reset(); });
  const std::vector<std::tuple<ZRHLNProxy*, std::string, Array, Answer>> gone = {
      {publicClient.get(), method::kUnpair, {uuid, Value::null()}, Answer{err(5)}},
      {publicClient.get(), method::kBeginDiscovery, {}, Answer{notServed(method::kBeginDiscovery)}},
      {publicClient.get(), method::kActiveDeviceAssertions, {}, Answer{Value::null(), Value::null()}},
      {publicClient.get(), method::kRecoveryDescription, {}, Answer{Value::null()}},
      {privateClient.get(), method::kIsWatchSetupPushActive, {}, Answer{Value(false)}},
      {privateClient.get(), method::kStartWatchSetupPush, {}, Answer{notServed(method::kStartWatchSetupPush)}},
  };
  for (const auto& [proxy, method, args, expected] : gone) {
    SCOPED_TRACE(method);
    auto answer = answersOverConnection(*proxy, method, args);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, expected);
  }
}

TEST_F(HLNProxyTest, CollectionReadGivesSecurePropertiesOnlyToEntitledClients) {
  auto plain = daemon_->addRegistryClient(client({}));
  auto entitled = daemon_->addRegistryClient(client({{kZREntitlementRegistry, Value(true)}}));
  auto a = request(*plain, method::kGetDeviceCollection, {});
  ASSERT_EQ(a.size(), 4u);
  EXPECT_TRUE(decodeCollection(a[0]).ok());
  EXPECT_EQ(a[2], Value(false));
  EXPECT_TRUE(a[3].isNull());
  auto b = request(*entitled, method::kGetDeviceCollection, {});
  EXPECT_EQ(b[2], Value(true));
  EXPECT_TRUE(b[3].isData());
}

TEST_F(HLNProxyTest, AClientsAssertionsAreReleasedOnlyByItAndAllWhenItGoes) {
  auto owner = daemon_->addRegistryClient(client({{kZREntitlementPairing, Value(true)}}));
  auto other = daemon_->addRegistryClient(client({{kZREntitlementPairing, Value(true)}}));
  owner->addActiveDeviceAssertion("assert-1");
  owner->addActiveDeviceAssertion("assert-2");
  // Without the switching component there is no handler: nothing of the owner's goes.
  request(*other, "hlnActiveDeviceAssertions", {});
  onQueue([&] { other->handleRequest("hlnInvalidateSwitchAssertionWithIdentifier", {Value("assert-1")}, [](Array) {}); });
  EXPECT_EQ(owner->activeDeviceAssertions().size(), 2u);
  onQueue([&] { owner->connectionInvalidated(); });
  EXPECT_TRUE(owner->activeDeviceAssertions().empty());
  EXPECT_EQ(daemon_->hlnClients().size(), 1u);
}

TEST_F(HLNProxyTest, ApplyDiffWithEntitlementChangesTheHistory) {
  auto priv = daemon_->addPrivateClient(client({{kZREntitlementApplyDiff, Value(true)}}));
  request(*priv, method::kApplyDiff,
          {encodeDiff(setDevice(platform::Uuid::random(), props({{ZRDevicePropertyName, Value("x")}})))});
  EXPECT_EQ(daemon_->history()->nextIndex(), 1u);
  // Garbage in place of an archive is refused without a change, with an error.
  auto answer = request(*priv, method::kApplyDiff, {Value(platform::Data{1, 2, 3})});
  EXPECT_EQ(daemon_->history()->nextIndex(), 1u);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_TRUE(decodeError(answer[0]));
}

}  // namespace
}  // namespace quellind::testing
