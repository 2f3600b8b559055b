#include "apps/Dralven/drivane/PHDrivaneDialerView.h"

#include <cairo.h>

#include <algorithm>

#include "apps/Dralven/drivane/PHDrivaneControls.h"
#include "apps/Dralven/keypad/DialerController.h"
#include "platform/ui/CarScreen.h"

namespace dralven {

namespace ui = platform::ui;

namespace {

// The backspace key's glyph: a tag pointing left with a cross in it, drawn fine enough for
// the keypad's scale on a large car screen.
std::shared_ptr<ui::UIImage> deleteGlyph(const ui::UIColor& color) {
  constexpr double w = PHDrivaneDialerView::kDeleteGlyphWidth, h = PHDrivaneDialerView::kDeleteGlyphHeight;
  ui::UIGraphicsBeginImageContextWithOptions({w, h}, false, 6);
  cairo_t* cr = ui::UIGraphicsGetCurrentContext()->cairo();
  cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
  cairo_set_line_width(cr, 1.8);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  const double inset = 1;
  cairo_move_to(cr, inset, h / 2);
  cairo_line_to(cr, w * 0.32, inset);
  cairo_line_to(cr, w - inset, inset);
  cairo_line_to(cr, w - inset, h - inset);
  cairo_line_to(cr, w * 0.32, h - inset);
  cairo_close_path(cr);
  cairo_stroke(cr);
  const double cx = w * 0.62, cy = h / 2, arm = h * 0.2;
  cairo_move_to(cr, cx - arm, cy - arm);
  cairo_line_to(cr, cx + arm, cy + arm);
  cairo_move_to(cr, cx + arm, cy - arm);
  cairo_line_to(cr, cx - arm, cy + arm);
  cairo_stroke(cr);
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  return image;
}

}  // namespace

PHDrivaneDialerView::PHDrivaneDialerView(ui::CGRect) : PHAbstractDialerView(ui::CGRect{0, 0, kWidth, kHeight}) {
  setBackgroundColor(PHDrivaneBackgroundColor());
  container_ = std::make_shared<ui::UIView>();
  addSubview(container_);
  display_ = std::make_shared<PHDrivaneDialerLCDView>(ui::CGRect{0, 0, kWidth, 100}, kDialerCountry);
  display_->label()->setAccessibilityIdentifier("car.keypad.display");
  setLcdView(display_);
  pad_ = std::make_shared<PHStaticDialerPad>(kDialerTypeDrivane);
  pad_->setBackgroundColor(ui::UIColor::clearColor());
  pad_->setOpaque(false);
  pad_->setKeyIdentifierPrefix("car.keypad.key.");
  phonePadView = pad_;
  callButton = ui::UIButton::buttonWithType(ui::UIButtonType::Custom);
  callButton->setTitle(std::string("Call"), ui::UIControlStateNormal);
  callButton->setTitleColor(ui::UIColor::whiteColor(), ui::UIControlStateNormal);
  callButton->setBackgroundColor(ui::UIColor::systemGreenColor());
  callButton->layer().cornerRadius = 26;
  callButton->setAccessibilityIdentifier("car.keypad.call");
  // Delete is its glyph, not the word: the word filled the room beside Call and stood against it.
  deleteButton = ui::UIButton::buttonWithType(ui::UIButtonType::Custom);
  deleteButton->setImage(deleteGlyph(ui::UIColor::whiteColor()), ui::UIControlStateNormal);
  deleteButton->setImage(deleteGlyph(PHDrivaneFocusColor()), ui::UIControlStateSelected);
  deleteButton->setImage(deleteGlyph(PHDrivaneFocusColor()), ui::UIControlStateSelected | ui::UIControlStateHighlighted);
  deleteButton->setAccessibilityLabel("Delete");
  deleteButton->setAccessibilityIdentifier("car.keypad.delete");
  for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>{display_, pad_, callButton, deleteButton}) container_->addSubview(v);
}

std::vector<std::weak_ptr<ui::UIView>> PHDrivaneDialerView::linearFocusMovementSequence() const {
  auto sequence = pad_->linearFocusMovementSequence();
  sequence.push_back(callButton);
  sequence.push_back(deleteButton);
  return sequence;
}

void PHDrivaneDialerView::layoutSubviews() {
  PHAbstractDialerView::layoutSubviews();
  const ui::CGRect b = bounds();
  const double cw = std::min({b.size.width, 356.0}), ch = std::min(b.size.height, 196.0);
  // The keypad's art keeps its proportions and is drawn as large as the car's screen lets
  // it, a margin round it: on a wide screen it is no small block in the middle. Touches and
  // the knob's focus go through the same scale.
  const double margin = 24;
  const double scale = cw > 0 && ch > 0 ? std::max(1.0, std::min((b.size.width - 2 * margin) / cw, (b.size.height - 2 * margin) / ch)) : 1;
  container_->setTransform(ui::CGAffineTransform::identity());
  container_->setFrame({0, 0, cw, ch});
  container_->setCenter({b.midX(), b.midY()});
  container_->setTransform(ui::CGAffineTransform::makeScale(scale, scale));
  pad_->setFrame({12, (ch - PHStaticDialerPad::kHeight) / 2, PHStaticDialerPad::kWidth, PHStaticDialerPad::kHeight});
  const double displayLeft = 12 + PHStaticDialerPad::kWidth + 23;
  const double displayWidth = std::max(0.0, cw - 12 - displayLeft);
  // The display's line sits at 79.5 points, the call button 56 below it, kept above the bottom.
  display_->setFrame({displayLeft, 79.5 - 28, displayWidth, 40});
  const double callTop = std::min(79.5 + 56 - 26, ch - 8 - 52);
  const double callX = displayLeft + displayWidth / 2 + 7 - 26;
  callButton->setFrame({callX, callTop, 52, 52});
  const ui::CGSize deleteSize = deleteButton->sizeThatFits({cw, 52});
  const double deleteX = std::max(callX + 52 + 2, cw - 12 - deleteSize.width);
  deleteButton->setFrame({deleteX, callTop + (52 - deleteSize.height) / 2, deleteSize.width, deleteSize.height});
  // The pad's cells exist once it is laid out; the knob's sequence takes them, then Call and Delete.
  pad_->layoutIfNeeded();
  ui::setLinearFocusSequence(*this, linearFocusMovementSequence());
}

}  // namespace dralven
