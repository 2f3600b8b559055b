// The record: its phase predicates, its archive (what it keeps, what it must never keep)
// and the pairing report's first-failure bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>

#include "daemons/registry/pairing/ZRStateMachineState.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/CaptureSink.h"
#include "platform/registry/Support.h"

namespace quellind::pairing {
namespace {

using platform::archive::KeyedArchiver;
using platform::archive::KeyedUnarchiver;

// Archives the record and decodes it again as the same class, so a test compares what survived
// with what it set. Decoding trouble is a non-fatal failure and gives null, so a caller that reads
// several fields asserts on the pointer first.
std::shared_ptr<ZRStateMachineState> roundTrip(const ZRStateMachineState& record) {
  auto data = KeyedArchiver::archivedData(record);
  EXPECT_TRUE(data.ok());
  auto decoded = KeyedUnarchiver::unarchiveObjectOfClass<ZRStateMachineState>(*data);
  // The error text is streamed only when the expectation fails, so `error()` is not asked of a
  // good result.
  EXPECT_TRUE(decoded.ok()) << decoded.error().description();
  return decoded.ok() ? *decoded : nullptr;
}

// A fresh record with nothing but its state name set. The name matters even to tests about errors,
// since the record takes a pairing error in "configure" but drops it in "paired".
ZRStateMachineState inState(const char* name) {
  ZRStateMachineState record;
  record.setStateName(std::string(name));
  return record;
}

TEST(StateMachineStateTest, PhasesAndCompatibilityFollowTheStateNameAlone) {
  // One state name and the answers expected for it. The predicates are listed separately because
  // none of them is simply the opposite of another.
  struct Case {
    std::optional<std::string> name;
    bool paired, pairing, busy, unpaired, okayToStart, allowConnection;
    int compatibility;
  };
  // The rows that break the simple pattern matter most. No name at all counts as unpaired;
  // "finalizePairing" is both paired and pairing, yet not busy; "triggerRecoveryManager" is busy
  // but neither paired, pairing nor unpaired. "bluetoothAdvertising" is busy and still lets
  // pairing start again, while "bluetoothDiscovering" does not. The compatibility number does not
  // follow the phase either: the paired states range from 1 to 4.
  const std::vector<Case> cases = {
      {std::nullopt, false, false, false, true, true, false, 0},
      {"unpaired", false, false, false, true, true, false, 0},
      {"bluetoothDiscovering", false, true, true, false, false, false, 0},
      {"bluetoothAdvertising", false, true, true, false, true, false, 0},
      {"completeBTRVXPairing", false, true, true, false, false, false, 1},
      {"compatibilityCheckState", false, true, true, false, false, true, 1},
      {"compatibilityUpdateState", false, true, true, false, false, true, 2},
      {"configure", false, true, true, false, false, true, 3},
      {"enablingDaemons", false, true, true, false, false, false, 4},
      {"finalizePairing", true, true, false, false, false, false, 4},
      {"paired", true, false, false, false, false, false, 4},
      {"pairedCompatibilityUpdateState", true, false, false, false, false, false, 2},
      {"pairedConfigureState", true, false, false, false, false, false, 3},
      {"migrationCheckState", true, false, false, false, false, false, 1},
      {"triggerRecoveryManager", false, false, true, false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("(no name)"));
    ZRStateMachineState record;
    record.setStateName(c.name);
    EXPECT_EQ(record.isPaired(), c.paired);
    EXPECT_EQ(record.isPairing(), c.pairing);
    EXPECT_EQ(record.isBusy(), c.busy);
    EXPECT_EQ(record.isUnpaired(), c.unpaired);
    EXPECT_EQ(record.isOkayToStartOrRestartPairing(), c.okayToStart);
    EXPECT_EQ(record.shouldAllowConnectionDuringPairing(), c.allowConnection);
    EXPECT_EQ(record.compatibilityState(), c.compatibility) << "the daemon's view agrees";
    // The static lookup takes just the name and has to agree with the record's own answer, so the
    // two cannot drift apart when a state is added or renumbered in one of them.
    EXPECT_EQ(ZRStateMachineState::compatibilityStateWithStateName(c.name), c.compatibility);
  }
}

TEST(StateMachineStateTest, TheArchiveKeepsEveryArchivedFieldAndTheVersionAtFullWidth) {
  platform::testing::TemporaryDeviceRoot root("record-archive");
  auto record = inState("configure");
  record.setDeviceID(*platform::Uuid::parse("11111111-2222-4333-8444-555555555555"));
  record.setAdvertisedName("Wrist 12");
  record.setIsPairingVersionMismatched(true);
  // 2^32 + 5 is 4294967301. Were the version cut to 32 bits anywhere in the archive, it would come
  // back as 5.
  record.setRemotePairingVersion((std::int64_t{1} << 32) + 5);
  record.setIsPairingClientProcessMonitoringDisabled(true);
  record.setKivraCompatibilityState(3);
  // The half second shows that the date is kept with its fraction and not rounded to whole
  // seconds.
  record.setLastCompatibilityDialogDisplayDate(platform::Date{800000000.5});
  record.setPairingStartEventName("HLNKivraOOBPairRequest");
  record.setRemoteDeviceBuild("21Q55");
  record.setScreenName("PasscodeScreen");
  record.setPairingStartTime(platform::Date{799999000});
  // Accepted because "configure" is a pairing state and the report holds no failure yet; with the
  // record in "paired" the call would leave no error to archive.
  record.setPairingError(platform::registry::zrGetPairingError(17));
  record.pairingReport().shouldFilePairingReport = true;
  // Kept only in memory.
  record.setIsBluetoothOn(true);
  // Set away from its resting value, so that reading -1 after decoding proves the 4 was not
  // archived. The Bluetooth flag is set to true for the same reason.
  record.setRvxDisconnectCounter(4);

  auto back = roundTrip(record);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->currentStateName(), "configure");
  EXPECT_EQ(back->compatibilityState(), 3);
  EXPECT_EQ(back->deviceID(), record.deviceID());
  EXPECT_EQ(back->advertisedName(), "Wrist 12");
  EXPECT_TRUE(back->isPairingVersionMismatched());
  EXPECT_EQ(back->remotePairingVersion(), (std::int64_t{1} << 32) + 5);
  EXPECT_TRUE(back->isPairingClientProcessMonitoringDisabled());
  EXPECT_EQ(back->kivraCompatibilityState(), 3);
  EXPECT_EQ(back->lastCompatibilityDialogDisplayDate(), platform::Date{800000000.5});
  EXPECT_EQ(back->pairingStartEventName(), "HLNKivraOOBPairRequest");
  EXPECT_EQ(back->remoteDeviceBuild(), "21Q55");
  EXPECT_EQ(back->screenName(), "PasscodeScreen");
  EXPECT_EQ(back->pairingStartTime(), platform::Date{799999000});
  ASSERT_TRUE(back->pairingError());
  EXPECT_EQ(back->pairingError()->code(), 17);
  EXPECT_TRUE(back->pairingReport().shouldFilePairingReport);
  EXPECT_FALSE(back->isBluetoothOn());
  EXPECT_EQ(back->rvxDisconnectCounter(), -1);
  EXPECT_FALSE(back->startupEventQueue()) << "the machine that reads it gives it its queue";
  EXPECT_FALSE(back->delegate());

  // A negative version keeps its sign as well.
  record.setRemotePairingVersion(-3);
  // Sign and width are separate risks: -3 fits in 32 bits, but read back as an unsigned 32-bit
  // number it would become 4294967293.
  EXPECT_EQ(roundTrip(record)->remotePairingVersion(), -3);
}

TEST(StateMachineStateTest, PairingSecretsReachNeitherTheArchiveNorTheLog) {
  // With private values shown, a passcode passed to the log as a private argument would appear as
  // digits and be found by the search below. The setting outlives the record, so the test turns it
  // off again at the end.
  platform::log::setShowPrivate(true);
  // Installed before the secrets are set, so that messages from the setters are searched as well
  // as those from archiving and describing.
  platform::log::CaptureSink capture;
  auto record = inState("bluetoothAdvertising");
  const platform::Data key = {0xC0, 0xFF, 0xEE, 0x51, 0x7A, 0x11, 0xED, 0x42};
  record.setOperationOOBKey(key);
  record.setOperationPasscode(918273);
  record.setHlnPairingRequestOOBKey(key);
  record.setHlnPasscodeResponsePasscode(918273);
  auto data = KeyedArchiver::archivedData(record);
  ASSERT_TRUE(data.ok());
  // `std::search` returns the end of the range when the key's eight bytes do not occur there as
  // one run.
  EXPECT_EQ(std::search(data->begin(), data->end(), key.begin(), key.end()), data->end());
  const std::string bytes(data->begin(), data->end());
  EXPECT_EQ(bytes.find("918273"), std::string::npos);
  // The byte search would find the passcode only as decimal text. Decoding covers the other
  // encodings: had the number been archived under its field, it would be back in the record.
  auto back = roundTrip(record);
  EXPECT_FALSE(back->operationOOBKey());
  EXPECT_FALSE(back->operationPasscode());
  EXPECT_EQ(record.description().find("918273"), std::string::npos);
  for (const auto& message : capture.messages()) EXPECT_EQ(message.find("918273"), std::string::npos) << message;

  record.clearPairingSecrets();
  EXPECT_FALSE(record.operationOOBKey());
  EXPECT_FALSE(record.operationPasscode());
  EXPECT_FALSE(record.hlnPairingRequestOOBKey());
  platform::log::setShowPrivate(false);
}

TEST(StateMachineStateTest, ARecordReadWithoutAReportHasNoReportToChange) {
  // An archive of the record with only its name: written by hand, as an older build might.
  struct NameOnly final : platform::archive::Codable {
    // Gives the record's own class name, so the unarchiver takes these bytes for a
    // ZRStateMachineState although another type wrote them.
    std::string_view className() const override { return ZRStateMachineState::kClassName; }
    void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeString("currentStateName", "configure"); }
  };
  auto bytes = KeyedArchiver::archivedData(NameOnly{});
  ASSERT_TRUE(bytes.ok());
  auto decoded = KeyedUnarchiver::unarchiveObjectOfClass<ZRStateMachineState>(*bytes);
  ASSERT_TRUE(decoded.ok());
  auto record = *decoded;
  EXPECT_FALSE(record->report());
  // "configure" is a pairing state, so the phase does not stop these calls; the missing report
  // does. Each has to do nothing instead of reaching through a null report, and the error stays
  // empty because there is no report to hold it.
  record->setPairingError(platform::registry::zrGetPairingError(7));
  record->setPairingReportErrorForRemoteError(19, std::nullopt);
  record->setPairingReportErrorForPairingClient("/Applications/Vazuda", "FailurePairing");
  record->incrementIncorrectPINcount();
  record->submitPairingReport(0, {}, false);
  EXPECT_FALSE(record->pairingError());
  EXPECT_FALSE(record->isPairingErrorSet());
  EXPECT_FALSE(record->didPairingReportRecordAFailure());
}

TEST(StateMachineStateTest, TheFirstFailureOfAnAttemptWinsAndOnlyWhilePairing) {
  auto idle = inState("paired");
  idle.setPairingError(platform::registry::zrGetPairingError(7));
  idle.setPairingReportErrorForRemoteError(19, std::nullopt);
  EXPECT_FALSE(idle.pairingError()) << "outside the pairing states nothing is recorded";
  EXPECT_FALSE(idle.isPairingErrorSet());

  auto record = inState("configure");
  record.setPairingError(platform::registry::zrGetPairingError(7));
  // Starts after the first error is recorded, so the messages checked below come from the three
  // refused attempts.
  platform::log::CaptureSink capture;
  // The three ways to record a failure share one rule. Code 7 is already in the report, so 27, the
  // remote abort and the client abort are each refused with a log message of their own.
  record.setPairingError(platform::registry::zrGetPairingError(27));
  record.setPairingReportErrorForRemoteError(19, std::string("FailurePairing"));
  record.setPairingReportErrorForPairingClient("/usr/bin/Setup", "ExpiredInBackground");
  EXPECT_EQ(record.pairingError()->code(), 7);
  EXPECT_TRUE(capture.containsFormat(
      "Not setting pairing error %{public}@ because pairing report has already recorded a failure reason: %{public}@"));
  EXPECT_TRUE(capture.containsFormat(
      "Not setting pairing remote error because pairing report has already recorded a failure reason: %{public}@"));
  EXPECT_TRUE(capture.containsFormat(
      "Not setting pairing report error because pairing report has already recorded a failure reason: %{public}@"));

  // A new attempt starts from nothing.
  record.clearPairingError();
  EXPECT_FALSE(record.pairingError());
}

// The same reason means different things from different processes: a user request gives subreason
// 2 from Setup, 1 from Vazuda and 35 from othertool, which has no entry of its own. A reason
// unknown for a known process, such as "SomethingNew", falls back to 35 too.
TEST(StateMachineStateTest, AClientAbortIsLookedUpByProcessThenReason) {
  struct Case {
    const char* path;
    const char* reason;
    std::uint32_t subreason;
    std::int64_t error;
  };
  const std::vector<Case> cases = {
      {"/Applications/Setup.app/Setup", "ZRPairedDeviceRegistryAbortPairingUserRequested", 2, 29},
      {"/Applications/Vazuda.app/Vazuda", "ZRPairedDeviceRegistryAbortPairingUserRequested", 1, 29},
      {"/usr/libexec/othertool", "ZRPairedDeviceRegistryAbortPairingUserRequested", 35, 19},
      {"/Applications/Vazuda.app/Vazuda", "FailureInActivation", 27, 19},
      {"/Applications/Vazuda.app/Vazuda", "SomethingNew", 35, 19},
      {"/usr/libexec/flaxend", "com.orvek.flaxend.abort-reason.response.timeout", 16, 19},
      {"/Applications/Setup.app/Setup", "FailureKivraVersionWasAhead", 6, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.reason);
    // A new record for each case, since the first failure recorded would block the next. The state
    // has to be a pairing one for the abort to be recorded.
    auto record = inState("compatibilityUpdateState");
    record.setPairingReportErrorForPairingClient(c.path, c.reason);
    const auto& report = *record.report();
    EXPECT_EQ(report.subreason(), c.subreason);
    ASSERT_TRUE(report.originalError());
    EXPECT_EQ(report.originalError()->code(), c.error);
    // The process is the last part of the path, so "/Applications/Setup.app/Setup" is looked up
    // and reported as "Setup".
    const std::string process = std::filesystem::path(c.path).filename().string();
    EXPECT_EQ(report.processName(), process);
    EXPECT_EQ(report.abortPairingReason(), c.reason);
    EXPECT_EQ(report.tlmdReportString(), "pairingAborted." + process + "." + c.reason);
  }
}

TEST(StateMachineStateTest, ARemoteErrorIsLookedUpByCodeAndForAnAbortByReason) {
  struct Case {
    std::int64_t code;
    std::optional<std::string> reason;
    std::uint32_t subreason;
    const char* reportString;
  };
  // The reason picks the subreason just for code 19: code 11 with "x" stays at 32 and merely
  // carries "x" into its string. A 19 with no reason, or one not in the table, gives 36. Codes
  // without an entry, 20 and 77, give 200 and put the number in the name. "FailureInActivation" is
  // 28 here but 27 from a local client, so the two lookups must not be merged.
  const std::vector<Case> cases = {
      {0, std::nullopt, 30, "remoteUnpair.hlnError.(null)"},
      {11, std::string("x"), 32, "remoteUnpair.restartedError.x"},
      {14, std::nullopt, 22, "remoteUnpair.ipsTimeoutError.(null)"},
      {22, std::nullopt, 24, "remoteUnpair.initialPropertySendFailure.(null)"},
      {27, std::nullopt, 34, "remoteUnpair.diskFullError.(null)"},
      {29, std::nullopt, 2, "remoteUnpair.abortPairingUserRequested.(null)"},
      {19, std::nullopt, 36, "remoteUnpair.pairingAborted.(null)"},
      {19, std::string("FailureInActivation"), 28, "remoteUnpair.pairingAborted.FailureInActivation"},
      {19, std::string("UserDismissedSetupBecauseOfTroubleConnecting"), 9,
       "remoteUnpair.pairingAborted.UserDismissedSetupBecauseOfTroubleConnecting"},
      {19, std::string("NotInAnyTable"), 36, "remoteUnpair.pairingAborted.NotInAnyTable"},
      {20, std::nullopt, 200, "remoteUnpair.missingError20.(null)"},
      {77, std::nullopt, 200, "remoteUnpair.missingError77.(null)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto record = inState("configure");
    record.setPairingReportErrorForRemoteError(c.code, c.reason);
    EXPECT_EQ(record.report()->subreason(), c.subreason);
    EXPECT_EQ(record.report()->tlmdReportString(), c.reportString);
    EXPECT_FALSE(record.report()->originalError()) << "a remote error sets no original error";
  }
}

TEST(StateMachineStateTest, AReportIsFiledOnceAndALogOnlyFilingCountsAsFiled) {
  platform::testing::TemporaryDeviceRoot root("record-filing");
  // Time stands still unless the test moves it, so the duration computed on filing depends on the
  // start time alone.
  platform::dispatch::testing::ManualClock clock(1'800'000'000.0);
  platform::log::CaptureSink capture;
  auto record = inState("configure");
  // 42.9 seconds ago: the report must say 42, as the duration is cut to whole seconds and not
  // rounded to 43.
  record.setPairingStartTime(platform::Date::now().addingSeconds(-42.9));
  record.setRvxDisconnectCounter(3);
  record.setRemoteDeviceBuild("21Q55");
  record.submitPairingReport(2, {}, true);
  const auto& report = *record.report();
  EXPECT_TRUE(report.submitted());
  EXPECT_EQ(report.finalDurationSeconds(), 42u);
  EXPECT_EQ(report.lossOfRVXConnectivity(), 3);
  EXPECT_EQ(report.attemptCounter(), 2u);
  EXPECT_EQ(report.kivraBuild(), "21Q55");
  // Filing copies the counter into the report, 3 here, and then puts it back to -1, so a later
  // attempt does not inherit these disconnects.
  EXPECT_EQ(record.rvxDisconnectCounter(), -1);
  EXPECT_TRUE(capture.containsFormat("%@ubmitting pairing report: %{public}@"));

  record.submitPairingReport(2, {}, false);
  // Still one: the capture has run since before the first filing, so a second submission would
  // have made it two. The last argument differs between the calls, which shows that the first
  // filing blocks the second whatever its kind.
  EXPECT_EQ(capture.countFormat("%@ubmitting pairing report: %{public}@"), 1u);
  EXPECT_TRUE(capture.containsFormat("Pairing report already submitted: %{public}@"));
}

TEST(StateMachineStateTest, DescriptionNamesStateErrorAndDevice) {
  auto record = inState("paired");
  record.setDeviceID(*platform::Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"));
  // An absent error is written as "(null)" and not left out. The expected text takes the
  // identifier from the record itself, so the test does not depend on the letter case in which it
  // is printed.
  EXPECT_EQ(record.description(), "Current State:paired Error:(null) BTID:" + record.deviceID()->string());
}

}  // namespace
}  // namespace quellind::pairing
