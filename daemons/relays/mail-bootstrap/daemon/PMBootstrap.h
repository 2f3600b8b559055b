// postarnd's work: keeps the phone's mail application running whenever the wrist device's
// mail traffic needs it. The link service wakes the six mail services' wake names when a
// message of theirs waits (platform/messaging/wake/RVXWake.h); the bus starts postarnd for
// them.
//
// Contract:
// - Everything runs on the one serial queue handed in: the launch check, every event of
//   the listeners' connections and the termination. The launch check blocks that queue
//   for up to the launch wait; events that come meanwhile wait behind it.
// - launchCheck() opens the mail application suspended when it does not run, and waits
//   at most the launch wait for the answer; an answer that comes later is still logged.
//   A failed launch is logged and not retried until the next event.
// - start() runs a launch check before any listener exists, then takes the six wake
//   names, in order; a name it cannot take fails start() (the names before it stay).
// - Any request on a listener's connection runs a launch check (its content is not read).
//   A peer that goes away ends the process through `exit` with status 0: the daemon does
//   not outlive its first peer, and the end is no crash. terminate() runs a launch check
//   and ends the process with status 0.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/apps/RHVSystemService.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/messaging/wake/RVXWake.h"

namespace postarnd {

inline constexpr const char* kPMQueueLabel = "com.orvek.postarnd.hlnlisteners";
inline constexpr const char* kPMMailApplication = "com.orvek.lettrane";

// The mail services whose traffic needs the mail application, in the order their wake
// names are taken.
const std::vector<std::string>& PMMailServices();

class PMBootstrap : public platform::ipc::ListenerDelegate, public std::enable_shared_from_this<PMBootstrap> {
 public:
  using Exit = std::function<void(int status)>;
  static constexpr std::chrono::seconds kLaunchWait{10};

  // What the bootstrap works with.
  struct Environment {
    // Where the wakes, the checks and the termination run.
    std::shared_ptr<platform::dispatch::Queue> queue;
    // Launches the mail application and says whether it runs.
    std::shared_ptr<platform::apps::RHVSystemService> applications;
    // Ends the process once the mail application is launched at termination.
    Exit exit;
    std::chrono::milliseconds launchWait = kLaunchWait;
    // postarnd's own queue, the system's application service, and an exit without exit
    // handlers: nothing is left to save (log lines are written as they are made), and the
    // listeners and connections are not torn down one by one from inside their own queue.
    static Environment production();
  };
  static std::shared_ptr<PMBootstrap> create(Environment environment);

  // On the queue.
  [[nodiscard]] bool start();
  void launchCheck();
  void terminate();

  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

  using Service = platform::ipc::Service<platform::messaging::RVXWakeInterface>;
  // The service each connection gets; `check` runs on every request.
  static std::shared_ptr<Service> makeService(std::function<void()> check);

  struct Private {};
  PMBootstrap(Private, std::shared_ptr<platform::dispatch::Queue> queue,
              std::shared_ptr<platform::apps::RHVSystemService> applications, Exit exit,
              std::chrono::milliseconds launchWait);

 private:
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<platform::apps::RHVSystemService> applications_;
  Exit exit_;
  std::chrono::milliseconds launchWait_;
  std::vector<std::shared_ptr<platform::ipc::Listener>> listeners_;
  std::vector<std::shared_ptr<platform::ipc::Connection>> connections_;
};

}  // namespace postarnd
