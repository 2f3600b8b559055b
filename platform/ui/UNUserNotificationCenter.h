// The user-notification centre of the application: its delegate is asked how a
// notification that arrives while the application is in front shows, and told of the
// user's response to one.
//
// Contract:
// - One centre per process (current()); the delegate is held weakly.
// - deliverNotification() asks the delegate; with none, the notification shows nothing in
//   front (options 0). The completion may be called later, once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/base/Value.h"

namespace platform::ui {

enum UNNotificationPresentationOptions : unsigned {
  UNNotificationPresentationOptionBadge = 1,
  UNNotificationPresentationOptionSound = 2,
  UNNotificationPresentationOptionAlert = 4,
};

struct UNNotification {
  std::string identifier;
  std::string title, body;
  Dictionary userInfo;
};

class UNUserNotificationCenterDelegate {
 public:
  virtual ~UNUserNotificationCenterDelegate() = default;
  virtual void willPresentNotification(const UNNotification&, std::function<void(unsigned options)> completion) {
    completion(0);
  }
  virtual void didReceiveNotificationResponse(const UNNotification&, const std::string& actionIdentifier,
                                              std::function<void()> completion) {
    (void)actionIdentifier;
    completion();
  }
};

class UNUserNotificationCenter {
 public:
  static UNUserNotificationCenter& current();
  void setDelegate(std::weak_ptr<UNUserNotificationCenterDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<UNUserNotificationCenterDelegate> delegate() const { return delegate_.lock(); }
  void deliverNotification(const UNNotification& notification, std::function<void(unsigned options)> completion);

 private:
  std::weak_ptr<UNUserNotificationCenterDelegate> delegate_;
};

}  // namespace platform::ui
