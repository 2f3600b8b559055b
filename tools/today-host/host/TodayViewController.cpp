/*
 * Runs Today widgets inside one view controller, from launch to the answer of each call. The
 * delegate at the end makes the record and the controller and puts them in a window; viewDidLoad
 * then loads each named bundle into widgets_, which layout, updates, mode changes and size
 * transitions walk in order. A widget reaches back through its TodayWidgetContext, which holds the
 * controller weakly, while update answers go straight to the shared record. The context's mode and
 * width are the one source of a widget's largest size, so they are set before the widget is told
 * of a change.
 */
#include "tools/today-host/host/TodayViewController.h"

#include <cstdio>

#include "platform/apps/RHVApplications.h"
#include "platform/apps/RHVOpenedURLs.h"
#include "platform/apps/RHVSystemService.h"
#include "platform/base/Files.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"

namespace todayhost {

namespace ui = platform::ui;
namespace widgets = platform::widgets;

namespace {

void say(const std::string& line) {
  std::printf("today: %s\n", line.c_str());
  std::fflush(stdout);
}

const char* modeName(widgets::NCWidgetDisplayMode mode) {
  return mode == widgets::NCWidgetDisplayModeExpanded ? "expanded" : "compact";
}

// Visible, and not cut off by a clipping view on its way up (the rows past what fits).
bool shows(const ui::UIView* view, const ui::UIView* top) {
  // Both rectangles are compared in top's coordinates. In a clipping view 110 high, a row from 120
  // to 140 is out since 120 >= 110, while one from 100 to 120 is partly visible and counts as
  // shown. Edges that just touch count as outside.
  const ui::CGRect own = view->convertRectToView(view->bounds(), top);
  for (const ui::UIView* v = view; v; v = v->superview()) {
    if (v->isHidden() || v->alpha() <= 0.001) return false;
    // A view's own clipping cuts its children, not itself, so the test starts with its superview.
    if (v != view && v->clipsToBounds()) {
      const ui::CGRect clip = v->convertRectToView(v->bounds(), top);
      if (own.minY() >= clip.maxY() || own.maxY() <= clip.minY() || own.minX() >= clip.maxX() || own.maxX() <= clip.minX())
        return false;
    }
    // The walk ends after top itself has been checked; what lies above top, such as a hidden host
    // view, has no effect.
    if (v == top) break;
  }
  return true;
}

void collectTexts(const ui::UIView* view, const ui::UIView* top, std::vector<std::string>& out) {
  // Returning here drops the whole subtree, so a child is not looked at once its parent is hidden
  // or clipped away. Texts come out in depth-first order, a label before its subviews.
  if (!shows(view, top)) return;
  if (const auto* label = dynamic_cast<const ui::UILabel*>(view)) {
    if (!label->text().empty()) out.push_back(label->text());
  }
  for (const auto& child : view->subviews()) collectTexts(child.get(), top, out);
}

}  // namespace

std::string TodayApplicationForURL(const std::string& url) {
  // The scheme is what stands before the first colon: "stocks:abc" has it at 6 and gives "stocks".
  // The comparisons are case-sensitive, and a URL without a colon or with another scheme gives an
  // empty string, which openURL takes as no handler.
  const auto colon = url.find(':');
  if (colon == std::string::npos) return {};
  const std::string scheme = url.substr(0, colon);
  if (scheme == "activitytoday") return "com.orvek.Fitness";
  if (scheme == "stocks") return "com.orvek.stocks";
  if (scheme == "tel" || scheme == "sms" || scheme == "video" || scheme == "mailto") return "com.orvek.dralven";
  return {};
}

TodayWidgetContext::TodayWidgetContext(std::weak_ptr<TodayViewController> host, std::string widget, double width)
    : host_(std::move(host)), widget_(std::move(widget)), width_(width) {}

ui::CGSize TodayWidgetContext::widgetMaximumSizeForDisplayMode(widgets::NCWidgetDisplayMode mode) const {
  return {width_, mode == widgets::NCWidgetDisplayModeExpanded ? kExpandedMaximumHeight : kCompactMaximumHeight};
}

void TodayWidgetContext::setWidgetLargestAvailableDisplayMode(widgets::NCWidgetDisplayMode mode) {
  // largest_ starts as compact, so a widget that first offers compact prints nothing and changes
  // nothing.
  if (mode == largest_) return;
  largest_ = mode;
  say(widget_ + " offers " + (mode == widgets::NCWidgetDisplayModeExpanded ? "expanded and compact" : "compact only"));
  // A widget that stops offering the expanded mode goes back to compact.
  if (mode == widgets::NCWidgetDisplayModeCompact && active_ == widgets::NCWidgetDisplayModeExpanded) {
    if (auto host = host_.lock()) {
      // The mode changes before the provider hears of it, so a widget that asks its context during
      // the callback already gets compact. widgetNamed gives null for a widget not yet in
      // widgets_, hence the check.
      active_ = widgets::NCWidgetDisplayModeCompact;
      if (auto* w = host->widgetNamed(widget_))
        w->provider->widgetActiveDisplayModeDidChange(active_, widgetMaximumSizeForDisplayMode(active_));
    }
  }
}

void TodayWidgetContext::openURL(const std::string& url, std::function<void(bool)> completion) {
  if (auto host = host_.lock()) return host->openURL(widget_, url, std::move(completion));
  // With the host gone the answer is still given, but queued, so completion does not run inside
  // the widget's own openURL call.
  if (completion) platform::dispatch::Queue::main()->async([completion] { completion(false); });
}

TodayViewController::TodayViewController(std::vector<std::string> widgetNames, std::shared_ptr<TodayHostRecord> record)
    : names_(std::move(widgetNames)), record_(std::move(record)) {
  for (const auto& [call, widget] : record_->abandoned())
    say("call " + std::to_string(call) + " to " + widget + " was never answered: the host ended first");
}

// The pointer leads into widgets_ and is good only until the next load, whose push_back may move
// the elements. If a name was loaded twice, the first one is found.
TodayWidget* TodayViewController::widgetNamed(const std::string& name) {
  for (auto& widget : widgets_)
    if (widget.name == name) return &widget;
  return nullptr;
}

// Every refusal returns before the first addSubview, so a widget that is left out leaves nothing
// in the view tree or in widgets_. The order matters: signature, class, controller, then views.
void TodayViewController::load(const std::string& name) {
  const std::string path = std::string(kTodayWidgetsPhoneFolder) + "/" + name + ".appex";
  auto bundle = platform::bundle::Bundle::bundleWithPath(path);
  if (!bundle) return say(name + " is not installed (" + path + ")");
  // Only a bundle whose files are all as they were sealed is run, or even read.
  const std::int32_t signature = platform::codesign::validateBundle(platform::files::devicePath(path),
                                                                    {.validateSignatureOnly = true, .respectUserProfileTrust = true});
  if (signature != platform::codesign::kCodeSignatureValid)
    return say(name + " cannot be loaded: " + platform::codesign::codeSigningErrorText(signature));
  const std::string principal = bundle->objectForInfoDictionaryKey("NSExtensionPrincipalClass").stringValue();
  // The widget's code is its bundle's executable; a host that links a widget itself (its
  // tests, the benchmark) has registered the class already and loads nothing.
  const platform::bundle::Factory* factory = platform::bundle::ClassRegistry::shared().factoryForClass(principal);
  if (!factory) {
    if (auto loaded = bundle->load(); !loaded) return say(name + " cannot be loaded: " + loaded.error().localizedDescription());
    factory = bundle->principalClass();
    // The loaded executable must supply the very class the Info dictionary names; a different
    // principal class is refused.
    if (!factory || factory->className() != principal)
      return say(name + "'s executable makes no \"" + principal + "\"");
  }
  auto controller = factory->create<ui::UIViewController>();
  // provider is a second, non-owning view of the controller object. It stays valid because
  // TodayWidget keeps the controller's shared_ptr beside it.
  auto* provider = dynamic_cast<widgets::NCWidgetProviding*>(controller.get());
  if (!provider) return say(name + " names no widget controller (\"" + principal + "\")");
  TodayWidget widget;
  widget.name = name;
  widget.title = bundle->objectForInfoDictionaryKey(platform::bundle::kDisplayNameKey).stringValue();
  widget.bundle = bundle;
  widget.controller = controller;
  widget.provider = provider;
  // shared_from_this needs a shared_ptr that already owns this controller, so load cannot be
  // called from the constructor; viewDidLoad is the earliest caller here.
  widget.context = std::make_shared<TodayWidgetContext>(
      std::static_pointer_cast<TodayViewController>(shared_from_this()), name, ui::UIScreen::mainScreen().bounds().width());
  // The context goes in before controller->view() is first used below, so the widget can ask for
  // its mode and sizes while it builds its view.
  provider->setExtensionContext(widget.context);
  widget.header = std::make_shared<ui::UILabel>();
  widget.header->setText(widget.title);
  widget.header->setFont(ui::UIFont::systemFontOfSize(13, ui::UIFontWeight::Semibold));
  widget.header->setTextColor(ui::UIColor::colorWithWhite(1, 0.7));
  widget.header->setAccessibilityIdentifier("today.header." + name);
  view()->addSubview(widget.header);
  // Containment order: the child is added first, then its view, and didMoveToParentViewController
  // closes the sequence.
  addChildViewController(controller);
  controller->view()->setAccessibilityIdentifier("today.widget." + name);
  view()->addSubview(controller->view());
  controller->didMoveToParentViewController(this);
  widgets_.push_back(std::move(widget));
  say("loaded " + name + " (" + principal + ")");
}

void TodayViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::UIColor::colorWithRGBA(14 / 255.0, 16 / 255.0, 22 / 255.0, 1));
  for (const auto& name : names_) load(name);
}

void TodayViewController::viewWillLayoutSubviews() {
  const double width = view()->bounds().width();
  // Worked example in compact mode: the first header sits at 28, its widget at 54 with up to 110
  // of height, and the next header at 54 + 110 + 14 = 178.
  double y = 28;
  for (auto& widget : widgets_) {
    widget.header->setFrame({16, y, width - 32, 22});
    y += 26;
    const auto maximum = widget.context->widgetMaximumSizeForDisplayMode(widget.context->widgetActiveDisplayMode());
    double height = widget.controller->preferredContentSize.height;
    // A preferred height of zero or less means no preference and gets the mode's whole maximum. In
    // compact mode 80 stays 80, and 200 is cut to 110.
    if (height <= 0 || height > maximum.height) height = maximum.height;
    widget.controller->view()->setFrame({0, y, width, height});
    y += height + 14;
  }
}

ui::CGSize TodayViewController::sizeForChildContentContainer(const ui::UIViewController& child, ui::CGSize parentSize) const {
  // A child keeps its present height and takes only the new width; a controller that is not one of
  // the widgets gets the whole parent size.
  for (const auto& widget : widgets_)
    if (widget.controller.get() == &child) return {parentSize.width, widget.controller->view()->bounds().height()};
  return parentSize;
}

void TodayViewController::viewWillTransitionToSize(ui::CGSize size, ui::UIViewControllerTransitionCoordinator& coordinator) {
  UIViewController::viewWillTransitionToSize(size, coordinator);
  for (auto& widget : widgets_) {
    // The width is set first, so a widget that asks for its maximum size during the transition
    // gets the new one.
    widget.context->setWidth(size.width);
    const ui::CGSize given = sizeForChildContentContainer(*widget.controller, size);
    say(widget.name + " turns to " + ui::NSStringFromCGSize(given));
    widget.controller->viewWillTransitionToSize(given, coordinator);
  }
  view()->setNeedsLayout();
}

std::vector<std::int64_t> TodayViewController::performUpdates(const std::string& only) {
  std::vector<std::int64_t> calls;
  for (auto& widget : widgets_) {
    if (!only.empty() && widget.name != only) continue;
    // The call is recorded before the widget is asked, since a widget may answer inside the
    // request and recordAnswer must then find the number open. If only matches no widget, the
    // returned list is empty, which the update verb reports as a failure.
    const std::int64_t call = record_->recordCall(widget.name);
    calls.push_back(call);
    say("call " + std::to_string(call) + " asks " + widget.name + " to update");
    // The handler holds the record weakly and does not capture the controller. A widget that keeps
    // the handler keeps neither alive, and an answer after the record is gone is dropped.
    std::weak_ptr<TodayHostRecord> record = record_;
    const std::string name = widget.name;
    widget.provider->widgetPerformUpdateWithCompletionHandler([record, call, name](widgets::NCUpdateResult result) {
      auto kept = record.lock();
      if (!kept) return;
      const std::string text = std::string(widgets::NCUpdateResultName(result)) + " (" + std::to_string(result) + ")";
      if (kept->recordAnswer(call, result))
        say("answer " + std::to_string(call) + " from " + name + ": " + text);
      else
        say("answer " + std::to_string(call) + " from " + name + " came again (" + text + "): not taken");
    });
  }
  view()->setNeedsLayout();
  return calls;
}

void TodayViewController::setDisplayMode(widgets::NCWidgetDisplayMode mode) {
  for (auto& widget : widgets_) {
    if (mode == widgets::NCWidgetDisplayModeExpanded && widget.context->widgetLargestAvailableDisplayMode() != mode) {
      say(widget.name + " stays compact: it offers no expanded mode");
      continue;
    }
    // A widget already in the mode is not told again.
    if (widget.context->widgetActiveDisplayMode() == mode) continue;
    widget.context->setActiveDisplayMode(mode);
    say(widget.name + " is now " + modeName(mode));
    widget.provider->widgetActiveDisplayModeDidChange(mode, widget.context->widgetMaximumSizeForDisplayMode(mode));
  }
  view()->setNeedsLayout();
}

std::vector<std::string> TodayViewController::describeWidgets() const {
  std::vector<std::string> lines;
  for (const auto& widget : widgets_) {
    std::vector<std::string> texts;
    // The widget's own view is the top, so the header label, a sibling, is not among the texts. A
    // line reads like: Tickerel (compact): [first] [second].
    collectTexts(widget.controller->view().get(), widget.controller->view().get(), texts);
    std::string line = widget.name + " (" + modeName(widget.context->widgetActiveDisplayMode()) + "):";
    for (const auto& text : texts) line += " [" + text + "]";
    lines.push_back(line);
  }
  return lines;
}

void TodayViewController::openURL(const std::string& widget, const std::string& url, std::function<void(bool)> completion) {
  const std::string application = TodayApplicationForURL(url);
  if (application.empty()) {
    say(widget + " asked to open " + url + ": no application handles it");
    if (completion) platform::dispatch::Queue::main()->async([completion] { completion(false); });
    return;
  }
  // The URL is recorded before the launch is tried, so one whose application then fails to open is
  // recorded too.
  platform::apps::RHVOpenedURLs::record(url);
  platform::Dictionary options{{platform::apps::RHVOpenApplicationOptionKeyPayloadURL, platform::Value(url)}};
  platform::apps::RHVSystemService::sharedService()->openApplication(
      application, options, [widget, url, application, completion](const std::optional<platform::Error>& error) {
        // The service's reply is moved to the main queue before the widget hears of it. Everything
        // needed is captured by value, so the reply does not depend on this controller still
        // existing.
        platform::dispatch::Queue::main()->async([widget, url, application, completion, error] {
          if (error)
            say(widget + " could not open " + url + " in " + application + ": " + error->description());
          else
            say(widget + " opened " + url + " in " + application);
          if (completion) completion(!error);
        });
      });
}

// ---- the application

namespace {

// The delegate is made by a factory without arguments, so the names reach it through this static.
// They must be stored before the application launches.
std::vector<std::string>& delegateWidgetNames() {
  static std::vector<std::string> names;
  return names;
}
// Held weakly: the window owns the controller, and this reference turns empty when the controller
// goes.
std::weak_ptr<TodayViewController>& currentHost() {
  static std::weak_ptr<TodayViewController> host;
  return host;
}

class TodayHostDelegate : public ui::UIApplicationDelegate {
 public:
  bool applicationDidFinishLaunchingWithOptions(ui::UIApplication& app, const platform::Dictionary&) override {
    app.setApplicationIdentifier("com.orvek.today-host");
    auto record = std::make_shared<TodayHostRecord>(platform::files::devicePath(kTodayHostRecordPath));
    auto today = std::make_shared<TodayViewController>(delegateWidgetNames(), record);
    // Set before the window is shown, so TodayHostView already finds the controller while its
    // widgets load.
    currentHost() = today;
    window_ = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
    window_->setRootViewController(today);
    window_->makeKeyAndVisible();
    return true;
  }
  std::shared_ptr<ui::UIWindow> window() override { return window_; }

 private:
  std::shared_ptr<ui::UIWindow> window_;
};

}  // namespace

void TodayHostRegisterDelegate(std::vector<std::string> widgetNames) {
  delegateWidgetNames() = std::move(widgetNames);
  ui::UIClassRegistry::registerDelegateClass(kTodayHostDelegateClass, [] { return std::make_shared<TodayHostDelegate>(); });
}

// Null before launch and after the controller is gone. The raw pointer does not keep the
// controller alive, so callers fetch it anew rather than store it.
TodayViewController* TodayHostView() { return currentHost().lock().get(); }

}  // namespace todayhost
