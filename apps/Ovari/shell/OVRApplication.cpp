/*
 * Runs the named performance tests and keeps a text record of what they report. runTest turns a
 * name into a selector, looks it up in a table built for that call, and passes unknown names to
 * the base class. The library tests start and finish within the call, while the edit list tests
 * continue in completions and a timer on the main queue. The reports all go into reports_, in the
 * order in which they happen.
 */
#include "apps/Ovari/shell/OVRApplication.h"

#include <cctype>
#include <functional>
#include <map>

#include "apps/Ovari/shell/OVRAppDelegate.h"
#include "platform/device/DeviceProperties.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/passes/ZQBPassLibrary.h"

namespace ovari {

namespace ui = platform::ui;

namespace {

const platform::log::Logger& testLog() { return platform::log::Logger::get("com.orvek.Ovari", "tests"); }
constexpr int kEditListCycles = 10;
constexpr double kEditListTimeout = 5;

}  // namespace

void OVRApplication::registerClasses() {
  ui::UIClassRegistry::registerApplicationClass(kOVRApplicationClass, [] { return std::make_shared<OVRApplication>(); });
}

// Null when there is no delegate or it is of another class; the pointer does not own the delegate.
OVRAppDelegate* OVRApplication::appDelegate() const { return dynamic_cast<OVRAppDelegate*>(delegate().get()); }

void OVRApplication::startedTest(const std::string& name) { reports_.push_back("started " + name); }
void OVRApplication::finishedTest(const std::string& name, const platform::Dictionary&) {
  reports_.push_back("finished " + name);
}
void OVRApplication::failedTest(const std::string& name, const std::string& reason) {
  reports_.push_back("failed " + name + ": " + reason);
}

bool OVRApplication::runTest(const std::string& name, const platform::Dictionary& options) {
  // Asked on every call, before anything is reported, so a refused test leaves no entry in
  // reports_. The refusal still returns true.
  if (!platform::device::TBGetBoolAnswer(platform::device::kPropertyInternalBuild)) {
    testLog().error("Test %{public}@ refused: not an internal build", name);
    return true;
  }
  OVRAppDelegate* app = appDelegate();
  if (name.empty() || !app) return ui::UIApplication::runTest(name, options);
  std::string selector = name;
  // "ScrollCardList" becomes "scrollCardList", while the reports keep the name as it was given.
  // The cast is needed because tolower is undefined for negative char values.
  selector[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(selector[0])));
  auto cards = app->cardsViewController();
  // The entries capture by reference, which holds because the chosen one runs before this call
  // returns. Work that outlives the call must copy the name.
  const std::map<std::string, std::function<void()>> tests{
      {"scrollCardList", [&] { app->gotoBaseTestState(); startedTest(name); cards->startScrollTest(name); }},
      {"selectCard", [&] { app->gotoBaseTestState(); startedTest(name); cards->startCardSelectionTest(name); }},
      {"getPassesFromLibrary",
       [&] {
         startedTest(name);
         (void)platform::passes::ZQBPassLibrary().passes();
         finishedTest(name);
       }},
      {"loadGroupsSynchronously",
       [&] {
         startedTest(name);
         (void)platform::passes::ZQBPassLibrary().catalog();
         finishedTest(name);
       }},
      {"deletePassFromLibrary",
       [&] {
         startedTest(name);
         platform::passes::ZQBPassLibrary library;
         for (const auto& pass : library.passes()) {
           // Payment passes are passed over, and the loop ends after the first other pass, so one
           // run removes at most one.
           if (pass->isPaymentPass()) continue;
           (void)library.removePass(pass->uniqueID());
           break;
         }
         finishedTest(name);
       }},
      {"presentEditPassesList", [&] { startedTest(name); presentEditPassesList(name, 0); }},
  };
  if (auto test = tests.find(selector); test != tests.end()) {
    test->second();
    return true;
  }
  for (const char* edit : {"scrollEditPassesList", "selectInEditPassesList", "deleteInEditPassesList"}) {
    if (selector != edit) continue;
    // The name is copied because the completion may run after runTest has returned; the start is
    // reported once the list is up.
    app->presentEditPassesWithCompletion([this, name](std::shared_ptr<ui::UIViewController>) { startedTest(name); });
    return true;
  }
  (void)ui::UIApplication::runTest(name, options);
  return true;
}

// One cycle presents the edit list and dismisses it; a cycle not done within the limit
// fails the test.
void OVRApplication::presentEditPassesList(const std::string& name, int cycle) {
  // Cycles 0 to 9 present the list and the call with 10 reports the finish. The start is reported
  // by the table entry, so ten cycles give one report of each.
  if (cycle == kEditListCycles) return finishedTest(name);
  OVRAppDelegate* app = appDelegate();
  auto done = std::make_shared<bool>(false);
  // Armed before presenting, so the limit covers both presentation and dismissal. The timer is not
  // cancelled: after a completed cycle it finds this cycle's flag set and does nothing.
  platform::dispatch::Queue::main()->after(kEditListTimeout, [this, name, done] {
    if (*done) return;
    *done = true;
    failedTest(name, "Presentation timeout.");
  });
  app->presentEditPassesWithCompletion([this, name, cycle, done](std::shared_ptr<ui::UIViewController> edit) {
    edit->dismissViewControllerAnimated(true, [this, name, cycle, done] {
      // A dismissal that comes after the timeout stops here, so a failed run starts no further
      // cycle and does not also report a finish.
      if (*done) return;
      *done = true;
      presentEditPassesList(name, cycle + 1);
    });
  });
}

}  // namespace ovari
