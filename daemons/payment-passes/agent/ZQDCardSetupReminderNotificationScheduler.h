// Card-setup reminders: nudges the user, with bulletins of the companion app, to add a new
// phone payment card to the wrist device and to finish verifying a wrist payment card.
// Pass events become persistent reminder tasks (client "ZQDSetupReminders"); when one
// fires, the delegate is asked whether its bulletin is still due.
//
//   auto scheduler = ZQDCardSetupReminderNotificationScheduler::create(agent, mainQueue);
//   scheduler->noteWatchPaymentPassNeedsVerificationWithUniqueID("card-1");
//
// Contract:
// - Task names: "companion-<ID>" (add the phone card to the wrist device), "watch-<ID>" and
//   "2nd-watch-<ID>" (verify the wrist card). Scheduling a name replaces its task; every
//   task ends with the maximum window. A fired task of another name is ignored.
// - Delays (short ones with the setting QBShortenRemindersEnabled): phone card added while
//   the wrist lacks it, the latest legal start date; phone card activated while its reminder
//   exists, 300 s (60 s), or the reminder goes when the wrist has the card; wrist card needs
//   verification, 3,600 s (60 s) and 86,400 s (300 s).
// - A fired add reminder posts only while the phone has the card and the wrist lacks it; a
//   fired verify reminder only while the wrist card still needs verification.
// - Reminders and their bulletins go when the phone card leaves the phone, its watch offer
//   was shown, or the wrist card leaves the wrist device.
// - The task handler runs on the given queue; the notes may come from any queue. The
//   delegate is held weakly.
#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"

namespace tolmera {

inline constexpr const char* kZQDSetupRemindersClientName = "ZQDSetupReminders";
inline constexpr const char* kQBShortenRemindersEnabledKey = "QBShortenRemindersEnabled";

class ZQDCardSetupReminderNotificationSchedulerDelegate {
 public:
  virtual ~ZQDCardSetupReminderNotificationSchedulerDelegate() = default;
  virtual bool hasWatchPaymentPassWithUniqueID(const std::string& uniqueID) = 0;
  virtual bool hasWatchPaymentPassRequiringVerificationWithUniqueID(const std::string& uniqueID) = 0;
  virtual bool hasCompanionPaymentPassWithUniqueID(const std::string& uniqueID) = 0;
  virtual void postAddReminderNotificationForPassWithUniqueID(const std::string& uniqueID) = 0;
  virtual void postVerifyReminderNotificationForPassWithUniqueID(const std::string& uniqueID) = 0;
  virtual void removeReminderNotificationForPassWithUniqueID(const std::string& uniqueID) = 0;
};

class ZQDCardSetupReminderNotificationScheduler
    : public std::enable_shared_from_this<ZQDCardSetupReminderNotificationScheduler> {
 public:
  // Registers the task client on `queue`; the short delays when the setting says so.
  static std::shared_ptr<ZQDCardSetupReminderNotificationScheduler> create(
      std::weak_ptr<ZQDCardSetupReminderNotificationSchedulerDelegate> delegate,
      std::shared_ptr<platform::dispatch::Queue> queue);
  ~ZQDCardSetupReminderNotificationScheduler();

  void noteCompanionPaymentPassAddedWithUniqueID(const std::string& uniqueID);
  void noteCompanionPaymentPassActivatedWithUniqueID(const std::string& uniqueID);
  void noteCompanionPaymentPassRemovedWithUniqueID(const std::string& uniqueID);
  void noteOfferDisplayedForCompanionPaymentPassWithUniqueID(const std::string& uniqueID);
  void noteWatchSetupCompleted() {}
  void noteWatchPaymentPassNeedsVerificationWithUniqueID(const std::string& uniqueID);
  void noteWatchPaymentPassRemovedWithUniqueID(const std::string& uniqueID);

  bool hasReminderWithName(const std::string& name) const;

  struct Private {};
  ZQDCardSetupReminderNotificationScheduler(Private, std::weak_ptr<ZQDCardSetupReminderNotificationSchedulerDelegate> delegate,
                                            bool shortenReminders);

 private:
  void handleTask(const std::string& name);
  void handleSetupReminderForCompanionPaymentPassWithUniqueID(const std::string& uniqueID);
  void handleVerificationReminderForWatchPaymentPassWithUniqueID(const std::string& uniqueID);
  void scheduleReminderWithName(const std::string& name, double startDate);
  void removeReminderWithName(const std::string& name);

  std::weak_ptr<ZQDCardSetupReminderNotificationSchedulerDelegate> delegate_;
  const bool short_;
};

}  // namespace tolmera
