/*
 * Registers the verbs by which a test script drives the running app, and sets up a generated sound
 * source in place of the microphone. Each verb is a lambda that checks its text arguments, reaches
 * a screen through the shared application or the driver, acts on it, and answers a StepResult with
 * success and a line for the transcript. Verbs that change something let the driver run until idle
 * before they read the outcome, while the await verbs poll a state up to a limit in seconds.
 * Deletions and exports can outlast the verb that began them, so a script follows such a verb with
 * the matching await verb.
 */
#include "apps/Dralven/run/DralvenRunVerbs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "apps/Dralven/app/DralvenApplication.h"
#include "apps/Dralven/common/PHDevice.h"
#include "apps/Dralven/keypad/DialerController.h"
#include "platform/camera/Capture.h"
#include "platform/dispatch/Queue.h"
#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/recents/PHRecentsController.h"
#include "apps/Dralven/voicemail/DVVoicemailMessageManager.h"
#include "apps/Dralven/voicemail/PHAudioDeviceController.h"
#include "apps/Dralven/voicemail/PHVoicemailGreetingViewController.h"
#include "apps/Dralven/voicemail/PHVoicemailListViewController.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/contactsui/ContactsUI.h"
#include "platform/telephony/CHCallHistory.h"
#include "platform/telephony/TUCallCenter.h"
#include "platform/telephony/TUMetadataCache.h"
#include "platform/ui/AVAudioSession.h"
#include "platform/ui/Table.h"
#include "platform/ui/UIActivityViewController.h"
#include "platform/ui/UISegmentedControl.h"
#include "platform/ui/testing/Runner.h"
#include "platform/messaging/RVXIDQuery.h"
#include "platform/messaging/RVXServiceAvailability.h"
#include "platform/telephony/TUPhoneNumber.h"

namespace {

// The device's notices as the transcript prints them; the launch sets up the application's
// notification centre, so they are observed from the first verb that needs them.
void printDeviceNotices() {
  // The flag lasts for the process. Without it each later call would add a second pair of
  // observers and print every change of the radio or the ringer twice.
  static bool observing = false;
  if (observing) return;
  observing = true;
  namespace ui = platform::ui;
  for (const char* name : {dralven::kPHDeviceCellularRadioEnabledDidChangeNotification, dralven::kPHDeviceRingerSwitchDidChangeNotification}) {
    // A std::string rather than the bare pointer, so the comparison inside the block compares text
    // and the block owns its copy after the loop variable is gone.
    const std::string notice = name;
    ui::NSNotificationCenter::defaultCenter().addObserverForName(notice, nullptr, [notice](const ui::NSNotification&) {
      // The state is read when the notice arrives, not carried in it, so the line printed is what
      // the device says at that moment.
      auto device = dralven::PHDevice::currentDevice();
      if (notice == dralven::kPHDeviceCellularRadioEnabledDidChangeNotification)
        std::printf("device: cellular radio %s\n", device->isCellularRadioEnabled() ? "on" : "off");
      else
        std::printf("device: ringer switch %s\n", device->isRingerSwitchEnabled() ? "on" : "off");
      // stdout is usually block buffered when it goes to a file or a pipe. Flushing here keeps the
      // line in its place in the transcript even if the app ends abruptly.
      std::fflush(stdout);
    });
  }
}

}  // namespace

namespace dralven::run {

// Replaces the process's default audio input with a device fed by a tone source, so code that
// records through the default device gets a generated signal and needs no hardware.
void useMicrophoneStandIn() {
  platform::camera::AudioCaptureDevice::setDefaultAudioDevice(std::make_shared<platform::camera::AudioCaptureDevice>(
      std::make_shared<platform::camera::ToneAudioSource>(330, -1, 16000)));
}

// The lambdas registered here run long after this function has returned. They therefore capture
// helpers by value or use statics, and a reference to a local of this function would dangle.
void addScriptVerbs() {
  platform::ui::testing::addScriptVerb("paste", [](platform::ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto app = dralven::DralvenApplication::shared();
    if (!app || !app->rootViewController()) return platform::ui::testing::StepResult{false, "paste -> no keypad"};
    // With no argument an empty text is pasted. The step answers with the keypad's text after the
    // paste, which shows what the keypad made of it rather than what the script gave.
    app->rootViewController()->baseViewController()->keypad()->paste(args.empty() ? std::string() : args[0]);
    driver.runUntilIdle();
    return platform::ui::testing::StepResult{true, "paste -> " + app->rootViewController()->baseViewController()->keypad()->text()};
  });
  // "awaitcall [SECONDS]": until telephonyd has answered the keypad's last dial (placed or
  // refused), so that a script does not end the app while its dial is on the bus.
  platform::ui::testing::addScriptVerb("awaitcall", [](platform::ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // atof answers 0 for text it cannot read, so a mistyped limit gives a wait of zero seconds
    // rather than an error.
    const double seconds = args.empty() ? 30 : std::atof(args[0].c_str());
    const bool answered = platform::ui::testing::awaitUntil(
        driver, [] { return dralven::DialerController::lastCallOutcome().has_value(); }, seconds);
    // Read only after the wait, and dereferenced only when the wait succeeded: both expressions
    // below test answered first, since the optional is empty while telephonyd has not answered. A
    // refused dial is thus a failed step just as a missing answer is, and the text tells them
    // apart.
    const auto outcome = dralven::DialerController::lastCallOutcome();
    return platform::ui::testing::StepResult{answered && *outcome,
                                             std::string("awaitcall -> ") + (!answered ? "no answer" : *outcome ? "placed" : "refused")};
  });
  namespace ui = platform::ui;
  using platform::ui::testing::StepResult;
  // The table and row of the cell that holds what shows TEXT (or has it as identifier).
  struct Row {
    // Borrowed from the view tree, not owned. The verbs use it at once and do not touch it again
    // after running the driver, which may rebuild the views; the path is a copy and stays good for
    // the message.
    ui::UITableView* table;
    ui::NSIndexPath path;
  };
  // Static, so the captureless verbs below can call it by name. As a plain local it would have to
  // be captured by each of them.
  static auto rowHolding = [](ui::testing::AppDriver& driver, const std::string& text) -> std::optional<Row> {
    // Climbs from the view found to the nearest enclosing cell, then from that cell to its table.
    // The text may sit in a label several levels inside the cell, and the cell need not be a
    // direct child of the table, so both walks pass over views of other kinds.
    for (ui::UIView* v = driver.find(text); v; v = v->superview()) {
      auto* cell = dynamic_cast<ui::UITableViewCell*>(v);
      if (!cell) continue;
      for (ui::UIView* t = cell->superview(); t; t = t->superview()) {
        auto* table = dynamic_cast<ui::UITableView*>(t);
        if (!table) continue;
        const auto path = table->indexPathForCell(*cell);
        // The nearest table decides. When it has no path for the cell, the search ends here
        // instead of trying a table further out, where the cell's path would mean nothing.
        if (!path) return std::nullopt;
        return Row{table, *path};
      }
    }
    return std::nullopt;
  };
  ui::testing::addScriptVerb("swipedelete", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.empty()) return StepResult{false, "swipedelete -> no row named"};
    auto row = rowHolding(driver, args[0]);
    if (!row) return StepResult{false, "swipedelete -> no row holds " + args[0]};
    // Commits the delete on the table directly, without playing the swipe. Success means the table
    // was told to delete the row, not that telephonyd has made the deletion; \"awaitstore\" waits
    // for that.
    row->table->userCommitEditing(row->path);
    driver.runUntilIdle();
    return StepResult{true, "swipedelete -> row " + std::to_string(row->path.row)};
  });
  ui::testing::addScriptVerb("info", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.empty()) return StepResult{false, "info -> no row named"};
    auto row = rowHolding(driver, args[0]);
    if (!row) return StepResult{false, "info -> no row holds " + args[0]};
    row->table->userTappedAccessory(row->path);
    driver.runUntilIdle();
    // The accessory may open a screen with a transition. Ending it here lets the next verb find
    // its views on the new screen instead of one halfway in.
    driver.finishTransitions();
    return StepResult{true, "info -> row " + std::to_string(row->path.row)};
  });
  // "awaitstore [SECONDS]": until the call history answered every deletion and read mark.
  ui::testing::addScriptVerb("awaitstore", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const double seconds = args.empty() ? 30 : std::atof(args[0].c_str());
    // The count covers the models of the whole process, so no screen needs to be looked up. With
    // nothing pending the step passes at once, so it belongs after the verb that starts the
    // change.
    const bool answered = ui::testing::awaitUntil(driver, [] { return dralven::PHRecentsController::pendingStoreChanges() == 0; }, seconds);
    return StepResult{answered, std::string("awaitstore -> ") + (answered ? "answered" : "no answer")};
  });
  // "segment Q INDEX": a tap on that segment of the segmented control Q.
  ui::testing::addScriptVerb("segment", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // A wrong number of arguments leaves the control null and the index at -1, so it ends in the
    // same failure as an unknown control or an index out of range.
    auto* control = args.size() == 2 ? driver.findAs<ui::UISegmentedControl>(args[0]) : nullptr;
    const long index = args.size() == 2 ? std::atol(args[1].c_str()) : -1;
    if (!control || index < 0 || static_cast<std::size_t>(index) >= control->numberOfSegments())
      return StepResult{false, "segment -> no such segment"};
    const ui::CGRect b = control->bounds();
    // Takes the segments to be of equal width and aims at the middle of the one asked for. In a
    // control 300 wide with 3 segments, index 1 gives a width of 100 and a tap at x = 100 * 1.5 =
    // 150. The point is converted to the window's coordinates, which tapAt is given.
    const double width = b.size.width / static_cast<double>(control->numberOfSegments());
    const bool tapped = driver.tapAt(control->convertPointToView({width * (static_cast<double>(index) + 0.5), b.midY()}, nullptr));
    // A tap that lands is not enough: the control must also have the segment selected afterwards.
    // A control that took the touch but kept its old selection therefore fails the step.
    return StepResult{tapped && control->selectedSegmentIndex() == index, "segment -> " + control->titleForSegmentAtIndex(static_cast<std::size_t>(index))};
  });
  // \"moverow FROM TO\": moves a row within section 0 of the frontmost table found. It names no
  // table, so the result depends on which one is on top.
  ui::testing::addScriptVerb("moverow", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.size() != 2) return StepResult{false, "moverow -> FROM TO"};
    // Depth first, with the subviews taken last to first because later ones are drawn above
    // earlier ones. A hidden view ends its whole branch, so a table on a hidden screen is not
    // picked. It is a std::function because it calls itself.
    std::function<ui::UITableView*(ui::UIView&)> first = [&](ui::UIView& v) -> ui::UITableView* {
      if (v.isHidden()) return nullptr;
      auto subs = v.subviews();
      for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
        if (auto* t = first(**it)) return t;
      }
      // The view itself is tested after its subviews, so a table nested inside another one wins
      // over the outer one.
      return dynamic_cast<ui::UITableView*>(&v);
    };
    ui::UITableView* table = driver.window() ? first(*driver.window()) : nullptr;
    const long from = std::atol(args[0].c_str()), to = std::atol(args[1].c_str());
    // Without a table the move is not tried and the step reports \"not moved\", the same as for a
    // move the table refuses.
    const bool moved = table && table->userMovedRow({0, from}, {0, to});
    driver.runUntilIdle();
    return StepResult{moved, "moverow -> " + std::string(moved ? "moved" : "not moved")};
  });
  // Three forms: no argument delivers a bare activity of the app's own type, \"call NUMBER\" one
  // that continues a call, and a single other argument one that carries the number of a tab.
  ui::testing::addScriptVerb("activity", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    ui::NSUserActivity activity;
    activity.activityType = "com.orvek.dralven";
    if (args.size() == 2 && args[0] == "call") {
      // A call of the history continued from another of the user's devices.
      activity.activityType = dralven::kTUCallPhoneAppHistoryActivityType;
      activity.userInfo.set(dralven::kTUCallUserActivityProviderIdentifierKey, platform::Value("com.orvek.telephony"));
      // The handle is a nested dictionary with a type and a value. The number goes in as the
      // script wrote it, with no formatting removed.
      activity.userInfo.set(dralven::kTUCallUserActivityHandleKey,
                            platform::Value(platform::Dictionary{{"type", platform::Value(static_cast<std::int64_t>(2))},
                                                                 {"value", platform::Value(args[1])}}));
    } else if (!args.empty()) {
      // atol reads the tab's number, and text without leading digits gives 0.
      activity.userInfo.set(dralven::kPHLastTabTypeKey, platform::Value(static_cast<std::int64_t>(std::atol(args[0].c_str()))));
    }
    const bool continued = driver.application().deliverUserActivity(activity);
    driver.runUntilIdle();
    return StepResult{continued, std::string("activity -> ") + (continued ? "continued" : "refused")};
  });
  // Looks the tab up at each call instead of keeping it, because the verbs may be registered
  // before there is an application with a root controller. It answers null until then, and callers
  // must test for that.
  auto voicemailTab = []() -> std::shared_ptr<dralven::PHVoicemailNavigationController> {
    auto app = dralven::DralvenApplication::shared();
    return app && app->rootViewController() ? app->rootViewController()->baseViewController()->voicemail() : nullptr;
  };
  ui::testing::addScriptVerb("awaitvoicemail", [voicemailTab](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // \"awaitvoicemail 3 10\" waits up to 10 seconds for at least three messages; more than three
    // pass as well. The count comes first, so a limit cannot be given without it.
    const std::size_t want = args.empty() ? 1 : static_cast<std::size_t>(std::atol(args[0].c_str()));
    const double seconds = args.size() < 2 ? 30 : std::atof(args[1].c_str());
    auto tab = voicemailTab();
    const bool held = tab && ui::testing::awaitUntil(driver, [&] { return tab->voicemailController()->messages().size() >= want; }, seconds);
    // The messages are counted again for the text, so a step that ran out of time still tells how
    // many had come.
    return StepResult{held, "awaitvoicemail -> " + std::to_string(tab ? tab->voicemailController()->messages().size() : 0) + " messages"};
  });
  ui::testing::addScriptVerb("awaitvmstore", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const double seconds = args.empty() ? 30 : std::atof(args[0].c_str());
    // Both counts must be zero in the same check. Two waits one after the other could pass
    // although the first count had risen again during the second.
    const bool answered = ui::testing::awaitUntil(driver, [] {
      return dralven::DVVoicemailController::pendingStoreActions() == 0 && dralven::PHVoicemailListViewController::pendingExports() == 0;
    }, seconds);
    return StepResult{answered, std::string("awaitvmstore -> ") + (answered ? "answered" : "no answer")};
  });
  ui::testing::addScriptVerb("sharesheet", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // The sheet may hang from either of two chains of presented controllers: the root
    // controller's, or that of the screen on top of the voicemail tab. The root's is tried first,
    // and each loop stops at the first sheet it meets.
    std::shared_ptr<ui::UIActivityViewController> sheet;
    if (auto app = dralven::DralvenApplication::shared(); app && app->rootViewController()) {
      for (std::shared_ptr<ui::UIViewController> vc = app->rootViewController(); vc && !sheet; vc = vc->presentedViewController())
        sheet = std::dynamic_pointer_cast<ui::UIActivityViewController>(vc);
      auto tab = app->rootViewController()->baseViewController()->voicemail();
      ui::UIViewController* top = tab ? tab->topViewController() : nullptr;
      for (auto vc = top ? top->presentedViewController() : nullptr; vc && !sheet; vc = vc->presentedViewController())
        sheet = std::dynamic_pointer_cast<ui::UIActivityViewController>(vc);
    }
    if (!sheet || args.empty()) return StepResult{false, "sharesheet -> no sheet"};
    // Stays true for \"cancel\", which answers nothing. An activity's own answer replaces it, so
    // naming one the sheet does not perform fails the step.
    bool done = true;
    if (args[0] == "cancel") sheet->cancel();
    else done = sheet->performActivity(args[0]);
    driver.runUntilIdle();
    driver.finishTransitions();
    return StepResult{done, "sharesheet -> " + args[0]};
  });
  // "openlink URL": a link opened for the application, whether or not it takes it.
  ui::testing::addScriptVerb("openlink", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.empty()) return StepResult{false, "openlink -> no link"};
    const bool taken = driver.application().deliverURL(args[0]);
    driver.runUntilIdle();
    return StepResult{true, std::string("openlink -> ") + (taken ? "opened" : "ignored")};
  });
  ui::testing::addScriptVerb("awaitgreeting", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    const double seconds = args.empty() ? 30 : std::atof(args[0].c_str());
    const bool answered = ui::testing::awaitUntil(driver, [] { return dralven::PHVoicemailGreetingModel::pendingRequests() == 0; }, seconds);
    return StepResult{answered, std::string("awaitgreeting -> ") + (answered ? "answered" : "no answer")};
  });
  // "attachroute NAME...": audio routes attached to the phone (a headset, a car), beside the
  // receiver and the speaker; none detaches them.
  ui::testing::addScriptVerb("attachroute", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    // Names are joined with commas, so \"attachroute Headset Car\" writes \"Headset,Car\". Each
    // use writes the whole setting anew: routes attached earlier are gone unless they are named
    // again.
    std::string routes;
    for (const auto& a : args) routes += (routes.empty() ? "" : ",") + a;
    auto set = platform::UserDefaults::shared().setAppValue("AudioRoutes", platform::Value(routes), "com.orvek.Telephony");
    // Attached or detached hardware is told as a change of the routes.
    if (set.ok()) dralven::DralvenApplication::audioDeviceController()->audioRouteInformationChanged();
    driver.runUntilIdle();
    // The number comes from the audio device controller rather than from the arguments, so it
    // shows what the app itself sees after the change.
    return StepResult{set.ok(), "attachroute -> " + std::to_string(dralven::DralvenApplication::audioDeviceController()->numberOfAudioRoutes()) + " routes"};
  });
  // "proximity near|far": the phone raised to the ear or taken from it; "audiosession
  // interrupt|resume|lost|reset": what the phone's media services do to the audio session.
  // Each prints what the voicemail player does then.
  auto playerState = [voicemailTab](const std::string& what) {
    // Both the tab and its player may be missing. That prints \"no player\" and answers false,
    // which makes the calling verb fail although the change it made stays in force.
    auto tab = voicemailTab();
    auto player = tab ? tab->player() : nullptr;
    const std::string state = !player ? "no player"
                                      : std::string(player->isPlaying() ? "playing" : "paused") +
                                            (player->isAudioSessionActive() ? ", holding the audio session" : ", audio session given up");
    std::printf("voicemail: %s: %s\n", what.c_str(), state.c_str());
    std::fflush(stdout);
    return player != nullptr;
  };
  ui::testing::addScriptVerb("proximity", [playerState](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.size() != 1 || (args[0] != "near" && args[0] != "far")) return StepResult{false, "proximity -> near | far"};
    ui::UIDevice::currentDevice().setProximityState(args[0] == "near");
    // The queues run before the player's state is printed. Printed earlier, the line could show
    // the player as it was before it had reacted to the sensor.
    driver.runUntilIdle();
    const bool shown = playerState(args[0] == "near" ? "at the ear" : "away from the ear");
    return StepResult{shown, "proximity -> " + args[0]};
  });
  ui::testing::addScriptVerb("audiosession", [playerState](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto& session = ui::AVAudioSession::sharedInstance();
    const std::string verb = args.size() == 1 ? args[0] : "";
    // \"interrupt\" and \"resume\" are the beginning and the end of one interruption, so a script
    // gives them in that order. An unknown word returns before anything is printed.
    if (verb == "interrupt") session.interrupt(true, false);
    else if (verb == "resume") session.interrupt(false, true);
    else if (verb == "lost") session.loseMediaServices();
    else if (verb == "reset") session.resetMediaServices();
    else return StepResult{false, "audiosession -> interrupt | resume | lost | reset"};
    driver.runUntilIdle();
    // The last branch needs no test of its own: words other than the four have returned above, so
    // what is left here is \"reset\".
    const bool shown = playerState(verb == "interrupt" ? "an interruption" : verb == "resume" ? "the interruption over"
                                   : verb == "lost"    ? "media services lost"
                                                       : "media services reset");
    return StepResult{shown, "audiosession -> " + verb};
  });
  ui::testing::addScriptVerb("heard", [voicemailTab](ui::testing::AppDriver&, const std::vector<std::string>&) {
    auto tab = voicemailTab();
    const std::string heard = tab ? tab->player()->lastHeard().string() : std::string();
    std::printf("voicemail: heard %s\n", heard.c_str());
    std::fflush(stdout);
    // Having heard nothing yet is a failed step, so a script can use this verb to check that a
    // message was really played.
    return StepResult{!heard.empty(), "heard -> " + heard};
  });
  // \"metadata NUMBER KEY=TEXT...\": writes the caller metadata of one number into the settings,
  // then has the app's cache read it.
  ui::testing::addScriptVerb("metadata", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    namespace tel = platform::telephony;
    if (args.size() < 2) return StepResult{false, "metadata -> NUMBER KEY=TEXT..."};
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.synchronize(tel::kTUMetadataSettingsDomain);
    // The setting is one dictionary for all numbers, so it is read, changed and written back
    // whole. Writing only the new entry would drop the other numbers. A missing value, or one that
    // is no dictionary, starts an empty one.
    const platform::Value old = defaults.copyAppValue(tel::kTUCallerMetadataKey, tel::kTUMetadataSettingsDomain);
    platform::Dictionary all = old.asDictionary() ? *old.asDictionary() : platform::Dictionary{};
    platform::Dictionary entry;
    for (std::size_t i = 1; i < args.size(); ++i) {
      // Splits at the first '=', so \"name=a=b\" gives the key name and the text a=b, while \"=b\"
      // has no key and is refused. The refusal comes before the write below, so one bad pair
      // leaves the settings as they were.
      const auto eq = args[i].find('=');
      if (eq == std::string::npos || eq == 0) return StepResult{false, "metadata -> " + args[i] + " is no KEY=TEXT"};
      entry.set(args[i].substr(0, eq), platform::Value(args[i].substr(eq + 1)));
    }
    // Replaces the number's whole entry: keys it had before and not named now are gone.
    all.set(args[0], platform::Value(std::move(entry)));
    auto set = defaults.setAppValue(tel::kTUCallerMetadataKey, platform::Value(std::move(all)), tel::kTUMetadataSettingsDomain);
    auto app = dralven::DralvenApplication::shared();
    auto cache = app && app->rootViewController() ? app->rootViewController()->baseViewController()->metadataCache() : nullptr;
    // Must follow the write, since the cache is asked here to update the number from what is
    // stored. Without a tab bar there is no cache; the setting is then still written, but the step
    // fails.
    if (cache) cache->updateCacheWithDestinationIDs({tel::TUMetadataDestinationID::destinationIDWithDestinationID(args[0], dralven::kPHRecentsCountry)});
    driver.runUntilIdle();
    return StepResult{set.ok() && cache, "metadata -> " + args[0]};
  });
  // \"ttytranscript NUMBER LINE...\": stores lines of conversation for the number's newest call in
  // the hearing settings.
  ui::testing::addScriptVerb("ttytranscript", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    namespace tel = platform::telephony;
    if (args.size() < 2) return StepResult{false, "ttytranscript -> NUMBER LINE..."};
    // The history is telephonyd's: its newest call of the number, as the app's call center
    // reads the recents.
    auto app = dralven::DralvenApplication::shared();
    auto center = app ? app->services().callCenter() : tel::TUCallCenter::sharedInstance();
    if (!center) return StepResult{false, "ttytranscript -> no call center"};
    // The answer may come through the main queue, which runs while the step waits for it.
    auto answer = std::make_shared<std::promise<platform::Result<std::vector<tel::CHRecentCall>>>>();
    auto answered = answer->get_future();
    // The block shares ownership of the promise because the answer may come after the step has
    // given up. A promise on the stack would be gone by then.
    center->recentCallRecords(0, [answer](platform::Result<std::vector<tel::CHRecentCall>> r) { answer->set_value(std::move(r)); });
    // Polls the future with a zero wait while the driver runs. Calling get() here at once would
    // block the thread the answer may need, and neither would go on. Once the future is ready, the
    // get() below returns without waiting.
    if (!driver.runUntil([&] { return answered.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30))
      return StepResult{false, "ttytranscript -> telephonyd did not answer"};
    auto recents = answered.get();
    if (!recents.ok()) return StepResult{false, "ttytranscript -> " + recents.error().description()};
    // The list is newest first, so the first match is the newest call. The number must equal the
    // stored caller id character for character: one typed with other punctuation finds nothing.
    const auto newest = std::find_if(recents->begin(), recents->end(), [&](const tel::CHRecentCall& c) { return c.callerID == args[0]; });
    if (newest == recents->end()) return StepResult{false, "ttytranscript -> no call of " + args[0]};
    auto& defaults = platform::UserDefaults::shared();
    (void)defaults.synchronize(dralven::kPHHearingSettingsDomain);
    const platform::Value old = defaults.copyAppValue(dralven::kPHTTYConversationsKey, dralven::kPHHearingSettingsDomain);
    platform::Dictionary all = old.asDictionary() ? *old.asDictionary() : platform::Dictionary{};
    platform::Array lines;
    for (std::size_t i = 1; i < args.size(); ++i) lines.push_back(platform::Value(args[i]));
    // Filed under the call's unique id, not under the number, so an older call of the same caller
    // keeps its own conversation. Lines stored earlier for this same call are replaced.
    all.set(newest->uniqueID, platform::Value(std::move(lines)));
    auto set = defaults.setAppValue(dralven::kPHTTYConversationsKey, platform::Value(std::move(all)), dralven::kPHHearingSettingsDomain);
    return StepResult{set.ok(), "ttytranscript -> " + newest->uniqueID};
  });
  ui::testing::addScriptVerb("runtest", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto app = dralven::DralvenApplication::shared();
    if (args.empty() || !app) return StepResult{false, "runtest -> NAME [KEY=N...]"};
    platform::Dictionary options;
    // Options are read before the app is touched, so a malformed one leaves it out of test mode.
    if (auto bad = ui::testing::readIntegerOptions(args, 1, options))
      return StepResult{false, "runtest -> " + *bad + " is no KEY=N"};
    app->setLaunchedToTest(true);
    // Marks where this run's events begin. Without it, a \"finished\" line left by an earlier run
    // of the same test would end the wait at once.
    const std::size_t before = app->testEvents().size();
    const bool ran = app->runTest(args[0], options);
    auto ended = [&] {
      const auto& events = app->testEvents();
      // Either ending stops the wait. \"finished NAME\" must match exactly, while \"failed NAME\"
      // need only begin the event, so that a reason may follow it.
      for (std::size_t i = before; i < events.size(); ++i)
        if (events[i] == "finished " + args[0] || events[i].rfind("failed " + args[0], 0) == 0) return true;
      return false;
    };
    const bool done = ran && ui::testing::awaitUntil(driver, ended, 40);
    // Test mode is taken back on each way out of the wait, including the time limit and a test
    // that did not start. Otherwise it would stay on for the verbs that follow.
    app->setLaunchedToTest(false);
    const std::string last = app->testEvents().empty() ? std::string("nothing") : app->testEvents().back();
    // The wait also ends on a failure, so the last event is looked at to tell success from it.
    return StepResult{done && last.rfind("finished", 0) == 0, "runtest -> " + last};
  });
  ui::testing::addScriptVerb("firmpress", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto app = dralven::DralvenApplication::shared();
    auto recents = app && app->rootViewController() ? app->rootViewController()->baseViewController()->recents() : nullptr;
    if (args.empty() || !recents) return StepResult{false, "firmpress -> Q | -"};
    // The voicemail list shown, when the press is on it; else the recents.
    auto tab = app->rootViewController()->baseViewController()->voicemail();
    // Null when the voicemail tab shows some other screen on top, for example a message. A press
    // is then treated as one on the recents.
    auto* list = tab ? dynamic_cast<dralven::PHVoicemailListViewController*>(tab->topViewController()) : nullptr;
    ui::UIView* v = args[0] == "-" ? nullptr : driver.find(args[0]);
    // isViewLoaded is asked first because asking a controller for its view loads it, and a mere
    // check should not build the voicemail list.
    const bool inVoicemail = list && list->isViewLoaded() && v && v->isDescendantOfView(list->view().get());
    auto& card = inVoicemail ? list->avatarCardController() : recents->avatarCardController();
    ui::UIViewController* owner = inVoicemail ? static_cast<ui::UIViewController*>(list) : recents.get();
    // For \"-\" no view was looked up, so card is always the recents' one here. The voicemail
    // list's card is therefore dismissed separately, since the script does not say which of the
    // two is showing.
    if (args[0] == "-") {
      card.dismiss();
      if (list && list->isViewLoaded()) list->avatarCardController().dismiss();
      driver.finishTransitions();
      return StepResult{true, "firmpress -> let go"};
    }
    if (!v || !card.delegate) return StepResult{false, "firmpress -> no preview here for " + args[0]};
    // The middle of the view, in the coordinates of the view whose controller owns the card. A
    // view 80 by 40 gives (40, 20), moved by its place in the owner's view.
    const ui::CGPoint at = v->convertPointToView({v->bounds().size.width / 2, v->bounds().size.height / 2}, owner->view().get());
    const long result = card.pressAtLocation(at);
    driver.runUntilIdle();
    driver.finishTransitions();
    const std::string shown = card.contact ? platform::contactsui::CNDisplayNameOfContact(*card.contact) : std::string("-");
    std::printf("%s: preview %ld %s | %s\n", inVoicemail ? "voicemail" : "recents", result, shown.c_str(), card.message.value_or("-").c_str());
    std::fflush(stdout);
    return StepResult{true, "firmpress -> " + std::to_string(result)};
  });
  ui::testing::addScriptVerb("messageview", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto app = dralven::DralvenApplication::shared();
    auto tab = app && app->rootViewController() ? app->rootViewController()->baseViewController()->voicemail() : nullptr;
    if (args.size() != 1 || !tab) return StepResult{false, "messageview -> ID"};
    char* end = nullptr;
    // The whole argument must be a positive number: end has to stand at the end of the text, so
    // \"12a\" is refused instead of being read as 12, and text without digits gives 0, which is
    // refused too.
    const long long id = std::strtoll(args[0].c_str(), &end, 10);
    // Made at the first use from that call's voicemail controller and kept for the process, so the
    // screens later uses push share one manager.
    static std::shared_ptr<dralven::DVVoicemailMessageManager> manager;
    if (!manager) manager = std::make_shared<dralven::DVVoicemailMessageManager>(tab->voicemailController());
    auto message = end && *end == 0 && id > 0 ? manager->voicemailWithIdentifier(id) : std::nullopt;
    if (!message) return StepResult{false, "messageview -> no message " + args[0]};
    auto screen = std::make_shared<dralven::vm::VMMessageViewController>(manager);
    screen->setVoicemailMessage(message);
    // The tab is brought forward before the push, so the message screen opens on the tab in front.
    // The push is not animated.
    app->rootViewController()->baseViewController()->switchToTab(dralven::PHVoicemailNavigationController::kTabViewType);
    tab->pushViewController(screen, false);
    driver.runUntilIdle();
    driver.finishTransitions();
    // A reference into the screen's own views, good as long as screen is held. It is read only
    // after the queues have run, so the labels have their text.
    const auto& header = *screen->messageView()->headerView;
    std::printf("voicemail: message view %s | %s | %s | %s\n", header.headlineLabel->text().c_str(), header.subheadlineLabel->text().c_str(),
                header.dateLabel->text().c_str(),
                screen->messageView()->shouldDisplayTranscript() ? screen->messageView()->transcriptView->textLabel->text().c_str() : "-");
    std::fflush(stdout);
    return StepResult{true, "messageview -> " + args[0]};
  });
  // "remotehost": the tabs about to appear inside another application's window, as the
  // platform announces it; the step tells the tabs left and the contacts list's prompt.
  ui::testing::addScriptVerb("remotehost", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto app = dralven::DralvenApplication::shared();
    if (!app || !app->rootViewController()) return StepResult{false, "remotehost -> no tabs"};
    auto tabs = app->rootViewController()->baseViewController();
    tabs->willAppearInRemoteViewController();
    driver.runUntilIdle();
    std::string shown;
    for (const auto& vc : tabs->viewControllers()) shown += (shown.empty() ? "" : ",") + dralven::PhoneTabBarController::classOfTab(*vc);
    // The step succeeds only if the tab bar has ended up on the contacts tab. The list of tabs and
    // the prompt are for the transcript and do not affect success.
    return StepResult{tabs->currentTabViewType() == dralven::PHContactsViewController::kTabViewType,
                      "remotehost -> tabs " + shown + ", tab " + std::to_string(tabs->currentTabViewType()) + ", prompt \"" +
                          tabs->contacts()->contactListViewController()->navigationItem().prompt + "\""};
  });
  ui::testing::addScriptVerb("setpref", [](ui::testing::AppDriver&, const std::vector<std::string>& args) {
    if (args.size() != 2) return StepResult{false, "setpref -> KEY true|false"};
    // Only the exact word \"true\" stores true; anything else, \"yes\" or \"1\" included, stores
    // false.
    const bool set = dralven::PHPreferencesSetValue(args[0], platform::Value(args[1] == "true"));
    return StepResult{set, "setpref -> " + args[0]};
  });
  // "airplane on|off": airplane mode as the settings would set it, until the device's
  // cellular radio follows; each change of the radio or the ringer prints "device: ...".
  ui::testing::addScriptVerb("airplane", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) return StepResult{false, "airplane -> on|off"};
    const bool on = args[0] == "on";
    // The observers go in before the setting is written, so the change this very step causes is
    // printed too.
    printDeviceNotices();
    if (!platform::telephony::RadiosPreferences::setAirplaneMode(on).ok()) return StepResult{false, "airplane -> not written"};
    auto device = dralven::PHDevice::currentDevice();
    // The radio is the opposite of airplane mode: \"airplane on\" waits for it to be off. If it is
    // already so, the wait ends at once. The text below reads the radio again and shows its real
    // state after a timeout.
    const bool followed = ui::testing::awaitUntil(driver, [&] { return device->isCellularRadioEnabled() == !on; }, 10);
    driver.runUntilIdle();
    return StepResult{followed, std::string("airplane -> cellular radio ") + (device->isCellularRadioEnabled() ? "on" : "off")};
  });
  ui::testing::addScriptVerb("holddelete", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto* del = driver.findAs<ui::UIButton>("id:delete");
    const double seconds = args.empty() ? 1 : std::atof(args[0].c_str());
    // Written as a negated range so that not-a-number, which atof can return for \"nan\", is
    // refused as well: it fails both comparisons, while a test for below 0 or above 30 would let
    // it through.
    if (!del || !(seconds >= 0 && seconds <= 30)) return StepResult{false, "holddelete -> no delete button to hold"};
    del->sendActionsForControlEvents(ui::UIControlEventTouchDown);
    // Time passes between the touch down and the touch up, so whatever the button repeats while
    // held has its chance to run. Sending both at once would be a plain tap.
    driver.advance(seconds);
    del->sendActionsForControlEvents(ui::UIControlEventTouchUpInside);
    driver.runUntilIdle();
    auto app = dralven::DralvenApplication::shared();
    const std::string left = app && app->rootViewController() ? app->rootViewController()->baseViewController()->keypad()->text() : "";
    return StepResult{true, "holddelete -> " + (left.empty() ? std::string("empty") : left)};
  });
  ui::testing::addScriptVerb("cursor", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto app = dralven::DralvenApplication::shared();
    if (args.size() != 1 || !app || !app->rootViewController()) return StepResult{false, "cursor -> OFFSET"};
    auto keypad = app->rootViewController()->baseViewController()->keypad();
    // The offset counts in the number as displayed. The step reports the position the keypad then
    // holds, which need not be the offset asked for.
    keypad->setCursorAtDisplayedOffset(static_cast<std::size_t>(std::strtoul(args[0].c_str(), nullptr, 10)));
    driver.runUntilIdle();
    return StepResult{true, "cursor -> " + std::to_string(keypad->cursorPosition())};
  });
  ui::testing::addScriptVerb("tapdisplay", [](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
    auto app = dralven::DralvenApplication::shared();
    auto* view = app && app->rootViewController() ? app->rootViewController()->baseViewController()->keypad()->handsetDialerView() : nullptr;
    if (args.size() != 1 || !view) return StepResult{false, "tapdisplay -> FRACTION"};
    const auto& label = *view->numberLabel;
    // The tap lands at this share of the label's width, halfway down: 0.5 on a label 200 wide is x
    // = 100. The share is not limited to 0 to 1, so 1.2 aims to the right of the label.
    const double fraction = std::strtod(args[0].c_str(), nullptr);
    const ui::CGPoint at = label.convertPointToView({label.bounds().size.width * fraction, label.bounds().size.height / 2}, nullptr);
    const bool tapped = driver.tapAt(at);
    driver.runUntilIdle();
    return StepResult{tapped, std::string("tapdisplay -> ") + (tapped ? "ok" : "missed")};
  });
  ui::testing::addScriptVerb("idstatus", [](ui::testing::AppDriver&, const std::vector<std::string>& args) {
    if (args.size() != 2) return StepResult{false, "idstatus -> NUMBER STATUS"};
    // \"+1\" goes before whatever dialable characters the argument has, so the number is given
    // without its country code.
    const std::string number = "+1" + platform::telephony::TUDialableCharacters(args[0]);
    bool ok = true;
    // Sets the same status for calling and for video calls. The setter stands to the left of \"&&
    // ok\" so that the second service is written even if the first one failed; the other way round
    // it would be skipped.
    for (const char* service : {platform::messaging::RVXServiceNameCalling, platform::messaging::RVXServiceNameVideoCall})
      ok = platform::messaging::RVXIDQueryController::setIDStatus(service, number, std::strtoll(args[1].c_str(), nullptr, 10)) && ok;
    return StepResult{ok, "idstatus -> " + number + " " + args[1]};
  });
  ui::testing::addScriptVerb("idquery", [](ui::testing::AppDriver&, const std::vector<std::string>& args) {
    if (args.size() != 1) return StepResult{false, "idquery -> plain|fail|silent|lag:SECONDS"};
    // The word is stored as given and not compared with the four forms, which are shown only when
    // the number of arguments is wrong.
    const bool ok = platform::UserDefaults::shared()
                        .setAppValue(platform::messaging::kRVXIDQueryBehaviorKey, platform::Value(args[0]),
                                     platform::messaging::kRVXAvailabilitySettingsDomain)
                        .ok();
    return StepResult{ok, "idquery -> " + args[0]};
  });
  ui::testing::addScriptVerb("locale", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    // Only the notice is posted and no locale is set here, so the step exercises what the app does
    // on hearing of a change.
    ui::NSNotificationCenter::defaultCenter().postNotificationName(ui::NSCurrentLocaleDidChangeNotification);
    driver.runUntilIdle();
    return StepResult{true, "locale -> changed"};
  });
  // One body serves both verbs. The setting's name is captured by value, because the loop variable
  // is gone by the time a script runs the verb.
  for (const std::string setting : {"reducemotion", "reducetransparency"}) {
    ui::testing::addScriptVerb(setting, [setting](ui::testing::AppDriver& driver, const std::vector<std::string>& args) {
      if (args.empty() || (args[0] != "on" && args[0] != "off")) return StepResult{false, setting + " -> say on or off"};
      auto& application = ui::UIApplication::sharedApplication();
      const bool on = args[0] == "on";
      if (setting == "reducemotion")
        application.setReduceMotionEnabled(on);
      else
        application.setReduceTransparencyEnabled(on);
      driver.runUntilIdle();
      return StepResult{true, setting + " -> " + args[0]};
    });
  }
  ui::testing::addScriptVerb("lastcallended", [](ui::testing::AppDriver& driver, const std::vector<std::string>&) {
    auto app = dralven::DralvenApplication::shared();
    if (!app) return StepResult{false, "lastcallended -> no application"};
    app->requestSuspendAfterLastCall();
    driver.runUntilIdle();
    // Success depends on the app really being suspended once the queues have run, not on the
    // request having been made.
    return StepResult{app->isSuspended(), std::string("lastcallended -> ") + (app->isSuspended() ? "suspended" : "still in front")};
  });
}

}  // namespace dralven::run
