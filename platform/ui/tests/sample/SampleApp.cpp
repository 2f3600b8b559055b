/*
 * Builds a two-level table app whose taps leave a trace in two places: a vector in the process and
 * a line on standard output. A test in the same process can read the vector, while one that
 * started the executable waits for the line. Registration hands the class registry a factory, and
 * the launch callback then builds the window, the navigation controller and the list. Selecting a
 * device row pushes a detail page that is given nothing but the row's name.
 */
#include "platform/ui/tests/sample/SampleApp.h"

#include <iostream>

#include "platform/base/Value.h"
#include "platform/ui/Application.h"
#include "platform/ui/Table.h"

namespace sample {

using namespace platform::ui;

// The log is created on first use and lives as long as the process, so a second launch in the same
// process appends to the first one's entries.
std::vector<std::string>& actionLog() {
  static std::vector<std::string> log;
  return log;
}

namespace {

// std::endl flushes, which matters when standard output is a pipe: a test waiting for "action:
// greet" would otherwise see nothing until the buffer filled.
void record(const std::string& what) {
  actionLog().push_back(what);
  std::cout << "action: " << what << std::endl;
}

class DetailController : public UIViewController {
 public:
  // The title is set from the member because the parameter has already been moved from.
  explicit DetailController(std::string name) : name_(std::move(name)) { setTitle(name_); }
  void viewDidLoad() override {
    view()->setBackgroundColor(UIColor::groupTableViewBackgroundColor());
    auto label = std::make_shared<UILabel>(CGRect{20, 20, 280, 60});
    label->setText("Paired with " + name_);
    // Zero means no limit on lines, so a long name wraps inside the 280 points.
    label->setNumberOfLines(0);
    label->setAccessibilityIdentifier("detail.label");
    view()->addSubview(label);
  }

 private:
  std::string name_;
};

class ListController : public UITableViewController {
 public:
  ListController() : UITableViewController(UITableViewStyle::Grouped) { setTitle("Devices"); }

  void viewDidLoad() override {
    // Must come before the table asks for rows, since the cell method dequeues by this same
    // identifier. The Value1 style provides the detail label that shows "Connected".
    tableView().registerCellClass("device", [](const std::string& id) {
      return std::make_shared<UITableViewCell>(UITableViewCellStyle::Value1, id);
    });
    auto header = std::make_shared<UIView>(CGRect{0, 0, 320, 64});
    auto greet = UIButton::buttonWithType(UIButtonType::System);
    greet->setTitle("Greet", UIControlStateNormal);
    greet->setAccessibilityIdentifier("greet");
    greet->setFrame({20, 12, 120, 40});
    greet->layer().cornerRadius = 8;
    greet->setBackgroundColor(UIColor::whiteColor());
    hello_ = std::make_shared<UILabel>(CGRect{160, 12, 140, 40});
    hello_->setAccessibilityIdentifier("hello");
    // The action holds the label itself, so it needs nothing from the controller when it runs.
    auto label = hello_;
    greet->addTarget(this, [label](UIControl&) {
      label->setText("Hello!");
      record("greet");
    }, UIControlEventTouchUpInside);
    header->addSubview(greet);
    header->addSubview(hello_);
    tableView().setTableHeaderView(header);
    // The controller owns the bar button and the button owns this action, so a strong capture
    // would keep all of them alive in a cycle. shared_from_this() needs an existing shared owner,
    // which is why this is done here and not in the constructor.
    auto weak = std::weak_ptr<UIViewController>(shared_from_this());
    navigationItem().setRightBarButtonItem(std::make_shared<UIBarButtonItem>(UIBarButtonSystemItem::Add, [weak](UIBarButtonItem&) {
      auto self = weak.lock();
      if (!self) return;
      auto alert = UIAlertController::alertControllerWithTitle("Add a device?", "Bring the device close to the phone.",
                                                               UIAlertControllerStyle::Alert);
      alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::Cancel));
      alert->addAction(UIAlertAction::actionWithTitle("Add", UIAlertActionStyle::Default, [](UIAlertAction&) { record("add"); }));
      self->presentViewController(alert, true);
    }));
  }

  long numberOfSectionsInTableView(UITableView&) override { return 2; }
  // The 3 must not exceed the number of names in the cell method, which indexes its array by row
  // without a check.
  long tableViewNumberOfRowsInSection(UITableView&, long section) override { return section == 0 ? 3 : 1; }
  std::optional<std::string> tableViewTitleForHeaderInSection(UITableView&, long section) override {
    return section == 0 ? "MY DEVICES" : "OPTIONS";
  }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table, NSIndexPath p) override {
    auto cell = table.dequeueReusableCellWithIdentifier("device", p);
    static const char* names[] = {"Alpha watch", "Beta watch", "Gamma watch"};
    if (p.section == 0) {
      cell->textLabel()->setText(names[p.row]);
      cell->detailTextLabel()->setText(p.row == 0 ? "Connected" : "");
      cell->accessoryType = UITableViewCellAccessoryType::DisclosureIndicator;
      // Both sections share the "device" identifier, so a reused cell may still carry the switch
      // of the options row.
      cell->accessoryView.reset();
    } else {
      cell->textLabel()->setText("Wrist detection");
      cell->detailTextLabel()->setText("");
      auto sw = std::make_shared<UISwitch>();
      sw->setOn(true);
      sw->setAccessibilityIdentifier("wrist.switch");
      // The cast holds because this action is attached to nothing but the switch made above.
      sw->addTarget(this, [](UIControl& c) { record(static_cast<UISwitch&>(c).isOn() ? "switch on" : "switch off"); },
                    UIControlEventValueChanged);
      cell->accessoryView = sw;
      cell->accessoryType = UITableViewCellAccessoryType::None;
      cell->selectionStyle = UITableViewCellSelectionStyle::None;
    }
    return cell;
  }
  void tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath p) override {
    if (p.section != 0) return;
    // Taking the name from the cell keeps the log and the next page in step with the screen: row 0
    // records "row Alpha watch" and opens "Paired with Alpha watch".
    auto name = table.cellForRowAtIndexPath(p)->textLabel()->text();
    record("row " + name);
    if (auto* nav = navigationController()) nav->pushViewController(std::make_shared<DetailController>(name), true);
  }

 private:
  std::shared_ptr<UILabel> hello_;
};

// One object is both application and delegate, which is why the launch passes the same name twice.
class SampleApp : public UIApplication, public UIApplicationDelegate {
 public:
  std::string className() const override { return "SampleApp"; }
  bool applicationDidFinishLaunchingWithOptions(UIApplication&, const platform::Dictionary&) override {
    // The wall clock the application lives on, for the runner's tests of its clock.
    std::cout << "launched on " << platform::Date::now().iso8601() << std::endl;
    window_ = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
    window_->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
    auto nav = std::make_shared<UINavigationController>(std::make_shared<ListController>());
    window_->setRootViewController(nav);
    window_->makeKeyAndVisible();
    return true;
  }
  std::shared_ptr<UIWindow> window() override { return window_; }

 private:
  std::shared_ptr<UIWindow> window_;
};

}  // namespace

// Has to run before a launch by name, which finds the class through this registry.
void registerSampleApp() {
  UIClassRegistry::registerApplicationClass("SampleApp", [] { return std::make_shared<SampleApp>(); });
}

void launchSampleApp() {
  // argv wants writable characters, which a string literal is not, and the list ends with a null
  // that argc does not count.
  static char arg0[] = "ui-sample-app";
  char* argv[] = {arg0, nullptr};
  UIApplicationMain(1, argv, "SampleApp", "SampleApp");
}

}  // namespace sample
