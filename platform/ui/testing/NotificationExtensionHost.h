// The notification centre's expanded-notification host, as a content extension's process
// runs it: the extension's entry point hands control to UNNotificationContentExtensionMain,
// which shows the extension's controller as the expanded notification, headless on the
// runner (Runner.h), and drives it from the script:
//
//   extension <device-root> [--script FILE] [--snapshots DIR] [--window] [--screen WxH@S]
//
// Verbs besides the runner's:
//   notification ID [KEY=VALUE...]   the notification ID arrives expanded: the controller's
//                                    view loads and it hears didReceiveNotification with that
//                                    user info (a VALUE of digits is an integer)
//   mediaplay | mediapause           the notification's media play/pause button
//   action IDENTIFIER [SECONDS]      the user's response; the step fails unless the extension
//                                    answers once within SECONDS (10): "dismiss", "keep" or
//                                    "forward" is printed as "response: IDENTIFIER -> ANSWER"
// URLs the extension opens go to the application's openURL (printed as "opened: URL yes|no").
// The media button's state is printed as "media: playing|paused" at each change.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Controllers.h"

namespace platform::ui {

using UNContentExtensionFactory = std::function<std::shared_ptr<UIViewController>()>;

// The process's whole run; its exit status (the runner's).
int UNNotificationContentExtensionMain(int argc, char** argv, UNContentExtensionFactory factory);

}  // namespace platform::ui
