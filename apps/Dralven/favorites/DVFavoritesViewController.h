// The favorites tab: the speed-dial list of the favorites controller, each row calling (or
// messaging, mailing) its entry; "+" adds one from a contact through the entry picker, and
// editing reorders and deletes.
//
// Contract:
// - Every edit reaches the speed-dial file before the rows change (the controller writes
//   first), and another writer's notice reloads the rows on the main queue, so a deleted
//   row never comes back from an older list.
// - A damaged speed-dial file shows "Favorites Unavailable", keeps its file and refuses
//   adding, moving and deleting; the rest of the application serves on.
// - Performing an entry opens its action's URL: calls go to telephonyd through the "tel:"
//   handler, any other action is an ordinary open.
// - Each reload prints "favorites: NAME | LABEL | ACTION" a row on stdout.
// - Rows are DVFavoritesTableViewCell, as tall as their text size makes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apps/Dralven/common/DVAppServices.h"
#include "apps/Dralven/common/PHTableViewCell.h"
#include "apps/Dralven/common/PHViewController.h"
#include "platform/contacts/TPFavoritesController.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Table.h"
#include "platform/ui/UILabel.h"

namespace dralven {

inline constexpr const char* kDVFavoritesClass = "DVFavoritesViewController";

// A favorite's row: the contact's avatar, the entry's name, and its label after the glyph
// of its action.
class DVFavoritesTableViewCell : public PHContactTableViewCell {
 public:
  DVFavoritesTableViewCell() : PHContactTableViewCell(reuseIdentifierForClass("DVFavoritesTableViewCell")) {}
  std::string className() const override { return "DVFavoritesTableViewCell"; }
};

class DVFavoritesViewController : public PHTableViewController, public PHTabBarItemProtocol {
 public:
  static constexpr std::int32_t kTabViewType = 1;
  // Shows the application services' favorites list (PHApplicationServices.h).
  explicit DVFavoritesViewController(const DVAppServices& services);
  ~DVFavoritesViewController() override;
  std::string className() const override { return kDVFavoritesClass; }
  void loadView() override;
  void setEditing(bool editing, bool animated) override;

  std::string tabBarItemTitle() const override { return "Favorites"; }
  std::shared_ptr<platform::ui::UIImage> tabBarItemImage() const override { return nullptr; }
  std::shared_ptr<platform::ui::UIImage> tabBarItemSelectedImage() const override { return nullptr; }

  platform::contacts::TPFavoritesController& favoritesController() { return *favorites_; }
  void addButtonTapped();
  // Reads the speed-dial file again and shows it.
  void reloadFavorites();
  std::vector<std::string> transcript() const;

  long tableViewNumberOfRowsInSection(platform::ui::UITableView&, long) override;
  std::shared_ptr<platform::ui::UITableViewCell> tableViewCellForRowAtIndexPath(platform::ui::UITableView& table,
                                                                               platform::ui::NSIndexPath p) override;
  void tableViewDidSelectRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath p) override;
  bool tableViewCanEditRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override;
  bool tableViewCanMoveRowAtIndexPath(platform::ui::UITableView&, platform::ui::NSIndexPath) override;
  void tableViewCommitEditingStyle(platform::ui::UITableView& table, platform::ui::UITableViewCellEditingStyle style,
                                   platform::ui::NSIndexPath p) override;
  void tableViewMoveRowAtIndexPath(platform::ui::UITableView& table, platform::ui::NSIndexPath from,
                                   platform::ui::NSIndexPath to) override;

 private:
  void reloadRows();
  void printRows() const;
  std::shared_ptr<platform::contacts::TPFavoritesController> favorites_;
  platform::ui::NSNotificationCenter::Token changeObserver_ = 0;
  std::shared_ptr<platform::ui::UILabel> emptyLabel_;
  std::shared_ptr<platform::ui::UIBarButtonItem> addItem_;
};

}  // namespace dralven
