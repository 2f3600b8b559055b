// The voicemail tab: the inbox list over the voicemail model, or, with the preference
// "FakeCallVoicemail" (a phone without visual voicemail), the call-voicemail screen whose
// button dials the mailbox. It keeps the tab's badge and opens "vmshow:" links.
//
// Contract:
// - The badge is the number of unread inbox messages (blocked ones are not counted), exact; 0 shows none. It is kept in
//   one atomic value that any thread may read and is recounted at each model change.
// - A mailbox that needs setting up (cubrand says so, or the preference
//   "FakeVoicemailSetup") shows the set-up screen instead of the inbox; once its password is
//   set, the greeting screen, then the inbox. Links wait for that.
// - The inbox's "Greeting" button opens the greeting screen (PHVoicemailGreetingViewController.h).
// - A mailbox cubrand says is not subscribed to visual voicemail shows the out-of-order
//   screen (PHVoicemailNoContentViewController.h) in place of the inbox, and links are
//   dropped; subscribed again, the inbox comes back. The decision is made again only when
//   the set-up or subscription state changed since the last one.
// - A mailbox 90 % full or more shows the alert "WARNING" once per level reached: its
//   "OK" keeps the usage under kQNLastWarnedUsageDefault, so the same usage warns no
//   more, a higher one warns again; a usage below 90, or below the one kept, forgets it.
//   While the alert shows, a new usage waits for its "OK".
// - While the tab's player plays, the screen is kept awake (the application's idle-timer
//   hold); paused, ended, failed or reset, the idle timer runs again.
// - "vmshow:N" with N a message identifier above 0 that names a message: the inbox shows
//   (with the deleted or blocked list above it for such a message) and that list plays it. Any
//   other specifier ("-3", "x", an unknown number) is logged and changes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "apps/Dralven/common/PhoneBadge.h"
#include "apps/Dralven/voicemail/DVVoicemailController.h"
#include "apps/Dralven/voicemail/PHVoicemailGreetingViewController.h"
#include "apps/Dralven/voicemail/PHVoicemailListViewController.h"
#include "apps/Dralven/voicemail/message/VMPlayerController.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"

namespace dralven {

inline constexpr const char* kPHVoicemailClass = "PHVoicemailNavigationController";
inline constexpr const char* kPHFakeCallVoicemailKey = "FakeCallVoicemail";
inline constexpr const char* kPHFakeVoicemailSetupKey = "FakeVoicemailSetup";
// The voicemail facility's preference: the mailbox usage last warned of.
inline constexpr const char* kQNLastWarnedUsageDefault = "QNLastWarnedUsage";

class PHVoicemailNavigationController : public platform::ui::UINavigationController, public PHVoicemailGreetingViewControllerDelegate {
 public:
  static constexpr std::int32_t kTabViewType = 5;
  // The network's indicator, which the badge asks without a mailbox subscription, is asked
  // through the call center of the services last handed here or to a new tab (the
  // application hands its own as it is made, before any badge is read).
  static void setIndicatorServices(const DVAppServices& services);
  // The tab and its screens play through the services' voicemail player, on their audio
  // routes: the services are the application's, or a test's that holds both.
  static std::shared_ptr<PHVoicemailNavigationController> create(std::shared_ptr<DVVoicemailController> model, DVAppServices services);
  PHVoicemailNavigationController(std::shared_ptr<DVVoicemailController> model, DVAppServices services);
  ~PHVoicemailNavigationController() override;
  std::string className() const override { return kPHVoicemailClass; }

  // Subscribed: the unread messages. Otherwise what the network's message-waiting
  // indicator last said, as telephonyd keeps it (checked off the main queue; empty until
  // it answered).
  static PhoneBadge badge();
  // The network's indicator changed: the badge is asked again, and a rise plays the
  // new-voicemail tone where the notification service allows it.
  void handleCTIndicatorsVoicemailNotification();
  // Whether the new-voicemail tone was played, and why not (for the run's story).
  bool playVoicemailSound();
  bool handleURL(const std::string& url);
  std::shared_ptr<DVVoicemailController> voicemailController() const { return model_; }
  std::shared_ptr<PHVoicemailListViewController> inbox() const { return inbox_; }
  const std::shared_ptr<vm::VMPlayerController>& player() const { return player_; }
  bool showsCallVoicemail() const { return !inbox_; }
  bool showsSetup() const { return setup_ != nullptr; }
  bool showsOutOfOrder() const;
  // The mailbox-usage alert while it exists.
  const std::shared_ptr<platform::ui::UIAlertController>& mailboxStorageAlertController() const { return storageAlert_; }
  void viewDidLoad() override;
  void showSetup();
  // The greeting screen above the inbox (its "Greeting" button).
  std::shared_ptr<PHVoicemailGreetingViewController> showGreeting(bool fromSetup = false);
  void voicemailGreetingViewControllerFinished(PHVoicemailGreetingViewController& screen) override;
  // Where the greeting screen and the mailbox's set-up fetch and save: the client set here,
  // else the one the tab's messages come through, else the voicemail facility's shared one.
  void setGreetingCenter(std::shared_ptr<platform::telephony::VMVoicemailClient> center) { greetingCenter_ = std::move(center); }

 private:
  void installRoot();
  std::shared_ptr<platform::telephony::VMVoicemailClient> greetingClient() const;
  static void startIndicatorCheck(PhoneBadge captured);
  void refreshBadge();
  void updateUIState(bool force);
  void checkMailboxUsage();
  DVAppServices services_;
  std::shared_ptr<DVVoicemailController> model_;
  std::shared_ptr<vm::VMPlayerController> player_;
  std::shared_ptr<PHVoicemailListViewController> inbox_;
  std::shared_ptr<platform::telephony::VMVoicemailClient> greetingCenter_;
  std::shared_ptr<platform::ui::UIViewController> setup_;
  std::shared_ptr<platform::ui::UIViewController> noContent_;
  std::shared_ptr<platform::ui::UIAlertController> storageAlert_;
  bool subscribedPreviousValue_ = true;
  platform::ui::NSNotificationCenter::Token modelObserver_ = 0, subscriptionObserver_ = 0, usageObserver_ = 0;
  int playerToken_ = 0;
  std::int32_t indicatorToken_ = -1;
};

}  // namespace dralven
