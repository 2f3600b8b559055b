// The phone settings host's list: a view controller whose table shows its rows.
//
// Rows are built on first demand by loadSpecifiers() (a subclass's rows, or the rows of
// the data source handed in with setDataSource) and kept until reloadSpecifiers(). Each
// group row starts a table section, titled by the group's name and footed by its
// PSFooterTextGroupKey text. The table asks the rows' getters when a cell is shown and
// cells hand the user's changes to the setters.
//
// The list is its rows' target: getters and setters named in property lists come to
// performGetter/performSetter, where readPreferenceValue: and setPreferenceValue:specifier:
// read and write the row's preference.
//
// Selecting a row does what the row's kind asks: a link opens controllerForSpecifier() with
// showController(); a link list with values opens a PSListItemsController that writes the
// choice back through the row's setter; a list item in a radio group takes the check; a
// button runs its action, a confirmation row after the user confirms. Disabled rows
// cannot be selected.
//
// Everything here runs on the main queue.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/settings/PSSpecifier.h"
#include "platform/settings/PSSpecifierDataSource.h"
#include "platform/settings/PSSpecifierIndex.h"
#include "platform/settings/list/PSController.h"
#include "platform/settings/list/PSHeaderFooterView.h"
#include "platform/settings/list/PSTableCell.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Table.h"

namespace platform::settings {

class PSListController : public ui::UIViewController,
                         public ui::UITableViewDataSource,
                         public ui::UITableViewDelegate,
                         public PSSpecifierTarget,
                         public PSController,
                         public PSViewControllerOffsetProtocol,
                         public PSSpecifierDataSourceObserver {
 public:
  PSListController();
  std::string className() const override { return "PSListController"; }

  // Rows.
  const PSSpecifierArray& specifiers();
  bool specifiersLoaded() const { return loaded_; }
  void setSpecifiers(PSSpecifierArray specifiers);
  virtual void reloadSpecifiers();
  void reloadSpecifier(const std::shared_ptr<PSSpecifier>& specifier, bool animated = false);
  void reloadSpecifierID(std::string_view identifier, bool animated = false);
  std::shared_ptr<PSSpecifier> specifierForID(std::string_view identifier);
  std::optional<std::size_t> indexOfSpecifier(const PSSpecifier& specifier);
  std::optional<std::size_t> indexOfSpecifierID(std::string_view identifier);
  std::optional<ui::NSIndexPath> indexPathForSpecifier(const PSSpecifier& specifier);
  std::shared_ptr<PSSpecifier> specifierAtIndexPath(ui::NSIndexPath path);

  void insertSpecifierAtIndex(const std::shared_ptr<PSSpecifier>& specifier, std::size_t index, bool animated = false);
  void insertSpecifierAfterSpecifier(const std::shared_ptr<PSSpecifier>& specifier,
                                     const std::shared_ptr<PSSpecifier>& after, bool animated = false);
  void addSpecifier(const std::shared_ptr<PSSpecifier>& specifier, bool animated = false);
  void removeSpecifier(const std::shared_ptr<PSSpecifier>& specifier, bool animated = false);
  void removeSpecifierID(std::string_view identifier, bool animated = false);
  // Several rows at once. A run that holds group rows reloads the table; one that does not
  // is one batch of row inserts and deletes. Rows not in the list are ignored on removal.
  void insertContiguousSpecifiers(const PSSpecifierArray& specifiers, std::size_t index, bool animated = false);
  void insertContiguousSpecifiersAfterSpecifier(const PSSpecifierArray& specifiers,
                                                const std::shared_ptr<PSSpecifier>& after, bool animated = false);
  // After the last row of the group's section (the list's end for an unknown group).
  void insertContiguousSpecifiersAtEndOfGroup(const PSSpecifierArray& specifiers,
                                              const std::shared_ptr<PSSpecifier>& group, bool animated = false);
  void removeContiguousSpecifiers(const PSSpecifierArray& specifiers, bool animated = false);
  // The old run (which must stand together in the list) swapped for the new one in its place.
  void replaceContiguousSpecifiers(const PSSpecifierArray& old, const PSSpecifierArray& replacement,
                                   bool animated = false);
  // Row changes made inside the block go to the table as one batch update.
  void performSpecifierUpdates(const std::function<void()>& updates);

  // The settings family's controller protocol.
  std::shared_ptr<ui::UIViewController> parentController() const override { return parentController_.lock(); }
  void setParentController(std::weak_ptr<ui::UIViewController> parent) override {
    parentController_ = std::move(parent);
  }
  std::shared_ptr<ui::UIViewController> rootController() const override { return rootController_.lock(); }
  void setRootController(std::weak_ptr<ui::UIViewController> root) override { rootController_ = std::move(root); }
  const std::shared_ptr<PSSpecifier>& specifier() const override { return specifier_; }
  void setSpecifier(std::shared_ptr<PSSpecifier> specifier) override { specifier_ = std::move(specifier); }
  // Pushes on the navigation controller the list is in; presents it when there is none.
  void showController(std::shared_ptr<ui::UIViewController> controller, bool animate) override;
  // The page a row opens: its detail class made through the class registry (for the
  // UIViewController role), or the principal class of the bundle the row names; a
  // settings list among them is handed this list as parent, the root and the row.
  virtual std::shared_ptr<ui::UIViewController> controllerForSpecifier(const std::shared_ptr<PSSpecifier>& specifier);
  virtual bool shouldReloadSpecifiersOnResume() const { return true; }
  bool canBeShownFromSuspendedState() const override { return true; }
  void suspend() override {}
  void willBecomeActive() override;

  void setDataSource(std::shared_ptr<PSSpecifierDataSource> source);
  const std::shared_ptr<PSSpecifierDataSource>& dataSource() const { return dataSource_; }

  ui::UITableView* table() const { return table_.get(); }
  // The class of the table the list makes in loadView: a UITableView subclass registered
  // under that name for the UITableView role. An unknown name gets the grouped table.
  virtual std::string tableViewClass() const { return "UITableView"; }

  // A spinner in the navigation bar's right place while any identifier started here has
  // not stopped; the item it stood in for comes back when the last one stops.
  void startNavigationBarSpinnerWithIdentifier(const std::string& identifier);
  void stopNavigationBarSpinnerWithIdentifier(const std::string& identifier);
  bool isNavigationBarSpinnerRunning(const std::string& identifier) const { return spinnerIDs_.count(identifier) > 0; }

  // Where the table is scrolled to; a desired offset or row (by identifier) is applied at
  // once when the table is shown, else when it next appears.
  double verticalContentOffset() const override;
  void setDesiredVerticalContentOffset(double offset) override;
  void setDesiredVerticalContentOffsetItemNamed(const std::string& name) override;
  // Scrolls the table to a row when it is in the list.
  void scrollToSpecifierWithID(std::string_view identifier, bool animated);
  // How the list sets its table's content inset; a host may put its own rule in, for one
  // kind of list by overriding, or for every list of its process with a rule, which then
  // runs in place of the list's own.
  virtual void setContentInset(double bottom);
  using ContentInsetRule = std::function<void(PSListController&, double bottom)>;
  static void setContentInsetRule(ContentInsetRule rule);

  // A page whose first text field should take the keyboard when it is shown.
  virtual bool shouldSelectResponderOnAppearance() const { return false; }
  // Return in a text row: a row with PSEditableTableCellTextFieldShouldPopOnReturn ends
  // editing and goes back a page; any other row ends editing and calls this, which does
  // nothing more by default.
  virtual void returnPressedAtEnd() {}
  // The confirmation sheet of a confirmation row, as a tap on the row shows it.
  void showConfirmationViewForSpecifier(const std::shared_ptr<PSSpecifier>& specifier);

  // UIViewController.
  void loadView() override;
  void viewDidAppear(bool animated) override;

  // UITableViewDataSource.
  long numberOfSectionsInTableView(ui::UITableView& table) override;
  long tableViewNumberOfRowsInSection(ui::UITableView& table, long section) override;
  std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                      ui::NSIndexPath path) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(ui::UITableView& table, long section) override;
  std::optional<std::string> tableViewTitleForFooterInSection(ui::UITableView& table, long section) override;
  bool tableViewCanEditRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) override { return false; }

  // UITableViewDelegate.
  std::optional<double> tableViewHeightForRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) override;
  bool tableViewShouldHighlightRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) override;
  std::optional<ui::NSIndexPath> tableViewWillSelectRowAtIndexPath(ui::UITableView& table,
                                                                   ui::NSIndexPath path) override;
  void tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) override;
  // A group naming a header or footer class shows a view of that class.
  std::shared_ptr<ui::UIView> tableViewViewForHeaderInSection(ui::UITableView& table, long section) override;
  std::shared_ptr<ui::UIView> tableViewViewForFooterInSection(ui::UITableView& table, long section) override;
  std::optional<double> tableViewHeightForHeaderInSection(ui::UITableView& table, long section) override;
  std::optional<double> tableViewHeightForFooterInSection(ui::UITableView& table, long section) override;

  // PSSpecifierDataSourceObserver.
  void dataSourceDidReload(PSSpecifierDataSource& source) override;
  void dataSourceDidUpdateSpecifiers(PSSpecifierDataSource& source, const PSSpecifierArray& specifiers) override;

 protected:
  // A subclass's rows; by default the data source's, or none.
  virtual PSSpecifierArray loadSpecifiers();
  // The table the list shows its rows in: by default of tableViewClass().
  virtual std::shared_ptr<ui::UITableView> makeTableView();
  // Runs a confirmation row's question; OK runs its action.
  virtual void showConfirmation(PSConfirmationSpecifier& specifier);
  // A row naming a setup custom class opens the PIN sheet (DevicePIN.h) over this list;
  // the list hears of the PIN when it is a DevicePINControllerDelegate.
  virtual void showPINSheetForSpecifier(const std::shared_ptr<PSSpecifier>& specifier);
  // The header or footer view of a group row, made once per row and kept until a reload.
  virtual std::shared_ptr<PSHeaderFooterView> customViewForSpecifier(const std::shared_ptr<PSSpecifier>& group,
                                                                     const std::string& className, bool isHeader);
  // The loaded rows, for subclasses that reorder them in step with the table.
  PSSpecifierArray& mutableSpecifiers() {
    specifiers();
    return specifiers_;
  }

 private:
  void selectListItem(PSSpecifier& item);
  void refreshVisibleCell(const std::shared_ptr<PSSpecifier>& specifier);
  // Shows a group's section afresh: its header, footer and rows.
  void reloadSectionOf(const PSSpecifier& group, bool animated);
  std::shared_ptr<PSHeaderFooterView> sectionView(long section, bool isHeader);
  void applyRows(PSSpecifierArray rows, bool animated);
  void applyDesiredOffset();

  PSSpecifierArray specifiers_;
  bool loaded_ = false;
  std::shared_ptr<ui::UITableView> table_;
  std::weak_ptr<ui::UIViewController> parentController_;
  std::weak_ptr<ui::UIViewController> rootController_;
  std::shared_ptr<PSSpecifier> specifier_;
  std::shared_ptr<PSSpecifierDataSource> dataSource_;
  std::map<std::pair<const PSSpecifier*, bool>, std::shared_ptr<PSHeaderFooterView>> sectionViews_;
  std::optional<double> desiredOffset_;
  std::optional<std::string> desiredItem_;
  std::set<std::string> spinnerIDs_;
  std::shared_ptr<ui::UIBarButtonItem> itemUnderSpinner_;
};

// The choice page of a link-list row: one list item per value, titled by the row's
// titles, the current value checked; a choice goes to the row's setter.
class PSListItemsController : public PSListController {
 public:
  std::string className() const override { return "PSListItemsController"; }
  // The page is titled by the row it chooses for.
  void setSpecifier(std::shared_ptr<PSSpecifier> specifier) override;

 protected:
  PSSpecifierArray loadSpecifiers() override;
};

}  // namespace platform::settings
