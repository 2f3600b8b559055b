// The weather app's own verbs for the runner's scripts, and its commands besides the app.
#include "apps/weather/run/WeatherRunner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include "apps/weather/app/WeatherApplication.h"
#include "apps/weather/pages/DynamicBackground.h"
#include "platform/ui/testing/Runner.h"
#include "platform/weather/WeatherPreferences.h"

namespace {

namespace ui = platform::ui;
using platform::ui::testing::StepResult;

// Comes out null when the application's delegate is not a WeatherApplication, since the cast then
// fails. The verbs that use it test for that and answer FAILED, so no step runs into a null
// application.
weather::WeatherApplication* app() {
  return dynamic_cast<weather::WeatherApplication*>(ui::UIApplication::sharedApplication().delegate().get());
}

// The space goes in front of a word and only once something has been written, so no line starts or
// ends with one: {"in", "0.5"} gives "in 0.5" and an empty list gives "".
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The fingers of the runner's touch verbs: their touches' times only ever go on.
double nextTouchTime(double after = 0.02) {
  // One clock for all touch verbs, kept between steps: a pinch held in one step and ended in a
  // later one still gets rising times. It is apart from the driver's clock, which moves only by
  // advance().
  static double time = 0;
  return time += after;
}

// One touch record stands for both fingers: it carries their count and the distance between them,
// and a pinch changes only that distance while the point stays.
ui::UITouch twoFingers(ui::UITouchPhase phase, ui::CGPoint at, double spread) {
  ui::UITouch touch{phase, at, 1, nextTouchTime(), nullptr};
  touch.fingers = 2;
  touch.spread = spread;
  return touch;
}

// The pinch the verbs hold between steps: where its fingers are and how it began.
struct HeldPinch {
  // Whether fingers are down now. The other fields keep their values after a pinch ends and mean
  // nothing until the next one replaces them all.
  bool held = false, in = false;
  ui::CGPoint at;
  double initial = 0;  // the spread at which the pinch began
  double progress = 0;
};
// Handed out by reference to a function static, so what one step writes the next step reads.
HeldPinch& heldPinch() {
  static HeldPinch pinch;
  return pinch;
}

// The spread that puts a pinch that began at `initial` at `progress` of its way.
double spreadAt(bool in, double initial, double progress) { return in ? initial * (1 - progress) : initial / (1 - progress); }

// Two fingers on the screen, through the app's own recogniser: "in" closes them from 200
// points apart over the middle of the page, "out" spreads them from 100 over the active
// city's card; without a progress they go on to 0.8 of the way and lift, with one they stay
// there until "pinch end" (on to 0.8, then the lift) or "pinch cancel" (back to 0.2, then
// the lift).
StepResult pinch(ui::testing::AppDriver& d, const std::vector<std::string>& a) {
  // Null before the app has a container. All three preconditions are tested before the held pinch
  // is looked at, so a failed step leaves it as it was.
  auto* c = app() ? app()->container() : nullptr;
  const std::string line = "pinch " + joined(a);
  auto* window = d.window();
  if (!c || a.empty() || !window) return {false, line + " -> FAILED"};
  auto& held = heldPinch();
  // Builds the moves from one progress to another in six equal steps, leaving out the starting
  // point because an earlier touch was already there. From 0 to 0.8 the first is at about 0.13 and
  // the last at 0.8. It reads the direction, point and starting spread from `held`, so these must
  // be set before it is called.
  auto move = [&](double from, double to, bool lift) {
    std::vector<ui::UITouch> touches;
    constexpr int kSteps = 6;
    for (int i = 1; i <= kSteps; ++i) {
      const double progress = from + (to - from) * i / kSteps;
      // Only the last touch of a lifting move is Ended, and it carries the final spread: closing
      // from 190 to 0.8 of the way ends at 190 * 0.2 = 38 points, opening from 110 ends at 110 /
      // 0.2 = 550.
      touches.push_back(twoFingers(lift && i == kSteps ? ui::UITouchPhase::Ended : ui::UITouchPhase::Moved, held.at,
                                   spreadAt(held.in, held.initial, progress)));
    }
    // Remembered so that "pinch end" and "pinch cancel" go on from where the fingers rest instead
    // of jumping back to the start.
    held.progress = to;
    return touches;
  };
  if (a[0] == "end" || a[0] == "cancel") {
    if (!held.held) return {false, line + " -> FAILED (no pinch is held)"};
    // Only the flag is dropped: move() on the next line still needs the point, the direction and
    // the starting spread.
    held.held = false;
    window->sendTouchSequence(move(held.progress, a[0] == "end" ? 0.8 : 0.2, true));
    d.advance(1);
    d.runUntilIdle();
    return {true, line + " -> ok"};
  }
  if (a[0] != "in" && a[0] != "out") return {false, line + " -> FAILED"};
  const bool in = a[0] == "in";
  // Closing leads to the card list and opening leads to a page, so `in` is also the wanted state
  // of isShowingCardList(). When that state is reached and no transition runs there is nothing to
  // pinch. During a transition the step goes on to the check for a held pinch.
  if (c->isShowingCardList() == in && c->transitionMode() == weather::TransitionMode::None) return {true, line + " -> ok (already there)"};
  if (held.held) return {false, line + " -> FAILED (a pinch is held)"};
  const auto bounds = window->bounds();
  ui::CGPoint at{bounds.midX(), bounds.midY()};
  // The index is tested for being negative before the cast, as a negative value would turn into a
  // huge unsigned one. A card scrolled out of the window cannot be touched, so its middle is taken
  // only when the window contains it; otherwise the window's middle stays.
  if (!in) {
    const auto index = c->pageController()->activeCityIndex();
    const auto& cards = c->cardController()->cells();
    if (index >= 0 && static_cast<std::size_t>(index) < cards.size()) {
      const auto f = cards[static_cast<std::size_t>(index)]->frame();
      const auto middle = cards[static_cast<std::size_t>(index)]->superview()->convertPointToView({f.midX(), f.midY()}, nullptr);
      if (bounds.contains(middle)) at = middle;
    }
  }
  const double down = in ? 200 : 100;
  // The second touch is 10 points further on than the first, and progress is counted from there:
  // 200 down and 190 at the start for "in", 100 and 110 for "out". This must be stored before
  // move() is called below.
  held = HeldPinch{true, in, at, in ? down - 10 : down + 10, 0};
  const bool stays = a.size() > 1;
  // The braces evaluate their entries from left to right, so the first touch gets the earlier
  // time.
  std::vector<ui::UITouch> touches{twoFingers(ui::UITouchPhase::Began, at, down), twoFingers(ui::UITouchPhase::Moved, at, held.initial)};
  // The limit of 0.95 keeps the division by (1 - progress) in spreadAt() away from zero: opening
  // from 110 reaches 2200 points at the most. A word that is no number reads as 0 with atof, so
  // the pinch is held at its very start.
  for (const auto& t : move(0, stays ? std::clamp(std::atof(a[1].c_str()), 0.0, 0.95) : 0.8, !stays)) touches.push_back(t);
  held.held = stays;
  window->sendTouchSequence(touches);
  // A pinch that is still held shows as a running transition; one that has already arrived shows
  // as the wanted state. If neither holds, nothing took the touches, and the held flag is cleared
  // so that a later "pinch end" says that no pinch is held.
  const bool began = c->transitionMode() != weather::TransitionMode::None || c->isShowingCardList() == in;
  if (!began) held.held = false;
  // Time moves on only after a lift; a held pinch leaves the transition where the fingers put it.
  if (!stays) {
    d.advance(1);
    d.runUntilIdle();
  }
  return {began, line + (began ? " -> ok" : " -> FAILED")};
}

// A finger's long press on the first city's card, then a drag to the middle of the
// second's and the lift: the card list's own recogniser reorders. With "hold" the finger
// stays down there (the list scrolls on its own near its edges) until "drag end".
StepResult drag(ui::testing::AppDriver& d, const std::vector<std::string>& a) {
  // Where the finger of a held drag rests between steps; empty while no finger is down.
  static std::optional<ui::CGPoint> heldAt;
  auto* c = app() ? app()->container() : nullptr;
  auto* window = d.window();
  const std::string line = "drag " + joined(a);
  if (!c || !window || !c->isShowingCardList()) return {false, line + " -> FAILED"};
  if (a.size() == 1 && a[0] == "end") {
    if (!heldAt) return {false, line + " -> FAILED (no drag is held)"};
    // The finger lifts where it rests: the move repeats the same point, so the card travels no
    // further before the drop.
    window->sendTouchSequence({{ui::UITouchPhase::Moved, *heldAt, 1, nextTouchTime(), nullptr},
                               {ui::UITouchPhase::Ended, *heldAt, 1, nextTouchTime(), nullptr}});
    heldAt.reset();
    d.advance(0.5);
    d.runUntilIdle();
    return {true, line + " -> ok"};
  }
  const bool hold = a.size() == 3 && a[2] == "hold";
  // Either two city names or two and "hold". A second drag is refused while one is held, since its
  // touches would mix with the finger already down.
  if ((a.size() != 2 && !hold) || heldAt) return {false, line + " -> FAILED"};
  // The loop does not stop at a match, so of several cities with one name the last counts. The
  // same name given twice makes both indices equal, which the final check accepts.
  std::optional<std::size_t> from, to;
  for (std::size_t i = 0; i < c->cities().size(); ++i) {
    if (c->cities()[i]->name == a[0]) from = i;
    if (c->cities()[i]->name == a[1]) to = i;
  }
  const auto& cards = c->cardController()->cells();
  // The indices come from the list of cities but are used on the cells, so they are checked
  // against the number of cells too.
  if (!from || !to || *from >= cards.size() || *to >= cards.size()) return {false, line + " -> FAILED"};
  auto middle = [&](std::size_t i) {
    const auto f = cards[i]->frame();
    return cards[i]->superview()->convertPointToView({f.midX(), f.midY()}, nullptr);
  };
  // Both points are taken before the first touch, because the cards change places while the drag
  // runs.
  const ui::CGPoint start = middle(*from), end = middle(*to);
  // Small moves, so that the card crosses the others one at a time.
  const auto steps = static_cast<std::size_t>(std::max(8.0, std::fabs(end.y - start.y) / 20));
  // The long press: the finger goes down and is still at the same point 0.6 s later, before the
  // first move.
  std::vector<ui::UITouch> touches{{ui::UITouchPhase::Began, start, 1, nextTouchTime(), nullptr},
                                   {ui::UITouchPhase::Stationary, start, 1, nextTouchTime(0.6), nullptr}};
  // One step for every 20 points of height, but at least 8: a distance of 400 gives 20 steps of 20
  // points, one of 100 gives 8 steps of 12.5.
  for (std::size_t i = 1; i <= steps; ++i) {
    const double f = static_cast<double>(i) / static_cast<double>(steps);
    touches.push_back({i == steps && !hold ? ui::UITouchPhase::Ended : ui::UITouchPhase::Moved,
                       {start.x + (end.x - start.x) * f, start.y + (end.y - start.y) * f}, 1, nextTouchTime(), nullptr});
  }
  d.advance(0.6);
  window->sendTouchSequence(touches);
  if (hold) {
    // Noted first and taken back when no card was lifted, so that a failed hold does not block the
    // next drag.
    heldAt = end;
    d.runUntilIdle();
    const bool lifted = c->cardController()->liftedCardIndex().has_value();
    if (!lifted) heldAt.reset();
    return {lifted, line + (lifted ? " -> ok" : " -> FAILED (nothing lifted)")};
  }
  d.advance(0.5);
  d.runUntilIdle();
  // The dragged city must now stand at the target's old index: with A, B, C, dragging A to C gives
  // B, C, A, and index 2 holds A.
  const bool ok = *from == *to || (c->cities()[*to]->name == a[0]);
  return {ok, line + (ok ? " -> ok" : " -> FAILED")};
}

// The accessibility settings as the user changes them while the app runs.
StepResult textSize(ui::testing::AppDriver& d, const std::vector<std::string>& a) {
  static const std::pair<const char*, ui::UIContentSizeCategory> kSizes[] = {
      {"small", ui::UIContentSizeCategory::Small}, {"large", ui::UIContentSizeCategory::Large},
      {"xxl", ui::UIContentSizeCategory::ExtraExtraLarge}, {"accessibility", ui::UIContentSizeCategory::AccessibilityLarge}};
  const std::string line = "textsize " + joined(a);
  for (const auto& [name, size] : kSizes) {
    // The count is tested inside the loop, so a missing or extra word matches no entry and ends at
    // the line that names the choices.
    if (a.size() != 1 || a[0] != name) continue;
    d.application().setPreferredContentSizeCategory(size);
    d.runUntilIdle();
    return {true, line + " -> ok"};
  }
  return {false, line + " -> FAILED (small, large, xxl or accessibility)"};
}

StepResult reduceMotion(ui::testing::AppDriver& d, const std::vector<std::string>& a) {
  const std::string line = "reducemotion " + joined(a);
  if (a.size() != 1 || (a[0] != "on" && a[0] != "off")) return {false, line + " -> FAILED (on or off)"};
  d.application().setReduceMotionEnabled(a[0] == "on");
  // Lets the app finish what the change sets going, so that the next step sees the result.
  d.runUntilIdle();
  return {true, line + " -> ok"};
}

// The step's line: how many times the interface was built, and the cities it shows.
StepResult interface(ui::testing::AppDriver&, const std::vector<std::string>&) {
  // The count of builds lets a script tell a rebuilt interface from one that was kept, by
  // comparing the lines before and after a change.
  auto* application = app();
  auto* c = application ? application->container() : nullptr;
  if (!c) return {false, "interface -> FAILED"};
  std::string names;
  for (const auto& city : c->cities()) names += (names.empty() ? "" : ", ") + city->name;
  return {true, "interface: built " + std::to_string(application->interfacesBuilt()) + " times, showing " + names};
}

StepResult activity(ui::testing::AppDriver& d, const std::vector<std::string>& a) {
  const std::string line = "activity " + joined(a);
  if (a.empty()) return {false, line + " -> FAILED"};
  ui::NSUserActivity act;
  act.activityType = a[0];
  for (std::size_t i = 1; i < a.size(); ++i) {
    // Split at the first '=', so the value may hold more of them: "url=a=b" gives the key "url"
    // and the value "a=b". A word without one is passed over, and all values are handed on as
    // strings.
    const auto eq = a[i].find('=');
    if (eq != std::string::npos) act.userInfo.set(a[i].substr(0, eq), platform::Value(a[i].substr(eq + 1)));
  }
  const bool ok = d.application().deliverUserActivity(act);
  d.runUntilIdle();
  return {ok, line + (ok ? " -> ok" : " -> refused")};
}

// Answers for what is in front: an open picker first, then the card list, then the active page.
// Having no city is an answer and not a failure.
StepResult texts(ui::testing::AppDriver&, const std::vector<std::string>&) {
  auto* c = app() ? app()->container() : nullptr;
  if (!c) return {false, "texts -> FAILED"};
  std::string out;
  if (auto* picker = c->cityPicker()) {
    for (const auto& r : picker->results()) out += (out.empty() ? "" : "; ") + r.displayName + (r.offline ? " (offline)" : "");
    // Without rows the picker's status line takes their place, so a script can read why there are
    // none.
    if (out.empty()) out = picker->status().empty() ? "(nothing found yet)" : picker->status();
    return {true, "texts: picker: " + out};
  }
  if (c->isShowingCardList()) {
    for (const auto& cell : c->cardController()->cells()) {
      std::string card;
      for (const auto& t : cell->visibleTexts()) card += (card.empty() ? "" : " ") + t;
      out += (out.empty() ? "" : "; ") + card;
    }
    char at[64];
    std::snprintf(at, sizeof at, " (at %.0f)", platform::Date::now().unixTime());
    return {true, "texts: cards: " + out + at};
  }
  if (auto* page = c->pageController()->activeCityView()) {
    for (const auto& t : page->visibleTexts()) out += (out.empty() ? "" : "; ") + t;
    return {true, "texts: page: " + out + (page->showsExtendedDetails() ? " (extended details shown)" : "")};
  }
  return {true, "texts: (no city)"};
}

StepResult preview(ui::testing::AppDriver& d, const std::vector<std::string>& a) {
  auto* c = app() ? app()->container() : nullptr;
  const std::string line = "preview " + joined(a);
  if (!c || a.size() != 2 || !c->isShowingCardList()) return {false, line + " -> FAILED"};
  for (const auto& cell : c->cardController()->cells()) {
    if (!cell->city() || cell->city()->name != a[0]) continue;
    const auto f = cell->frame();
    auto& previewing = c->cardController()->previewing();
    // The point is the middle of the cell's frame, in the coordinates of the cell's superview. A
    // refused press ends the search, and the step fails even if another card has the same name.
    if (!previewing.press({f.midX(), f.midY()})) break;
    // Any second word other than "commit" cancels the preview.
    if (a[1] == "commit") previewing.commit();
    else previewing.cancel();
    d.advance(1);
    return {true, line + " -> ok"};
  }
  return {false, line + " -> FAILED"};
}

StepResult backgrounds(ui::testing::AppDriver&, const std::vector<std::string>&) {
  return {true, "backgrounds: " + std::to_string(weather::WUIDynamicWeatherBackground::pooled()) + " pooled, " +
                    std::to_string(weather::WUIDynamicWeatherBackground::made()) + " made"};
}

// The test harness's run of a performance test: the step lasts until the run reports its
// end, 40 s at most.
StepResult runPerformanceTest(ui::testing::AppDriver& d, const std::vector<std::string>& a) {
  auto* application = app();
  if (a.empty() || !application) return {false, "runtest -> NAME [KEY=N...]"};
  const std::string& name = a[0];
  platform::Dictionary options;
  if (auto bad = ui::testing::readIntegerOptions(a, 1, options)) return {false, "runtest -> " + *bad + " is no KEY=N"};
  // The number of events before the start. Without it, the "finished" event of an earlier run of
  // the same test would end this one at once.
  const std::size_t from = application->testEvents().size();
  auto ended = [&] {
    const auto& events = application->testEvents();
    // Counted from begin() anew at each call, as the list grows while the test runs and an
    // iterator kept from before could be invalid.
    return std::find(events.begin() + static_cast<std::ptrdiff_t>(from), events.end(), "finished " + name) != events.end();
  };
  // A forced condition is the harness's own run: the application answers it as the base does.
  const bool started = application->runTest(name, options) || name.find("Condition-") != std::string::npos;
  if (!started) return {false, "runtest " + name + " -> no such test"};
  const bool done = ui::testing::awaitUntil(d, ended, 40);
  return {done, "runtest " + name + " -> " + (done ? "finished " + name : std::string("did not end"))};
}

StepResult diagnostics(ui::testing::AppDriver&, const std::vector<std::string>&) {
  auto* c = app() ? app()->container() : nullptr;
  if (!c || !c->pageController()) return {false, "diagnostics -> FAILED"};
  auto& d = c->pageController()->diagnostics();
  std::string text = d.overlayText();
  // Keeps the answer on one line: the overlay's line breaks become '|' and its tabs spaces.
  for (char& ch : text) ch = ch == '\n' ? '|' : ch == '\t' ? ' ' : ch;
  return {true, std::string("diagnostics: ") + (d.overlayShown() ? text : "(no overlay)")};
}

StepResult ready(ui::testing::AppDriver&, const std::vector<std::string>&) {
  std::printf("ready\n");
  // Standard output is usually buffered when it goes to a pipe; the flush lets a waiting process
  // read the word now.
  std::fflush(stdout);
  return {true, "ready -> ok"};
}

}  // namespace

namespace weather {

std::optional<int> runWeatherCommand(int argc, char** argv) {
  // Exactly one argument: "--list" with anything after it is not taken as the command and yields
  // none.
  if (argc == 2 && std::string(argv[1]) == "--list") {
    auto& prefs = platform::weather::WeatherPreferences::sharedPreferences();
    std::string line;
    for (const auto& city : prefs.loadSavedCities()) {
      // The local city's name is added when it has one, as in "the local city Here, Lindqvar
      // (active 1)". The active city is printed as its index, counted from 0.
      line += (line.empty() ? "" : ", ") + (city->isLocalWeatherCity ? "the local city" + (city->name.empty() ? "" : " " + city->name) : city->name);
    }
    std::cout << (line.empty() ? "(no cities)" : line) << " (active " << prefs.loadActiveCity() << ")" << std::endl;
    return 0;
  }
  return std::nullopt;
}

// The functions are local to this file, so a script reaches them only through these names. Most of
// them repeat their verb in the lines they answer, so renaming one means changing both places.
void addWeatherScriptVerbs() {
  platform::ui::testing::addScriptVerb("pinch", pinch);
  platform::ui::testing::addScriptVerb("drag", drag);
  platform::ui::testing::addScriptVerb("activity", activity);
  platform::ui::testing::addScriptVerb("textsize", textSize);
  platform::ui::testing::addScriptVerb("reducemotion", reduceMotion);
  platform::ui::testing::addScriptVerb("interface", interface);
  platform::ui::testing::addScriptVerb("texts", texts);
  platform::ui::testing::addScriptVerb("ready", ready);
  platform::ui::testing::addScriptVerb("backgrounds", backgrounds);
  platform::ui::testing::addScriptVerb("diagnostics", diagnostics);
  platform::ui::testing::addScriptVerb("runtest", runPerformanceTest);
  platform::ui::testing::addScriptVerb("preview", preview);
}

}  // namespace weather
