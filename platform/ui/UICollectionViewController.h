// The collection view controller: a controller whose view is a collection view on its
// layout, and which is that view's data source and delegate.
//
// Contract:
// - The collection view is made when the view loads (the screen's size, flexible width and
//   height), so the controller must be held by a shared pointer by then; without a layout
//   it gets a flow layout of its own.
// - With clearsSelectionOnViewWillAppear (the default) every selected item is deselected
//   as the view is about to appear.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Controllers.h"
#include "platform/ui/Table.h"

namespace platform::ui {

class UICollectionViewController : public UIViewController, public UICollectionViewDataSource, public UICollectionViewDelegate {
 public:
  explicit UICollectionViewController(std::shared_ptr<UICollectionViewFlowLayout> layout = nullptr);
  std::string className() const override { return "UICollectionViewController"; }
  UICollectionView& collectionView();
  std::shared_ptr<UICollectionView> collectionViewPointer();
  bool clearsSelectionOnViewWillAppear = true;

  long collectionViewNumberOfItemsInSection(UICollectionView&, long) override { return 0; }
  std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView&, NSIndexPath) override;

  void loadView() override;
  void viewWillAppear(bool animated) override;

 private:
  std::shared_ptr<UICollectionViewFlowLayout> layout_;
};

}  // namespace platform::ui
