/*
 * Shows the recorded samples of one display type as an editable table and deletes them from the
 * health store. Rows, section titles and detail screens come from a provider, which starts
 * collecting once the view has loaded; its callbacks hop to the main queue and end in a full
 * reload. While the provider reports an incomplete data set, non-empty sections get an extra
 * loading row, and scrolling near the end asks the provider for more. Deletions are optimistic:
 * the provider drops the rows at once, and a refusal by the store makes it collect again.
 * Callbacks hold the screen weakly but the provider strongly, so that recovery does not depend on
 * the screen.
 */
#include "apps/Viduva/all-data-lists/QMDataListViewController.h"

#include "apps/Viduva/all-data-lists/QMDataTableViewCell.h"
#include "platform/dispatch/Queue.h"
#include "platform/healthui/SMAppImageManager.h"
#include "platform/log/Log.h"
#include "platform/ui/Controllers.h"

namespace viduva {

namespace ui = platform::ui;
using platform::dispatch::Queue;

namespace {
platform::log::Logger& listLog() { return platform::log::Logger::get("com.orvek.Viduva", "all-data"); }
// Weak, so remembering the list on screen does not keep it alive after it is popped.
std::weak_ptr<QMDataListViewController> gCurrentList;
}  // namespace

// Decides which question comes before a deletion: types that return true are asked about
// associated readings, both for one row and for Delete All.
bool QMDisplayTypeSupportsAssociatedSamples(const platform::healthui::SMDisplayType& type) {
  // A blood-pressure reading is a correlation with its two quantities.
  return type.objectKind == platform::healthui::SMObjectKind::Correlation;
}

// Null once the remembered list has been destroyed, and before any list has loaded its view.
std::shared_ptr<QMDataListViewController> QMDataListViewController::current() { return gCurrentList.lock(); }

QMDataListViewController::QMDataListViewController(platform::healthui::SMDisplayType displayType,
                                                   std::shared_ptr<QMProfileServices> profile,
                                                   std::shared_ptr<QMDataListDataProvider> provider)
    : ui::UITableViewController(ui::UITableViewStyle::Grouped), displayType_(std::move(displayType)),
      profile_(std::move(profile)), provider_(std::move(provider)) {
  setTitle("All Recorded Data");
  // Made once and kept, because setEditing puts the same item into the navigation bar and takes it
  // out again.
  deleteAllItem_ = std::make_shared<ui::UIBarButtonItem>("Delete All", ui::UIBarButtonItemStyle::Plain,
                                                         [this](ui::UIBarButtonItem&) { deleteAllButtonTapped(); });
}

// The provider is shared and a pending deletion callback may still hold it, so destroying the
// screen does not by itself end the collecting.
QMDataListViewController::~QMDataListViewController() {
  if (provider_) provider_->stopCollecting();
}

void QMDataListViewController::viewDidLoad() {
  ui::UITableViewController::viewDidLoad();
  gCurrentList = std::static_pointer_cast<QMDataListViewController>(shared_from_this());
  navigationItem().setRightBarButtonItem(editButtonItem());
  // Only built here; reloadAllData adds it to the view when there are no objects and removes it
  // when there are.
  noContent_ = std::make_shared<ui::UILabel>(ui::CGRect{{0, 200}, {375, 40}});
  noContent_->setText("No Data");
  noContent_->setTextAlignment(ui::NSTextAlignment::Center);
  noContent_->setAccessibilityIdentifier("list-no-data");
  tableView().estimatedRowHeight = 44;
  // Registered up front because the loading row is dequeued by index path, with no fallback that
  // builds a cell by hand. The indicator starts spinning when the cell is made.
  tableView().registerCellClass("Spinner", [](const std::string& id) {
    auto cell = std::make_shared<ui::UITableViewCell>(ui::UITableViewCellStyle::Default, id);
    auto spinner = std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray);
    spinner->setFrame({{170, 12}, {20, 20}});
    spinner->startAnimating();
    cell->contentView().addSubview(spinner);
    cell->setAccessibilityIdentifier("list-loading-row");
    return cell;
  });
  spinner_ = std::make_shared<ui::UIActivityIndicatorView>(ui::UIActivityIndicatorViewStyle::Gray);
  spinner_->setFrame({{177, 300}, {20, 20}});
  view()->addSubview(spinner_);
  spinner_->startAnimating();
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  collecting_ = true;
  provider_->startCollecting([weak] {
    // The table and the spinner are touched on the main queue only, whatever thread the provider
    // calls back on. The weak pointer is locked after the hop, since the screen may go away in
    // between.
    Queue::main()->async([weak] {
      auto self = std::static_pointer_cast<QMDataListViewController>(weak.lock());
      if (!self) return;
      self->spinner_->stopAnimating();
      self->reloadAllData();
    });
  });
}

// True as soon as one section holds an object. Sections that exist but are empty count as no data,
// as does having no sections at all.
bool QMDataListViewController::dataProviderEnabled() {
  const long sections = provider_->numberOfSections();
  for (long s = 0; s < sections; ++s)
    if (provider_->numberOfObjects(s) > 0) return true;
  return false;
}

// Brings the table, the "No Data" label, scrolling and the Edit button in line with the provider.
// The work is queued, so a caller's own changes to the provider are finished before the counts are
// read.
void QMDataListViewController::reloadAllData() {
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  Queue::main()->async([weak] {
    auto self = std::static_pointer_cast<QMDataListViewController>(weak.lock());
    // The label is created in viewDidLoad; before that there is nothing to update and noContent_
    // is still null.
    if (!self || !self->isViewLoaded()) return;
    const bool enabled = self->dataProviderEnabled();
    if (enabled) {
      self->noContent_->removeFromSuperview();
    } else {
      // Editing has to end before the Edit button is disabled below, or the user could not leave
      // it; this also takes Delete All out of the bar.
      if (self->isEditing()) self->setEditing(false, false);
      if (!self->noContent_->superview()) self->view()->addSubview(self->noContent_);
    }
    self->tableView().scrollEnabled = enabled;
    self->editButtonItem()->setEnabled(enabled);
    self->tableView().reloadData();
    ++self->reloads_;
  });
}

// A loading row is added only when the provider says outright that its data is incomplete; an
// unknown state (no value) adds none. The answer is for the whole provider, so every non-empty
// section gets one. With 20 objects still loading, the section has 21 rows: 0 to 19 are objects
// and 20 is the spinner.
bool QMDataListViewController::shouldShowSpinnerRowInSection(long section) {
  if (provider_->numberOfObjects(section) == 0) return false;
  auto complete = provider_->hasCompleteDataSet();
  return complete && !*complete;
}

// Any row at or past the object count qualifies, so this also catches an index path that went
// stale because the section shrank.
bool QMDataListViewController::isSpinnerRow(ui::NSIndexPath p) { return p.row >= provider_->numberOfObjects(p.section); }

long QMDataListViewController::numberOfSectionsInTableView(ui::UITableView&) { return provider_->numberOfSections(); }

long QMDataListViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  return provider_->numberOfObjects(section) + (shouldShowSpinnerRowInSection(section) ? 1 : 0);
}

std::optional<std::string> QMDataListViewController::tableViewTitleForHeaderInSection(ui::UITableView&, long section) {
  return provider_->titleForSection(section);
}

std::shared_ptr<ui::UITableViewCell> QMDataListViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                             ui::NSIndexPath p) {
  // Must come first: the provider has no object for this row, and the calls below would ask for
  // one past the end.
  if (isSpinnerRow(p)) return table.dequeueReusableCellWithIdentifier("Spinner", p);
  // This identifier is not registered in viewDidLoad, so the dequeue may yield nothing and the
  // cell is then made here.
  auto cell = std::dynamic_pointer_cast<QMDataTableViewCell>(table.dequeueReusableCellWithIdentifier("QuantityCell"));
  if (!cell) cell = std::make_shared<QMDataTableViewCell>("QuantityCell");
  cell->accessoryType = ui::UITableViewCellAccessoryType::DisclosureIndicator;
  const auto source = provider_->sourceForObject(p.section, p.row);
  // Set before the icon is requested, because the completion compares it with the source it was
  // asked for.
  cell->setSource(source);
  // A reused cell still carries the icon of its former row, which would stay if this row has no
  // source or its icon fails to load.
  cell->imageView()->setImage(nullptr);
  if (source) {
    std::weak_ptr<QMDataTableViewCell> weak = cell;
    platform::healthui::SMAppImageManager::sharedImageManager().loadAppIconForIdentifier(
        *source, [weak, source](std::shared_ptr<ui::UIImage> icon, std::optional<platform::Error> error) {
          auto c = weak.lock();
          // The cell may show another row by now.
          if (!c || error || c->source() != source) return;
          c->imageView()->setImage(icon);
          c->setNeedsLayout();
        });
  }
  cell->setDisplayValue(provider_->textForObject(p.section, p.row));
  // The empty string clears the date a reused cell may still show.
  cell->setDateString(provider_->secondaryTextForObject(p.section, p.row).value_or(""));
  cell->setDisplayValueAdjustsFontSizeToFitWidth(true);
  cell->setAccessibilityIdentifier("list-row-" + std::to_string(p.section) + "-" + std::to_string(p.row));
  return cell;
}

bool QMDataListViewController::tableViewCanEditRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  // The loading row stands for rows not loaded yet: there is nothing behind it to delete.
  return !isSpinnerRow(p);
}

std::optional<ui::UITableViewCellEditingStyle> QMDataListViewController::tableViewEditingStyleForRowAtIndexPath(
    ui::UITableView&, ui::NSIndexPath p) {
  return isSpinnerRow(p) ? ui::UITableViewCellEditingStyle::None : ui::UITableViewCellEditingStyle::Delete;
}

std::optional<ui::NSIndexPath> QMDataListViewController::tableViewWillSelectRowAtIndexPath(ui::UITableView&,
                                                                                         ui::NSIndexPath p) {
  // Returning no path refuses the selection, so the loading row does not open anything.
  if (isSpinnerRow(p)) return std::nullopt;
  return p;
}

void QMDataListViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  if (isSpinnerRow(p)) return;
  auto detail = provider_->detailViewControllerForObject(p.section, p.row);
  if (!detail) return;
  if (auto* nav = navigationController()) nav->pushViewController(detail, true);
}

void QMDataListViewController::viewWillAppear(bool animated) {
  ui::UITableViewController::viewWillAppear(animated);
  // Back from a detail list, this one is what the user sees again.
  gCurrentList = std::static_pointer_cast<QMDataListViewController>(shared_from_this());
}

// Asks whether the readings behind an entry go too, then hands the matching options to
// deleteBlock. Cancel has no handler, so deleteBlock does not run and nothing changes.
void QMDataListViewController::askAssociated(bool plural, std::function<void(std::uint64_t)> deleteBlock) {
  auto sheet = ui::UIAlertController::alertControllerWithTitle(
      "Delete Associated Data?",
      plural ? std::string("Also delete the readings these entries are made of?")
             : std::string("Also delete the readings this entry is made of?"),
      ui::UIAlertControllerStyle::ActionSheet);
  sheet->addAction(ui::UIAlertAction::actionWithTitle("Cancel", ui::UIAlertActionStyle::Cancel));
  sheet->addAction(ui::UIAlertAction::actionWithTitle(
      "Delete Associated", ui::UIAlertActionStyle::Destructive,
      [deleteBlock](ui::UIAlertAction&) { deleteBlock(kQMDeleteOptionsDefault | kQMDeleteOptionsAssociated); }));
  sheet->addAction(ui::UIAlertAction::actionWithTitle(
      "Keep Associated", ui::UIAlertActionStyle::Default,
      [deleteBlock](ui::UIAlertAction&) { deleteBlock(kQMDeleteOptionsDefault); }));
  presentViewController(sheet, true);
}

void QMDataListViewController::tableViewCommitEditingStyle(ui::UITableView&, ui::UITableViewCellEditingStyle style,
                                                           ui::NSIndexPath p) {
  if (style != ui::UITableViewCellEditingStyle::Delete || isSpinnerRow(p)) return;
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  // Runs at once for plain types, but only after the sheet is answered for correlations. By then
  // the screen may be gone or the section shorter, hence both checks are made inside.
  auto deleteBlock = [weak, p](std::uint64_t options) {
    auto self = std::static_pointer_cast<QMDataListViewController>(weak.lock());
    if (!self || self->isSpinnerRow(p)) return;
    auto provider = self->provider_;
    // The store deletion is requested while the path still points at the object; didRemoveObjectAt
    // below shifts the rows after it.
    provider->deleteObjectsAt(p, *self->profile_->healthStore(), options,
                              [weak, provider](bool success, std::optional<platform::Error> error) {
                                Queue::main()->async([weak, provider, success, error] {
                                  if (!success)
                                    listLog().error("A deletion failed: %{public}@",
                                                    error ? error->description() : std::string("no reason"));
                                  auto self = std::static_pointer_cast<QMDataListViewController>(weak.lock());
                                  // The row left the list before the store answered: after a
                                  // refusal the list is collected again, so it shows what the
                                  // store still keeps.
                                  if (!success) provider->collectAgain();
                                  // After a success with rows left, the row animation has already
                                  // brought the table up to date. A reload is needed when the list
                                  // became empty, to show "No Data", or after a refusal.
                                  if (self && (!success || !self->dataProviderEnabled())) self->reloadAllData();
                                });
                              });
    // The provider must drop the object before the table animates: as in UIKit, the table checks
    // its new counts against the data source. When the provider reports that the section went with
    // its last object, the whole section is removed instead of the row.
    const bool sectionRemoved = provider->didRemoveObjectAt(p);
    if (sectionRemoved) self->tableView().deleteSections({p.section}, ui::UITableViewRowAnimation::Fade);
    else self->tableView().deleteRowsAtIndexPaths({p}, ui::UITableViewRowAnimation::Fade);
  };
  if (QMDisplayTypeSupportsAssociatedSamples(displayType_)) askAssociated(false, deleteBlock);
  else deleteBlock(kQMDeleteOptionsDefault);
}

// Delete All stands on the left only while editing; passing null gives that place back.
void QMDataListViewController::setEditing(bool editing, bool animated) {
  ui::UITableViewController::setEditing(editing, animated);
  navigationItem().setLeftBarButtonItem(editing ? deleteAllItem_ : nullptr, animated);
}

void QMDataListViewController::deleteAllButtonTapped() {
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  auto run = [weak](std::uint64_t options) {
    if (auto self = std::static_pointer_cast<QMDataListViewController>(weak.lock())) self->deleteAllWithOptions(options);
  };
  // For these types the question about associated readings takes the place of the plain
  // confirmation, so the user answers one sheet either way.
  if (QMDisplayTypeSupportsAssociatedSamples(displayType_)) return askAssociated(true, run);
  auto sheet = ui::UIAlertController::alertControllerWithTitle("Delete all data?", std::nullopt,
                                                               ui::UIAlertControllerStyle::ActionSheet);
  sheet->addAction(ui::UIAlertAction::actionWithTitle("Cancel", ui::UIAlertActionStyle::Cancel));
  sheet->addAction(ui::UIAlertAction::actionWithTitle("Delete All", ui::UIAlertActionStyle::Destructive,
                                                      [run](ui::UIAlertAction&) { run(kQMDeleteOptionsDefault); }));
  presentViewController(sheet, true);
}

void QMDataListViewController::deleteAllWithOptions(std::uint64_t options) {
  (void)options;  // a type-wide deletion takes every sample of the types, associated or not
  const auto types = provider_->sampleTypesForDeleteAll();
  // Types and predicate are read before didDeleteAllData changes the provider. Without a default
  // predicate an empty one is passed.
  platform::health::SMPredicate predicate = provider_->defaultQueryPredicate.value_or(platform::health::SMPredicate{});
  std::weak_ptr<ui::UIViewController> weak = weak_from_this();
  auto provider = provider_;
  profile_->healthStore()->deleteSamplesOfTypes(
      types, predicate, [weak, provider, types](std::int64_t count, std::optional<platform::Error> error) {
        Queue::main()->async([weak, provider, types, count, error] {
          // The list was already emptied when the deletion was requested, so a success is only
          // logged.
          if (!error) {
            listLog().log("Deleted all %{public}lld samples of %{public}zu type(s)", static_cast<long long>(count),
                          types.size());
            return;
          }
          listLog().error("Error deleting samples of %{public}zu type(s): %{public}@", types.size(), error->description());
          // Nothing or everything went: the list shows again what the store kept.
          provider->collectAgain();
          if (auto self = std::static_pointer_cast<QMDataListViewController>(weak.lock())) self->reloadAllData();
        });
      });
  // Runs without waiting for the store's answer: the provider forgets its objects, editing ends,
  // and the queued reload then finds the list empty.
  provider_->didDeleteAllData();
  setEditing(false, true);
  reloadAllData();
}

// Asks for more once less than one screen height is left below the visible part. With content 2000
// high, an offset of 900 and a height of 600, 500 remain, so more is requested. Content shorter
// than the screen gives a negative value and asks as well. This can happen on many scroll events
// in a row.
void QMDataListViewController::scrollViewDidScroll(ui::UIScrollView& scrollView) {
  const double remaining = scrollView.contentSize().height - (scrollView.contentOffset().y + scrollView.frame().size.height);
  if (remaining < view()->bounds().size.height) provider_->nearEndOfScreen();
}

// A plain-text picture of the list. The first line counts all sections and rows, but only the
// first three sections are written out, with up to maxRows rows each. Five sections of 10 rows
// with maxRows 2 give "5 section(s), 50 row(s)", then three section lines with two rows under
// each.
std::string QMDataListViewController::summary(std::size_t maxRows) {
  std::string out;
  const long sections = provider_->numberOfSections();
  long total = 0;
  for (long s = 0; s < sections; ++s) total += provider_->numberOfObjects(s);
  out += displayType_.displayName + ": " + std::to_string(sections) + " section(s), " + std::to_string(total) + " row(s)";
  if (auto complete = provider_->hasCompleteDataSet(); complete && !*complete) out += " (loading)";
  out += "\n";
  for (long s = 0; s < sections && s < 3; ++s) {
    out += "  [" + provider_->titleForSection(s) + "] " + std::to_string(provider_->numberOfObjects(s)) + " row(s)\n";
    for (long r = 0; r < provider_->numberOfObjects(s) && r < static_cast<long>(maxRows); ++r)
      out += "    " + provider_->textForObject(s, r) + " | " + provider_->secondaryTextForObject(s, r).value_or("") + "\n";
  }
  return out;
}

}  // namespace viduva
