// Stallara's process: one store page per host connection, vended into the host's window.
//
// Contract:
// - A host without a verified identity is refused.
// - The page's requests reach its host one way; the page goes with its connection.
#pragma once

#include <memory>

#include "extensions/Stallara/StallaraStorePage.h"
#include "extensions/Stallara/client/StallaraService.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/ui/viewservice/UIViewService.h"

namespace stallara {

class StallaraServer : public platform::ipc::ListenerDelegate {
 public:
  using Service = platform::ipc::Service<StoreRemoteViewInterface>;
  bool shouldAcceptNewConnection(platform::ipc::Listener&, const std::shared_ptr<platform::ipc::Connection>& connection) override;
  // The methods of one connection, bound to its session and page (main queue).
  static std::shared_ptr<Service> makeService(std::weak_ptr<platform::ui::UIViewServiceSession> session,
                                              std::weak_ptr<StallaraStorePage> page);

 private:
  platform::ui::UIViewServiceSessions sessions_;
};

}  // namespace stallara
