// Dispensa's process: one share sheet per host connection, vended into the host's window.
//
// Contract:
// - A host without a verified identity is refused; each host hands its items once.
// - The chosen documents are saved through health-service in one write; the host hears
//   didCompleteRequest once the sheet is done.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "extensions/Dispensa/SMShareExtensionViewController.h"
#include "extensions/Dispensa/client/SMShareExtensionService.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/ui/viewservice/UIViewService.h"

namespace dispensa {

// Turns a host's item dictionaries into share items; nothing for one that does not read.
std::optional<SMShareItem> SMShareItemFromDictionary(const platform::Dictionary& item);

class DispensaServer : public std::enable_shared_from_this<DispensaServer>, public platform::ipc::ListenerDelegate {
 public:
  using Service = platform::ipc::Service<SMShareExtensionInterface>;
  explicit DispensaServer(SMShareExtensionViewController::Save save) : save_(std::move(save)) {}
  bool shouldAcceptNewConnection(platform::ipc::Listener&, const std::shared_ptr<platform::ipc::Connection>& connection) override;
  // `open` makes the sheet for the items (main queue).
  static std::shared_ptr<Service> makeService(std::weak_ptr<platform::ui::UIViewServiceSession> session,
                                              std::function<void(std::vector<SMShareItem>)> open);

 private:
  SMShareExtensionViewController::Save save_;
  platform::ui::UIViewServiceSessions sessions_;
};

}  // namespace dispensa
