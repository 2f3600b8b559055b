/*
 * Shows the backups as rows of a storage page and removes them together on request. The page takes
 * the host's rows, attaches the matching backup from the reporter to each category row, and the
 * cell later reads it back under the same key to draw name, description and size. Remove all runs
 * from the confirmation sheet to a separate backup client, whose answers are tallied on its queue
 * and brought back to the main queue in one call. Work that outlasts the page holds it weakly, and
 * deletingAll_ keeps a second run from starting meanwhile.
 */
#include "bundles/plug-ins/Stovelle/ZBUsageDetailController.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>

#include "bundles/plug-ins/Stovelle/ZBUsageStorageReporter.h"
#include "platform/bundle/ClassRegistry.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/settings/companion/BPSCompanionExtras.h"

namespace stovelle {

namespace bk = platform::backup;
namespace ps = platform::settings;
namespace su = platform::storageusage;
namespace ui = platform::ui;
using platform::Value;

namespace {

platform::log::Logger& usageLog() {
  return platform::log::Logger::get("com.orvek.veskbackup", "usage");
}

// Fills the %@ marks from left to right. The search resumes behind the inserted text, so a %@
// inside an argument stays as it is. Arguments beyond the last mark are dropped, and marks without
// an argument remain: "%@ %@" with "a" and "b" gives "a b", with "a" alone "a %@".
std::string fillFormat(std::string format, const std::vector<std::string>& arguments) {
  std::size_t from = 0;
  for (const auto& argument : arguments) {
    const auto at = format.find("%@", from);
    if (at == std::string::npos) break;
    format.replace(at, 2, argument);
    from = at + argument.size();
  }
  return format;
}

// Gives month/day/year in the device's time zone, or an empty text when the time cannot be
// converted.
std::string shortDate(const platform::Date& date) {
  const std::time_t t = static_cast<std::time_t>(date.unixTime());
  std::tm local{};
  if (!localtime_r(&t, &local)) return {};
  char text[32];
  // tm_mon counts from 0 and tm_year from 1900, so 7 March 2005 is held as 2, 7 and 105 and prints
  // as 3/7/05; %02d keeps the zero.
  std::snprintf(text, sizeof text, "%d/%d/%02d", local.tm_mon + 1, local.tm_mday, local.tm_year % 100);
  return text;
}

}  // namespace

// The table is built on the first call and never changed after. The description format must keep
// three marks, in the order size, material, date, because the arguments are filled in by position.
std::string ZBLocalizedString(const std::string& key) {
  static const std::map<std::string, std::string> table{
      {"VESK_BACKUPS", "Backups"},
      {"REMOVE_ALL_BUTTON", "Remove All Backups"},
      {"REMOVE_ALL_MESSAGE", "Remove every backup of your wrist devices from this phone? This cannot be undone."},
      {"CANCEL", "Cancel"},
      {"REMOVE_ALL", "Remove All"},
      {"DESCRIPTION_FORMAT_%@_%@_%@", "%@ %@ \u00b7 %@"},
  };
  auto found = table.find(key);
  return found != table.end() ? found->second : key;
}

std::string ZBUsageDescription(const bk::ZBBackup& backup) {
  // A material that is absent or not an integer is looked up as 0, and a missing product type as
  // an empty text, so a sparse backup still gets a description.
  const std::int64_t material = backup.topEnclosureMaterial.isInteger() ? backup.topEnclosureMaterial.int64Value() : 0;
  const std::string size = platform::settings::BPSLocalizedVariantSizeForProductType(backup.productType.value_or(""));
  const std::string name = platform::settings::BPSLocalizedNameForMaterial(platform::settings::BPSPBMaterialForTBMaterial(material));
  // A device the host cannot describe is known by its date alone, not by a stray separator.
  if (size.empty() && name.empty()) return shortDate(backup.lastModificationDate);
  return fillFormat(ZBLocalizedString("DESCRIPTION_FORMAT_%@_%@_%@"), {size, name, shortDate(backup.lastModificationDate)});
}

// May be called repeatedly; the classes are registered once. The cell's name has to be the one
// loadSpecifiers puts under PSCellClassKey, since the rows refer to the cell by that name.
void ZBUsageRegisterClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::bundle::ClassRegistry::shared().registerClass<ui::UIViewController>(
        kZBUsageDetailControllerClass, [] { return std::make_shared<ZBUsageDetailController>(); });
    ps::PSRegisterCellClass<ZBUsageTableViewCell>(kZBUsageTableViewCellClass);
  });
}

// ---- the page

void ZBUsageDetailController::loadView() {
  // The base class loads its view first; the two calls after it then turn on editing for that
  // page.
  PSUsageBundleDetailController::loadView();
  setEditable(true);
  showEditButton(true, false);
}

ps::PSSpecifierArray ZBUsageDetailController::loadSpecifiers() {
  ps::PSSpecifierArray rows = PSUsageBundleDetailController::loadSpecifiers();
  if (!rows.empty()) rows.front()->setName(ZBLocalizedString("VESK_BACKUPS"));
  // This is null when the page belongs to another kind of reporter. The rows then still get the
  // cell class but no backup, and the cell falls back to the row's own name.
  auto reporter = std::dynamic_pointer_cast<ZBUsageStorageReporter>(this->reporter());
  for (const auto& row : rows) {
    auto category = categoryOfSpecifier(*row);
    // Rows without a category, such as a header, keep the host's cell.
    if (!category) continue;
    row->setProperty(ps::PSCellClassKey, Value(std::string(kZBUsageTableViewCellClass)));
    if (auto backup = reporter ? reporter->veskBackup(*category) : std::nullopt) {
      // The cell asks for a bk::ZBBackup under this key, so the key and the type have to match on
      // both sides.
      row->setObject(kZBUsageBackupPropertyKey, *backup);
      const Value size = row->performGetter();
      std::printf("storage: backup %s: %s, %s\n", backup->name.c_str(), ZBUsageDescription(*backup).c_str(),
                  size.stringValue().c_str());
    }
  }
  std::fflush(stdout);
  // The group and its button are made once and reused on later loads, so the enabled state that
  // setEditing wrote to the button is kept.
  if (deleteButtonSpecifiers_.empty()) {
    // A plain button: the page asks in its own sheet (showDeleteAllAlert), not the list's.
    auto button = std::make_shared<ps::PSSpecifier>(ZBLocalizedString("REMOVE_ALL_BUTTON"), ps::PSButtonCell);
    button->setTarget(std::dynamic_pointer_cast<ps::PSSpecifierTarget>(shared_from_this()));
    button->setIdentifier(kZBUsageDeleteButtonID);
    // The page owns the button and the button owns this action, so a strong pointer here would
    // keep the page alive for good.
    std::weak_ptr<ZBUsageDetailController> weak = std::dynamic_pointer_cast<ZBUsageDetailController>(shared_from_this());
    button->setButtonAction([weak](ps::PSSpecifier&) {
      if (auto self = weak.lock()) self->showDeleteAllAlert();
    });
    // The order is fixed: setEditing expects two entries, with the button at index 1.
    deleteButtonSpecifiers_ = {ps::PSSpecifier::emptyGroupSpecifier(), button};
  }
  rows.insert(rows.end(), deleteButtonSpecifiers_.begin(), deleteButtonSpecifiers_.end());
  return rows;
}

void ZBUsageDetailController::setEditing(bool editing, bool animated) {
  // The base class goes first because isEditing() is read just below and has to give the new
  // state.
  PSUsageBundleDetailController::setEditing(editing, animated);
  if (deleteButtonSpecifiers_.size() == 2) {
    // The button works only when the list is not being edited and no removal is running. Before
    // the rows are first loaded the array is empty and there is nothing to update.
    deleteButtonSpecifiers_[1]->setProperty(ps::PSEnabledKey, Value(!isEditing() && !deletingAll_));
    // The new state is stored in any case; the row is redrawn only if the list has been loaded.
    if (specifiersLoaded()) reloadSpecifierID(kZBUsageDeleteButtonID, false);
  }
}

// Asks before anything is removed. Cancel has no handler, so the destructive action is the one way
// from this sheet to deleteAllBackups.
void ZBUsageDetailController::showDeleteAllAlert() {
  auto alert = ui::UIAlertController::alertControllerWithTitle(std::nullopt, ZBLocalizedString("REMOVE_ALL_MESSAGE"),
                                                               ui::UIAlertControllerStyle::ActionSheet);
  alert->addAction(std::make_shared<ui::UIAlertAction>(ZBLocalizedString("CANCEL"), ui::UIAlertActionStyle::Cancel));
  std::weak_ptr<ZBUsageDetailController> weak = std::dynamic_pointer_cast<ZBUsageDetailController>(shared_from_this());
  alert->addAction(std::make_shared<ui::UIAlertAction>(ZBLocalizedString("REMOVE_ALL"), ui::UIAlertActionStyle::Destructive,
                                                       [weak](ui::UIAlertAction&) {
                                                         if (auto self = weak.lock()) self->deleteAllBackups();
                                                       }));
  // Kept so that deleteAllAlertController() can return the sheet. As the page now owns the alert
  // and its actions, the handler above holds the page weakly.
  deleteAllAlert_ = alert;
  presentViewController(alert, true, nullptr);
}

void ZBUsageDetailController::deleteAllBackups() {
  auto reporter = std::dynamic_pointer_cast<ZBUsageStorageReporter>(this->reporter());
  // Does nothing without the right reporter, or while an earlier removal has not ended;
  // deleteAllEnded clears the flag.
  if (!reporter || deletingAll_) return;
  deletingAll_ = true;
  // The editing mode is passed in unchanged. The call is made to work out the button's state
  // again, and so has to follow the change of deletingAll_.
  setEditing(isEditing(), false);  // the button stays disabled while it runs
  usageLog().log("Removing every backup");
  std::weak_ptr<ZBUsageDetailController> weak = std::dynamic_pointer_cast<ZBUsageDetailController>(shared_from_this());
  auto manager = reporter->makeBackupClient();
  // Brings the result to the main queue, where the page may be touched. If the page has gone by
  // then the result is dropped, while the deletions themselves run on, since their handlers hold
  // the client and the tally and not the page.
  auto back = [weak](std::vector<std::string> deleted, std::size_t failed, std::optional<platform::Error> error) {
    platform::dispatch::Queue::main()->async([weak, deleted = std::move(deleted), failed, error] {
      if (auto self = weak.lock()) self->deleteAllEnded(deleted, failed, error);
    });
  };
  // Every answer comes on the client's queue, once per request, within its bounded wait.
  manager->listBackupsWithCompletionHandler([manager, back](std::vector<bk::ZBBackup> backups, std::optional<platform::Error> error) {
    // An error with a failed count of 0 means the listing failed; deleteAllEnded chooses its
    // wording by that.
    if (error) return back({}, 0, error);
    // An empty list has to be answered here: with no deletion to answer, the tally would never
    // reach zero and the page would stay busy.
    if (backups.empty()) return back({}, 0, std::nullopt);
    // Shared by the handlers of one run. It has no lock because the answers come one after another
    // on the client's serial queue.
    struct Tally {
      std::size_t left;
      std::vector<std::string> deleted;
      std::size_t failed = 0;
      std::optional<platform::Error> firstError;
    };
    // The full count is set before the first request goes out, so an early answer cannot bring it
    // to zero while others are still to be sent.
    auto tally = std::make_shared<Tally>(Tally{backups.size(), {}, 0, std::nullopt});
    for (const auto& backup : backups) {
      // The answer carries just an error, so the identifier is captured with the request to know
      // which backup went.
      manager->deleteBackupID(backup.uuid, [manager, tally, back, id = backup.identifier()](std::optional<platform::Error> error) {
        if (error) {
          ++tally->failed;
          // Only the first error is kept as the reason shown; later ones add to the count.
          if (!tally->firstError) tally->firstError = error;
        } else {
          tally->deleted.push_back(id);
        }
        // The answer that brings the count to zero reports for the whole run. With three backups
        // and one failure it passes two identifiers, a count of 1 and that failure's error.
        if (--tally->left == 0) back(tally->deleted, tally->failed, tally->firstError);
      });
    }
  });
}

// Ends a run on the main queue. The reporter forgets the removed backups before the parent
// reloads, so the parent does not list them again.
void ZBUsageDetailController::deleteAllEnded(std::vector<std::string> deleted, std::size_t failed,
                                             std::optional<platform::Error> error) {
  deletingAll_ = false;
  if (auto reporter = std::dynamic_pointer_cast<ZBUsageStorageReporter>(this->reporter()); reporter && !deleted.empty())
    reporter->forgetBackups(deleted);
  std::printf("storage: removed %zu backups\n", deleted.size());
  std::shared_ptr<ui::UIAlertController> failure;
  if (error) {
    // Gives "1 backup was not removed: " or "3 backups were not removed: ", followed by the
    // reason; with a count of 0 the listing is what failed.
    const std::string what = failed > 0 ? std::to_string(failed) + (failed == 1 ? " backup was" : " backups were") + " not removed: "
                                        : "The backups could not be listed: ";
    std::printf("storage: %s%s\n", what.c_str(), error->description().c_str());
    usageLog().error("Remove all: %{public}@%{public}@", what, error->description());
    failure = failureAlert("Not All Backups Were Removed", what + error->localizedDescription());
  }
  std::fflush(stdout);
  reloadParent();
  // Fetched before the pop, so that it does not depend on the link of a page that is leaving. The
  // alert goes on the parent because this page is closing.
  auto parent = parentController();
  if (auto* navigation = navigationController()) navigation->popViewControllerAnimated(true);
  if (failure && parent) parent->presentViewController(failure, true, nullptr);
}

// ---- the row

ZBUsageTableViewCell::ZBUsageTableViewCell(ui::UITableViewCellStyle style, std::string reuseIdentifier,
                                           std::shared_ptr<ps::PSSpecifier> specifier)
    : PSUsageBundleCell(style, std::move(reuseIdentifier), specifier) {
  // The cell makes its own three labels and leaves their texts empty; reloadWithSpecifier fills
  // them.
  setSpecifier(specifier);
  textLabel_ = std::make_shared<ui::UILabel>(ui::CGRect{});
  detailTextLabel_ = std::make_shared<ui::UILabel>(ui::CGRect{});
  sizeLabel_ = std::make_shared<ui::UILabel>(ui::CGRect{});
  textLabel_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
  detailTextLabel_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Caption1));
  sizeLabel_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
  sizeLabel_->setTextColor(ui::UIColor::lightGrayColor());
  // Priority 1000 is a required constraint, so no label is stretched or squeezed in height to fill
  // the row.
  for (auto* label : {textLabel_.get(), detailTextLabel_.get(), sizeLabel_.get()}) {
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    label->setContentHuggingPriority(1000, ui::UILayoutConstraintAxis::Vertical);
    label->setContentCompressionResistancePriority(1000, ui::UILayoutConstraintAxis::Vertical);
  }
  // The size also keeps its full width, so a long name or description gives way first and ends at
  // least 8 points before it.
  sizeLabel_->setContentCompressionResistancePriority(1000, ui::UILayoutConstraintAxis::Horizontal);
  ui::UIView& content = contentView();
  // The labels join the content view before the constraints are activated, because a constraint
  // needs its views in one hierarchy.
  content.addSubview(textLabel_);
  content.addSubview(detailTextLabel_);
  content.addSubview(sizeLabel_);
  ui::NSLayoutConstraint::activateConstraints({
      content.heightAnchor().constraintEqualToConstant(44),
      textLabel_->topAnchor().constraintGreaterThanOrEqualToAnchor(content.topAnchor()),
      textLabel_->trailingAnchor().constraintLessThanOrEqualToAnchor(sizeLabel_->leadingAnchor(), -8),
      detailTextLabel_->topAnchor().constraintEqualToAnchor(textLabel_->bottomAnchor()),
      detailTextLabel_->bottomAnchor().constraintLessThanOrEqualToAnchor(content.bottomAnchor()),
      detailTextLabel_->leadingAnchor().constraintEqualToAnchor(textLabel_->leadingAnchor()),
      detailTextLabel_->trailingAnchor().constraintLessThanOrEqualToAnchor(sizeLabel_->leadingAnchor(), -8),
      sizeLabel_->centerYAnchor().constraintEqualToAnchor(content.centerYAnchor()),
      sizeLabel_->trailingAnchor().constraintEqualToAnchor(content.trailingAnchor(), -8),
  });
  // Adds the name's left edge and vertical position, which the list above leaves out because they
  // are replaced later. There is no description yet, so the name starts centred.
  updateConstraints();
}

void ZBUsageTableViewCell::refreshCellContentsWithSpecifier(const std::shared_ptr<ps::PSSpecifier>& specifier) {
  reloadWithSpecifier(specifier, false);
}

// Fills the row from the specifier. Without a backup it shows the specifier's name and no
// description; with no specifier at all it shows blanks.
void ZBUsageTableViewCell::reloadWithSpecifier(const std::shared_ptr<ps::PSSpecifier>& specifier, bool) {
  setSpecifier(specifier);
  // The base labels stay empty: this row draws its own.
  if (auto* label = PSUsageBundleCell::textLabel()) label->setText("");
  if (auto* label = PSUsageBundleCell::detailTextLabel()) label->setText("");
  const bk::ZBBackup* backup = specifier ? specifier->object<bk::ZBBackup>(kZBUsageBackupPropertyKey) : nullptr;
  const Value size = specifier ? specifier->performGetter() : Value();
  textLabel_->setText(backup ? backup->name : specifier ? specifier->name() : "");
  detailTextLabel_->setText(backup ? ZBUsageDescription(*backup) : "");
  detailTextLabel_->setTextColor(ui::UIColor::colorWithRGBA(142 / 255.0, 142 / 255.0, 147 / 255.0, 1));
  // A getter result that is not text leaves the size blank.
  sizeLabel_->setText(size.isString() ? size.stringValue() : "");
  accessoryType = ui::UITableViewCellAccessoryType::None;
  selectionStyle = ui::UITableViewCellSelectionStyle::None;
  // Has to follow the description's text, because the name's position depends on whether that text
  // is empty.
  updateConstraints();
  setNeedsLayout();
}

// Clears the texts so that a reused cell does not show the last backup before it is filled again.
void ZBUsageTableViewCell::prepareForReuse() {
  PSUsageBundleCell::prepareForReuse();
  textLabel_->setText("");
  detailTextLabel_->setText("");
  sizeLabel_->setText("");
}

void ZBUsageTableViewCell::updateConstraints() {
  ui::UIView& content = contentView();
  // The old pair is switched off before a new one is made, or two positions for the name would be
  // active together. Both are null on the first call.
  if (textBottomConstraint_) textBottomConstraint_->setActive(false);
  if (textLeadingConstraint_) textLeadingConstraint_->setActive(false);
  // In the 44 point row the middle is at 22. With a description the name's baseline sits there and
  // the description hangs from the name's bottom edge; without one the name itself is centred at
  // 22.
  textBottomConstraint_ = detailTextLabel_->text().empty()
                              ? textLabel_->centerYAnchor().constraintEqualToAnchor(content.centerYAnchor())
                              : textLabel_->lastBaselineAnchor().constraintEqualToAnchor(content.centerYAnchor());
  // The description's left edge is tied to the name's, so this one constraint indents both by 16
  // points.
  textLeadingConstraint_ = textLabel_->leadingAnchor().constraintEqualToAnchor(content.leadingAnchor(), 16);
  ui::NSLayoutConstraint::activateConstraints({textBottomConstraint_, textLeadingConstraint_});
}

}  // namespace stovelle
