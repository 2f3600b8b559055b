/*
 * Files the pairing report of the active state machine and keeps the facts around it: the attempt
 * counter on disk, the paired-state counters and the device record's unpair properties. Filing
 * runs in a fixed order: gather facts from the device history, turn the link's dropout baseline
 * into a difference, then submit through a view of the machine's state. An unpair runs the same
 * steps between changing the device record and raising the attempt counter. Context, delegate and
 * connectivity are held weakly, so each use first checks that they still exist. Most entry points
 * must run on the daemon queue and assert it.
 */
#include "daemons/registry/core/reports/ZRPairingReports.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "daemons/registry/seams/ZRStateMachineState.h"
#include "daemons/registry/core/sync-status/ZRConnectivityPublisher.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/watchdog/ZRWatchdog.h"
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

// Saturates instead of cutting off high bits: 4294967296 becomes 4294967295, where a plain cast
// would give 0.
std::uint32_t clamp32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// A missing property and one that is not a string both give nothing, so callers need only one
// check.
std::optional<std::string> stringProperty(const reg::ZRMutableDevice& device, std::string_view key) {
  auto property = device[key];
  if (const auto* text = property.valueOrNull().asString()) return *text;
  return std::nullopt;
}

// Wraps the changes of one device into a collection diff and marks the device entry as an update,
// not as an added device.
std::shared_ptr<const reg::ZRDeviceCollectionDiff> deviceDiff(const Uuid& pairingID,
                                                             reg::ZRDevicePropertyDiffs properties) {
  reg::ZRDeviceDiffs devices;
  devices.emplace(pairingID, reg::ZRDeviceDiffType::set(std::move(properties), reg::ZRChangeTypeUpdate));
  return reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(devices));
}

// Adapts a live machine to the interface the filing code uses. It owns a share of the machine and
// copies none of its state, so each call reads or changes the current values.
class PairingReportView final : public ZRPairingReportState {
 public:
  explicit PairingReportView(std::shared_ptr<ZRActiveMachine> machine) : machine_(std::move(machine)) {}
  std::optional<platform::Error> pairingError() const override { return state().pairingError(); }
  void setPairingError(const std::optional<platform::Error>& error) override {
    // The interface expresses "no error" as an empty optional, while the state has a separate call
    // for clearing.
    if (error) {
      state().setPairingError(*error);
    } else {
      state().clearPairingError();
    }
  }
  bool didPairingReportRecordAFailure() const override { return state().didPairingReportRecordAFailure(); }
  bool shouldFilePairingReport() const override { return state().pairingReport().shouldFilePairingReport; }
  std::int64_t rvxDisconnectCounter() const override { return state().rvxDisconnectCounter(); }
  void setRvxDisconnectCounter(std::int64_t c) override { state().setRvxDisconnectCounter(c); }
  void setScreenName(const std::string& name) override { state().setScreenName(name); }
  void submitPairingReportWithPairingAttemptCounter(std::uint32_t attempts, std::uint32_t switches,
                                                    std::uint32_t devices, const std::optional<std::string>& hardware,
                                                    const std::optional<std::string>&,
                                                    const std::optional<std::string>& buildType, std::uint32_t,
                                                    bool shouldLogOnly) override {
    // Taken by reference, so that setting the submitted flag below changes the machine's own
    // report.
    auto& report = state().pairingReport();
    // A repeated filing stops here, before it can log a second report or reset the disconnect
    // counter.
    if (report.submitted) {
      ZRDaemonLog().log("Pairing report already submitted");
      return;
    }
    // A log-only call leaves the flag false, so a real submission can still follow it.
    report.submitted = !shouldLogOnly;
    // The serial number stays out of the log.
    ZRDaemonLog().log("Pairing report: attempt %u, switches %u, devices %u, hardware %@, build type %@, error %@",
                      attempts, switches, devices, hardware.value_or("(none)"), buildType.value_or("(none)"),
                      state().pairingError() ? state().pairingError()->description() : std::string("(none)"));
    // Back to the not-measured value. By now the counter holds a difference, not a baseline, and
    // adjustDisconnectCounter() skips -1, so it will not subtract from that difference again.
    state().setRvxDisconnectCounter(-1);
  }

 private:
  // Dereferenced without a check: ZRPairingReportViewOf() tests the state once when it makes the
  // view, and the machine must keep a state for as long as the view is used.
  ZRStateMachineState& state() const { return *machine_->state(); }
  std::shared_ptr<ZRActiveMachine> machine_;
};

}  // namespace

std::shared_ptr<ZRPairingReportState> ZRPairingReportViewOf(const std::shared_ptr<ZRActiveMachine>& machine) {
  // Null stands for "no attempt to report on"; the filing steps accept it and do nothing.
  if (!machine || !machine->state()) return nullptr;
  return std::make_shared<PairingReportView>(machine);
}

std::shared_ptr<ZRPairingReports> ZRPairingReports::create(const std::shared_ptr<ZRDaemonContext>& context,
                                                           std::filesystem::path stateDirectory,
                                                           std::shared_ptr<ZRWatchdog> watchdog,
                                                           std::weak_ptr<ZRPairingReportsDelegate> delegate,
                                                           ZRPairingReportStateOf stateOf) {
  // The constructor has to be public for make_shared, and its Private argument keeps outside code
  // from calling it. Shared ownership is required, because the timer and the request handlers use
  // weak_from_this().
  return std::make_shared<ZRPairingReports>(Private{}, context, std::move(stateDirectory), std::move(watchdog),
                                            std::move(delegate), std::move(stateOf));
}

ZRPairingReports::ZRPairingReports(Private, const std::shared_ptr<ZRDaemonContext>& context,
                                   std::filesystem::path stateDirectory, std::shared_ptr<ZRWatchdog> watchdog,
                                   std::weak_ptr<ZRPairingReportsDelegate> delegate, ZRPairingReportStateOf stateOf)
    : context_(context),
      queue_(context->queue),
      stateDirectory_(std::move(stateDirectory)),
      watchdog_(std::move(watchdog)),
      delegate_(std::move(delegate)),
      stateOf_(std::move(stateOf)) {
  // Runs in the body, once stateDirectory_ is set, because the file's path is built from it.
  loadPairingAttemptCounter();
}

std::shared_ptr<reg::ZRDeviceCollectionHistory> ZRPairingReports::history() const {
  auto context = context_.lock();
  // Empty once the daemon context is gone. Callers check for that and skip the work that needs the
  // history.
  return context ? context->history : nullptr;
}

std::shared_ptr<ZRPairingReportState> ZRPairingReports::activeMachineState() const {
  auto context = context_.lock();
  // The stateOf_ test matters because calling an empty std::function throws.
  return context && stateOf_ ? stateOf_(context->activeMachine()) : nullptr;
}

ZRPairingReports::~ZRPairingReports() {
  // The timer can still be pending here, since its handler holds only a weak reference and does
  // not keep this object alive.
  if (isPairedTimer_) isPairedTimer_->cancel();
}

// ---- Facts and filing -----------------------------------------------------------------------

ZRPairingReportFacts ZRPairingReports::gatherReportFactsForPairingID(const Uuid& pairingID) const {
  ZRPairingReportFacts facts;
  auto history = this->history();
  // Facts are filled in as far as they are known. Without a history all keep their defaults; with
  // a history but no such device, only the two counters are set.
  if (!history) return facts;
  facts.switchCounter = clamp32(history->switchIndex());
  facts.pairedDeviceCount = clamp32(history->deviceCollection()->count());
  std::shared_ptr<const reg::ZRMutableDeviceCollection> collection = history->deviceCollection();
  auto device = (*collection)[pairingID];
  if (!device) return facts;

  facts.kivraHardware = stringProperty(*device, reg::ZRDevicePropertyHWModelString);
  facts.buildType = stringProperty(*device, reg::ZRDevicePropertyBuildType);
  facts.enclosureMaterial = clamp32((*device)[reg::ZRDevicePropertyEnclosureMaterial].valueOrNull().uint64Value());
  // The serial number is collected only when both this installation and the wrist device are
  // internal; otherwise it stays unset.
  if (reg::ZRIsInternalInstall() && (*device)[reg::ZRDevicePropertyIsInternalInstall].valueOrNull().boolValue()) {
    const Value serial = (*device)[reg::ZRDevicePropertySerialNumber].valueOrNull();
    // The property may hold an identifier that stands for a securely stored value. It has to be
    // resolved first, and if that fails the serial stays unset, so the identifier itself is not
    // reported as a serial number.
    if (reg::ZRSecureDevicePropertyID::isSecurePropertyID(serial)) {
      auto context = context_.lock();
      auto secure = context ? context->secureProperties : nullptr;
      auto resolved = secure ? secure->securePropertyForValue(serial) : std::nullopt;
      if (resolved && resolved->isString()) facts.kivraSerial = *resolved->asString();
    } else if (serial.isString()) {
      facts.kivraSerial = *serial.asString();
    }
  }
  return facts;
}

// Turns the stored baseline into the number of dropouts since it was taken: with a baseline of 3
// and a current count of 5 it stores 2. Run it once per baseline, because a second run would take
// the 2 for a baseline and store 3.
void ZRPairingReports::adjustDisconnectCounter(const std::shared_ptr<ZRPairingReportState>& state) {
  if (!state) return;
  auto baseline = state->rvxDisconnectCounter();
  auto connectivity = peers_.connectivity.lock();
  const std::int64_t dropouts = connectivity ? connectivity->dropoutCounter() : 0;
  // A baseline of -1 means that nothing was measured and is kept, so the report does not show a
  // false count.
  if (baseline != -1) state->setRvxDisconnectCounter(dropouts - baseline);
}

void ZRPairingReports::submitReport(const std::shared_ptr<ZRPairingReportState>& state,
                                    const ZRPairingReportFacts& facts) {
  // Covers both a missing machine and a report marked as not to be filed; in either case the
  // submitted flag stays untouched.
  if (!state || !state->shouldFilePairingReport()) return;
  // The last argument, false, makes this a real submission, which marks the report as submitted.
  state->submitPairingReportWithPairingAttemptCounter(pairingAttemptCounter_, facts.switchCounter,
                                                      facts.pairedDeviceCount, facts.kivraHardware, facts.kivraSerial,
                                                      facts.buildType, facts.enclosureMaterial, false);
}

void ZRPairingReports::filePairingReportWithPairingID(const Uuid& pairingID) {
  fileReport(gatherReportFactsForPairingID(pairingID));
}

void ZRPairingReports::filePairingReportWithPairingID(const Uuid& pairingID, std::uint64_t switchIndex,
                                                      std::uint64_t recordCount) {
  auto facts = gatherReportFactsForPairingID(pairingID);
  // The caller's switch index and device count replace the ones just read from the history, while
  // the device's own facts are kept. These values are clamped to 32 bits as well.
  facts.switchCounter = clamp32(switchIndex);
  facts.pairedDeviceCount = clamp32(recordCount);
  fileReport(facts);
}

void ZRPairingReports::fileReport(const ZRPairingReportFacts& facts) {
  queue_->assertCurrent();
  auto state = activeMachineState();
  // Must come before the submission, which resets the counter to -1 and would leave nothing to
  // compute the difference from.
  adjustDisconnectCounter(state);
  submitReport(state, facts);
}

// ---- Unpair bookkeeping --------------------------------------------------------------------

void ZRPairingReports::sendUnpairMessage(const Uuid& pairingID, bool unpairingFromPairedState) {
  queue_->assertCurrent();
  auto delegate = delegate_.lock();
  // Without a delegate nothing below happens: no change to the device record, no report and no
  // counter change.
  if (!delegate) return;
  auto state = activeMachineState();
  // Copied before the record is changed. The same value then serves the log, the device record and
  // the state that is submitted.
  auto error = state ? state->pairingError() : std::nullopt;
  // Unpairing a device that was already paired does not count as a failed attempt, whatever the
  // report holds.
  const bool failed = !unpairingFromPairedState && state && state->didPairingReportRecordAFailure();
  ZRDaemonLog().log("Unpair of %{public}@: pairing error %@, failed pairing attempt %@", pairingID, error, failed);

  // Gathered before the diff is applied, so the report describes the device as it was before this
  // unpair changed its record.
  auto facts = gatherReportFactsForPairingID(pairingID);

  if (auto history = this->history()) {
    std::shared_ptr<const reg::ZRMutableDeviceCollection> collection = history->deviceCollection();
    if ((*collection)[pairingID]) {
      reg::ZRDevicePropertyDiffs properties;
      // An error is stored only for a failed attempt that has one. In every other case the
      // property is removed, so that an error from an earlier attempt does not stay on the record.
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

  adjustDisconnectCounter(state);

  if (!unpairingFromPairedState) {
    // Puts back the error copied at the start, so the report is submitted with that one even if
    // the state's error changed in the meantime.
    if (state) state->setPairingError(error);
    submitReport(state, facts);
    // Raised after the submission, so a report carries the number of attempts before it: with the
    // counter at 4, this one is filed as 4 and 5 is saved for the next. At 4294967295 it stays
    // put, because adding 1 would wrap it to 0.
    setPairingAttemptCounter(pairingAttemptCounter_ == std::numeric_limits<std::uint32_t>::max()
                                 ? pairingAttemptCounter_
                                 : pairingAttemptCounter_ + 1);
    // Saved last, when the submitted flag, the error and the counters have their new values.
    delegate->saveZRState();
  }

  if (failed) {
    if (watchdog_) {
      watchdog_->takeStackshotBurstWithReason(kZRPairingErrorStackshotReason, kZRPairingErrorExceptionNumber);
      // Setup phases take bursts without saving them; within this class, only a failed attempt
      // asks the watchdog to save.
      watchdog_->saveStackshotBursts();
    }
    auto context = context_.lock();
    // The dialog is for internal installations only, and needs a context that still exists and has
    // a dialog provider.
    if (reg::ZRIsInternalInstall() && context && context->seams.dialogs) {
      context->seams.dialogs->displayRunVazudaDialog(kZRInternalPairingFailureDialogKind);
    }
  }
}

void ZRPairingReports::sendRemoteUnpairingDidBeginNotification() {
  queue_->assertCurrent();
  // Posted before the checks below, so listeners hear of the unpairing even when there is no
  // history or no active device to mark.
  platform::notify::post(reg::ZRPairedDeviceRegistryRemoteUnpairingBeginningKarstNotification);
  auto history = this->history();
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
  // Only the first call makes the timer. Later calls, including those from the timer itself, skip
  // this block and just refresh the counters.
  if (!isPairedTimer_) {
    isPairedTimer_ = platform::dispatch::TimerSource::create(queue_);
    // This object owns the timer and the timer owns the handler; a strong reference here would
    // close the cycle and keep all three alive.
    std::weak_ptr<ZRPairingReports> weak = weak_from_this();
    isPairedTimer_->setEventHandler([weak] {
      if (auto self = weak.lock()) self->updateIsPairedTlmdKey();
    });
    isPairedTimer_->scheduleRepeating(kZRIsPairedCounterIntervalSeconds, kZRIsPairedCounterIntervalSeconds);
    isPairedTimer_->start();
  }
  auto history = this->history();
  // The timer is already running at this point, so a later run can still set the counters once a
  // history exists.
  if (!history) return;
  const auto& collection = history->deviceCollection();
  platform::metrics::setScalar(kZRIsPairedCounterKey, collection->paired() ? 1 : 0);

  std::string build;
  if (auto active = collection->activeDevice()) {
    build = stringProperty(*active, reg::ZRDevicePropertySystemBuildVersion).value_or(std::string());
  }
  // No active device, no build property and an empty build string all end up here, so the key
  // below always has a build part.
  if (build.empty()) build = kZRNoPairedDeviceBuild;
  // The build is part of the key and the value is always 1, so each build has a counter of its
  // own.
  platform::metrics::setScalar(kZRPairedDeviceBuildCounterPrefix + build, 1);
}

// ---- Requests of the registry services -----------------------------------------------------

void ZRPairingReports::hlnApplyDiff(const std::shared_ptr<const reg::ZRDeviceCollectionDiff>& diff,
                                    std::function<void()> block) {
  queue_->assertCurrent();
  // The description redacts property values unless the log shows private values.
  ZRDaemonLog().log("Applying diff %@", diff ? diff->description() : std::string("(null)"));
  if (auto history = this->history()) history->applyDiff(diff);
  // Called even when there was no history to change, because the requester waits for it. The other
  // request methods below do the same on each of their paths.
  if (block) block();
}

void ZRPairingReports::hlnSubmitUlmaroPairingReport(std::function<void()> block) {
  queue_->assertCurrent();
  auto history = this->history();
  auto active = history ? history->deviceCollection()->activeDevice() : nullptr;
  // The submit function is optional, so there are three outcomes: submitted, active device without
  // a submit function, and no active device. The last two are only logged.
  if (active && peers_.submitUlmaroPairingReport) {
    peers_.submitUlmaroPairingReport(active);
  } else if (active) {
    ZRDaemonLog().log("submitUlmaroPairingReport: no device-services report in this build");
  } else {
    ZRDaemonLog().log("No active device present; no pairing report to submit");
  }
  if (block) block();
}

void ZRPairingReports::registerRequests(ZRServiceTable& table) {
  using P = platform::registry::ZRPublicService;
  // The handlers hold a weak reference, so the service table does not keep this object alive; a
  // request that arrives after its end is answered as unavailable. Call this only once a
  // shared_ptr owns the object, not from the constructor.
  std::weak_ptr<ZRPairingReports> weak = weak_from_this();
  table.on(P::kSubmitUlmaroPairingReport, [weak](const ZRRequestFor<P::kSubmitUlmaroPairingReport>& request) {
    auto self = weak.lock();
    if (!self) return request.unavailable();
    // The reply block copies the request, so it stays valid for as long as the block exists.
    self->hlnSubmitUlmaroPairingReport([request] { request.reply(); });
  });
  table.on(P::kPairingClientDidEnterPhase,
           [weak](const ZRRequestFor<P::kPairingClientDidEnterPhase>& request, std::string phase) {
    auto self = weak.lock();
    if (!self) return request.unavailable();
    self->hlnPairingClientDidEnterPhase(phase, [request] { request.reply(); });
  });
}

void ZRPairingReports::hlnPairingClientDidEnterPhase(const std::string& phase, std::function<void()> block) {
  queue_->assertCurrent();
  ZRDaemonLog().log("Setup entered %{public}@ phase", phase);
  // The latest phase replaces the one before it, so the state holds the last screen that setup
  // reached. Without an active machine only the burst below is taken.
  if (auto state = activeMachineState()) state->setScreenName(phase);
  if (watchdog_) watchdog_->takeStackshotBurstWithReason(phase, kZRSetupPhaseExceptionNumber);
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
    // A missing file is normal before the first save, so it is not logged. Any other read error is
    // logged and the file is left in place; in both cases the counter keeps its initial value.
    if (!data.error().is(platform::files::kErrorDomain, platform::files::kErrorNotFound)) {
      ZRDaemonLog().error("Could not read the pairing attempt counter: %@", data.error());
    }
    return;
  }
  auto decoded = platform::plist::decode(data.value());
  if (decoded.ok()) {
    // A file that decodes but holds no unsigned integer under the key is handled like one that
    // does not decode: both go on to be set aside below.
    if (auto counter = decoded.value()[kZRPairingAttemptCounterKey].asUInt64(); counter) {
      // The file stores a 64-bit number, so a larger value is clamped to the counter's 32 bits.
      pairingAttemptCounter_ = clamp32(*counter);
      return;
    }
  }
  // Keep the damaged file for inspection; the next write starts a new one.
  auto moved = platform::files::setAsideDamagedFile(file);
  ZRDaemonLog().error("The pairing attempt counter file is damaged; counting from 0 (set aside: %@)", moved.ok());
}

void ZRPairingReports::setPairingAttemptCounter(std::uint32_t counter) {
  // Memory is updated first, so the count goes on within this process even if the save below
  // fails.
  pairingAttemptCounter_ = counter;
  platform::Dictionary root{{kZRPairingAttemptCounterKey, Value(static_cast<std::uint64_t>(counter))}};
  auto data = platform::plist::encode(Value(root), platform::plist::Format::Xml);
  if (!data.ok()) return;
  // The directory may not exist before the first save. The write runs only if this step succeeds,
  // and the one status variable lets the line at the end log a failure of either step.
  auto status = platform::files::createDirectory(stateDirectory_, platform::files::Intermediates::Create);
  if (status.ok()) {
    status = platform::files::writeAtomically(pairingAttemptCounterFile(), data.value(),
                                              platform::files::DataProtection::None);
  }
  if (!status.ok()) ZRDaemonLog().error("Could not save the pairing attempt counter: %@", status.error());
}

void ZRPairingReports::resetPairingAttemptCounter() {
  queue_->assertCurrent();
  // Goes through the saving setter, so the zero also replaces the count on disk and holds after a
  // restart.
  setPairingAttemptCounter(0);
}

}  // namespace quellind
