// cubrand: the phone's voicemail daemon. It serves the voicemail clients (the telephone
// application's voicemail tab and the voicemail notification) over kVMServiceName, keeps
// the voicemail store in step with the carrier's mailbox through the voicemail service,
// and turns telephonyd's notifications into calls on it. The bus starts it when a client
// looks its service up, and the notification service when one of its events is posted.
#include "daemons/voicemail/VMDaemon.h"
#include "daemons/voicemail/VMDaemonLog.h"
#include "platform/launch/Daemon.h"
#include "platform/telephony/VMServerHLN.h"

int main() {
  namespace tel = platform::telephony;
  cubrand::VMDaemonLog().log("cubrand launched");
  platform::launch::DaemonSpec spec;
  spec.name = "cubrand";
  spec.log = &cubrand::VMDaemonLog();
  // The store is on disk after each change; nothing is left to save at SIGTERM.
  spec.termination = platform::launch::TerminationPolicy::ExitAtOnce;
  spec.busNames = {tel::kVMServiceName};
  std::shared_ptr<tel::VMVoicemailService> service;
  std::shared_ptr<cubrand::VMDaemon> daemon;
  spec.start = [&](platform::launch::DaemonContext& context) {
    auto environment = cubrand::VMDaemon::Environment::production();
    service = environment.service;
    daemon = cubrand::VMDaemon::create(context.listener(tel::kVMServiceName), std::move(environment));
    if (auto started = daemon->start(); !started) return 1;
    return 0;
  };
  spec.readinessLine = [] { return std::string("ready"); };
  spec.stop = [&] {
    cubrand::VMDaemonLog().log("cubrand run loop returned, exiting...");
    daemon.reset();
    if (service) service->stop();
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}
