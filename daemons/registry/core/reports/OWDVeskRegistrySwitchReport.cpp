/*
 * Turns a finished switch into a metric record and queues it for submission. The build and
 * hardware come from the device that is active now, the dwell time from the device that was left,
 * and the counts from the collection history. If either device is missing the factory returns
 * null, which the background submit ignores, so callers of submitWithHistory need no check of
 * their own.
 */
#include "daemons/registry/core/reports/OWDVeskRegistrySwitchReport.h"

#include <array>
#include "daemons/registry/core/reports/ZRPairingReport.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {

namespace {

// Ascending order matters, since writeTo emits fields in table order. The array has static
// storage, so the view of it that records keep stays valid for the life of the process.
constexpr std::array kSwitchFields{
    ZRMetricField{1, "timestamp", ZRMetricFieldType::UInt64},
    ZRMetricField{2, "isAutomated", ZRMetricFieldType::Bool},
    ZRMetricField{3, "kivraBuild", ZRMetricFieldType::String},
    ZRMetricField{4, "kivraHardware", ZRMetricFieldType::String},
    ZRMetricField{5, "pairedDeviceCount", ZRMetricFieldType::UInt32},
    ZRMetricField{6, "switchCounter", ZRMetricFieldType::UInt32},
    ZRMetricField{7, "preSwitchDwellTime", ZRMetricFieldType::UInt64},
    ZRMetricField{8, "switchDuration", ZRMetricFieldType::UInt64},
    ZRMetricField{9, "rvxSwitchDuration", ZRMetricFieldType::UInt64},
    ZRMetricField{10, "daemonDisableDuration", ZRMetricFieldType::UInt64},
    ZRMetricField{11, "daemonEnableDuration", ZRMetricFieldType::UInt64},
    ZRMetricField{12, "pingDuration", ZRMetricFieldType::UInt64},
    ZRMetricField{13, "switchType", ZRMetricFieldType::UInt32},
};

}  // namespace

OWDVeskRegistrySwitchReport::OWDVeskRegistrySwitchReport() : ZRDeviceMetricRecord(kSwitchFields) {}

namespace {

// Seconds from the last time the device became active to the last time it became
// inactive; 0 when either date is missing, since the difference then has no base.
double dwellSeconds(const platform::registry::ZRMutableDevice& device) {
  // A property that is missing or is not a date gives an empty result here, which the check below
  // turns into 0.
  const auto inactive = device[platform::registry::ZRDevicePropertyLastInactiveDate].valueOrNull().asDate();
  const auto active = device[platform::registry::ZRDevicePropertyLastActiveDate].valueOrNull().asDate();
  if (!inactive || !active) return 0;
  return inactive->unixTime() - active->unixTime();
}

}  // namespace

std::shared_ptr<OWDVeskRegistrySwitchReport> OWDVeskRegistrySwitchReport::initWithHistory(
    const platform::registry::ZRDeviceCollectionHistory& history,
    const std::shared_ptr<const platform::registry::ZRMutableDevice>& switchedFromDevice, std::uint32_t switchType,
    double switchDuration, double rvxSwitchDuration, double daemonDisableDuration, double daemonEnableDuration) {
  auto record = std::make_shared<OWDVeskRegistrySwitchReport>();
  record->setIsAutomated(ZRIsAutomated());
  const auto& collection = history.deviceCollection();
  // A history without a collection is treated like a collection without an active device: both end
  // in the log line and a null result.
  auto active = collection ? collection->activeDevice() : nullptr;
  if (!active) {
    ZRPairingReporterLog().log("%{public}@ failing to init because no active device- no report will be sent",
                               record->className());
    return nullptr;
  }
  record->setKivraBuildAndHardwareFrom(*active);
  // The collection needs no check of its own here: active can only be set when the collection
  // exists.
  record->setPairedDeviceCount(ZRClampToUInt32(collection->count()));
  record->setSwitchCounter(ZRClampToUInt32(history.switchIndex()));
  // By now the record is partly filled, but it is local and simply dropped, so no incomplete
  // record gets out.
  if (!switchedFromDevice) {
    ZRPairingReporterLog().log("%{public}@ failing to init because no previous device- no report will be sent",
                               record->className());
    return nullptr;
  }
  // Last active at 1000 s and last inactive at 1060.5 s gives 60.5 s, stored as 60500000000. If
  // the device became active again after its last inactive date the difference is negative and is
  // stored as 0.
  record->setPreSwitchDwellTime(ZRNanosecondsFromSeconds(dwellSeconds(*switchedFromDevice)));
  record->setSwitchType(switchType);
  record->setSwitchDuration(ZRNanosecondsFromSeconds(switchDuration));
  record->setRvxSwitchDuration(ZRNanosecondsFromSeconds(rvxSwitchDuration));
  record->setDaemonDisableDuration(ZRNanosecondsFromSeconds(daemonDisableDuration));
  record->setDaemonEnableDuration(ZRNanosecondsFromSeconds(daemonEnableDuration));
  return record;
}

void OWDVeskRegistrySwitchReport::submitWithHistory(
    const platform::registry::ZRDeviceCollectionHistory& history,
    const std::shared_ptr<const platform::registry::ZRMutableDevice>& switchedFromDevice, std::uint32_t switchType,
    double switchDuration, double rvxSwitchDuration, double daemonDisableDuration, double daemonEnableDuration) {
  // The record is built while the arguments are evaluated, before anything is queued, so the
  // history and device references need to stay valid only for this call.
  ZRSubmitMetricRecordInBackground(kMetricID,
                                   initWithHistory(history, switchedFromDevice, switchType, switchDuration,
                                                   rvxSwitchDuration, daemonDisableDuration, daemonEnableDuration));
}

}  // namespace quellind
