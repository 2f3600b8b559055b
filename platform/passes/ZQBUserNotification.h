// The pass framework's user notifications: an alert with a header and a message and one
// button, shown for the agent with nobody waiting for the answer.
//
//   ZQBPresentUserNotification("Default Card Changed", "…");
//   ZQBDismissUserNotifications();   // as the agent ends
//
// Contract:
// - Each notification is a top-most system alert (platform/alerts) that stays shown until
//   it is answered or dismissed; answered ones are let go of at the next presentation.
// - A notification that cannot be shown is logged and dropped: the work behind it goes on.
// - Thread-safe; ZQBDismissUserNotifications takes every notification still shown away.
#pragma once

#include <string>

namespace platform::passes {

void ZQBPresentUserNotification(const std::string& header, const std::string& message);
void ZQBDismissUserNotifications();

}  // namespace platform::passes
