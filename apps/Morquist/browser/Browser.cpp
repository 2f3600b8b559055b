/*
 * Moves the user from a list of sections through a menu to a live metric page and a final list
 * page. The label text of a tapped cell is the selection, so the texts on screen double as lookup
 * keys for the next page's rows. A selection has to be set before the push, because viewDidLoad
 * turns it into the title. The metric page keeps no readings: its section, header, row and cell
 * callbacks query the shared store under a key made from both selections, and a repeating timer
 * makes the table ask again.
 */
#include "apps/Morquist/browser/Browser.h"

#include <iostream>

#include "apps/Morquist/browser/PageCatalogue.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/UILabel.h"

namespace morquist {

namespace ui = platform::ui;

namespace {

template <typename Cell>
void registerCell(ui::UITableView& table, const std::string& identifier, ui::UITableViewCellStyle style) {
  // The style is captured by value because the factory is kept by the table and runs after this
  // function has returned.
  table.registerCellClass(identifier, [style](const std::string& id) { return std::make_shared<Cell>(style, id); });
}

// The text of a tapped cell's label, none without one.
std::optional<std::string> labelText(const std::shared_ptr<ui::UIView>& sender) {
  auto cell = std::dynamic_pointer_cast<ui::UITableViewCell>(sender);
  if (!cell) return std::nullopt;
  auto* label = cell->textLabel();
  // An empty label counts as no selection, so the next page sees nullopt and not an empty key.
  if (!label || label->text().empty()) return std::nullopt;
  return label->text();
}

// The tapped cell: the one the table shows, else the one its data source makes for the row.
std::shared_ptr<ui::UIView> tappedCell(ui::UITableView& table, ui::UITableViewDataSource& source, ui::NSIndexPath p) {
  // A row that is not on screen may have no cell in the table; the data source then builds one
  // with the same text, so the selection does not depend on scrolling.
  if (auto cell = table.cellForRowAtIndexPath(p)) return cell;
  return source.tableViewCellForRowAtIndexPath(table, p);
}

void pushSegue(ui::UIViewController& from, FTMSegue& segue) {
  // Outside a navigation controller a tap has no effect, and the destination is released with the
  // segue.
  if (auto* navigation = from.navigationController()) navigation->pushViewController(segue.destination, true);
}

}  // namespace

// ---- Launch list ----------------------------------------------------------------------------

FTMViewController::FTMViewController(std::shared_ptr<MetricValidator> store) : store_(std::move(store)) {
  setTitle("Field Test");
}

void FTMViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  // Must happen before the first row is asked for, under the same identifier that the cell method
  // dequeues.
  registerCell<ui::UITableViewCell>(tableView(), "LaunchView", ui::UITableViewCellStyle::Default);
}

long FTMViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  return static_cast<long>(tableViewFields.launchViewItemNames.size());
}

std::shared_ptr<ui::UITableViewCell> FTMViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  auto cell = table.dequeueReusableCellWithIdentifier("LaunchView", p);
  const auto& names = tableViewFields.launchViewItemNames;
  // A row outside the names leaves the label untouched: with 3 names, rows 0 to 2 are filled,
  // while -1 and 3 are not.
  if (auto* label = cell->textLabel(); label && p.row >= 0 && static_cast<std::size_t>(p.row) < names.size())
    label->setText(names[static_cast<std::size_t>(p.row)]);
  cell->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
  return cell;
}

void FTMViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  // Each tap makes a new page but passes on the same store, so the whole stack reads one set of
  // metrics.
  FTMSegue segue{std::make_shared<FirstLevelViewController>(store_)};
  prepareForSegue(segue, tappedCell(table, *this, p));
  pushSegue(*this, segue);
}

void FTMViewController::prepareForSegue(FTMSegue& segue, const std::shared_ptr<ui::UIView>& sender) {
  // After an early return the caller still pushes the destination, which then has no selection and
  // shows an empty title and no rows.
  if (!std::dynamic_pointer_cast<ui::UITableViewCell>(sender)) return;
  auto destination = std::dynamic_pointer_cast<FirstLevelViewController>(segue.destination);
  if (!destination) return;
  destination->seguedThroughRow = labelText(sender);
}

// ---- A section's menu ---------------------------------------------------------------------

FirstLevelViewController::FirstLevelViewController(std::shared_ptr<MetricValidator> store) : store_(std::move(store)) {}

void FirstLevelViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  setTitle(seguedThroughRow.value_or(""));
  registerCell<ui::UITableViewCell>(tableView(), "FirstClickView", ui::UITableViewCellStyle::Default);
}

long FirstLevelViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  // A menu without a known section is empty.
  const auto* pages = seguedThroughRow ? tableViewFields.pagesOf(*seguedThroughRow) : nullptr;
  return pages ? static_cast<long>(pages->size()) : 0;
}

std::shared_ptr<ui::UITableViewCell> FirstLevelViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                             ui::NSIndexPath p) {
  auto cell = table.dequeueReusableCellWithIdentifier("FirstClickView", p);
  // The same lookup as for the row count, so the count and the cell texts come from one list. It
  // is null without a known section, and the label is then left alone.
  const auto* pages = seguedThroughRow ? tableViewFields.pagesOf(*seguedThroughRow) : nullptr;
  if (auto* label = cell->textLabel(); label && pages && p.row >= 0 && static_cast<std::size_t>(p.row) < pages->size())
    label->setText((*pages)[static_cast<std::size_t>(p.row)]);
  cell->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
  return cell;
}

void FirstLevelViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  FTMSegue segue{std::make_shared<SecondLevelViewController>(store_)};
  prepareForSegue(segue, tappedCell(table, *this, p));
  pushSegue(*this, segue);
}

void FirstLevelViewController::prepareForSegue(FTMSegue& segue, const std::shared_ptr<ui::UIView>& sender) {
  if (!sender || !std::dynamic_pointer_cast<ui::UITableViewCell>(sender)) return;
  auto destination = std::dynamic_pointer_cast<SecondLevelViewController>(segue.destination);
  if (!destination) return;
  // The selections shift by one level: tapping "B" in the menu of section "A" gives the page
  // firstSelection "A" and seguedThroughRow "B", the pair its key is built from.
  destination->firstSelection = seguedThroughRow;
  destination->seguedThroughRow = labelText(sender);
}

// ---- A metric page --------------------------------------------------------------------------

SecondLevelViewController::SecondLevelViewController(std::shared_ptr<MetricValidator> store)
    : UITableViewController(ui::UITableViewStyle::Grouped), store_(std::move(store)) {}

// Covers a page that is released without having been popped, such as when the whole stack goes
// away.
SecondLevelViewController::~SecondLevelViewController() { stopTimer(); }

void SecondLevelViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  setTitle(seguedThroughRow.value_or(""));
  registerCell<ui::UITableViewCell>(tableView(), "SecondClickView", ui::UITableViewCellStyle::Subtitle);
  timer_ = platform::dispatch::TimerSource::create(platform::dispatch::Queue::main());
  // The page owns the timer and the timer owns its handler, so a strong capture would close a
  // cycle: the destructor would not run and could not stop the timer. The cast is needed because
  // weak_from_this yields the base controller type.
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  timer_->setEventHandler([weak] {
    if (auto self = std::dynamic_pointer_cast<SecondLevelViewController>(weak.lock())) self->update();
  });
  timer_->scheduleRepeating(kMetricPageReloadInterval, kMetricPageReloadInterval);
  timer_->start();
}

// Pushing the list page also makes this page disappear, but it keeps its parent then, so the timer
// runs on and the metrics are current when the user comes back.
void SecondLevelViewController::viewDidDisappear(bool animated) {
  UITableViewController::viewDidDisappear(animated);
  // Left for the menu: nothing shows this page any more.
  if (isMovingFromParentViewController()) stopTimer();
}

// Reached from both the pop and the destructor; the reset makes a second call harmless and turns
// isReloading() false.
void SecondLevelViewController::stopTimer() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

void SecondLevelViewController::update() {
  // Requires the page to be owned by a shared_ptr. The queued block holds this strong reference,
  // so the page stays alive until the block has run. Going through the queue also keeps the
  // counter and the table on the main queue, whichever thread calls update().
  auto self = std::dynamic_pointer_cast<SecondLevelViewController>(shared_from_this());
  platform::dispatch::Queue::main()->async([self] {
    ++self->reloads_;
    self->tableView().reloadData();
  });
}

long SecondLevelViewController::numberOfSectionsInTableView(ui::UITableView&) {
  // The store is dereferenced here and in the callbacks below, so this page needs a non-null one;
  // the earlier pages merely pass it along.
  return pageSectionCount(*store_, pageKey(firstSelection, seguedThroughRow));
}

std::optional<std::string> SecondLevelViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long section) {
  return pageHeaderTitle(*store_, pageKey(firstSelection, seguedThroughRow), section);
}

long SecondLevelViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  return pageRowCount(*store_, pageKey(firstSelection, seguedThroughRow), section, std::cout);
}

std::shared_ptr<ui::UITableViewCell> SecondLevelViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                              ui::NSIndexPath p) {
  auto cell = table.dequeueReusableCellWithIdentifier("SecondClickView", p);
  // A dequeued cell may still carry another row's texts, so it is filled again at each request.
  pageFillCell(*cell, *store_, pageKey(firstSelection, seguedThroughRow), p);
  return cell;
}

std::optional<double> SecondLevelViewController::tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) {
  // Lets the table size each row from its content.
  return ui::UITableViewAutomaticDimension;
}

// The tapped row is not looked at: whichever it is, the same kind of list page opens.
void SecondLevelViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) {
  // The segue to the list page hands it nothing.
  FTMSegue segue{std::make_shared<ThirdLevelViewController>()};
  pushSegue(*this, segue);
}

// ---- The list page -------------------------------------------------------------------------

ThirdLevelViewController::ThirdLevelViewController() = default;

void ThirdLevelViewController::viewDidLoad() {
  UITableViewController::viewDidLoad();
  registerCell<ui::UITableViewCell>(tableView(), "ThirdClickView", ui::UITableViewCellStyle::Default);
}

std::shared_ptr<ui::UITableViewCell> ThirdLevelViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                             ui::NSIndexPath p) {
  // The cell is returned as dequeued, with no text set, for the page's one row in its one section.
  return table.dequeueReusableCellWithIdentifier("ThirdClickView", p);
}

}  // namespace morquist
