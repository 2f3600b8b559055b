/*
 * Builds a collection view around the layout held since construction and wires the controller to
 * it as both data source and delegate. The accessors go through view(), so they rely on loadView
 * having put a UICollectionView there.
 */
#include "platform/ui/UICollectionViewController.h"

#include "platform/ui/Application.h"

namespace platform::ui {

UICollectionViewController::UICollectionViewController(std::shared_ptr<UICollectionViewFlowLayout> layout)
    : layout_(layout ? std::move(layout) : std::make_shared<UICollectionViewFlowLayout>()) {}

void UICollectionViewController::loadView() {
  auto c = std::make_shared<UICollectionView>(UIScreen::mainScreen().bounds(), layout_);
  c->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  setView(c);
  auto self = shared_from_this();
  // The two interfaces are bases beside UIViewController, so reaching them from a controller
  // pointer takes a cross-cast, which a static cast can't do.
  c->setDataSource(std::dynamic_pointer_cast<UICollectionViewDataSource>(self));
  c->setDelegate(std::dynamic_pointer_cast<UICollectionViewDelegate>(self));
}

UICollectionView& UICollectionViewController::collectionView() { return *collectionViewPointer(); }
std::shared_ptr<UICollectionView> UICollectionViewController::collectionViewPointer() {
  // The cast is unchecked: a subclass with its own loadView must still set a UICollectionView.
  return std::static_pointer_cast<UICollectionView>(view());
}

std::shared_ptr<UICollectionViewCell> UICollectionViewController::collectionViewCellForItemAtIndexPath(UICollectionView&, NSIndexPath) {
  return std::make_shared<UICollectionViewCell>();
}

void UICollectionViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (clearsSelectionOnViewWillAppear) {
    for (auto& p : collectionView().indexPathsForSelectedItems()) collectionView().deselectItemAtIndexPath(p, animated);
  }
}

}  // namespace platform::ui
