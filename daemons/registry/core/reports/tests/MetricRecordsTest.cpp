#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/core/reports/OWDVeskRegistryMigrationReport.h"
#include "daemons/registry/core/reports/OWDVeskRegistryPairingAttemptReport.h"
#include "daemons/registry/core/reports/OWDVeskRegistryRequestReport.h"
#include "daemons/registry/core/reports/OWDVeskRegistrySwitchReport.h"
#include "daemons/registry/core/reports/ZRPairingReporter.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/log/CaptureSink.h"
#include "platform/metrics/CaptureSink.h"
#include "platform/metrics/Metrics.h"
#include "platform/registry/RegistryNames.h"

namespace quellind::testing::metric_records {
namespace {

namespace reg = platform::registry;
using platform::Data;
using platform::Error;
using platform::Uuid;
using platform::Value;

const Uuid kWatch = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid kLeft = *Uuid::parse("22222222-2222-4222-8222-222222222222");

std::string hex(const std::vector<std::uint8_t>& bytes) { return platform::hexString(Data(bytes.begin(), bytes.end())); }

class MetricRecordsTest : public ::testing::Test {
 protected:
  // Metric lines of the records file, as a reading tool sees them.
  static std::vector<Value> metricLines() {
    std::vector<Value> out;
    for (auto& line : platform::metrics::readRecordsFile()) {
      if (line["kind"].stringValue() == "metric") out.push_back(std::move(line));
    }
    return out;
  }
  // The record a metric line holds, decoded from its wire bytes.
  template <typename Record>
  static std::shared_ptr<Record> decodeLine(const Value& line) {
    const auto bytes = platform::metrics::metricRecordBytes(line);
    return bytes ? platform::protobuf::Codable::initWithData<Record>(*bytes) : nullptr;
  }
  void addDevice(const Uuid& id, bool active, reg::ZRDevicePropertyDiffs properties = {}) {
    properties.emplace(reg::ZRDevicePropertyPairingID, reg::ZRDevicePropertyDiffType::set(Value(id)));
    properties.emplace(reg::ZRDevicePropertyIsActive, reg::ZRDevicePropertyDiffType::set(Value(active)));
    reg::ZRDeviceDiffs devices;
    devices.emplace(id, reg::ZRDeviceDiffType::set(std::move(properties)));
    history_->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices)));
  }
  void addActiveWatch() {
    addDevice(kWatch, true,
              {{reg::ZRDevicePropertySystemBuildVersion, reg::ZRDevicePropertyDiffType::set(Value("20A100"))},
               {reg::ZRDevicePropertyHWModelString, reg::ZRDevicePropertyDiffType::set(Value("Wrist9,1"))},
               {reg::ZRDevicePropertyBuildType, reg::ZRDevicePropertyDiffType::set(Value("user"))},
               {reg::ZRDevicePropertyMaxPairingCompatibilityVersion, reg::ZRDevicePropertyDiffType::set(Value(9))},
               {reg::ZRDevicePropertyEnclosureMaterial, reg::ZRDevicePropertyDiffType::set(Value(3))}});
  }
  std::shared_ptr<const reg::ZRMutableDevice> device(const Uuid& id) const {
    std::shared_ptr<const reg::ZRMutableDeviceCollection> collection = history_->deviceCollection();
    return (*collection)[id];
  }
  static void setAutomated(bool automated) {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue("_ShowInternalAutomationUI", Value(automated), "com.orvek.veskguidrel.automationhelper")
                    .ok());
  }

  platform::testing::TemporaryDeviceRoot root_{"metricrecords"};
  platform::dispatch::testing::ManualClock clock_{1'700'000'000.0};
  platform::metrics::CaptureSink metrics_;
  std::shared_ptr<reg::ZRDeviceCollectionHistory> history_ = reg::ZRDeviceCollectionHistory::create();
};

// ---- Conventions, shown on the request record ----

TEST_F(MetricRecordsTest, WireBytesArePinnedAndReadBack) {
  OWDVeskRegistryRequestReport record;
  record.setIsAutomated(false);
  record.setRequestType("ab");
  record.setRequestDuration(300);
  record.setRequestResponseCode(0);
  EXPECT_EQ(hex(record.data()), "10002a02616230ac023800");
  auto decoded = platform::protobuf::Codable::initWithData<OWDVeskRegistryRequestReport>(record.data());
  ASSERT_NE(decoded, nullptr);
  EXPECT_TRUE(decoded->isEqual(record)) << decoded->description() << " vs " << record.description();
  EXPECT_EQ(decoded->hash(), record.hash());
  EXPECT_EQ(decoded->dictionaryRepresentation().keys(),
            (std::vector<std::string>{"isAutomated", "requestType", "requestDuration", "requestResponseCode"}));
}

TEST_F(MetricRecordsTest, ReadingSkipsUnknownFieldsAndFailsOnATruncatedString) {
  OWDVeskRegistryPairingAttemptReport record;
  // Field 99 as a varint, then field 2 = 7.
  const std::vector<std::uint8_t> unknownThenReason{0x98, 0x06, 0x05, 0x10, 0x07};
  EXPECT_TRUE(record.readFromData(unknownThenReason));
  EXPECT_EQ(record.reason(), 7u);
  EXPECT_TRUE(record.hasReason());

  OWDVeskRegistryPairingAttemptReport truncated;
  const std::vector<std::uint8_t> shortString{0x10, 0x01, 0x3a, 0x05, 'a', 'b'};
  EXPECT_FALSE(truncated.readFromData(shortString));
  EXPECT_EQ(truncated.reason(), 1u);
}

TEST_F(MetricRecordsTest, PresenceCountsInEqualityAndCopiesAndMergesKeepIt) {
  OWDVeskRegistrySwitchReport absent;
  OWDVeskRegistrySwitchReport zero;
  zero.setSwitchType(0);
  EXPECT_FALSE(absent.isEqual(zero));
  zero.setHasSwitchType(false);
  EXPECT_TRUE(absent.isEqual(zero));
  EXPECT_FALSE(absent.isEqual(OWDVeskRegistryRequestReport()));

  OWDVeskRegistrySwitchReport source;
  source.setSwitchDuration(5);
  source.setKivraBuild("20A100");
  OWDVeskRegistrySwitchReport target;
  target.setSwitchType(2);
  target.setKivraBuild("19A1");
  target.mergeFrom(source);
  EXPECT_EQ(target.switchType(), 2u);
  EXPECT_EQ(target.switchDuration(), 5u);
  EXPECT_EQ(target.kivraBuild(), "20A100");
  auto copy = std::static_pointer_cast<OWDVeskRegistrySwitchReport>(target.copy());
  EXPECT_TRUE(copy->isEqual(target));
  OWDVeskRegistrySwitchReport into;
  into.setPingDuration(9);
  source.copyTo(into);
  EXPECT_EQ(into.pingDuration(), 9u);
  EXPECT_EQ(into.switchDuration(), 5u);
}

// ---- The pairing reporter ----

TEST_F(MetricRecordsTest, ReporterCountsAndSubmitsAFailedAttempt) {
  ZRPairingReport report;
  report.setSubreasonWithPairingError(Error(kZRRegistryErrorDomain, 1));  // already paired: reason 0
  report.setLossOfRVXConnectivity(5);
  report.setKivraBuild("20A100");
  report.setKivraSerial("SAMPLE-SERIAL-9");
  platform::log::CaptureSink logs;
  ZRPairingReporter::submitReport(report);
  EXPECT_EQ(metrics_.scalarAdds("com.orvek.bluetoothregistry.pairFailure"), std::vector<std::int64_t>{1});
  EXPECT_EQ(metrics_.scalarAdds("com.orvek.bluetoothregistry.alreadyPairedError"), std::vector<std::int64_t>{1});
  EXPECT_TRUE(metrics_.scalarAdds("com.orvek.bluetoothregistry.pairSuccess").empty());
  clock_.runUntilIdle();

  auto lines = metricLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["key"].stringValue(), "OWDVeskRegistryPairingAttemptReport");
  EXPECT_EQ(lines[0]["value"].int64Value(), 0x360000);
  auto record = decodeLine<OWDVeskRegistryPairingAttemptReport>(lines[0]);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->subreason(), 43u);
  EXPECT_EQ(record->lossOfRVXConnectivity(), 5u);
  EXPECT_EQ(record->kivraBuild(), "20A100");
  EXPECT_EQ(record->kivraSerial(), "SAMPLE-SERIAL-9");
  EXPECT_TRUE(record->isEqual(*OWDVeskRegistryPairingAttemptReport::initWithPairingReport(report)));
  EXPECT_TRUE(logs.containsFormat("Metric submission %{public}@ %@"));
  for (const auto& message : logs.messages()) EXPECT_EQ(message.find("SAMPLE-SERIAL-9"), std::string::npos) << message;
}

TEST_F(MetricRecordsTest, ReporterSendsAlwaysSetFieldsAndOnlyWhatWasMeasured) {
  setAutomated(true);
  ZRPairingReport report;
  ZRPairingReporter::submitReport(report);
  EXPECT_TRUE(report.isAutomated());
  EXPECT_EQ(metrics_.scalarAdds("com.orvek.bluetoothregistry.pairSuccess"), std::vector<std::int64_t>{1});
  clock_.runUntilIdle();
  auto lines = metricLines();
  ASSERT_EQ(lines.size(), 1u);
  auto record = decodeLine<OWDVeskRegistryPairingAttemptReport>(lines[0]);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->hasReason());
  EXPECT_TRUE(record->hasSubreason());
  EXPECT_TRUE(record->hasAttemptCounter());
  EXPECT_TRUE(record->hasBtPairingRetryCount());
  EXPECT_TRUE(record->isAutomated());
  EXPECT_EQ(record->pairingType(), 1u);
  EXPECT_FALSE(record->hasLossOfRVXConnectivity());
  EXPECT_FALSE(record->hasKivraSerial());
  EXPECT_FALSE(record->hasTimestamp());

  ZRPairingReport negative;
  negative.setLossOfRVXConnectivity(-7);
  EXPECT_FALSE(OWDVeskRegistryPairingAttemptReport::initWithPairingReport(negative)->hasLossOfRVXConnectivity());
  setAutomated(false);
}

// ---- Request records ----

TEST_F(MetricRecordsTest, RequestRecordsConvertDurationsAndNameTheirDevice) {
  struct Case {
    double seconds;
    std::uint64_t nanoseconds;
  } cases[] = {{1.5, 1'500'000'000}, {0.0000000019, 1}, {-2.0, 0}, {0.0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    auto record = OWDVeskRegistryRequestReport::initWithDevice(nullptr, "sample", c.seconds, 3);
    EXPECT_EQ(record->requestDuration(), c.nanoseconds);
    EXPECT_TRUE(record->hasRequestDuration());
    EXPECT_FALSE(record->hasKivraBuild());
    EXPECT_FALSE(record->hasKivraHardware());
    EXPECT_TRUE(record->hasIsAutomated());
    EXPECT_EQ(record->requestResponseCode(), 3u);
  }
  auto untyped = OWDVeskRegistryRequestReport::initWithDevice(nullptr, std::nullopt, 1, 0);
  EXPECT_FALSE(untyped->hasRequestType());
  EXPECT_TRUE(untyped->submitMetric());

  addActiveWatch();
  OWDVeskRegistryRequestReport::submitWithDevice(device(kWatch), "ulmaroPairingReport", 0.25, 200);
  clock_.runUntilIdle();
  auto lines = metricLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["value"].int64Value(), 0x360002);
  auto record = decodeLine<OWDVeskRegistryRequestReport>(lines[1]);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->kivraBuild(), "20A100");
  EXPECT_EQ(record->kivraHardware(), "Wrist9,1");
  EXPECT_EQ(record->requestType(), "ulmaroPairingReport");
  EXPECT_EQ(record->requestDuration(), 250'000'000u);
  EXPECT_EQ(record->requestResponseCode(), 200u);
}

// ---- Switch records ----

TEST_F(MetricRecordsTest, SwitchRecordsNeedAnActiveAndALeftDevice) {
  platform::log::CaptureSink logs;
  EXPECT_EQ(OWDVeskRegistrySwitchReport::initWithHistory(*history_, nullptr, 1, 1, 1, 1, 0), nullptr);
  EXPECT_TRUE(logs.containsFormat("%{public}@ failing to init because no active device- no report will be sent"));
  addActiveWatch();
  EXPECT_EQ(OWDVeskRegistrySwitchReport::initWithHistory(*history_, nullptr, 1, 1, 1, 1, 0), nullptr);
  EXPECT_TRUE(logs.containsFormat("%{public}@ failing to init because no previous device- no report will be sent"));
  OWDVeskRegistrySwitchReport::submitWithHistory(*history_, nullptr, 1, 1, 1, 1, 0);
  clock_.runUntilIdle();
  EXPECT_TRUE(metricLines().empty());
}

TEST_F(MetricRecordsTest, SwitchRecordsCarryTheStepDurationsAndTheDwellTime) {
  addActiveWatch();
  const auto active = platform::Date::fromUnixTime(1'699'999'000.0);
  addDevice(kLeft, false,
            {{reg::ZRDevicePropertyLastActiveDate, reg::ZRDevicePropertyDiffType::set(Value(active))},
             {reg::ZRDevicePropertyLastInactiveDate,
              reg::ZRDevicePropertyDiffType::set(Value(platform::Date::fromUnixTime(1'699'999'100.5)))}});
  OWDVeskRegistrySwitchReport::submitWithHistory(*history_, device(kLeft), 2, 1.5, 1.0, 0.5, 0);
  clock_.runUntilIdle();
  auto lines = metricLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["value"].int64Value(), 0x360001);
  auto record = decodeLine<OWDVeskRegistrySwitchReport>(lines[0]);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->switchDuration(), 1'500'000'000u);
  EXPECT_EQ(record->rvxSwitchDuration(), 1'000'000'000u);
  EXPECT_EQ(record->daemonDisableDuration(), 500'000'000u);
  EXPECT_TRUE(record->hasDaemonEnableDuration());
  EXPECT_EQ(record->preSwitchDwellTime(), 100'500'000'000u);
  EXPECT_EQ(record->pairedDeviceCount(), 2u);
  EXPECT_EQ(record->switchType(), 2u);
  EXPECT_EQ(record->kivraHardware(), "Wrist9,1");
  const auto keys = record->dictionaryRepresentation();
  EXPECT_FALSE(keys.contains("timestamp"));
  EXPECT_FALSE(keys.contains("pingDuration"));

  // Dates in the wrong order, or a missing one, give no dwell time.
  addDevice(kLeft, false,
            {{reg::ZRDevicePropertyLastInactiveDate,
              reg::ZRDevicePropertyDiffType::set(Value(platform::Date::fromUnixTime(1'699'998'000.0)))}});
  auto backwards = OWDVeskRegistrySwitchReport::initWithHistory(*history_, device(kLeft), 0, 0, 0, 0, 0);
  ASSERT_NE(backwards, nullptr);
  EXPECT_EQ(backwards->preSwitchDwellTime(), 0u);
  EXPECT_TRUE(backwards->hasPreSwitchDwellTime());
}

// ---- Migration records ----

TEST_F(MetricRecordsTest, MigrationRecordsReportTheOutcomeAndTheActiveDevice) {
  ZRMigrationCounters counters;
  counters.migrationAttemptCounter = 2;
  counters.btPairingRetryCount = 1;
  auto success = OWDVeskRegistryMigrationReport::initWithDeviceHistory(history_, std::nullopt, counters);
  EXPECT_FALSE(success->hasErrorDomain());
  EXPECT_TRUE(success->hasErrorNumber());
  EXPECT_EQ(success->errorNumber(), 0u);
  EXPECT_FALSE(success->hasKivraBuild());
  EXPECT_FALSE(success->hasPairedDeviceCount());
  EXPECT_TRUE(success->hasSwitchCounter());
  EXPECT_EQ(success->attemptCounter(), 2u);
  EXPECT_EQ(success->btPairingRetryCount(), 1u);

  addActiveWatch();
  OWDVeskRegistryMigrationReport::submitWithDeviceHistory(history_, Error("com.example.migration", 7), counters);
  clock_.runUntilIdle();
  auto lines = metricLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["value"].int64Value(), 0x360003);
  auto record = decodeLine<OWDVeskRegistryMigrationReport>(lines[0]);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->errorDomain(), "com.example.migration");
  EXPECT_EQ(record->errorNumber(), 7u);
  EXPECT_EQ(record->kivraBuildtype(), "user");
  EXPECT_EQ(record->kivraMaxPairingVersion(), 9u);
  EXPECT_EQ(record->kivraEnclosureMaterial(), 3u);
  EXPECT_EQ(record->pairedDeviceCount(), 1u);
  EXPECT_EQ(OWDVeskRegistryMigrationReport::initWithDeviceHistory(nullptr, std::nullopt, counters)
                ->hasSwitchCounter(),
            false);
}

TEST_F(MetricRecordsTest, MigrationDropoutsCountFromTheirBaselineOnlyOnceAndNeverWrap) {
  struct Case {
    std::optional<std::int64_t> baseline;
    std::int64_t counter;
    std::optional<std::uint32_t> dropouts;
  } cases[] = {{4, 9, 5u}, {4, 4, 0u}, {std::nullopt, 9, std::nullopt}, {9, 4, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.counter);
    ZRMigrationCounters counters;
    counters.rvxDisconnectBaseline = c.baseline;
    counters.dropoutCounter = c.counter;
    auto record = OWDVeskRegistryMigrationReport::initWithDeviceHistory(history_, std::nullopt, counters);
    EXPECT_EQ(record->hasLossOfRVXConnectivity(), c.dropouts.has_value());
    if (c.dropouts) {
      EXPECT_EQ(record->lossOfRVXConnectivity(), *c.dropouts);
    }
    EXPECT_FALSE(counters.rvxDisconnectBaseline.has_value());
    // The baseline is spent: the next record has nothing to count from.
    EXPECT_FALSE(OWDVeskRegistryMigrationReport::initWithDeviceHistory(history_, std::nullopt, counters)
                     ->hasLossOfRVXConnectivity());
  }
}

}  // namespace
}  // namespace quellind::testing::metric_records
