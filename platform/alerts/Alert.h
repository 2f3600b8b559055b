// System alerts: a user-notification dialog with a header, a message and one or two
// buttons, shown on behalf of a daemon.
//
// Contract:
// - displayAlert() hands the request to the process's alert handler and returns the
//   button the user chose. It blocks until the handler answers, so callers show alerts
//   from a queue of their own, never from one whose work must go on meanwhile.
// - The default handler logs the request (subsystem "platform.alerts", category "alert")
//   and answers the default button at once: there is no one to ask on this system.
// - setAlertHandler() replaces the handler for the whole process (tests install their own
//   and record requests); an empty handler restores the default. The handler may be called
//   from any thread, one call per alert, and is called without any lock held.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform::alerts {

struct AlertRequest {
  std::string header;
  std::string message;
  std::string defaultButton = "OK";
  // No alternate button when empty.
  std::optional<std::string> alternateButton;
};

enum class AlertResponse { DefaultButton, AlternateButton };

using AlertHandler = std::function<AlertResponse(const AlertRequest& request)>;

void setAlertHandler(AlertHandler handler);
AlertResponse displayAlert(const AlertRequest& request);

}  // namespace platform::alerts
