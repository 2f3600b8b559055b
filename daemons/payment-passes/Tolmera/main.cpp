// Tolmera: the payment-pass companion agent. The bus starts it for the sync coordinator
// and the notification service when the phone's pass library changes.
#include <csignal>

#include "daemons/payment-passes/agent/Tolmera.h"
#include "platform/bundle/Localization.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Daemon.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/passes/ZQBUserNotification.h"

int main() {
  platform::launch::DaemonSpec spec;
  spec.name = "Tolmera";
  std::shared_ptr<tolmera::Tolmera> agent;
  platform::notify::Token localeChanges = platform::notify::kInvalidToken;
  spec.start = [&](platform::launch::DaemonContext&) {
    agent = tolmera::Tolmera::create(tolmera::Tolmera::Environment::production());
    agent->start();
    // Texts, bulletins and the cards' descriptions were made in the old language: the
    // agent ends (as it does when stopped, with status 0) and the bus starts it again when
    // it is next asked for.
    auto registered = platform::notify::registerDispatch(
        platform::bundle::kCurrentLocaleDidChangeNotification, platform::dispatch::Queue::main(),
        [](platform::notify::Token) {
          platform::log::Logger::get("com.orvek.Tolmera", "General").log("Notice: The locale changed; exiting");
          std::raise(SIGTERM);
        });
    if (registered.ok()) {
      localeChanges = registered.token;
    } else {
      platform::log::Logger::get("com.orvek.Tolmera", "General")
          .error("Error: Could not register for locale changes: %{public}s", platform::notify::statusCodeName(registered.status));
    }
    return 0;
  };
  spec.stop = [&localeChanges] {
    if (localeChanges != platform::notify::kInvalidToken) (void)platform::notify::cancel(localeChanges);
    // The agent's alerts go with it.
    platform::passes::ZQBDismissUserNotifications();
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}
