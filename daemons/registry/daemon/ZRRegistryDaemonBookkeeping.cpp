// The registry daemon's dialogs and pairing reports.
#include "daemons/registry/daemon/ZRRegistryDaemon.h"
#include "daemons/registry/watchdog/ZRWatchdog.h"

namespace quellind {

// The daemon's own history save (not while saves are blocked), which the pairing reports
// ask for when an attempt ends; held weakly by the reports.
class ZRRegistryDaemon::BookkeepingDelegate final : public ZRPairingReportsDelegate {
 public:
  explicit BookkeepingDelegate(std::weak_ptr<ZRRegistryDaemon> daemon) : daemon_(std::move(daemon)) {}

  void saveZRState() override {
    if (auto self = daemon_.lock()) self->saveHistory();
  }

 private:
  std::weak_ptr<ZRRegistryDaemon> daemon_;
};

void ZRRegistryDaemon::makeDialogsAndReports() {
  if (components_.pairingReports) return;
  bookkeepingDelegate_ = std::make_shared<BookkeepingDelegate>(weak_from_this());
  components_.pairingReports =
      ZRPairingReports::create(context_, env_.stateDirectory, ZRWatchdog::sharedInstance(), bookkeepingDelegate_);
  components_.pairingReports->registerRequests(services_);
  // Dialogs given with the collaborators show every dialog themselves.
  if (context_->seams.dialogs) return;
  ZRRegistryDialogsEnvironment dialogsEnv = env_.dialogs;
  dialogsEnv.queue = env_.queue;
  dialogsEnv.context = context_;
  components_.dialogs = ZRRegistryDialogs::create(std::move(dialogsEnv));
  context_->seams.dialogs = components_.dialogs;
}

}  // namespace quellind
