// Persistent background tasks, kept per client under a name: each runs once, when its
// start date has come (and before its end date), and survives restarts of the process
// that added it.
//
//   ZQDRegisterBackgroundTaskClient("Reminders", mainQueue, [](const std::string& name) { ... });
//   ZQDBackgroundTask task(now + 3600);
//   task.setEndDateForMaximumWindow();
//   ZQDAddBackgroundTask("Reminders", "watch-card-1", task);
//
// Contract:
// - The tasks of a client are kept in one file "<client>.plist" under the device root
//   (/var/db/launch/background-tasks), written whole in one rename, so a process killed
//   on the way leaves the old list or the new one. Client and task names are plain names
//   (letters, digits, '.', '-', '_'; a task name may be up to 200 of them); others are
//   refused.
// - Adding under a name that is taken replaces that task. Copying answers the task kept
//   under the name; removing a task that is not there does nothing.
// - A registered client's handler is called on its queue with a task's name once the
//   task's start date (Unix seconds on the dispatch clock) has come; a task that came due
//   while no process was registered runs when its client registers. A task whose end date
//   passed before it could run is dropped unrun. A task that ran is dropped.
// - Unregistering stops the timers, not the kept tasks. Tasks may be added to a client
//   that is not registered; they run at its next registration.
// - A task may name conditions: the network (over a cellular line only when it allows
//   one), time on external power, time with the screen blanked, a battery level. A due
//   task whose condition is not met is kept and looked at again every
//   kZQDBackgroundTaskConditionRecheckInterval seconds until it is met (it then runs) or
//   its end date passes (it is dropped unrun); it is never handed over unmet, so a
//   handler never has to drop a task it cannot use.
// - The device's state comes from its settings: the network from the reachability flags
//   (platform/reachability), power, screen and battery from the domain
//   kZQDDeviceStateDomain ("PluggedInSince" and "ScreenBlankedSince": Unix seconds, or
//   false while unplugged or lit; "BatteryLevel", 0 to 1). This system has no power driver, so a
//   state nobody set holds no task back: only a state that says the condition is unmet does.
// - All functions may be called from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"

namespace platform::launch {

// The longest window a task may have: its latest legal start date and the end date of
// the maximum window lie this far after now and after its start.
inline constexpr double kZQDBackgroundTaskMaximumWindow = 3'024'000;
inline constexpr double kZQDBackgroundTaskStartMargin = 60;
inline constexpr double kZQDBackgroundTaskConditionRecheckInterval = 60;
inline constexpr const char* kZQDDeviceStateDomain = "com.orvek.launch.device-state";
inline constexpr const char* kZQDDevicePluggedInSinceKey = "PluggedInSince";
inline constexpr const char* kZQDDeviceScreenBlankedSinceKey = "ScreenBlankedSince";
inline constexpr const char* kZQDDeviceBatteryLevelKey = "BatteryLevel";

struct ZQDBackgroundTask {
  explicit ZQDBackgroundTask(double start = 0) : startDate(start) {}
  double startDate;                  // Unix seconds
  std::optional<double> endDate;     // Unix seconds; none: no end
  bool networkRequired = false;
  bool cellularAllowed = false;      // with networkRequired: a cellular line will do
  double requiredPluggedInTime = 0;  // seconds on external power; 0: none needed
  double requiredScreenBlankedTime = 0;
  std::optional<double> requiredBatteryLevel;  // 0 to 1
  void setEndDateForMaximumWindow() { endDate = startDate + kZQDBackgroundTaskMaximumWindow; }
  // The latest start date a task added now may have.
  static double maximumLegalStartDate();
  bool operator==(const ZQDBackgroundTask&) const = default;
};

// Which of a task's conditions the device meets now (a condition the task does not name is met).
struct ZQDBackgroundTaskConditions {
  bool network = true;
  bool pluggedIn = true;
  bool screenBlanked = true;
  bool batteryLevel = true;
  bool all() const { return network && pluggedIn && screenBlanked && batteryLevel; }
};
ZQDBackgroundTaskConditions ZQDBackgroundTaskConditionsNow(const ZQDBackgroundTask& task);

using ZQDBackgroundTaskHandler = std::function<void(const std::string& name)>;

bool ZQDRegisterBackgroundTaskClient(const std::string& client, std::shared_ptr<dispatch::Queue> queue,
                                     ZQDBackgroundTaskHandler handler);
void ZQDUnregisterBackgroundTaskClient(const std::string& client);
bool ZQDAddBackgroundTask(const std::string& client, const std::string& name, const ZQDBackgroundTask& task);
std::optional<ZQDBackgroundTask> ZQDCopyBackgroundTask(const std::string& client, const std::string& name);
void ZQDRemoveBackgroundTask(const std::string& client, const std::string& name);

// Where the tasks are kept.
std::string ZQDBackgroundTaskStoragePath();

}  // namespace platform::launch
