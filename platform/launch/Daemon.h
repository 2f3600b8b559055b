// One way to run a daemon's process.
//
//   int main() {
//     auto environment = Environment::production();
//     platform::launch::DaemonSpec spec;
//     spec.name = "quivard";
//     spec.start = [&](platform::launch::DaemonContext&) { ...; return 0; };
//     return platform::launch::runDaemon(std::move(spec));
//   }
//
// In order, runDaemon:
// 1. holds the state folder (when given) for a single instance: a second process over the
//    same device root logs why and ends with EXIT_FAILURE before anything else of it runs;
// 2. takes SIGTERM on the main queue as the policy says (a signal from here on is answered,
//    never taken with its default action), and the state dump's signal when there is a dump;
// 3. owns the bus names, in their order, on the main queue: a name another process holds
//    means another instance serves this bus, and this one ends with EXIT_FAILURE before
//    its start runs; the start finds the listeners in the context to give them delegates;
// 4. calls start on the main thread; a status other than 0 ends the process with it, after
//    the workers' blocks end;
// 5. writes the readiness line (when there is one) on stdout from the first block of the
//    main queue after what the start queued there, then runs the main queue;
// 6. once the main queue stops, calls stop, whose status (0 without one) main returns,
//    after the workers' blocks end.
//
// SIGTERM policies:
// - DeferWhileWorkTransactions (the default): the main queue stops once no work
//   transaction (platform/launch/Transaction.h) lives: at once when none does, or when the
//   last of them ends. Keep-alive transactions defer nothing.
// - ExitAtOnce: the process ends with status 0 at once, running neither stop nor exit
//   handlers: for daemons with nothing left to save.
// - Custom: onTermination decides, on the main queue, at each SIGTERM.
// Under every policy onTermination, when set, runs on the main queue as the signal comes
// (before the main queue stops or the process ends), for the daemon's own log line.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::log {
class Logger;
}
namespace platform::ipc {
class Listener;
}
namespace platform::dispatch {
class Queue;
}

namespace platform::launch {

enum class TerminationPolicy { DeferWhileWorkTransactions, ExitAtOnce, Custom };

// What start is handed: the listeners of the bus names owned for it.
class DaemonContext {
 public:
  // The listener of one of the spec's bus names (nullptr for any other name).
  std::shared_ptr<ipc::Listener> listener(const std::string& busName) const;

  std::vector<std::pair<std::string, std::shared_ptr<ipc::Listener>>> listeners;
};

struct DaemonSpec {
  // The daemon's name in the runner's log lines ("Another <name> serves ...").
  std::string name;
  // Where the runner logs; none: the runner's own logger.
  const log::Logger* log = nullptr;
  // Held for the life of the process, for a single instance per device root.
  std::optional<std::filesystem::path> stateFolder;
  // Owned before start runs, in this order.
  std::vector<std::string> busNames;
  // Where their listeners decide on new peers; none: the main queue. A daemon whose start
  // waits on the main thread names a queue made suspended, and resumes it once the start
  // gave the listeners their delegates: peers are then neither refused for want of a
  // delegate nor kept waiting for the start.
  std::shared_ptr<dispatch::Queue> listenerQueue;
  TerminationPolicy termination = TerminationPolicy::DeferWhileWorkTransactions;
  // Further signals answered as SIGTERM is, by the same policy and onTermination (SIGQUIT
  // for a daemon that ends on both).
  std::vector<int> alsoTerminatingSignals;
  std::function<void()> onTermination;
  // Written on stdout, and flushed, once the daemon started; empty: no line.
  std::function<std::string()> readinessLine;
  // The state dump: a handler of this signal on the main queue; none without a dump.
  int stateDumpSignal = 0;
  std::function<void()> stateDump;
  std::function<int(DaemonContext&)> start;
  std::function<int()> stop;
};

// The process's main: returns main's status.
int runDaemon(DaemonSpec spec);

}  // namespace platform::launch
