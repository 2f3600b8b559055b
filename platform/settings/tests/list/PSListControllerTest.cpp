/*
 * Runs a settings list in a real table and window, and checks what is shown, what is stored and
 * which pages open. DockList supplies the rows. Its stored rows share one defaults domain, so a
 * test can act on a cell and read the value back from there. The fixture shows a new list inside a
 * navigation controller for each test, and tests finish transitions by hand before looking at the
 * stack. Small subclasses change the table class or the handling of text entry, and the last test
 * covers a split view without the fixture.
 */
#include "platform/settings/list/PSListController.h"

#include <gtest/gtest.h>

#include "platform/base/UserDefaults.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/notify/InProcessCenter.h"
#include "platform/notify/Notify.h"
#include "platform/base/Files.h"
#include "platform/bundle/Bundle.h"
#include "platform/bundle/testing/BundleFiles.h"
#include "platform/ui/Application.h"
#include "platform/settings/tests/list/ListWindow.h"

namespace platform::settings::ps_list_controller {
namespace {

using ui::NSIndexPath;

// Used by all stored rows here, including the switch in the pane read from a bundle, so their keys
// must differ.
constexpr const char* kDomain = "com.example.dock";
constexpr const char* kChanged = "com.example.dock.changed";

// Reports "DetailPage" but is registered as "DockDetailPage". A test that reads the class name
// therefore sees which object was made, not the name used to find it.
class DetailPage : public ui::UIViewController {
 public:
  std::string className() const override { return "DetailPage"; }
};

// A pane built in code, as panes that do not use a property list are.
class DockList : public PSListController {
 public:
  std::string className() const override { return "DockList"; }
  // Filled by performAction, in the order of the calls.
  std::vector<std::string> actions;

 protected:
  // Returns groups and rows in one flat array, where a group opens a section that runs up to the
  // next group. That gives three sections: four rows under Apps, two under Speed, and two under
  // the group without a name.
  PSSpecifierArray loadSpecifiers() override {
    auto apps = PSSpecifier::groupSpecifierWithName("Apps");
    apps->setProperty(PSFooterTextGroupKey, "Shown in the dock.");
    auto recents = PSSpecifier::preferenceSpecifierNamed("Show Recents", weakSelf(), kSetPreferenceValueAccessor,
                                                         kReadPreferenceValueAccessor, "", PSSwitchCell);
    recents->setIdentifier("recents");
    recents->setProperty(PSDefaultsKey, kDomain);
    recents->setProperty(PSKeyNameKey, "ShowRecents");
    // Shown for as long as nothing is stored under the key, so the switch starts out on.
    recents->setProperty(PSDefaultValueKey, true);
    // Posted when the row's value is written. No other row names it, so a test can count the posts
    // to count the writes of this switch.
    recents->setProperty(PSValueChangedNotificationKey, kChanged);
    auto order = PSSpecifier::preferenceSpecifierNamed("Order", weakSelf(), kSetPreferenceValueAccessor,
                                                       kReadPreferenceValueAccessor, "", PSLinkListCell);
    order->setIdentifier("order");
    order->setProperty(PSDefaultsKey, kDomain);
    order->setProperty(PSKeyNameKey, "Order");
    order->setProperty(PSDefaultValueKey, "first");
    // Values and titles are paired by position. The row stores "first" but displays "First".
    order->setValues({"first", "last"}, {"First", "Last"});
    auto detail = PSSpecifier::preferenceSpecifierNamed("Detail", weakSelf(), "", "", "DockDetailPage", PSLinkCell);
    detail->setIdentifier("detail");
    auto off = PSSpecifier::preferenceSpecifierNamed("Unavailable", weakSelf(), "", "", "DockDetailPage", PSLinkCell);
    off->setIdentifier("off");
    // Has the same detail page as the row above, so the disabled state is the one thing that keeps
    // a tap from opening it.
    off->setProperty(PSEnabledKey, false);

    auto speed = PSSpecifier::groupSpecifierWithName("Speed");
    speed->setIdentifier("speed");
    // In a radio group the group carries the target, the accessors and the storage key, while its
    // rows carry just a value. Ticking Slow therefore writes "slow" under "Speed".
    speed->setProperty(PSIsRadioGroupKey, true);
    speed->setTarget(weakSelf());
    speed->setGetterName(kReadPreferenceValueAccessor);
    speed->setSetterName(kSetPreferenceValueAccessor);
    speed->setProperty(PSDefaultsKey, kDomain);
    speed->setProperty(PSKeyNameKey, "Speed");
    speed->setProperty(PSDefaultValueKey, "normal");
    auto slow = std::make_shared<PSSpecifier>("Slow", PSListItemCell);
    slow->setIdentifier("slow");
    slow->setProperty(PSValueKey, "slow");
    auto normal = std::make_shared<PSSpecifier>("Normal", PSListItemCell);
    normal->setIdentifier("normal");
    normal->setProperty(PSValueKey, "normal");

    auto reset = std::make_shared<PSConfirmationSpecifier>("Reset", PSButtonCell);
    reset->setIdentifier("reset");
    reset->setTarget(weakSelf());
    // Does not run on the tap itself. The confirmation set up below comes first, and the action
    // follows once its button is chosen.
    reset->setButtonActionName("resetDock:");
    reset->setupWithDictionary(Dictionary{{PSConfirmationPromptKey, "Reset the dock?"},
                                          {PSConfirmationOKKey, "Reset"}, {PSConfirmationDestructiveKey, true}});
    auto name = PSSpecifier::preferenceSpecifierNamed("Name", weakSelf(), kSetPreferenceValueAccessor,
                                                      kReadPreferenceValueAccessor, "", PSEditTextCell);
    name->setIdentifier("name");
    name->setProperty(PSDefaultsKey, kDomain);
    name->setProperty(PSKeyNameKey, "Name");
    name->setProperty(PSPlaceholderKey, "Dock name");
    // The order here is the order on screen, and the tests count on it: recents is row 0 of
    // section 0, and the Apps group has index 0 in the array.
    return {apps, recents, order, detail, off, speed, slow, normal, PSSpecifier::emptyGroupSpecifier(), reset, name};
  }

 public:
  // Records the call and does nothing else, so a test can tell both that an action ran and for
  // which row.
  void performAction(std::string_view name, PSSpecifier& specifier) override {
    actions.push_back(std::string(name) + " " + specifier.identifier());
  }

 private:
  // Weak for the sake of ownership: the list holds its specifiers, and they point back at it as
  // their target. It works only once a shared_ptr owns the list, so the list must be made with
  // make_shared before its rows are loaded.
  std::weak_ptr<PSSpecifierTarget> weakSelf() {
    return std::dynamic_pointer_cast<PSSpecifierTarget>(shared_from_this());
  }
};

class PSListControllerTest : public ::testing::Test {
 protected:
  // The page class and the notification centre are in place before the list is shown. The local
  // ListWindow goes away at the end, so the two copies in the fixture are what keep the window and
  // the navigation controller alive.
  void SetUp() override {
    bundle::ClassRegistry::shared().registerClass<DetailPage, ui::UIViewController>("DockDetailPage");
    center_ = notify::useInProcess();
    list_ = std::make_shared<DockList>();
    auto shown = testing::ListWindow::show(list_);
    navigation_ = shown.navigation;
    window_ = shown.window;
  }
  // Clears the process-wide animator, so that an animation left running by one test does not reach
  // the next.
  void TearDown() override { ui::UIViewAnimator::shared().reset(); }

  // Returns null, with a failed expectation, when the row has no index path, and null as well when
  // the cell is of another type. The identifier itself must belong to a row, since the specifier
  // is dereferenced first.
  std::shared_ptr<PSTableCell> cell(std::string_view identifier) {
    auto path = list_->indexPathForSpecifier(*list_->specifierForID(identifier));
    EXPECT_TRUE(path);
    return path ? std::dynamic_pointer_cast<PSTableCell>(list_->table()->cellForRowAtIndexPath(*path)) : nullptr;
  }
  // Returns what the table answers, which is false for a row that cannot be selected. An
  // identifier with no row is not handled.
  bool tap(std::string_view identifier) {
    return list_->table()->userTappedRow(*list_->indexPathForSpecifier(*list_->specifierForID(identifier)));
  }

  // First among the members, so it outlives the list and the window when the fixture is destroyed.
  platform::testing::TemporaryDeviceRoot root_;
  std::shared_ptr<notify::InProcessCenter> center_;
  std::shared_ptr<DockList> list_;
  std::shared_ptr<ui::UINavigationController> navigation_;
  std::shared_ptr<ui::UIWindow> window_;
};

TEST_F(PSListControllerTest, ShowsItsRowsAsTableRows) {
  ui::UITableView& table = *list_->table();
  ASSERT_EQ(table.numberOfSections(), 3);
  EXPECT_EQ(table.numberOfRowsInSection(0), 4);
  EXPECT_EQ(table.numberOfRowsInSection(1), 2);
  EXPECT_EQ(table.numberOfRowsInSection(2), 2);
  EXPECT_EQ(list_->tableViewTitleForHeaderInSection(table, 0), "Apps");
  EXPECT_EQ(list_->tableViewTitleForFooterInSection(table, 0), "Shown in the dock.");
  // A group without a name has no title at all, which differs from an empty one.
  EXPECT_EQ(list_->tableViewTitleForHeaderInSection(table, 2), std::nullopt);

  auto recents = std::dynamic_pointer_cast<PSSwitchTableCell>(cell("recents"));
  ASSERT_TRUE(recents);
  EXPECT_EQ(recents->titleLabel()->text(), "Show Recents");
  EXPECT_EQ(recents->tag(), PSSwitchCell);
  EXPECT_TRUE(recents->control().isOn()) << "the row's default";
  auto order = cell("order");
  ASSERT_TRUE(order);
  EXPECT_EQ(order->valueLabel()->text(), "First");
  EXPECT_EQ(order->accessoryType, ui::UITableViewCellAccessoryType::DisclosureIndicator);
  // Nothing has been stored for the speed yet, so the tick comes from the group's default value,
  // "normal".
  EXPECT_TRUE(cell("normal")->isChecked());
  EXPECT_FALSE(cell("slow")->isChecked());

  EXPECT_FALSE(tap("off")) << "a disabled row cannot be selected";
  // The list is still alone on the stack, so the refused tap opened nothing.
  EXPECT_EQ(navigation_->viewControllers().size(), 1u);
}

TEST_F(PSListControllerTest, WritesThroughSwitchesRadioGroupsAndChoicePages) {
  auto recents = std::dynamic_pointer_cast<PSSwitchTableCell>(cell("recents"));
  ASSERT_TRUE(recents);
  recents->control().setOn(false);
  // The test sends the event itself, as a user's touch would. The single post checked below shows
  // that setOn and the event together cause one write, not two.
  recents->control().sendActionsForControlEvents(ui::UIControlEventValueChanged);
  EXPECT_EQ(UserDefaults::shared().copyAppValue("ShowRecents", kDomain), Value(false));
  EXPECT_EQ(center_->postCount(kChanged), 1u);

  auto name = std::dynamic_pointer_cast<PSEditableTableCell>(cell("name"));
  ASSERT_TRUE(name);
  EXPECT_EQ(name->tag(), PSEditTextCell);
  EXPECT_EQ(name->textField().placeholder, "Dock name");
  name->textField().setText("Travel");
  // Ending the edit is the step that stores the text.
  name->textFieldDidEndEditing(name->textField());
  EXPECT_EQ(UserDefaults::shared().copyAppValue("Name", kDomain), Value("Travel"));

  // Ticks the new row, clears the old one and stores the value in one go, with no page opened.
  EXPECT_TRUE(tap("slow"));
  EXPECT_TRUE(cell("slow")->isChecked());
  EXPECT_FALSE(cell("normal")->isChecked());
  EXPECT_EQ(UserDefaults::shared().copyAppValue("Speed", kDomain), Value("slow"));

  EXPECT_TRUE(tap("order"));
  // Has to come before the stack is read, as the choice page is looked up as its last entry.
  navigation_->finishTransition();
  auto choices = std::dynamic_pointer_cast<PSListItemsController>(navigation_->viewControllers().back());
  ASSERT_TRUE(choices);
  EXPECT_EQ(choices->title(), "Order");
  EXPECT_EQ(choices->parentController(), list_);
  // The page's view must exist before its table can be laid out and tapped.
  choices->loadViewIfNeeded();
  choices->table()->layoutIfNeeded();
  // The choice page uses the value as the row's identifier and the title as its name, hence "last"
  // here and "Last" below.
  auto last = choices->specifierForID("last");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->name(), "Last");
  EXPECT_TRUE(choices->table()->userTappedRow(*choices->indexPathForSpecifier(*last)));
  // The stored value is "last", not the title that the user sees.
  EXPECT_EQ(UserDefaults::shared().copyAppValue("Order", kDomain), Value("last"));
}

TEST_F(PSListControllerTest, OpensPagesAndConfirmsButtons) {
  EXPECT_TRUE(tap("detail"));
  navigation_->finishTransition();
  ASSERT_EQ(navigation_->viewControllers().size(), 2u);
  EXPECT_EQ(navigation_->viewControllers().back()->className(), "DetailPage");
  // Goes back without animation, so the list is on top again for the button test.
  navigation_->popViewControllerAnimated(false);

  EXPECT_TRUE(tap("reset"));
  // Lets the alert finish appearing. The empty action list afterwards proves that the tap only
  // asked the question.
  ui::UIViewAnimator::shared().finishAll();
  EXPECT_TRUE(list_->actions.empty()) << "nothing before the user confirms";
  // The alert is presented by the navigation controller, not by the list.
  auto alert = std::dynamic_pointer_cast<ui::UIAlertController>(navigation_->presentedViewController());
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(), "Reset the dock?");
  ASSERT_EQ(alert->actions().size(), 2u);
  // The confirming button comes first and gets its style from the destructive flag in the row's
  // dictionary.
  EXPECT_EQ(alert->actions()[0]->style(), ui::UIAlertActionStyle::Destructive);
  alert->chooseAction(*alert->actions()[0]);
  ui::UIViewAnimator::shared().finishAll();
  EXPECT_EQ(list_->actions, std::vector<std::string>{"resetDock: reset"});
}

TEST_F(PSListControllerTest, InsertsAndRemovesRowsInTheTable) {
  ui::UITableView& table = *list_->table();
  // Drops whatever the first display recorded, so that index 0 below is the insertion and index 1
  // the removal.
  table.clearRecordedUpdates();
  auto added = std::make_shared<PSSpecifier>("Added", PSLinkCell);
  added->setIdentifier("added");
  // recents is row 0, so the new row lands at row 1 and the section grows from 4 to 5 rows.
  // Removing detail then brings it back to 4.
  list_->insertSpecifierAfterSpecifier(added, list_->specifierForID("recents"), true);
  EXPECT_EQ(table.numberOfRowsInSection(0), 5);
  EXPECT_EQ(list_->indexPathForSpecifier(*added), NSIndexPath::indexPathForRow(1, 0));
  list_->removeSpecifierID("detail", true);
  EXPECT_EQ(table.numberOfRowsInSection(0), 4);
  ASSERT_EQ(table.recordedUpdates().size(), 2u);
  EXPECT_EQ(table.recordedUpdates()[0].kind, ui::UITableView::Update::InsertRows);
  EXPECT_EQ(table.recordedUpdates()[1].kind, ui::UITableView::Update::DeleteRows);
  EXPECT_EQ(table.inconsistencyCount(), 0u);
}

TEST_F(PSListControllerTest, OpensAPaneFromItsBundle) {
  // A path as the device sees it. devicePath turns it into the place where the test writes its
  // files, while the row further down is given the unconverted form.
  constexpr const char* kPanePath = "/System/Library/VeskPreferenceBundles/Applications/Dock.bundle";
  std::filesystem::path pane = files::devicePath(kPanePath);
  bundle::testing::writePropertyList(pane / "Info.plist", Dictionary{{bundle::kIdentifierKey, "com.example.dockpane"},
                                                                     {bundle::kExecutableKey, "DockPane.so"}});
  // The copy must bear the name that Info.plist gives as the executable. TEST_DOCK_PANE_OBJECT is
  // a macro that the build has to define as the path of a compiled pane.
  std::filesystem::copy_file(TEST_DOCK_PANE_OBJECT, pane / "DockPane.so");
  // DOCK and KEEP are keys into the strings table written next. The page title and the row name
  // checked at the end, "Dock" and "Keep in Dock", show that both were looked up.
  bundle::testing::writePropertyList(
      pane / "Dock.plist",
      Dictionary{{"title", "DOCK"},
                 {"items", Array{Dictionary{{"cell", "PSGroupCell"}},
                                 Dictionary{{"cell", "PSSwitchCell"}, {"label", "KEEP"}, {"id", "keep"},
                                            {"defaults", kDomain}, {"key", "Keep"}, {"default", false}}}}});
  bundle::testing::writePropertyList(pane / "en.lproj" / "Localizable.strings",
                                     Dictionary{{"DOCK", "Dock"}, {"KEEP", "Keep in Dock"}});

  auto row = std::make_shared<PSSpecifier>("Dock", PSLinkCell);
  row->setIdentifier("com.example.dockpane");
  row->setProperty(PSBundlePathKey, kPanePath);
  // Together with the path above, this makes the tap open the bundle's own controller as the page.
  row->setProperty(PSBundleIsControllerKey, true);
  list_->addSpecifier(row);
  list_->table()->layoutIfNeeded();
  EXPECT_TRUE(tap("com.example.dockpane"));
  navigation_->finishTransition();
  ASSERT_EQ(navigation_->viewControllers().size(), 2u);
  auto opened = std::dynamic_pointer_cast<PSListController>(navigation_->viewControllers().back());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->className(), "DockPane");
  // The opened page gets the very row that was tapped, and the list as its parent, just like a
  // page made from a registered class.
  EXPECT_EQ(opened->specifier(), row);
  EXPECT_EQ(opened->parentController(), list_);
  auto keep = opened->specifierForID("keep");
  ASSERT_TRUE(keep);
  EXPECT_EQ(opened->title(), "Dock");
  EXPECT_EQ(keep->name(), "Keep in Dock");
  // Writes through the accessors of the loaded pane, so the value arrives under the domain and key
  // named in its property list.
  keep->performSetter(true);
  EXPECT_EQ(UserDefaults::shared().copyAppValue("Keep", kDomain), Value(true));
}

TEST_F(PSListControllerTest, BadgedButtonAndUsageRowsGetTheirCells) {
  auto general = std::make_shared<PSSpecifier>("General", PSLinkCell);
  general->setIdentifier("general");
  // Having a badge number is what gives the row a badged cell, as the comparison with the detail
  // row below shows.
  general->setProperty(PSBadgeNumberKey, 1);
  auto usage = std::make_shared<PSSpecifier>("Maps", PSLinkListCell);
  usage->setIdentifier("usage");
  usage->setProperty(PSCellClassKey, "PSUsageBundleCell");
  usage->setProperty(PSValueKey, "1.2 GB");
  // At the top, where the rows are on screen.
  list_->insertSpecifierAtIndex(general, 1);
  list_->insertSpecifierAtIndex(usage, 2);
  list_->table()->layoutIfNeeded();

  auto badged = std::dynamic_pointer_cast<PSBadgedTableCell>(cell("general"));
  ASSERT_TRUE(badged);
  EXPECT_EQ(badged->badgeLabel().text(), "1");
  EXPECT_FALSE(badged->badgeLabel().isHidden());
  EXPECT_FALSE(std::dynamic_pointer_cast<PSBadgedTableCell>(cell("detail"))) << "a row without a badge keeps the plain cell";
  // Zero hides the label but does not change the kind of cell: the cast below still finds a badged
  // one.
  general->setProperty(PSBadgeNumberKey, Value(std::int64_t{0}));
  list_->reloadSpecifier(general);
  list_->table()->layoutIfNeeded();
  EXPECT_TRUE(std::dynamic_pointer_cast<PSBadgedTableCell>(cell("general"))->badgeLabel().isHidden());

  auto button = std::dynamic_pointer_cast<PSButtonTableCell>(cell("reset"));
  ASSERT_TRUE(button);
  EXPECT_EQ(button->titleLabel()->textColor(), button->tintColor());
  list_->specifierForID("reset")->setProperty(PSEnabledKey, false);
  // Setting the property changes the specifier, and the reload brings the change to the cell.
  list_->reloadSpecifierID("reset");
  list_->table()->layoutIfNeeded();
  // Fetched again, because a reload can put a different cell object in the row.
  button = std::dynamic_pointer_cast<PSButtonTableCell>(cell("reset"));
  EXPECT_EQ(button->titleLabel()->textColor(), ui::UIColor::grayColor());
  EXPECT_FALSE(button->isUserInteractionEnabled());

  auto size = std::dynamic_pointer_cast<PSUsageBundleCell>(cell("usage"));
  ASSERT_TRUE(size);
  EXPECT_EQ(size->valueLabel()->text(), "1.2 GB");
  EXPECT_EQ(size->accessoryType, ui::UITableViewCellAccessoryType::DisclosureIndicator);
}

// The pool is shared by the whole process and the first assertion needs it to start out empty. The
// test drains it completely, so nothing is left for later tests.
TEST_F(PSListControllerTest, PreCreatedCellsServeTheNextLinkRows) {
  PSTableCell::preCreateCells(2);
  ASSERT_EQ(PSTableCell::preCreatedCellCount(), 2u);
  auto toggle = std::make_shared<PSSpecifier>("Toggle", PSSwitchCell);
  // A row of another type gets a newly made cell of its own class and leaves the pool alone.
  auto made = PSTableCell::cellForSpecifier(toggle, PSTableCell::reuseIdentifierForClassAndType("PSTableCell", PSSwitchCell));
  EXPECT_TRUE(std::dynamic_pointer_cast<PSSwitchTableCell>(made));
  EXPECT_EQ(PSTableCell::preCreatedCellCount(), 2u) << "only link rows take them";
  auto link = std::make_shared<PSSpecifier>("Link", PSLinkCell);
  auto taken = PSTableCell::cellForSpecifier(link, PSTableCell::reuseIdentifierForClassAndType("PSTableCell", PSLinkCell));
  EXPECT_EQ(PSTableCell::preCreatedCellCount(), 1u);
  // A cell made ahead of time belongs to no row, so taking it must also give it the specifier and
  // the type tag.
  EXPECT_EQ(taken->specifier(), link);
  EXPECT_EQ(taken->tag(), PSLinkCell);
  PSTableCell::cellForSpecifier(link, PSTableCell::reuseIdentifierForClassAndType("PSTableCell", PSLinkCell));
  // One cell was left before the two calls here. The first takes it, and the second finds the pool
  // empty and still works, so the count goes 2, 1, 0 and stays at 0.
  PSTableCell::cellForSpecifier(link, PSTableCell::reuseIdentifierForClassAndType("PSTableCell", PSLinkCell));
  EXPECT_EQ(PSTableCell::preCreatedCellCount(), 0u);
}

class DockTableView : public ui::UITableView {
 public:
  // Takes no arguments so that the table can be made from its registered name alone. The plain
  // style sets it apart from the grouped table used as the fallback.
  DockTableView() : ui::UITableView(ui::CGRect{}, ui::UITableViewStyle::Plain) {}
  std::string className() const override { return "DockTableView"; }
};

// Keeps the rows of DockList and changes just the name of the table class. The name is fixed at
// construction, before the table is made.
class OwnTableList : public DockList {
 public:
  explicit OwnTableList(std::string tableClass) : tableClass_(std::move(tableClass)) {}
  std::string tableViewClass() const override { return tableClass_; }

 private:
  std::string tableClass_;
};

TEST_F(PSListControllerTest, AListMakesTheTableClassItNames) {
  bundle::ClassRegistry::shared().registerClass<DockTableView, ui::UITableView>("DockTableView");
  auto own = std::make_shared<OwnTableList>("DockTableView");
  auto shown = testing::ListWindow::show(own);
  EXPECT_EQ(own->table()->className(), "DockTableView");
  EXPECT_EQ(own->table()->numberOfSections(), 3) << "the list still feeds it";
  // Nothing is registered under this name. The list then falls back to an ordinary grouped table,
  // so a wrong name does not leave the page without one.
  auto unknown = std::make_shared<OwnTableList>("NoSuchTableView");
  auto other = testing::ListWindow::show(unknown);
  EXPECT_EQ(unknown->table()->className(), "UITableView");
  EXPECT_EQ(unknown->table()->style(), ui::UITableViewStyle::Grouped);
}

// The spinner takes the place of the Done button and gives it back when the last identifier stops.
// Identifiers are not counted: "rename" is started twice, yet one stop ends it.
TEST_F(PSListControllerTest, TheBarSpinnerRunsUntilItsLastIdentifierStops) {
  auto done = std::make_shared<ui::UIBarButtonItem>("Done", ui::UIBarButtonItemStyle::Plain);
  list_->navigationItem().setRightBarButtonItem(done);
  list_->startNavigationBarSpinnerWithIdentifier("softwareUpdateDeletion");
  list_->startNavigationBarSpinnerWithIdentifier("rename");
  list_->startNavigationBarSpinnerWithIdentifier("rename");
  auto spinnerItem = list_->navigationItem().rightBarButtonItem();
  ASSERT_TRUE(spinnerItem);
  EXPECT_TRUE(std::dynamic_pointer_cast<PSBarButtonSpinnerView>(spinnerItem->customView()));
  list_->stopNavigationBarSpinnerWithIdentifier("rename");
  EXPECT_EQ(list_->navigationItem().rightBarButtonItem(), spinnerItem) << "one identifier still runs";
  EXPECT_TRUE(list_->isNavigationBarSpinnerRunning("softwareUpdateDeletion"));
  // Stopping an identifier that was not started has no effect, so the real one is still needed to
  // end the spinner.
  list_->stopNavigationBarSpinnerWithIdentifier("never-started");
  list_->stopNavigationBarSpinnerWithIdentifier("softwareUpdateDeletion");
  EXPECT_EQ(list_->navigationItem().rightBarButtonItem(), done);
  // A repeated stop comes after Done is back in place and must not remove or replace it.
  list_->stopNavigationBarSpinnerWithIdentifier("softwareUpdateDeletion");
  EXPECT_EQ(list_->navigationItem().rightBarButtonItem(), done);
}

// Asks for the keyboard when it appears and counts calls to returnPressedAtEnd, so a test can tell
// whether the return key reached the page.
class TypingList : public DockList {
 public:
  bool shouldSelectResponderOnAppearance() const override { return true; }
  void returnPressedAtEnd() override { ++returns; }
  int returns = 0;
};

// Return stores the text in both halves. Without the property the page hears of it and stays; with
// the property the page is popped and the count stays at 1.
TEST_F(PSListControllerTest, ReturnInATextRowStoresTheTextThenGoesBackOnlyWhenTheRowSaysSo) {
  auto page = std::make_shared<TypingList>();
  navigation_->pushViewController(page, false);
  navigation_->finishTransition();
  page->table()->layoutIfNeeded();
  auto path = page->indexPathForSpecifier(*page->specifierForID("name"));
  ASSERT_TRUE(path);
  // The name row is the last in the list, so it is scrolled into view to make sure it has a cell.
  page->table()->scrollToRowAtIndexPath(*path, ui::UITableViewScrollPosition::Top, false);
  page->table()->layoutIfNeeded();
  // Looks the cell up on each use and keeps no pointer, since the table may replace the cell
  // between the steps.
  auto text = [&] { return std::dynamic_pointer_cast<PSEditableTableCell>(page->table()->cellForRowAtIndexPath(*path)); };
  ASSERT_TRUE(text());

  // The field needs to be the one being edited, so that return ends a real edit.
  text()->textField().becomeFirstResponder();
  text()->textField().setText("Kitchen");
  EXPECT_TRUE(text()->textFieldShouldReturn(text()->textField()));
  EXPECT_EQ(page->specifierForID("name")->performGetter(), Value("Kitchen"));
  EXPECT_EQ(page->returns, 1);
  EXPECT_EQ(navigation_->topViewController(), page.get());

  page->specifierForID("name")->setProperty(PSEditableTableCellTextFieldShouldPopOnReturn, true);
  text()->textField().becomeFirstResponder();
  text()->textField().setText("Hall");
  text()->textFieldShouldReturn(text()->textField());
  navigation_->finishTransition();
  // The test's own pointer keeps the popped page alive, so its rows can still be read here.
  EXPECT_EQ(page->specifierForID("name")->performGetter(), Value("Hall"));
  EXPECT_EQ(page->returns, 1);
  EXPECT_EQ(navigation_->topViewController(), list_.get());
}

TEST_F(PSListControllerTest, APageThatAsksGivesItsFirstTextFieldTheKeyboard) {
  auto field = std::make_shared<PSTextFieldSpecifier>("Name", PSEditTextCell);
  field->setIdentifier("first-field");
  field->setPlaceholder("Dock name");
  auto page = std::make_shared<TypingList>();
  navigation_->pushViewController(page, false);
  navigation_->finishTransition();
  // Index 0 puts the field ahead of the Apps group, which makes it the first text field on the
  // page, before the name row.
  page->insertSpecifierAtIndex(field, 0);
  // Called by hand because the page had already appeared when the field was added, and the
  // keyboard is given out on appearance.
  page->viewDidAppear(false);
  auto path = page->indexPathForSpecifier(*field);
  auto cell = std::dynamic_pointer_cast<PSEditableTableCell>(page->table()->cellForRowAtIndexPath(*path));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->textField().placeholder, "Dock name");
  EXPECT_TRUE(cell->textField().isFirstResponder());
  // DockList does not override the question, so this shows that the default is no.
  EXPECT_FALSE(list_->shouldSelectResponderOnAppearance());
}

TEST_F(PSListControllerTest, ScrollingToARowAndTheBottomInset) {
  list_->scrollToSpecifierWithID("name", false);
  auto path = list_->indexPathForSpecifier(*list_->specifierForID("name"));
  // The row's top edge is not above the visible area. An exact offset is not required, since the
  // last row may be unable to reach the top.
  EXPECT_GE(list_->table()->rectForRowAtIndexPath(*path).minY(), list_->table()->contentOffset().y);
  double before = list_->table()->contentOffset().y;
  // An unknown identifier leaves the offset where it was and does not scroll to some other row.
  list_->scrollToSpecifierWithID("no-such-row", false);
  EXPECT_EQ(list_->table()->contentOffset().y, before);
  // Goes to the table and to its scroll indicator alike, so the indicator ends where the content
  // does.
  list_->setContentInset(49);
  EXPECT_EQ(list_->table()->contentInset().bottom, 49);
  EXPECT_EQ(list_->table()->scrollIndicatorInsets.bottom, 49);
}

TEST_F(PSListControllerTest, AnIconMarkedForRightToLeftIsMirroredThere) {
  ui::UIGraphicsBeginImageContextWithOptions({4, 4}, false, 1);
  // Both rows get this same image. The plain row's icon must remain unflagged, so marking the
  // other one may not alter the shared image.
  auto icon = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  auto row = std::make_shared<PSSpecifier>("Arrow", PSLinkCell);
  row->setIdentifier("arrow");
  row->setObject(PSIconImageKey, icon);
  // Set on just one of the two rows, which otherwise differ in name and identifier alone.
  row->setProperty(PSIconImageShouldFlipForRightToLeftKey, true);
  auto plain = std::make_shared<PSSpecifier>("Plain", PSLinkCell);
  plain->setIdentifier("plain");
  plain->setObject(PSIconImageKey, icon);
  list_->insertSpecifierAtIndex(row, 1);
  list_->insertSpecifierAtIndex(plain, 2);
  list_->table()->layoutIfNeeded();
  EXPECT_TRUE(cell("arrow")->imageView()->image()->flipsForRightToLeftLayoutDirection());
  EXPECT_FALSE(cell("plain")->imageView()->image()->flipsForRightToLeftLayoutDirection());
}

// Counts the calls, so the test can tell one report from none or several.
struct SplitArranger : PSSplitViewControllerNavigationDelegate {
  int pops = 0;
  void splitViewControllerDidPopToRootController(PSSplitViewController&) override { ++pops; }
};

TEST(PSRootControllerTest, PoppingRecursivelyGoesBackToTheFirstPageAndTellsTheSplitView) {
  platform::testing::TemporaryDeviceRoot root;
  auto first = std::make_shared<ui::UIViewController>(), second = std::make_shared<ui::UIViewController>();
  auto settings = std::make_shared<PSRootController>(first);
  settings->pushViewController(second, false);
  // The second page must be fully on the stack first, or there would be nothing to pop.
  settings->finishTransition();
  auto split = std::make_shared<PSSplitViewController>();
  auto arranger = std::make_shared<SplitArranger>();
  split->setNavigationDelegate(arranger);
  // Putting the navigation controller inside the split view is what connects its pops to the
  // delegate.
  split->setViewControllers({settings, std::make_shared<ui::UIViewController>()});
  auto window = std::make_shared<ui::UIWindow>(ui::CGRect{0, 0, 375, 812});
  window->setRootViewController(split);
  window->makeKeyAndVisible();

  settings->popRecursivelyToRootController();
  settings->finishTransition();
  EXPECT_EQ(settings->viewControllers().size(), 1u);
  EXPECT_EQ(settings->topViewController(), first.get());
  // A single call to pop gives a single report, received through the split view's delegate.
  EXPECT_EQ(arranger->pops, 1);
  // There is no fixture here to do it, so the test clears the shared animator itself.
  ui::UIViewAnimator::shared().reset();
}

}  // namespace
}  // namespace platform::settings::ps_list_controller
