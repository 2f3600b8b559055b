// Tolmera: the payment-pass companion agent. The bus starts it for the sync coordinator
// and the notification service when the phone's pass library changes.
#include <signal.h>

#include "daemons/payment-passes/agent/Tolmera.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/passes/ZQBUserNotification.h"

int main() {
  auto agent = tolmera::Tolmera::create();
  agent->start();
  // SIGTERM ends the process from the main queue, never inside the signal handler.
  auto term = platform::dispatch::SignalSource::create(SIGTERM, platform::dispatch::Queue::main());
  term->setEventHandler([] { platform::dispatch::stopMain(); });
  term->start();
  platform::dispatch::runMain();
  // The agent's alerts go with it.
  platform::passes::ZQBDismissUserNotifications();
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return 0;
}
