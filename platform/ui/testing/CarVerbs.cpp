/*
 * Gives test scripts the verbs that attach a car screen, work it with keys, knob and touches, and
 * tell what it shows. Verbs that need the car's window look it up when they run, as the screen can
 * come and go between steps. Key verbs inject HID events for the application to receive, while the
 * knob and tap verbs call the window directly. Steps that send input or change the screen then let
 * the driver's queue run dry, so the next step meets a settled state.
 */
#include "platform/ui/testing/CarVerbs.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/ui/CarScreen.h"
#include "platform/ui/testing/Runner.h"

namespace platform::ui::testing {

namespace {

struct Key {
  std::int64_t page = 0, usage = 0;
};

// The car's keys by the names a script gives them (HID pages 11 telephony and 7 keyboard).
std::optional<Key> keyNamed(const std::string& name) {
  if (name == "green") return Key{11, 0x20};
  if (name == "white") return Key{11, 0x21};
  if (name == "red") return Key{11, 0x26};
  if (name == "mute") return Key{11, 0x2F};
  if (name == "delete") return Key{7, 0x2A};
  if (name == "star") return Key{11, 0xBA};
  if (name == "pound") return Key{11, 0xBB};
  // The digits' usages are consecutive, so "7" gives 0xB7.
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return Key{11, 0xB0 + (name[0] - '0')};
  long page = 0, usage = 0;
  char tail = 0;
  // %li takes decimal, 0x hex and octal with a leading 0, so "11:0x20" is the same key as "green".
  // The extra %c catches anything after the second number: the count is then 3 and the name is
  // refused.
  if (std::sscanf(name.c_str(), "%li:%li%c", &page, &usage, &tail) == 2) return Key{page, usage};
  return std::nullopt;
}

bool carMatches(const UIView& v, const std::string& q) {
  // An empty wanted string matches nothing; otherwise "text:" alone would match the views that
  // have no text.
  auto eq = [](const std::string& a, const std::string& b) { return !b.empty() && a == b; };
  if (q.rfind("id:", 0) == 0) return eq(v.accessibilityIdentifier(), q.substr(3));
  if (q.rfind("text:", 0) == 0) return eq(v.visibleText(), q.substr(5));
  return eq(v.accessibilityIdentifier(), q) || eq(v.visibleText(), q);
}

UIView* findIn(UIView& v, const std::string& q) {
  if (v.isHidden() || v.alpha() <= 0.01) return nullptr;
  // Later subviews lie in front, so going backwards finds the frontmost match. Children come
  // before their parent: a label inside a button is returned rather than the button when both
  // match.
  auto subs = v.subviews();
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    if (UIView* f = findIn(**it, q)) return f;
  }
  return carMatches(v, q) ? &v : nullptr;
}

CarWindow* carWindow() {
  auto screen = CarScreen::current();
  CarWindow* w = screen ? screen->shownWindow() : nullptr;
  // A window that exists but is hidden or off the screen counts as none, so verbs do not act on
  // what a driver could not see.
  return w && w->isVisibleOnScreen() && !w->isHidden() ? w : nullptr;
}

void press(AppDriver& d, const Key& k, double hold) {
  HIDEventSystem::inject({k.page, k.usage, true});
  // The key down is delivered before virtual time moves, so a timer its handler starts can fire
  // within the hold. Only then does the key up follow.
  d.runUntilIdle();
  if (hold > 0) d.advance(hold);
  HIDEventSystem::inject({k.page, k.usage, false});
  d.runUntilIdle();
}

std::string focusText(CarWindow* w) {
  UIView* f = w ? w->focusedView() : nullptr;
  if (!f) return "nothing";
  // Depth first, the view's own text before its children's, so a focused cell without text is
  // described by the first label inside it, as in UITableViewCell "Anna".
  std::function<std::string(const UIView&)> firstText = [&](const UIView& v) -> std::string {
    if (!v.visibleText().empty()) return v.visibleText();
    for (auto& s : v.subviews()) {
      if (std::string t = firstText(*s); !t.empty()) return t;
    }
    return "";
  };
  const std::string text = firstText(*f);
  return f->className() + (text.empty() ? "" : " \"" + text + "\"");
}

}  // namespace

std::optional<CGSize> parseCarScreenSize(const std::string& text) {
  double w = 0, h = 0;
  char tail = 0;
  // "800x480" fills two values and passes; "800x480p" also fills `tail`, which makes three and
  // fails. Sides from 100 to 4000 are accepted.
  if (std::sscanf(text.c_str(), "%lfx%lf%c", &w, &h, &tail) != 2 || w < 100 || h < 100 || w > 4000 || h > 4000) return std::nullopt;
  return CGSize{w, h};
}

bool writeCarSnapshot(const std::filesystem::path& path) {
  CarWindow* w = carWindow();
  return !w || w->writePNG(path.string());
}

void registerCarVerbs(const std::function<void(const std::string&, ScriptVerb)>& add) {
  add("carconnect", [](AppDriver& d, const std::vector<std::string>& a) {
    CGSize size{800, 480};
    std::int64_t models = 0;
    // Words may come in any order. Interaction models add up, and a later size replaces an earlier
    // one.
    for (const auto& word : a) {
      if (auto s = parseCarScreenSize(word)) size = *s;
      else if (word == "touch") models |= kInteractionTouch;
      else if (word == "knob") models |= kInteractionKnob;
      else if (word == "touchpad") models |= kInteractionTouchpad;
      else return StepResult{false, "carconnect -> bad word " + word};
    }
    // With no model named the screen has both touch and knob. The step succeeds even if no window
    // appears; the message tells which it was.
    CarScreen::connect(size, 2, models ? models : (kInteractionTouch | kInteractionKnob));
    d.runUntilIdle();
    d.finishTransitions();
    return StepResult{true, std::string("carconnect -> ") + (carWindow() ? "a window shows" : "no window")};
  });
  add("cardisconnect", [](AppDriver& d, const std::vector<std::string>&) {
    // Asked before the disconnect, because the step's result is whether there was a screen to
    // detach.
    const bool had = CarScreen::current() != nullptr;
    CarScreen::disconnect();
    d.runUntilIdle();
    return StepResult{had, std::string("cardisconnect -> ") + (had ? "detached" : "no car screen")};
  });
  add("carkey", [](AppDriver& d, const std::vector<std::string>& a) {
    auto k = a.empty() ? std::nullopt : keyNamed(a[0]);
    if (!k) return StepResult{false, "carkey -> no such key"};
    press(d, *k, 0);
    d.finishTransitions();
    return StepResult{true, "carkey " + a[0] + " -> sent"};
  });
  add("carhold", [](AppDriver& d, const std::vector<std::string>& a) {
    auto k = a.empty() ? std::nullopt : keyNamed(a[0]);
    if (!k || a.size() < 2) return StepResult{false, "carhold -> NAME SECONDS"};
    // Text that is not a number reads as 0, which makes this a plain press. Transitions are not
    // finished here, unlike in carkey.
    press(d, *k, std::atof(a[1].c_str()));
    return StepResult{true, "carhold " + a[0] + " -> sent"};
  });
  add("carflood", [](AppDriver& d, const std::vector<std::string>& a) {
    const long count = a.empty() ? 0 : std::atol(a[0].c_str());
    const bool detach = a.size() == 2 && a[1] == "disconnect";
    if (count <= 0 || count > 100000 || (a.size() > 1 && !detach)) return StepResult{false, "carflood -> COUNT [disconnect]"};
    // The keys cycle through the digits 0 to 9. The queue is not run between them, so the whole
    // flood is sent before this verb lets any of it be handled.
    for (long i = 0; i < count; ++i) {
      const std::int64_t usage = 0xB0 + i % 10;
      HIDEventSystem::inject({11, usage, true});
      HIDEventSystem::inject({11, usage, false});
    }
    // "disconnect": the car goes while its keys are still on their way to the application.
    if (detach) CarScreen::disconnect();
    d.runUntilIdle();
    return StepResult{true, "carflood -> " + std::to_string(count) + " keys sent" + (detach ? ", the car gone before they arrive" : "")};
  });
  add("knob", [](AppDriver& d, const std::vector<std::string>& a) {
    CarWindow* w = carWindow();
    if (!w || a.empty()) return StepResult{false, "knob -> no car window"};
    if (a[0] == "turn") {
      w->moveFocus(a.size() > 1 ? std::atol(a[1].c_str()) : 1);
      d.runUntilIdle();
      return StepResult{true, "knob turn -> focus on " + focusText(w)};
    }
    if (a[0] == "press") {
      // Described before the press, which may move the focus or replace the focused view.
      const std::string what = focusText(w);
      const bool pressed = w->pressFocused();
      d.runUntilIdle();
      d.finishTransitions();
      return StepResult{pressed, "knob press -> " + what};
    }
    return StepResult{false, "knob -> turn STEPS | press"};
  });
  add("cartap", [](AppDriver& d, const std::vector<std::string>& a) {
    CarWindow* w = carWindow();
    // Laid out before the search: a layout may replace the views it finds (a tab bar whose
    // badge changed makes its buttons anew).
    if (w) w->layoutIfNeeded();
    UIView* v = w && !a.empty() ? findIn(*w, a[0]) : nullptr;
    if (!v) return StepResult{false, "cartap -> nothing shows " + (a.empty() ? std::string() : a[0])};
    const CGRect b = v->bounds();
    // A null target view means window coordinates, which is what the touches are given in.
    const CGPoint c = v->convertPointToView({b.midX(), b.midY()}, nullptr);
    // Kept between calls, so each tap is stamped a second after the one before and two steps do
    // not look like a double tap.
    static double time = 0;
    time += 1;
    w->sendTouchSequence({UITouch{UITouchPhase::Began, c, 1, time, nullptr}, UITouch{UITouchPhase::Ended, c, 1, time + 0.05, nullptr}});
    d.runUntilIdle();
    d.finishTransitions();
    return StepResult{true, "cartap " + a[0] + " -> ok"};
  });
  add("carawait", [](AppDriver& d, const std::vector<std::string>& a) {
    if (a.empty()) return StepResult{false, "carawait -> Q [SECONDS]"};
    const double seconds = a.size() > 1 ? std::atof(a[1].c_str()) : 30;
    // The window is looked up on each try because it may appear only during the wait, and it is
    // laid out first so that new views can be found.
    const bool shown = awaitUntil(d, [&] {
      CarWindow* w = carWindow();
      if (!w) return false;
      w->layoutIfNeeded();
      return findIn(*w, a[0]) != nullptr;
    }, seconds);
    d.finishTransitions();
    return StepResult{shown, "carawait " + a[0] + (shown ? " -> ok" : " -> FAILED")};
  });
  add("cardump", [](AppDriver&, const std::vector<std::string>&) {
    CarWindow* w = carWindow();
    if (!w) return StepResult{false, "cardump -> no car window"};
    w->layoutIfNeeded();
    return StepResult{true, "cardump -> ok\n" + dumpViewTree(*w)};
  });
  add("limitedui", [](AppDriver& d, const std::vector<std::string>& a) {
    auto device = CarDevice::current();
    if (!device || a.empty()) return StepResult{false, "limitedui -> no car device"};
    // Any word but "on" lifts the limits, with an empty element list.
    const bool on = a[0] == "on";
    std::vector<std::string> elements;
    if (on) elements = {AVExternalDeviceLimitedUIElementSoftKeyboard, AVExternalDeviceLimitedUIElementSoftPhoneKeypad};
    if (a.size() > 1 && a[1] == "thread") {
      // The car device tells of the change on a thread of its own.
      std::thread([device, on, elements] { device->setLimitedUI(on, elements); }).join();
    } else {
      device->setLimitedUI(on, elements);
    }
    // The thread has been joined by now, so work it queued for the main queue is already there to
    // be run.
    d.runUntilIdle();
    return StepResult{true, std::string("limitedui -> ") + (on ? "limited" : "full")};
  });
  add("carsetting", [](AppDriver&, const std::vector<std::string>& a) {
    if (a.size() != 2) return StepResult{false, "carsetting -> hid|lag|device VALUE"};
    if (a[0] == "hid" && (a[1] == "normal" || a[1] == "fail" || a[1] == "silent")) {
      // The word was checked above, so what is neither "fail" nor "silent" must be "normal".
      HIDEventSystem::setMode(a[1] == "fail" ? HIDEventSystem::Mode::Fail : a[1] == "silent" ? HIDEventSystem::Mode::Silent
                                                                                              : HIDEventSystem::Mode::Normal);
    } else if (a[0] == "lag") {
      HIDEventSystem::setLag(std::atof(a[1].c_str()));
    } else if (a[0] == "device" && (a[1] == "silent" || a[1] == "normal")) {
      CarDevice::setSilent(a[1] == "silent");
    } else {
      return StepResult{false, "carsetting -> unknown " + a[0] + " " + a[1]};
    }
    return StepResult{true, "carsetting " + a[0] + " -> " + a[1]};
  });
}

}  // namespace platform::ui::testing
