/*
 * Embeds the recorder's remote view in the lock screen and tracks whether it is shown or has
 * ended. viewDidLoad creates the container, whose callback leads to received(); that connects both
 * sides and asks for the interface. Later reports from the service update the state and run
 * onChange through changed().
 */
#include "platform/homescreen/DMSLockScreenRecordingHost.h"

namespace platform::homescreen {

namespace ui = platform::ui;
namespace vm = platform::voicememos;

namespace {
// The lock screen's own colours, handed to the view it embeds.
const ui::UIColor kLockBackground = ui::UIColor::blackColor();
const ui::UIColor kLockWaveform = ui::UIColor::whiteColor();
const ui::UIColor kLockWaveformBackground = ui::UIColor::colorWithWhite(0.08);
}  // namespace

DMSLockScreenRecordingHostViewController::DMSLockScreenRecordingHostViewController() = default;

DMSLockScreenRecordingHostViewController::~DMSLockScreenRecordingHostViewController() {
  if (service_) service_->dismissLockscreenInterface();
}

void DMSLockScreenRecordingHostViewController::viewDidLoad() {
  ui::UIViewController::viewDidLoad();
  view()->setBackgroundColor(kLockBackground);
  view()->setAccessibilityIdentifier("lock-screen-host");
  // The container belongs to this controller and keeps the callback, so a strong capture could
  // keep both alive for good.
  std::weak_ptr<ui::UIViewController> weak = shared_from_this();
  container_ = std::make_shared<ui::UIRemoteViewContainerViewController>(
      ui::UIAppExtension::extensionWithIdentifier(vm::kRCCurrentRecordingServiceIdentifier),
      [weak](std::shared_ptr<ui::UIRemoteViewController> remote, std::optional<Error>) {
        if (auto self = std::static_pointer_cast<DMSLockScreenRecordingHostViewController>(weak.lock()))
          self->received(std::move(remote));
      });
  addChildViewController(container_);
  container_->view()->setFrame(view()->bounds());
  view()->addSubview(container_->view());
}

void DMSLockScreenRecordingHostViewController::viewDidLayoutSubviews() {
  // Layout can come before viewDidLoad has made the container.
  if (container_) container_->view()->setFrame(view()->bounds());
}

void DMSLockScreenRecordingHostViewController::received(std::shared_ptr<ui::UIRemoteViewController> remote) {
  // The cast gives null both for a missing remote and for one without the interface, and either
  // counts as an ended recording. service_ is a plain pointer and does not keep the view alive.
  service_ = dynamic_cast<vm::RCUIServiceCurrentRecordingViewController*>(remote.get());
  if (!service_) {
    currentRecordingDidEnd();
    return;
  }
  auto self = std::static_pointer_cast<DMSLockScreenRecordingHostViewController>(shared_from_this());
  service_->willAppearInRemoteViewController(std::weak_ptr<vm::RCUIClientCurrentRecordingViewController>(self));
  // The service has the client by now and may report the end from within either call, so ended_ is
  // tested after each; otherwise an ended recording would be marked as shown.
  if (ended_) return;
  service_->presentLockscreenInterfaceWithBackgroundColor(kLockBackground, kLockWaveform, kLockWaveformBackground);
  if (ended_) return;
  shown_ = true;
  changed();
}

void DMSLockScreenRecordingHostViewController::currentRecordingDidEnd() {
  // Only the first end counts, so onChange runs once for it however often it is reported.
  if (ended_) return;
  ended_ = true;
  changed();
}

void DMSLockScreenRecordingHostViewController::currentRecordingAVStateDidChange(const vm::RCAVState& state) {
  // Stored before onChange runs, so a handler that reads AVState() sees the new state.
  state_ = state;
  changed();
}

void DMSLockScreenRecordingHostViewController::setScreenUpdatesDisabled(bool disabled) {
  if (service_) service_->setScreenUpdatesDisabled(disabled);
}

void DMSLockScreenRecordingHostViewController::dismiss() {
  if (service_) service_->dismissLockscreenInterface();
  // Only the shown mark is cleared: onChange does not run, and recordingEnded() keeps its value.
  shown_ = false;
}

}  // namespace platform::homescreen
