/*
 * Keeps named tasks in one property list per client and runs them through timers on the client's
 * queue. The file is the only record of the tasks: each operation reads it afresh under the
 * registry's lock, and the registry holds just a queue, a handler and a timer per registered
 * client. Adding, removing, registering and firing end in armLocked, which sets a single timer for
 * the earliest moment worth looking at. That timer leads to fire, which takes the due tasks out of
 * the file under the lock and calls the handler after releasing it, since the mutex is not
 * recursive and handlers may call back in.
 */
#include "platform/launch/BackgroundTasks.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/Value.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/PropertyList.h"
#include "platform/dispatch/Source.h"
#include "platform/log/Log.h"
#include "platform/reachability/SCNetworkReachability.h"

namespace platform::launch {
namespace {

auto& tasksLog() { return log::Logger::get("com.orvek.launch", "background-tasks"); }

// The wall clock the dispatch timers count against, so the virtual clock of the tests
// moves task dates as it moves timers.
double tasksUnixNow() { return Date::now().unixTime(); }

// A client name becomes a file name in tasksFileFor, so no separator may pass, and the ban on a
// leading dot also rules out "." and "..". The length is counted in bytes.
bool plainTaskName(const std::string& name, std::size_t longest) {
  if (name.empty() || name.size() > longest || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}
bool plainClient(const std::string& client) { return plainTaskName(client, 100); }
bool plainTask(const std::string& name) { return plainTaskName(name, 200); }

std::filesystem::path tasksFileFor(const std::string& client) {
  return std::filesystem::path(ZQDBackgroundTaskStoragePath()) / (client + ".plist");
}

using Tasks = std::map<std::string, ZQDBackgroundTask>;

// Called under the registry's lock: it alone reads and writes the files.
Tasks readTasks(const std::string& client) {
  Tasks tasks;
  auto bytes = files::readFile(tasksFileFor(client));
  if (!bytes) return tasks;
  auto value = plist::decode(*bytes);
  const Dictionary* d = value ? value->asDictionary() : nullptr;
  // A missing file above means no tasks and is silent; one that does not decode to a dictionary is
  // logged and gives the same empty list. Reading leaves the file as it is, and the next write
  // replaces it.
  if (!d) {
    tasksLog().error("The background tasks of %{public}@ do not read; they are dropped", client);
    return tasks;
  }
  for (const auto& [name, entry] : *d) {
    const Dictionary* fields = entry.asDictionary();
    // The start date is the one field a task cannot do without; the others fall back to their
    // defaults. A skipped entry costs only itself, but it is gone from the file after the next
    // write, which stores just what was read.
    if (!plainTask(name) || !fields || !fields->get("start").asDouble()) {
      tasksLog().error("Dropping the background task %{public}@ of %{public}@ that does not read", name, client);
      continue;
    }
    ZQDBackgroundTask task(fields->get("start").doubleValue());
    task.endDate = fields->get("end").asDouble();
    task.networkRequired = fields->get("network").asBool().value_or(false);
    task.cellularAllowed = fields->get("cellular").asBool().value_or(false);
    task.requiredPluggedInTime = fields->get("pluggedIn").asDouble().value_or(0);
    task.requiredScreenBlankedTime = fields->get("screenBlanked").asDouble().value_or(0);
    task.requiredBatteryLevel = fields->get("battery").asDouble();
    tasks.emplace(name, task);
  }
  return tasks;
}

bool writeTasks(const std::string& client, const Tasks& tasks) {
  // No tasks is stored as no file, which readTasks turns back into an empty map. A removal that
  // fails is still answered as success.
  if (tasks.empty()) {
    auto removed = files::removeItem(tasksFileFor(client));
    (void)removed;
    return true;
  }
  Dictionary d;
  for (const auto& [name, task] : tasks) {
    Dictionary fields;
    fields.set("start", task.startDate);
    // Fields at their defaults are left out and readTasks fills them in again, so a key added here
    // needs the matching fallback there.
    if (task.endDate) fields.set("end", *task.endDate);
    if (task.networkRequired) fields.set("network", true);
    if (task.cellularAllowed) fields.set("cellular", true);
    if (task.requiredPluggedInTime > 0) fields.set("pluggedIn", task.requiredPluggedInTime);
    if (task.requiredScreenBlankedTime > 0) fields.set("screenBlanked", task.requiredScreenBlankedTime);
    if (task.requiredBatteryLevel) fields.set("battery", *task.requiredBatteryLevel);
    d.set(name, Value(std::move(fields)));
  }
  auto bytes = plist::encode(Value(std::move(d)), plist::Format::Binary);
  if (!bytes || !files::createDirectory(ZQDBackgroundTaskStoragePath(), files::Intermediates::Create) ||
      !files::writeAtomically(tasksFileFor(client), *bytes, files::DataProtection::None)) {
    tasksLog().error("The background tasks of %{public}@ could not be kept", client);
    return false;
  }
  return true;
}

struct RegisteredClient {
  std::shared_ptr<dispatch::Queue> queue;
  // Shared so that fire can copy the pointer under the lock and call the handler later, even if
  // the client is unregistered or registered again meanwhile.
  std::shared_ptr<ZQDBackgroundTaskHandler> handler;
  std::shared_ptr<dispatch::TimerSource> timer;
};

struct TasksRegistry {
  std::mutex mutex;
  std::map<std::string, RegisteredClient> clients;
};

// Never destroyed: timers of other threads may still reach it while the process exits.
TasksRegistry& tasksRegistry() {
  static auto* instance = new TasksRegistry;
  return *instance;
}

// Declared ahead because the two call in a circle: armLocked puts fire on a queue or timer, and
// fire arms the next round.
void fire(const std::string& client);

// Under the lock: the client's timer is set for its earliest task that can run; a due
// task held back by its conditions is looked at again a little later.
void armLocked(const std::string& client, RegisteredClient& registered) {
  if (registered.timer) registered.timer->cancel();
  registered.timer.reset();
  const Tasks tasks = readTasks(client);
  if (tasks.empty()) return;
  const double now = tasksUnixNow();
  double next = 0;
  bool first = true;
  for (const auto& [name, task] : tasks) {
    double at = task.startDate;
    // With now at 1000, a task started at 900 whose conditions are unmet counts as 1060; beside
    // another starting at 1030, the timer is set for 1030, 30 seconds away. Without this shift the
    // held task would count as due and be queued again without pause.
    if (at <= now && !ZQDBackgroundTaskConditionsNow(task).all()) at = now + kZQDBackgroundTaskConditionRecheckInterval;
    if (first || at < next) next = at;
    first = false;
  }
  if (next <= now) {
    // Already due (it came due while no process ran it): run it as the next block.
    registered.queue->async([client] { fire(client); });
    return;
  }
  registered.timer = dispatch::TimerSource::create(registered.queue);
  // Captures the name, not the entry: fire looks the client up again, so a late firing for an
  // unregistered client finds nothing and returns.
  registered.timer->setEventHandler([client] { fire(client); });
  registered.timer->scheduleOnce(next - now);
  registered.timer->start();
}

void fire(const std::string& client) {
  std::vector<std::string> due;
  std::shared_ptr<ZQDBackgroundTaskHandler> handler;
  {
    auto& r = tasksRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.clients.find(client);
    if (it == r.clients.end()) return;
    handler = it->second.handler;
    Tasks tasks = readTasks(client);
    const double now = tasksUnixNow();
    bool changed = false;
    // Tasks are visited in name order, so those due together are handed over by name, not by start
    // date. Both bounds are inclusive: a task whose start or end equals now can still run.
    for (auto task = tasks.begin(); task != tasks.end();) {
      if (task->second.startDate > now) {
        ++task;
        continue;
      }
      // Checked before the conditions, so an expired task is dropped whether or not they are met.
      if (task->second.endDate && *task->second.endDate < now) {
        tasksLog().log("The background task %{public}@ of %{public}@ missed its window; it is dropped", task->first, client);
      } else if (const auto met = ZQDBackgroundTaskConditionsNow(task->second); !met.all()) {
        tasksLog().log("The background task %{public}@ of %{public}@ waits for its conditions (network %d, power %d, "
                       "screen %d, battery %d)",
                       task->first, client, met.network, met.pluggedIn, met.screenBlanked, met.batteryLevel);
        ++task;
        continue;
      } else {
        due.push_back(task->first);
      }
      // Reached by expired and due tasks alike; the name was copied into the list above, as
      // erasing destroys it.
      task = tasks.erase(task);
      changed = true;
    }
    // Written before any handler runs, so a handler that adds a task under the same name again has
    // its new one kept.
    if (changed) (void)writeTasks(client, tasks);
    // Needed even when nothing changed: the timer was set for one firing, and a task still waiting
    // needs another look.
    armLocked(client, it->second);
  }
  // Outside the lock: the handler may add or remove tasks.
  for (const auto& name : due) (*handler)(name);
}

}  // namespace

double ZQDBackgroundTask::maximumLegalStartDate() {
  // With now at 10,000,000 this gives 13,023,940: the window of 3,024,000 less the margin of 60.
  return tasksUnixNow() + kZQDBackgroundTaskMaximumWindow - kZQDBackgroundTaskStartMargin;
}

ZQDBackgroundTaskConditions ZQDBackgroundTaskConditionsNow(const ZQDBackgroundTask& task) {
  ZQDBackgroundTaskConditions met;
  auto& defaults = UserDefaults::shared();
  if (task.networkRequired) {
    // Other processes (the demo's tools, a test) change these: read them as they are now.
    (void)defaults.synchronize(reachability::kSCReachabilitySettingsDomain);
    // When no flags are to be had, the network stays counted as met.
    if (auto flags = reachability::SCNetworkReachabilityGetFlags("")) {
      const bool reachable = (*flags & reachability::kSCNetworkReachabilityFlagsReachable) != 0;
      const bool cellular = (*flags & reachability::kSCNetworkReachabilityFlagsIsWWAN) != 0;
      // Reachable over a cellular line with cellularAllowed false gives unmet; over another line
      // the flag does not matter.
      met.network = reachable && (!cellular || task.cellularAllowed);
    }
  }
  // Leaves with the network's answer alone when no device state is asked for, sparing the second
  // synchronize.
  if (task.requiredPluggedInTime <= 0 && task.requiredScreenBlankedTime <= 0 && !task.requiredBatteryLevel) return met;
  (void)defaults.synchronize(kZQDDeviceStateDomain);
  const double now = tasksUnixNow();
  auto heldFor = [&](const char* key, double required, bool& condition) {
    if (required <= 0) return;
    const Value value = defaults.copyAppValue(key, kZQDDeviceStateDomain);
    if (value.isNull()) return;  // told nothing about it: no reason to wait
    // false: unplugged (or lit); a date: since when.
    const auto since = value.isBool() ? std::nullopt : value.asDouble();
    // With 600 seconds required, a date 300 seconds ago is unmet and one exactly 600 ago is met.
    // Any boolean, true included, leaves no date and so is unmet.
    condition = since && now - *since >= required;
  };
  heldFor(kZQDDevicePluggedInSinceKey, task.requiredPluggedInTime, met.pluggedIn);
  heldFor(kZQDDeviceScreenBlankedSinceKey, task.requiredScreenBlankedTime, met.screenBlanked);
  if (task.requiredBatteryLevel) {
    if (auto level = defaults.copyAppValue(kZQDDeviceBatteryLevelKey, kZQDDeviceStateDomain).asDouble()) {
      met.batteryLevel = *level >= *task.requiredBatteryLevel;
    }
  }
  return met;
}

std::string ZQDBackgroundTaskStoragePath() { return files::devicePath("/var/db/launch/background-tasks").string(); }

bool ZQDRegisterBackgroundTaskClient(const std::string& client, std::shared_ptr<dispatch::Queue> queue,
                                     ZQDBackgroundTaskHandler handler) {
  if (!plainClient(client) || !queue || !handler) return false;
  auto& r = tasksRegistry();
  std::lock_guard lock(r.mutex);
  auto& registered = r.clients[client];
  // Cancelled before the entry is overwritten, since the assignment below puts an empty timer in
  // its place and armLocked would no longer see the old one.
  if (registered.timer) registered.timer->cancel();
  registered = RegisteredClient{std::move(queue), std::make_shared<ZQDBackgroundTaskHandler>(std::move(handler)), nullptr};
  // Picks up tasks kept from earlier, which is how those that came due with no client registered
  // get to run.
  armLocked(client, registered);
  return true;
}

void ZQDUnregisterBackgroundTaskClient(const std::string& client) {
  std::shared_ptr<dispatch::TimerSource> timer;
  {
    auto& r = tasksRegistry();
    std::lock_guard lock(r.mutex);
    auto it = r.clients.find(client);
    if (it == r.clients.end()) return;
    // Taken out first, because erasing the entry drops the registry's own pointer to the timer.
    timer = it->second.timer;
    r.clients.erase(it);
  }
  if (timer) timer->cancel();  // outside the lock: a firing may be waiting for it
}

bool ZQDAddBackgroundTask(const std::string& client, const std::string& name, const ZQDBackgroundTask& task) {
  if (!plainClient(client) || !plainTask(name)) return false;
  auto& r = tasksRegistry();
  std::lock_guard lock(r.mutex);
  Tasks tasks = readTasks(client);
  tasks[name] = task;
  // On failure the timer is left as it was, still set for the earlier list.
  if (!writeTasks(client, tasks)) return false;
  // Always worked out anew, as the task may now be the earliest or may replace the one the timer
  // was set for. For an unregistered client only the file changes.
  if (auto it = r.clients.find(client); it != r.clients.end()) armLocked(client, it->second);
  return true;
}

std::optional<ZQDBackgroundTask> ZQDCopyBackgroundTask(const std::string& client, const std::string& name) {
  if (!plainClient(client) || !plainTask(name)) return std::nullopt;
  auto& r = tasksRegistry();
  std::lock_guard lock(r.mutex);
  const Tasks tasks = readTasks(client);
  auto it = tasks.find(name);
  if (it == tasks.end()) return std::nullopt;
  return it->second;
}

void ZQDRemoveBackgroundTask(const std::string& client, const std::string& name) {
  if (!plainClient(client) || !plainTask(name)) return;
  auto& r = tasksRegistry();
  std::lock_guard lock(r.mutex);
  Tasks tasks = readTasks(client);
  // An unknown name leaves both file and timer untouched.
  if (!tasks.erase(name)) return;
  (void)writeTasks(client, tasks);
  if (auto it = r.clients.find(client); it != r.clients.end()) armLocked(client, it->second);
}

}  // namespace platform::launch
