/*
 * Drives the pairing reports object through the end of an attempt, filing, its persistent attempt
 * counter, the paired-state metrics and the service requests. Fakes stand in for the pairing
 * state, delegate and dialogs and record the calls they get, while device records live in a real
 * collection history. Work goes onto a serial queue and time moves with a manual clock, so results
 * can be read as soon as onQueue or an advance returns. The fixture's state pointer is looked up
 * when needed, which lets a test swap the state without rebuilding the reports. A last test covers
 * the unpair reason counters by themselves.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemons/registry/core/reports/ZRAggregateReporter.h"
#include "daemons/registry/core/reports/ZRPairingReports.h"
#include "daemons/registry/seams/ZRLeastSeams.h"
#include "daemons/registry/core/sync-status/ZRConnectivityPublisher.h"
#include "daemons/registry/watchdog/ZRWatchdog.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/diagnostics/Stackshot.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/CaptureSink.h"
#include "platform/metrics/CaptureSink.h"
#include "platform/notify/Notify.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind::testing {
namespace {

namespace reg = platform::registry;
using platform::Error;
using platform::Uuid;
using platform::Value;

// Parsing returns an optional that is dereferenced unchecked, so these literals must stay valid
// UUIDs. kMissing is never added to the history.
const Uuid kWatch = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kOther = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Uuid kMissing = *Uuid::parse("33333333-3333-4333-8333-333333333333");

using platform::testing::TemporaryDeviceRoot;

// Answers from its public fields, which a test sets beforehand, and keeps what it is told for
// later checks.
class FakeState final : public ZRPairingReportState {
 public:
  // Filled by position in submitPairingReportWithPairingAttemptCounter. Keep the fields in
  // argument order, because neighbours of the same type would swap without a compile error.
  struct Submission {
    std::uint32_t attempts, switches, devices;
    std::optional<std::string> hardware, serial, buildType;
    std::uint32_t material;
    bool logOnly;
  };
  std::optional<Error> pairingError() const override { return error; }
  // Logs the call without touching the error field, so pairingError keeps returning what the test
  // configured.
  void setPairingError(const std::optional<Error>& e) override { setErrors.push_back(e); }
  bool didPairingReportRecordAFailure() const override { return recordedFailure; }
  bool shouldFilePairingReport() const override { return shouldFile; }
  std::int64_t rvxDisconnectCounter() const override { return disconnectCounter; }
  void setRvxDisconnectCounter(std::int64_t counter) override { disconnectCounter = counter; }
  void setScreenName(const std::string& name) override { screenName = name; }
  void submitPairingReportWithPairingAttemptCounter(std::uint32_t attempts, std::uint32_t switches,
                                                    std::uint32_t devices, const std::optional<std::string>& hardware,
                                                    const std::optional<std::string>& serial,
                                                    const std::optional<std::string>& buildType,
                                                    std::uint32_t material, bool logOnly) override {
    submissions.push_back({attempts, switches, devices, hardware, serial, buildType, material, logOnly});
  }

  std::optional<Error> error;
  bool recordedFailure = false;
  bool shouldFile = true;
  // Doubles as input and output: filing reads it as the baseline and writes the dropouts since
  // then back into it.
  std::int64_t disconnectCounter = -1;
  std::string screenName;
  std::vector<std::optional<Error>> setErrors;
  std::vector<Submission> submissions;
};

class FakeDelegate final : public ZRPairingReportsDelegate {
 public:
  // Counts save requests and writes nothing, so a test can tell whether a change asked for
  // persistence.
  void saveZRState() override { ++stateSaves; }
  int stateSaves = 0;
};

class RecordingDialogs final : public ZRLeastDialogs {
 public:
  void displayRunVazudaDialog(std::uint64_t kind) override { kinds.push_back(kind); }
  std::vector<std::uint64_t> kinds;
};

// A stack-shot report the watchdog wrote: its reason without the burst's UUID, and its
// exception number.
struct Stackshot {
  std::string reason;
  std::string exception;
  bool operator==(const Stackshot&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Stackshot for failures to print readable text.
void PrintTo(const Stackshot& shot, std::ostream* os) { *os << shot.reason << " " << shot.exception; }

class PairingReportsTest : public ::testing::Test {
 protected:
  // connectivity_ and reports_ are null until this runs. makeReports comes last because it hands
  // over the context and connectivity prepared above it.
  void SetUp() override {
    notify_ = platform::notify::useInProcess();
    setPhoneInternal(false);
    context_->queue = queue_;
    context_->history = reg::ZRDeviceCollectionHistory::create();
    context_->secureProperties = std::make_shared<reg::ZRSecureDevicePropertyStore>();
    connectivity_ = std::make_shared<ZRConnectivityPublisher>();
    context_->seams.dialogs = dialogs_;
    context_->seams.activeMachine = std::make_shared<ZRLeastMachine>();
    makeReports();
  }
  // The notification centre is installed outside the fixture, so it has to be taken out here or it
  // would outlast the test.
  void TearDown() override { platform::notify::setCenter(nullptr); }

  // The active machine's report state is the fixture's fake while one is installed.
  void makeReports() {
    // Calling this again acts as a daemon restart: a new object starts on the same context and
    // state directory and has to read its counter from disk.
    reports_ = ZRPairingReports::create(context_, stateDirectory(), watchdog_, delegate_,
                                        [this](const std::shared_ptr<ZRActiveMachine>& machine) {
                                          // Reads state_ through the captured fixture at call
                                          // time, not at creation, so replacing state_ takes
                                          // effect at the next lookup. Without an active machine
                                          // there is no state at all.
                                          return machine ? state_ : nullptr;
                                        });
    // Needed after each creation, since the new object doesn't know the peers of the old one. The
    // connectivity publisher is where the dropout count comes from.
    reports_->setPeers({connectivity_, {}});
  }
  void dropOut(int times) {
    for (int i = 0; i < times; ++i) {
      // Connecting first gives every round a real change from connected to disconnected, so
      // dropOut(10) leaves 10 disconnects to count.
      connectivity_->setConnected(true);
      connectivity_->setConnected(false);
    }
  }
  // The stack-shot reports written since the last call, oldest first; taken off the disk.
  // Each burst writes two reports.
  std::vector<Stackshot> takeStackshots() {
    // Bursts queue behind each other; this is long enough for a few.
    clock_.advance(ZRWatchdog::kReportIntervalSeconds * ZRWatchdog::kReportsPerBurst * 4);
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With an error code the iterator turns into the end iterator if the directory can't be
    // opened, so having no reports yet gives an empty list and no exception.
    for (const auto& entry :
         std::filesystem::directory_iterator(platform::diagnostics::stackshotReportDirectory(), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("stacks", 0) == 0 && name.ends_with(".ips")) files.push_back(entry.path());
    }
    // Directory iteration has no defined order, so the names are sorted to get the shots in a
    // stable sequence.
    std::sort(files.begin(), files.end());
    std::vector<Stackshot> found;
    for (const auto& file : files) {
      std::ifstream in(file);
      std::string header;
      // Only the first line is parsed, as the JSON header. A header that doesn't parse gives a
      // discarded value, on which value() would throw, hence the checks below that turn it into
      // empty strings.
      std::getline(in, header);
      const auto json = nlohmann::json::parse(header, nullptr, /*allow_exceptions=*/false);
      std::string reason = json.is_discarded() ? "" : json.value("reason", "");
      // Cuts from the last space on, so "pairingError" followed by a space and a UUID becomes
      // "pairingError". A reason without a space stays whole, because substr accepts npos as a
      // length.
      reason = reason.substr(0, reason.rfind(' '));
      found.push_back({reason, json.is_discarded() ? "" : json.value("exception", "")});
      // Removing the file is what limits the next call to newer reports and keeps table rows from
      // seeing each other's shots.
      std::filesystem::remove(file, ec);
    }
    return found;
  }
  // The expected result of one burst: equal entries, as many as the watchdog writes per burst.
  static std::vector<Stackshot> burst(const std::string& reason, const std::string& exception) {
    return std::vector<Stackshot>(ZRWatchdog::kReportsPerBurst, Stackshot{reason, exception});
  }
  static std::filesystem::path stateDirectory() {
    return platform::files::devicePath("/var/mobile/Library/DeviceRegistry.state");
  }
  // A failing ASSERT leaves only this helper, not the calling test, though the test is still
  // marked as failed.
  static void setPhoneInternal(bool internal) {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(reg::ZRInternalInstallDefaultsKey, Value(internal), reg::ZRDiagnosticsDefaultsDomain)
                    .ok());
  }
  // Queues the function and drains the queue before returning, so lambdas may capture locals by
  // reference and results can be checked on the next line.
  void onQueue(const std::function<void()>& fn) {
    queue_->async(fn);
    clock_.runUntilIdle();
  }
  // Lays the given properties over the record, creating it if needed, and leaves the others alone.
  // Tests rely on this to change one property after addPairedWatch.
  void addRecord(const Uuid& id, reg::ZRDevicePropertyDiffs properties) {
    properties.emplace(reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(Value(id)));
    reg::ZRDeviceDiffs devices;
    devices.emplace(id, reg::ZRDeviceDiffType::set(std::move(properties)));
    context_->history->applyDiff(
        reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  }
  // A paired, active watch with its descriptive properties.
  void addPairedWatch(Value serial = Value("SERIAL-1")) {
    addRecord(kWatch, {{reg::ZRDevicePropertyIsPaired, reg::ZRDevicePropertyDiffType::set(Value(true))},
                       {reg::ZRDevicePropertyIsActive, reg::ZRDevicePropertyDiffType::set(Value(true))},
                       {reg::ZRDevicePropertyPairingStatusBluetoothPaired, reg::ZRDevicePropertyDiffType::set(Value(true))},
                       {reg::ZRDevicePropertyHWModelString, reg::ZRDevicePropertyDiffType::set(Value("Wrist9,1"))},
                       {reg::ZRDevicePropertyBuildType, reg::ZRDevicePropertyDiffType::set(Value("user"))},
                       {reg::ZRDevicePropertyEnclosureMaterial, reg::ZRDevicePropertyDiffType::set(Value(3))},
                       {reg::ZRDevicePropertyIsInternalInstall, reg::ZRDevicePropertyDiffType::set(Value(true))},
                       {reg::ZRDevicePropertySerialNumber, reg::ZRDevicePropertyDiffType::set(serial)}});
  }
  // Looks the record up afresh on each call, so it reflects diffs applied since. It is null for an
  // ID the history doesn't hold.
  std::shared_ptr<reg::ZRMutableDevice> record(const Uuid& id) {
    return (*context_->history->deviceCollection())[id];
  }
  static Error pairingError(std::int64_t code) { return Error(reg::ZRPairingErrorDomain, code); }

  // Members are built in this order and destroyed in reverse, so the temporary root and the clock
  // exist before the queue, watchdog and reports, and outlast them.
  TemporaryDeviceRoot root_{"regreports"};
  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<platform::notify::InProcessCenter> notify_;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("com.orvek.quellind.test");
  std::shared_ptr<ZRDaemonContext> context_ = std::make_shared<ZRDaemonContext>();
  std::shared_ptr<FakeState> state_ = std::make_shared<FakeState>();
  std::shared_ptr<RecordingDialogs> dialogs_ = std::make_shared<RecordingDialogs>();
  std::shared_ptr<ZRWatchdog> watchdog_ = ZRWatchdog::create();
  std::shared_ptr<FakeDelegate> delegate_ = std::make_shared<FakeDelegate>();
  std::shared_ptr<ZRConnectivityPublisher> connectivity_;
  std::shared_ptr<ZRPairingReports> reports_;
};

TEST_F(PairingReportsTest, TheEndOfAnAttemptOrOfAPairedDeviceIsBookedByItsOutcome) {
  // The expectations follow from the inputs: an attempt that never paired is counted, it is filed
  // if the state wants a report, and it is treated as failed if a failure was recorded. For a
  // device that was paired, none of the three happens.
  struct Case {
    const char* name;
    bool wasPaired;
    bool recordedFailure;
    bool shouldFile;
    bool internal;
    bool filed;
    bool counted;
    bool failed;  // stack shots, and the dialog on internal installs
  } cases[] = {
      {"failed attempt", false, true, true, false, true, true, true},
      {"failed attempt, internal", false, true, true, true, true, true, true},
      {"failed attempt, report not wanted", false, true, false, false, false, true, true},
      {"attempt without failure", false, false, true, true, true, true, false},
      {"paired device", true, false, true, true, false, false, false},
      {"paired device with a failure on record", true, true, true, true, false, false, false},
  };
  addPairedWatch();
  std::uint32_t attempts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<FakeState>();
    fresh->error = pairingError(15);
    fresh->recordedFailure = c.recordedFailure;
    fresh->shouldFile = c.shouldFile;
    // Swapped in without calling makeReports; the fixture's lookup hands it out from here on.
    state_ = fresh;
    setPhoneInternal(c.internal);
    dialogs_->kinds.clear();
    delegate_->stateSaves = 0;

    // The outcome follows the wasPaired argument, not the record: the first row already unpairs
    // the record, yet the last two rows are still booked as a paired device.
    onQueue([&] { reports_->sendUnpairMessage(kWatch, c.wasPaired); });
    // A saved burst stays when the watchdog is asked to delete the ones not saved.
    watchdog_->deleteStackshotBursts();

    ASSERT_EQ(fresh->submissions.size(), c.filed ? 1u : 0u);
    if (c.filed) {
      // The filed number excludes the current attempt. The third row is counted but not filed, so
      // the first, second and fourth rows file 0, 1 and 3.
      EXPECT_EQ(fresh->submissions[0].attempts, attempts);  // counted after filing
      EXPECT_FALSE(fresh->submissions[0].logOnly);
    }
    if (c.counted) ++attempts;
    EXPECT_EQ(reports_->pairingAttemptCounter(), attempts);
    EXPECT_EQ(delegate_->stateSaves, c.counted ? 1 : 0);
    // An attempt that never paired hands the state an error once, whether or not it failed; a
    // paired device leaves the state's error alone.
    EXPECT_EQ(fresh->setErrors.size(), c.wasPaired ? 0u : 1u);
    EXPECT_EQ(takeStackshots(), c.failed ? burst("pairingError", "0xBAAAAAAD") : std::vector<Stackshot>{});
    EXPECT_EQ(dialogs_->kinds, c.failed && c.internal ? std::vector<std::uint64_t>{4} : std::vector<std::uint64_t>{});

    auto device = record(kWatch);
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->isPaired());
    // The paired flag stays on the record with the value false, while the Bluetooth-paired
    // property is removed altogether.
    EXPECT_TRUE((*device)[reg::ZRDevicePropertyIsPaired].hasValue());
    EXPECT_FALSE((*device)[reg::ZRDevicePropertyPairingStatusBluetoothPaired].hasValue());
    if (c.failed) {
      EXPECT_EQ(Error::fromValue((*device)[reg::ZRDevicePropertyLastPairingError].valueOrNull()), pairingError(15));
    } else {
      // The first three rows store error 15 on this same record, so its absence in the fourth
      // shows that an attempt without failure clears the old error.
      EXPECT_FALSE((*device)[reg::ZRDevicePropertyLastPairingError].hasValue());
    }
  }
}

TEST_F(PairingReportsTest, AReportCarriesTheHistorysCountsAndTheRecordsFacts) {
  addPairedWatch();
  // A bare second record raises the device count to 2 without being active, so the switch count
  // stays at 1.
  addRecord(kOther, {});
  state_->recordedFailure = true;
  onQueue([&] { reports_->sendUnpairMessage(kWatch, false); });
  ASSERT_EQ(state_->submissions.size(), 1u);
  const auto& s = state_->submissions[0];
  EXPECT_EQ(s.switches, 1u);
  EXPECT_EQ(s.devices, 2u);
  EXPECT_EQ(s.hardware, "Wrist9,1");
  EXPECT_EQ(s.buildType, "user");
  EXPECT_EQ(s.material, 3u);
  EXPECT_EQ(s.serial, std::nullopt);  // this phone is no internal install
}

TEST_F(PairingReportsTest, TheSerialNumberIsReportedOnlyBetweenTwoInternalInstalls) {
  // Stores the serial number apart from the record. The record then holds only the returned ID,
  // which has to be resolved back to "SECURE-SERIAL" when the facts are gathered.
  auto secureID = context_->secureProperties->storeSecureProperty(Value("SECURE-SERIAL"));
  ASSERT_TRUE(secureID);
  struct Case {
    const char* name;
    bool phoneInternal;
    bool watchInternal;
    Value serial;
    std::optional<std::string> expected;
  } cases[] = {
      {"both internal", true, true, Value("SERIAL-1"), "SERIAL-1"},
      {"secure reference", true, true, secureID->value(), "SECURE-SERIAL"},
      {"dangling reference", true, true, reg::ZRSecureDevicePropertyID::random().value(), std::nullopt},
      {"phone not internal", false, true, Value("SERIAL-1"), std::nullopt},
      {"watch not internal", true, false, Value("SERIAL-1"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setPhoneInternal(c.phoneInternal);
    addPairedWatch(c.serial);
    // addPairedWatch marks the watch as internal on every pass, so the row's own value has to be
    // applied after it.
    addRecord(kWatch, {{reg::ZRDevicePropertyIsInternalInstall,
                        reg::ZRDevicePropertyDiffType::set(Value(c.watchInternal))}});
    EXPECT_EQ(reports_->gatherReportFactsForPairingID(kWatch).kivraSerial, c.expected);
  }
}

TEST_F(PairingReportsTest, AMissingRecordIsLeftAloneButTheReportIsStillFiled) {
  addPairedWatch();
  // An applied diff moves this index, so finding it unchanged later shows that no record was
  // written for the unknown ID.
  auto entries = context_->history->nextIndex();
  state_->recordedFailure = true;
  onQueue([&] { reports_->sendUnpairMessage(kMissing, false); });
  EXPECT_EQ(context_->history->nextIndex(), entries);
  EXPECT_FALSE(record(kMissing));
  ASSERT_EQ(state_->submissions.size(), 1u);
  const auto& s = state_->submissions[0];
  // Without a record the optional facts stay empty and the material falls back to 0. The device
  // count and the attempt counter don't depend on the record and work as usual.
  EXPECT_EQ(s.hardware, std::nullopt);
  EXPECT_EQ(s.buildType, std::nullopt);
  EXPECT_EQ(s.material, 0u);
  EXPECT_EQ(s.devices, 1u);
  EXPECT_EQ(reports_->pairingAttemptCounter(), 1u);
}

TEST_F(PairingReportsTest, TheDisconnectCounterBecomesTheDropoutsSinceItsBaseline) {
  addPairedWatch();
  dropOut(10);
  struct Case {
    std::int64_t baseline;
    std::int64_t expected;
  } cases[] = {{-1, -1}, {3, 7}, {10, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baseline);
    // Must be set again for each row, because the previous filing replaced the baseline with its
    // result.
    state_->disconnectCounter = c.baseline;
    onQueue([&] { reports_->filePairingReportWithPairingID(kWatch); });
    EXPECT_EQ(state_->disconnectCounter, c.expected);
  }
  EXPECT_EQ(state_->submissions.size(), 3u);
  EXPECT_EQ(reports_->pairingAttemptCounter(), 0u);  // filing alone counts nothing
}

TEST_F(PairingReportsTest, TheAttemptCounterSurvivesARestartAndADamagedFileIsSetAside) {
  addPairedWatch();
  onQueue([&] { reports_->sendUnpairMessage(kWatch, false); });
  onQueue([&] { reports_->sendUnpairMessage(kWatch, false); });
  // The new object has only the file to go by, so reading 2 proves that both attempts reached the
  // disk.
  makeReports();
  EXPECT_EQ(reports_->pairingAttemptCounter(), 2u);

  // The reset has to be written out as well, or the object created next would find 2 again.
  onQueue([&] { reports_->resetPairingAttemptCounter(); });
  makeReports();
  EXPECT_EQ(reports_->pairingAttemptCounter(), 0u);

  // Two kinds of damage: text that is no property list, and a well-formed one that doesn't hold
  // the counter.
  for (const char* content : {"garbage", "<plist version=\"1.0\"><dict><key>x</key><integer>1</integer></dict></plist>"}) {
    SCOPED_TRACE(content);
    // The unnamed stream is closed at the end of this statement, so the content is on disk before
    // makeReports reads it.
    std::ofstream(reports_->pairingAttemptCounterFile()) << content;
    // Created anew for each file, so the count of 1 below covers this pass alone.
    platform::log::CaptureSink capture;
    makeReports();
    EXPECT_EQ(reports_->pairingAttemptCounter(), 0u);
    EXPECT_FALSE(std::filesystem::exists(reports_->pairingAttemptCounterFile()));
    EXPECT_EQ(capture.countFormat("The pairing attempt counter file is damaged; counting from 0 (set aside: %@)"), 1u);
  }
  EXPECT_TRUE(std::filesystem::exists(stateDirectory() / "pairingAttemptCounter.plist.damaged"));
  // The second damaged file gets a numbered suffix and doesn't overwrite the one set aside first.
  EXPECT_TRUE(std::filesystem::exists(stateDirectory() / "pairingAttemptCounter.plist.damaged-1"));
}

TEST_F(PairingReportsTest, TheIsPairedCountersAreSetNowAndEveryTwelveHours) {
  platform::metrics::CaptureSink metrics;
  // The first call sets the counters at once and also starts the repeating timer that the rest of
  // the test relies on.
  onQueue([&] { reports_->updateIsPairedTlmdKey(); });  // nothing paired, no active device
  EXPECT_EQ(metrics.scalarSets("com.orvek.VeskRegistry.isPaired"), std::vector<std::int64_t>{0});
  EXPECT_EQ(metrics.scalarSets("com.orvek.veskregistry.pairedDeviceBuild.none"), std::vector<std::int64_t>{1});

  addPairedWatch();
  addRecord(kWatch, {{reg::ZRDevicePropertySystemBuildVersion, reg::ZRDevicePropertyDiffType::set(Value("21R5"))}});
  metrics.clear();
  // Twelve hours are 12 * 3600 = 43200 seconds. One second short of that nothing may be recorded,
  // and the next second triggers the update.
  clock_.advance(43199);
  EXPECT_TRUE(metrics.records().empty());
  clock_.advance(1);
  EXPECT_EQ(metrics.scalarSets("com.orvek.VeskRegistry.isPaired"), std::vector<std::int64_t>{1});
  EXPECT_EQ(metrics.scalarSets("com.orvek.veskregistry.pairedDeviceBuild.21R5"), std::vector<std::int64_t>{1});

  // A later call sets the counters without a second timer; an empty build counts as none.
  addRecord(kWatch, {{reg::ZRDevicePropertySystemBuildVersion, reg::ZRDevicePropertyDiffType::set(Value(""))}});
  metrics.clear();
  onQueue([&] { reports_->updateIsPairedTlmdKey(); });
  clock_.advance(43200);
  // One value comes from the direct call and one from the running timer. A second timer started by
  // that call would make it three.
  EXPECT_EQ(metrics.scalarSets("com.orvek.VeskRegistry.isPaired").size(), 2u);
  EXPECT_EQ(metrics.scalarSets("com.orvek.veskregistry.pairedDeviceBuild.none").size(), 2u);
}

TEST_F(PairingReportsTest, RemoteUnpairingPostsItsNotificationAndMarksTheActiveRecord) {
  auto registration = platform::notify::registerCheck(reg::ZRPairedDeviceRegistryRemoteUnpairingBeginningKarstNotification);
  (void)platform::notify::check(registration.token);  // starts from no pending post
  addRecord(kOther, {});  // not active
  onQueue([&] { reports_->sendRemoteUnpairingDidBeginNotification(); });
  EXPECT_TRUE(platform::notify::check(registration.token));
  // The notification goes out even with no active device; the mark is put only on the active
  // record, and kOther isn't one.
  EXPECT_FALSE((*record(kOther))[reg::ZRDevicePropertyRemoteUnpairingStarted].hasValue());

  addPairedWatch();
  onQueue([&] { reports_->sendRemoteUnpairingDidBeginNotification(); });
  // The check above already consumed the first post, so this one passes only if a second was sent.
  EXPECT_TRUE(platform::notify::check(registration.token));
  EXPECT_EQ((*record(kWatch))[reg::ZRDevicePropertyRemoteUnpairingStarted].valueOrNull(), Value(true));
  EXPECT_FALSE((*record(kOther))[reg::ZRDevicePropertyRemoteUnpairingStarted].hasValue());
}

TEST_F(PairingReportsTest, TheServiceRequestsDoTheirWorkAndAlwaysComplete) {
  platform::log::CaptureSink capture;
  int completions = 0;
  auto done = [&] { ++completions; };

  onQueue([&] { reports_->hlnSubmitUlmaroPairingReport(done); });
  // With no record in the history the request ends early, before it gets to the message that the
  // later call logs.
  EXPECT_FALSE(capture.containsMessage("submitUlmaroPairingReport: no device-services report in this build"));
  EXPECT_TRUE(capture.containsFormat("No active device present; no pairing report to submit"));

  reg::ZRDeviceDiffs devices;
  // Makes kWatch the active device through the service call itself, which is what sends the next
  // submit request down its other path.
  devices.emplace(kWatch, reg::ZRDeviceDiffType::set(
                              {{reg::ZRDevicePropertyIsActive, reg::ZRDevicePropertyDiffType::set(Value(true))}}));
  onQueue([&] {
    reports_->hlnApplyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(devices), done);
  });
  ASSERT_TRUE(record(kWatch));
  EXPECT_TRUE(capture.containsFormat("Applying diff %@"));

  onQueue([&] { reports_->hlnSubmitUlmaroPairingReport(done); });
  EXPECT_TRUE(capture.containsMessage("submitUlmaroPairingReport: no device-services report in this build"));

  onQueue([&] { reports_->hlnPairingClientDidEnterPhase("passcode", done); });
  EXPECT_EQ(state_->screenName, "passcode");
  EXPECT_TRUE(capture.containsMessage("Setup entered passcode phase"));

  // Even with no pairing under way the phase takes its stack shots.
  context_->seams.activeMachine = nullptr;
  // With the machine gone the state lookup returns null, so the request can't pass on the screen
  // name and must still take its shots and complete.
  onQueue([&] { reports_->hlnPairingClientDidEnterPhase("welcome", done); });
  auto expected = burst("passcode", "0xBADCADFAD");
  for (const auto& shot : burst("welcome", "0xBADCADFAD")) expected.push_back(shot);
  // The shots of both phases were left on disk until now, so one call returns them in the order
  // the phases were entered.
  EXPECT_EQ(takeStackshots(), expected);
  // Two submit requests, one diff and two phase changes make five, including the ones that found
  // no active device or no pairing.
  EXPECT_EQ(completions, 5);
}

TEST(AggregateReporter, EachReasonHasItsCounter) {
  struct Case {
    std::uint64_t reason;
    const char* counter;
  } cases[] = {{1, "unpairReasonBluetooth"},
               {2, "unpairReasonOther"},
               {3, "unpairReasonRestoredFromBackup"},
               {4, "missingUnpairReason4"},
               {0, "missingUnpairReason0"}};
  TemporaryDeviceRoot root{"regreports"};
  platform::metrics::CaptureSink metrics;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ZRAggregateReporter::reportUnpairReason(c.reason);
    // The sink is shared by the rows, but their counter names differ, so exactly one add of 1 is
    // expected under each name.
    EXPECT_EQ(metrics.scalarAdds(std::string("com.orvek.bluetoothregistry.") + c.counter), std::vector<std::int64_t>{1});
  }
}

}  // namespace
}  // namespace quellind::testing
