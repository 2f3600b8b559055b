// The root list's row that shows the watch-face gallery in place: the row carries the
// gallery's view ("TRVGalleryCellView"), and the cell pins that view to all four edges of
// its content, so the gallery is as wide as the list and the row as tall as the gallery.
// A row without a view gives an empty cell.
#pragma once

#include <memory>
#include <string>

#include "platform/settings/list/PSTableCell.h"
#include "platform/ui/Views.h"

namespace vazuda {

inline constexpr const char* kTRVGalleryCellClass = "TRVGalleryCell";
inline constexpr const char* kTRVGalleryCellViewKey = "TRVGalleryCellView";

class TRVGalleryCell : public platform::settings::PSTableCell {
 public:
  TRVGalleryCell(platform::ui::UITableViewCellStyle style, std::string reuseIdentifier,
                 std::shared_ptr<platform::settings::PSSpecifier> specifier);
  std::string className() const override { return kTRVGalleryCellClass; }
  static void registerClass();

  const std::shared_ptr<platform::ui::UIView>& galleryView() const { return galleryView_; }

 private:
  std::shared_ptr<platform::ui::UIView> galleryView_;
};

}  // namespace vazuda
