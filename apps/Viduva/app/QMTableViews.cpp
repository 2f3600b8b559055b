/*
 * Builds a table screen out of section objects and passes the table's questions on to them.
 * viewDidLoad makes the sections, and the table's callbacks then look one up by index and forward
 * the row. Sections reach back through the delegate methods, to reload themselves or push a
 * screen. The spinner cell stands apart and keeps its own indicator turning.
 */
#include "apps/Viduva/app/QMTableViews.h"

#include <stdexcept>

#include "platform/dispatch/Queue.h"

namespace viduva {

namespace ui = platform::ui;

std::shared_ptr<ui::UITableViewCell> QMTableViewSection::cellForRow(long, ui::UITableView&) {
  throw std::logic_error("Must be subclassed.");
}

void QMTableViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  // Emptied first so that loading the view again replaces the sections instead of adding a second
  // set; the table is reloaded last, once they can answer.
  sections_.clear();
  std::size_t index = 0;
  for (const Factory& make : tableViewSectionFactories()) {
    auto section = make(this, index++);
    if (!section) continue;
    section->setUpWithTableViewController(*this);
    sections_.push_back(std::move(section));
  }
  tableView().reloadData();
}

void QMTableViewController::viewWillAppear(bool animated) {
  ui::UITableViewController::viewWillAppear(animated);
  for (auto& s : sections_) s->viewWillAppear(animated);
}

long QMTableViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  auto* s = sectionAt(static_cast<std::size_t>(section));
  return s ? s->numberOfRows() : 0;
}

std::shared_ptr<ui::UITableViewCell> QMTableViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                           ui::NSIndexPath p) {
  return sectionAt(static_cast<std::size_t>(p.section))->cellForRow(p.row, table);
}

std::optional<std::string> QMTableViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long section) {
  auto* s = sectionAt(static_cast<std::size_t>(section));
  return s ? s->titleForHeader() : std::nullopt;
}

std::optional<std::string> QMTableViewController::tableViewTitleForFooterInSection(ui::UITableView&, long section) {
  auto* s = sectionAt(static_cast<std::size_t>(section));
  return s ? s->titleForFooter() : std::nullopt;
}

// The section can allow or refuse a row but not send the selection elsewhere: if it answers 0 for
// a tap on row 2, nothing is selected.
std::optional<ui::NSIndexPath> QMTableViewController::tableViewWillSelectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  auto* s = sectionAt(static_cast<std::size_t>(p.section));
  if (!s) return std::nullopt;
  auto row = s->willSelectRow(p.row);
  if (!row || *row != p.row) return std::nullopt;
  return p;
}

void QMTableViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  auto* s = sectionAt(static_cast<std::size_t>(p.section));
  if (!s) return;
  // The section may keep the completion and call it late, even after the screen has closed, so the
  // controller is held weakly and looked up again on the main queue.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  s->didSelectRow(p.row, table.cellForRowAtIndexPath(p).get(), [weak, p](bool deselect, bool animated) {
    if (!deselect) return;
    platform::dispatch::Queue::main()->async([weak, p, animated] {
      if (auto self = std::static_pointer_cast<QMTableViewController>(weak.lock()))
        self->tableView().deselectRowAtIndexPath(p, animated);
    });
  });
}

// An index past the last section is ignored, and the animated flag has no effect: the reload runs
// without animation either way.
void QMTableViewController::reloadSection(std::size_t section, bool) {
  if (section < sections_.size()) tableView().reloadSections({static_cast<long>(section)}, ui::UITableViewRowAnimation::None);
}

// Outside a navigation controller the screen is dropped without a message.
void QMTableViewController::pushViewController(std::shared_ptr<ui::UIViewController> vc) {
  if (auto* nav = navigationController()) nav->pushViewController(std::move(vc), true);
}

QMSpinnerTableViewCell::QMSpinnerTableViewCell()
    : ui::UITableViewCell(ui::UITableViewCellStyle::Default, kDefaultReuseIdentifier),
      spinner_(std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray)) {
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  spinner_->hidesWhenStopped = false;
  spinner_->setFrame({{170, 12}, {20, 20}});
  contentView().addSubview(spinner_);
  spinner_->startAnimating();
}

// A reused cell may come back with its spinner stopped, and as hidesWhenStopped is off it would
// show standing still.
void QMSpinnerTableViewCell::prepareForReuse() {
  ui::UITableViewCell::prepareForReuse();
  spinner_->startAnimating();
}

}  // namespace viduva
