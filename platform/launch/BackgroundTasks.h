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

struct ZQDBackgroundTask {
  explicit ZQDBackgroundTask(double start = 0) : startDate(start) {}
  double startDate;                  // Unix seconds
  std::optional<double> endDate;     // Unix seconds; none: no end
  void setEndDateForMaximumWindow() { endDate = startDate + kZQDBackgroundTaskMaximumWindow; }
  // The latest start date a task added now may have.
  static double maximumLegalStartDate();
  bool operator==(const ZQDBackgroundTask&) const = default;
};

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
