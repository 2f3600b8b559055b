#include "platform/accounts/ZSSManager.h"

#include <atomic>
#include <mutex>

namespace platform::accounts {

namespace {

std::mutex& transportMutex() {
  static std::mutex mutex;
  return mutex;
}
ZSSAccountsInfoTransport& currentTransport() {
  static ZSSAccountsInfoTransport transport;
  return transport;
}

}  // namespace

ZSSManager::ZSSManager(std::shared_ptr<dispatch::Queue> callbackQueue)
    : queue_(callbackQueue ? std::move(callbackQueue) : dispatch::Queue::serial("com.orvek.zss.manager")) {}

void ZSSManager::setAccountsInfoTransport(ZSSAccountsInfoTransport transport) {
  std::lock_guard lock(transportMutex());
  currentTransport() = std::move(transport);
}

void ZSSManager::getAccountsInfo(ZSSAccountsInfoHandler handler) {
  if (!handler) return;
  ZSSAccountsInfoTransport transport;
  {
    std::lock_guard lock(transportMutex());
    transport = currentTransport();
  }
  auto queue = queue_;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto answer = [queue, answered, handler](const std::optional<Dictionary>& reply, const std::optional<Error>& error) {
    if (answered->exchange(true)) return;
    queue->async([handler, reply, error] { handler(reply, error); });
  };
  if (!transport) {
    answer(std::nullopt, Error::withDescription(kZSSErrorDomain, kZSSErrorNoTransport, "No wrist device to ask."));
    return;
  }
  // The transport may answer inside its call: the answer still goes through the queue.
  transport(answer);
}

}  // namespace platform::accounts
