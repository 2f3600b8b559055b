#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/reports/ZRAggregateReporter.h"
#include "daemons/registry/core/reports/ZRPairingReports.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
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

const Uuid kWatch = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kOther = *Uuid::parse("22222222-2222-4222-8222-222222222222");
const Uuid kMissing = *Uuid::parse("33333333-3333-4333-8333-333333333333");

using platform::testing::TemporaryDeviceRoot;

class FakeState final : public ZRPairingReportState {
 public:
  struct Submission {
    std::uint32_t attempts, switches, devices;
    std::optional<std::string> hardware, serial, buildType;
    std::uint32_t material;
    bool logOnly;
  };
  std::optional<Error> pairingError() const override { return error; }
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
  std::int64_t disconnectCounter = -1;
  std::string screenName;
  std::vector<std::optional<Error>> setErrors;
  std::vector<Submission> submissions;
};

class FakeDelegate final : public ZRPairingReportsDelegate {
 public:
  std::shared_ptr<reg::ZRDeviceCollectionHistory> history() override { return historyObject; }
  std::shared_ptr<const reg::ZRSecureDevicePropertyStore> secureProperties() override { return secure; }
  std::shared_ptr<ZRPairingReportState> activeMachineState() override { return state; }
  std::int64_t dropoutCounter() override { return dropouts; }
  bool isInternalInstall() override { return internal; }
  void takeStackshotBurstWithReason(const std::string& reason, std::int64_t number) override {
    stackshots.emplace_back(reason, number);
  }
  void saveStackshotBursts() override { ++stackshotSaves; }
  void displayRunVazudaDialog(std::uint64_t kind) override { dialogs.push_back(kind); }
  void saveZRState() override { ++stateSaves; }
  void submitUlmaroPairingReport(const std::shared_ptr<const reg::ZRMutableDevice>& device,
                                 const std::shared_ptr<const reg::ZRSecureDevicePropertyStore>& store) override {
    ulmaroReports.push_back(device ? device->pairingID() : std::nullopt);
    ulmaroStores.push_back(store);
  }

  std::shared_ptr<reg::ZRDeviceCollectionHistory> historyObject = reg::ZRDeviceCollectionHistory::create();
  std::shared_ptr<reg::ZRSecureDevicePropertyStore> secure = std::make_shared<reg::ZRSecureDevicePropertyStore>();
  std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
  std::int64_t dropouts = 0;
  bool internal = false;
  std::vector<std::pair<std::string, std::int64_t>> stackshots;
  int stackshotSaves = 0;
  std::vector<std::uint64_t> dialogs;
  int stateSaves = 0;
  std::vector<std::optional<Uuid>> ulmaroReports;
  std::vector<std::shared_ptr<const reg::ZRSecureDevicePropertyStore>> ulmaroStores;
};

class PairingReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    notify_ = platform::notify::useInProcess();
    setPhoneInternal(false);
    makeReports();
  }
  void TearDown() override { platform::notify::setCenter(nullptr); }

  void makeReports() { reports_ = ZRPairingReports::create(queue_, stateDirectory(), delegate_); }
  static std::filesystem::path stateDirectory() {
    return platform::files::devicePath("/var/mobile/Library/DeviceRegistry.state");
  }
  static void setPhoneInternal(bool internal) {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(reg::ZRInternalInstallDefaultsKey, Value(internal), reg::ZRDiagnosticsDefaultsDomain)
                    .ok());
  }
  void onQueue(const std::function<void()>& fn) {
    queue_->async(fn);
    clock_.runUntilIdle();
  }
  void addRecord(const Uuid& id, reg::ZRDevicePropertyDiffs properties) {
    properties.emplace(reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(Value(id)));
    reg::ZRDeviceDiffs devices;
    devices.emplace(id, reg::ZRDeviceDiffType::set(std::move(properties)));
    delegate_->historyObject->applyDiff(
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
  std::shared_ptr<reg::ZRMutableDevice> record(const Uuid& id) {
    return (*delegate_->historyObject->deviceCollection())[id];
  }
  static Error pairingError(std::int64_t code) { return Error(reg::ZRPairingErrorDomain, code); }

  TemporaryDeviceRoot root_{"regreports"};
  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  std::shared_ptr<platform::notify::InProcessCenter> notify_;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("com.orvek.quellind.test");
  std::shared_ptr<FakeDelegate> delegate_ = std::make_shared<FakeDelegate>();
  std::shared_ptr<ZRPairingReports> reports_;
};

TEST_F(PairingReportsTest, TheEndOfAnAttemptOrOfAPairedDeviceIsBookedByItsOutcome) {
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
    delegate_->state = fresh;
    delegate_->internal = c.internal;
    delegate_->stackshots.clear();
    delegate_->dialogs.clear();
    delegate_->stateSaves = 0;
    delegate_->stackshotSaves = 0;

    onQueue([&] { reports_->sendUnpairMessage(kWatch, c.wasPaired); });

    ASSERT_EQ(fresh->submissions.size(), c.filed ? 1u : 0u);
    if (c.filed) {
      EXPECT_EQ(fresh->submissions[0].attempts, attempts);  // counted after filing
      EXPECT_FALSE(fresh->submissions[0].logOnly);
    }
    if (c.counted) ++attempts;
    EXPECT_EQ(reports_->pairingAttemptCounter(), attempts);
    EXPECT_EQ(delegate_->stateSaves, c.counted ? 1 : 0);
    EXPECT_EQ(fresh->setErrors.size(), c.wasPaired ? 0u : 1u);
    if (c.failed) {
      EXPECT_EQ(delegate_->stackshots,
                (std::vector<std::pair<std::string, std::int64_t>>{{"pairingError", 0xBAAAAAAD}}));
      EXPECT_EQ(delegate_->stackshotSaves, 1);
    } else {
      EXPECT_TRUE(delegate_->stackshots.empty());
    }
    EXPECT_EQ(delegate_->dialogs, c.failed && c.internal ? std::vector<std::uint64_t>{4} : std::vector<std::uint64_t>{});

    auto device = record(kWatch);
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->isPaired());
    EXPECT_TRUE((*device)[reg::ZRDevicePropertyIsPaired].hasValue());
    EXPECT_FALSE((*device)[reg::ZRDevicePropertyPairingStatusBluetoothPaired].hasValue());
    if (c.failed) {
      EXPECT_EQ(Error::fromValue((*device)[reg::ZRDevicePropertyLastPairingError].valueOrNull()), pairingError(15));
    } else {
      EXPECT_FALSE((*device)[reg::ZRDevicePropertyLastPairingError].hasValue());
    }
  }
}

TEST_F(PairingReportsTest, AReportCarriesTheHistorysCountsAndTheRecordsFacts) {
  addPairedWatch();
  addRecord(kOther, {});
  delegate_->state->recordedFailure = true;
  onQueue([&] { reports_->sendUnpairMessage(kWatch, false); });
  ASSERT_EQ(delegate_->state->submissions.size(), 1u);
  const auto& s = delegate_->state->submissions[0];
  EXPECT_EQ(s.switches, 1u);
  EXPECT_EQ(s.devices, 2u);
  EXPECT_EQ(s.hardware, "Wrist9,1");
  EXPECT_EQ(s.buildType, "user");
  EXPECT_EQ(s.material, 3u);
  EXPECT_EQ(s.serial, std::nullopt);  // this phone is no internal install
}

TEST_F(PairingReportsTest, TheSerialNumberIsReportedOnlyBetweenTwoInternalInstalls) {
  auto secureID = delegate_->secure->storeSecureProperty(Value("SECURE-SERIAL"));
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
    addRecord(kWatch, {{reg::ZRDevicePropertyIsInternalInstall,
                        reg::ZRDevicePropertyDiffType::set(Value(c.watchInternal))}});
    EXPECT_EQ(reports_->gatherReportFactsForPairingID(kWatch).kivraSerial, c.expected);
  }
}

TEST_F(PairingReportsTest, AMissingRecordIsLeftAloneButTheReportIsStillFiled) {
  addPairedWatch();
  auto entries = delegate_->historyObject->nextIndex();
  delegate_->state->recordedFailure = true;
  onQueue([&] { reports_->sendUnpairMessage(kMissing, false); });
  EXPECT_EQ(delegate_->historyObject->nextIndex(), entries);
  EXPECT_FALSE(record(kMissing));
  ASSERT_EQ(delegate_->state->submissions.size(), 1u);
  const auto& s = delegate_->state->submissions[0];
  EXPECT_EQ(s.hardware, std::nullopt);
  EXPECT_EQ(s.buildType, std::nullopt);
  EXPECT_EQ(s.material, 0u);
  EXPECT_EQ(s.devices, 1u);
  EXPECT_EQ(reports_->pairingAttemptCounter(), 1u);
}

TEST_F(PairingReportsTest, TheDisconnectCounterBecomesTheDropoutsSinceItsBaseline) {
  addPairedWatch();
  delegate_->dropouts = 10;
  struct Case {
    std::int64_t baseline;
    std::int64_t expected;
  } cases[] = {{-1, -1}, {3, 7}, {10, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baseline);
    delegate_->state->disconnectCounter = c.baseline;
    onQueue([&] { reports_->filePairingReportWithPairingID(kWatch); });
    EXPECT_EQ(delegate_->state->disconnectCounter, c.expected);
  }
  EXPECT_EQ(delegate_->state->submissions.size(), 3u);
  EXPECT_EQ(reports_->pairingAttemptCounter(), 0u);  // filing alone counts nothing
}

TEST_F(PairingReportsTest, TheAttemptCounterSurvivesARestartAndADamagedFileIsSetAside) {
  addPairedWatch();
  onQueue([&] { reports_->sendUnpairMessage(kWatch, false); });
  onQueue([&] { reports_->sendUnpairMessage(kWatch, false); });
  makeReports();
  EXPECT_EQ(reports_->pairingAttemptCounter(), 2u);

  onQueue([&] { reports_->resetPairingAttemptCounter(); });
  makeReports();
  EXPECT_EQ(reports_->pairingAttemptCounter(), 0u);

  for (const char* content : {"garbage", "<plist version=\"1.0\"><dict><key>x</key><integer>1</integer></dict></plist>"}) {
    SCOPED_TRACE(content);
    std::ofstream(reports_->pairingAttemptCounterFile()) << content;
    platform::log::CaptureSink capture;
    makeReports();
    EXPECT_EQ(reports_->pairingAttemptCounter(), 0u);
    EXPECT_FALSE(std::filesystem::exists(reports_->pairingAttemptCounterFile()));
    EXPECT_EQ(capture.countFormat("The pairing attempt counter file is damaged; counting from 0 (set aside: %@)"), 1u);
  }
  EXPECT_TRUE(std::filesystem::exists(stateDirectory() / "pairingAttemptCounter.plist.damaged"));
  EXPECT_TRUE(std::filesystem::exists(stateDirectory() / "pairingAttemptCounter.plist.damaged-1"));
}

TEST_F(PairingReportsTest, TheIsPairedCountersAreSetNowAndEveryTwelveHours) {
  platform::metrics::CaptureSink metrics;
  onQueue([&] { reports_->updateIsPairedTlmdKey(); });  // nothing paired, no active device
  EXPECT_EQ(metrics.scalarSets("com.orvek.VeskRegistry.isPaired"), std::vector<std::int64_t>{0});
  EXPECT_EQ(metrics.scalarSets("com.orvek.veskregistry.pairedDeviceBuild.none"), std::vector<std::int64_t>{1});

  addPairedWatch();
  addRecord(kWatch, {{reg::ZRDevicePropertySystemBuildVersion, reg::ZRDevicePropertyDiffType::set(Value("21R5"))}});
  metrics.clear();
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
  EXPECT_EQ(metrics.scalarSets("com.orvek.VeskRegistry.isPaired").size(), 2u);
  EXPECT_EQ(metrics.scalarSets("com.orvek.veskregistry.pairedDeviceBuild.none").size(), 2u);
}

TEST_F(PairingReportsTest, RemoteUnpairingPostsItsNotificationAndMarksTheActiveRecord) {
  auto registration = platform::notify::registerCheck(reg::ZRPairedDeviceRegistryRemoteUnpairingBeginningKarstNotification);
  (void)platform::notify::check(registration.token);  // starts from no pending post
  addRecord(kOther, {});  // not active
  onQueue([&] { reports_->sendRemoteUnpairingDidBeginNotification(); });
  EXPECT_TRUE(platform::notify::check(registration.token));
  EXPECT_FALSE((*record(kOther))[reg::ZRDevicePropertyRemoteUnpairingStarted].hasValue());

  addPairedWatch();
  onQueue([&] { reports_->sendRemoteUnpairingDidBeginNotification(); });
  EXPECT_TRUE(platform::notify::check(registration.token));
  EXPECT_EQ((*record(kWatch))[reg::ZRDevicePropertyRemoteUnpairingStarted].valueOrNull(), Value(true));
  EXPECT_FALSE((*record(kOther))[reg::ZRDevicePropertyRemoteUnpairingStarted].hasValue());
}

TEST_F(PairingReportsTest, TheServiceRequestsDoTheirWorkAndAlwaysComplete) {
  platform::log::CaptureSink capture;
  int completions = 0;
  auto done = [&] { ++completions; };

  onQueue([&] { reports_->hlnSubmitUlmaroPairingReport(done); });
  EXPECT_TRUE(delegate_->ulmaroReports.empty());
  EXPECT_TRUE(capture.containsFormat("No active device present; no pairing report to submit"));

  reg::ZRDeviceDiffs devices;
  devices.emplace(kWatch, reg::ZRDeviceDiffType::set(
                              {{reg::ZRDevicePropertyIsActive, reg::ZRDevicePropertyDiffType::set(Value(true))}}));
  onQueue([&] {
    reports_->hlnApplyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(devices), done);
  });
  ASSERT_TRUE(record(kWatch));
  EXPECT_TRUE(capture.containsFormat("Applying diff %@"));

  onQueue([&] { reports_->hlnSubmitUlmaroPairingReport(done); });
  EXPECT_EQ(delegate_->ulmaroReports, std::vector<std::optional<Uuid>>{kWatch});
  EXPECT_EQ(delegate_->ulmaroStores.at(0), delegate_->secure);

  onQueue([&] { reports_->hlnPairingClientDidEnterPhase("passcode", done); });
  EXPECT_EQ(delegate_->state->screenName, "passcode");
  EXPECT_TRUE(capture.containsMessage("Setup entered passcode phase"));

  // Even with no pairing under way the phase takes its stack shots.
  delegate_->state = nullptr;
  onQueue([&] { reports_->hlnPairingClientDidEnterPhase("welcome", done); });
  EXPECT_EQ(delegate_->stackshots, (std::vector<std::pair<std::string, std::int64_t>>{
                                       {"passcode", 0xBADCADFAD}, {"welcome", 0xBADCADFAD}}));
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
    EXPECT_EQ(metrics.scalarAdds(std::string("com.orvek.bluetoothregistry.") + c.counter), std::vector<std::int64_t>{1});
  }
}

}  // namespace
}  // namespace quellind::testing
