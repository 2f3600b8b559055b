/*
 * Keeps a flat array of rows in step with a table view: the array is filled on first demand, and
 * sections and index paths are worked out from it afresh whenever they are needed. Edits change
 * the array first and then tell the table, with row animations when no group row is involved and a
 * full reload otherwise. The table calls back for counts, cells, titles and heights, and a tap
 * leads to a pushed page, a sheet, a radio choice or a button action. Custom header and footer
 * views sit in a cache that has to be emptied when their groups are rebuilt. Methods that hand the
 * list out as observer, delegate or parent use shared_from_this(), so the list must already be
 * owned by a shared_ptr when they run.
 */
#include "platform/settings/list/PSListController.h"

#include "platform/settings/list/PSBundleControllers.h"

#include <algorithm>

#include "platform/bundle/Bundle.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/settings/list/DevicePIN.h"

namespace platform::settings {
namespace {

// The table's index path takes the row first and the section second, the reverse of PSIndexPath's
// initialiser order in fromTable().
ui::NSIndexPath toTable(PSIndexPath path) {
  return ui::NSIndexPath::indexPathForRow(static_cast<long>(path.row), static_cast<long>(path.section));
}

// Negative parts are turned away before the cast, because -1 as a std::size_t would become the
// largest index there is. A caller gets nullopt and treats the path as naming no row.
std::optional<PSIndexPath> fromTable(ui::NSIndexPath path) {
  if (path.section < 0 || path.row < 0) return std::nullopt;
  return PSIndexPath{static_cast<std::size_t>(path.section), static_cast<std::size_t>(path.row)};
}

ui::UITableViewRowAnimation animationFor(bool animated) {
  return animated ? ui::UITableViewRowAnimation::Fade : ui::UITableViewRowAnimation::None;
}

}  // namespace

PSListController::PSListController() = default;

// The flag, not an empty array, tells whether loading has happened, so a list that really has no
// rows is not loaded again on each call. loaded_ is set only after loadSpecifiers() returns; an
// override that calls specifiers() would therefore recurse without end. The returned reference is
// to the live array, so copy it before making changes that must be compared with the old rows.
const PSSpecifierArray& PSListController::specifiers() {
  if (!loaded_) {
    specifiers_ = loadSpecifiers();
    loaded_ = true;
  }
  return specifiers_;
}

PSSpecifierArray PSListController::loadSpecifiers() {
  return dataSource_ ? dataSource_->specifiers() : PSSpecifierArray{};
}

// Rows set here count as loaded, so loadSpecifiers() is not asked for them. They last until
// reloadSpecifiers(), which drops them and has the rows built anew; with the default
// shouldReloadSpecifiersOnResume() that also happens in willBecomeActive().
void PSListController::setSpecifiers(PSSpecifierArray specifiers) {
  specifiers_ = std::move(specifiers);
  loaded_ = true;
  if (table_) table_->reloadData();
}

// Only forgets the rows; they are built again when something next calls specifiers(), such as the
// table asking for its section count. Rows inserted or removed by hand are lost unless
// loadSpecifiers() yields them too.
void PSListController::reloadSpecifiers() {
  loaded_ = false;
  // The cached views are keyed by the address of their group row. They go together with the rows,
  // or a new group that happened to get an old address would be shown with the old group's view.
  sectionViews_.clear();
  specifiers_.clear();
  if (table_) table_->reloadData();
}

// A row without an index path is either a group or not in this list. Both go to reloadSectionOf(),
// which does nothing when it finds no section, so a row from elsewhere is harmless. Before the
// table exists there is nothing to refresh, as cells read their rows when they are made.
void PSListController::reloadSpecifier(const std::shared_ptr<PSSpecifier>& specifier, bool animated) {
  if (!specifier || !table_) return;
  auto path = indexPathForSpecifier(*specifier);
  if (!path) {
    // A group is its section: its header, its footer and which of its rows is ticked.
    reloadSectionOf(*specifier, animated);
    return;
  }
  table_->reloadRowsAtIndexPaths({*path}, animationFor(animated));
  refreshVisibleCell(specifier);
}

void PSListController::reloadSpecifierID(std::string_view identifier, bool animated) {
  reloadSpecifier(specifierForID(identifier), animated);
}

std::shared_ptr<PSSpecifier> PSListController::specifierForID(std::string_view identifier) {
  return settings::specifierForID(specifiers(), identifier);
}

std::optional<std::size_t> PSListController::indexOfSpecifier(const PSSpecifier& specifier) {
  return settings::indexOfSpecifier(specifiers(), specifier);
}

std::optional<std::size_t> PSListController::indexOfSpecifierID(std::string_view identifier) {
  return settings::indexOfSpecifierID(specifiers(), identifier);
}

std::optional<ui::NSIndexPath> PSListController::indexPathForSpecifier(const PSSpecifier& specifier) {
  auto path = PSSpecifierIndex(specifiers()).indexPathForSpecifier(specifier);
  if (!path) return std::nullopt;
  return toTable(*path);
}

std::shared_ptr<PSSpecifier> PSListController::specifierAtIndexPath(ui::NSIndexPath path) {
  auto p = fromTable(path);
  return p ? PSSpecifierIndex(specifiers()).specifierAt(*p) : nullptr;
}

// An index past the end appends: 9 in a list of four rows becomes 4. A null row is ignored.
void PSListController::insertSpecifierAtIndex(const std::shared_ptr<PSSpecifier>& specifier, std::size_t index,
                                              bool animated) {
  if (!specifier) return;
  // The rows must be loaded before the insert. With loaded_ still false, the next specifiers()
  // call would replace the whole array and the new row would vanish.
  specifiers();
  index = std::min(index, specifiers_.size());
  specifiers_.insert(specifiers_.begin() + static_cast<std::ptrdiff_t>(index), specifier);
  if (!table_) return;
  // A group row changes the sections: the table reloads instead of animating rows.
  if (specifier->isGroup()) {
    table_->reloadData();
    return;
  }
  // Looked up after the insert, so the path names the row's place in the new layout, which is what
  // the table expects for an insertion.
  if (auto path = indexPathForSpecifier(*specifier)) {
    table_->insertRowsAtIndexPaths({*path}, animationFor(animated));
  } else {
    table_->reloadData();
  }
}

// A null or unknown neighbour puts the row at the end. With the neighbour at index 2 the new row
// goes in at 3.
void PSListController::insertSpecifierAfterSpecifier(const std::shared_ptr<PSSpecifier>& specifier,
                                                     const std::shared_ptr<PSSpecifier>& after, bool animated) {
  auto index = after ? indexOfSpecifier(*after) : std::nullopt;
  insertSpecifierAtIndex(specifier, index ? *index + 1 : specifiers().size(), animated);
}

void PSListController::addSpecifier(const std::shared_ptr<PSSpecifier>& specifier, bool animated) {
  insertSpecifierAtIndex(specifier, specifiers().size(), animated);
}

void PSListController::removeSpecifier(const std::shared_ptr<PSSpecifier>& specifier, bool animated) {
  if (!specifier) return;
  auto index = indexOfSpecifier(*specifier);
  if (!index) return;
  // The path has to be taken before the erase, since a deletion is named by where the row stood in
  // the old layout and the row cannot be found afterwards. A group gets no path on purpose: its
  // own rows stay in the list, the sections shift, and the table is reloaded.
  auto path = specifier->isGroup() ? std::nullopt : indexPathForSpecifier(*specifier);
  specifiers_.erase(specifiers_.begin() + static_cast<std::ptrdiff_t>(*index));
  if (!table_) return;
  if (path) {
    table_->deleteRowsAtIndexPaths({*path}, animationFor(animated));
  } else {
    table_->reloadData();
  }
}

void PSListController::removeSpecifierID(std::string_view identifier, bool animated) {
  removeSpecifier(specifierForID(identifier), animated);
}

// The common end of the bulk edits: it takes the complete new array and works out by pointer
// comparison which rows left and which came. A row found in both arrays counts as unchanged. Each
// lookup is a linear search, so the cost grows with the product of the two lengths.
void PSListController::applyRows(PSSpecifierArray rows, bool animated) {
  // mutableSpecifiers() loads the rows if need be, and the move leaves the old ones in before,
  // where they are still needed to name the deletions.
  PSSpecifierArray before = std::move(mutableSpecifiers());
  specifiers_ = std::move(rows);
  if (!table_) return;
  auto contains = [](const PSSpecifierArray& list, const std::shared_ptr<PSSpecifier>& row) {
    return std::find(list.begin(), list.end(), row) != list.end();
  };
  std::vector<ui::NSIndexPath> removed, inserted;
  bool groupsChanged = false;
  // Two indexes are needed because a batch update names deletions by the old layout and insertions
  // by the new one. Going from [G, a, b] to [G, b, c] deletes row 0, where a stood, and inserts at
  // row 1, where c now stands.
  PSSpecifierIndex oldIndex(before), newIndex(specifiers_);
  for (const auto& row : before) {
    if (contains(specifiers_, row)) continue;
    if (row->isGroup()) groupsChanged = true;
    else if (auto path = oldIndex.indexPathForSpecifier(*row)) removed.push_back(toTable(*path));
  }
  for (const auto& row : specifiers_) {
    if (contains(before, row)) continue;
    if (row->isGroup()) groupsChanged = true;
    else if (auto path = newIndex.indexPathForSpecifier(*row)) inserted.push_back(toTable(*path));
  }
  // One group coming or going renumbers the sections, so the collected row paths are dropped and
  // the table is reloaded as a whole.
  if (groupsChanged) {
    table_->reloadData();
    return;
  }
  table_->performBatchUpdates([&] {
    if (!removed.empty()) table_->deleteRowsAtIndexPaths(removed, animationFor(animated));
    if (!inserted.empty()) table_->insertRowsAtIndexPaths(inserted, animationFor(animated));
  });
}

void PSListController::insertContiguousSpecifiers(const PSSpecifierArray& specifiers, std::size_t index,
                                                  bool animated) {
  // A copy, because applyRows() compares the new rows with the ones still held in specifiers_.
  PSSpecifierArray rows = this->specifiers();
  index = std::min(index, rows.size());
  PSSpecifierArray added;
  for (const auto& row : specifiers) {
    // Null rows and rows already in the list are left out. An existing row thus stays where it is
    // instead of being moved or shown twice.
    if (row && std::find(rows.begin(), rows.end(), row) == rows.end()) added.push_back(row);
  }
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(index), added.begin(), added.end());
  applyRows(std::move(rows), animated);
}

void PSListController::insertContiguousSpecifiersAfterSpecifier(const PSSpecifierArray& specifiers,
                                                                const std::shared_ptr<PSSpecifier>& after,
                                                                bool animated) {
  auto index = after ? indexOfSpecifier(*after) : std::nullopt;
  insertContiguousSpecifiers(specifiers, index ? *index + 1 : this->specifiers().size(), animated);
}

void PSListController::insertContiguousSpecifiersAtEndOfGroup(const PSSpecifierArray& specifiers,
                                                              const std::shared_ptr<PSSpecifier>& group,
                                                              bool animated) {
  // Starts from the list's end and moves to the group's end if the group is found. In [G1, a, b,
  // G2, c] with G1, the scan begins at 1 and stops at 3, so the new rows land between b and G2. A
  // group with no rows gives the place right after the group row itself.
  const PSSpecifierArray& rows = this->specifiers();
  std::size_t index = rows.size();
  if (auto start = group ? indexOfSpecifier(*group) : std::nullopt) {
    index = *start + 1;
    while (index < rows.size() && !rows[index]->isGroup()) ++index;
  }
  insertContiguousSpecifiers(specifiers, index, animated);
}

// Works on a copy and by pointer, so an equal-looking row made separately does not match. Group
// rows may be among those removed, which makes applyRows() reload the table.
void PSListController::removeContiguousSpecifiers(const PSSpecifierArray& specifiers, bool animated) {
  PSSpecifierArray rows = this->specifiers();
  std::erase_if(rows, [&](const auto& row) {
    return std::find(specifiers.begin(), specifiers.end(), row) != specifiers.end();
  });
  applyRows(std::move(rows), animated);
}

void PSListController::replaceContiguousSpecifiers(const PSSpecifierArray& old, const PSSpecifierArray& replacement,
                                                   bool animated) {
  PSSpecifierArray rows = this->specifiers();
  // The lowest place of any old row that is in the list, whatever order old names them in. If none
  // is found, the replacement goes to the end.
  std::optional<std::size_t> first;
  for (const auto& row : old) {
    auto at = std::find(rows.begin(), rows.end(), row);
    if (at == rows.end()) continue;
    auto index = static_cast<std::size_t>(at - rows.begin());
    if (!first || index < *first) first = index;
  }
  std::erase_if(rows, [&](const auto& row) { return std::find(old.begin(), old.end(), row) != old.end(); });
  // No removed row stood before the lowest one, so that index still fits after the erase. In [G,
  // a, b, c] with b and c replaced, it is 2, and the shortened list [G, a] has size 2, so the new
  // rows follow a.
  std::size_t index = first ? std::min(*first, rows.size()) : rows.size();
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(index), replacement.begin(), replacement.end());
  applyRows(std::move(rows), animated);
}

// Without a table the block still runs, since the row array must change either way. The inner
// lambda captures updates by reference and so relies on being run before performBatchUpdates()
// returns.
void PSListController::performSpecifierUpdates(const std::function<void()>& updates) {
  if (!table_) {
    if (updates) updates();
    return;
  }
  table_->performBatchUpdates([&] {
    if (updates) updates();
  });
}

double PSListController::verticalContentOffset() const { return table_ ? table_->contentOffset().y : 0; }

// An offset and a named row exclude each other: each setter clears the other's wish, so the latest
// call wins. While the list is not visible the wish is kept for viewDidAppear().
void PSListController::setDesiredVerticalContentOffset(double offset) {
  desiredOffset_ = offset;
  desiredItem_.reset();
  if (isVisible()) applyDesiredOffset();
}

void PSListController::setDesiredVerticalContentOffsetItemNamed(const std::string& name) {
  desiredItem_ = name;
  desiredOffset_.reset();
  if (isVisible()) applyDesiredOffset();
}

void PSListController::viewDidAppear(bool animated) {
  ui::UIViewController::viewDidAppear(animated);
  // The scroll position is settled before a text field is picked below, because which cells are
  // visible depends on it.
  applyDesiredOffset();
  if (shouldSelectResponderOnAppearance() && table_) {
    // Cells exist only once the table is laid out; without this, visibleCells() might not yet
    // reflect the rows at the new position. Only the first text cell found takes the keyboard.
    table_->layoutIfNeeded();
    for (auto& visible : table_->visibleCells()) {
      if (auto* text = dynamic_cast<PSEditableTableCell*>(visible.get())) {
        text->textField().becomeFirstResponder();
        break;
      }
    }
  }
}

// Unlike a desired row, a request for a row that is not found, or made before the table exists, is
// dropped and not remembered.
void PSListController::scrollToSpecifierWithID(std::string_view identifier, bool animated) {
  auto row = specifierForID(identifier);
  auto path = row ? indexPathForSpecifier(*row) : std::nullopt;
  if (!path || !table_) return;
  table_->layoutIfNeeded();
  table_->scrollToRowAtIndexPath(*path, ui::UITableViewScrollPosition::Top, animated);
}

namespace {
// One rule for the whole process, held in a function-local static so that it is constructed on
// first use. An empty function means no rule.
PSListController::ContentInsetRule& contentInsetRule() {
  static PSListController::ContentInsetRule rule;
  return rule;
}
}  // namespace

// Replaces any earlier rule; passing an empty function gives the lists their own behaviour back.
void PSListController::setContentInsetRule(ContentInsetRule rule) { contentInsetRule() = std::move(rule); }

void PSListController::setContentInset(double bottom) {
  // The rule fully replaces the code below, even when there is no table yet. It must not call
  // setContentInset() on a list that uses this implementation, as that would run the rule again
  // without end.
  if (auto& rule = contentInsetRule()) {
    rule(*this, bottom);
    return;
  }
  if (!table_) return;
  // Read, changed and written back, so the other three edges keep their values. The scroll
  // indicators get the same bottom inset.
  ui::UIEdgeInsets inset = table_->contentInset();
  inset.bottom = bottom;
  table_->setContentInset(inset);
  table_->scrollIndicatorInsets.bottom = bottom;
}

// A row that is null or of another kind is ignored.
void PSListController::showConfirmationViewForSpecifier(const std::shared_ptr<PSSpecifier>& specifier) {
  if (auto* confirmation = dynamic_cast<PSConfirmationSpecifier*>(specifier.get())) showConfirmation(*confirmation);
}

// Each wish is used once and then cleared, so later appearances leave the user's own scrolling
// alone. With no table the wish is kept. A named row that cannot be found is forgotten, not tried
// again later.
void PSListController::applyDesiredOffset() {
  if (!table_) return;
  if (desiredOffset_) {
    // Laid out first so that the offset is applied to a table that already knows its rows and
    // their heights.
    table_->layoutIfNeeded();
    table_->setContentOffset({table_->contentOffset().x, *desiredOffset_}, false);
    desiredOffset_.reset();
  } else if (desiredItem_) {
    auto row = specifierForID(*desiredItem_);
    desiredItem_.reset();
    if (!row) return;
    if (auto path = indexPathForSpecifier(*row)) {
      table_->layoutIfNeeded();
      table_->scrollToRowAtIndexPath(*path, ui::UITableViewScrollPosition::Top, false);
    }
  }
}

// A null controller is ignored, which lets a tap pass on the result of controllerForSpecifier()
// unchecked when a row leads nowhere.
void PSListController::showController(std::shared_ptr<ui::UIViewController> controller, bool animate) {
  if (!controller) return;
  if (ui::UINavigationController* navigation = navigationController()) {
    navigation->pushViewController(std::move(controller), animate);
  } else {
    presentViewController(std::move(controller), animate);
  }
}

// Sources are tried in a fixed order, each only if the one before gave nothing: the detail class,
// the built-in choice page for a link list with values, then the principal class of the row's
// bundle. So a link list with its own detail class gets that page and not the built-in one. The
// result is null when all three fail.
std::shared_ptr<ui::UIViewController> PSListController::controllerForSpecifier(
    const std::shared_ptr<PSSpecifier>& specifier) {
  if (!specifier) return nullptr;
  std::shared_ptr<ui::UIViewController> controller;
  const std::string& detail = specifier->detailControllerClass();
  if (!detail.empty()) {
    controller = bundle::ClassRegistry::shared().create<ui::UIViewController>(detail);
  }
  if (!controller && specifier->cellType() == PSLinkListCell && !specifier->values().empty()) {
    controller = std::make_shared<PSListItemsController>();
  }
  if (!controller) {
    if (auto bundle = PSBundleForSpecifier(*specifier)) {
      if (const bundle::Factory* principal = bundle->principalClass()) {
        controller = principal->create<ui::UIViewController>();
      }
    }
  }
  // Pages that follow the controller protocol but are not lists are set up here. Lists follow the
  // same protocol and are left to the next block, which may also give them a data source.
  if (auto page = std::dynamic_pointer_cast<PSController>(controller);
      page && !std::dynamic_pointer_cast<PSListController>(controller)) {
    page->setParentController(std::static_pointer_cast<ui::UIViewController>(shared_from_this()));
    page->setRootController(rootController());
    page->setSpecifier(specifier);
  }
  if (auto list = std::dynamic_pointer_cast<PSListController>(controller)) {
    list->setParentController(std::static_pointer_cast<ui::UIViewController>(shared_from_this()));
    auto root = rootController();
    list->setRootController(root ? root : std::shared_ptr<ui::UIViewController>());
    // The row must be set before the data source: setDataSource() registers the page as observer
    // with its current row and then reloads.
    list->setSpecifier(specifier);
    if (const std::string* source = specifier->property(PSDataSourceClassKey).asString()) {
      list->setDataSource(PSSpecifierDataSource::sharedInstanceForClassName(*source));
    }
  }
  return controller;
}

// Resuming drops the rows so that they are rebuilt from current state. A subclass whose rows must
// outlive a suspension overrides shouldReloadSpecifiersOnResume().
void PSListController::willBecomeActive() {
  if (shouldReloadSpecifiersOnResume()) reloadSpecifiers();
}

// The old source is left before the new one is joined, so the list does not go on hearing from a
// source it no longer shows. Null detaches the list, and the reload happens in that case too. A
// subclass that overrides loadSpecifiers() shows the source's rows only if its override asks for
// them.
void PSListController::setDataSource(std::shared_ptr<PSSpecifierDataSource> source) {
  if (dataSource_) dataSource_->removeObserver(*this);
  dataSource_ = std::move(source);
  if (dataSource_) {
    auto self = std::dynamic_pointer_cast<PSListController>(shared_from_this());
    dataSource_->addObserver(self, specifier_);
  }
  reloadSpecifiers();
}

std::shared_ptr<ui::UITableView> PSListController::makeTableView() {
  std::string name = tableViewClass();
  // The plain class name skips the registry, as does the fallback for a class that cannot be made;
  // both end in the grouped table.
  if (name != "UITableView") {
    if (auto table = bundle::ClassRegistry::shared().create<ui::UITableView>(name)) return table;
  }
  return std::make_shared<ui::UITableView>(ui::CGRect{}, ui::UITableViewStyle::Grouped);
}

void PSListController::startNavigationBarSpinnerWithIdentifier(const std::string& identifier) {
  // Read before the insert, since only the start that finds the set empty may swap the bar item. A
  // later one would store the spinner itself as the item to bring back. Starting the same
  // identifier twice counts once, so one stop ends it.
  bool first = spinnerIDs_.empty();
  if (!spinnerIDs_.insert(identifier).second || !first) return;
  ui::UINavigationItem& item = navigationItem();
  itemUnderSpinner_ = item.rightBarButtonItem();
  auto spinner = std::make_shared<PSBarButtonSpinnerView>();
  spinner->setAccessibilityIdentifier("navigationBarSpinner");
  item.setRightBarButtonItem(std::make_shared<ui::UIBarButtonItem>(spinner));
}

void PSListController::stopNavigationBarSpinnerWithIdentifier(const std::string& identifier) {
  // With "a" and "b" running, stopping "a" changes nothing and stopping "b" restores the item. An
  // identifier that was never started leaves here too; otherwise a stray stop with no spinner up
  // would replace the bar's item with an empty one.
  if (!spinnerIDs_.erase(identifier) || !spinnerIDs_.empty()) return;
  navigationItem().setRightBarButtonItem(std::move(itemUnderSpinner_));
  itemUnderSpinner_.reset();
}

void PSListController::loadView() {
  table_ = makeTableView();
  auto self = std::dynamic_pointer_cast<PSListController>(shared_from_this());
  // The list owns the table, so the table is given weak references back; strong ones would keep
  // both alive for ever.
  table_->setDataSource(std::weak_ptr<ui::UITableViewDataSource>(self));
  table_->setDelegate(std::weak_ptr<ui::UITableViewDelegate>(self));
  table_->setAutoresizingMask(ui::UIViewAutoresizingFlexibleWidth | ui::UIViewAutoresizingFlexibleHeight);
  setView(table_);
}

// The index is built from the current rows on each call, here and in the other callbacks, so there
// is no stored layout to keep in step with edits.
long PSListController::numberOfSectionsInTableView(ui::UITableView&) {
  return static_cast<long>(PSSpecifierIndex(specifiers()).numberOfSections());
}

long PSListController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  if (section < 0) return 0;
  return static_cast<long>(PSSpecifierIndex(specifiers()).numberOfRows(static_cast<std::size_t>(section)));
}

std::shared_ptr<ui::UITableViewCell> PSListController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                      ui::NSIndexPath path) {
  auto specifier = specifierAtIndexPath(path);
  // A path that names no row still gets a plain cell, so the table always has something to show.
  if (!specifier) return std::make_shared<ui::UITableViewCell>();
  std::string className = PSTableCell::cellClassNameForSpecifier(*specifier);
  // The identifier joins class and cell type, so a cell is reused only for rows of the same make.
  // Should the dequeued cell not be a PSTableCell, the cast gives null and a fresh one is made.
  std::string reuse = PSTableCell::reuseIdentifierForClassAndType(className, specifier->cellType());
  std::shared_ptr<PSTableCell> cell = std::dynamic_pointer_cast<PSTableCell>(table.dequeueReusableCellWithIdentifier(reuse));
  if (!cell) cell = PSTableCell::cellForSpecifier(specifier, reuse);
  if (cell->canBeChecked() || specifier->cellType() == PSListItemCell) {
    PSSpecifierIndex index(specifiers());
    auto group = index.groupOf(*specifier);
    // The mark is set in both directions, because a reused cell may still carry the tick of the
    // row it showed before. Outside a radio group it is cleared.
    bool checked = false;
    if (group && group->property(PSIsRadioGroupKey).boolValue()) {
      checked = PSCheckedRadioItem(specifiers(), *group) == specifier;
    }
    cell->setChecked(checked);
  }
  cell->refreshCellContentsWithSpecifier(specifier);
  if (auto* text = dynamic_cast<PSEditableTableCell*>(cell.get())) {
    // Held weakly because the list owns the table, the table its cells, and the cell this handler;
    // a strong reference would close the circle.
    std::weak_ptr<PSListController> weak = std::dynamic_pointer_cast<PSListController>(shared_from_this());
    text->onReturn = [weak](PSEditableTableCell& returned) {
      // Locked before editing ends: the row's setter runs then and might let go of the list, which
      // has to last until the handler is done.
      auto self = weak.lock();
      auto row = returned.specifier();
      // Ending editing hands the text to the row's setter before anything moves.
      returned.textField().resignFirstResponder();
      // Checked only after editing has ended, so the typed text reaches the setter even if the
      // list is already gone.
      if (!self) return;
      if (row && row->property(PSEditableTableCellTextFieldShouldPopOnReturn).boolValue()) {
        if (auto* navigation = self->navigationController()) navigation->popViewControllerAnimated(true);
        return;
      }
      self->returnPressedAtEnd();
    };
  }
  return cell;
}

// An empty name gives no title at all, not an empty one. The footer below follows the same rule
// for its text.
std::optional<std::string> PSListController::tableViewTitleForHeaderInSection(ui::UITableView&, long section) {
  if (section < 0) return std::nullopt;
  auto group = PSSpecifierIndex(specifiers()).groupSpecifier(static_cast<std::size_t>(section));
  if (!group || group->name().empty()) return std::nullopt;
  return group->name();
}

std::optional<std::string> PSListController::tableViewTitleForFooterInSection(ui::UITableView&, long section) {
  if (section < 0) return std::nullopt;
  auto group = PSSpecifierIndex(specifiers()).groupSpecifier(static_cast<std::size_t>(section));
  const std::string* footer = group ? group->property(PSFooterTextGroupKey).asString() : nullptr;
  if (!footer || footer->empty()) return std::nullopt;
  return *footer;
}

// Only a row with a numeric height property gives a height here; for the rest there is no value.
std::optional<double> PSListController::tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath path) {
  auto specifier = specifierAtIndexPath(path);
  if (!specifier) return std::nullopt;
  return specifier->property(PSTableCellHeightKey).asDouble();
}

bool PSListController::tableViewShouldHighlightRowAtIndexPath(ui::UITableView&, ui::NSIndexPath path) {
  auto specifier = specifierAtIndexPath(path);
  if (!specifier || !specifier->isEnabled()) return false;
  // Only kinds that do something on a tap are listed. tableViewWillSelectRowAtIndexPath() asks
  // this method too, so a new tappable kind needs a case both here and in
  // tableViewDidSelectRowAtIndexPath().
  switch (specifier->cellType()) {
    case PSLinkCell:
    case PSLinkListCell:
    case PSListItemCell:
    case PSButtonCell:
      return true;
    default:
      return false;
  }
}

std::optional<ui::NSIndexPath> PSListController::tableViewWillSelectRowAtIndexPath(ui::UITableView& table,
                                                                                   ui::NSIndexPath path) {
  if (!tableViewShouldHighlightRowAtIndexPath(table, path)) return std::nullopt;
  return path;
}

void PSListController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  // Fetched before the deselection, and the shared pointer keeps the row alive even if its action
  // rebuilds the list.
  auto specifier = specifierAtIndexPath(path);
  table.deselectRowAtIndexPath(path, true);
  if (!specifier || !specifier->isEnabled()) return;
  // Tested ahead of the cell type, so a link or button row with this property opens the PIN sheet
  // and its usual action is not run.
  if (specifier->hasProperty(PSSetupCustomClassKey)) {
    showPINSheetForSpecifier(specifier);
    return;
  }
  switch (specifier->cellType()) {
    case PSLinkCell:
    case PSLinkListCell:
      showController(controllerForSpecifier(specifier), true);
      break;
    case PSListItemCell:
      selectListItem(*specifier);
      break;
    case PSButtonCell:
      // A confirmation row is an ordinary button by cell type and is told apart by its class. Its
      // action waits for the user's answer.
      if (auto* confirmation = dynamic_cast<PSConfirmationSpecifier*>(specifier.get())) {
        showConfirmation(*confirmation);
      } else {
        specifier->performButtonAction();
      }
      break;
    default:
      break;
  }
}

void PSListController::showPINSheetForSpecifier(const std::shared_ptr<PSSpecifier>& specifier) {
  // Null when this list's class is not such a delegate; the sheet is then made without one.
  auto delegate = std::dynamic_pointer_cast<DevicePINControllerDelegate>(shared_from_this());
  auto sheet = PSMakePINSheet(specifier, delegate);
  sheet->setParentController(std::static_pointer_cast<ui::UIViewController>(shared_from_this()));
  sheet->setRootController(rootController());
  // The navigation controller presents the sheet when there is one, otherwise the list does it.
  ui::UIViewController* presenter = navigationController();
  (presenter ? presenter : this)->presentViewController(sheet, true);
}

void PSListController::selectListItem(PSSpecifier& item) {
  // The choice is recorded before any cell is redrawn, as the redraw asks PSCheckedRadioItem()
  // which row has the tick.
  auto previous = PSSelectRadioItem(specifiers(), item);
  // The whole group follows the choice: a pane may have moved the mark already (then no
  // previous row is known here, yet another row may still show its tick), and the footer
  // often tells what the choice does.
  if (auto group = PSSpecifierIndex(specifiers()).groupOf(item); group && group->property(PSIsRadioGroupKey).boolValue()) {
    reloadSectionOf(*group, false);
    return;
  }
  // Without a radio group only two cells can need redrawing: that of the row returned as previous,
  // if any, and the tapped one.
  if (previous) refreshVisibleCell(previous);
  refreshVisibleCell(item.shared_from_this());
}

void PSListController::reloadSectionOf(const PSSpecifier& group, bool animated) {
  if (!table_) return;
  auto section = PSSpecifierIndex(specifiers()).sectionForGroup(group);
  if (!section) return;
  // A custom header or footer view shows what its group held when it was made.
  sectionViews_.erase({&group, true});
  sectionViews_.erase({&group, false});
  // The cache entries must be gone by now, because the reload asks sectionView() again and it
  // would hand back the old views.
  table_->reloadSections({static_cast<long>(*section)}, animationFor(animated));
  // The rows shown stay shown: whoever looks at them next finds them, not a table to lay out.
  table_->layoutIfNeeded();
}

// Touches only a cell that is on screen. A row without one needs nothing, since
// tableViewCellForRowAtIndexPath() fills its cell when it is next shown.
void PSListController::refreshVisibleCell(const std::shared_ptr<PSSpecifier>& specifier) {
  if (!table_ || !specifier) return;
  auto path = indexPathForSpecifier(*specifier);
  if (!path) return;
  auto cell = std::dynamic_pointer_cast<PSTableCell>(table_->cellForRowAtIndexPath(*path));
  if (!cell) return;
  if (cell->canBeChecked()) {
    auto group = PSSpecifierIndex(specifiers()).groupOf(*specifier);
    // Compared by pointer, so exactly the group's checked row gets the tick; a row outside any
    // group is unticked.
    cell->setChecked(group && PSCheckedRadioItem(specifiers(), *group) == specifier);
  }
  cell->refreshCellContentsWithSpecifier(specifier);
}

// Empty texts become absent ones, so the sheet leaves no blank title or message. The confirming
// button falls back to the row's name: a row "Reset" with no button text asks with a "Reset"
// button.
void PSListController::showConfirmation(PSConfirmationSpecifier& specifier) {
  auto alert = ui::UIAlertController::alertControllerWithTitle(
      specifier.title().empty() ? std::nullopt : std::optional<std::string>(specifier.title()),
      specifier.prompt().empty() ? std::nullopt : std::optional<std::string>(specifier.prompt()),
      ui::UIAlertControllerStyle::ActionSheet);
  // The sheet can outlast the row, for instance when the list reloads beneath it. The weak
  // reference makes a late confirmation do nothing in that case.
  std::weak_ptr<PSSpecifier> row = std::static_pointer_cast<PSSpecifier>(specifier.shared_from_this());
  alert->addAction(ui::UIAlertAction::actionWithTitle(
      specifier.okButton().empty() ? specifier.name() : specifier.okButton(),
      specifier.isDestructive() ? ui::UIAlertActionStyle::Destructive : ui::UIAlertActionStyle::Default,
      [row](ui::UIAlertAction&) {
        if (auto locked = row.lock()) locked->performButtonAction();
      }));
  alert->addAction(ui::UIAlertAction::actionWithTitle(
      specifier.cancelButton().empty() ? "Cancel" : specifier.cancelButton(), ui::UIAlertActionStyle::Cancel));
  presentViewController(alert, true);
}

std::shared_ptr<PSHeaderFooterView> PSListController::customViewForSpecifier(const std::shared_ptr<PSSpecifier>& group,
                                                                           const std::string& className, bool isHeader) {
  // The flag is part of the key because one group may have both a header and a footer view. A
  // cached view is returned without looking at className, so a changed class shows only after the
  // entry is erased, as reloadSectionOf() does.
  auto key = std::make_pair(group.get(), isHeader);
  if (auto it = sectionViews_.find(key); it != sectionViews_.end()) return it->second;
  // Done before the lookup so that the standard view classes can be found by name.
  PSRegisterStandardHeaderFooterViews();
  auto view = bundle::ClassRegistry::shared().create<PSHeaderFooterView>(className, group);
  // A failed creation is not stored, so the name is tried again at the next request.
  if (view) sectionViews_[key] = view;
  return view;
}

// Serves both the view and the height callbacks. Thanks to the cache the height is measured on the
// same view that is shown. A group that names no class gives null, and both callbacks then have
// nothing to offer.
std::shared_ptr<PSHeaderFooterView> PSListController::sectionView(long section, bool isHeader) {
  if (section < 0) return nullptr;
  auto group = PSSpecifierIndex(specifiers()).groupSpecifier(static_cast<std::size_t>(section));
  if (!group) return nullptr;
  const std::string* name = group->property(isHeader ? PSHeaderCellClassGroupKey : PSFooterCellClassGroupKey).asString();
  return name ? customViewForSpecifier(group, *name, isHeader) : nullptr;
}

std::shared_ptr<ui::UIView> PSListController::tableViewViewForHeaderInSection(ui::UITableView&, long section) {
  return sectionView(section, true);
}

std::shared_ptr<ui::UIView> PSListController::tableViewViewForFooterInSection(ui::UITableView&, long section) {
  return sectionView(section, false);
}

std::optional<double> PSListController::tableViewHeightForHeaderInSection(ui::UITableView& table, long section) {
  auto view = sectionView(section, true);
  if (!view) return std::nullopt;
  // Measured at the table's current width, since wrapped text grows taller as the table gets
  // narrower.
  return view->preferredHeightForWidth(table.bounds().size.width);
}

std::optional<double> PSListController::tableViewHeightForFooterInSection(ui::UITableView& table, long section) {
  auto view = sectionView(section, false);
  if (!view) return std::nullopt;
  return view->preferredHeightForWidth(table.bounds().size.width);
}

void PSListController::dataSourceDidReload(PSSpecifierDataSource&) { reloadSpecifiers(); }

// Each row is refreshed by itself with a fade. Null entries and rows not in this list are passed
// over by reloadSpecifier().
void PSListController::dataSourceDidUpdateSpecifiers(PSSpecifierDataSource&, const PSSpecifierArray& specifiers) {
  for (const auto& specifier : specifiers) reloadSpecifier(specifier, true);
}

// Builds one radio group followed by an item per value. The page holds no choice of its own: the
// group's getter and setter forward to the link row, so reading and writing go through that row.
// With no row set the page is empty.
PSSpecifierArray PSListItemsController::loadSpecifiers() {
  PSSpecifierArray rows;
  const auto& row = specifier();
  if (!row) return rows;
  auto group = PSSpecifier::emptyGroupSpecifier();
  group->setProperty(PSIsRadioGroupKey, true);
  // Both closures hold the link row weakly. Once it is gone the getter gives an empty value and
  // the setter does nothing.
  std::weak_ptr<PSSpecifier> weakRow = row;
  group->setGetter([weakRow](const PSSpecifier&) {
    auto locked = weakRow.lock();
    return locked ? locked->performGetter() : Value();
  });
  group->setSetter([weakRow](const Value& value, PSSpecifier&) {
    if (auto locked = weakRow.lock()) locked->performSetter(value);
  });
  rows.push_back(group);
  for (std::size_t i = 0; i < row->values().size(); ++i) {
    // Titles may be fewer than values. With three values and two titles, the third item is titled
    // by the text of its value, and no index runs past the titles.
    std::string title = i < row->titles().size() ? row->titles()[i].stringValue() : row->values()[i].stringValue();
    auto item = std::make_shared<PSSpecifier>(title, PSListItemCell);
    item->setProperty(PSValueKey, row->values()[i]);
    // Identifiers come from the values, not the titles, so a lookup by identifier does not depend
    // on the wording shown.
    item->setIdentifier(row->values()[i].stringValue(title));
    rows.push_back(item);
  }
  return rows;
}

// The name is read before the pointer is moved on, and a null row leaves the title as it was.
// Setting the row does not rebuild rows that are already loaded, so it belongs before the first
// use of the list or ahead of a reloadSpecifiers().
void PSListItemsController::setSpecifier(std::shared_ptr<PSSpecifier> specifier) {
  if (specifier) setTitle(specifier->name());
  PSListController::setSpecifier(std::move(specifier));
}

}  // namespace platform::settings
