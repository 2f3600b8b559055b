// The store's extension for this app as a process of its own (Stallara on the bus): the
// remote side of a store page is the extension's vended view, over a connection of its own.
//
// Contract (main queue only):
// - The extension's factory connects and hands the remote view controller over once the
//   extension answered; nothing when it could not be started.
// - What the extension asks (the page's tab, a sub-page, the status bar's style) reaches the
//   remote view controller's delegate on the main queue; the extension's process ending
//   terminates the remote view controller, once.
// - The vended view fills the remote view controller's view and stays vended while its page
//   is out of sight; a controller that goes ends its connection.
#pragma once

#include <memory>
#include <string>

#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ui/RemoteUI.h"
#include "platform/ui/viewservice/UIViewService.h"
#include "extensions/Stallara/client/StallaraService.h"

namespace vazuda {

class TRVStoreRemoteViewController : public platform::ui::UIRemoteViewController {
 public:
  using Client = platform::ipc::Client<stallara::StoreRemoteViewInterface>;
  TRVStoreRemoteViewController(std::shared_ptr<platform::ipc::Connection> connection, Client client);
  ~TRVStoreRemoteViewController() override;
  std::string className() const override { return "TRVStoreRemoteViewController"; }
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  platform::ui::UIRemoteProcessViewController* vendedView() const { return vended_.get(); }
  // The extension's process ended.
  void extensionEnded(const platform::Error& error);

 private:
  std::shared_ptr<platform::ipc::Connection> connection_;
  std::shared_ptr<platform::ui::UIRemoteProcessViewController> vended_;
};

// The store extension reached on the bus by its service name.
std::shared_ptr<platform::ui::UIAppExtension> TRVMakeStoreProcessExtension(const std::string& identifier);

}  // namespace vazuda
