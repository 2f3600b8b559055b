// The second screen: a car's display attached to the phone, the car device behind it, the
// car's HID keys and knob, and the focus that the knob moves on the car's window.
//
// Contract:
// - At most one car screen exists at a time (CarScreen::current(), none while detached).
//   connect() makes a new screen object and posts UIScreenDidConnectNotification with it as
//   object on the default centre; disconnect() posts UIScreenDidDisconnectNotification with
//   the old object, then forgets it. Its idiom is 3 (the car); its capabilities are the
//   interaction-model bits (1 touch, 2 and 4 the two hardware mechanisms) and the touch
//   level.
// - A CarWindow lives on a car screen with that screen's bounds; making it visible never
//   takes the phone's key window. The car screen shows its last visible window; the runner
//   snapshots and drives that one.
// - CarDevice::current() is the car device while a car screen exists, unless the device is
//   set silent. Its limited-UI state may change on any thread: observers are told on the
//   thread of the change (under no lock of the device), never through the UI's centre.
// - HIDEventSystem: a client made while the HID setting is "fail" is none. inject() hands
//   the key event to every client on the main queue (after the lag when one is set); a
//   client that is released gets no more events.
// - The focus engine of a car window: a linear sequence of focusable views (table cells,
//   enabled controls) in tree order unless a container names its own sequence; turning the
//   knob moves the focus along it (clamped at the ends), a focused cell is the highlighted
//   row of its table, and pressing the knob selects what is focused. A container may follow
//   the focus entering, moving inside and leaving it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Application.h"

namespace platform::dispatch {
class Queue;
}

namespace platform::ui {

inline constexpr const char* UIScreenDidConnectNotification = "UIScreenDidConnectNotification";
inline constexpr const char* UIScreenDidDisconnectNotification = "UIScreenDidDisconnectNotification";
inline constexpr int kUIUserInterfaceIdiomCar = 3;
inline constexpr const char* UIScreenCapabilityInteractionModelsKey = "UIScreenCapabilityInteractionModelsKey";
inline constexpr const char* UIScreenCapabilityTouchLevelsKey = "UIScreenCapabilityTouchLevelsKey";
enum UIScreenInteractionModel : std::int64_t { kInteractionTouch = 1, kInteractionKnob = 2, kInteractionTouchpad = 4 };

class CarWindow;

class CarScreen {
 public:
  static std::shared_ptr<CarScreen> current();
  // Attaches a car display (replacing one attached) and announces it.
  static std::shared_ptr<CarScreen> connect(CGSize size, double scale = 2, std::int64_t interactionModels = kInteractionTouch | kInteractionKnob,
                                            std::int64_t touchLevel = 2);
  static void disconnect();

  CGRect bounds() const { return {0, 0, size_.width, size_.height}; }
  double scale() const { return scale_; }
  int userInterfaceIdiom() const { return kUIUserInterfaceIdiomCar; }
  Dictionary capabilities() const;
  std::int64_t interactionModels() const { return models_; }
  std::int64_t touchLevel() const { return touchLevel_; }

  // The window the screen shows (the last made visible on it), if it still exists.
  CarWindow* shownWindow() const { return shown_; }

  CarScreen(CGSize size, double scale, std::int64_t models, std::int64_t touchLevel)
      : size_(size), scale_(scale), models_(models), touchLevel_(touchLevel) {}

 private:
  friend class CarWindow;
  CGSize size_;
  double scale_;
  std::int64_t models_, touchLevel_;
  CarWindow* shown_ = nullptr;
};

class CarWindow : public UIWindow {
 public:
  explicit CarWindow(std::shared_ptr<CarScreen> screen);
  ~CarWindow() override;
  std::string className() const override { return "CarWindow"; }
  const std::shared_ptr<CarScreen>& screen() const { return screen_; }
  // Shown on its screen: the root controller appears; the phone's key window stays.
  void makeVisible();
  bool isVisibleOnScreen() const { return visible_; }
  UITraitCollection traitCollection() const override;

  // Focus (the knob). The focused view, if it is still in the tree and showing.
  UIView* focusedView();
  void moveFocus(long steps);
  // Focus put on a view of the sequence (a list's first row when its tab is chosen); false
  // when the view is not in it.
  bool focusView(UIView* view);
  bool pressFocused();
  std::vector<UIView*> focusSequence();

 private:
  std::shared_ptr<CarScreen> screen_;
  bool visible_ = false;
  std::weak_ptr<UIView> focused_;
};

// A container's own order of focus for the knob (a keypad's keys), instead of tree order.
void setLinearFocusSequence(UIView& container, std::vector<std::weak_ptr<UIView>> sequence);
// A container's way to follow the knob: told, on each focus change of a car window that
// leaves or enters its subtree, the view newly focused (or none). One handler a container;
// an empty handler removes it, as the container's going away does.
void setFocusUpdateHandler(UIView& container, std::function<void(UIView* next)> handler);
// A guide that sends focus into `target` when the sequence reaches `guide`; adding one that
// exists already changes nothing. Answers how many guides the container has.
std::size_t addFocusGuide(UIView& container, std::weak_ptr<UIView> target);

// Controllers made by class name (a car menu's items): a library registers its classes, a
// caller makes them by name; none for a name nobody registered.
void registerViewControllerClass(const std::string& name, std::function<std::shared_ptr<UIViewController>()> factory);
std::shared_ptr<UIViewController> viewControllerFromClassName(const std::string& name);

// ---- the car device (limited UI)

inline constexpr const char* AVExternalDeviceLimitedUIElementSoftKeyboard = "AVExternalDeviceLimitedUIElementSoftKeyboard";
inline constexpr const char* AVExternalDeviceLimitedUIElementSoftPhoneKeypad = "AVExternalDeviceLimitedUIElementSoftPhoneKeypad";
inline constexpr const char* AVExternalDeviceLimitedUIElementNonMusicLists = "AVExternalDeviceLimitedUIElementNonMusicLists";

class CarDevice {
 public:
  using Observer = std::function<void()>;
  // The device of the attached car; none without a car screen or while set silent.
  static std::shared_ptr<CarDevice> current();
  static void setSilent(bool silent);

  bool limitedUI() const;
  std::vector<std::string> limitedUIElements() const;
  // The car starts or stops moving; observers hear it on the calling thread.
  void setLimitedUI(bool limited, std::vector<std::string> elements);
  // Answers a token; removing it stops later calls (one already under way on another thread
  // may still finish).
  std::uint64_t observeLimitedUIChanges(Observer observer);
  void removeObserver(std::uint64_t token);

 private:
  mutable std::mutex mutex_;
  bool limited_ = false;
  std::vector<std::string> elements_;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Observer>>> observers_;
  std::uint64_t next_ = 1;
};

// ---- HID

struct HIDKeyEvent {
  std::int64_t usagePage = 0;
  std::int64_t usage = 0;
  bool down = false;
};

class HIDEventSystemClient {
 public:
  using Callback = std::function<void(const HIDKeyEvent&)>;
  // None while the HID setting is "fail" (no client can be made).
  static std::shared_ptr<HIDEventSystemClient> create();
  ~HIDEventSystemClient();
  // Events whose page is among `pages` reach the callback on the main queue, or on `queue`.
  void schedule(std::vector<std::int64_t> pages, Callback callback);
  void scheduleWithDispatchQueue(std::vector<std::int64_t> pages, std::shared_ptr<dispatch::Queue> queue, Callback callback);
  void unschedule();

 private:
  friend struct HIDEventSystem;
  std::vector<std::int64_t> pages_;
  std::shared_ptr<Callback> callback_;
  std::shared_ptr<dispatch::Queue> queue_;  // none: the main queue
};

struct HIDEventSystem {
  enum class Mode { Normal, Fail, Silent };
  static void setMode(Mode mode);
  static Mode mode();
  // Seconds every event waits before it is handed over.
  static void setLag(double seconds);
  // A key event from the car, from any thread.
  static void inject(HIDKeyEvent event);
  static std::size_t clientCount();
};

}  // namespace platform::ui
