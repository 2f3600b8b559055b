// The action sheet of audio routes: a row per pickable route with its glyph and a check mark
// on the picked one, a mute row for the in-call style, and a closing row.
//
// Contract:
// - Rows, in order: the routes of the audio route controller as it lists them (a route
//   without a shown name or identifier gets none), the mute row when callStyle is
//   kPHAudioRoutingCallStyleInCall and the delegate gives it a title, then the closing row
//   with the delegate's hide title.
// - The rows are read afresh from the controller on creation and on every
//   "PHAudioDeviceControllerAudioRoutesChangedNotification", replaced where the sheet stands.
// - A route row tapped moves the check mark to it (the mute row's is left alone), picks the
//   route by its identifier and tells the delegate didSelectAction.
// - The mute row shows muteState's answer; tapped, it asks the delegate for the opposite
//   and never changes the mute itself.
// - The delegate is held weakly; a sheet gone when a row's handler runs does nothing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Controllers.h"
#include "platform/ui/Notifications.h"

namespace dralven {

class PHAudioDeviceController;
class PHAudioRoutingAlertController;

// The voicemail inbox's style; only the in-call style offers the mute row.
inline constexpr std::int64_t kPHAudioRoutingCallStyleInCall = 2;
inline constexpr std::int64_t kPHAudioRoutingCallStyleVoicemail = 3;

class PHAudioRoutingAlertDelegate {
 public:
  virtual ~PHAudioRoutingAlertDelegate() = default;
  virtual std::string hideActionTitleForAudioRoutingAlertController(PHAudioRoutingAlertController& sheet) = 0;
  // No title: no mute row.
  virtual std::optional<std::string> muteActionTitleForAudioRoutingAlertController(PHAudioRoutingAlertController&) {
    return std::nullopt;
  }
  virtual void audioRoutingAlertControllerDidSelectAction(PHAudioRoutingAlertController&, platform::ui::UIAlertAction&) {}
  virtual void audioRoutingAlertControllerDidRequestMuteChange(PHAudioRoutingAlertController&, bool) {}
  virtual void audioRoutingAlertControllerDidDismiss(PHAudioRoutingAlertController&) {}
};

class PHAudioRoutingAlertController : public platform::ui::UIAlertController {
 public:
  static std::shared_ptr<PHAudioRoutingAlertController> alertControllerWithCallStyle(
      std::int64_t callStyle, std::weak_ptr<PHAudioRoutingAlertDelegate> delegate, std::shared_ptr<PHAudioDeviceController> routes);
  ~PHAudioRoutingAlertController() override;
  std::string className() const override { return "PHAudioRoutingAlertController"; }

  std::int64_t callStyle() const { return callStyle_; }
  std::shared_ptr<PHAudioRoutingAlertDelegate> delegate() const { return delegate_.lock(); }
  // Whether the frontmost call's uplink is muted; none set (no call): not muted.
  std::function<bool()> muteState;

  // Computed afresh at each call.
  std::vector<std::shared_ptr<platform::ui::UIAlertAction>> alertActions();
  void updateActions();
  bool isMuted() const { return muteState ? muteState() : false; }
  std::string hideActionTitle();
  std::optional<std::string> muteActionTitle();

  struct Private {};
  PHAudioRoutingAlertController(Private, std::int64_t callStyle, std::weak_ptr<PHAudioRoutingAlertDelegate> delegate,
                                std::shared_ptr<PHAudioDeviceController> routes);

 private:
  std::shared_ptr<platform::ui::UIAlertAction> routeAlertAction(const std::string& title, const std::string& uid, bool picked);
  std::shared_ptr<platform::ui::UIAlertAction> muteAlertAction();
  std::shared_ptr<platform::ui::UIAlertAction> hideAlertAction();
  void notifyDidSelectAction(platform::ui::UIAlertAction& action);
  std::weak_ptr<PHAudioRoutingAlertController> weakSelf();

  std::int64_t callStyle_;
  std::weak_ptr<PHAudioRoutingAlertDelegate> delegate_;
  std::shared_ptr<PHAudioDeviceController> routes_;
  platform::ui::NSNotificationCenter::Token routesObserver_ = 0;
};

}  // namespace dralven
