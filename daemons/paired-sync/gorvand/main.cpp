// gorvand: the paired sync coordinator. Builds its components, then runs the main queue.
#include "daemons/paired-sync/gorvand/PSDaemon.h"
#include "platform/base/Files.h"
#include "platform/dispatch/Queue.h"
#include "platform/launch/Daemon.h"
#include "platform/log/Log.h"

int main() {
  const auto& log = platform::log::Logger::get("com.orvek.pairedsync", "daemon");
  log.log("gorvand starting");
  platform::launch::DaemonSpec spec;
  spec.name = "gorvand";
  spec.log = &log;
  // One gorvand per device root, before any of its files is read: a second one (on another
  // bus, where its names are free) would resume the first one's session beside it and
  // write the same resume context and sync state. The lock lasts as long as the process.
  spec.stateFolder = platform::files::devicePath(gorvand::kStateDirectory);
  // The daemon defers a SIGTERM while a session needs it, and relaunches through its
  // keep-alive file: its own handler decides.
  spec.termination = platform::launch::TerminationPolicy::Custom;
  // Every name is owned at once, before anything waits: the bus starts this process for
  // any of them through the first, and hands each its waiting requests once it is owned.
  // A name another process holds means another gorvand serves this bus: this one ends
  // before it reads or writes anything. (The sync state store owns its own name as the
  // start makes it.)
  spec.busNames = {gorvand::kToolServiceName, gorvand::kClientServiceName, gorvand::kProgressServiceName};
  // The start waits on the main thread until the registry names the storage location:
  // the services decide on their peers on a queue of their own, which the daemon resumes
  // once it is their delegate.
  auto listenerQueue = platform::dispatch::Queue::serial("com.orvek.gorvand.listeners", platform::dispatch::QoS::Default,
                                                         nullptr, platform::dispatch::InitialState::Suspended);
  spec.listenerQueue = listenerQueue;
  auto environment = gorvand::PSDaemon::Environment::production();
  std::shared_ptr<gorvand::PSDaemon> daemon;
  spec.onTermination = [&] {
    if (daemon) daemon->sigTermHandler();
  };
  spec.start = [&](platform::launch::DaemonContext& context) {
    daemon = gorvand::PSDaemon::create(std::move(environment),
                                       {context.listener(gorvand::kToolServiceName),
                                        context.listener(gorvand::kClientServiceName),
                                        context.listener(gorvand::kProgressServiceName), listenerQueue});
    return 0;
  };
  return platform::launch::runDaemon(std::move(spec));
}
