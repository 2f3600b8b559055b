// A free purchase of store items through the store service, which installs each item's app
// on the phone or brings it to the store's version (tools/store-service).
//
//   auto request = SSPurchaseRequest::create({SSPurchase{item}});
//   request->setDelegate(delegate);
//   if (!request->start()) { ... }
//
// Contract:
// - start() refuses a request without purchases or one already started (false); otherwise
//   each purchase is answered once, on a queue of the request's own, by
//   purchaseDidSucceed or purchaseDidFail (an item the store does not have, an install that
//   failed, a silent or missing service after the time limit). The request stays alive until
//   its last answer.
// - A purchase has succeeded when the app is on the phone: its catalogue has registered it
//   (and told its listeners) before the delegate hears of it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/Error.h"
#include "platform/storeclient/install/SSSystemAppInstallRequest.h"

namespace platform::storeclient {

struct SSPurchase {
  std::int64_t itemIdentifier = 0;
};

class SSPurchaseRequest;

class SSPurchaseRequestDelegate {
 public:
  virtual ~SSPurchaseRequestDelegate() = default;
  virtual void purchaseDidSucceed(SSPurchaseRequest& request, const SSPurchase& purchase) = 0;
  virtual void purchaseDidFail(SSPurchaseRequest& request, const SSPurchase& purchase, const Error& error) = 0;
};

class SSPurchaseRequest : public std::enable_shared_from_this<SSPurchaseRequest> {
 public:
  static std::shared_ptr<SSPurchaseRequest> create(std::vector<SSPurchase> purchases);
  // Through the client given (an in-process service's) rather than a connection of its own.
  static std::shared_ptr<SSPurchaseRequest> create(std::vector<SSPurchase> purchases,
                                                   ipc::Client<SSStoreServiceInterface> client);
  ~SSPurchaseRequest();
  void setDelegate(std::weak_ptr<SSPurchaseRequestDelegate> delegate) { delegate_ = std::move(delegate); }
  const std::vector<SSPurchase>& purchases() const { return purchases_; }
  bool start();

  struct Private {};
  SSPurchaseRequest(Private, std::vector<SSPurchase> purchases);
  SSPurchaseRequest(Private, std::vector<SSPurchase> purchases, ipc::Client<SSStoreServiceInterface> client);

 private:
  std::vector<SSPurchase> purchases_;
  std::weak_ptr<SSPurchaseRequestDelegate> delegate_;
  bool started_ = false;
  std::shared_ptr<dispatch::Queue> queue_;
  std::shared_ptr<ipc::Connection> connection_;
  ipc::Client<SSStoreServiceInterface> client_;
};

}  // namespace platform::storeclient
