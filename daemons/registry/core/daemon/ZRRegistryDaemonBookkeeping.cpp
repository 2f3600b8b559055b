// The registry daemon's dialogs and pairing reports, and what they ask of the daemon.
#include "daemons/registry/core/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/core/wiring/ZRMachineStateViews.h"
#include "daemons/registry/core/reports/ZRAggregateReporter.h"
#include "daemons/registry/foundation/process/ZRLog.h"
#include "daemons/registry/watchdog/ZRWatchdog.h"

namespace quellind {

namespace reg = platform::registry;

// Both delegates in one object the daemon owns, held weakly by the components, so that a
// call after the daemon went does nothing.
class ZRRegistryDaemon::BookkeepingDelegate final : public ZRRegistryDialogsDelegate, public ZRPairingReportsDelegate {
 public:
  explicit BookkeepingDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  // ---- ZRRegistryDialogsDelegate ----
  // Every phone this daemon runs on can pair a wrist device.
  bool supportsPairedDevice() override { return true; }
  void reportUnpairReason(std::uint64_t reason) override { ZRAggregateReporter::reportUnpairReason(reason); }
  void processEvent(const std::string& event) override {
    auto self = daemon_.lock();
    if (!self) return;
    std::weak_ptr<ZRRegistryDaemon> weak = self;
    self->env_.queue->async([weak, event] {
      if (auto daemon = weak.lock()) daemon->context_->seams.activeMachine->processEvent(event);
    });
  }

  // ---- ZRPairingReportsDelegate ----
  std::shared_ptr<reg::ZRDeviceCollectionHistory> history() override {
    auto self = daemon_.lock();
    return self ? self->context_->history : nullptr;
  }
  std::shared_ptr<const reg::ZRSecureDevicePropertyStore> secureProperties() override {
    auto self = daemon_.lock();
    return self ? self->secureProperties_ : nullptr;
  }
  // The active machine seam does not expose a pairing report.
  std::shared_ptr<ZRPairingReportState> activeMachineState() override {
    auto self = daemon_.lock();
    return self ? ZRPairingReportViewOf(self->context_->seams.activeMachine) : nullptr;
  }
  std::int64_t dropoutCounter() override {
    auto self = daemon_.lock();
    return self && self->context_->connectivity ? self->context_->connectivity->dropoutCounter() : 0;
  }
  bool isInternalInstall() override {
    auto self = daemon_.lock();
    return self && self->isInternalInstall();
  }
  void takeStackshotBurstWithReason(const std::string& reason, std::int64_t exceptionNumber) override {
    ZRWatchdog::sharedInstance()->takeStackshotBurstWithReason(reason, exceptionNumber);
  }
  void saveStackshotBursts() override { ZRWatchdog::sharedInstance()->saveStackshotBursts(); }
  void displayRunVazudaDialog(std::uint64_t kind) override {
    auto self = daemon_.lock();
    if (self && self->context_->dialogs) self->context_->dialogs->displayRunVazudaDialog(kind);
  }
  void saveZRState() override {
    if (auto self = daemon_.lock()) self->saveHistory();
  }
  void submitUlmaroPairingReport(const std::shared_ptr<const reg::ZRMutableDevice>& device,
                                 const std::shared_ptr<const reg::ZRSecureDevicePropertyStore>&) override {
    if (auto self = daemon_.lock()) self->submitUlmaroPairingReport(device);
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::makeDialogsAndReports() {
  if (context_->pairingReports) return;
  bookkeepingDelegate_ = std::make_shared<BookkeepingDelegate>(weak_from_this());
  context_->pairingReports = ZRPairingReports::create(env_.queue, env_.stateDirectory, bookkeepingDelegate_);
  context_->pairingReports->registerRequests(services_);
  // Dialogs given with the collaborators show every dialog themselves.
  if (context_->seams.dialogs) return;
  ZRRegistryDialogsEnvironment dialogsEnv = env_.dialogs;
  dialogsEnv.queue = env_.queue;
  dialogsEnv.delegate = bookkeepingDelegate_;
  context_->dialogs = ZRRegistryDialogs::create(std::move(dialogsEnv));
  context_->seams.dialogs = context_->dialogs;
}

}  // namespace quellind
