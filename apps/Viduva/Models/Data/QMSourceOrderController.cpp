/*
 * Reads and saves source orders through the store and passes the outcome of a save to the
 * registered observers. A read is answered straight from the store's callback, while a save
 * reaches notify through a block on the main queue. The save's blocks hold the controller weakly,
 * so it must be owned by a shared_ptr for observers to be told.
 */
#include "apps/Viduva/Models/Data/QMSourceOrderController.h"

#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace viduva {

namespace {
platform::log::Logger& orderLog() { return platform::log::Logger::get("com.orvek.Viduva", "legacy"); }
}  // namespace

void QMSourceOrderController::getOrderedSourcesForDataType(const std::string& dataType, Completion completion) {
  if (!completion) return;
  // The block holds no reference to the controller, so the caller is answered even if the
  // controller is gone by then.
  store_->orderedSourcesForType(dataType, [completion, dataType](std::vector<std::string> order, std::optional<platform::Error> e) {
    if (e) orderLog().error("Error reading source order: %{public}@", e->description());
    completion(std::move(order), dataType);
  });
}

void QMSourceOrderController::setOrderedSources(const std::vector<std::string>& order, const std::string& dataType) {
  std::weak_ptr<QMSourceOrderController> weak = weak_from_this();
  // Held by the block so the read-back after a failed save doesn't depend on the controller still
  // existing.
  auto store = store_;
  store_->updateOrderedSources(order, dataType, [weak, store, order, dataType](std::optional<platform::Error> e) {
    if (!e) {
      platform::dispatch::Queue::main()->async([weak, order, dataType] {
        if (auto self = weak.lock()) self->notify(order, dataType);
      });
      return;
    }
    orderLog().error("Error saving source order: %{public}@", e->description());
    // Observers refresh from what the store holds, not from the order it refused.
    store->orderedSourcesForType(dataType, [weak, dataType](std::vector<std::string> stored, std::optional<platform::Error> again) {
      if (again) return orderLog().error("The stored source order could not be read either: %{public}@", again->description());
      platform::dispatch::Queue::main()->async([weak, stored, dataType] {
        if (auto self = weak.lock()) self->notify(stored, dataType);
      });
    });
  });
}

void QMSourceOrderController::addObserver(const std::shared_ptr<QMSourceOrderObserver>& observer) {
  for (const auto& w : observers_)
    if (w.lock() == observer) return;
  observers_.push_back(observer);
}

void QMSourceOrderController::removeObserver(const QMSourceOrderObserver* observer) {
  // Entries whose observer has died are swept out too, whichever observer was named.
  std::erase_if(observers_, [observer](const std::weak_ptr<QMSourceOrderObserver>& w) {
    auto o = w.lock();
    return !o || o.get() == observer;
  });
}

void QMSourceOrderController::notify(const std::vector<std::string>& order, const std::string& dataType) {
  // Iterating a copy keeps the loop valid when an observer changes the list. One removed during
  // the round is still told if alive; one added waits for the next.
  const auto snapshot = observers_;
  for (const auto& w : snapshot)
    if (auto o = w.lock()) o->sourceOrderUpdatedWithOrder(order, dataType);
}

}  // namespace viduva
