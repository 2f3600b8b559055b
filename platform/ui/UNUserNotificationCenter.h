// The user-notification centre of the application: its delegate is asked how a
// notification that arrives while the application is in front shows, and told of the
// user's response to one.
//
// Contract:
// - One centre per process (current()); the delegate is held weakly.
// - deliverNotification() asks the delegate; with none, the notification shows nothing in
//   front (options 0). The completion may be called later, once.
// - addNotificationRequest() answers once, on the caller's thread: an error for a request
//   without an identifier (nothing kept), else none. A request without a trigger is
//   delivered at once; one with a trigger waits among the pending requests until it fires
//   (fireTrigger). A request replaces the pending one of its identifier.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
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

struct UNNotificationContent {
  std::string title, body;
  Dictionary userInfo;
};

// Fires once the interval has passed.
struct UNTimeIntervalNotificationTrigger {
  double timeInterval = 0;
  bool repeats = false;
};

struct UNNotificationRequest {
  std::string identifier;
  UNNotificationContent content;
  std::optional<UNTimeIntervalNotificationTrigger> trigger;
};

class UNUserNotificationCenter {
 public:
  static UNUserNotificationCenter& current();
  void setDelegate(std::weak_ptr<UNUserNotificationCenterDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<UNUserNotificationCenterDelegate> delegate() const { return delegate_.lock(); }
  void deliverNotification(const UNNotification& notification, std::function<void(unsigned options)> completion);

  void addNotificationRequest(const UNNotificationRequest& request,
                              std::function<void(std::optional<Error>)> completion);
  std::vector<UNNotificationRequest> pendingNotificationRequests() const;
  // What was delivered, oldest first, with the options the delegate answered for each
  // (once it answered).
  struct Delivered {
    UNNotification notification;
    std::optional<unsigned> options;
  };
  std::vector<Delivered> deliveredNotifications() const;
  // A pending request's trigger fires: it is delivered and, unless it repeats, no longer
  // pending. False when no request of that identifier waits.
  bool fireTrigger(const std::string& identifier);
  void removeAllNotificationRequests();

 private:
  void deliverRequest(const UNNotificationRequest& request);
  std::weak_ptr<UNUserNotificationCenterDelegate> delegate_;
  mutable std::mutex mutex_;
  std::vector<UNNotificationRequest> pending_;
  std::vector<std::shared_ptr<Delivered>> delivered_;
};

// Expanded content: a content extension's controller shows one notification inside it and
// answers its actions.
//
// Contract:
// - The host gives the extension its context (openURL, the media button's state), then
//   didReceiveNotification once the controller's view is loaded.
// - Every response is answered once through its completion, with what the host does with
//   the notification next.
enum class UNNotificationContentExtensionResponseOption { DoNotDismiss = 0, Dismiss = 1, DismissAndForwardAction = 2 };
enum UNNotificationContentExtensionMediaPlayPauseButtonType : int {
  UNNotificationContentExtensionMediaPlayPauseButtonTypeNone = 0,
  UNNotificationContentExtensionMediaPlayPauseButtonTypeDefault = 1,
  UNNotificationContentExtensionMediaPlayPauseButtonTypeOverlay = 2,
};

class UNNotificationExtensionContext {
 public:
  using OpenURL = std::function<void(const std::string& url, std::function<void(bool opened)> completion)>;
  // The host's way of opening a URL; without one nothing opens (completion(false)).
  void setOpenURLHandler(OpenURL handler) { openURL_ = std::move(handler); }
  void openURL(const std::string& url, std::function<void(bool opened)> completion) {
    if (openURL_) return openURL_(url, std::move(completion));
    completion(false);
  }
  // The media play/pause button follows these.
  void mediaPlayingStarted() { mediaPlaying_ = true; }
  void mediaPlayingPaused() { mediaPlaying_ = false; }
  bool isMediaPlaying() const { return mediaPlaying_; }

 private:
  OpenURL openURL_;
  bool mediaPlaying_ = false;
};

class UNNotificationContentExtension {
 public:
  virtual ~UNNotificationContentExtension() = default;
  void setExtensionContext(std::shared_ptr<UNNotificationExtensionContext> context) { context_ = std::move(context); }
  const std::shared_ptr<UNNotificationExtensionContext>& extensionContext() const { return context_; }

  virtual void didReceiveNotification(const UNNotification& notification) = 0;
  virtual void didReceiveNotificationResponse(const UNNotification& notification, const std::string& actionIdentifier,
                                              std::function<void(UNNotificationContentExtensionResponseOption)> completion) {
    (void)notification;
    (void)actionIdentifier;
    completion(UNNotificationContentExtensionResponseOption::DoNotDismiss);
  }
  virtual int mediaPlayPauseButtonType() const { return UNNotificationContentExtensionMediaPlayPauseButtonTypeNone; }
  virtual void mediaPlay() {}
  virtual void mediaPause() {}

 private:
  std::shared_ptr<UNNotificationExtensionContext> context_;
};

}  // namespace platform::ui
