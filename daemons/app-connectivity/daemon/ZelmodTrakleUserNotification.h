// On internal builds, zelmod asks the person using the phone to file a problem report when
// it runs into a known problem: a system alert whose default button opens the internal
// bug-report app with the report filled in.
//
// Contract:
// - Both operations block until the alert is answered: never call them on the main queue
//   (show() hands the prompt to a queue of its own and returns at once).
// - Once per build: the daemon's preference "trkl_<problem>" holds the build for which the
//   prompt was last shown; it is written whenever the alert could be shown, answered
//   either way. An alert that cannot be made shows nothing and records nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/alerts/SystemAlert.h"

namespace zelmod {

class ZelmodTrakleUserNotification {
 public:
  using Completion = std::function<void(platform::alerts::SystemAlertResponse response)>;

  static void showTapToTrakleAlertWithMessage(const std::string& message, const std::string& problemIdentifier,
                                              bool oncePerBuild);
  static bool showUserNotificationWithTitle(const std::string& title, const std::string& message,
                                            const std::string& defaultButtonTitle, const std::string& cancelButtonTitle,
                                            const Completion& completion);
  // The prefilled report's URL.
  static std::string reportURL(const std::string& problemIdentifier);
  // The blocking prompt, on a queue of its own.
  static void show(const std::string& message, const std::string& problemIdentifier, bool oncePerBuild);
};

}  // namespace zelmod
