#include "daemons/registry/core/reports/OWDVeskRegistryMigrationReport.h"

#include <array>
#include "daemons/registry/core/reports/ZRPairingReport.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {

namespace {

constexpr std::array kMigrationFields{
    ZRMetricField{1, "timestamp", ZRMetricFieldType::UInt64},
    ZRMetricField{2, "isAutomated", ZRMetricFieldType::Bool},
    ZRMetricField{3, "kivraBuild", ZRMetricFieldType::String},
    ZRMetricField{4, "kivraHardware", ZRMetricFieldType::String},
    ZRMetricField{5, "attemptCounter", ZRMetricFieldType::UInt32},
    ZRMetricField{6, "pairedDeviceCount", ZRMetricFieldType::UInt32},
    ZRMetricField{7, "switchCounter", ZRMetricFieldType::UInt32},
    ZRMetricField{8, "kivraMaxPairingVersion", ZRMetricFieldType::UInt32},
    ZRMetricField{9, "kivraBuildtype", ZRMetricFieldType::String},
    ZRMetricField{10, "lossOfBTConnectivity", ZRMetricFieldType::UInt32},
    ZRMetricField{11, "lossOfRVXConnectivity", ZRMetricFieldType::UInt32},
    ZRMetricField{12, "kivraEnclosureMaterial", ZRMetricFieldType::UInt32},
    ZRMetricField{13, "btPairingRetryCount", ZRMetricFieldType::UInt32},
    ZRMetricField{14, "errorDomain", ZRMetricFieldType::String},
    ZRMetricField{15, "errorNumber", ZRMetricFieldType::UInt32},
};

}  // namespace

OWDVeskRegistryMigrationReport::OWDVeskRegistryMigrationReport() : ZRDeviceMetricRecord(kMigrationFields) {}

std::shared_ptr<OWDVeskRegistryMigrationReport> OWDVeskRegistryMigrationReport::initWithDeviceHistory(
    const std::shared_ptr<const platform::registry::ZRDeviceCollectionHistory>& history,
    const std::optional<platform::Error>& error, ZRMigrationCounters& counters) {
  namespace reg = platform::registry;
  auto record = std::make_shared<OWDVeskRegistryMigrationReport>();
  const auto collection = history ? history->deviceCollection() : nullptr;
  const auto active = collection ? collection->activeDevice() : nullptr;
  record->setIsAutomated(ZRIsAutomated());
  if (active) {
    record->setKivraBuildAndHardwareFrom(*active);
    record->setKivraBuildtype(ZRDeviceStringProperty(*active, reg::ZRDevicePropertyBuildType));
    record->setPairedDeviceCount(ZRClampToUInt32(collection->count()));
    record->setKivraMaxPairingVersion(static_cast<std::uint32_t>(
        ZRDeviceIntegerProperty(*active, reg::ZRDevicePropertyMaxPairingCompatibilityVersion).value_or(0)));
    record->setKivraEnclosureMaterial(
        ZRClampToUInt32(ZRDeviceIntegerProperty(*active, reg::ZRDevicePropertyEnclosureMaterial).value_or(0)));
  }
  if (history) record->setSwitchCounter(ZRClampToUInt32(history->switchIndex()));
  if (error) record->setErrorDomain(error->domain());
  record->setErrorNumber(error ? static_cast<std::uint32_t>(error->code()) : 0);
  record->setBtPairingRetryCount(ZRClampToUInt32(counters.btPairingRetryCount));
  record->setAttemptCounter(ZRClampToUInt32(counters.migrationAttemptCounter));
  // Dropouts are counted only from a baseline taken during this migration, and only
  // forward: a publisher count below the baseline means it started over, and the
  // difference is then unknown rather than huge.
  if (counters.rvxDisconnectBaseline && counters.dropoutCounter >= *counters.rvxDisconnectBaseline) {
    record->setLossOfRVXConnectivity(
        ZRClampToUInt32(static_cast<std::uint64_t>(counters.dropoutCounter - *counters.rvxDisconnectBaseline)));
  }
  counters.rvxDisconnectBaseline.reset();
  return record;
}

void OWDVeskRegistryMigrationReport::submitWithDeviceHistory(
    const std::shared_ptr<const platform::registry::ZRDeviceCollectionHistory>& history,
    const std::optional<platform::Error>& error, ZRMigrationCounters& counters) {
  ZRPairingReporterLog().log("Submitting device history for migration");
  ZRSubmitMetricRecordInBackground(kMetricID, initWithDeviceHistory(history, error, counters));
}

}  // namespace quellind
