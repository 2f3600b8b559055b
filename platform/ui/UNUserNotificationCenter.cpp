#include "platform/ui/UNUserNotificationCenter.h"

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

}  // namespace platform::ui
