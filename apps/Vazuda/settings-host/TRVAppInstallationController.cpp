#include "apps/Vazuda/settings-host/TRVAppInstallationController.h"

#include <algorithm>
#include <mutex>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/dispatch/Queue.h"
#include "platform/storeclient/SSLookupRequest.h"

namespace vazuda {

namespace store = platform::storeclient;
namespace catalog = platform::appcatalog;
using platform::Value;

namespace {

using StoreClient = platform::ipc::Client<store::SSStoreServiceInterface>;

std::mutex storeClientMutex;
std::optional<StoreClient> storeClient;

std::optional<StoreClient> handedStoreClient() {
  std::lock_guard lock(storeClientMutex);
  return storeClient;
}

std::optional<catalog::LSApplicationProxy> installedApp(const std::string& bundleID) {
  auto proxy = catalog::LSApplicationCatalog::applicationProxyForIdentifier(bundleID);
  if (!proxy || proxy->isPlaceholder) return std::nullopt;
  return proxy;
}

// The lookup of one store item; the answer comes on a queue of the store client's.
void lookUp(std::int64_t storeID, store::SSLookupRequest::LookupBlock block) {
  store::SSLookupRequest request;
  request.setValueForRequestParameter(Value(platform::Array{Value(storeID)}), store::SSLookupParameterItemIdentifiers);
  request.startWithLookupBlock(std::move(block));
}

bool exactlyOneItem(const std::shared_ptr<store::SSLookupResponse>& response, const std::optional<platform::Error>& error) {
  return !error && response && response->allItems().size() == 1;
}

}  // namespace

std::shared_ptr<TRVAppInstallationController> TRVAppInstallationController::create(std::string bundleID,
                                                                                   std::optional<std::int64_t> storeID) {
  return std::make_shared<TRVAppInstallationController>(Private{}, std::move(bundleID), storeID);
}

TRVAppInstallationController::TRVAppInstallationController(Private, std::string bundleID, std::optional<std::int64_t> storeID)
    : bundleID_(std::move(bundleID)), storeID_(storeID) {}

TRVAppInstallationController::~TRVAppInstallationController() { unsubscribe(); }

void TRVAppInstallationController::addObserver(std::weak_ptr<TRVAppInstallationDelegate> observer) {
  removeObserver(observer.lock().get());
  observers_.push_back(std::move(observer));
}

void TRVAppInstallationController::removeObserver(const TRVAppInstallationDelegate* observer) {
  std::erase_if(observers_, [observer](const auto& weak) {
    auto locked = weak.lock();
    return !locked || locked.get() == observer;
  });
}

bool TRVAppInstallationController::isInstalled() const {
  if (bundleID_.empty()) {
    mgb_vazuda_log().error("isInstalled requires a bundleID");
    return false;
  }
  return installedApp(bundleID_).has_value();
}

std::string TRVAppInstallationController::versionString() const {
  if (bundleID_.empty()) {
    mgb_vazuda_log().error("versionString requires a bundleID");
    return {};
  }
  auto app = installedApp(bundleID_);
  return app ? app->infoDictionary.get("CFBundleShortVersionString").stringValue() : std::string();
}

void TRVAppInstallationController::tell(std::function<void(TRVAppInstallationDelegate&)> call) {
  std::weak_ptr<TRVAppInstallationController> weak = weak_from_this();
  platform::dispatch::Queue::main()->async([weak, call = std::move(call)] {
    auto self = weak.lock();
    if (!self) return;
    const auto snapshot = self->observers_;
    for (const auto& observer : snapshot) {
      if (auto locked = observer.lock()) call(*locked);
    }
  });
}

void TRVAppInstallationController::subscribeToRegistrations() {
  if (subscribed_) return;
  std::weak_ptr<TRVAppInstallationController> weak = weak_from_this();
  auto registration = platform::notify::registerDispatch(catalog::kLSApplicationRegisteredNotification,
                                                        platform::dispatch::Queue::main(), [weak](platform::notify::Token) {
                                                          if (auto self = weak.lock()) self->applicationRegistered();
                                                        });
  if (!registration.ok()) {
    mgb_vazuda_log().error("Could not observe app registrations for %@", bundleID_);
    return;
  }
  registrations_ = registration.token;
  subscribed_ = true;
}

void TRVAppInstallationController::unsubscribe() {
  if (!subscribed_) return;
  (void)platform::notify::cancel(registrations_);
  subscribed_ = false;
}

void TRVAppInstallationController::applicationRegistered() {
  // The catalogue's notice names no app: the app's own record tells whether this was it.
  auto app = installedApp(bundleID_);
  if (!app || (sequenceAtStart_ && app->sequenceNumber == *sequenceAtStart_)) return;
  unsubscribe();
  tell([](TRVAppInstallationDelegate& observer) { observer.didCompleteInstallationWithSuccess(true); });
}

void TRVAppInstallationController::startInstalling() {
  mgb_vazuda_log().log("Starting install for StoreID: %@", storeID_ ? std::to_string(*storeID_) : std::string("(null)"));
  if (!storeID_) return;
  auto before = installedApp(bundleID_);
  sequenceAtStart_ = before ? std::optional<std::uint64_t>(before->sequenceNumber) : std::nullopt;
  subscribeToRegistrations();
  std::weak_ptr<TRVAppInstallationController> weak = weak_from_this();
  const std::int64_t storeID = *storeID_;
  lookUp(storeID, [weak, storeID](std::shared_ptr<store::SSLookupResponse> response, std::optional<platform::Error> error) {
    const bool found = exactlyOneItem(response, error);
    platform::dispatch::Queue::main()->async([weak, storeID, found] {
      auto self = weak.lock();
      if (!self) return;
      if (!found) {
        mgb_vazuda_log().error("Lookup failed to find an item for the app with StoreID: %@", std::to_string(storeID));
        self->tell([](TRVAppInstallationDelegate& observer) { observer.didBeginInstallationWithSuccess(false); });
        return;
      }
      mgb_vazuda_log().log("Found %@ items matching StoreID %@ found.", std::string("1"), std::to_string(storeID));
      self->tell([](TRVAppInstallationDelegate& observer) { observer.didInitiatePurchase(); });
      auto client = handedStoreClient();
      self->purchase_ = client ? store::SSPurchaseRequest::create({store::SSPurchase{storeID}}, std::move(*client))
                               : store::SSPurchaseRequest::create({store::SSPurchase{storeID}});
      self->purchase_->setDelegate(std::static_pointer_cast<store::SSPurchaseRequestDelegate>(self));
      if (!self->purchase_->start()) mgb_vazuda_log().error("Failed To Start purchase for %@ ~ %@", self->bundleID_, std::to_string(storeID));
    });
  });
}

void TRVAppInstallationController::useStoreClient(std::optional<StoreClient> client) {
  std::lock_guard lock(storeClientMutex);
  storeClient = std::move(client);
}

void TRVAppInstallationController::purchaseDidSucceed(store::SSPurchaseRequest&, const store::SSPurchase& purchase) {
  mgb_vazuda_log().log("Purchase Did Succeed %@", std::to_string(purchase.itemIdentifier));
  tell([](TRVAppInstallationDelegate& observer) { observer.didBeginInstallationWithSuccess(true); });
}

void TRVAppInstallationController::purchaseDidFail(store::SSPurchaseRequest&, const store::SSPurchase& purchase,
                                                   const platform::Error& error) {
  mgb_vazuda_log().error("Purchase Did Fail Error: %@ Purchase: %@", error.localizedDescription(),
                         std::to_string(purchase.itemIdentifier));
  tell([](TRVAppInstallationDelegate& observer) { observer.didBeginInstallationWithSuccess(false); });
}

std::uint64_t TRVAppInstallationController::isAvailableInStore() {
  checkAvailabilityInStore([](bool available) { mgb_vazuda_log().log("Availability was %@", available ? "YES" : "NO"); });
  if (needsAvailableInStoreCheck_) return 0;
  return availableInStoreResult_ ? 1 : 2;
}

void TRVAppInstallationController::checkAvailabilityInStore(std::function<void(bool available)> completion) {
  if (!needsAvailableInStoreCheck_) {
    if (completion) completion(availableInStoreResult_);
    return;
  }
  if (!storeID_) {
    if (completion) completion(false);
    return;
  }
  std::weak_ptr<TRVAppInstallationController> weak = weak_from_this();
  lookUp(*storeID_, [weak, completion = std::move(completion)](std::shared_ptr<store::SSLookupResponse> response,
                                                                std::optional<platform::Error> error) {
    const bool available = exactlyOneItem(response, error);
    platform::dispatch::Queue::main()->async([weak, completion, available] {
      if (auto self = weak.lock()) self->setAvailableInStoreResult(available);
      if (completion) completion(available);
    });
  });
}

void TRVAppInstallationController::setAvailableInStoreResult(bool available) {
  if (needsAvailableInStoreCheck_ || available != availableInStoreResult_) {
    const std::uint64_t state = available ? 1 : 2;
    tell([state](TRVAppInstallationDelegate& observer) { observer.appIsAvailableStateDidChange(state); });
  }
  availableInStoreResult_ = available;
  needsAvailableInStoreCheck_ = false;
}

}  // namespace vazuda
