/*
 * Wraps a view made elsewhere in a list cell: the constructor takes it from the specifier, moves
 * it out of any earlier parent and pins it to the content view.
 */
#include "apps/Vazuda/settings-host/TRVGalleryCell.h"

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/ui/Layout.h"

namespace vazuda {

using namespace platform::ui;
namespace ps = platform::settings;

void TRVGalleryCell::registerClass() { ps::PSRegisterCellClass<TRVGalleryCell>(kTRVGalleryCellClass); }

TRVGalleryCell::TRVGalleryCell(UITableViewCellStyle style, std::string reuseIdentifier, std::shared_ptr<ps::PSSpecifier> specifier)
    : PSTableCell(style, std::move(reuseIdentifier), specifier) {
  const auto* view = specifier ? specifier->object<std::shared_ptr<UIView>>(kTRVGalleryCellViewKey) : nullptr;
  // Covers both a missing entry and an entry holding a null view; galleryView_ then stays null.
  if (!view || !*view) return;
  galleryView_ = *view;
  // The gallery may still hang in the cell of an earlier build of the list.
  galleryView_->removeFromSuperview();
  // Otherwise constraints derived from the view's autoresizing mask would compete with the ones
  // made below.
  galleryView_->setTranslatesAutoresizingMaskIntoConstraints(false);
  contentView().addSubview(galleryView_);
  const std::map<std::string, UIView*> views{{"_galleryView", galleryView_.get()}};
  for (const char* format : {"H:|[_galleryView]|", "V:|[_galleryView]|"}) {
    auto made = NSLayoutConstraint::constraintsWithVisualFormat(format, 0, {}, views);
    if (made.ok()) {
      NSLayoutConstraint::activateConstraints(*made);
    } else {
      // One axis failing is logged and does not stop the other.
      mgb_vazuda_log().error("Gallery cell constraints %@: %@", format, made.error().description());
    }
  }
}

}  // namespace vazuda
