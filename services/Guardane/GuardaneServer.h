// Guardane's process: the vended sheets, one per accepted host connection.
//
// Contract:
// - A connection whose peer has no verified identity is refused.
// - Each accepted host gets its own session and view controller on the main queue; the
//   host's connection ending reports the host terminated to that controller.
#pragma once

#include <map>
#include <memory>

#include "platform/healthui/SMPrivacySheets.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/ui/viewservice/UIViewService.h"
#include "services/Guardane/QMGuardaneViewController.h"
#include "services/Guardane/client/SMGuardaneService.h"

namespace guardane {

class GuardaneServer : public std::enable_shared_from_this<GuardaneServer>, public platform::ipc::ListenerDelegate {
 public:
  using Service = platform::ipc::Service<SMGuardaneRemoteViewControllerInterface>;
  // What the sheets work with beside the bus: the store the user's choices are written to.
  struct Environment {
    std::shared_ptr<platform::healthui::SMAuthorizationStore> authorizationStore;
    // The health service's store.
    static Environment production();
  };
  explicit GuardaneServer(Environment environment) : store_(std::move(environment.authorizationStore)) {}
  bool shouldAcceptNewConnection(platform::ipc::Listener&, const std::shared_ptr<platform::ipc::Connection>& connection) override;
  // The service of one host's sheet (main-queue objects; the handlers hop there).
  static std::shared_ptr<Service> makeService(std::weak_ptr<platform::ui::UIViewServiceSession> session,
                                              std::weak_ptr<QMGuardaneViewController> controller);

 private:
  std::shared_ptr<platform::healthui::SMAuthorizationStore> store_;
  platform::ui::UIViewServiceSessions sessions_;
};

}  // namespace guardane
