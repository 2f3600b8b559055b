// Driving an application without a finger: find views, touch them, type, pick rows and
// alert actions, move the virtual clock, look at the tree and write the window as PNG.
//
// A driver owns a fresh device root and the manual clock of platform/dispatch for its
// lifetime, so everything the application queues runs only when the driver runs it.
// Every action runs the main queue until idle afterwards; transitions and animations
// still take their virtual time unless finishTransitions() or advance() moves them on.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Table.h"

namespace platform::ui::testing {

struct AlertInfo {
  std::optional<std::string> title, message;
  std::vector<std::pair<std::string, UIAlertActionStyle>> actions;
  UIAlertControllerStyle style = UIAlertControllerStyle::Alert;
};

enum class SwipeDirection { Left, Right, Up, Down };

class AppDriver {
 public:
  struct Options {
    CGSize screen{375, 667};
    double scale = 2;
    // Where imageNamed finds the application's images.
    std::filesystem::path resources;
    // Start the virtual wall clock here (seconds since 1970) for repeatable dates.
    std::optional<double> startTime = 1'800'000'000;
    // Drive an application already running on the real clock (the window runner): no
    // virtual clock, no fresh device root, no reset of process state; waiting and
    // running until idle are left to the caller's main loop.
    bool live = false;
  };
  AppDriver();
  explicit AppDriver(Options options);
  ~AppDriver();
  AppDriver(const AppDriver&) = delete;
  AppDriver& operator=(const AppDriver&) = delete;

  // Launches through UIApplicationMain with registered class names.
  void launch(const std::string& principalClassName, const std::string& delegateClassName,
              const Dictionary& launchOptions = {});
  // For tests without an application class: a key window showing the controller.
  UIWindow& showRootViewController(std::shared_ptr<UIViewController> root);
  UIWindow* window() const;
  const std::filesystem::path& deviceRoot() const { return deviceRoot_; }
  UIApplication& application() const { return UIApplication::sharedApplication(); }

  // Finding visible views, front-most first. A query "id:x" matches the accessibility
  // identifier, "label:x" the accessibility label, "text:x" the visible text; a bare
  // query matches any of the three.
  UIView* find(const std::string& query) const;
  std::vector<UIView*> findAll(const std::string& query) const;
  template <typename T>
  T* findAs(const std::string& query) const {
    for (UIView* v : findAll(query)) {
      if (auto* t = dynamic_cast<T*>(v)) return t;
    }
    return nullptr;
  }

  // Touches. False when there is nothing visible to touch there.
  // `fingers` down together: a two-finger tap is tap(q, 1, 2).
  bool tap(const std::string& query, std::size_t taps = 1, std::size_t fingers = 1);
  bool tapView(UIView* view, std::size_t taps = 1, std::size_t fingers = 1);
  bool tapAt(CGPoint pointInWindow, std::size_t taps = 1, std::size_t fingers = 1);
  bool longPress(const std::string& query, double seconds = 0.8);
  bool swipe(const std::string& query, SwipeDirection direction);
  // Drags the scroll view that holds the match by `dy` points of content.
  bool scroll(const std::string& query, double dy);
  // A drag from one point to another in window coordinates, in `steps` moves.
  UIView* drag(CGPoint from, CGPoint to, std::size_t steps = 4);
  // A press held `seconds` at `from`, then a drag to `to` in `steps` moves, then the lift.
  UIView* pressAndDrag(CGPoint from, CGPoint to, double seconds = 0.8, std::size_t steps = 4);
  // A finger from the screen's left edge (2 points in, half-way down) moved right by `dx`
  // points over `seconds` of virtual time, in eight even moves; without `lift` it stays down,
  // and the next edge drag goes on from where it is. False when nothing took the touches.
  bool edgeDrag(double dx, double seconds = 0.5, bool lift = true);

  // Text: the field becomes first responder by a tap, then each character goes through
  // the delegate's change check before the change and its notification. A text view's
  // return is the line break typed (false when it is not being edited).
  std::size_t typeText(const std::string& query, const std::string& text);
  bool pressReturn(const std::string& query);

  // Lists and bars.
  bool pickRow(const std::string& text);
  bool pickRowAt(const std::string& tableQuery, NSIndexPath path);
  bool pickAlertAction(const std::string& title);
  // A user turning a picker's wheel to the row titled `title` (the first component that has
  // it), or a date picker to a day "yyyy-mm-dd"; false when the picker or row is missing.
  bool pickInPicker(const std::string& query, const std::string& title);
  std::vector<AlertInfo> alerts() const;
  bool tapBack();
  bool selectTab(const std::string& title);
  bool toggleSwitch(const std::string& query);
  bool setSliderValue(const std::string& query, float value);

  // Time.
  void runUntilIdle();
  // Runs queued work one block at a time until `done()` holds, looking after every block,
  // so that a state which the next block would change (an answer from another process
  // overtaken by its own consequences) is still seen. While nothing is queued it waits,
  // in real time and at most `realTimeoutSeconds` in all, for work that another thread or
  // a descriptor brings. The virtual clock does not move. False on time-out.
  bool runUntil(const std::function<bool()>& done, double realTimeoutSeconds = 20);
  // Runs a block a screen registered for the automation harness (switching the harness
  // on), then the main queue until idle. False when there is no such block.
  bool runAutomationBlock(const std::string& key, const std::string& viewPath);
  void advance(double seconds);
  // Ends every running transition and animation (and what their completions start).
  void finishTransitions();

  // Looking.
  std::string dumpTree() const;
  // What the screen shows, as a file-name word ("terms-and-conditions", "location-optin"):
  // the front-most controller's title, else its navigation item's, else its class's name;
  // empty when there is none.
  std::string screenName() const;
  std::shared_ptr<UIImage> snapshot() const;
  bool writePNG(const std::filesystem::path& path) const;

  dispatch::testing::ManualClock& clock() { return *clock_; }  // not in live mode

 private:
  std::unique_ptr<platform::testing::TemporaryDeviceRoot> root_;
  std::filesystem::path deviceRoot_;
  std::unique_ptr<dispatch::testing::ManualClock> clock_;
  std::shared_ptr<UIWindow> ownWindow_;
  double touchTime_ = 0;
  // Where an edge drag left its finger down.
  std::optional<CGPoint> heldEdgeFinger_;
};

// The tree as indented text: class, frame, text, state, identifier; hidden views left out.
std::string dumpViewTree(const UIView& root);
// Whether the view and all its ancestors show (not hidden, not transparent).
bool isShowing(const UIView& view);

}  // namespace platform::ui::testing
