// What each service answers on the bus, call by call: a recorded set of requests (method,
// values) and the reply values the service process gave before its handlers moved onto
// the typed definitions. The requests are sent raw, with no interface on the client side,
// so the check sees the wire itself and not the definitions it guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/PropertyList.h"
#include "platform/base/Value.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Errors.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/telephony/CHCallHistory.h"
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
// same dictionary it always did, and a read mark shows in the next read.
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
                    {"mediaType", Value(std::int64_t{1})}};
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

}  // namespace
