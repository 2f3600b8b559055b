/*
 * Schedules, moves and cancels named background tasks that remind the user about payment passes,
 * and asks the delegate to post a notification when one fires. The note... methods turn pass
 * events into tasks whose name is a prefix plus the pass's unique ID; handleTask splits that name
 * again and picks the handler. Which reminders are pending is not stored in the object but looked
 * up among the background tasks. The handlers ask the delegate about the pass again at firing
 * time, because things may have changed since scheduling.
 */
#include "daemons/payment-passes/agent/ZQDCardSetupReminderNotificationScheduler.h"

#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/launch/BackgroundTasks.h"
#include "platform/log/Log.h"
#include "platform/passes/ZQBCompanionAgentConnection.h"

namespace tolmera {

namespace launch = platform::launch;

namespace {

auto& reminderLog() { return platform::log::Logger::get("com.orvek.Tolmera", "Reminders"); }

// The prefix is all that tells handleTask the kind of reminder, so scheduling, removal and
// handling must use the same one.
constexpr const char* kCompanionPrefix = "companion-";
constexpr const char* kWatchPrefix = "watch-";
constexpr const char* kSecondWatchPrefix = "2nd-watch-";

double now() { return platform::Date::now().unixTime(); }

// compare clamps the length to the text, so a text shorter than the prefix is simply unequal.
bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

ZQDCardSetupReminderNotificationScheduler::ZQDCardSetupReminderNotificationScheduler(
    Private, std::weak_ptr<ZQDCardSetupReminderNotificationSchedulerDelegate> delegate, bool shortenReminders)
    : delegate_(std::move(delegate)), short_(shortenReminders) {}

std::shared_ptr<ZQDCardSetupReminderNotificationScheduler> ZQDCardSetupReminderNotificationScheduler::create(
    std::weak_ptr<ZQDCardSetupReminderNotificationSchedulerDelegate> delegate,
    std::shared_ptr<platform::dispatch::Queue> queue) {
  // Read once here, so a later change of the setting doesn't affect an existing scheduler.
  const bool shorten = platform::UserDefaults::shared().getAppBooleanValue(kQBShortenRemindersEnabledKey,
                                                                            platform::passes::kZQBSettingsDomain);
  auto scheduler = std::make_shared<ZQDCardSetupReminderNotificationScheduler>(Private{}, std::move(delegate), shorten);
  std::weak_ptr<ZQDCardSetupReminderNotificationScheduler> weak = scheduler;
  // Registration waits until the shared pointer exists, as the callback needs a weak one. Holding
  // it weakly lets the scheduler be destroyed, and its destructor then ends the registration.
  launch::ZQDRegisterBackgroundTaskClient(kZQDSetupRemindersClientName, std::move(queue), [weak](const std::string& name) {
    if (auto self = weak.lock()) self->handleTask(name);
  });
  return scheduler;
}

ZQDCardSetupReminderNotificationScheduler::~ZQDCardSetupReminderNotificationScheduler() {
  launch::ZQDUnregisterBackgroundTaskClient(kZQDSetupRemindersClientName);
}

void ZQDCardSetupReminderNotificationScheduler::noteCompanionPaymentPassAddedWithUniqueID(const std::string& uniqueID) {
  auto delegate = delegate_.lock();
  if (!delegate || delegate->hasWatchPaymentPassWithUniqueID(uniqueID)) return;
  // Parks the reminder at the latest start date allowed. Its existence marks the pass as awaiting
  // activation, which later moves it to a near date.
  scheduleReminderWithName(kCompanionPrefix + uniqueID, launch::ZQDBackgroundTask::maximumLegalStartDate());
}

void ZQDCardSetupReminderNotificationScheduler::noteCompanionPaymentPassActivatedWithUniqueID(const std::string& uniqueID) {
  const std::string name = kCompanionPrefix + uniqueID;
  // Without a parked reminder there is nothing to bring forward: the pass was never noted as
  // added, or its reminder was removed since, for example because an offer was displayed.
  if (!hasReminderWithName(name)) return;
  auto delegate = delegate_.lock();
  if (!delegate) return;
  if (delegate->hasWatchPaymentPassWithUniqueID(uniqueID)) {
    removeReminderWithName(name);
  } else {
    // Replaces the parked task: activation at time 1000 gives a start date of 1300, or 1060 with
    // shortened reminders.
    scheduleReminderWithName(name, now() + (short_ ? 60 : 300));
  }
}

void ZQDCardSetupReminderNotificationScheduler::noteCompanionPaymentPassRemovedWithUniqueID(const std::string& uniqueID) {
  removeReminderWithName(kCompanionPrefix + uniqueID);
  // Removing the task stops a future reminder; this call deals with a notification that may have
  // been posted already.
  if (auto delegate = delegate_.lock()) delegate->removeReminderNotificationForPassWithUniqueID(uniqueID);
}

void ZQDCardSetupReminderNotificationScheduler::noteOfferDisplayedForCompanionPaymentPassWithUniqueID(
    const std::string& uniqueID) {
  // A displayed offer takes the place of the reminder, so it has the same effect as removal, and a
  // later activation schedules nothing.
  noteCompanionPaymentPassRemovedWithUniqueID(uniqueID);
}

void ZQDCardSetupReminderNotificationScheduler::noteWatchPaymentPassNeedsVerificationWithUniqueID(
    const std::string& uniqueID) {
  // Two separate names let both tasks exist side by side, one due after an hour and the other
  // after a day, or after one and five minutes when shortened. Calling this again restarts both
  // delays.
  const std::string first = kWatchPrefix + uniqueID, second = kSecondWatchPrefix + uniqueID;
  scheduleReminderWithName(first, now() + (short_ ? 60 : 3'600));
  scheduleReminderWithName(second, now() + (short_ ? 300 : 86'400));
  reminderLog().log("Notice: Scheduled verification reminders %{public}@ and %{public}@", first, second);
}

void ZQDCardSetupReminderNotificationScheduler::noteWatchPaymentPassRemovedWithUniqueID(const std::string& uniqueID) {
  removeReminderWithName(kWatchPrefix + uniqueID);
  removeReminderWithName(kSecondWatchPrefix + uniqueID);
  if (auto delegate = delegate_.lock()) delegate->removeReminderNotificationForPassWithUniqueID(uniqueID);
}

bool ZQDCardSetupReminderNotificationScheduler::hasReminderWithName(const std::string& name) const {
  const bool has = launch::ZQDCopyBackgroundTask(kZQDSetupRemindersClientName, name).has_value();
  reminderLog().log("Notice: Reminder %{public}@ %{public}@", name, has ? "exists" : "does not exist");
  return has;
}

// Only the leading prefix is cut off, so "2nd-watch-abc" gives the ID "abc", and both watch kinds
// end in the same handler.
void ZQDCardSetupReminderNotificationScheduler::handleTask(const std::string& name) {
  // "watch-" is tested before "2nd-watch-"; neither is a prefix of the other.
  if (startsWith(name, kCompanionPrefix)) {
    handleSetupReminderForCompanionPaymentPassWithUniqueID(name.substr(std::string(kCompanionPrefix).size()));
  } else if (startsWith(name, kWatchPrefix)) {
    handleVerificationReminderForWatchPaymentPassWithUniqueID(name.substr(std::string(kWatchPrefix).size()));
  } else if (startsWith(name, kSecondWatchPrefix)) {
    handleVerificationReminderForWatchPaymentPassWithUniqueID(name.substr(std::string(kSecondWatchPrefix).size()));
  } else {
    reminderLog().log("Notice: Ignoring the reminder %{public}@", name);
  }
}

void ZQDCardSetupReminderNotificationScheduler::handleSetupReminderForCompanionPaymentPassWithUniqueID(
    const std::string& uniqueID) {
  reminderLog().log("Notice: Setup reminder fired for %{public}@", uniqueID);
  auto delegate = delegate_.lock();
  if (!delegate) return;
  // The reminder is posted only if the pass is still on the companion and has not reached the
  // watch in the meantime.
  if (delegate->hasCompanionPaymentPassWithUniqueID(uniqueID) && !delegate->hasWatchPaymentPassWithUniqueID(uniqueID)) {
    delegate->postAddReminderNotificationForPassWithUniqueID(uniqueID);
  }
}

void ZQDCardSetupReminderNotificationScheduler::handleVerificationReminderForWatchPaymentPassWithUniqueID(
    const std::string& uniqueID) {
  reminderLog().log("Notice: Verification reminder fired for %{public}@", uniqueID);
  auto delegate = delegate_.lock();
  // Both verification reminders pass this check, so once the pass is verified the second one stays
  // silent.
  if (delegate && delegate->hasWatchPaymentPassRequiringVerificationWithUniqueID(uniqueID)) {
    delegate->postVerifyReminderNotificationForPassWithUniqueID(uniqueID);
  }
}

void ZQDCardSetupReminderNotificationScheduler::scheduleReminderWithName(const std::string& name, double startDate) {
  reminderLog().log("Notice: Scheduling reminder %{public}@", name);
  // The old task goes first, so a name stands for at most one task and the new date wins. If
  // adding then fails, no reminder is left under that name.
  removeReminderWithName(name);
  launch::ZQDBackgroundTask task(startDate);
  task.setEndDateForMaximumWindow();
  if (!launch::ZQDAddBackgroundTask(kZQDSetupRemindersClientName, name, task)) {
    reminderLog().error("Error: Could not schedule reminder %{public}@", name);
  }
}

void ZQDCardSetupReminderNotificationScheduler::removeReminderWithName(const std::string& name) {
  reminderLog().log("Notice: Removing reminder %{public}@", name);
  // Callers may pass names that were never scheduled, so the task is looked up before it is
  // removed.
  if (launch::ZQDCopyBackgroundTask(kZQDSetupRemindersClientName, name)) {
    launch::ZQDRemoveBackgroundTask(kZQDSetupRemindersClientName, name);
  }
}

}  // namespace tolmera
