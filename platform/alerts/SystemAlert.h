// Top-most system alerts a daemon shows on the phone: a header, a message and up to three
// buttons, shown above all other windows until the user answers or the daemon takes the
// alert away.
//
//   auto alert = SystemAlert::create(request);   // shown
//   auto answer = (*alert)->waitForResponse();   // blocks: call it from a queue of its own
//   (*alert)->cancel();                          // from any thread: the wait ends, Cancelled
//
// Contract:
// - While an alert is shown it is on the screen record (alertsOnScreen()): a file under
//   the device root's "/var/run/alerts" named by process and number, holding the header,
//   the message and the buttons, one a line. It leaves the record when it is answered,
//   cancelled or destroyed, exactly once.
// - There is no one to ask on this system, so the answer is scripted by the device
//   settings of the domain "com.orvek.alerts": "ScriptedAnswer" ("default", "alternate",
//   "other"; absent: the alert waits until it is cancelled) after "ScriptedAnswerDelay"
//   seconds on the dispatch clock; "CreateFails" true makes creation fail with a status.
// - cancel() may race with the answer: whichever comes first decides, the other does
//   nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"

namespace platform::alerts {

inline constexpr const char* kAlertSettingsDomain = "com.orvek.alerts";
inline constexpr const char* kAlertErrorDomain = "com.orvek.alerts";

struct SystemAlertRequest {
  std::string header;
  std::string message;
  std::string defaultButton = "OK";
  std::optional<std::string> alternateButton;
  std::optional<std::string> otherButton;
  std::int64_t level = 0;
  std::uint64_t options = 0;
  bool topMost = true;
};

enum class SystemAlertResponse { Default, Alternate, Other, Cancelled };

// The alerts on the screen now, as their files' lines (header, message, buttons).
std::vector<std::vector<std::string>> alertsOnScreen();

class SystemAlert {
 public:
  static Result<std::shared_ptr<SystemAlert>> create(SystemAlertRequest request);
  ~SystemAlert();
  SystemAlert(const SystemAlert&) = delete;
  SystemAlert& operator=(const SystemAlert&) = delete;

  const SystemAlertRequest& request() const { return request_; }
  // Blocks until the alert is answered or cancelled; later calls return the same answer.
  SystemAlertResponse waitForResponse();
  void cancel();
  bool isShown() const;

  struct Private {};
  SystemAlert(Private, SystemAlertRequest request, std::filesystem::path record);

 private:
  void finish(SystemAlertResponse response);

  const SystemAlertRequest request_;
  const std::filesystem::path record_;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::optional<SystemAlertResponse> response_;
};

}  // namespace platform::alerts
