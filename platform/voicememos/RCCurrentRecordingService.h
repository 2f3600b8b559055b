// The two sides of the current-recording view that the recorder serves to the lock screen:
// the recorder exports RCUIServiceCurrentRecordingViewController, the host that shows the
// lock screen implements RCUIClientCurrentRecordingViewController. The view itself travels
// as a hosted view of platform/ui (RemoteUI.h), registered under
// kRCCurrentRecordingServiceIdentifier.
//
// Contract:
// - The service serves only the lock-screen host (kRCLockScreenHostIdentifier): another host
//   is told currentRecordingDidEnd at once and never sees the recording or its state.
// - All calls on the main queue; loadCaptureStateWithCompletionBlock answers on the main
//   queue's next turn.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Graphics.h"
#include "platform/voicememos/RCCapture.h"

namespace platform::voicememos {

inline constexpr const char* kRCCurrentRecordingServiceIdentifier = "com.orvek.Recordel.CurrentRecordingView";
inline constexpr const char* kRCLockScreenHostIdentifier = "com.orvek.homescreen.lockscreen";

class RCUIClientCurrentRecordingViewController {
 public:
  virtual ~RCUIClientCurrentRecordingViewController() = default;
  // Who embeds the view; the service answers nothing but currentRecordingDidEnd to any
  // other host. A host in the recorder's own process names itself; one across the bus is
  // the verified identity of its connection (RCCurrentRecordingViewService.h).
  virtual std::string hostIdentifier() const = 0;
  virtual void currentRecordingDidEnd() = 0;
  virtual void currentRecordingAVStateDidChange(const RCAVState& state) = 0;
};

class RCUIServiceCurrentRecordingViewController {
 public:
  virtual ~RCUIServiceCurrentRecordingViewController() = default;
  // The host hands itself over as the view is about to appear in it.
  virtual void willAppearInRemoteViewController(std::weak_ptr<RCUIClientCurrentRecordingViewController> host) = 0;
  virtual void setScreenUpdatesDisabled(bool disabled) = 0;
  virtual void presentLockscreenInterfaceWithBackgroundColor(const platform::ui::UIColor& background,
                                                             const platform::ui::UIColor& waveformForeground,
                                                             const platform::ui::UIColor& waveformBackground) = 0;
  virtual void dismissLockscreenInterface() = 0;
  virtual void loadCaptureStateWithCompletionBlock(std::function<void(RCAVState)> completion) = 0;
};

}  // namespace platform::voicememos
