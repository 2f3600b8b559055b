/*
 * Takes notification requests, holds those with a trigger until it fires, records what is
 * delivered and asks the delegate how a delivery shows. A request without a trigger and a fired
 * one meet in deliverRequest, which records first and asks second. One mutex guards both lists;
 * the delegate and the completions run outside it, so they may call back into the centre.
 */
#include "platform/ui/UNUserNotificationCenter.h"

#include <algorithm>

namespace platform::ui {

UNUserNotificationCenter& UNUserNotificationCenter::current() {
  static UNUserNotificationCenter center;
  return center;
}

void UNUserNotificationCenter::deliverNotification(const UNNotification& notification,
                                                   std::function<void(unsigned options)> completion) {
  auto delegate = delegate_.lock();
  if (!delegate) {
    if (completion) completion(0);
    return;
  }
  delegate->willPresentNotification(notification, [completion](unsigned options) {
    if (completion) completion(options);
  });
}

void UNUserNotificationCenter::addNotificationRequest(const UNNotificationRequest& request,
                                                      std::function<void(std::optional<Error>)> completion) {
  if (request.identifier.empty()) {
    if (completion) completion(Error::withDescription("UNErrorDomain", 1, "A notification request needs an identifier"));
    return;
  }
  if (request.trigger) {
    std::lock_guard lock(mutex_);
    // The old request of this identifier goes first, which keeps identifiers unique among the
    // pending; the new one joins at the back.
    std::erase_if(pending_, [&](const UNNotificationRequest& r) { return r.identifier == request.identifier; });
    pending_.push_back(request);
  } else {
    deliverRequest(request);
  }
  if (completion) completion(std::nullopt);
}

void UNUserNotificationCenter::deliverRequest(const UNNotificationRequest& request) {
  // Shared with the reply below: the delegate may answer after removeAllNotificationRequests
  // emptied the list, and the entry must still exist then.
  auto entry = std::make_shared<Delivered>();
  entry->notification = {request.identifier, request.content.title, request.content.body, request.content.userInfo};
  {
    std::lock_guard lock(mutex_);
    delivered_.push_back(entry);
  }
  deliverNotification(entry->notification, [this, entry](unsigned options) {
    std::lock_guard lock(mutex_);
    entry->options = options;
  });
}

std::vector<UNNotificationRequest> UNUserNotificationCenter::pendingNotificationRequests() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

std::vector<UNUserNotificationCenter::Delivered> UNUserNotificationCenter::deliveredNotifications() const {
  std::lock_guard lock(mutex_);
  std::vector<Delivered> out;
  for (const auto& d : delivered_) out.push_back(*d);
  return out;
}

bool UNUserNotificationCenter::fireTrigger(const std::string& identifier) {
  std::optional<UNNotificationRequest> due;
  {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(pending_.begin(), pending_.end(),
                              [&](const UNNotificationRequest& r) { return r.identifier == identifier; });
    if (found == pending_.end()) return false;
    // Copied out because the erase may destroy the element and the delivery must run unlocked: a
    // delegate that answers at once takes this mutex again.
    due = *found;
    // The trigger can be read unchecked, as addNotificationRequest queues a request only when it
    // has one.
    if (!found->trigger->repeats) pending_.erase(found);
  }
  deliverRequest(*due);
  return true;
}

void UNUserNotificationCenter::removeAllNotificationRequests() {
  std::lock_guard lock(mutex_);
  pending_.clear();
  delivered_.clear();
}

}  // namespace platform::ui
