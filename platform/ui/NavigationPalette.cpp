/*
 * Keeps one list, shared by all navigation controllers, of which palette is attached to which
 * controller. attachPalette() holds it to one palette per controller and edge, and one controller
 * per palette, by detaching whatever stands in the way. layoutAttachedPalettes() then places the
 * bottom-edge ones under the bar. The list keeps its palettes alive but not the controllers, so
 * forgetAttachedPalettes() is needed when a controller goes away.
 */
#include "platform/ui/NavigationPalette.h"

#include <algorithm>
#include <vector>

namespace platform::ui {

namespace {
struct Attached {
  // Only compared as an address, never followed, since the list does not keep the controller
  // alive.
  const UINavigationController* nav;
  std::shared_ptr<UINavigationControllerPalette> palette;
};
// Few navigation controllers carry palettes; a list is enough.
std::vector<Attached>& attached() {
  static std::vector<Attached> list;
  return list;
}
}  // namespace

UINavigationControllerPalette::UINavigationControllerPalette(unsigned edge, CGSize size)
    : UIView(CGRect{{0, 0}, size}), edge_(edge) {
  setClipsToBounds(true);
}

bool UINavigationControllerPalette::isAttached() const { return navigationController() != nullptr; }

UINavigationController* UINavigationControllerPalette::navigationController() const {
  auto owner = owner_.lock();
  if (!owner) return nullptr;
  // The weak owner alone is not enough: forgetAttachedPalettes() drops the entry without clearing
  // owner_, and the palette must then count as detached.
  for (const auto& a : attached())
    if (a.palette.get() == this && a.nav == owner.get()) return static_cast<UINavigationController*>(owner.get());
  return nullptr;
}

void UINavigationControllerPalette::setFrame(const CGRect& frame, bool isAnimating) {
  animated_ = isAnimating;
  UIView::setFrame(frame);
  if (auto* nav = navigationController(); nav && nav->isViewLoaded()) {
    nav->view()->setNeedsLayout();
    nav->view()->layoutIfNeeded();
  }
}

std::shared_ptr<UINavigationControllerPalette> paletteForEdge(UINavigationController&, unsigned edge, CGSize size) {
  return std::make_shared<UINavigationControllerPalette>(edge, size);
}

std::shared_ptr<UINavigationControllerPalette> existingPaletteForEdge(const UINavigationController& nav, unsigned edge) {
  for (const auto& a : attached())
    if (a.nav == &nav && a.palette->boundaryEdge() == edge) return a.palette;
  return nullptr;
}

void attachPalette(UINavigationController& nav, const std::shared_ptr<UINavigationControllerPalette>& palette, bool pinned) {
  if (!palette) return;
  if (auto old = existingPaletteForEdge(nav, palette->boundaryEdge())) {
    if (old == palette) {
      palette->setPinned(pinned);
      return;
    }
    detachPalette(nav, *old);
  }
  // One navigation controller at a time.
  if (auto* other = palette->navigationController()) detachPalette(*other, *palette);
  // Set after the detaching above, because detachPalette() clears owner_.
  palette->owner_ = nav.weak_from_this();
  palette->setPinned(pinned);
  attached().push_back({&nav, palette});
  if (nav.isViewLoaded()) {
    nav.view()->addSubview(palette);
    nav.view()->setNeedsLayout();
    nav.view()->layoutIfNeeded();
  }
}

// The caller must hold its own reference to the palette: erasing the entry releases the list's,
// and the palette is still used afterwards. A pair that is not attached is left untouched.
void detachPalette(UINavigationController& nav, UINavigationControllerPalette& palette) {
  auto& list = attached();
  const auto before = list.size();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Attached& a) { return a.nav == &nav && a.palette.get() == &palette; }),
             list.end());
  if (list.size() == before) return;
  palette.owner_.reset();
  if (palette.superview() && nav.isViewLoaded() && palette.superview() == nav.view().get()) palette.removeFromSuperview();
  if (nav.isViewLoaded()) {
    nav.view()->setNeedsLayout();
    nav.view()->layoutIfNeeded();
  }
}

// Returns the height taken up below the bar. With barBottom 64 and a palette 40 high, the palette
// is placed at y 64 and the result is 40; a negative height counts as 0.
double layoutAttachedPalettes(UINavigationController& nav, double barBottom, double width) {
  double height = 0;
  for (const auto& a : attached()) {
    if (a.nav != &nav || a.palette->boundaryEdge() != kUINavigationPaletteEdgeBottom) continue;
    auto& palette = *a.palette;
    // Catches palettes attached before the controller's view was loaded, which attachPalette()
    // could not add.
    if (nav.isViewLoaded() && palette.superview() != nav.view().get()) nav.view()->addSubview(a.palette);
    const double h = std::max(0.0, palette.frame().size.height);
    // The base version is called on purpose: the palette's own setFrame would make the
    // controller's view lay out again.
    palette.UIView::setFrame({{0, barBottom + height}, {width, h}});
    if (nav.isViewLoaded()) nav.view()->bringSubviewToFront(&palette);
    height += h;
  }
  return height;
}

void forgetAttachedPalettes(const UINavigationController& nav) {
  auto& list = attached();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Attached& a) { return a.nav == &nav; }), list.end());
}

}  // namespace platform::ui
