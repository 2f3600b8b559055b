/*
 * Starts a small app with two levels of table screens: a list of view names and, for a name found
 * in a lookup table, a demo screen pushed on top. The delegate makes one profile and gives it to
 * the list, which passes it on to each demo screen it builds. Row text and lookup key are the same
 * string, so a row reaches its screen only when both are spelled alike.
 */
#include "apps/Viduva/app/QMViewDemo.h"

#include <functional>
#include <map>

#include "platform/log/Log.h"
#include "platform/ui/Controllers.h"

namespace viduva {

namespace ui = platform::ui;

namespace {

platform::log::Logger& demoLog() { return platform::log::Logger::get("com.orvek.Viduva", "demo"); }

// The demo screen of each row that has one.
const std::map<std::string, std::function<std::shared_ptr<ui::UIViewController>(std::shared_ptr<QMProfile>)>>& demoScreens() {
  // Built at the first call and then kept. The row selection compares iterators from separate
  // calls, which works only because each call returns this same map. The values are factories, so
  // each tap gets a new screen.
  static const std::map<std::string, std::function<std::shared_ptr<ui::UIViewController>(std::shared_ptr<QMProfile>)>> screens = {
      {"QMCurrentValueTableViewCell",
       [](std::shared_ptr<QMProfile> p) { return std::make_shared<QMCurrentValueTVCDemoViewController>(std::move(p)); }}};
  return screens;
}

}  // namespace

QMCurrentValueTVCDemoViewController::QMCurrentValueTVCDemoViewController(std::shared_ptr<QMProfile> profile)
    : ui::UITableViewController(ui::UITableViewStyle::Plain), profile_(std::move(profile)) {
  setTitle("QMCurrentValueTableViewCell");
  // Fixed texts, shown as they stand: a number in another language, a number, a word.
  dataSources_ = {{"Schritte", "18.625", "Schritte", "9.7., 18:41", 1},
                  {"Steps", "10,000", "steps", "Last Updated: Today 12:00pm", 1},
                  {"Ovulation Test Result", "Indeterminate", "", "Last Updated: Today 12:00pm", 1}};
}

void QMCurrentValueTVCDemoViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  tableView().separatorStyle = ui::UITableViewCellSeparatorStyle::None;
}

std::shared_ptr<ui::UITableViewCell> QMCurrentValueTVCDemoViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                                       ui::NSIndexPath p) {
  // The cast gives null both when no cell waits for reuse and when the cell has another class; a
  // new one is then made. A reused cell still holds another row's contents, so the margin mode and
  // all texts are set again each time.
  auto cell = std::dynamic_pointer_cast<QMCurrentValueTableViewCell>(table.dequeueReusableCellWithIdentifier("QMCurrentValueTableViewCell"));
  if (!cell) cell = std::make_shared<QMCurrentValueTableViewCell>("QMCurrentValueTableViewCell");
  // The row is not checked here: it has to stay below the row count, which is the size of this
  // same vector.
  const auto& s = dataSources_[static_cast<std::size_t>(p.row)];
  cell->setMarginMode(s.marginMode);
  cell->setTexts(s.displayName, s.mostRecentValueText, s.mostRecentUnitText, s.primaryValueContextualText);
  return cell;
}

QMViewDemoTableViewController::QMViewDemoTableViewController(std::shared_ptr<QMProfile> profile)
    : ui::UITableViewController(ui::UITableViewStyle::Plain), profile_(std::move(profile)) {
  setTitle("View Demos");
}

const std::vector<std::string>& QMViewDemoTableViewController::rowNames() {
  // The order here is the order on screen. "QMHeartRateContextView" has no entry in demoScreens,
  // so a tap on it ends in the log line.
  static const std::vector<std::string> names = {"QMCurrentValueTableViewCell", "QMHeartRateContextView"};
  return names;
}

std::shared_ptr<ui::UITableViewCell> QMViewDemoTableViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                                 ui::NSIndexPath p) {
  auto cell = table.dequeueReusableCellWithIdentifier("reuseIdenfier");
  if (!cell) cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "reuseIdenfier");
  cell->textLabel()->setText(rowNames()[static_cast<std::size_t>(p.row)]);
  return cell;
}

void QMViewDemoTableViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  // Comes before the lookup so that the highlight also clears on a row without a demo screen.
  table.deselectRowAtIndexPath(p, true);
  const std::string& name = rowNames()[static_cast<std::size_t>(p.row)];
  auto screen = demoScreens().find(name);
  if (screen == demoScreens().end()) {
    demoLog().log("%{public}@ has no demo screen", name);
    return;
  }
  if (auto* nav = navigationController()) nav->pushViewController(screen->second(profile_), true);
}

void QMViewDemoAppDelegate::registerClass() {
  ui::UIClassRegistry::registerApplicationClass(kQMViewDemoAppDelegateClass, [] {
    auto app = std::make_shared<QMViewDemoAppDelegate>();
    // The object is its own delegate; an owning reference to itself would keep it alive for good.
    app->setWeakDelegate(app);
    return app;
  });
}

bool QMViewDemoAppDelegate::applicationDidFinishLaunchingWithOptions(ui::UIApplication&, const platform::Dictionary&) {
  profile_ = std::make_shared<QMProfile>();
  auto list = std::make_shared<QMViewDemoTableViewController>(profile_);
  auto nav = std::make_shared<ui::UINavigationController>(list);
  // Held in a member, as a local window would be released on return.
  window_ = std::make_shared<ui::UIWindow>(ui::UIScreen::mainScreen().bounds());
  window_->setRootViewController(nav);
  window_->makeKeyAndVisible();
  demoLog().log("Demo mode: the catalogue of views");
  return true;
}

}  // namespace viduva
