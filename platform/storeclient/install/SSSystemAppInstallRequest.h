// The store service's install of a system application (one that ships with the phone and
// can be missing from it, as the activity app is until a wrist device pairs), and its
// named service "com.orvek.storeservice" (tools/store-service, started on demand).
//
//   auto request = SSSystemAppInstallRequest::create("com.orvek.Fitness");
//   request->startWithErrorHandler([](std::optional<Error> error) { ... });
//
// Contract:
// - An install is answered once it is done: no error when the app is installed (also when
//   it already was: the service installs an app once), else why not. The handler runs once,
//   on a queue of the request's own, whatever the service does (a silent service or one
//   that goes away ends it with an error after the time limit).
// - The service installs only the system apps of its catalogue (the property list
//   kSSSystemAppsCatalogPath of the phone's system image: {bundle identifier: executable});
//   any other identifier is refused.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Service.h"

namespace platform::storeclient {

inline constexpr const char* kSSStoreServiceName = "com.orvek.storeservice";
inline constexpr const char* kSSStoreSettingsDomain = "com.orvek.storeservice";
inline constexpr const char* kSSSystemAppsCatalogPath = "/System/Library/StoreServices/SystemApps.plist";
inline constexpr const char* kSSStoreServiceErrorDomain = "com.orvek.storeservice";
enum SSStoreServiceErrorCode : std::int64_t {
  kSSErrorConfigured = 1,  // the "InstallError" or "PurchaseError" setting made it fail
  kSSErrorUnknownApp = 2,  // not a system app of the catalogue, or no item of the store's
  kSSErrorInstallFailed = 3,
};

struct SSStoreServiceInterface {
  static constexpr const char* kInterfaceName = "com.orvek.storeservice.SSStoreService";
  // (bundle identifier) -> (error or none, whether this request installed it; false when
  // it was installed already)
  static constexpr ipc::Method<ipc::ErrorFirst<bool>, std::string> kInstallSystemApp{"installSystemApp"};
  // (store item identifier) -> (error or none, whether this purchase installed or updated
  // the item's app; false when the phone had the store's version already)
  static constexpr ipc::Method<ipc::ErrorFirst<bool>, std::int64_t> kPurchaseItem{"purchaseItem"};
  static constexpr auto kMethods = std::tuple(kInstallSystemApp, kPurchaseItem);
};

// A connection of its own to the store service, answered on `queue`, and its client. An
// install copies an app, so calls wait long enough for a loaded phone.
struct SSStoreServiceLink {
  std::shared_ptr<ipc::Connection> connection;
  ipc::Client<SSStoreServiceInterface> client;
};
SSStoreServiceLink SSConnectToStoreService(const std::shared_ptr<dispatch::Queue>& queue);

class SSSystemAppInstallRequest : public std::enable_shared_from_this<SSSystemAppInstallRequest> {
 public:
  static std::shared_ptr<SSSystemAppInstallRequest> create(std::string bundleIdentifier);
  ~SSSystemAppInstallRequest();
  const std::string& bundleIdentifier() const { return bundleIdentifier_; }
  void startWithErrorHandler(std::function<void(std::optional<Error>)> handler);

  struct Private {};
  SSSystemAppInstallRequest(Private, std::string bundleIdentifier);

 private:
  std::string bundleIdentifier_;
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<SSStoreServiceInterface> client_;
};

}  // namespace platform::storeclient
