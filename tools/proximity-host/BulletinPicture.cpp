/*
 * Draws a bulletin as a banner on a plain background and writes the image as a PNG. The three
 * texts are measured first, because the banner's height depends on them and its shape must be
 * painted before the text on top. The image is taken while the drawing context is still open.
 */
#include "tools/proximity-host/BulletinPicture.h"

#include <cairo.h>

#include "platform/ui/Graphics.h"

namespace proximityhost {

namespace ui = platform::ui;

platform::Status writeBulletinPicture(const platform::pairingsupport::ZSKBulletin& bulletin,
                                      const std::filesystem::path& path) {
  constexpr double kWidth = 390, kHeight = 300, kMargin = 10, kPadding = 14;
  ui::UIGraphicsBeginImageContextWithOptions({kWidth, kHeight}, true, 2);
  cairo_t* cr = ui::UIGraphicsGetCurrentContext()->cairo();
  // The home screen's wallpaper, behind the banner.
  ui::setSourceColor(cr, ui::UIColor::colorWithRGBA(0.16, 0.22, 0.34));
  cairo_paint(cr);

  ui::TextLayoutParams app{ui::NSAttributedString("VAZUDA"), ui::UIFont::systemFontOfSize(12, ui::UIFontWeight::Semibold),
                           ui::UIColor::colorWithWhite(0.35)};
  // The text may be 390 - 2 * (10 + 14) = 342 wide, which keeps it inside the banner's padding on
  // both sides.
  ui::TextLayoutParams title{ui::NSAttributedString(bulletin.title), ui::UIFont::boldSystemFontOfSize(15),
                             ui::UIColor::blackColor(), kWidth - 2 * (kMargin + kPadding)};
  ui::TextLayoutParams message{ui::NSAttributedString(bulletin.message), ui::UIFont::systemFontOfSize(15),
                               ui::UIColor::colorWithWhite(0.1), kWidth - 2 * (kMargin + kPadding)};
  const double appHeight = ui::measureText(app).size.height;
  const double titleHeight = ui::measureText(title).size.height;
  const double messageHeight = ui::measureText(message).size.height;
  // With text heights of 14, 18 and 36 this gives 14 + 14 + 6 + 18 + 2 + 36 + 14 = 104.
  const double bannerHeight = kPadding + appHeight + 6 + titleHeight + 2 + messageHeight + kPadding;

  ui::setSourceColor(cr, ui::UIColor::colorWithWhite(0.96, 0.95));
  ui::roundedRectPath(cr, {{kMargin, 40}, {kWidth - 2 * kMargin, bannerHeight}}, 14);
  cairo_fill(cr);
  // Starts at 54 and steps down by the same gaps of 6 and 2 as in bannerHeight; change them
  // together.
  double y = 40 + kPadding;
  ui::drawText(cr, app, {kMargin + kPadding, y});
  y += appHeight + 6;
  ui::drawText(cr, title, {kMargin + kPadding, y});
  y += titleHeight + 2;
  ui::drawText(cr, message, {kMargin + kPadding, y});

  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  // Closed before the result is checked, so a failed write leaves no context open either.
  ui::UIGraphicsEndImageContext();
  if (!image || !image->writePNG(path)) {
    return platform::Error::withDescription("proximity-host", 1, "cannot write " + path.string());
  }
  return platform::ok();
}

}  // namespace proximityhost
