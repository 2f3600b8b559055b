// store-service's server: the install of the phone's system apps (SSSystemAppInstallRequest.h)
// and the purchase of the store's items (SSPurchaseRequest.h).
//
// Contract:
// - Installs run one at a time on the server's queue, so two requests for one app install it
//   once; an app already installed is answered at once (false: nothing installed).
// - A purchase installs the app of an item of the store's catalogue (SSLookupRequest.h; the
//   item's "version", "1.0" when it names none): the phone's catalogue registers it as a user
//   app, so its listeners hear of it. The same version already installed installs nothing
//   (false); another version is installed over it. An item that names no safe bundle
//   identifier is refused.
// - Every request and every install is kept as a line of
//   "/var/mobile/Library/StoreServices/requests.txt" and "installs.txt".
// - Device settings of "com.orvek.storeservice": "InstallError" (a text: installs fail
//   with it), "InstallDelay" (seconds before an install runs), "InstallSilent" (yes:
//   requests are never answered), "PurchaseError" and "PurchaseDelay" (the same for
//   purchases). Every purchase is a line of "purchases.txt", every install it makes one of
//   "installs.txt".
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/ipc/Listener.h"
#include "platform/storeclient/install/SSSystemAppInstallRequest.h"

namespace storeservice {

class StoreServer : public platform::ipc::ListenerDelegate, public std::enable_shared_from_this<StoreServer> {
 public:
  using Service = platform::ipc::Service<platform::storeclient::SSStoreServiceInterface>;
  StoreServer();
  static std::shared_ptr<Service> makeService(std::weak_ptr<StoreServer> server);
  bool shouldAcceptNewConnection(platform::ipc::Listener&, const std::shared_ptr<platform::ipc::Connection>& connection) override;

 private:
  void install(platform::ipc::RequestFor<platform::storeclient::SSStoreServiceInterface::kInstallSystemApp> request,
               const std::string& identifier);
  void purchase(platform::ipc::RequestFor<platform::storeclient::SSStoreServiceInterface::kPurchaseItem> request,
                std::int64_t item);
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::mutex keptMutex_;
  std::vector<std::shared_ptr<void>> kept_;
};

}  // namespace storeservice
