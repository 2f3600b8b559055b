#include "daemons/registry/daemon/tests/Fixture.h"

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
// What a request answers: values, or a refusal through the connection's reply (a request
// with an empty reply has no value that could not be mistaken for a success).
struct Answer {
  Answer() = default;
  Answer(std::initializer_list<Value> v) : values(v) {}
  Answer(Array v, std::optional<ZRReply::Refusal> r) : values(std::move(v)), refusal(std::move(r)) {}
  Array values;
  std::optional<ZRReply::Refusal> refusal;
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
Answer missing(const char* entitlement) { return {{}, ZRReply::Refusal{true, entitlement}}; }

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
  // As a connection hands the request on: with a reply that can refuse.
  Answer requestOverConnection(ZRHLNProxy& proxy, const std::string& method, Array args) {
    Answer answer;
    int replies = 0;
    onQueue([&] {
      EXPECT_TRUE(proxy.handleRequest(method, args,
                                      ZRReply(
                                          [&](Array v) {
                                            answer.values = std::move(v);
                                            ++replies;
                                          },
                                          [&](const ZRReply::Refusal& refusal) {
                                            answer.refusal = refusal;
                                            ++replies;
                                          })))
          << method;
    });
    EXPECT_EQ(replies, 1) << method;
    return answer;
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
