// The car screen's voicemail: the list of the inbox (the voicemail tab's own model, so both
// screens agree), under the tab's badge, and the player pushed for one message, which plays
// through the tab's shared voicemail player.
//
// Contract:
// - The list reads a fresh inbox at every row it fills or chooses; an index the inbox no
//   longer has fills nothing and plays nothing. A message whose audio is not on the phone
//   opens nothing.
// - The list hears the model's changes on the main queue; shown, it reloads at once, else at
//   its next appearance; the badge follows at once.
// - "vmshow:ID" while the car window exists opens the message in the car's list (its player
//   when the audio is there); -1 only opens the list; anything else is refused.
// - The player starts the message at its first appearance; 15 s back seeks back (never
//   below 0); a message is marked read once, when playback passes three quarters of it; an
//   unknown length shows no times. Call back (the button or the car's green key) dials the
//   sender only while the screen may respond to the car and no call is up or ringing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/Dralven/common/DVAppServices.h"
#include "apps/Dralven/drivane/PHDrivaneControls.h"
#include "apps/Dralven/voicemail/DVVoicemailController.h"
#include "apps/Dralven/voicemail/message/VMPlayerController.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIProgressView.h"

namespace dralven {

inline constexpr const char* kPHDrivaneVoicemailManagerChangedNotification = "PHDrivaneVoicemailManagerChangedNotification";
inline constexpr const char* kPHDrivaneVoicemailViewControllerPlayVoicemailEventNotification =
    "PHDrivaneVoicemailViewControllerPlayVoicemailEventNotification";
inline constexpr const char* kPHDrivaneVoicemailViewControllerVoicemailIDKey = "kPHDrivaneVoicemailViewControllerVoicemailIDKey";

// Whether playback at `time` of a message of `duration` seconds has passed three quarters.
bool PHDrivaneVoicemailPlaybackMarksRead(double time, double duration);
// "m:ss" for a time; none for an unknown or broken one.
std::optional<std::string> PHDrivaneTimeText(double seconds);

class PHVoicemailNavigationController;

// The car's voicemail: the inbox and the player of the phone's voicemail tab, found through
// the source the application object makes it with; with no source, or before the tab
// exists, there is none (no model, no player, an empty inbox).
class PHDrivaneVoicemailManager : public DVCarVoicemail {
 public:
  using TabSource = std::function<std::shared_ptr<PHVoicemailNavigationController>()>;
  explicit PHDrivaneVoicemailManager(TabSource tabSource = nullptr);
  ~PHDrivaneVoicemailManager() override;
  PHDrivaneVoicemailManager(const PHDrivaneVoicemailManager&) = delete;
  PHDrivaneVoicemailManager& operator=(const PHDrivaneVoicemailManager&) = delete;
  // Relays the voicemail model's changes from now on (again after a launch).
  void startObserving();
  std::shared_ptr<DVVoicemailController> model() const;
  std::shared_ptr<vm::VMPlayerController> player() const;
  bool isCallnoteAvailable() const;
  std::vector<DVVoicemail> voicemails() const;
  std::optional<DVVoicemail> voicemailWithID(std::int64_t identifier) const;
  std::optional<std::string> badgeString() const;

 private:
  std::shared_ptr<PHVoicemailNavigationController> voicemailTab() const;
  const TabSource tabSource_;
  std::uint64_t token_ = 0;
};

// The car's voicemail the services hold; one that finds no tab when they hold none.
std::shared_ptr<PHDrivaneVoicemailManager> PHDrivaneVoicemailManagerForServices(const DVAppServices& services);

class PHDrivaneVoicemailPlayerViewController : public PHDrivaneGenericViewController {
 public:
  explicit PHDrivaneVoicemailPlayerViewController(DVVoicemail message, const DVAppServices& services = {});
  ~PHDrivaneVoicemailPlayerViewController() override;
  std::string className() const override { return "PHDrivaneVoicemailPlayerViewController"; }
  void loadView() override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void hardwareControlEventNotification(const platform::ui::NSNotification& n) override;

  const DVVoicemail& representedVoicemail() const { return message_; }
  void rewind();
  void playPause();
  bool callBack();
  bool markedRead() const { return markedRead_; }

  std::shared_ptr<platform::ui::UILabel> nameLabel, detailLabel, elapsedLabel, remainingLabel;
  std::shared_ptr<platform::ui::UIProgressView> progressView;
  std::shared_ptr<platform::ui::UIButton> rewindButton, playPauseButton, callBackButton;

 private:
  void playerChanged();
  const std::shared_ptr<PHDrivaneVoicemailManager> voicemail_;
  DVVoicemail message_;
  bool firstAppearance_ = true, markedRead_ = false;
  int playerToken_ = 0;
};

class PHDrivaneVoicemailViewController : public PHDrivaneGenericTableViewController {
 public:
  explicit PHDrivaneVoicemailViewController(DVAppServices services = {});
  ~PHDrivaneVoicemailViewController() override;
  std::string className() const override { return "PHDrivaneVoicemailViewController"; }
  void viewDidLoad() override;
  std::optional<std::string> badgeString() const override;
  std::string titleForNoContentBanner() const override { return "No Voicemail"; }
  void programmaticallySelectRowAtIndexPath(platform::ui::NSIndexPath path) override;
  // A "vmshow:" of the phone while the car window exists.
  void playVoicemailEvent(std::int64_t identifier);

  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override;

 private:
  void openPlayer(const DVVoicemail& message, bool animated);
  DVAppServices services_;
  const std::shared_ptr<PHDrivaneVoicemailManager> voicemail_;
  std::uint64_t changeToken_ = 0, playToken_ = 0;
};

}  // namespace dralven
