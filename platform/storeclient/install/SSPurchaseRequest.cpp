/*
 * Sends one service call per purchase and passes each answer to a weakly held delegate on the
 * request's serial queue. The client comes either from a connection the request opens and owns or
 * from the caller; everything after construction is the same for both.
 */
#include "platform/storeclient/install/SSPurchaseRequest.h"

namespace platform::storeclient {

std::shared_ptr<SSPurchaseRequest> SSPurchaseRequest::create(std::vector<SSPurchase> purchases) {
  return std::make_shared<SSPurchaseRequest>(Private{}, std::move(purchases));
}

SSPurchaseRequest::SSPurchaseRequest(Private, std::vector<SSPurchase> purchases)
    : purchases_(std::move(purchases)), queue_(dispatch::Queue::serial("com.orvek.storeservice.purchase")) {
  auto link = SSConnectToStoreService(queue_);
  connection_ = std::move(link.connection);
  client_ = std::move(link.client);
}

std::shared_ptr<SSPurchaseRequest> SSPurchaseRequest::create(std::vector<SSPurchase> purchases,
                                                             ipc::Client<SSStoreServiceInterface> client) {
  return std::make_shared<SSPurchaseRequest>(Private{}, std::move(purchases), std::move(client));
}

SSPurchaseRequest::SSPurchaseRequest(Private, std::vector<SSPurchase> purchases, ipc::Client<SSStoreServiceInterface> client)
    : purchases_(std::move(purchases)),
      queue_(dispatch::Queue::serial("com.orvek.storeservice.purchase")),
      client_(std::move(client)) {}

SSPurchaseRequest::~SSPurchaseRequest() {
  // Null when the client was handed in, since that connection is not this request's to end.
  if (connection_) connection_->invalidate();
}

bool SSPurchaseRequest::start() {
  // started_ is never reset, so trying again after a failure takes a new request.
  if (started_ || purchases_.empty()) return false;
  started_ = true;
  auto self = shared_from_this();
  for (const SSPurchase& purchase : purchases_) {
    client_.call(SSStoreServiceInterface::kPurchaseItem, purchase.itemIdentifier, [self, purchase](Result<bool> installed) {
      // Moving to queue_ gives the delegate the same serial queue whichever client answers. The
      // captured self keeps the request alive until then.
      self->queue_->async([self, purchase, installed] {
        auto delegate = self->delegate_.lock();
        if (!delegate) return;
        // Only the error matters: an answer of false, meaning the store's version was there
        // already, is a success too.
        if (installed.ok()) {
          delegate->purchaseDidSucceed(*self, purchase);
        } else {
          delegate->purchaseDidFail(*self, purchase, installed.error());
        }
      });
    });
  }
  return true;
}

}  // namespace platform::storeclient
