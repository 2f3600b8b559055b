/*
 * Shows one activity band as a ring with a tinted glyph in its middle. A child rings view does the
 * drawing. setActivitySummary picks the band's fraction out of the summary and keeps it, and
 * layoutSubviews passes it on to the child, so a new value shows only once layout has run.
 */
#include "apps/Viduva/InteractiveCharts/QMSingleRingView.h"

#include "platform/ui/Graphics.h"

namespace viduva {

namespace ui = platform::ui;
namespace health = platform::health;
namespace healthui = platform::healthui;


QMSingleRingView::QMSingleRingView(unsigned type) : ui::UIView(ui::CGRect{}), type_(type) {
  ringView_ = std::make_shared<healthui::SMActivityRingsView>(ui::CGRect{});
  ringView_->setBackgroundColor(ui::UIColor::clearColor());
  addSubview(ringView_);
  static const char* const kGlyphs[] = {"arrow_move", "arrow_exercise", "arrow_stand"};
  // Types count from 1 and the glyph table from 0, so this check also keeps type 0 from wrapping
  // round in the index.
  if (type_ >= 1 && type_ <= 3) {
    if (auto image = ui::UIImage::imageNamed(kGlyphs[type_ - 1])) {
      if (auto glyph = image->imageWithRenderingMode(ui::UIImageRenderingMode::AlwaysTemplate)) {
        imageView_ = std::make_shared<ui::UIImageView>(glyph);
        imageView_->sizeToFit();
        imageView_->setTintColor(healthui::SMRingColorsForRing(static_cast<int>(type_) - 1).start);
        addSubview(imageView_);
      }
    }
  }
  setActivitySummary(std::nullopt);
}

void QMSingleRingView::setActivitySummary(const std::optional<health::SMActivitySummary>& s, bool) {
  summary_ = s;
  // Cleared first, so without a summary, or with a type outside 1 to 3, no earlier fraction stays
  // behind.
  percentage_.reset();
  if (s) {
    switch (type_) {
      case 1: percentage_ = s->moveFraction(); break;
      case 2: percentage_ = s->exerciseFraction(); break;
      case 3: percentage_ = s->standFraction(); break;
      default: break;
    }
  }
  setNeedsLayout();
  // Called directly because layout is what rebuilds the ring's group from percentage_.
  layoutSubviews();
}

void QMSingleRingView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  ringView_->setFrame(bounds());
  // One ring, drawn where the ring view's outer ring goes; the other two stay absent.
  healthui::SMRingGroup group;
  group.centre = {bounds().size.width / 2, bounds().size.height / 2};
  group.diameter = kDiameter;
  group.thickness = kThickness;
  group.empty = !percentage_;
  // Type 2 gives band 1, so a fraction of 0.5 becomes {0, 0.5, 0}; other types give -1 and an
  // empty group list.
  const int band = type_ >= 1 && type_ <= 3 ? static_cast<int>(type_) - 1 : -1;
  if (band >= 0) {
    group.fractions = {0, 0, 0};
    group.fractions[static_cast<std::size_t>(band)] = percentage_.value_or(0);
    ringView_->setGroups({group});
  } else {
    ringView_->setGroups({});
  }
  ringView_->setNeedsDisplay();
  if (imageView_) {
    // The size set by sizeToFit is kept and only the origin moves: a glyph 9 wide in 29 points
    // starts at x 10.
    const auto size = imageView_->frame().size;
    imageView_->setFrame({{bounds().size.width / 2 - size.width / 2, bounds().size.height / 2 - size.height / 2}, size});
  }
}

}  // namespace viduva
