// The expanded new-voicemail notification (Tresslin's controller): the message screen of
// the voicemail interface inside the notification, played with the notification's own
// media button, and the notification's two actions.
//
// Contract:
// - didReceiveNotification takes "VMVoicemailIdentifier" (an integer, or its decimal text)
//   from the user info and shows that message; without one, or for a message the manager
//   does not know, the view stays empty.
// - The media button is the notification's default one (type 1); play and pause drive the
//   player, and every state change of the controls is told to the extension context:
//   playing started for state 1, paused for 0 (stopped) and 2.
// - Playback past the message's read point marks it read once, through the manager.
// - Every response is answered once: the call-back action opens the user info's
//   "RWDialRequestURL" only when it is a "tel:" URL, then dismisses; the delete action
//   moves the message to the trash (never erases it) and dismisses once the store answered;
//   an empty, unknown or unusable action is answered without dismissing, and nothing else
//   happens for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "apps/Dralven/voicemail/message/VMMessageViewController.h"
#include "platform/ui/UNUserNotificationCenter.h"

namespace dralven {

inline constexpr const char* kVMVoicemailIdentifierKey = "VMVoicemailIdentifier";
inline constexpr const char* kRWDialRequestURLKey = "RWDialRequestURL";
inline constexpr const char* kDVCallBulletinBoardActionIdentifier = "DVCallBulletinBoardActionIdentifier";
inline constexpr const char* kDVVoicemailDeleteMessageBulletinBoardActionIdentifier =
    "DVVoicemailDeleteMessageBulletinBoardActionIdentifier";

// Whether the text is a URL the call back may open: "tel:" (any case) and a number.
bool DVIsDialURL(const std::string& text);

class DVVoicemailMessageNotificationViewController : public vm::VMMessageViewController,
                                                     public platform::ui::UNNotificationContentExtension {
 public:
  using Option = platform::ui::UNNotificationContentExtensionResponseOption;
  explicit DVVoicemailMessageNotificationViewController(std::shared_ptr<vm::VMVoicemailManager> manager);
  ~DVVoicemailMessageNotificationViewController() override;
  std::string className() const override { return "DVVoicemailMessageNotificationViewController"; }
  void viewDidLoad() override;

  void didReceiveNotification(const platform::ui::UNNotification& notification) override;
  void didReceiveNotificationResponse(const platform::ui::UNNotification& notification, const std::string& actionIdentifier,
                                      std::function<void(Option)> completion) override;
  int mediaPlayPauseButtonType() const override { return platform::ui::UNNotificationContentExtensionMediaPlayPauseButtonTypeDefault; }
  void mediaPlay() override;
  void mediaPause() override;

  const std::shared_ptr<vm::VMPlayerControlsView>& playerControlsView() { return playerControlsViewController().playerControlsView(); }

 private:
  void playerTimeChanged();
  void controlsStateChanged(vm::VMPlayerControlsView& view);

  std::shared_ptr<vm::VMVoicemailManager> manager_;
  int playerToken_ = 0;
  std::uint64_t stateToken_ = 0;
  bool markedRead_ = false;
};

}  // namespace dralven
