/*
 * Shows the favorites list as an editable table, performs the chosen favorite's action and adds
 * new ones from the contacts. The rows are read straight from the shared favorites controller, so
 * there is no second copy to keep in step. Edits go to that controller first, and the table
 * follows its result. Reloads meet in reloadRows(), which also sets the empty label and the Add
 * button and prints the rows. A damaged list blocks editing, so that it is not written over.
 */
#include "apps/Dralven/favorites/DVFavoritesViewController.h"
#include "apps/Dralven/common/PHApplicationServices.h"

#include <cstdio>

#include "apps/Dralven/common/PHPreferences.h"
#include "apps/Dralven/keypad/DialerController.h"
#include "apps/Dralven/voicemail/message/DVStringTables.h"
#include "platform/contactsui/ContactsUI.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"

namespace dralven {

namespace ui = platform::ui;
namespace contactsui = platform::contactsui;

namespace {

std::string favoritesText(const char* key) { return DVLocalizedString(key, "Favorites", ""); }

// Only "video" gets a different wording; an action not known here is returned as it stands, so it
// still shows up in the row and the transcript.
std::string actionName(const std::string& action) {
  if (action == "call") return "call";
  if (action == "video") return "video call";
  if (action == "message") return "message";
  if (action == "mail") return "mail";
  return action;
}

}  // namespace

DVFavoritesViewController::DVFavoritesViewController(const DVAppServices& services) : favorites_(services.applicationServices->favoritesController()) {
  setTitle(favoritesText("FAVORITES_TITLE"));
  commonInit();
  // The list is the process's: what the file holds now, whoever read it first.
  (void)favorites_->reload();
  // Passing the favorites controller as the object limits this to changes posted by that list. The
  // lambda holds a bare this, so the destructor has to remove the observer.
  changeObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kDVFavoritesDidChangeNotification, favorites_.get(), [this](const ui::NSNotification&) {
        PHDefaultLog().log("%@ is handling <%@>", kDVFavoritesClass, platform::contacts::kTPFavoritesChangedExternallyNotification);
        reloadRows();
      });
}

DVFavoritesViewController::~DVFavoritesViewController() { ui::NSNotificationCenter::defaultCenter().removeObserver(changeObserver_); }

void DVFavoritesViewController::loadView() {
  PHTableViewController::loadView();
  tableView().rowHeight = ui::UITableViewAutomaticDimension;
  emptyLabel_ = std::make_shared<ui::UILabel>();
  emptyLabel_->setAccessibilityIdentifier("favorites.empty");
  emptyLabel_->setTextAlignment(ui::NSTextAlignment::Center);
  emptyLabel_->setTextColor(ui::UIColor::colorWithWhite(0.55));
  emptyLabel_->setFont(ui::UIFont::systemFontOfSize(22));
  emptyLabel_->setFrame({{0, 180}, {ui::UIScreen::mainScreen().bounds().size.width, 40}});
  tableView().addSubview(emptyLabel_);
  addItem_ = std::make_shared<ui::UIBarButtonItem>(ui::UIBarButtonSystemItem::Add, [this](ui::UIBarButtonItem&) { addButtonTapped(); });
  addItem_->accessibilityIdentifier = "favorites.add";
  navigationItem().setRightBarButtonItem(addItem_);
  auto edit = editButtonItem();
  edit->accessibilityIdentifier = "favorites.edit";
  navigationItem().setLeftBarButtonItem(edit);
  // Has to be last: reloadRows() dereferences emptyLabel_ and addItem_, which are created above.
  reloadRows();
}

// The result of the read is dropped here; a list that cannot be read shows itself through
// isDamaged(), which reloadRows() checks.
void DVFavoritesViewController::reloadFavorites() {
  (void)favorites_->reload();
  if (isViewLoaded()) reloadRows();
}

void DVFavoritesViewController::setEditing(bool editing, bool animated) {
  // Editing a list that cannot be read would write over it.
  if (editing && favorites_->isDamaged()) return;
  // Only entering edit mode is refused above. Leaving it is let through, so a list that becomes
  // damaged during editing does not trap the table in that mode.
  UITableViewController::setEditing(editing, animated);
}

void DVFavoritesViewController::reloadRows() {
  if (!isViewLoaded()) return;
  emptyLabel_->setText(favoritesText(favorites_->isDamaged() ? "FAVORITES_UNAVAILABLE_VIEW_TITLE" : "FAVORITES_CONTENT_UNAVAILABLE_VIEW_TITLE"));
  // The label hides only when there are entries and the list is sound. A damaged list shows its
  // "unavailable" text even if some entries were read.
  emptyLabel_->setHidden(!favorites_->entries().empty() && !favorites_->isDamaged());
  addItem_->setEnabled(favorites_->canAddEntry());
  tableView().reloadData();
  printRows();
}

long DVFavoritesViewController::tableViewNumberOfRowsInSection(ui::UITableView&, long) {
  return static_cast<long>(favorites_->entries().size());
}

std::shared_ptr<ui::UITableViewCell> DVFavoritesViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                           ui::NSIndexPath p) {
  const std::string identifier = PHTableViewCell::reuseIdentifierForClass("DVFavoritesTableViewCell");
  auto cell = std::dynamic_pointer_cast<DVFavoritesTableViewCell>(table.dequeueReusableCellWithIdentifier(identifier));
  if (!cell) cell = std::make_shared<DVFavoritesTableViewCell>();
  const auto row = static_cast<std::size_t>(p.row);
  // A negative row turns into a huge unsigned number in the cast above, so this one comparison
  // covers both ends. A row outside the list returns the cell without filling it.
  if (row < favorites_->entries().size()) {
    const auto& e = favorites_->entries()[row];
    // A reused row keeps its avatar and shows the new entry's contact in it.
    if (!cell->avatarViewController()) cell->setAvatarViewController(std::make_shared<PHContactAvatarViewController>());
    cell->avatarViewController()->setContactName(e.name);
    cell->setActionType(e.actionType);
    cell->titleLabel()->setText(contactsui::CNSafeDisplayName(e.name));
    // A plain call shows the label alone and other actions are spelled out: a label shown as
    // "home" stays "home" for a call and becomes "home video call" for a video call.
    cell->subtitleLabel()->setText(contactsui::CNLocalizedLabel(e.label) + (e.actionType == "call" ? "" : " " + actionName(e.actionType)));
    cell->setAccessibilityIdentifier("favorites.row." + std::to_string(row));
  }
  return cell;
}

void DVFavoritesViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, false);
  const auto row = static_cast<std::size_t>(p.row);
  if (row >= favorites_->entries().size()) return;
  const auto url = favorites_->entries()[row].actionURL();
  if (!url) {
    PHDefaultLog().error("A favorite has no action this application performs");
    return;
  }
  // Clears the outcome of the previous call first, so nobody reads it as the result of this one
  // while the opening is pending. The callback captures nothing and so does not depend on this
  // screen still existing.
  DialerController::setLastCallOutcome(std::nullopt);
  ui::UIApplication::sharedApplication().openURL(*url, {}, [](bool opened) {
    DialerController::setLastCallOutcome(opened);
    std::printf("favorites: performed %s\n", opened ? "placed" : "refused");
    std::fflush(stdout);
  });
}

bool DVFavoritesViewController::tableViewCanEditRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) { return !favorites_->isDamaged(); }
bool DVFavoritesViewController::tableViewCanMoveRowAtIndexPath(ui::UITableView&, ui::NSIndexPath) { return !favorites_->isDamaged(); }

void DVFavoritesViewController::tableViewCommitEditingStyle(ui::UITableView& table, ui::UITableViewCellEditingStyle style,
                                                            ui::NSIndexPath p) {
  PHTableViewController::tableViewCommitEditingStyle(table, style, p);
  if (style != ui::UITableViewCellEditingStyle::Delete) return;
  // The entry leaves the list before its row leaves the table, because the table's row count after
  // the update must match the list. If the removal fails, the row stays and the two still agree.
  if (auto removed = favorites_->removeEntriesAtIndexes({static_cast<std::size_t>(p.row)}); !removed) {
    PHDefaultLog().error("A favorite was not removed: %{public}@", removed.error().description());
    return;
  }
  table.beginUpdates();
  table.deleteRowsAtIndexPaths({p}, ui::UITableViewRowAnimation::Automatic);
  table.endUpdates();
  printRows();
}

void DVFavoritesViewController::tableViewMoveRowAtIndexPath(ui::UITableView&, ui::NSIndexPath from, ui::NSIndexPath to) {
  if (auto moved = favorites_->moveEntryAtIndex(static_cast<std::size_t>(from.row), static_cast<std::size_t>(to.row)); !moved) {
    PHDefaultLog().error("A favorite was not moved: %{public}@", moved.error().description());
    // The table has already moved the row on screen when it calls this, so after a refusal the
    // rows are reloaded to put it back. A successful move needs no reload.
    reloadRows();
    return;
  }
  printRows();
}

void DVFavoritesViewController::addButtonTapped() {
  // Asked again at the tap, since the Add button's state dates from the last reloadRows().
  if (!favorites_->canAddEntry()) return;
  auto list = std::make_shared<contactsui::CNContactListViewController>();
  list->setTitle(favoritesText("FAVORITES_CONTACT_PICKER_VIEW_CONTROLLER_PROMPT"));
  auto nav = std::make_shared<ui::UINavigationController>(list);
  std::weak_ptr<ui::UINavigationController> weakNav = nav;
  // The navigation controller owns the list and the list owns this closure, so a strong reference
  // to the navigation controller here would form a cycle and keep all of them alive.
  list->onSelectContact = [this, weakNav](const platform::contacts::CNContact& contact) {
    auto picker = std::make_shared<contactsui::CNFavoritesEntryPickerViewController>(contact);
    picker->onPickEntry = [this](const platform::contacts::TPFavoritesEntry& entry) {
      if (auto added = favorites_->addEntry(entry); !added) {
        PHDefaultLog().error("The favorite was not added: %{public}@", added.error().description());
      }
      // The picker closes whether or not the entry was added; a refusal goes to the log only. The
      // rows are reloaded in both cases.
      dismissViewControllerAnimated(false);
      reloadRows();
    };
    if (auto n = weakNav.lock()) n->pushViewController(picker, true);
  };
  presentViewController(nav, true);
}

// Gives one line per entry in list order, such as "name | home | call". Unlike the row's subtitle,
// it also names the action of a plain call.
std::vector<std::string> DVFavoritesViewController::transcript() const {
  std::vector<std::string> out;
  for (const auto& e : favorites_->entries())
    out.push_back(contactsui::CNSafeDisplayName(e.name) + " | " + contactsui::CNLocalizedLabel(e.label) + " | " + actionName(e.actionType));
  return out;
}

// Prints the count first, so an empty list still leaves a line, and flushes at the end so the
// whole block appears together.
void DVFavoritesViewController::printRows() const {
  std::printf("favorites: %zu rows%s\n", favorites_->entries().size(), favorites_->isDamaged() ? " (the file is damaged)" : "");
  for (const auto& line : transcript()) std::printf("favorites: %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace dralven
