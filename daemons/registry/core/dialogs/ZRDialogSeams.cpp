#include "daemons/registry/core/dialogs/ZRDialogSeams.h"

#include <atomic>
#include <utility>

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

namespace {

class SystemShownDialog final : public ZRShownDialog {
 public:
  void cancel() override { cancelled_->store(true, std::memory_order_release); }
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

class SystemDialogPresenter final : public ZRDialogPresenter {
 public:
  Creation createDialog(const platform::alerts::AlertRequest& request, ZRDialogResponseHandler handler) override {
    auto dialog = std::make_shared<SystemShownDialog>();
    auto queue = platform::dispatch::Queue::serial("com.orvek.quellind.dialog");
    queue->async([request, handler = std::move(handler), cancelled = dialog->cancelled_] {
      auto response = platform::alerts::displayAlert(request);
      if (cancelled->load(std::memory_order_acquire) || !handler) return;
      handler(response == platform::alerts::AlertResponse::DefaultButton ? ZRDialogResponseDefault
                                                                        : ZRDialogResponseAlternate);
    });
    return Creation{dialog, 0};
  }
};

class LoggingApplicationLauncher final : public ZRApplicationLauncher {
 public:
  void openApplication(const std::string& bundleIdentifier, const std::string& payloadURL, bool sensitiveURL) override {
    ZRDaemonLog().log("Opening application %{public}@ with payload URL %{public}@ (sensitive %@)", bundleIdentifier,
                      payloadURL, sensitiveURL);
  }
};

}  // namespace

std::shared_ptr<ZRDialogPresenter> ZRSystemDialogPresenter() { return std::make_shared<SystemDialogPresenter>(); }

std::shared_ptr<ZRApplicationLauncher> ZRLoggingApplicationLauncher() {
  return std::make_shared<LoggingApplicationLauncher>();
}

}  // namespace quellind
