#include "daemons/registry/core/reports/OWDVeskRegistryPairingAttemptReport.h"

#include <array>

namespace quellind {

namespace {

constexpr std::array kFields{
    ZRMetricField{1, "timestamp", ZRMetricFieldType::UInt64},
    ZRMetricField{2, "reason", ZRMetricFieldType::UInt32},
    ZRMetricField{3, "subreason", ZRMetricFieldType::UInt32},
    ZRMetricField{4, "pairingType", ZRMetricFieldType::UInt32},
    ZRMetricField{5, "incorrectPINcount", ZRMetricFieldType::UInt32},
    ZRMetricField{6, "isAutomated", ZRMetricFieldType::Bool},
    ZRMetricField{7, "processName", ZRMetricFieldType::String},
    ZRMetricField{8, "abortPairingReason", ZRMetricFieldType::String},
    ZRMetricField{9, "kivraBuild", ZRMetricFieldType::String},
    ZRMetricField{10, "finalScreenName", ZRMetricFieldType::String},
    ZRMetricField{11, "finalDurationSeconds", ZRMetricFieldType::UInt32},
    ZRMetricField{12, "attemptCounter", ZRMetricFieldType::UInt32},
    ZRMetricField{13, "kivraHardware", ZRMetricFieldType::String},
    ZRMetricField{14, "pairedDeviceCount", ZRMetricFieldType::UInt32},
    ZRMetricField{15, "switchCounter", ZRMetricFieldType::UInt32},
    ZRMetricField{16, "kivraMaxPairingVersion", ZRMetricFieldType::UInt32},
    ZRMetricField{17, "ipV4", ZRMetricFieldType::String},
    ZRMetricField{18, "ipV6", ZRMetricFieldType::String},
    ZRMetricField{19, "kivraSerial", ZRMetricFieldType::String},
    ZRMetricField{20, "accurateTimestamp", ZRMetricFieldType::UInt64},
    ZRMetricField{21, "kivraBuildtype", ZRMetricFieldType::String},
    ZRMetricField{22, "lossOfBTConnectivity", ZRMetricFieldType::UInt32},
    ZRMetricField{23, "lossOfRVXConnectivity", ZRMetricFieldType::UInt32},
    ZRMetricField{24, "kivraEnclosureMaterial", ZRMetricFieldType::UInt32},
    ZRMetricField{25, "btPairingRetryCount", ZRMetricFieldType::UInt32},
};

}  // namespace

OWDVeskRegistryPairingAttemptReport::OWDVeskRegistryPairingAttemptReport() : ZRMetricRecord(kFields) {}

std::shared_ptr<OWDVeskRegistryPairingAttemptReport> OWDVeskRegistryPairingAttemptReport::initWithPairingReport(
    const ZRPairingReport& report) {
  auto record = std::make_shared<OWDVeskRegistryPairingAttemptReport>();
  record->setReason(report.reason());
  record->setSubreason(report.subreason());
  record->setPairingType(report.pairingType());
  record->setIncorrectPINcount(report.incorrectPINcount());
  record->setIsAutomated(report.isAutomated());
  record->setProcessName(report.processName());
  record->setAbortPairingReason(report.abortPairingReason());
  record->setKivraBuild(report.kivraBuild());
  record->setFinalScreenName(report.finalScreenName());
  record->setFinalDurationSeconds(report.finalDurationSeconds());
  record->setAttemptCounter(report.attemptCounter());
  record->setKivraHardware(report.kivraHardware());
  record->setPairedDeviceCount(report.pairedDeviceCount());
  record->setSwitchCounter(report.switchCounter());
  record->setKivraMaxPairingVersion(static_cast<std::uint32_t>(report.kivraMaxPairingVersion()));
  if (report.kivraSerial()) record->setKivraSerial(report.kivraSerial());
  record->setKivraBuildtype(report.kivraBuildtype());
  // Only a measured count goes out; a negative one would wrap to a huge dropout count.
  if (report.lossOfRVXConnectivity() >= 0) {
    record->setLossOfRVXConnectivity(ZRClampToUInt32(static_cast<std::uint64_t>(report.lossOfRVXConnectivity())));
  }
  record->setKivraEnclosureMaterial(report.kivraEnclosureMaterial());
  record->setBtPairingRetryCount(report.btPairingRetryCount());
  return record;
}

}  // namespace quellind
