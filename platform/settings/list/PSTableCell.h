// The settings host's cells. A cell shows one row: its title, its value (title-value and
// link-list rows show the title of the getter's value), a check mark for the checked
// item of a radio group, a disclosure indicator for rows that open a page, and a dimmed
// look without interaction for a disabled row. The cell's tag is the row's cell type.
//
// Switch and edit-text cells write through the row's setter: a switch when the user
// flips it, a text field when editing ends. Custom cell classes named by PSCellClassKey
// are made through the class registry for the PSTableCell role with the arguments
// (UITableViewCellStyle, reuse identifier, row); PSRegisterCellClass does that.
#pragma once

#include <memory>
#include <string>

#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/settings/PSSpecifier.h"
#include "platform/ui/Table.h"
#include "platform/ui/Views.h"

namespace platform::settings {

// Icons that take time to make (an app's icon from its package). A row carries the loader
// under PSLazyIconLoading; its cell shows blankIcon() at once, then runs getLazyIcon() off
// the main queue, on the row's PSLazyIconLoadingCustomQueue, else the cell's
// lazyIconQueue(), else a utility queue, and shows a non-null answer on the main queue
// if the cell still shows that row. A null answer keeps the placeholder (the loader may
// set the icon itself later).
inline constexpr const char* PSLazyIconLoading = "PSLazyIconLoading";
inline constexpr const char* PSLazyIconLoadingCustomQueue = "PSLazyIconLoadingCustomQueue";

class PSLazyIconLoader {
 public:
  virtual ~PSLazyIconLoader() = default;
  virtual std::shared_ptr<ui::UIImage> blankIcon() { return nullptr; }
  // Called off the main queue with the row's PSLazyIconAppID.
  virtual std::shared_ptr<ui::UIImage> getLazyIcon(const std::string& appID) = 0;
};
// The row's PSLazyIconAppID.
std::string PSLazyIconID(const PSSpecifier& specifier);

class PSTableCell : public ui::UITableViewCell {
 public:
  PSTableCell(ui::UITableViewCellStyle style, std::string reuseIdentifier, std::shared_ptr<PSSpecifier> specifier);
  std::string className() const override { return "PSTableCell"; }

  // "<class>-<type>": cells of one class and type share a reuse pool.
  static std::string reuseIdentifierForClassAndType(const std::string& className, PSCellType type);
  // The cell for a row: its PSCellClassKey class when registered, else the standard one
  // for its type (a badged cell for a row that carries PSBadgeNumberKey).
  static std::shared_ptr<PSTableCell> cellForSpecifier(const std::shared_ptr<PSSpecifier>& specifier,
                                                       const std::string& reuseIdentifier);
  // The class name a row's cells are made and reused under.
  static std::string cellClassNameForSpecifier(const PSSpecifier& specifier);
  // Makes `count` link cells ahead of need (a host does it while the first screen is up);
  // the next link rows take them instead of making their own. Main queue only.
  static void preCreateCells(std::size_t count);
  static std::size_t preCreatedCellCount();

  const std::shared_ptr<PSSpecifier>& specifier() const { return specifier_; }
  void setSpecifier(std::shared_ptr<PSSpecifier> specifier) { specifier_ = std::move(specifier); }
  virtual void refreshCellContentsWithSpecifier(const std::shared_ptr<PSSpecifier>& specifier);

  ui::UILabel* titleLabel() { return textLabel(); }
  ui::UILabel* valueLabel() { return detailTextLabel(); }

  virtual bool canBeChecked() const;
  bool isChecked() const { return checked_; }
  virtual void setChecked(bool checked);

  // The host hides the indicator where the split view shows pages beside the list.
  void setHidesDisclosureIndicator(bool hides);

  // The queue lazy icons of this cell's rows are made on when the row names none.
  virtual std::shared_ptr<dispatch::Queue> lazyIconQueue(const PSSpecifier&) { return nullptr; }

 protected:
  void applyEnabled(bool enabled);

 private:
  void loadIcon(const PSSpecifier& specifier);

  std::shared_ptr<PSSpecifier> specifier_;
  // Counts icon loads, so that a late icon for a row the cell no longer shows is dropped.
  std::uint64_t iconLoad_ = 0;
  bool checked_ = false;
  bool hidesDisclosure_ = false;
};

class PSSwitchTableCell : public PSTableCell {
 public:
  PSSwitchTableCell(ui::UITableViewCellStyle style, std::string reuseIdentifier, std::shared_ptr<PSSpecifier> specifier);
  std::string className() const override { return "PSSwitchTableCell"; }
  void refreshCellContentsWithSpecifier(const std::shared_ptr<PSSpecifier>& specifier) override;
  ui::UISwitch& control() { return *switch_; }

 private:
  std::shared_ptr<ui::UISwitch> switch_;
};

class PSEditableTableCell : public PSTableCell, public ui::UITextFieldDelegate {
 public:
  PSEditableTableCell(ui::UITableViewCellStyle style, std::string reuseIdentifier, std::shared_ptr<PSSpecifier> specifier);
  std::string className() const override { return "PSEditableTableCell"; }
  void refreshCellContentsWithSpecifier(const std::shared_ptr<PSSpecifier>& specifier) override;
  ui::UITextField& textField() { return *field_; }
  // The field takes the content's right part, beside the title.
  void layoutSubviews() override;

  void textFieldDidEndEditing(ui::UITextField& field) override;
  bool textFieldShouldReturn(ui::UITextField& field) override;
  // Return ends editing; the list pops the page when the row asks for it.
  std::function<void(PSEditableTableCell&)> onReturn;

 private:
  std::shared_ptr<ui::UITextField> field_;
};

// A link cell with a number badge: PSBadgeNumberKey as a red lozenge before the
// disclosure indicator; none for 0 or without the key.
class PSBadgedTableCell : public PSTableCell {
 public:
  PSBadgedTableCell(ui::UITableViewCellStyle style, std::string reuseIdentifier, std::shared_ptr<PSSpecifier> specifier);
  std::string className() const override { return "PSBadgedTableCell"; }
  void refreshCellContentsWithSpecifier(const std::shared_ptr<PSSpecifier>& specifier) override;
  void setBadgeNumber(long number);
  long badgeNumber() const { return badgeNumber_; }
  ui::UILabel& badgeLabel() { return *badge_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<ui::UILabel> badge_;
  long badgeNumber_ = 0;
};

// A button row (PSButtonCell): the title in the tint colour, grey while the row is
// disabled. An activity indicator may stand in its accessory view while the action runs.
class PSButtonTableCell : public PSTableCell {
 public:
  PSButtonTableCell(ui::UITableViewCellStyle style, std::string reuseIdentifier, std::shared_ptr<PSSpecifier> specifier);
  std::string className() const override { return "PSButtonTableCell"; }
  void refreshCellContentsWithSpecifier(const std::shared_ptr<PSSpecifier>& specifier) override;
};

// A usage row: the bundle's or app's name and its size, the size text from the row's
// getter, else its PSValueKey. A row that opens a page shows the disclosure indicator.
class PSUsageBundleCell : public PSTableCell {
 public:
  PSUsageBundleCell(ui::UITableViewCellStyle style, std::string reuseIdentifier, std::shared_ptr<PSSpecifier> specifier);
  std::string className() const override { return "PSUsageBundleCell"; }
  void refreshCellContentsWithSpecifier(const std::shared_ptr<PSSpecifier>& specifier) override;
};

// Registers a cell class for PSCellClassKey.
template <class Cell>
void PSRegisterCellClass(const std::string& name,
                         bundle::ClassRegistry& registry = bundle::ClassRegistry::shared()) {
  registry.registerClassWithArguments<Cell, PSTableCell, ui::UITableViewCellStyle, std::string,
                                      std::shared_ptr<PSSpecifier>>(name);
}

}  // namespace platform::settings
