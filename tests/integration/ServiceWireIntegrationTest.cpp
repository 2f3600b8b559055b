// What each service answers on the bus, call by call: a recorded set of requests (method,
// values) and the reply values the service process gave before its handlers moved onto
// the typed definitions. The requests are sent raw, with no interface on the client side,
// so the check sees the wire itself and not the definitions it guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/base/Value.h"
#include "platform/base/testing/WaitUntil.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/VMAudio.h"
#include "platform/telephony/VMVoicemailCapabilities.h"
#include "platform/testing/ChildProcess.h"

namespace {

using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Error;
using platform::Result;
using platform::Uuid;
using platform::Value;
namespace ipc = platform::ipc;

struct RecordedCall {
  const char* method;
  Array arguments;
  // The reply's values; or, when `refusedWith` is set, the error code it answered.
  Array reply;
  std::optional<ipc::ErrorCode> refusedWith = std::nullopt;
  // A reply value that differs from run to run (an error's text) is compared by type.
  std::vector<std::size_t> byTypeOnly = {};
};

Result<Array> callRaw(const std::shared_ptr<ipc::Connection>& connection, const std::string& method, Array arguments) {
  std::optional<Result<Array>> outcome;
  connection
      ->synchronousRemoteObjectProxyWithErrorHandler([&](const Error& error) { outcome.emplace(error); },
                                                     std::chrono::seconds(30))
      .call(method, std::move(arguments), [&](const Array& values) { outcome.emplace(values); });
  if (!outcome) return ipc::makeError(ipc::ErrorCode::NoReply, "no answer");
  return std::move(*outcome);
}

std::string describe(const Array& values) {
  std::string out = "[";
  for (const auto& v : values) out += (out.size() > 1 ? ", " : "") + v.description();
  return out + "]";
}

void replay(const std::string& service, const std::vector<RecordedCall>& calls) {
  auto connection = ipc::Connection::create(service);
  connection->resume();
  for (const auto& call : calls) {
    SCOPED_TRACE(std::string(call.method) + describe(call.arguments));
    auto answer = callRaw(connection, call.method, call.arguments);
    if (call.refusedWith) {
      ASSERT_FALSE(answer.ok()) << describe(*answer);
      EXPECT_TRUE(ipc::isError(answer.error(), *call.refusedWith)) << answer.error().description();
      continue;
    }
    ASSERT_TRUE(answer.ok()) << answer.error().description();
    const Array& got = *answer;
    ASSERT_EQ(got.size(), call.reply.size()) << describe(got);
    for (std::size_t i = 0; i < got.size(); ++i) {
      bool typeOnly = std::find(call.byTypeOnly.begin(), call.byTypeOnly.end(), i) != call.byTypeOnly.end();
      EXPECT_EQ(got[i].type(), call.reply[i].type()) << "value " << i << " of " << describe(got);
      if (!typeOnly) {
        EXPECT_EQ(got[i], call.reply[i]) << "value " << i << " of " << describe(got);
      }
    }
  }
  connection->invalidate();
}

class ServiceWireTest : public ipc::testing::PrivateBusTest {};

TEST_F(ServiceWireTest, NotifyService) {
  replay("platform.notify.Service",
         {
             {"post", {Value("com.example.wire")}, {Value(std::uint64_t{0})}},
             {"post", {Value("")}, {Value(std::uint64_t{1})}},
             {"setState", {Value("com.example.wire"), Value(std::uint64_t{42})}, {Value(std::uint64_t{0})}},
             {"getState", {Value("com.example.wire")}, {Value(std::uint64_t{0}), Value(std::uint64_t{42})}},
             {"getState", {Value("com.example.unset")}, {Value(std::uint64_t{0}), Value(std::uint64_t{0})}},
             {"getState", {Value("")}, {Value(std::uint64_t{1}), Value(std::uint64_t{0})}},
             {"watch", {Value("com.example.wire")}, {Value(std::uint64_t{0})}},
             {"watch", {Value("")}, {Value(std::uint64_t{1})}},
             {"subscribeEvents", {Value(Array{Value("com.example.a"), Value("com.example.b")})},
              {Value(std::uint64_t{0})}},
             {"subscribeEvents", {Value(Array{Value("")})}, {Value(std::uint64_t{1})}},
             {"setState", {Value("com.example.wire"), Value(std::int64_t{1})}, {}, ipc::ErrorCode::ArgumentsRefused},
             {"nothing", {}, {}, ipc::ErrorCode::UnknownMethod},
         });
}

TEST_F(ServiceWireTest, RadioService) {
  replay("platform.bluetooth.Radio",
         {
             {"command", {Value("noSuchCommand"), Value(Array{})}, {Value(false), Value(Dictionary{})}, std::nullopt, {1}},
             {"command", {Value("stopScan"), Value(Array{})}, {Value(false), Value(Dictionary{})}, std::nullopt, {1}},
             {"command", {Value(std::int64_t{3}), Value(Array{})}, {}, ipc::ErrorCode::ArgumentsRefused},
         });
}

TEST_F(ServiceWireTest, RootHelper) {
  replay("com.orvek.vesk.veskregistry.sprendald",
         {
             {"hlnGetBackupHashWithCompletion", {}, {Value(Data{}), Value()}},
             {"hlnDeleteQuarantinedDataWithStoreUUID", {Value(*Uuid::parse("0C0FFEE0-0000-4000-8000-000000000001"))}, {}},
             // Nothing there to remove: the files' error, whose text names the device root.
             {"hlnDeletePairedStoreWithUUID",
              {Value(*Uuid::parse("0C0FFEE0-0000-4000-8000-000000000001"))},
              {Value(Dictionary{})},
              std::nullopt,
              {0}},
             {"hlnCleanupPairingStoreWithUUIDs", {Value(Array{})}, {Value(Dictionary{})}, std::nullopt, {0}},
             {"hlnQuarantineDataWithStoreUUID",
              {Value(*Uuid::parse("0C0FFEE0-0000-4000-8000-000000000001")), Value(Array{Value("com.example.sync")})},
              {Value()}},
             {"hlnUnquarantineDataWithStoreUUID", {Value(*Uuid::parse("0C0FFEE0-0000-4000-8000-000000000001")), Value()},
              {Value()}},
             {"hlnDeletePairedStoreWithUUID", {Value("not a uuid")}, {}, ipc::ErrorCode::ArgumentsRefused},
         });
}

TEST_F(ServiceWireTest, BenchEcho) {
  Dictionary entries;
  for (int i = 0; i < 10; ++i) entries.set("key" + std::to_string(i), Value(i));
  replay("platform.ipc.bench.Echo",
         {
             {"echo", {Value(std::int64_t{7})}, {Value(std::int64_t{7})}},
             {"echo", {Value(entries)}, {Value(entries)}},
         });
}

TEST_F(ServiceWireTest, GorvandTool) {
  replay("com.orvek.gorvand.tool",
         {
             {"getOrderedActivityInfos", {}, {Value(Array{})}},
             {"getOrderedActivityInfos", {Value(1)}, {}, ipc::ErrorCode::ArgumentsRefused},
         });
}

TEST_F(ServiceWireTest, GorvandInitialSyncState) {
  replay("com.orvek.pairedsync.initialsyncstate",
         {
             {"requestDeviceSyncStateEntriesForPairingIDs", {Value(Array{})}, {Value(Dictionary{})}},
             {"requestDeviceSyncStateEntriesForPairingIDs",
              {Value(Array{Value("0C0FFEE0-0000-4000-8000-000000000002")})},
              {Value(Dictionary{{"0C0FFEE0-0000-4000-8000-000000000002",
                                 Value(Dictionary{{"pairingID", Value("0C0FFEE0-0000-4000-8000-000000000002")},
                                                  {"initialSyncState", Value(4)},
                                                  {"syncSwitchIndex", Value(0)},
                                                  {"migrationIndex", Value(0)}})}})}},
         });
}

TEST_F(ServiceWireTest, GorvandProgress) {
  replay("com.orvek.gorvand.progress",
         {
             {"checkin", {}, {Value(true)}},
             {"requestActiveSyncSession", {}, {Value(), Value(Array{}), Value()}},
         });
}

// The registry's two services, from a caller granted the public service's plain key only:
// what everyone may ask, and the refusal each method answers a caller without its key.
// (The collection's archive is compared by type: its bytes are the archive's, not the
// service's.)
const Uuid kWireDevice = *Uuid::parse("0C0FFEE0-0000-4000-8000-000000000003");

// A pairing error as the registry sends it.
Dictionary pairingErrorDictionary(std::int64_t code, const char* description) {
  return Dictionary{{"domain", Value("com.orvek.veskregistry.pairingerror")},
                    {"code", Value(code)},
                    {"userInfo", Value(Dictionary{{"LocalizedDescription", Value(description)}})}};
}
// What a pairing request of a caller without the pairing key answers, in its reply.
const Value kLacksEntitlement = Value(pairingErrorDictionary(20, "The client lacks the required entitlement."));

TEST_F(ServiceWireTest, RegistryPublicService) {
  replay("com.orvek.vesk.veskregistry.paireddeviceregistry",
         {
             // Anyone.
             {"hlnGetDeviceCollectionWithBlock", {}, {Value(Data{}), Value(std::uint64_t{0}), Value(true), Value()},
              std::nullopt, {0}},
             {"hlnGetDiffSinceIndexWithBlock", {Value(std::uint64_t{0})},
              {Value(), Value(false), Value(std::uint64_t{0}), Value(true), Value(false)}},
             {"hlnGetDiffSinceIndexWithBlock", {Value(std::int64_t{0})},
              {Value(), Value(false), Value(std::uint64_t{0}), Value(true), Value(false)}},
             {"hlnGetDiffSinceIndexWithBlock", {Value("0")}, {}, ipc::ErrorCode::ArgumentsRefused},
             {"hlnSuspendPairingClientCrashMonitoring", {}, {}},
             {"hlnResumePairingClientCrashMonitoring", {}, {}},
             {"hlnActiveDeviceAssertions", {}, {Value(), Value()}},
             {"hlnSwitchIndex", {}, {Value(std::uint64_t{0})}},
             {"hlnDeviceIDAtSwitchIndexWithBlock", {Value(std::uint64_t{0})}, {Value(), Value()}},
             {"hlnDeviceIDAtSwitchIndexWithBlock", {Value(std::int64_t{5})}, {Value(), Value()}},
             {"hlnRetrieveSecurePropertiesBlock", {Value(Array{Value("com.example.wire.property")})}, {Value()}},
             {"hlnRetrieveSecurePropertiesBlock", {Value(Array{Value(1)})}, {}, ipc::ErrorCode::ArgumentsRefused},
             // The pairing key's.
             {"hlnBeginDiscoveryWithBlock", {}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnEndDiscoveryWithBlock", {}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnOverrideSignalStrengthLimitBlock", {Value(std::int64_t{-60})}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnCompanionOOBDiscoverAndPairWithNameWithOutOfBandPairingKeyWithOptionsOperationHasBegun",
              {Value("Wire Watch"), Value(Data{1, 2, 3}), Value()}, {kLacksEntitlement}},
             {"hlnCompanionPasscodePairWithDeviceIDWithOptionsOperationHasBegun",
              {Value(kWireDevice), Value(Dictionary{{"key", Value("value")}})}, {kLacksEntitlement}},
             {"hlnKivraOOBAdvertiseAndPairWithNameOperationHasBegun", {Value("Wire Watch")}, {kLacksEntitlement}},
             {"hlnKivraPasscodeAdvertiseAndPairWithNameOperationHasBegun", {Value("Wire Watch")}, {kLacksEntitlement}},
             {"hlnAbortPairingReasonWithBlock", {Value()}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnUnpairWithDeviceIDWithOptionsOperationHasBegun", {Value(kWireDevice), Value()}, {kLacksEntitlement}},
             {"hlnRetriggerUnpairInfoDialogWithBlock", {}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnPairingClientDidEnterPhaseWithBlock", {Value("phase")}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnSwitchActiveDeviceWithDeviceIDIsHopvaneOperationHasCompleted", {Value(kWireDevice), Value(false)}, {kLacksEntitlement}},
             {"hlnSwitchActiveDeviceWithDeviceIDWithAssertionHandler", {Value(kWireDevice)}, {kLacksEntitlement, Value()}},
             {"hlnBeginMigrationWithDeviceIDCompletion", {Value()}, {kLacksEntitlement}},
             // The internal key's.
             {"hlnRecoveryDescription", {}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnTriggerRecovery", {}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnSetObliterationEnabledBlock", {Value(true)}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnAddRemoveRecoveryStepDisableDaemonsBlock", {Value(false)}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnAddRemoveRecoveryStepBackupWithPairingDeviceIDBlock", {Value(false), Value(kWireDevice)}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnAddRemoveRecoveryStepDeleteAccountsBlock", {Value(false)}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnAddRemoveRecoveryStepRVXUnpairStartBlock", {Value(false)}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnAddRemoveRecoveryStepRVXUnpairStartQSWithPairedBTDeviceIDBlock", {Value(false), Value()}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnAddRemoveRecoveryStepRemoteUnpairWithAdvertisedNameAndPairedDeviceIDBlock",
              {Value(false), Value("Wire Watch"), Value()}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnAddRemoveRecoveryStepDeletePairingStoreWithPairingDeviceIDBlock", {Value(false), Value()}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnAddRemoveRecoveryStepUnpairBluetoothWithPairingDeviceIDBlock", {Value(false), Value()}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnAddRemoveRecoveryStepRVXUnpairWithPairingDeviceIDBlock", {Value(false), Value()}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnAddRemoveRecoveryStepMarnisResetBlock", {Value(false)}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnAddRemoveRecoveryStepNimbraDeletePaymentCardsBlock", {Value(false)}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnAddRemoveRecoveryStepResetNVRAMBlock", {Value(false)}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnAddRemoveRecoveryStepObliterateWithStatePathBlock", {Value(false), Value()}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnAddRemoveRecoveryStepRVXFinalizeBlock", {Value(false)}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnAddRemoveRecoveryStepRVXFinalizeQSWithPairedBTDeviceIDBlock", {Value(false), Value()}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnQSRecoveryMigrationBlock", {Value()}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnSubmitUlmaroPairingReport", {}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnGetChangeHistoryWithBlock", {}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnClientInfo", {}, {}, ipc::ErrorCode::NotEntitled},
             // The migration plug-in's.
             {"hlnGetMigrationPairingCharacteristicReadDataWithCompletion", {}, {}, ipc::ErrorCode::NotEntitled},
             // A yes or a no when granted: its "none" cannot be mistaken for an answer.
             {"hlnPutMigrationChallengeCharacteristicWriteDataCompletion", {Value(Data{4, 5})}, {Value()}},
             // What no caller gets past.
             {"hlnGetDiffSinceIndexWithBlock", {}, {}, ipc::ErrorCode::ArgumentsRefused},
             {"hlnCompanionPasscodePairWithDeviceIDWithOptionsOperationHasBegun", {Value("not a uuid"), Value()}, {},
              ipc::ErrorCode::ArgumentsRefused},
             {"hlnNoSuchMethod", {}, {}, ipc::ErrorCode::UnknownMethod},
         });
}

TEST_F(ServiceWireTest, RegistryPrivateService) {
  replay("com.orvek.veskregistry.private",
         {
             {"hlnIsKeychainEnabledWithBlock", {}, {Value(false)}},
             {"hlnSubmitServerRequestReportWithRequestTypeDurationErrorCodeBlock",
              {Value("wire"), Value(1.5), Value(std::uint64_t{0})}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnPingActiveKivraWithPriorityWithMessageSizeWithBlock", {Value(std::int64_t{1}), Value(std::uint64_t{16})},
              {}, ipc::ErrorCode::NotEntitled},
             {"hlnApplyDiffBlock", {Value(Data{})}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnStartWatchSetupPushWithBlock", {}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnStopWatchSetupPushWithBlock", {}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnIsWatchSetupPushActiveWithBlock", {}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnSetMigrationConsentedForDeviceIDWithBlock", {Value(true), Value()}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnBeginMigrationWithDeviceIDPasscodeWithBlock", {Value(), Value()}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnGetLastMigrationRequestPhoneNameWithCompletion", {}, {}, ipc::ErrorCode::NotEntitled},
             {"hlnSubmitServerRequestReportWithRequestTypeDurationErrorCodeBlock",
              {Value("wire"), Value("slow"), Value(std::uint64_t{0})}, {}, ipc::ErrorCode::ArgumentsRefused},
         });
}

// telephonyd's call history, over a history written before it starts: a call crosses as the
// same dictionary it always did (with the country it was made in last, none for this one),
// and a read mark shows in the next read.
Dictionary wireRecentCall(bool read) {
  return Dictionary{{"rowID", Value(std::int64_t{1})},
                    {"uniqueID", Value("0C0FFEE0-0000-4000-8000-0000000000C1")},
                    {"callerID", Value("5550100190")},
                    {"provider", Value("com.orvek.telephony")},
                    {"date", Value(1000.0)},
                    {"duration", Value(42.0)},
                    {"status", Value(std::int64_t{2})},
                    {"originated", Value(false)},
                    {"read", Value(read)},
                    {"disconnectReason", Value(std::int64_t{0})},
                    {"bytesOfDataUsed", Value(std::int64_t{0})},
                    {"callerIdIsBlocked", Value(false)},
                    {"callerNetworkName", Value("Wire Caller")},
                    {"ttyType", Value(std::int64_t{0})},
                    {"mediaType", Value(std::int64_t{1})},
                    {"isoCountryCode", Value("")}};
}

TEST_F(ServiceWireTest, TelephonydCallHistory) {
  namespace tel = platform::telephony;
  {
    auto store = tel::CHCallHistoryStore::open(bus_.deviceRoot() + tel::kCHCallHistoryPath);
    ASSERT_TRUE(store.ok()) << store.error().description();
    tel::CHRecentCall call;
    call.uniqueID = "0C0FFEE0-0000-4000-8000-0000000000C1";
    call.callerID = "5550100190";
    call.provider = "com.orvek.telephony";
    call.date = 1000;
    call.duration = 42;
    call.status = tel::CHCallStatus::Missed;
    call.originated = false;
    call.read = false;
    call.callerNetworkName = "Wire Caller";
    ASSERT_TRUE((*store)->addCall(call).ok());
  }
  replay("com.orvek.telephonyd",
         {
             {"recentCalls", {Value(std::int64_t{0})}, {Value(), Value(Array{Value(wireRecentCall(false))})}},
             {"recentCalls", {Value(std::int64_t{-1})}, {Value(Dictionary{}), Value(Array{})}, std::nullopt, {0}},
             {"recentCalls", {Value("all")}, {}, ipc::ErrorCode::ArgumentsRefused},
             {"markRecentCallsRead", {}, {Value()}},
             {"markRecentCallsRead", {Value(std::int64_t{1})}, {}, ipc::ErrorCode::ArgumentsRefused},
             {"recentCalls", {Value(std::int64_t{1})}, {Value(), Value(Array{Value(wireRecentCall(true))})}},
         });
}

// telephonyd's changes of the history a screen asks for: the audio calls' read mark, a
// deletion of the calls named (one not there counts nothing) and of every call, each
// answered with what it changed.
TEST_F(ServiceWireTest, TelephonydCallHistoryChanges) {
  namespace tel = platform::telephony;
  {
    auto store = tel::CHCallHistoryStore::open(bus_.deviceRoot() + tel::kCHCallHistoryPath);
    ASSERT_TRUE(store.ok()) << store.error().description();
    for (const char* id : {"0C0FFEE0-0000-4000-8000-0000000000D1", "0C0FFEE0-0000-4000-8000-0000000000D2"}) {
      tel::CHRecentCall call;
      call.uniqueID = id;
      call.callerID = "5550100191";
      call.provider = "com.orvek.telephony";
      call.date = 1000;
      call.status = tel::CHCallStatus::Missed;
      call.originated = false;
      call.read = false;
      ASSERT_TRUE((*store)->addCall(call).ok());
    }
  }
  replay("com.orvek.telephonyd",
         {
             {"markRecentAudioCallsRead", {}, {Value()}},
             {"deleteRecentCalls",
              {Value(Array{Value("0C0FFEE0-0000-4000-8000-0000000000D1"), Value("0C0FFEE0-0000-4000-8000-00000000FFFF")})},
              {Value(), Value(std::int64_t{1})}},
             {"deleteAllRecentCalls", {}, {Value(), Value(std::int64_t{1})}},
         });
}

// telephonyd's dial: a well-formed request is answered with its call's identifier as the
// network link takes it; telephonyd judges each URL itself and refuses a bad one with its own
// error, while a request that is not a URL at all is refused by the bus.
Value telephonydRefusal(std::int64_t code, const std::string& text) {
  return Value(Dictionary{{"domain", Value("com.orvek.telephonyd")},
                          {"code", Value(code)},
                          {"userInfo", Value(Dictionary{{"LocalizedDescription", Value(text)}})}});
}

Value dialRequestRefusal(std::int64_t code, const std::string& why) {
  const std::string text = "The dial request is refused: " + why;
  return telephonydRefusal(
      1, "Error Domain=com.orvek.telephony.DialRequest Code=" + std::to_string(code) + " \"" + text +
             "\" UserInfo=" + Value(Dictionary{{"LocalizedDescription", Value(text)}}).description());
}

TEST_F(ServiceWireTest, TelephonydDial) {
  platform::testing::ChildProcess network;
  ASSERT_TRUE(network.start({CARRIER_SIM_PATH, "--configure"}));
  const Value none(std::int64_t{0});
  replay("com.orvek.telephonyd",
         {
             {"dial", {Value("tel:5550100190")}, {Value(), Value(std::int64_t{1})}},
             {"dial", {Value("tel:5550100191?origin=1&video=1&tty=2")}, {Value(), Value(std::int64_t{2})}},
             {"dial", {Value("tel:5550100100?dialType=emergency")}, {Value(), Value(std::int64_t{3})}},
             {"dial", {Value("tel:555%2C1%3B2%23")}, {Value(), Value(std::int64_t{4})}},
             {"dial",
              {Value("tel:**04*1234*4321*4321%23")},
              {telephonydRefusal(1, "A SIM service code is sent as a service code, not dialled"), none}},
             {"dial", {Value("mailto:x")}, {dialRequestRefusal(1, "it is not a tel: URL"), none}},
             {"dial", {Value("")}, {dialRequestRefusal(1, "it is not a tel: URL"), none}},
             {"dial", {Value("tel:")}, {dialRequestRefusal(3, "the number is empty"), none}},
             {"dial", {Value("tel:12%")}, {dialRequestRefusal(3, "the number holds a malformed escape"), none}},
             {"dial",
              {Value("tel:555?dialType=nope")},
              {dialRequestRefusal(2, "the dial type is not one of voicemail or emergency"), none}},
             {"dial",
              {Value("tel:" + std::string(1100, '5'))},
              {dialRequestRefusal(1, "the URL is longer than 1024 bytes"), none}},
             {"dial", {Value(std::int64_t{5550100190})}, {}, ipc::ErrorCode::ArgumentsRefused},
             {"dial", {Value(Dictionary{{"url", Value("tel:5550100190")}})}, {}, ipc::ErrorCode::ArgumentsRefused},
             {"dial", {}, {}, ipc::ErrorCode::ArgumentsRefused},
             {"dial", {Value("tel:5550100190"), Value(true)}, {}, ipc::ErrorCode::ArgumentsRefused},
         });
  network.stop();
}


// telephonyd's calls in progress and the network's registration. A call's dictionary is
// compared key by key in its order; its unique identifier, its date and the state the
// network has moved it to by then differ from run to run and are compared by type.
struct WireKey {
  const char* key;
  Value value;
  bool byTypeOnly = false;
};

void expectDictionary(const Value& got, const std::vector<WireKey>& expected) {
  const auto* d = got.asDictionary();
  ASSERT_NE(d, nullptr) << got.description();
  ASSERT_EQ(d->size(), expected.size()) << got.description();
  std::size_t i = 0;
  for (const auto& [key, value] : *d) {
    const WireKey& want = expected[i++];
    EXPECT_EQ(key, want.key) << got.description();
    EXPECT_EQ(value.type(), want.value.type()) << key << " of " << got.description();
    if (!want.byTypeOnly) {
      EXPECT_EQ(value, want.value) << key << " of " << got.description();
    }
  }
}

TEST_F(ServiceWireTest, TelephonydCallsInProgressAndRegistration) {
  auto connection = ipc::Connection::create("com.orvek.telephonyd");
  connection->resume();
  // No network yet: only that it is not registered.
  auto status = callRaw(connection, "networkStatus", {});
  ASSERT_TRUE(status.ok()) << status.error().description();
  ASSERT_EQ(status->size(), 2u);
  EXPECT_EQ((*status)[0], Value());
  EXPECT_EQ((*status)[1], Value(Dictionary{{"registered", Value(false)}}));
  auto calls = callRaw(connection, "currentCalls", {});
  ASSERT_TRUE(calls.ok()) << calls.error().description();
  EXPECT_EQ(*calls, (Array{Value(), Value(Array{})}));
  for (const char* method : {"networkStatus", "currentCalls"}) {
    auto refused = callRaw(connection, method, {Value(std::int64_t{1})});
    ASSERT_FALSE(refused.ok()) << method;
    EXPECT_TRUE(ipc::isError(refused.error(), ipc::ErrorCode::ArgumentsRefused)) << refused.error().description();
  }

  platform::testing::ChildProcess network;
  ASSERT_TRUE(network.start({CARRIER_SIM_PATH, "--configure"}));
  // telephonyd links at its next look; the registration follows the link.
  ASSERT_TRUE(platform::testing::waitUntil([&] {
    status = callRaw(connection, "networkStatus", {});
    return status.ok() && status->size() == 2 && (*status)[1]["registered"].boolValue();
  }, 60));
  expectDictionary((*status)[1], {{"registered", Value(true)},
                                  {"number", Value("+15550100199")},
                                  {"voicemailNumber", Value("+15550100123")},
                                  {"carrier", Value("Orlen Mobile")},
                                  {"operator", Value("Orlen Mobile")}});

  auto dialled = callRaw(connection, "dial", {Value("tel:5550100190")});
  ASSERT_TRUE(dialled.ok()) << dialled.error().description();
  ASSERT_EQ(*dialled, (Array{Value(), Value(std::int64_t{1})}));
  calls = callRaw(connection, "currentCalls", {});
  ASSERT_TRUE(calls.ok()) << calls.error().description();
  ASSERT_EQ(calls->size(), 2u);
  EXPECT_EQ((*calls)[0], Value());
  const auto* list = (*calls)[1].asArray();
  ASSERT_NE(list, nullptr) << (*calls)[1].description();
  ASSERT_EQ(list->size(), 1u);
  expectDictionary((*list)[0], {{"callID", Value(std::int64_t{1})},
                                {"uniqueID", Value(""), true},
                                {"handle", Value("5550100190")},
                                {"provider", Value("com.orvek.telephony")},
                                {"status", Value(std::int64_t{3}), true},
                                {"originated", Value(true)},
                                {"date", Value(0.0), true},
                                {"connected", Value(0.0), true},
                                {"ended", Value(0.0)},
                                {"disconnectReason", Value(std::int64_t{0})},
                                {"blocked", Value(false)},
                                {"networkName", Value("")},
                                {"ttyType", Value(std::int64_t{0})},
                                {"mediaType", Value(std::int64_t{1})},
                                {"bytesOfDataUsed", Value(std::int64_t{0})},
                                {"conference", Value(std::int64_t{0})},
                                {"muted", Value(false)}});
  connection->invalidate();
  network.stop();
}


// cubrand's mailbox state and greetings, beside telephonyd on carrier-sim's network: the
// capabilities cross as their keyed archive (compared by what it reads as), a greeting as
// its dictionary, none as an empty one; a greeting whose file does not read is cubrand's own
// refusal, one that is no dictionary the bus's.
Value greetingRefusal() {
  return Value(Dictionary{{"domain", Value("com.orvek.dralven")},
                          {"code", Value(std::int64_t{1035})},
                          {"userInfo", Value(Dictionary{{"LocalizedDescription", Value("")}})}});
}

TEST_F(ServiceWireTest, CubrandStateAndGreetings) {
  namespace tel = platform::telephony;
  platform::testing::ChildProcess network;
  ASSERT_TRUE(network.start({CARRIER_SIM_PATH, "--configure"}));
  auto telephonyd = ipc::Connection::create("com.orvek.telephonyd");
  telephonyd->resume();
  ASSERT_TRUE(platform::testing::waitUntil([&] {
    auto status = callRaw(telephonyd, "networkStatus", {});
    return status.ok() && status->size() == 2 && (*status)[1]["registered"].boolValue();
  }, 60));

  auto connection = ipc::Connection::create("com.orvek.voicemail.cubrand");
  connection->resume();
  auto state = callRaw(connection, "requestInitialState", {});
  ASSERT_TRUE(state.ok()) << state.error().description();
  ASSERT_EQ(state->size(), 5u) << describe(*state);
  const auto* archive = (*state)[0].asData();
  ASSERT_NE(archive, nullptr) << describe(*state);
  auto capabilities = tel::VMVoicemailCapabilities::unarchived(*archive);
  ASSERT_TRUE(capabilities.ok()) << capabilities.error().description();
  EXPECT_EQ(*capabilities, tel::VMVoicemailCapabilities(true, true, false, 0, 180, 4, 15, true))
      << capabilities->debugDescription();
  EXPECT_EQ((*state)[1], Value(Array{}));
  EXPECT_EQ((*state)[2], Value(true));
  EXPECT_EQ((*state)[3], Value(true));
  EXPECT_EQ((*state)[4], Value(false));
  connection->invalidate();

  const std::string greetingFile = bus_.deviceRoot() + "/wire-greeting.amr";
  ASSERT_TRUE(platform::files::writeAtomically(greetingFile, *tel::VMEncodeAMR(tel::VMTone(300, 1)),
                                               platform::files::DataProtection::None));
  auto greeting = [](std::int64_t type, const std::string& url) {
    return Value(Dictionary{{"type", Value(type)}, {"url", Value(url)}, {"duration", Value(0.0)}});
  };
  const std::string kept = bus_.deviceRoot() + "/var/mobile/Library/Voicemail/greeting.amr";
  replay("com.orvek.voicemail.cubrand",
         {
             {"retrieveVoicemailGreeting", {}, {Value(), greeting(0, "")}},
             {"setVoicemailGreeting",
              {Value(Dictionary{{"type", Value(std::int64_t{2})}, {"url", Value(greetingFile)}, {"duration", Value(1.0)}})},
              {Value()}},
             {"retrieveVoicemailGreeting", {}, {Value(), greeting(2, kept)}},
             {"setVoicemailGreeting", {Value(Dictionary{{"type", Value(std::int64_t{0})}})}, {Value()}},
             {"retrieveVoicemailGreeting", {}, {Value(), greeting(0, "")}},
             {"setVoicemailGreeting",
              {Value(Dictionary{{"type", Value(std::int64_t{2})}, {"url", Value("/../../etc/passwd")}})},
              {greetingRefusal()}},
             {"setVoicemailGreeting", {Value("default")}, {}, ipc::ErrorCode::ArgumentsRefused},
             {"setVoicemailGreeting", {}, {}, ipc::ErrorCode::ArgumentsRefused},
             {"retrieveVoicemailGreeting", {Value(true)}, {}, ipc::ErrorCode::ArgumentsRefused},
             {"allVoicemails", {}, {Value(Array{})}},
         });
  // A greeting the server does not have: none, as an empty dictionary.
  ASSERT_EQ(platform::testing::commandOutput(std::string("'") + CARRIER_SIM_PATH + "' ctl greeting-mode missing").rfind("ok", 0), 0u);
  replay("com.orvek.voicemail.cubrand", {{"retrieveVoicemailGreeting", {}, {Value(), Value(Dictionary{})}}});
  telephonyd->invalidate();
  network.stop();
}


// cubrand's voicemails as their dictionaries, newest first, in the list it answers and the
// one its first state carries; the store's identifiers, the server's, the dates, the
// lengths measured from the audio and the audio's place are compared by type.
TEST_F(ServiceWireTest, CubrandVoicemails) {
  platform::testing::ChildProcess network;
  ASSERT_TRUE(network.start({CARRIER_SIM_PATH, "--configure"}));
  auto ctl = [](const std::string& verbs) {
    return platform::testing::commandOutput(std::string("'") + CARRIER_SIM_PATH + "' ctl " + verbs + " 2>&1");
  };
  auto telephonyd = ipc::Connection::create("com.orvek.telephonyd");
  telephonyd->resume();
  ASSERT_TRUE(platform::testing::waitUntil([&] {
    auto status = callRaw(telephonyd, "networkStatus", {});
    return status.ok() && status->size() == 2 && (*status)[1]["registered"].boolValue();
  }, 60));
  ASSERT_EQ(ctl("leave-message 5550100142 1.5 call me back").rfind("ok", 0), 0u);
  auto connection = ipc::Connection::create("com.orvek.voicemail.cubrand");
  connection->resume();
  Result<Array> listed = Array{};
  ASSERT_TRUE(platform::testing::waitUntil([&] {
    listed = callRaw(connection, "allVoicemails", {});
    return listed.ok() && listed->size() == 1 && (*listed)[0].asArray() && (*listed)[0].asArray()->size() == 1;
  }, 60));
  ASSERT_EQ(ctl("leave-message-scored 5550100143 1 0.5,2 ?meet me +outside").rfind("ok", 0), 0u);
  ASSERT_TRUE(platform::testing::waitUntil([&] {
    listed = callRaw(connection, "allVoicemails", {});
    return listed.ok() && listed->size() == 1 && (*listed)[0].asArray() && (*listed)[0].asArray()->size() == 2;
  }, 60));
  const Array& list = *(*listed)[0].asArray();
  auto message = [](const char* sender, const char* transcript, Value rating, const char* field, Value confidence) {
    return std::vector<WireKey>{{"identifier", Value(std::int64_t{0}), true},
                                {"remoteUID", Value(""), true},
                                {"sender", Value(sender)},
                                {"date", Value(0.0), true},
                                {"duration", Value(0.0), true},
                                {"flags", Value(std::int64_t{0})},
                                {"transcript", Value(transcript)},
                                {"audioPath", Value(""), true},
                                {"transcriptConfidenceRating", std::move(rating)},
                                {"transcriptSegments", Value(field)},
                                {"transcriptionRated", Value(false)},
                                {"transcriptConfidence", std::move(confidence)}};
  };
  expectDictionary(list[0], message("5550100143", "meet me", Value(std::int64_t{2}), "0.5,2;0,4,0.1,0;5,2,0.95,0;12,4,0.1,0",
                                    Value(0.5)));
  expectDictionary(list[1], message("5550100142", "call me back", Value(std::int64_t{0}), "1,0", Value(1.0)));
  auto state = callRaw(connection, "requestInitialState", {});
  ASSERT_TRUE(state.ok()) << state.error().description();
  ASSERT_EQ(state->size(), 5u);
  EXPECT_EQ((*state)[1], (*listed)[0]);
  connection->invalidate();
  telephonyd->invalidate();
  network.stop();
}


// health-service's sample, predicate and statistics records, from a caller granted all
// data: a batch crosses as one binary property list of sample dictionaries (the keys in
// this order, fields at their defaults left out), a predicate and a statistics record as
// dictionaries, a collection as an array of them. The expected bytes are built here from
// plain dictionaries, so a change to the records' wire form shows.
Data wireBatch(const Array& records) {
  auto bytes = platform::plist::encode(Value(records), platform::plist::Format::Binary);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : Data{};
}

Dictionary wireHeartRate(const char* uuid, double start, double value) {
  return Dictionary{{"uuid", Value(uuid)},
                    {"type", Value("HeartRate")},
                    {"startDate", Value(start)},
                    {"endDate", Value(start + 60)},
                    {"value", Value(value)},
                    {"unit", Value("count/min")}};
}

Dictionary wireStored(Dictionary record, const char* source, std::int64_t anchor) {
  record.set("source", Value(source));
  record.set("anchor", Value(anchor));
  return record;
}

Dictionary wireStatistics(double start, double end, std::int64_t count, Value average, Value minimum, Value maximum,
                          Value sum) {
  return Dictionary{{"startDate", Value(start)}, {"endDate", Value(end)}, {"count", Value(count)},
                    {"average", std::move(average)}, {"minimum", std::move(minimum)},
                    {"maximum", std::move(maximum)}, {"sum", std::move(sum)}};
}

TEST_F(ServiceWireTest, HealthServiceSampleRecords) {
  const char* kFirst = "0C0FFEE0-0000-4000-8000-0000000000A1";
  const char* kSecond = "0C0FFEE0-0000-4000-8000-0000000000A2";
  const char* kSource = "com.orvek.service-wire-tests";
  const Dictionary first = wireHeartRate(kFirst, 1000, 60);
  const Dictionary second = wireHeartRate(kSecond, 4600, 80);
  Dictionary endsBeforeStart = wireHeartRate("0C0FFEE0-0000-4000-8000-0000000000A3", 5000, 70);
  endsBeforeStart.set("endDate", Value(10.0));
  const Value storedBoth = Value(wireBatch({Value(wireStored(first, kSource, 1)), Value(wireStored(second, kSource, 2))}));
  const Value storedSecond = Value(wireBatch({Value(wireStored(second, kSource, 2))}));
  const Dictionary firstHour{{"startDate", Value(0.0)}, {"endDate", Value(3600.0)}};
  const Dictionary unknownKey{{"sql", Value("1=1")}};
  const std::int64_t allFigures = 2 | 4 | 8 | 16;
  replay("com.orvek.healthd",
         {
             {"saveSamples", {Value(wireBatch({Value(first), Value(second)}))}, {Value(), Value(std::int64_t{2})}},
             // Bytes that do not read, a record that does not read: the store's own error, nothing saved.
             {"saveSamples", {Value(Data{1, 2, 3})}, {Value(Dictionary{}), Value(std::int64_t{0})}, std::nullopt, {0}},
             {"saveSamples",
              {Value(wireBatch({Value(first), Value(endsBeforeStart)}))},
              {Value(Dictionary{}), Value(std::int64_t{0})},
              std::nullopt,
              {0}},
             {"saveSamples", {Value(Array{})}, {}, ipc::ErrorCode::ArgumentsRefused},
             {"samples",
              {Value("HeartRate"), Value(Dictionary{}), Value(std::int64_t{0}), Value(std::int64_t{0})},
              {Value(), storedBoth}},
             {"samples",
              {Value("HeartRate"), Value(firstHour), Value(std::int64_t{0}), Value(std::int64_t{1})},
              {Value(), Value(wireBatch({Value(wireStored(first, kSource, 1))}))}},
             {"samples",
              {Value("HeartRate"), Value(unknownKey), Value(std::int64_t{0}), Value(std::int64_t{0})},
              {Value(Dictionary{}), Value(Data{})},
              std::nullopt,
              {0}},
             {"samplesAfter",
              {Value("HeartRate"), Value(Dictionary{}), Value(std::int64_t{0}), Value(std::int64_t{0}), Value(1000.0),
               Value(std::int64_t{1})},
              {Value(), storedSecond}},
             {"samplesAfter",
              {Value("HeartRate"), Value(unknownKey), Value(std::int64_t{0}), Value(std::int64_t{0}), Value(1000.0),
               Value(std::int64_t{1})},
              {Value(Dictionary{}), Value(Data{})},
              std::nullopt,
              {0}},
             {"latestSamples", {Value(0.0), Value(10000.0)}, {Value(), storedSecond}},
             {"latestSamples", {Value(10000.0), Value(20000.0)}, {Value(), Value(wireBatch({}))}},
             {"anchoredSamples",
              {Value("HeartRate"), Value(Dictionary{}), Value(std::int64_t{1}), Value(std::int64_t{0})},
              {Value(), storedSecond, Value(Array{}), Value(std::int64_t{2})}},
             {"anchoredSamples",
              {Value("HeartRate"), Value(unknownKey), Value(std::int64_t{0}), Value(std::int64_t{0})},
              {Value(Dictionary{}), Value(Data{}), Value(Array{}), Value(std::int64_t{0})},
              std::nullopt,
              {0}},
             {"statistics",
              {Value("HeartRate"), Value(Dictionary{}), Value(allFigures)},
              {Value(), Value(wireStatistics(1000, 4660, 2, Value(70.0), Value(60.0), Value(80.0), Value(140.0)))}},
             {"statistics",
              {Value("HeartRate"), Value(unknownKey), Value(allFigures)},
              {Value(Dictionary{}), Value(Dictionary{})},
              std::nullopt,
              {0}},
             {"statisticsInUnit",
              {Value("HeartRate"), Value(firstHour), Value(std::int64_t{16}), Value("count/min")},
              {Value(), Value(wireStatistics(0, 3600, 1, Value(), Value(), Value(), Value(60.0)))}},
             {"statisticsInUnit",
              {Value("HeartRate"), Value(firstHour), Value(std::int64_t{16}), Value("count/s")},
              {Value(Dictionary{}), Value(Dictionary{})},
              std::nullopt,
              {0}},
             {"statisticsCollection",
              {Value("HeartRate"), Value(Dictionary{}), Value(std::int64_t{16}), Value(0.0), Value(std::int64_t{0}),
               Value(std::int64_t{1}), Value("UTC"), Value(0.0), Value(7200.0)},
              {Value(),
               Value(Array{Value(wireStatistics(0, 3600, 1, Value(), Value(), Value(), Value(60.0))),
                           Value(wireStatistics(3600, 7200, 1, Value(), Value(), Value(), Value(80.0)))})}},
             {"statisticsCollection",
              {Value("HeartRate"), Value(unknownKey), Value(std::int64_t{16}), Value(0.0), Value(std::int64_t{0}),
               Value(std::int64_t{1}), Value("UTC"), Value(0.0), Value(7200.0)},
              {Value(Dictionary{}), Value(Array{})},
              std::nullopt,
              {0}},
             {"deleteSamplesOfTypes",
              {Value(Array{Value("HeartRate")}), Value(unknownKey)},
              {Value(Dictionary{}), Value(std::int64_t{0})},
              std::nullopt,
              {0}},
             {"deleteSamplesOfTypes",
              {Value(Array{Value("HeartRate")}), Value(firstHour)},
              {Value(), Value(std::int64_t{1})}},
             {"samples",
              {Value("HeartRate"), Value(Dictionary{}), Value(std::int64_t{0}), Value(std::int64_t{0})},
              {Value(), storedSecond}},
         });
}

// health-service's other records, from a caller granted all data and the settings' grant:
// the types' spans, what each source stored, the damaged-store notice, the apps that asked
// for access, a day's rings, the heart rate's contexts, the nights of sleep and the Medical
// ID each cross as a dictionary, a list of them as an array of those. A record that does not read is answered with the store's own
// error; the expected values are plain dictionaries, so a change to a record's form shows.
TEST_F(ServiceWireTest, HealthServiceStoreRecords) {
  const double kDay = 10 * 86400.0;  // the tenth day after 1970-01-01, cache index 10 in UTC
  const Dictionary energy{{"uuid", Value("0C0FFEE0-0000-4000-8000-0000000000B1")}, {"type", Value("ActiveEnergyBurned")},
                          {"startDate", Value(kDay + 3600)}, {"endDate", Value(kDay + 3660)},
                          {"value", Value(90.0)}, {"unit", Value("kcal")}};
  const Dictionary asleep{{"uuid", Value("0C0FFEE0-0000-4000-8000-0000000000B3")}, {"type", Value("SleepAnalysis")},
                          {"startDate", Value(kDay - 3600)}, {"endDate", Value(kDay + 5 * 3600)},
                          {"kind", Value(std::int64_t{1})}, {"categoryValue", Value(std::int64_t{1})}};
  const Dictionary day{{"cacheIndex", Value(std::int64_t{10})}, {"activeEnergy", Value(90.0)},
                       {"activeEnergyGoal", Value(0.0)},       {"exerciseMinutes", Value(0.0)},
                       {"exerciseGoal", Value(30.0)},          {"standHours", Value(0.0)},
                       {"standGoal", Value(12.0)},             {"steps", Value(0.0)}};
  Dictionary idle = day;
  idle.set("cacheIndex", Value(std::int64_t{11}));
  idle.set("activeEnergy", Value(0.0));
  auto context = [&](std::int64_t kind, std::int64_t count, Value minimum, Value maximum) {
    return Value(Dictionary{{"context", Value(kind)},
                            {"statistics", Value(wireStatistics(kDay, kDay + 86400, count, Value(), std::move(minimum),
                                                                std::move(maximum), Value()))}});
  };
  const Dictionary night{{"start", Value(kDay - 6 * 3600)}, {"end", Value(kDay + 18 * 3600)},
                         {"firstStart", Value(kDay - 3600)}, {"lastEnd", Value(kDay + 5 * 3600)},
                         {"inBed", Value(0.0)},               {"asleep", Value(6 * 3600.0)}};
  const Dictionary contact{{"name", Value("Wren Example")}, {"relationship", Value("Sister")},
                           {"phone", Value("555-0100")}};
  const Dictionary medicalID{{"name", Value("Ada Example")},     {"birthday", Value("1980-02-29")},
                             {"height", Value(171.5)},           {"bloodType", Value(std::int64_t{3})},
                             {"organDonor", Value(std::int64_t{1})}, {"conditions", Value("")},
                             {"allergies", Value("Invented pollen")}, {"medications", Value("")},
                             {"notes", Value("")},               {"contacts", Value(Array{Value(contact)})},
                             {"dateSaved", Value(kDay)}};
  const Value none;
  replay("com.orvek.healthd",
         {
             {"saveSamples",
              {Value(wireBatch({Value(energy), Value(wireHeartRate("0C0FFEE0-0000-4000-8000-0000000000B2", kDay + 7200, 70)),
                                Value(asleep)}))},
              {none, Value(std::int64_t{3})}},
             {"dateRanges",
              {},
              {none, Value(Dictionary{{"ActiveEnergyBurned", Value(Array{Value(kDay + 3600), Value(kDay + 3660)})},
                                      {"HeartRate", Value(Array{Value(kDay + 7200), Value(kDay + 7260)})},
                                      {"SleepAnalysis", Value(Array{Value(kDay - 3600), Value(kDay + 5 * 3600)})}})}},
             {"sampleSources",
              {},
              {none, Value(Array{Value(Dictionary{{"source", Value("com.orvek.service-wire-tests")},
                                                  {"device", Value("")},
                                                  {"types", Value(Dictionary{{"ActiveEnergyBurned", Value(std::int64_t{1})},
                                                                             {"HeartRate", Value(std::int64_t{1})},
                                                                             {"SleepAnalysis", Value(std::int64_t{1})}})}})})}},
             // Nothing was set aside.
             {"takeDatabaseNotice", {}, {none, Value(Dictionary{})}},
             {"setAuthorization",
              {Value("com.example.tallyo"), Value("StepCount"), Value(true), Value(false)},
              {none}},
             {"authorizationSources",
              {},
              {none, Value(Array{Value(Dictionary{
                         {"bundleIdentifier", Value("com.example.tallyo")},
                         {"name", Value("Tallyo")},
                         {"isApplication", Value(true)},
                         {"records", Value(Dictionary{{"StepCount", Value(Dictionary{{"status", Value(std::int64_t{103})},
                                                                                   {"requestedSharing", Value(false)},
                                                                                   {"requestedReading", Value(true)}})}})}})})}},
             {"activitySummaries", {Value(std::int64_t{10}), Value(std::int64_t{10}), Value("UTC")}, {none, Value(Array{Value(day)})}},
             // A day without activity still has the standing goals.
             {"activitySummaries", {Value(std::int64_t{11}), Value(std::int64_t{11}), Value("UTC")}, {none, Value(Array{Value(idle)})}},
             {"activitySummaries",
              {Value(std::int64_t{10}), Value(std::int64_t{9}), Value("UTC")},
              {Value(Dictionary{}), Value(Array{})},
              std::nullopt,
              {0}},
             {"allActivitySummaries", {Value("UTC")}, {none, Value(Array{Value(day)})}},
             {"allActivitySummaries", {Value("Nowhere/Atlantis")}, {Value(Dictionary{}), Value(Array{})}, std::nullopt, {0}},
             {"heartRateContexts",
              {Value(kDay), Value(kDay + 86400)},
              {none, Value(Array{context(0, 1, Value(70.0), Value(70.0)), context(1, 0, Value(), Value()),
                                 context(2, 0, Value(), Value()), context(3, 0, Value(), Value()),
                                 context(4, 0, Value(), Value()), context(5, 0, Value(), Value())})}},
             {"heartRateContexts", {Value(kDay), Value(kDay - 1)}, {Value(Dictionary{}), Value(Array{})}, std::nullopt, {0}},
             {"sleepNights",
              {Value(kDay - 86400), Value(kDay + 86400), Value("UTC")},
              {none, Value(Array{Value(night)})}},
             {"sleepNights", {Value(kDay), Value(kDay + 86400), Value("Nowhere/Atlantis")}, {Value(Dictionary{}), Value(Array{})}, std::nullopt, {0}},
             {"medicalID", {}, {none, Value(Dictionary{})}},
             {"saveMedicalID", {Value(medicalID)}, {none}},
             {"medicalID", {}, {none, Value(medicalID)}},
             {"saveMedicalID", {Value(Dictionary{})}, {Value(Dictionary{})}, std::nullopt, {0}},
             {"saveMedicalID", {Value("Ada Example")}, {}, ipc::ErrorCode::ArgumentsRefused},
             // A record that does not read is refused, and the one stored stays.
             {"saveMedicalID", {Value(Dictionary{{"name", Value(std::int64_t{7})}})}, {Value(Dictionary{})}, std::nullopt, {0}},
             {"medicalID", {}, {none, Value(medicalID)}},
         });
}

// The health store's error as it crosses: its dictionary, text and all.
Value healthRefusal(std::int64_t code, const std::string& text) {
  return Error::withDescription("com.orvek.healthd", code, text).toValue();
}

TEST_F(ServiceWireTest, HealthServiceCharacteristicsAndAuthorizations) {
  const Value none;
  const Value badStatus = healthRefusal(2, "An authorization status is 101 to 104 for a named app and type");
  const char* self = "com.orvek.service-wire-tests";
  const Uuid first = *Uuid::parse("0C0FFEE0-0000-4000-8000-0000000000C2");
  const Uuid second = *Uuid::parse("0C0FFEE0-0000-4000-8000-0000000000C1");
  // The known characteristics and one the store keeps without knowing it, in the order given.
  const Dictionary characteristics{{"dateOfBirth", Value("1984-07-12")},
                                   {"birthYear", Value(std::int64_t{1984})},
                                   {"biologicalSex", Value(std::int64_t{2})},
                                   {"bloodType", Value(std::int64_t{5})},
                                   {"fitzpatrickSkinType", Value(std::int64_t{3})},
                                   {"wheelchairUse", Value(std::int64_t{1})}};
  replay("com.orvek.healthd",
         {
             {"characteristics", {}, {none, Value(Dictionary{})}},
             {"setCharacteristics", {Value(characteristics)}, {none}},
             {"characteristics", {}, {none, Value(characteristics)}},
             {"setCharacteristics", {Value("1984-07-12")}, {}, ipc::ErrorCode::ArgumentsRefused},
             {"authorizationRecords", {Value("StepCount")}, {none, Value(Dictionary{})}},
             {"setAuthorizationStatuses",
              {Value("com.example.tallyo"), Value(Dictionary{{"StepCount", Value(std::int64_t{103})},
                                                             {"HeartRate", Value(std::int64_t{101})}})},
              {none}},
             {"setAuthorizationStatuses",
              {Value("com.example.brimly"), Value(Dictionary{{"StepCount", Value(std::int64_t{102})}})},
              {none}},
             {"authorizationRecords",
              {Value("StepCount")},
              {none, Value(Dictionary{{"com.example.brimly", Value(std::int64_t{102})},
                                      {"com.example.tallyo", Value(std::int64_t{103})}})}},
             // Values that do not read are refused whole, and what was stored stays.
             {"setAuthorizationStatuses",
              {Value("com.example.tallyo"), Value(Dictionary{{"HeartRate", Value(std::int64_t{104})},
                                                             {"StepCount", Value("101")}})},
              {badStatus}},
             {"setAuthorizationStatuses",
              {Value("com.example.tallyo"), Value(Dictionary{{"StepCount", Value(std::int64_t{105})}})},
              {badStatus}},
             {"setAuthorizationStatuses",
              {Value(""), Value(Dictionary{{"StepCount", Value(std::int64_t{101})}})},
              {badStatus}},
             {"setAuthorizationStatuses", {Value("com.example.tallyo"), Value("101")}, {}, ipc::ErrorCode::ArgumentsRefused},
             {"authorizationRecords",
              {Value("HeartRate")},
              {none, Value(Dictionary{{"com.example.tallyo", Value(std::int64_t{101})}})}},
             // Decisions on objects: the caller's own come back in the order asked, unknown ones left out.
             {"setObjectAuthorization", {Value(self), Value(first), Value(std::int64_t{2})}, {none}},
             {"setObjectAuthorization", {Value(self), Value(second), Value(std::int64_t{1})}, {none}},
             {"setObjectAuthorization", {Value("com.example.tallyo"), Value(second), Value(std::int64_t{2})}, {none}},
             {"objectAuthorizationStatuses",
              {Value(Array{Value(first), Value(*Uuid::parse("0C0FFEE0-0000-4000-8000-0000000000C3")), Value(second)})},
              {none, Value(Dictionary{{first.string(), Value(std::int64_t{2})}, {second.string(), Value(std::int64_t{1})}})}},
             {"objectAuthorizationStatuses", {Value(Array{})}, {none, Value(Dictionary{})}},
             {"objectAuthorizationRecords",
              {Value(second)},
              {none, Value(Dictionary{{"com.example.tallyo", Value(std::int64_t{2})}, {self, Value(std::int64_t{1})}})}},
             {"objectAuthorizationRecords", {Value("not a uuid")}, {}, ipc::ErrorCode::ArgumentsRefused},
             // The privacy sheet's own methods, with no transaction begun.
             {"setObjectAuthorizationStatuses",
              {Value(Dictionary{{first.string(), Value(std::int64_t{2})}}), Value("com.example.tallyo")},
              {healthRefusal(4, std::string(self) + " may not set the document statuses of com.example.tallyo")}},
             {"setObjectAuthorizationStatuses",
              {Value(Dictionary{{"not-a-uuid", Value(std::int64_t{2})}}), Value("com.example.tallyo")},
              {healthRefusal(2, "A document status is 1 or 2 for a document UUID")}},
             {"beginAuthorizationDelegateTransaction",
              {Value(first)},
              {healthRefusal(2, "No authorization request has this session"), Value(Dictionary{}), Value(Array{})}},
             {"endAuthorizationDelegateTransaction",
              {Value(first), none},
              {healthRefusal(2, "No transaction of this session was begun here")}},
         });
}

// The privacy sheet's transaction over a request this caller made itself: the app it shows,
// then the refusal of a second sheet. The session differs from run to run, so it is taken
// from the request's answer.
TEST_F(ServiceWireTest, HealthServiceAuthorizationSheet) {
  const char* self = "com.orvek.service-wire-tests";
  auto connection = ipc::Connection::create("com.orvek.healthd");
  connection->resume();
  auto asked = callRaw(connection, "requestAuthorization", {Value(Array{}), Value(Array{Value("HeartRate")})});
  ASSERT_TRUE(asked.ok()) << asked.error().description();
  ASSERT_EQ(asked->size(), 2u) << describe(*asked);
  EXPECT_TRUE((*asked)[0].isNull()) << describe(*asked);
  const Value session = (*asked)[1];
  ASSERT_EQ(session.type(), platform::ValueType::Uuid);
  auto begun = callRaw(connection, "beginAuthorizationDelegateTransaction", {session});
  ASSERT_TRUE(begun.ok()) << begun.error().description();
  EXPECT_EQ(*begun, (Array{Value(), Value(Dictionary{{"bundleIdentifier", Value(self)}, {"name", Value("Service Wire Tests")}}),
                           Value(Array{})}))
      << describe(*begun);
  auto again = callRaw(connection, "beginAuthorizationDelegateTransaction", {session});
  ASSERT_TRUE(again.ok()) << again.error().description();
  EXPECT_EQ(*again, (Array{healthRefusal(2, "The authorization session is already being shown"), Value(Dictionary{}),
                           Value(Array{})}))
      << describe(*again);
  auto ended = callRaw(connection, "endAuthorizationDelegateTransaction", {session, Value()});
  ASSERT_TRUE(ended.ok()) << ended.error().description();
  EXPECT_EQ(*ended, (Array{Value()})) << describe(*ended);
  connection->invalidate();
}

}  // namespace
