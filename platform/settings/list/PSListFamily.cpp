/*
 * Lets a settings list delete, insert and move its rows, wraps a settings page in a modal
 * navigation stack, and builds an app's settings page from a property list in a bundle. In the
 * editable list the table callbacks turn an index path into a specifier, stop when there is none,
 * and leave the decision to per-row hooks that a subclass can override. The container stores its
 * parent, root and row and pushes them to the page at the bottom of its stack whenever one of them
 * changes. The app list writes its bundle path into the link rows it loads, so that the child page
 * opened from such a row can find the same bundle.
 */
#include "platform/settings/list/PSListFamily.h"

#include "platform/settings/PSSpecifierIndex.h"
#include "platform/settings/PSSpecifierLoading.h"
#include "platform/ui/Bars.h"

namespace platform::settings {

// PSEditableListController

void PSEditableListController::setEditable(bool editable) {
  // The flag changes first, but leaving editing mode does not depend on it: setEditing() refuses
  // only a request to start.
  editable_ = editable;
  if (!editable && isEditing()) setEditing(false, false);
}

void PSEditableListController::showEditButton(bool shown, bool animated) {
  editButtonShown_ = shown;
  navigationItem().setRightBarButtonItem(shown ? editButtonItem() : nullptr, animated);
}

void PSEditableListController::setEditing(bool editing, bool animated) {
  // Only entering is blocked here. A request to leave must pass even when the list is not
  // editable, because setEditable(false) clears the flag before it calls this.
  if (editing && !editable_) return;
  PSListController::setEditing(editing, animated);
  // The controller and the table each keep an editing state, so both are set together. Before the
  // view is loaded there may be no table to tell.
  if (table()) table()->setEditing(editing, animated);
}

void PSEditableListController::setAllowsSelectionDuringEditing(bool allowed) {
  // The setting is stored on the table alone, so the view is loaded first; otherwise a call made
  // before the list is shown would be lost.
  loadViewIfNeeded();
  if (table()) table()->allowsSelectionDuringEditing = allowed;
}

ui::UITableViewCellEditingStyle PSEditableListController::editingStyleForSpecifier(const PSSpecifier& specifier) {
  return editable_ && !specifier.isGroup() ? ui::UITableViewCellEditingStyle::Delete
                                           : ui::UITableViewCellEditingStyle::None;
}

bool PSEditableListController::tableViewCanEditRowAtIndexPath(ui::UITableView&, ui::NSIndexPath path) {
  auto specifier = specifierAtIndexPath(path);
  // The style hook decides here too: an override that answers None for a row also makes that row
  // uneditable, and one that answers Insert keeps it editable.
  return editable_ && specifier && editingStyleForSpecifier(*specifier) != ui::UITableViewCellEditingStyle::None;
}

std::optional<ui::UITableViewCellEditingStyle> PSEditableListController::tableViewEditingStyleForRowAtIndexPath(
    ui::UITableView&, ui::NSIndexPath path) {
  auto specifier = specifierAtIndexPath(path);
  if (!specifier) return ui::UITableViewCellEditingStyle::None;
  return editingStyleForSpecifier(*specifier);
}

void PSEditableListController::tableViewCommitEditingStyle(ui::UITableView&, ui::UITableViewCellEditingStyle style,
                                                           ui::NSIndexPath path) {
  auto specifier = specifierAtIndexPath(path);
  if (!specifier || !editable_) return;
  if (style == ui::UITableViewCellEditingStyle::Delete) {
    // The hook runs while the row is still in the list, so it can act on the underlying data
    // first. When it answers false the row stays.
    if (performDeletionActionForSpecifier(specifier)) removeSpecifier(specifier, true);
  } else if (style == ui::UITableViewCellEditingStyle::Insert) {
    // No row is added here; an override of the hook has to change the list itself.
    performInsertionActionForSpecifier(specifier);
  }
}

std::optional<std::string> PSEditableListController::tableViewTitleForDeleteConfirmationButton(ui::UITableView&,
                                                                                               ui::NSIndexPath path) {
  auto specifier = specifierAtIndexPath(path);
  return specifier ? deleteConfirmationTitleForSpecifier(*specifier) : std::nullopt;
}

bool PSEditableListController::tableViewShouldIndentWhileEditingRowAtIndexPath(ui::UITableView&,
                                                                               ui::NSIndexPath path) {
  auto specifier = specifierAtIndexPath(path);
  return specifier ? shouldIndentWhileEditingSpecifier(*specifier) : false;
}

bool PSEditableListController::tableViewCanMoveRowAtIndexPath(ui::UITableView&, ui::NSIndexPath path) {
  auto specifier = specifierAtIndexPath(path);
  return editable_ && specifier && canMoveSpecifier(*specifier);
}

void PSEditableListController::tableViewMoveRowAtIndexPath(ui::UITableView&, ui::NSIndexPath from,
                                                           ui::NSIndexPath proposed) {
  // This shared pointer keeps the row alive between the erase and the insert below.
  auto moved = specifierAtIndexPath(from);
  if (!moved) return;
  ui::NSIndexPath to = targetIndexPathForMove(from, proposed);
  PSSpecifierArray& rows = mutableSpecifiers();
  // The index path counts rows within a section, while the array is flat and holds group rows too,
  // so the row's flat position is looked up separately.
  auto fromIndex = indexOfSpecifier(*moved);
  if (!fromIndex) return;
  // The row goes out before the target is worked out, because the destination path counts rows as
  // they stand without it. With G0, A, B, G1, C, moving A to section 0, row 1 leaves G0, B, G1, C.
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*fromIndex));
  // The destination counted in the list without the moved row: a row's place, or the end
  // of its section when it lands after the last row.
  std::size_t target = rows.size();
  // Negative parts would turn into huge values in the casts to size_t; such a path keeps the
  // default target, the end of the list.
  if (to.section >= 0 && to.row >= 0) {
    PSSpecifierIndex index(rows);
    const auto section = static_cast<std::size_t>(to.section);
    const auto row = static_cast<std::size_t>(to.row);
    if (auto at = index.indexForIndexPath({section, row})) {
      target = *at;
    } else if (section + 1 < index.numberOfSections()) {
      // No row stands at the destination, so the moved row goes just before the next section's
      // group row. In the example above, section 0, row 1 is past B, G1 is at flat index 2, and
      // the result is G0, B, A, G1, C. In the last section the default target, the end, already
      // fits.
      if (auto group = index.groupSpecifier(section + 1)) target = *settings::indexOfSpecifier(rows, *group);
    }
  }
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(target), moved);
  didMoveSpecifier(moved, from, to);
}

// PSSetupController

PSSetupController::PSSetupController(std::shared_ptr<ui::UIViewController> root)
    : ui::UINavigationController(std::move(root)) {}

void PSSetupController::setRootPage(std::shared_ptr<ui::UIViewController> page) {
  // Replaces the whole stack, so pages pushed over the old root page go with it.
  setViewControllers({std::move(page)}, false);
  passOn();
}

void PSSetupController::setParentController(std::weak_ptr<ui::UIViewController> parent) {
  parent_ = std::move(parent);
  passOn();
}

void PSSetupController::setRootController(std::weak_ptr<ui::UIViewController> root) {
  root_ = std::move(root);
  passOn();
}

void PSSetupController::setSpecifier(std::shared_ptr<PSSpecifier> specifier) {
  specifier_ = std::move(specifier);
  passOn();
}

// Runs after each setter, so the page and the three values may arrive in any order. A root page
// given to the constructor receives them at the next setter call. Pages that are not a
// PSController are left alone.
void PSSetupController::passOn() {
  if (viewControllers().empty()) return;
  auto list = std::dynamic_pointer_cast<PSController>(viewControllers().front());
  if (!list) return;
  list->setParentController(parent_);
  list->setRootController(root_);
  // A null row is not handed on, while the parent and root are passed even when empty.
  if (specifier_) list->setSpecifier(specifier_);
}

void PSSetupController::dismissAnimated(bool animated, std::function<void()> completion) {
  dismissViewControllerAnimated(animated, std::move(completion));
}

// PSAppListController

std::shared_ptr<bundle::Bundle> PSAppListController::bundle() {
  if (!specifier()) return nullptr;
  const std::string* path = specifier()->property(PSBundlePathKey).asString();
  return path ? bundle::Bundle::bundleWithPath(*path) : nullptr;
}

PSSpecifierArray PSAppListController::loadSpecifiers() {
  // Custom rows come first and are returned on their own when the bundle or its property list
  // cannot be loaded.
  PSSpecifierArray rows = customSpecifiers();
  auto settingsBundle = bundle();
  if (!settingsBundle) return rows;
  // The row is used without a check because the default bundle() answers null when there is none.
  // An override of bundle() that can answer without a row would break this.
  const std::string* name = specifier()->property(PSPlistNameKey).asString();
  auto self = std::dynamic_pointer_cast<PSSpecifierTarget>(shared_from_this());
  auto loaded = loadSpecifiersFromPlistName(name ? *name : "Root", self, *settingsBundle);
  if (!loaded) return rows;
  // A title set earlier wins over the one in the property list.
  if (!loaded->title.empty() && title().empty()) setTitle(loaded->title);
  for (auto& row : loaded->specifiers) {
    // A child page of the app's settings reads from the same bundle.
    if (row->cellType() == PSLinkCell && !row->hasProperty(PSBundlePathKey) && row->hasProperty(PSPlistNameKey)) {
      // Only link rows that name a property list and carry no bundle path of their own are filled
      // in. A link row with plistName "Advanced" thus opens a child that loads "Advanced" from
      // this bundle.
      row->setProperty(PSBundlePathKey, settingsBundle->bundlePath());
    }
    rows.push_back(row);
  }
  return rows;
}

std::shared_ptr<ui::UIViewController> PSAppListController::controllerForSpecifier(
    const std::shared_ptr<PSSpecifier>& specifier) {
  // A link row that names its own detail class goes to the base class, even if it also names a
  // property list.
  if (specifier && specifier->cellType() == PSLinkCell && specifier->detailControllerClass().empty() &&
      specifier->hasProperty(PSPlistNameKey)) {
    specifier->setProperty(PSDetailPageKey, true);
    auto child = std::make_shared<PSAppListController>();
    child->setParentController(std::static_pointer_cast<ui::UIViewController>(shared_from_this()));
    child->setRootController(rootController());
    // The child finds its property list name and bundle path through this row, so it needs the row
    // before it loads its specifiers.
    child->setSpecifier(specifier);
    return child;
  }
  return PSListController::controllerForSpecifier(specifier);
}

}  // namespace platform::settings
