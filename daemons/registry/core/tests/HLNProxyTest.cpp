#include "daemons/registry/core/tests/Fixture.h"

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

class HLNProxyTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    // Settled and unlocked: the secure properties are loaded.
    startAndSettle();
  }
  Array request(ZRHLNProxy& proxy, const std::string& method, Array args) {
    Array answer;
    bool replied = false;
    onQueue([&] {
      EXPECT_TRUE(proxy.handleRequest(method, args, [&](Array v) {
        answer = std::move(v);
        replied = true;
      })) << method;
    });
    EXPECT_TRUE(replied) << method;
    return answer;
  }
};

TEST_F(HLNProxyTest, RefusedRequestsGetExactlyTheirDefaultAnswersAndNeverReachTheDaemon) {
  // Granted only when the value is a boolean true.
  auto proxy = daemon_->addRegistryClient(client({{kZREntitlementPairing, Value("true")},
                                                  {kZREntitlementInternal, Value(1)},
                                                  {kZREntitlementRVXPlugin, Value(false)}}));
  EXPECT_FALSE(proxy->isEntitled());
  auto uuid = Value(platform::Uuid::random());
  struct Case {
    std::string method;
    Array args;
    Array answer;
  };
  const std::vector<Case> cases = {
      {"hlnBeginDiscoveryWithBlock", {}, {}},
      {method::kCompanionOOBPair, {Value("name"), Value(platform::Data{1}), Value::null()}, {err(20)}},
      {"hlnKivraOOBAdvertiseAndPairWithNameOperationHasBegun", {Value("name")}, {err(20)}},
      {method::kUnpair, {uuid, Value::null()}, {err(20)}},
      {"hlnAbortPairingReasonWithBlock", {Value("reason")}, {}},
      {"hlnRecoveryDescription", {}, {Value::null()}},
      {"hlnAddRemoveRecoveryStepObliterateWithStatePathBlock", {Value(false), Value("/tmp/x")}, {}},
      {"hlnSwitchActiveDeviceWithDeviceIDWithAssertionHandler", {uuid}, {err(20), Value::null()}},
      {"hlnBeginMigrationWithDeviceIDCompletion", {uuid}, {err(20)}},
      {method::kRetrieveSecureProperties, {Value(Array{Value(platform::Uuid::random().string())})}, {Value::null()}},
      {method::kGetChangeHistory, {}, {Value::null()}},
      {method::kClientInfo, {}, {Value::null()}},
      {"hlnGetMigrationPairingCharacteristicReadDataWithCompletion", {}, {Value::null()}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request(*proxy, c.method, c.args), c.answer) << c.method;
  }
  EXPECT_TRUE(deferred_->calls.empty());

  auto priv = daemon_->addPrivateClient(client({}));
  const std::vector<Case> privateCases = {
      {method::kPingActiveKivra, {Value(300), Value(std::uint64_t{10})}, {Value(false), Value(0.0), Value(0.0)}},
      {method::kApplyDiff, {encodeDiff(setDevice(platform::Uuid::random(), {}))}, {}},
      {"hlnIsWatchSetupPushActiveWithBlock", {}, {Value(false)}},
      {"hlnGetLastMigrationRequestPhoneNameWithCompletion", {}, {Value::null()}},
      {"hlnStartWatchSetupPushWithBlock", {}, {}},
  };
  for (const auto& c : privateCases) {
    EXPECT_EQ(request(*priv, c.method, c.args), c.answer) << c.method;
  }
  EXPECT_TRUE(deferred_->calls.empty());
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

TEST_F(HLNProxyTest, BusyDaemonAnswersPhoneSidePairingWithErrorTwentyOne) {
  auto first = daemon_->addRegistryClient(client({{kZREntitlementPairing, Value(true)}}));
  auto second = daemon_->addRegistryClient(client({{kZREntitlementPairing, Value(true)}}));
  machine_->busy = true;
  Array args = {Value("name"), Value(platform::Data{1}), Value::null()};
  EXPECT_EQ(request(*second, method::kCompanionOOBPair, args), Array{err(21)});
  EXPECT_FALSE(second->isPairing());
  // The wrist-side request has no busy test and reaches the pairing code.
  deferred_->answer = {Value::null()};
  EXPECT_EQ(request(*first, "hlnKivraOOBAdvertiseAndPairWithNameOperationHasBegun", {Value("n")}),
            Array{Value::null()});
  EXPECT_TRUE(first->isPairing());
  // A failed pairing request leaves the client not being the pairing client.
  deferred_->answer = {err(9)};
  request(*first, "hlnKivraOOBAdvertiseAndPairWithNameOperationHasBegun", {Value("n")});
  EXPECT_FALSE(first->isPairing());
}

TEST_F(HLNProxyTest, UnpairOptionsDecideTheFlags) {
  auto proxy = daemon_->addRegistryClient(client({{kZREntitlementPairing, Value(true)}}));
  auto id = Value(platform::Uuid::random());
  struct Case {
    Value options;
    bool obliterate, brick, esim;
  };
  const Case cases[] = {
      {Value::null(), true, false, false},
      {Value(platform::Dictionary{}), true, false, false},
      {Value(platform::Dictionary{{ZRUnpairOptionObliterate, Value(false)}}), false, false, false},
      {Value(platform::Dictionary{{ZRUnpairOptionObliterate, Value("no")}}), true, false, false},
      {Value(platform::Dictionary{{ZRUnpairOptionBrick, Value(true)}}), true, false, false},  // no brick entitlement
      {Value(platform::Dictionary{{kZRUnpairOptionPreserveESim, Value(true)}}), true, false, false},
  };
  deferred_->answer = {Value::null()};
  for (const auto& c : cases) {
    deferred_->calls.clear();
    request(*proxy, method::kUnpair, {id, c.options});
    ASSERT_EQ(deferred_->calls.size(), 1u);
    const Array& a = deferred_->calls[0].second;
    EXPECT_EQ(a[1], Value(c.obliterate)) << c.options.description();
    EXPECT_EQ(a[2], Value(c.brick));
    EXPECT_EQ(a[3], Value(c.esim));
    EXPECT_EQ(a[4], Value("some-client"));
  }
}

TEST_F(HLNProxyTest, AssertionsAreReleasedOnlyByTheirOwnerAndAllOnDisconnect) {
  auto owner = daemon_->addRegistryClient(client({{kZREntitlementPairing, Value(true)}}));
  auto other = daemon_->addRegistryClient(client({{kZREntitlementPairing, Value(true)}}));
  auto id = Value(platform::Uuid::random());
  deferred_->answer = {Value::null(), Value("assert-1")};
  request(*owner, "hlnSwitchActiveDeviceWithDeviceIDWithAssertionHandler", {id});
  deferred_->answer = {Value::null(), Value("assert-2")};
  request(*owner, "hlnSwitchActiveDeviceWithDeviceIDWithAssertionHandler", {id});
  EXPECT_EQ(owner->activeDeviceAssertions().size(), 2u);
  deferred_->calls.clear();
  onQueue([&] { other->handleRequest("hlnInvalidateSwitchAssertionWithIdentifier", {Value("assert-1")}, [](Array) {}); });
  EXPECT_TRUE(deferred_->calls.empty());
  onQueue([&] { owner->connectionInvalidated(); });
  ASSERT_EQ(deferred_->calls.size(), 2u);
  EXPECT_EQ(deferred_->calls[0].first, "hlnInvalidateSwitchAssertionWithIdentifier");
  EXPECT_EQ(daemon_->hlnClients().size(), 1u);
}

TEST_F(HLNProxyTest, ApplyDiffWithEntitlementChangesTheHistory) {
  auto priv = daemon_->addPrivateClient(client({{kZREntitlementApplyDiff, Value(true)}}));
  request(*priv, method::kApplyDiff,
          {encodeDiff(setDevice(platform::Uuid::random(), props({{ZRDevicePropertyName, Value("x")}})))});
  EXPECT_EQ(daemon_->history()->nextIndex(), 1u);
  // Garbage in place of an archive is refused without a change.
  request(*priv, method::kApplyDiff, {Value(platform::Data{1, 2, 3})});
  EXPECT_EQ(daemon_->history()->nextIndex(), 1u);
}

}  // namespace
}  // namespace quellind::testing
