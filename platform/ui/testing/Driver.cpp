/*
 * Drives an application's interface the way a user would and reports what it shows. A query string
 * is matched against the laid-out window, the view found is turned into a point, and touches are
 * sent to the window at that point. The main queue is then run until idle, so callers see the
 * finished effect. Normally the driver owns a virtual clock and a temporary device root and resets
 * process-wide state around its life. Live, it has no clock, and the calls that would run the
 * queue or move time do nothing. Touch times come from one rising counter shared by the gestures.
 */
#include "platform/ui/testing/Driver.h"

#include <cxxabi.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/ui/Automation.h"
#include "platform/ui/Extras.h"
#include "platform/ui/Notifications.h"
#include "platform/ui/UIDatePicker.h"
#include "platform/ui/UIPickerView.h"
#include "platform/ui/testing/ScreenCheck.h"

namespace platform::ui::testing {

namespace {

// Singletons outlive a driver, so this runs both when one is made and when it ends; otherwise
// observers, animations or the text size of one test would leak into the next. Two drivers with
// clocks of their own must therefore not overlap in a process.
void resetProcessState() {
  UIViewAnimator::shared().reset();
  NSNotificationCenter::defaultCenter().removeAllObservers();
  UIAppearance::reset();
  UIAutomation::shared().reset();
  UIAccessibilitySpeech::reset();
  UIView::setAnimationsEnabled(true);
  UIApplication::setSharedApplication(nullptr);
  setCurrentContentSizeCategory(UIContentSizeCategory::Large);
}

// A prefix limits the query to one property; without it the identifier, the label and the text are
// each tried. Empty strings match nothing, so "id:" does not find the views without an identifier.
bool matches(const UIView& v, const std::string& query) {
  auto eq = [](const std::string& a, const std::string& b) { return !b.empty() && a == b; };
  if (query.rfind("id:", 0) == 0) return eq(v.accessibilityIdentifier(), query.substr(3));
  if (query.rfind("label:", 0) == 0) return eq(v.accessibilityLabel(), query.substr(6));
  if (query.rfind("text:", 0) == 0) return eq(v.visibleText(), query.substr(5));
  return eq(v.accessibilityIdentifier(), query) || eq(v.accessibilityLabel(), query) || eq(v.visibleText(), query);
}

void collect(UIView& v, const std::string& query, std::vector<UIView*>& out) {
  if (v.isHidden() || v.alpha() <= 0.01) return;
  // Walked from the front and children first, so the first match in `out` is the one lying on top.
  // A hidden or almost transparent view takes its whole subtree out of the search.
  auto subs = v.subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) collect(**it, query, out);
  if (matches(v, query)) out.push_back(&v);
}

std::string number(double d) {
  char buf[32];
  // %g drops trailing zeros and keeps six significant digits: 44.0 prints as 44.
  std::snprintf(buf, sizeof buf, "%g", d);
  return buf;
}

void dump(const UIView& v, int depth, std::ostringstream& out) {
  if (v.isHidden() || v.alpha() <= 0.01) return;
  CGRect f = v.frame();
  // One line for each view, indented two spaces a level, such as UILabel (16,20,100,44) "Hello"
  // #title. Children follow from back to front, the reverse of the search order.
  out << std::string(static_cast<std::size_t>(depth) * 2, ' ') << v.className() << " (" << number(f.minX()) << ","
      << number(f.minY()) << "," << number(f.width()) << "," << number(f.height()) << ")";
  // A view on its way somewhere is drawn short of its frame.
  if (CGRect p = v.presentationFrame(); !(p == f)) {
    out << " shown at (" << number(p.minX()) << "," << number(p.minY()) << "," << number(p.width()) << "," << number(p.height()) << ")";
  }
  std::string text = v.visibleText();
  if (!text.empty()) out << " \"" << text << "\"";
  std::string state = v.dumpState();
  if (!state.empty()) out << " [" << state << "]";
  if (!v.accessibilityIdentifier().empty()) out << " #" << v.accessibilityIdentifier();
  out << "\n";
  for (auto& s : v.subviews()) dump(*s, depth + 1, out);
}

}  // namespace

bool isShowing(const UIView& view) {
  // One hidden ancestor is enough to hide a view. Being in a window is not checked here; tapView
  // does that for itself.
  for (const UIView* v = &view; v; v = v->superview()) {
    if (v->isHidden() || v->alpha() <= 0.01) return false;
  }
  return true;
}

std::string dumpViewTree(const UIView& root) {
  std::ostringstream out;
  dump(root, 0, out);
  return out.str();
}

AppDriver::AppDriver() : AppDriver(Options{}) {}

AppDriver::AppDriver(Options options) {
  if (options.live) {
    // Driving a running application: its device root, its clock, its state.
    if (const char* root = std::getenv("DEVICE_ROOT")) deviceRoot_ = root;
    // Returning here leaves `clock_` null, which is how the other methods recognise a live driver.
    // The running application's state is not reset.
    return;
  }
  root_ = std::make_unique<platform::testing::TemporaryDeviceRoot>("ui-device-root");
  deviceRoot_ = root_->path();
  clock_ = std::make_unique<dispatch::testing::ManualClock>(options.startTime);
  resetProcessState();
  UIScreen::mainScreen().configure(options.screen, options.scale);
  UIImage::setMainBundleResourcePath(options.resources);
}

AppDriver::~AppDriver() {
  // The window goes first, while the clock and the device root still exist for whatever its
  // controllers do as they are torn down.
  ownWindow_.reset();
  // A live driver never reset the process state, so it leaves the application's own state in
  // place.
  if (!clock_) return;
  resetProcessState();
  clock_.reset();
  root_.reset();
}

void AppDriver::launch(const std::string& principal, const std::string& delegate, const Dictionary& options) {
  // argv needs writable characters, which a string literal is not; being static, the name also
  // outlives this call.
  static char arg0[] = "app";
  char* argv[] = {arg0, nullptr};
  UIApplicationMain(1, argv, principal, delegate, options);
  runUntilIdle();
}

UIWindow& AppDriver::showRootViewController(std::shared_ptr<UIViewController> root) {
  // The driver holds the window, so the reference returned stays good until another call replaces
  // it or the driver ends.
  ownWindow_ = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
  ownWindow_->setRootViewController(std::move(root));
  ownWindow_->makeKeyAndVisible();
  runUntilIdle();
  return *ownWindow_;
}

UIWindow* AppDriver::window() const {
  // The application's key window comes first; the driver's own window serves when there is none.
  if (auto* w = UIApplication::sharedApplication().keyWindow()) return w;
  return ownWindow_.get();
}

std::vector<UIView*> AppDriver::findAll(const std::string& query) const {
  std::vector<UIView*> out;
  if (auto* w = window()) {
    // Layout may create or replace views, so it comes before the search. The pointers returned are
    // not owned and hold only while the view tree keeps those views.
    w->layoutIfNeeded();
    collect(*w, query, out);
  }
  return out;
}

namespace {

// Lower case words joined by dashes; camel case splits into words.
std::string fileWord(const std::string& text) {
  std::string out;
  char previous = ' ';
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      // A capital starts a word only after a small letter: "CallHistory" becomes "call-history",
      // but "PINCode" becomes "pincode".
      const bool wordStart = std::isupper(u) && std::islower(static_cast<unsigned char>(previous));
      if ((wordStart || !std::isalnum(static_cast<unsigned char>(previous))) && !out.empty() && out.back() != '-') out += '-';
      out += static_cast<char>(std::tolower(u));
    } else if (u >= 0x80) {
      // Letters beyond ASCII are left out of a file name, not turned into garbage.
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
    // Set for skipped bytes too, so the next letter sees a break: "Zürich" becomes "z-rich". Text
    // with no ASCII letters or digits ends up empty.
    previous = c;
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  if (out.size() > 40) {
    out.resize(40);
    // Goes back to the last dash so that no half word is left: with that dash at index 33 the name
    // ends at 33 characters. A dash at 10 or before would cost too much, so the cut at 40 stays.
    if (auto dash = out.rfind('-'); dash != std::string::npos && dash > 10) out.resize(dash);
  }
  return out;
}

std::string className(const UIViewController& controller) {
  int status = 0;
  // The demangler allocates its result with malloc, hence the free below, which accepts null when
  // demangling failed. The raw name then stands in.
  char* demangled = abi::__cxa_demangle(typeid(controller).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : typeid(controller).name();
  std::free(demangled);
  if (auto colons = name.rfind("::"); colons != std::string::npos) name = name.substr(colons + 2);
  // The classes' shared prefix and suffix say nothing of the screen.
  std::size_t start = 0;
  // Stops at the last capital of the run, which begins the word proper: "XYRecentsViewController"
  // becomes "RecentsViewController", then "Recents".
  while (start + 1 < name.size() && std::isupper(static_cast<unsigned char>(name[start])) &&
         std::isupper(static_cast<unsigned char>(name[start + 1])))
    ++start;
  name = name.substr(start);
  // The longer suffix is tried first, or "RecentsViewController" would keep "View". The length
  // check keeps a class named just like the suffix from becoming empty.
  for (const char* suffix : {"ViewController", "Controller"}) {
    if (name.size() > std::strlen(suffix) && name.ends_with(suffix)) {
      name.resize(name.size() - std::strlen(suffix));
      break;
    }
  }
  return name;
}

}  // namespace

std::string AppDriver::screenName() const {
  UIWindow* w = window();
  UIViewController* controller = w ? w->rootViewController().get() : nullptr;
  // Goes down from the root to the controller in front. A presented controller covers its
  // presenter, so it is followed before any container's child. The depth limit ends the walk even
  // if the controllers form a loop.
  for (int depth = 0; controller && depth < 32; ++depth) {
    if (auto presented = controller->presentedViewController()) {
      controller = presented.get();
    } else if (auto* navigation = dynamic_cast<UINavigationController*>(controller); navigation && navigation->topViewController()) {
      controller = navigation->topViewController();
    } else if (auto* tabs = dynamic_cast<UITabBarController*>(controller); tabs && tabs->selectedViewController()) {
      controller = tabs->selectedViewController();
    } else if (auto* split = dynamic_cast<UISplitViewController*>(controller); split && !split->viewControllers().empty()) {
      // Collapsed, the first column shows what was pushed; side by side, the last is the detail.
      controller = (split->isCollapsed() ? split->viewControllers().front() : split->viewControllers().back()).get();
    } else {
      break;
    }
  }
  if (!controller) return {};
  // Falls through when a title gives no usable word, for instance one written wholly in a
  // non-Latin script; the class name is the last resort.
  for (const std::string& text : {controller->title(), controller->navigationItem().title()}) {
    if (auto word = fileWord(text); !word.empty()) return word;
  }
  return fileWord(className(*controller));
}

UIView* AppDriver::find(const std::string& query) const {
  auto all = findAll(query);
  return all.empty() ? nullptr : all.front();
}

bool AppDriver::tapAt(CGPoint p, std::size_t taps, std::size_t fingers) {
  UIWindow* w = window();
  if (!w) return false;
  // A second between taps keeps two calls from reading as a double tap. A real double tap is one
  // sequence whose touches carry a count of 2.
  touchTime_ += 1;
  UITouch down{UITouchPhase::Began, p, taps, touchTime_, nullptr, fingers};
  UITouch up{UITouchPhase::Ended, p, taps, touchTime_ + 0.05, nullptr, fingers};
  UIView* hit = w->sendTouchSequence({down, up});
  runUntilIdle();
  // Only compared with null: the queue has run since, and the view that was hit may be gone.
  return hit != nullptr;
}

bool AppDriver::tapView(UIView* v, std::size_t taps, std::size_t fingers) {
  if (!v || !isShowing(*v) || !v->window()) return false;
  CGRect b = v->bounds();
  CGPoint c = v->convertPointToView({b.midX(), b.midY()}, nullptr);
  // A view under another one (a row that a long list put under the tab bar): a user first
  // scrolls it out from under, to the middle of its scroll view, and taps it there.
  UIView* hit = v->window()->hitTest(c);
  // Covered means that the view hit is neither the target, nor inside it, nor around it. A hit on
  // a child label is normal and needs no scrolling.
  if (hit && hit != v && !hit->isDescendantOfView(v) && !v->isDescendantOfView(hit)) {
    for (UIView* s = v->superview(); s; s = s->superview()) {
      auto* scroll = dynamic_cast<UIScrollView*>(s);
      if (!scroll) continue;
      const CGRect sb = scroll->bounds();
      const CGPoint middle = scroll->convertPointToView({sb.midX(), sb.midY()}, nullptr);
      // With the target's centre at y 800 and the scroll view's middle at 400, this drags by 400.
      // Only the nearest enclosing scroll view is moved.
      scroll->dragBy(0, c.y - middle.y);
      runUntilIdle();
      // Measured again instead of computed, since a scroll view near its end may move less than
      // asked.
      b = v->bounds();
      c = v->convertPointToView({b.midX(), b.midY()}, nullptr);
      break;
    }
  }
  return tapAt(c, taps, fingers);
}

bool AppDriver::tap(const std::string& query, std::size_t taps, std::size_t fingers) {
  return tapView(find(query), taps, fingers);
}

bool AppDriver::longPress(const std::string& query, double seconds) {
  UIView* v = find(query);
  if (!v) return false;
  CGRect b = v->bounds();
  CGPoint c = v->convertPointToView({b.midX(), b.midY()}, nullptr);
  touchTime_ += 1;
  UITouch down{UITouchPhase::Began, c, 1, touchTime_, nullptr};
  // The finger stays down while virtual time passes.
  advance(seconds);
  // Down and up go to the window together, after the clock has moved; their time stamps, `seconds`
  // apart, are what tell the length of the press.
  UITouch up{UITouchPhase::Ended, c, 1, touchTime_ + seconds, nullptr};
  // Counts the hold in, so the next gesture is stamped after this one's end.
  touchTime_ += seconds;
  UIView* hit = window()->sendTouchSequence({down, up});
  runUntilIdle();
  return hit != nullptr;
}

UIView* AppDriver::drag(CGPoint from, CGPoint to, std::size_t steps) {
  UIWindow* w = window();
  if (!w) return nullptr;
  touchTime_ += 1;
  std::vector<UITouch> touches{{UITouchPhase::Began, from, 1, touchTime_, nullptr}};
  // Even steps 20 ms apart: from y 0 to 100 in 4 steps the finger moves to 25, 50 and 75 and lifts
  // at 100. `steps` must be at least 1, or the sequence has no end.
  for (std::size_t i = 1; i <= steps; ++i) {
    double f = double(i) / double(steps);
    touches.push_back({i == steps ? UITouchPhase::Ended : UITouchPhase::Moved,
                       {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f}, 1, touchTime_ + 0.02 * double(i), nullptr});
  }
  UIView* hit = w->sendTouchSequence(touches);
  runUntilIdle();
  return hit;
}

bool AppDriver::edgeDrag(double dx, double seconds, bool lift) {
  UIWindow* w = window();
  if (!w) return false;
  constexpr std::size_t kMoves = 8;
  touchTime_ += 1;
  std::vector<UITouch> touches;
  CGPoint from;
  // A finger left down by an earlier call goes on from where it stopped, without a new Began. A
  // first drag of 100 without lifting goes from x 2 to 102, and a second of 200 then ends at 302.
  if (heldEdgeFinger_) {
    from = *heldEdgeFinger_;
  } else {
    from = {2, w->bounds().height() / 2};
    touches.push_back({UITouchPhase::Began, from, 1, touchTime_, nullptr});
  }
  for (std::size_t i = 1; i <= kMoves; ++i) {
    const double f = double(i) / double(kMoves);
    touches.push_back({i == kMoves && lift ? UITouchPhase::Ended : UITouchPhase::Moved, {from.x + dx * f, from.y}, 1,
                       touchTime_ + seconds * f, nullptr});
  }
  touchTime_ += seconds;
  // Forgotten when the finger lifts; otherwise the end point is kept for the next call.
  heldEdgeFinger_.reset();
  if (!lift) heldEdgeFinger_ = CGPoint{from.x + dx, from.y};
  UIView* hit = w->sendTouchSequence(touches);
  runUntilIdle();
  return hit != nullptr;
}

UIView* AppDriver::pressAndDrag(CGPoint from, CGPoint to, double seconds, std::size_t steps) {
  UIWindow* w = window();
  if (!w) return nullptr;
  touchTime_ += 1;
  std::vector<UITouch> touches{{UITouchPhase::Began, from, 1, touchTime_, nullptr}};
  // The finger stays down while virtual time passes.
  advance(seconds);
  touchTime_ += seconds;
  // A touch at the same point with the later time shows the recognisers that the hold has passed
  // before any movement starts.
  touches.push_back({UITouchPhase::Stationary, from, 1, touchTime_, nullptr});
  for (std::size_t i = 1; i <= steps; ++i) {
    double f = double(i) / double(steps);
    touches.push_back({i == steps ? UITouchPhase::Ended : UITouchPhase::Moved,
                       {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f}, 1, touchTime_ + 0.02 * double(i), nullptr});
  }
  touchTime_ += 0.02 * double(steps);
  UIView* hit = w->sendTouchSequence(touches);
  runUntilIdle();
  return hit;
}

bool AppDriver::swipe(const std::string& query, SwipeDirection d) {
  UIView* v = find(query);
  if (!v) return false;
  CGRect b = v->bounds();
  CGPoint c = v->convertPointToView({b.midX(), b.midY()}, nullptr);
  // The direction is the finger's. The 120 points are centred on the view: a left swipe runs from
  // 60 right of its centre to 60 left of it.
  double dx = d == SwipeDirection::Left ? -120 : d == SwipeDirection::Right ? 120 : 0;
  double dy = d == SwipeDirection::Up ? -120 : d == SwipeDirection::Down ? 120 : 0;
  return drag({c.x - dx / 2, c.y - dy / 2}, {c.x + dx / 2, c.y + dy / 2}) != nullptr;
}

bool AppDriver::scroll(const std::string& query, double dy) {
  UIView* v = find(query);
  // The match itself may be the scroll view; otherwise the nearest one around it is dragged. True
  // means one was found, not that its content moved.
  for (; v; v = v->superview()) {
    if (auto* s = dynamic_cast<UIScrollView*>(v)) {
      s->dragBy(0, dy);
      runUntilIdle();
      return true;
    }
  }
  return false;
}

std::size_t AppDriver::typeText(const std::string& query, const std::string& text) {
  UIView* v = find(query);
  if (auto* f = dynamic_cast<UITextField*>(v)) {
    // A field gets the focus only by being tapped. If the tap does not start editing, nothing is
    // typed and the count is 0.
    if (!f->isFirstResponder()) tapView(f);
    if (!f->isFirstResponder()) return 0;
    std::size_t n = f->insertText(text);
    runUntilIdle();
    return n;
  }
  if (auto* t = dynamic_cast<UITextView*>(v)) {
    // A view with recognisers of its own is tapped first, as a finger would: they may be
    // what begins its editing.
    if (!t->isFirstResponder() && t->isUserInteractionEnabled() && !t->gestureRecognizers().empty()) tapView(t);
    // A text view that the tap did not focus, or that was not tapped at all, is asked directly; it
    // may still refuse.
    if (!t->isFirstResponder()) t->becomeFirstResponder();
    if (!t->isFirstResponder()) return 0;
    std::size_t n = t->insertText(text);
    runUntilIdle();
    return n;
  }
  return 0;
}

bool AppDriver::pressReturn(const std::string& query) {
  UIView* v = find(query);
  if (auto* t = dynamic_cast<UITextView*>(v)) {
    // The return key of a text view types a line break, which the delegate may refuse.
    if (!t->isFirstResponder()) return false;
    t->pressReturn();
    runUntilIdle();
    // True says that the key was pressed, whether or not the break was accepted. For a text field
    // the result is the field's own answer.
    return true;
  }
  auto* f = dynamic_cast<UITextField*>(v);
  if (!f) return false;
  bool r = f->pressReturn();
  runUntilIdle();
  return r;
}

bool AppDriver::pickInPicker(const std::string& query, const std::string& title) {
  UIView* found = find(query);
  if (auto* date = dynamic_cast<UIDatePicker*>(found)) {
    auto day = UIDatePickerDay::fromIsoString(title);
    if (!day) return false;
    date->pickDate(*day);
    runUntilIdle();
    // Read back, since the picker may settle on another day than the one asked for.
    return date->date() == *day;
  }
  auto* picker = dynamic_cast<UIPickerView*>(found);
  if (!picker) return false;
  for (long component = 0; component < picker->numberOfComponents(); ++component) {
    const long row = picker->rowWithTitle(title, component);
    // A negative row means that the component has no such title. The first component that has it
    // wins, so a title found in two columns is picked in the left one only.
    if (row < 0) continue;
    picker->pickRow(row, component);
    runUntilIdle();
    return true;
  }
  return false;
}

bool AppDriver::pickRow(const std::string& text) {
  for (UIView* v : findAll(text)) {
    // Climbs from the matched text to its cell. A match outside any cell, such as a bar title with
    // the same words, is passed over.
    for (UIView* p = v; p; p = p->superview()) {
      if (dynamic_cast<UITableViewCell*>(p) || dynamic_cast<UICollectionViewCell*>(p)) return tapView(p);
    }
  }
  return false;
}

bool AppDriver::pickRowAt(const std::string& tableQuery, NSIndexPath path) {
  UITableView* table = nullptr;
  if (tableQuery.empty()) {
    std::function<UITableView*(UIView&)> first = [&](UIView& v) -> UITableView* {
      if (v.isHidden()) return nullptr;
      auto subs = v.subviews();
      // Without a query the frontmost table is taken, and a table nested in another one wins over
      // the outer.
      for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        if (auto* t = first(**it)) return t;
      }
      return dynamic_cast<UITableView*>(&v);
    };
    if (window()) table = first(*window());
  } else {
    table = findAs<UITableView>(tableQuery);
  }
  if (!table) return false;
  table->layoutIfNeeded();
  table->scrollToRowAtIndexPath(path, UITableViewScrollPosition::None, false);
  // Scrolling only changes the offset; the layout makes the cells for it. A row out of sight has
  // no cell to ask for.
  table->layoutIfNeeded();
  auto cell = table->cellForRowAtIndexPath(path);
  if (!cell) return false;
  return tapView(cell.get());
}

std::vector<AlertInfo> AppDriver::alerts() const {
  std::vector<AlertInfo> out;
  UIWindow* w = window();
  UIViewController* vc = w ? w->rootViewController().get() : nullptr;
  // Follows the chain of presentations from the root, so the oldest alert comes first. Other
  // controllers in the chain are skipped, as are alerts on their way out.
  for (auto p = vc ? vc->presentedViewController() : nullptr; p; p = p->presentedViewController()) {
    if (auto* a = dynamic_cast<UIAlertController*>(p.get())) {
      if (a->isBeingDismissed()) continue;
      AlertInfo info{a->alertTitle(), a->message(), {}, a->preferredStyle()};
      for (auto& act : a->actions()) info.actions.push_back({act->title(), act->style()});
      out.push_back(info);
    }
  }
  return out;
}

bool AppDriver::pickAlertAction(const std::string& title) {
  UIWindow* w = window();
  UIViewController* vc = w ? w->topmostViewController() : nullptr;
  // The topmost alert that is not already going away.
  for (; vc; vc = vc->presentingViewController()) {
    auto* a = dynamic_cast<UIAlertController*>(vc);
    if (!a || a->isBeingDismissed()) continue;
    for (auto& act : a->actions()) {
      if (act->title() == title) {
        bool ok = a->chooseAction(*act);
        runUntilIdle();
        return ok;
      }
    }
    // The search ends at the topmost live alert even if one beneath has the title, since a user
    // could not reach that one.
    return false;
  }
  return false;
}

bool AppDriver::tapBack() {
  std::function<UIView*(UIView&)> back = [&](UIView& v) -> UIView* {
    if (v.isHidden()) return nullptr;
    // A bar without a back button gives null, and the search then goes on to the views behind it.
    // If none is found, tapView gets null and returns false.
    if (auto* bar = dynamic_cast<UINavigationBar*>(&v)) return bar->backButton().get();
    auto subs = v.subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
      if (auto* b = back(**it)) return b;
    }
    return nullptr;
  };
  UIWindow* w = window();
  if (!w) return false;
  w->layoutIfNeeded();
  return tapView(back(*w));
}

bool AppDriver::selectTab(const std::string& title) {
  for (UIView* v : findAll("text:" + title)) {
    // The label inside the button, or one elsewhere, can have the same text; only the tab button
    // itself counts.
    if (v->className() == "UITabBarButton") return tapView(v);
  }
  return false;
}

bool AppDriver::toggleSwitch(const std::string& query) {
  auto* s = findAs<UISwitch>(query);
  return s && tapView(s);
}

bool AppDriver::setSliderValue(const std::string& query, float value) {
  auto* s = findAs<UISlider>(query);
  if (!s || !isShowing(*s)) return false;
  CGRect t = s->trackRect();
  // From 0 to 10, a value of 2.5 gives 0.25, so on a track starting at x 10 and 200 wide the tap
  // lands at x 60. Equal limits would divide by zero and use the track's start instead.
  double f = s->maximumValue > s->minimumValue ? (value - s->minimumValue) / (s->maximumValue - s->minimumValue) : 0;
  CGPoint p = s->convertPointToView({t.minX() + f * t.width(), t.midY()}, nullptr);
  return tapAt(p);
}

// Live, the main queue runs between steps; only the virtual clock can be run here.
void AppDriver::runUntilIdle() {
  if (clock_) clock_->runUntilIdle();
}

bool AppDriver::runUntil(const std::function<bool()>& done, double realTimeoutSeconds) {
  // Without the virtual clock nothing can be run here, so the condition is asked just once.
  if (!clock_) return done();
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(realTimeoutSeconds));
  auto lastDescriptorCheck = Clock::now();
  for (;;) {
    if (done()) return true;
    // The time-out holds while work keeps coming too: a block that brings the next one
    // (a reload answered at once by a failure that asks for another) must end in a false,
    // not keep the test running for ever.
    const bool ran = clock_->runOne();
    const auto now = Clock::now();
    // Asked once more, as the block run just now may have met the condition.
    if (now >= deadline) return done();
    if (ran) continue;
    // Other threads queue their work without any help from here; descriptors are only
    // looked at by a run until idle, which from an idle queue runs just what they bring.
    if (now - lastDescriptorCheck >= std::chrono::milliseconds(20)) {
      clock_->runUntilIdle();
      lastDescriptorCheck = now;
      continue;
    }
    // With nothing to run, a short sleep leaves the processor to the threads that are being waited
    // for.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool AppDriver::runAutomationBlock(const std::string& key, const std::string& viewPath) {
  // The flag stays set after the block has run.
  UIAutomation::shared().testing = true;
  bool ran = UIAutomation::shared().executeBlock(key, viewPath);
  runUntilIdle();
  return ran;
}

void AppDriver::advance(double seconds) {
  if (clock_) clock_->advance(seconds);
}

void AppDriver::finishTransitions() {
  // The end of one animation may start another, so this repeats until none is running. The limit
  // of 1000 rounds ends it when animations keep restarting.
  for (int guard = 0; guard < 1000; ++guard) {
    runUntilIdle();
    if (UIViewAnimator::shared().runningCount() == 0) break;
    UIViewAnimator::shared().finishAll();
    // Live, the queue cannot be run from here, so one round is all that helps.
    if (!clock_) break;
  }
  runUntilIdle();
}

std::string AppDriver::dumpTree() const {
  UIWindow* w = window();
  if (!w) return "";
  w->layoutIfNeeded();
  return dumpViewTree(*w);
}

std::shared_ptr<UIImage> AppDriver::snapshot() const {
  UIWindow* w = window();
  return w ? w->snapshot() : nullptr;
}

bool AppDriver::writePNG(const std::filesystem::path& path) const {
  auto img = snapshot();
  if (!img) return false;
  // The picture carries what a check over the kept pictures needs of the views behind it.
  const std::string png = pngWithScreenCheck(img->pngData(), screenProblems(*window(), *img));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  // The flush brings out a failed write, such as on a full disk; a path that could not be opened
  // also gives false.
  return static_cast<bool>(out.flush());
}

}  // namespace platform::ui::testing
