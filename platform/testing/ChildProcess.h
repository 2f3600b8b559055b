// A helper process for tests and the demo: the link service, the simulator. It is
// started with the caller's environment (device root, bus address), and start() returns
// once the process has printed its "ready" line on stdout (or gave up, ended, or the
// time-out passed). The process is sent SIGTERM and waited for on stop() and on
// destruction, so no test leaves one behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // arguments[0] is the executable's path.
  bool start(std::vector<std::string> arguments, double timeoutSeconds = 30.0);
  // SIGTERM, then waits; the exit status, or -1 when it did not exit normally.
  int stop();
  // Waits for the process to end by itself; the exit status, or -1.
  int wait();

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The "ready ..." line, without its newline.
  const std::string& readyLine() const { return readyLine_; }
  // The value of "key=value" in the ready line; empty when absent.
  std::string readyField(const std::string& key) const;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string readyLine_;
};

// The process running `executable` that was started on this process's private bus (its
// bus address is ours), for instance by activation; -1 when there is none.
pid_t findProcessOnThisBus(const std::string& executable);

// True once the process `pid` has ended: it is gone, or it is a zombie whose parent has not
// reaped it yet. A service the bus started is another's child, and once its parent left it
// the init process reaps it when it gets round to it (seconds later on some machines); a
// signal of 0 still reaches such a zombie.
bool processHasEnded(pid_t pid);

// A line of a process's /proc status ("VmRSS", "Threads") as its number; 0 when unknown.
long processStatus(pid_t pid, const std::string& key);

// What a shell command prints on stdout (a tool's answer), once it has ended; empty when
// it cannot be started.
std::string commandOutput(const std::string& command);

// Waiting for another side to block. A test that shows a call waits for something (a lock
// the test's thread holds, an answer the test holds back) lets the caller run until the
// kernel reports it asleep, rather than granting it a fixed time that a loaded machine may
// not honour and an idle one wastes. What it sleeps on is not known: the test arranges that
// the wait it means is the caller's first. One that has ended counts as asleep, as it will
// not run again. Both are false when `limitSeconds` passed first.

// The kernel's identifier of the calling thread, as waitUntilThreadSleeps takes it.
pid_t currentThreadId();
// Until the thread `thread` of this process sleeps (on a lock, a wait, a sleep) or has ended.
bool waitUntilThreadSleeps(pid_t thread, double limitSeconds);
// Until every thread of the process `pid` sleeps at once (it waits for something from outside)
// or the process has ended.
bool waitUntilProcessSleeps(pid_t pid, double limitSeconds);

}  // namespace platform::testing
