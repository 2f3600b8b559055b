// The lock screen's place for the recording in progress: it embeds the recorder's
// current-recording view (a hosted view registered under
// kRCCurrentRecordingServiceIdentifier), asks it to show itself in the lock screen's
// colours and keeps the audio state it reports.
//
// Contract:
// - The view is asked for on the main queue's next turn after this controller's view loads;
//   no registered view, a view that does not start or one without the current-recording
//   interface, and a recording that has ended, all leave recordingEnded() true and nothing
//   shown.
// - onChange runs after each state report, after the end and once the view is shown.
// - dismiss() asks the view to take the recording interface down; so does going away.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Controllers.h"
#include "platform/ui/RemoteUI.h"
#include "platform/voicememos/RCCurrentRecordingService.h"

namespace platform::homescreen {

class DMSLockScreenRecordingHostViewController : public platform::ui::UIViewController,
                                                 public platform::voicememos::RCUIClientCurrentRecordingViewController {
 public:
  DMSLockScreenRecordingHostViewController();
  ~DMSLockScreenRecordingHostViewController() override;
  std::string className() const override { return "DMSLockScreenRecordingHostViewController"; }
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;

  std::string hostIdentifier() const override { return platform::voicememos::kRCLockScreenHostIdentifier; }
  void currentRecordingDidEnd() override;
  void currentRecordingAVStateDidChange(const platform::voicememos::RCAVState& state) override;

  const platform::voicememos::RCAVState& AVState() const { return state_; }
  bool recordingEnded() const { return ended_; }
  bool isShowingRecording() const { return shown_ && !ended_; }
  std::shared_ptr<platform::ui::UIRemoteViewController> remoteViewController() const {
    return container_ ? container_->remoteViewController() : nullptr;
  }
  void setScreenUpdatesDisabled(bool disabled);
  void dismiss();
  std::function<void()> onChange;

 private:
  void received(std::shared_ptr<platform::ui::UIRemoteViewController> remote);
  void changed() {
    if (onChange) onChange();
  }
  std::shared_ptr<platform::ui::UIRemoteViewContainerViewController> container_;
  platform::voicememos::RCUIServiceCurrentRecordingViewController* service_ = nullptr;
  platform::voicememos::RCAVState state_;
  bool ended_ = false, shown_ = false;
};

}  // namespace platform::homescreen
