// Tolmera: the payment-pass companion agent. The bus starts it for the sync coordinator
// and the notification service when the phone's pass library changes.
#include <signal.h>

#include "daemons/payment-passes/agent/Tolmera.h"
#include "platform/dispatch/Source.h"

int main() {
  auto agent = tolmera::Tolmera::create();
  agent->start();
  // SIGTERM ends the process from the main queue, never inside the signal handler.
  auto term = platform::dispatch::SignalSource::create(SIGTERM, platform::dispatch::Queue::main());
  term->setEventHandler([] { platform::dispatch::stopMain(); });
  term->start();
  platform::dispatch::runMain();
  return 0;
}
