// A tiny daemon on the runner, for its policy tests:
//   launch_runner_test_daemon defer|exit|custom[-waits] STATE_FOLDER [BUS_NAME]
// With "-waits" its start writes "starting" and then waits for ever, as a start waiting
// for a peer that never comes does.
// Its start writes STATE_FOLDER/started (its process identifier) and its readiness line is
// "ready". It reads one command per line on stdin, on the main queue, and answers each on
// stdout:
//   hold    -> "held"      takes a work transaction
//   release -> "released"  ends it
//   status  -> "running"
//   quit    ->             stops the main queue
//   wedge   -> "wedged"    makes its exit handlers block for ever (a teardown that hangs)
// It writes "terminating" as a SIGTERM or a SIGQUIT (answered as SIGTERM is) comes and
// "stopped" from its stop.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/launch/Daemon.h"
#include "platform/launch/Transaction.h"

using namespace platform;

namespace {
void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string policy = argv[1];
  const bool startWaits = policy.ends_with("-waits");
  if (startWaits) policy.resize(policy.size() - std::string("-waits").size());
  launch::DaemonSpec spec;
  spec.name = "launch_runner_test_daemon";
  spec.stateFolder = argv[2];
  if (argc > 3) spec.busNames = {argv[3]};
  spec.termination = policy == "exit"     ? launch::TerminationPolicy::ExitAtOnce
                     : policy == "custom" ? launch::TerminationPolicy::Custom
                                          : launch::TerminationPolicy::DeferWhileWorkTransactions;
  spec.alsoTerminatingSignals = {SIGQUIT};
  spec.onTermination = [] { say("terminating"); };
  spec.readinessLine = [] { return std::string("ready"); };

  std::shared_ptr<launch::Transaction> transaction;
  std::shared_ptr<dispatch::ReadSource> input;
  std::string pending;
  spec.start = [&](launch::DaemonContext&) {
    std::ofstream(std::string(argv[2]) + "/started") << getpid() << "\n";
    if (startWaits) {
      say("starting");
      for (;;) ::pause();
    }
    input = dispatch::ReadSource::create(0, dispatch::Queue::main());
    input->setEventHandler([&] {
      char buffer[256];
      ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n <= 0) {
        input->cancel();
        return;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        const std::string command = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (command == "hold") {
          transaction = launch::createTransaction("runner-test");
          say("held");
        } else if (command == "release") {
          transaction.reset();
          say("released");
        } else if (command == "status") {
          say("running");
        } else if (command == "wedge") {
          std::atexit([] {
            for (;;) ::pause();
          });
          say("wedged");
        } else if (command == "quit") {
          dispatch::stopMain();
        }
      }
    });
    input->start();
    return 0;
  };
  spec.stop = [&] {
    input->cancel();
    say("stopped");
    return 0;
  };
  return launch::runDaemon(std::move(spec));
}
