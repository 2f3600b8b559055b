#include "daemons/registry/core/reports/ZRPairingReports.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/metrics/Metrics.h"
#include "platform/notify/Notify.h"
#include "platform/registry/RegistryNames.h"
#include "platform/registry/Support.h"

namespace quellind {

namespace reg = platform::registry;
using platform::Uuid;
using platform::Value;

namespace {

std::uint32_t clamp32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::string> stringProperty(const reg::ZRMutableDevice& device, std::string_view key) {
  auto property = device[key];
  if (const auto* text = property.valueOrNull().asString()) return *text;
  return std::nullopt;
}

std::shared_ptr<const reg::ZRDeviceCollectionDiff> deviceDiff(const Uuid& pairingID,
                                                             reg::ZRDevicePropertyDiffs properties) {
  reg::ZRDeviceDiffs devices;
  devices.emplace(pairingID, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate));
  return reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices));
}

}  // namespace

std::shared_ptr<ZRPairingReports> ZRPairingReports::create(std::shared_ptr<platform::dispatch::Queue> queue,
                                                           std::filesystem::path stateDirectory,
                                                           std::weak_ptr<ZRPairingReportsDelegate> delegate) {
  return std::make_shared<ZRPairingReports>(Private{}, std::move(queue), std::move(stateDirectory),
                                            std::move(delegate));
}

ZRPairingReports::ZRPairingReports(Private, std::shared_ptr<platform::dispatch::Queue> queue,
                                   std::filesystem::path stateDirectory,
                                   std::weak_ptr<ZRPairingReportsDelegate> delegate)
    : queue_(std::move(queue)), stateDirectory_(std::move(stateDirectory)), delegate_(std::move(delegate)) {
  loadPairingAttemptCounter();
}

ZRPairingReports::~ZRPairingReports() {
  if (isPairedTimer_) isPairedTimer_->cancel();
}

// ---- Facts and filing -----------------------------------------------------------------------

ZRPairingReportFacts ZRPairingReports::gatherReportFactsForPairingID(const Uuid& pairingID) const {
  ZRPairingReportFacts facts;
  auto delegate = delegate_.lock();
  auto history = delegate ? delegate->history() : nullptr;
  if (!history) return facts;
  facts.switchCounter = clamp32(history->switchIndex());
  facts.pairedDeviceCount = clamp32(history->deviceCollection()->count());
  std::shared_ptr<const reg::ZRMutableDeviceCollection> collection = history->deviceCollection();
  auto device = (*collection)[pairingID];
  if (!device) return facts;

  facts.kivraHardware = stringProperty(*device, reg::ZRDevicePropertyHWModelString);
  facts.buildType = stringProperty(*device, reg::ZRDevicePropertyBuildType);
  facts.enclosureMaterial = clamp32((*device)[reg::ZRDevicePropertyEnclosureMaterial].valueOrNull().uint64Value());
  if (reg::ZRIsInternalInstall() && (*device)[reg::ZRDevicePropertyIsInternalInstall].valueOrNull().boolValue()) {
    const Value serial = (*device)[reg::ZRDevicePropertySerialNumber].valueOrNull();
    if (reg::ZRSecureDevicePropertyID::isSecurePropertyID(serial)) {
      auto secure = delegate->secureProperties();
      auto resolved = secure ? secure->securePropertyForValue(serial) : std::nullopt;
      if (resolved && resolved->isString()) facts.kivraSerial = *resolved->asString();
    } else if (serial.isString()) {
      facts.kivraSerial = *serial.asString();
    }
  }
  return facts;
}

void ZRPairingReports::adjustDisconnectCounter(const std::shared_ptr<ZRPairingReportState>& state,
                                               const std::shared_ptr<ZRPairingReportsDelegate>& delegate) {
  if (!state || !delegate) return;
  auto baseline = state->rvxDisconnectCounter();
  if (baseline != -1) state->setRvxDisconnectCounter(delegate->dropoutCounter() - baseline);
}

void ZRPairingReports::submitReport(const std::shared_ptr<ZRPairingReportState>& state,
                                    const ZRPairingReportFacts& facts) {
  if (!state || !state->shouldFilePairingReport()) return;
  state->submitPairingReportWithPairingAttemptCounter(pairingAttemptCounter_, facts.switchCounter,
                                                      facts.pairedDeviceCount, facts.kivraHardware, facts.kivraSerial,
                                                      facts.buildType, facts.enclosureMaterial, false);
}

void ZRPairingReports::filePairingReportWithPairingID(const Uuid& pairingID) {
  queue_->assertCurrent();
  auto delegate = delegate_.lock();
  auto state = delegate ? delegate->activeMachineState() : nullptr;
  auto facts = gatherReportFactsForPairingID(pairingID);
  adjustDisconnectCounter(state, delegate);
  submitReport(state, facts);
}

// ---- Unpair bookkeeping --------------------------------------------------------------------

void ZRPairingReports::sendUnpairMessage(const Uuid& pairingID, bool unpairingFromPairedState) {
  queue_->assertCurrent();
  auto delegate = delegate_.lock();
  if (!delegate) return;
  auto state = delegate->activeMachineState();
  auto error = state ? state->pairingError() : std::nullopt;
  const bool failed = !unpairingFromPairedState && state && state->didPairingReportRecordAFailure();
  ZRDaemonLog().log("Unpair of %{public}@: pairing error %@, failed pairing attempt %@", pairingID, error, failed);

  auto facts = gatherReportFactsForPairingID(pairingID);

  if (auto history = delegate->history()) {
    std::shared_ptr<const reg::ZRMutableDeviceCollection> collection = history->deviceCollection();
    if ((*collection)[pairingID]) {
      reg::ZRDevicePropertyDiffs properties;
      properties.emplace(reg::ZRDevicePropertyLastPairingError,
                         failed && error ? reg::ZRDevicePropertyDiffType::set(error->toValue(), reg::ZRChangeTypeUpdate)
                                         : reg::ZRDevicePropertyDiffType::remove());
      properties.emplace(reg::ZRDevicePropertyIsPaired,
                         reg::ZRDevicePropertyDiffType::set(Value(false), reg::ZRChangeTypeUpdate));
      properties.emplace(reg::ZRDevicePropertyPairingStatusBluetoothPaired, reg::ZRDevicePropertyDiffType::remove());
      history->applyDiff(deviceDiff(pairingID, std::move(properties)));
    } else {
      ZRDaemonLog().error("No device record for %{public}@; its record is left as it is", pairingID);
    }
  }

  adjustDisconnectCounter(state, delegate);

  if (!unpairingFromPairedState) {
    if (state) state->setPairingError(error);
    submitReport(state, facts);
    setPairingAttemptCounter(pairingAttemptCounter_ == std::numeric_limits<std::uint32_t>::max()
                                 ? pairingAttemptCounter_
                                 : pairingAttemptCounter_ + 1);
    delegate->saveZRState();
  }

  if (failed) {
    delegate->takeStackshotBurstWithReason(kZRPairingErrorStackshotReason, kZRPairingErrorExceptionNumber);
    delegate->saveStackshotBursts();
    if (delegate->isInternalInstall()) delegate->displayRunVazudaDialog(kZRInternalPairingFailureDialogKind);
  }
}

void ZRPairingReports::sendRemoteUnpairingDidBeginNotification() {
  queue_->assertCurrent();
  platform::notify::post(reg::ZRPairedDeviceRegistryRemoteUnpairingBeginningKarstNotification);
  auto delegate = delegate_.lock();
  auto history = delegate ? delegate->history() : nullptr;
  if (!history) return;
  auto active = history->deviceCollection()->activeDeviceID();
  if (!active) return;
  reg::ZRDevicePropertyDiffs properties;
  properties.emplace(reg::ZRDevicePropertyRemoteUnpairingStarted,
                     reg::ZRDevicePropertyDiffType::set(Value(true), reg::ZRChangeTypeUpdate));
  history->applyDiff(deviceDiff(*active, std::move(properties)));
}

// ---- Counters ------------------------------------------------------------------------------

void ZRPairingReports::updateIsPairedTlmdKey() {
  queue_->assertCurrent();
  if (!isPairedTimer_) {
    isPairedTimer_ = platform::dispatch::TimerSource::create(queue_);
    std::weak_ptr<ZRPairingReports> weak = weak_from_this();
    isPairedTimer_->setEventHandler([weak] {
      if (auto self = weak.lock()) self->updateIsPairedTlmdKey();
    });
    isPairedTimer_->scheduleRepeating(kZRIsPairedCounterIntervalSeconds, kZRIsPairedCounterIntervalSeconds);
    isPairedTimer_->start();
  }
  auto delegate = delegate_.lock();
  auto history = delegate ? delegate->history() : nullptr;
  if (!history) return;
  const auto& collection = history->deviceCollection();
  platform::metrics::setScalar(kZRIsPairedCounterKey, collection->paired() ? 1 : 0);

  std::string build;
  if (auto active = collection->activeDevice()) {
    build = stringProperty(*active, reg::ZRDevicePropertySystemBuildVersion).value_or(std::string());
  }
  if (build.empty()) build = kZRNoPairedDeviceBuild;
  platform::metrics::setScalar(kZRPairedDeviceBuildCounterPrefix + build, 1);
}

// ---- Requests of the registry services -----------------------------------------------------

void ZRPairingReports::hlnApplyDiff(const std::shared_ptr<const reg::ZRDeviceCollectionDiff>& diff,
                                    std::function<void()> block) {
  queue_->assertCurrent();
  // The description redacts property values unless the log shows private values.
  ZRDaemonLog().log("Applying diff %@", diff ? diff->description() : std::string("(null)"));
  auto delegate = delegate_.lock();
  if (auto history = delegate ? delegate->history() : nullptr) history->applyDiff(diff);
  if (block) block();
}

void ZRPairingReports::hlnSubmitUlmaroPairingReport(std::function<void()> block) {
  queue_->assertCurrent();
  auto delegate = delegate_.lock();
  auto history = delegate ? delegate->history() : nullptr;
  auto active = history ? history->deviceCollection()->activeDevice() : nullptr;
  if (active) {
    delegate->submitUlmaroPairingReport(active, delegate->secureProperties());
  } else {
    ZRDaemonLog().log("No active device present; no pairing report to submit");
  }
  if (block) block();
}

void ZRPairingReports::registerRequests(ZRServiceTable& table) {
  namespace m = platform::registry::method;
  std::weak_ptr<ZRPairingReports> weak = weak_from_this();
  table.on<>(m::kSubmitUlmaroPairingReport, [weak](const ZRRequest& request) {
    auto self = weak.lock();
    if (!self) return request.unavailable();
    self->hlnSubmitUlmaroPairingReport([request] { request.reply(); });
  });
  table.on<std::string>(m::kPairingClientDidEnterPhase, [weak](const ZRRequest& request, std::string phase) {
    auto self = weak.lock();
    if (!self) return request.unavailable();
    self->hlnPairingClientDidEnterPhase(phase, [request] { request.reply(); });
  });
}

void ZRPairingReports::hlnPairingClientDidEnterPhase(const std::string& phase, std::function<void()> block) {
  queue_->assertCurrent();
  ZRDaemonLog().log("Setup entered %{public}@ phase", phase);
  if (auto delegate = delegate_.lock()) {
    if (auto state = delegate->activeMachineState()) state->setScreenName(phase);
    delegate->takeStackshotBurstWithReason(phase, kZRSetupPhaseExceptionNumber);
  }
  if (block) block();
}

// ---- The attempt counter's file -------------------------------------------------------------

std::filesystem::path ZRPairingReports::pairingAttemptCounterFile() const {
  return stateDirectory_ / kZRPairingAttemptCounterFileName;
}

void ZRPairingReports::loadPairingAttemptCounter() {
  auto file = pairingAttemptCounterFile();
  auto data = platform::files::readFile(file);
  if (!data.ok()) {
    if (!data.error().is(platform::files::kErrorDomain, platform::files::kErrorNotFound)) {
      ZRDaemonLog().error("Could not read the pairing attempt counter: %@", data.error());
    }
    return;
  }
  auto decoded = platform::plist::decode(data.value());
  if (decoded.ok()) {
    if (auto counter = decoded.value()[kZRPairingAttemptCounterKey].asUInt64(); counter) {
      pairingAttemptCounter_ = clamp32(*counter);
      return;
    }
  }
  // Keep the damaged file for inspection; the next write starts a new one.
  auto moved = platform::files::setAsideDamagedFile(file);
  ZRDaemonLog().error("The pairing attempt counter file is damaged; counting from 0 (set aside: %@)", moved.ok());
}

void ZRPairingReports::setPairingAttemptCounter(std::uint32_t counter) {
  pairingAttemptCounter_ = counter;
  platform::Dictionary root{{kZRPairingAttemptCounterKey, Value(static_cast<std::uint64_t>(counter))}};
  auto data = platform::plist::encode(Value(root), platform::plist::Format::Xml);
  if (!data.ok()) return;
  auto status = platform::files::createDirectory(stateDirectory_, platform::files::Intermediates::Create);
  if (status.ok()) {
    status = platform::files::writeAtomically(pairingAttemptCounterFile(), data.value(),
                                              platform::files::DataProtection::None);
  }
  if (!status.ok()) ZRDaemonLog().error("Could not save the pairing attempt counter: %@", status.error());
}

void ZRPairingReports::resetPairingAttemptCounter() {
  queue_->assertCurrent();
  setPairingAttemptCounter(0);
}

}  // namespace quellind
