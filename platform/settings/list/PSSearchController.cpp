/*
 * Runs a search over settings rows and shows the matches in a table laid over the list. Activation
 * feeds the delegate's rows to the shared search model, puts up the results table and runs the
 * first search; later edits of the field search again through the handler set by install(). The
 * results vector is the single source for the table's rows and for the URL handed to the delegate
 * on selection. The list and the delegate are held weakly, so each use first checks that they
 * still exist.
 */
#include "platform/settings/list/PSSearchController.h"

namespace platform::settings {

PSSearchBar::PSSearchBar() : field_(std::make_shared<ui::UITextField>()) {
  setFrame({0, 0, 320, 44});
  field_->placeholder = "Search";
  field_->borderStyle = ui::UITextBorderStyle::RoundedRect;
  field_->returnKeyType = ui::UIReturnKeyType::Search;
  field_->clearButtonMode = ui::UITextFieldViewMode::WhileEditing;
  field_->autocorrectionType = ui::UITextAutocorrectionType::No;
  field_->setAccessibilityIdentifier("SearchField");
  addSubview(field_);
}

void PSSearchBar::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const ui::CGRect b = bounds();
  // Leaves 8 points at each side and 7 above and below: a 320 by 44 bar gets a 304 by 30 field.
  // The clamp keeps a very small bar from producing a negative size.
  field_->setFrame({8, 7, std::max(0.0, b.size.width - 16), std::max(0.0, b.size.height - 14)});
}

PSSearchController::PSSearchController(std::weak_ptr<PSListController> list,
                                       std::weak_ptr<PSSearchControllerDelegate> delegate)
    : list_(std::move(list)), delegate_(std::move(delegate)), bar_(std::make_shared<PSSearchBar>()) {}

void PSSearchController::install() {
  // The controller owns the bar, which owns the field, which keeps this handler; a strong pointer
  // in it would form a cycle and keep the controller alive. Without a shared owner at this point
  // the weak pointer is empty and the handler does nothing.
  std::weak_ptr<PSSearchController> weak = weak_from_this();
  bar_->searchField().addTarget(
      this,
      [weak](ui::UIControl&) {
        // Text edited while the search is inactive is ignored.
        if (auto self = weak.lock(); self && self->active_) self->updateResults();
      },
      ui::UIControlEventEditingChanged);
  if (auto list = list_.lock()) {
    list->loadViewIfNeeded();
    if (list->table()) list->table()->setTableHeaderView(bar_);
  }
}

void PSSearchController::setSearchBarBackgroundColor(ui::UIColor color) { bar_->setBackgroundColor(color); }

void PSSearchController::setSearchFieldBackgroundColor(ui::UIColor color) {
  bar_->searchField().setBackgroundColor(color);
}

void PSSearchController::setActive(bool active, std::string text, bool) {
  auto list = list_.lock();
  if (active) {
    if (auto delegate = delegate_.lock()) {
      PSSearchModel::shared().addRootSpecifiers(delegate->rootSpecifiersForSearchController(*this));
    }
    bar_->searchField().setText(text);
    // The table is made once and reused by later activations, since deactivating only takes it out
    // of the view.
    if (!resultsTable_) {
      resultsTable_ = std::make_shared<ui::UITableView>();
      resultsTable_->setAccessibilityIdentifier("SearchResults");
      resultsTable_->setDataSource(weak_from_this());
      resultsTable_->setDelegate(weak_from_this());
    }
    // Activating again while active refreshes the rows and the text but does not add the table a
    // second time.
    if (list && !active_) {
      const ui::CGRect b = list->view()->bounds();
      // The table starts below the bar: with a list 600 high and a bar of 44 it sits at 44 and is
      // 556 high.
      resultsTable_->setFrame({0, bar_->frame().size.height, b.size.width,
                               std::max(0.0, b.size.height - bar_->frame().size.height)});
      list->view()->addSubview(resultsTable_);
    }
    active_ = true;
    updateResults();
  } else {
    // Cleared before the field is emptied, so that an editing event raised by the clearing would
    // not start a new search.
    active_ = false;
    bar_->searchField().setText("");
    if (bar_->searchField().isFirstResponder()) bar_->searchField().resignFirstResponder();
    results_.clear();
    if (resultsTable_) resultsTable_->removeFromSuperview();
  }
}

void PSSearchController::updateResults() {
  results_ = PSSearchModel::shared().search(searchText());
  // The delegate may change the entries in place, so it runs after the search and before the
  // reload.
  if (auto delegate = delegate_.lock()) delegate->formatSearchEntries(results_, nullptr);
  if (resultsTable_) resultsTable_->reloadData();
}

long PSSearchController::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  return static_cast<long>(results_.size());
}

std::shared_ptr<ui::UITableViewCell> PSSearchController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                        ui::NSIndexPath path) {
  auto cell = table.dequeueReusableCellWithIdentifier("PSSearchResult");
  if (!cell) cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, "PSSearchResult");
  const PSSearchEntry& entry = results_.at(static_cast<std::size_t>(path.row));
  cell->textLabel()->setText(entry.title);
  // Set for every row, even to null, because a reused cell would otherwise keep the icon of the
  // row it showed before.
  cell->imageView()->setImage(iconHandler_ && entry.specifier ? iconHandler_(*entry.specifier) : nullptr);
  return cell;
}

void PSSearchController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath path) {
  if (path.row < 0 || static_cast<std::size_t>(path.row) >= results_.size()) return;
  // Copied out because the delegate may end the search while it handles the URL, which clears the
  // results and would leave a reference dangling.
  std::string url = results_[static_cast<std::size_t>(path.row)].url;
  table.deselectRowAtIndexPath(path, false);
  if (auto delegate = delegate_.lock()) delegate->searchControllerOpenURL(*this, url);
}

}  // namespace platform::settings
