#include "platform/launch/Daemon.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/base/instance/SingleInstance.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/Transaction.h"
#include "platform/log/Log.h"

namespace platform::launch {

std::shared_ptr<ipc::Listener> DaemonContext::listener(const std::string& busName) const {
  for (const auto& [name, listener] : listeners) {
    if (name == busName) return listener;
  }
  return nullptr;
}

namespace {

// Main queue only.
struct Termination {
  bool asked = false;
};

void stopWhenNoWork(const std::shared_ptr<Termination>& termination) {
  if (!termination->asked || liveWorkTransactionCount() > 0) return;
  dispatch::stopMain();
}

// Once the daemon has decided to end, what is left (its objects' destructors, the exit
// handlers) must not keep it alive: a worker left inside a block past the exit may hold a
// lock that teardown needs, and a daemon that never ends keeps its bus name and its clients'
// next start waiting. Past the limit the process ends with the status it already has.
constexpr auto kTeardownLimit = std::chrono::seconds(10);

void endWithinTeardownLimit(const std::string& name, int status) {
  std::thread([name, status] {
    std::this_thread::sleep_for(kTeardownLimit);
    std::fprintf(stderr, "%s: teardown did not end within %lld s; exiting with status %d\n", name.c_str(),
                 static_cast<long long>(kTeardownLimit.count()), status);
    std::fflush(stderr);
    std::_Exit(status);
  }).detach();
}

}  // namespace

int runDaemon(DaemonSpec spec) {
  const log::Logger& log = spec.log ? *spec.log : log::Logger::get("platform.launch", "daemon");
  if (spec.stateFolder) files::holdStateFolderOrExit(spec.name, *spec.stateFolder, log);

  auto mainQueue = dispatch::Queue::main();
  // The transactions' own handler goes in first, so that the first transaction taken later
  // does not take the signal away from the source below.
  installTerminationHandler();
  auto termination = std::make_shared<Termination>();
  auto terminate = [&spec, &log, mainQueue, termination] {
    if (spec.onTermination) spec.onTermination();
    switch (spec.termination) {
      case TerminationPolicy::ExitAtOnce:
        std::_Exit(0);
      case TerminationPolicy::Custom:
        return;
      case TerminationPolicy::DeferWhileWorkTransactions:
        break;
    }
    if (termination->asked) return;
    termination->asked = true;
    if (liveWorkTransactionCount() > 0) {
      // Named, so that a daemon that outlives its grace period says what held it.
      std::string names;
      for (const auto& name : liveTransactionNames()) names += (names.empty() ? "" : ", ") + name;
      log.log("SIGTERM waits for the work transactions: %{public}@ (live: %{public}@)",
              std::to_string(liveWorkTransactionCount()), names);
      setWorkTransactionsEndedHandler([mainQueue, termination] {
        mainQueue->async([termination] { stopWhenNoWork(termination); });
      });
    }
    stopWhenNoWork(termination);
  };
  std::vector<std::shared_ptr<dispatch::SignalSource>> terms;
  std::vector<int> signals{SIGTERM};
  signals.insert(signals.end(), spec.alsoTerminatingSignals.begin(), spec.alsoTerminatingSignals.end());
  for (int signal : signals) {
    auto term = dispatch::SignalSource::create(signal, mainQueue);
    term->setEventHandler(terminate);
    term->start();
    terms.push_back(std::move(term));
  }
  std::shared_ptr<dispatch::SignalSource> dump;
  if (spec.stateDump && spec.stateDumpSignal != 0) {
    dump = dispatch::SignalSource::create(spec.stateDumpSignal, mainQueue);
    dump->setEventHandler([&spec] { spec.stateDump(); });
    dump->start();
  }

  DaemonContext context;
  for (const auto& busName : spec.busNames) {
    auto listener = ipc::Listener::create(busName);
    listener->setQueue(spec.listenerQueue ? spec.listenerQueue : mainQueue);
    if (auto owned = listener->resumeOwningName(); !owned.ok()) {
      log.error("%{public}@ cannot own the name %{public}@ (%{public}@): another %{public}@ serves this bus; exiting",
                spec.name, busName, owned.error().description(), spec.name);
      // Nothing of the daemon has run yet; its exit handlers would only tear down statics.
      std::_Exit(EXIT_FAILURE);
    }
    context.listeners.emplace_back(busName, std::move(listener));
  }

  auto finish = [&](int status) {
    for (const auto& term : terms) term->cancel();
    if (dump) dump->cancel();
    setWorkTransactionsEndedHandler(nullptr);
    // No worker may run a block while the exit handlers destroy the statics it uses.
    dispatch::endWorkBeforeExit();
    endWithinTeardownLimit(spec.name, status);
    return status;
  };
  if (spec.start) {
    // A start may wait on the main thread (for a peer that names the daemon's storage), and
    // the main queue that answers the signals above runs only after it: a signal that comes
    // meanwhile is answered here. The daemon has served nothing yet, so with no work under
    // way it ends at once; work taken during the start is left to the policy above, which
    // answers the same signal once the main queue runs.
    auto starting = std::make_shared<std::atomic<bool>>(true);
    auto startSignals = dispatch::Queue::serial("com.orvek.launch.start-signals");
    std::vector<std::shared_ptr<dispatch::SignalSource>> duringStart;
    for (int signal : signals) {
      auto source = dispatch::SignalSource::create(signal, startSignals);
      source->setEventHandler([&log, name = spec.name, signal, starting] {
        if (!starting->load() || liveWorkTransactionCount() > 0) return;
        log.log("%{public}@ got signal %{public}@ during its start, before it served anything: ending", name,
                std::to_string(signal));
        std::_Exit(0);
      });
      source->start();
      duringStart.push_back(std::move(source));
    }
    const int status = spec.start(context);
    starting->store(false);
    for (const auto& source : duringStart) source->cancel();
    if (status != 0) return finish(status);
  }
  if (spec.readinessLine) {
    mainQueue->async([&spec] {
      const std::string line = spec.readinessLine();
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    });
  }
  dispatch::runMain();
  const int status = spec.stop ? spec.stop() : 0;
  return finish(status);
}

}  // namespace platform::launch
