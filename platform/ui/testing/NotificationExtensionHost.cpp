/*
 * Runs a notification content extension as an ordinary application driven by script verbs,
 * standing in for the system that would expand the notification. The entry point stores the
 * factory, registers the delegate class and the verbs, then hands over to the runner, whose launch
 * callback starts the application with an empty window. The "notification" verb builds a
 * controller from the factory and puts it in that window; "action" and the media verbs then work
 * on what it left in the shared Host. Progress lines go to standard output, apart from each verb's
 * own result.
 */
#include "platform/ui/testing/NotificationExtensionHost.h"

#include <cstdio>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/UNUserNotificationCenter.h"
#include "platform/ui/testing/Runner.h"

namespace platform::ui {

namespace {

using testing::AppDriver;
using testing::StepResult;

constexpr const char* kHostDelegateClass = "UNNotificationExtensionHostDelegate";

// The factory is set once, before launch; each successful "notification" replaces the controller,
// context and notification together. A closing answer clears the controller alone, so "media" can
// still report from the last context.
struct Host {
  UNContentExtensionFactory factory;
  std::shared_ptr<UIWindow> window;
  std::shared_ptr<UIViewController> controller;
  std::shared_ptr<UNNotificationExtensionContext> context;
  UNNotification notification;
  // The state last reported, not the live one, which the context holds.
  bool mediaPlaying = false;
};

Host& host() {
  static Host h;
  return h;
}

// Null before the first notification and again after a closing answer, so verbs test it before
// use.
UNNotificationContentExtension* extension() { return dynamic_cast<UNNotificationContentExtension*>(host().controller.get()); }

// Flushed line by line, since output to a pipe is otherwise held back in a buffer.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The media button follows what the extension reports.
void reportMedia() {
  // Prints on a change only: two checks while playing give one "media: playing" line.
  if (!host().context || host().context->isMediaPlaying() == host().mediaPlaying) return;
  host().mediaPlaying = host().context->isMediaPlaying();
  say(std::string("media: ") + (host().mediaPlaying ? "playing" : "paused"));
}

class HostDelegate : public UIApplicationDelegate {
 public:
  bool applicationDidFinishLaunchingWithOptions(UIApplication&, const Dictionary&) override {
    host().window = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
    host().window->setRootViewController(std::make_shared<UIViewController>());
    host().window->makeKeyAndVisible();
    return true;
  }
};

// Digits alone become an integer, so "42" is the number 42 and "007" is 7; "-5", "4.2" and an
// empty value stay text.
Value userInfoValue(const std::string& text) {
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) return Value(std::stoll(text));
  return Value(text);
}

void addVerbs() {
  testing::addScriptVerb("notification", [](AppDriver& driver, const std::vector<std::string>& args) {
    if (args.empty()) return StepResult{false, "notification -> ID [KEY=VALUE...]"};
    UNNotification notification;
    notification.identifier = args[0];
    for (std::size_t i = 1; i < args.size(); ++i) {
      // Splits at the first '=', so "link=a=b" gives the key "link" and the value "a=b".
      const auto eq = args[i].find('=');
      if (eq == std::string::npos) return StepResult{false, "notification -> " + args[i] + " is not KEY=VALUE"};
      notification.userInfo.set(args[i].substr(0, eq), userInfoValue(args[i].substr(eq + 1)));
    }
    // The host is untouched until the arguments and the controller have passed their checks, so a
    // failed verb leaves the previous notification expanded.
    auto controller = host().factory();
    auto* content = dynamic_cast<UNNotificationContentExtension*>(controller.get());
    if (!content) return StepResult{false, "notification -> the extension's controller shows no notification content"};
    host().controller = controller;
    host().notification = notification;
    host().context = std::make_shared<UNNotificationExtensionContext>();
    host().mediaPlaying = false;
    host().context->setOpenURLHandler([](const std::string& url, std::function<void(bool)> done) {
      UIApplication::sharedApplication().openURL(url, {}, [url, done](bool opened) {
        say("opened: " + url + (opened ? " yes" : " no"));
        done(opened);
      });
    });
    // The context goes in before the window gets the controller, and the notification is delivered
    // only after the transitions have ended, so the extension receives it with its context set and
    // its view in place.
    content->setExtensionContext(host().context);
    host().window->setRootViewController(controller);
    driver.runUntilIdle();
    driver.finishTransitions();
    content->didReceiveNotification(notification);
    driver.runUntilIdle();
    return StepResult{true, "notification -> " + args[0] + " expanded"};
  });
  for (const char* verb : {"mediaplay", "mediapause"}) {
    // The flag is computed now and held by value, as the loop variable is gone when the verb runs.
    testing::addScriptVerb(verb, [play = std::string(verb) == "mediaplay"](AppDriver& driver, const std::vector<std::string>&) {
      auto* content = extension();
      if (!content) return StepResult{false, "no notification is expanded"};
      if (content->mediaPlayPauseButtonType() == UNNotificationContentExtensionMediaPlayPauseButtonTypeNone)
        return StepResult{false, "the notification has no media button"};
      play ? content->mediaPlay() : content->mediaPause();
      driver.runUntilIdle();
      // The result follows the context, not the verb: an extension that ignores the request gives
      // "mediaplay -> paused", still a success.
      reportMedia();
      return StepResult{true, std::string(play ? "mediaplay" : "mediapause") + " -> " + (host().mediaPlaying ? "playing" : "paused")};
    });
  }
  testing::addScriptVerb("action", [](AppDriver& driver, const std::vector<std::string>& args) {
    auto* content = extension();
    if (!content || args.empty()) return StepResult{false, "action -> IDENTIFIER [SECONDS], on an expanded notification"};
    const double seconds = args.size() > 1 ? std::stod(args[1]) : 10;
    // Shared with the completion, which may be called after the wait has timed out and this verb
    // has returned.
    auto answers = std::make_shared<std::vector<UNNotificationContentExtensionResponseOption>>();
    // "-" on the script line stands for an empty action identifier.
    content->didReceiveNotificationResponse(host().notification, args[0] == "-" ? std::string() : args[0],
                                            [answers](UNNotificationContentExtensionResponseOption option) { answers->push_back(option); });
    testing::awaitUntil(driver, [answers] { return !answers->empty(); }, seconds);
    driver.runUntilIdle();
    // Exactly one answer is accepted: 0 means the wait ran out, and 2 that the completion was
    // called twice, the idle run above having let a late second call arrive.
    if (answers->size() != 1) return StepResult{false, "action -> " + std::to_string(answers->size()) + " answers"};
    const char* answer = (*answers)[0] == UNNotificationContentExtensionResponseOption::Dismiss ? "dismiss"
                         : (*answers)[0] == UNNotificationContentExtensionResponseOption::DoNotDismiss ? "keep"
                                                                                                       : "forward";
    say("response: " + args[0] + " -> " + answer);
    // "forward" closes the notification just as "dismiss" does; after "keep" it stays expanded and
    // can take another action.
    if ((*answers)[0] != UNNotificationContentExtensionResponseOption::DoNotDismiss) {
      host().window->setRootViewController(std::make_shared<UIViewController>());
      host().controller.reset();
      driver.runUntilIdle();
    }
    return StepResult{true, "action -> " + std::string(answer)};
  });
  // The media button's state after the runner's waits, too.
  testing::addScriptVerb("media", [](AppDriver& driver, const std::vector<std::string>&) {
    driver.runUntilIdle();
    reportMedia();
    return StepResult{true, std::string("media -> ") + (host().mediaPlaying ? "playing" : "paused")};
  });
}

}  // namespace

int UNNotificationContentExtensionMain(int argc, char** argv, UNContentExtensionFactory factory) {
  host().factory = std::move(factory);
  UIClassRegistry::registerDelegateClass(kHostDelegateClass, [] { return std::make_shared<HostDelegate>(); });
  addVerbs();
  const int status = testing::runApplication(argc, argv, [] {
    // The application sees a program name of its own and none of the runner's arguments; the array
    // is writable because argv takes char*.
    static char name[] = "extension";
    char* launchArguments[] = {name, nullptr};
    UIApplicationMain(1, launchArguments, "UIApplication", kHostDelegateClass);
  });
  dispatch::endWorkBeforeExit();
  return status;
}

}  // namespace platform::ui
