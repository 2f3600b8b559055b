// The install of one phone app from the store on the user's behalf: whether it is on the
// phone and at which version, whether this store offers it, its lookup and free purchase,
// and the phone's catalogue registering it. The partner app's page in the set-up and its
// row in My Watch both use it.
//
// Contract:
// - Observers are held weakly and hear everything on the main queue, in the order they were
//   added: didInitiatePurchase once the lookup found the one item; didBeginInstallation
//   (true once the purchase went through; false when it failed or the lookup found no
//   single item); didCompleteInstallation(true) once the catalogue registers the app as a
//   whole app (not a placeholder), whenever that comes after startInstalling();
//   appIsAvailableStateDidChange (1 available, 2 not) for a check's first result and each
//   changed one.
// - isAvailableInStore() starts a check and answers at once: 0 while none has finished,
//   else 1 or 2 from the last. A check counts the app available when the lookup answers
//   exactly one item. Without a store identifier nothing is looked up: installing only
//   logs, a check answers false and stores nothing.
// - Failures are logged and reported only as these booleans; nothing is retried.
// - Used from the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notify/Notify.h"
#include "platform/storeclient/install/SSPurchaseRequest.h"

namespace vazuda {

class TRVAppInstallationDelegate {
 public:
  virtual ~TRVAppInstallationDelegate() = default;
  virtual void didInitiatePurchase() = 0;
  virtual void didBeginInstallationWithSuccess(bool success) = 0;
  virtual void didCompleteInstallationWithSuccess(bool success) = 0;
  virtual void appIsAvailableStateDidChange(std::uint64_t state) = 0;
};

class TRVAppInstallationController : public platform::storeclient::SSPurchaseRequestDelegate,
                                     public std::enable_shared_from_this<TRVAppInstallationController> {
 public:
  static std::shared_ptr<TRVAppInstallationController> create(std::string bundleID, std::optional<std::int64_t> storeID);
  ~TRVAppInstallationController() override;

  void addObserver(std::weak_ptr<TRVAppInstallationDelegate> observer);
  void removeObserver(const TRVAppInstallationDelegate* observer);

  const std::string& bundleIdentifier() const { return bundleID_; }
  std::optional<std::int64_t> storeIdentifier() const { return storeID_; }
  bool isInstalled() const;
  // The installed app's short version; empty when it is not installed.
  std::string versionString() const;

  void startInstalling();
  // The store client every purchase goes through from now on (an app made with one hands it
  // here while it lives); none: each purchase connects to the service on the bus.
  static void useStoreClient(std::optional<platform::ipc::Client<platform::storeclient::SSStoreServiceInterface>> client);
  std::uint64_t isAvailableInStore();
  void checkAvailabilityInStore(std::function<void(bool available)> completion);

  void purchaseDidSucceed(platform::storeclient::SSPurchaseRequest& request,
                          const platform::storeclient::SSPurchase& purchase) override;
  void purchaseDidFail(platform::storeclient::SSPurchaseRequest& request, const platform::storeclient::SSPurchase& purchase,
                       const platform::Error& error) override;

  struct Private {};
  TRVAppInstallationController(Private, std::string bundleID, std::optional<std::int64_t> storeID);

 private:
  void tell(std::function<void(TRVAppInstallationDelegate&)> call);
  void subscribeToRegistrations();
  void unsubscribe();
  void applicationRegistered();
  void setAvailableInStoreResult(bool available);

  std::string bundleID_;
  std::optional<std::int64_t> storeID_;
  std::vector<std::weak_ptr<TRVAppInstallationDelegate>> observers_;
  bool availableInStoreResult_ = false;
  bool needsAvailableInStoreCheck_ = true;
  platform::notify::Token registrations_ = 0;
  bool subscribed_ = false;
  // The registration of the app when the install started: a later one is the install's.
  std::optional<std::uint64_t> sequenceAtStart_;
  std::shared_ptr<platform::storeclient::SSPurchaseRequest> purchase_;
};

}  // namespace vazuda
