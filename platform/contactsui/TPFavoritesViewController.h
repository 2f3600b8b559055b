// The telephone's favorites as a grid, for the screens and widgets that embed them: one
// tile per entry (initials, name, label), kept current through the favorites controller,
// and a tap performs the entry (a call, a message, a mail).
//
// Contract (main queue):
// - setFavoritesEntries shows the entries and calls its completion once, on the main
//   queue after the grid has reloaded, with whether the shown entries changed.
// - While no entry is shown, contentUnavailableView (when one was given before the view
//   loaded) stands in for the grid.
// - A change of the favorites list by another process reloads the controller and shows
//   its entries.
// - Performing an entry opens its action URL through openFavoriteURL, which a host may
//   route elsewhere; an entry without one does nothing.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/contacts/TPFavoritesController.h"
#include "platform/ui/Controllers.h"
#include "platform/ui/Table.h"

namespace platform::contactsui {

class TPFavoritesViewController : public ui::UIViewController,
                                  public ui::UICollectionViewDataSource,
                                  public ui::UICollectionViewDelegate {
 public:
  explicit TPFavoritesViewController(std::shared_ptr<contacts::TPFavoritesController> controller = nullptr);
  std::string className() const override { return "TPFavoritesViewController"; }

  contacts::TPFavoritesController& favoritesController() const { return *controller_; }
  const std::vector<contacts::TPFavoritesEntry>& favoritesEntries() const { return entries_; }
  virtual void setFavoritesEntries(std::vector<contacts::TPFavoritesEntry> entries, std::function<void(bool changed)> completion);

  std::shared_ptr<ui::UIView> contentUnavailableView;
  ui::UICollectionView* collectionView() const { return collection_.get(); }
  ui::UICollectionViewFlowLayout& collectionViewLayout() const { return *layout_; }
  // The size of every tile laid out in the grid's width.
  ui::CGSize contentSize() const;

  void viewDidLoad() override;
  void viewWillLayoutSubviews() override;
  long collectionViewNumberOfItemsInSection(ui::UICollectionView& view, long section) override;
  std::shared_ptr<ui::UICollectionViewCell> collectionViewCellForItemAtIndexPath(ui::UICollectionView& view,
                                                                                 ui::NSIndexPath path) override;
  void collectionViewDidSelectItemAtIndexPath(ui::UICollectionView& view, ui::NSIndexPath path) override;

 protected:
  virtual void openFavoriteURL(const std::string& url);

 private:
  void showContentUnavailable();
  std::shared_ptr<contacts::TPFavoritesController> controller_;
  std::vector<contacts::TPFavoritesEntry> entries_;
  std::shared_ptr<ui::UICollectionViewFlowLayout> layout_;
  std::shared_ptr<ui::UICollectionView> collection_;
};

}  // namespace platform::contactsui
