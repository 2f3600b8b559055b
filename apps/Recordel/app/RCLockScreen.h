// The lock screen's pieces around the recording view: the dimmed row of the list under its
// controls, and the current-recording view served to the lock screen's host.
//
// Contract:
// - RCLockScreenTableViewController shows one row, the model's first recording, dimmed and
//   untouchable; while that row is the memo being written, its length follows the capture.
// - RCCurrentRecordingServiceViewController serves only kRCLockScreenHostIdentifier: any
//   other host is told the recording ended and is sent nothing else. It shows the
//   lock-screen recording view in the host's colours while a memo is being recorded, tells
//   the host each change of the audio state once, and tells it when there is nothing to
//   show.
// - RCCurrentRecordingViewServer serves the same view on the bus to hosts in other
//   processes (RCCurrentRecordingViewService.h), a controller for each connection; a host is
//   the verified identity of its connection, so a process cannot pass for the lock screen.
#pragma once

#include <memory>

#include "apps/Recordel/app/RecorderAppDelegate.h"
#include "apps/Recordel/list/RCRecordingsTableViewController.h"
#include "platform/ipc/Listener.h"
#include "platform/ui/RemoteUI.h"
#include "platform/ui/viewservice/UIViewService.h"
#include "platform/voicememos/RCCurrentRecordingService.h"

namespace recordel {

inline constexpr const char* kRCLockScreenCellIdentifier = "_RCRecordingsCellReuseIdentifier";

class RCLockScreenTableViewController : public ui::UITableViewController {
 public:
  RCLockScreenTableViewController();
  ~RCLockScreenTableViewController() override;
  std::string className() const override { return "RCLockScreenTableViewController"; }
  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  long numberOfSectionsInTableView(ui::UITableView&) override { return 1; }
  long tableViewNumberOfRowsInSection(ui::UITableView&, long) override { return 1; }
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override;
  std::optional<double> tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override { return 64; }
  void updateRecordingCellDurationForCaptureSession(vm::RCCaptureSession& session);
  RCRecordingCell* recordingCell() const;

 private:
  ui::NSNotificationCenter::Token modelObserver_ = 0;
};

class RCCurrentRecordingServiceViewController : public ui::UIRemoteViewController,
                                                public vm::RCUIServiceCurrentRecordingViewController {
 public:
  // The services the application object hands it; without them (a test's own view) it
  // knows of no memo the app shows.
  explicit RCCurrentRecordingServiceViewController(RCAppServices services = {});
  ~RCCurrentRecordingServiceViewController() override;
  std::string className() const override { return "RCCurrentRecordingServiceViewController"; }
  static bool isSecureForRemoteViewService() { return true; }
  void viewDidLayoutSubviews() override;

  void willAppearInRemoteViewController(std::weak_ptr<vm::RCUIClientCurrentRecordingViewController> host) override;
  void setScreenUpdatesDisabled(bool disabled) override;
  void presentLockscreenInterfaceWithBackgroundColor(const ui::UIColor& background, const ui::UIColor& waveformForeground,
                                                     const ui::UIColor& waveformBackground) override;
  void dismissLockscreenInterface() override;
  void loadCaptureStateWithCompletionBlock(std::function<void(vm::RCAVState)> completion) override;

  const vm::RCAVState& AVState() const { return state_; }
  const std::shared_ptr<RCLockScreenViewController>& lockScreenViewController() const { return lockScreen_; }

 private:
  void setAVState(const vm::RCAVState& state);
  void clearLockscreenViewController();
  std::shared_ptr<vm::RCUIClientCurrentRecordingViewController> host() const;
  std::weak_ptr<vm::RCUIClientCurrentRecordingViewController> host_;
  bool hostAccepted_ = false;
  bool screenUpdatesDisabled_ = false;
  RCAppServices services_;
  std::shared_ptr<RCLockScreenViewController> lockScreen_;
  vm::RCAVState state_ = vm::RCAVState::inactiveState();
};

// Makes the current-recording view available to the lock screen's host, each one made with
// the application object's services.
void RCRegisterCurrentRecordingService(RCAppServices services);

// Whether the app serves the view on the bus: the program does (its main says so before it
// launches); the app launched inside a test's process stays off every bus.
void RCSetServesCurrentRecordingViewOnBus(bool serves);

class RCCurrentRecordingViewServer : public platform::ipc::ListenerDelegate,
                                     public std::enable_shared_from_this<RCCurrentRecordingViewServer> {
 public:
  explicit RCCurrentRecordingViewServer(RCAppServices services) : services_(std::move(services)) {}
  bool shouldAcceptNewConnection(platform::ipc::Listener&, const std::shared_ptr<platform::ipc::Connection>& connection) override;
  // Takes the service's name on the session bus; nothing without a bus, or when the app
  // does not serve on it.
  void resume();
  void invalidate();

 private:
  RCAppServices services_;
  std::shared_ptr<platform::ipc::Listener> listener_;
  platform::ui::UIViewServiceSessions sessions_;
};

}  // namespace recordel
