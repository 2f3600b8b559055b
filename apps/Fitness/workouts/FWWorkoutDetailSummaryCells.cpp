/*
 * Fills the top rows of a workout's detail: a summary with an icon beside a column of text, and a
 * row with two titled values. Configuring the summary sets the text at once, chooses one of three
 * icon layouts by the workout's source, and starts the requests whose answers come later. Fetched
 * icons and place names return through weak references and are checked against the workout or
 * request the cell holds by then. Swim distances may arrive separately and run the same
 * configuration again. Both rows share the column offset, so their second columns line up.
 */
#include "apps/Fitness/workouts/FWWorkoutDetailSummaryCells.h"

#include <cairo.h>

#include <algorithm>

#include "apps/Fitness/core/FWWorkoutModel.h"
#include "apps/Fitness/workouts/FWWorkoutsScreens.h"
#include "platform/fitnessui/FIUIExtensions.h"
#include "platform/location/CLGeocoder.h"
#include "platform/ui/Application.h"
#include "platform/ui/DrawnImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/View.h"

namespace fitness {

namespace ui = platform::ui;
using platform::health::SMSample;

// Named, so that its helpers stay apart from the other detail files' in one unity build.
namespace summary_cells {

// One device pixel in points; a scale of 0 or less counts as 1, so there is no division by zero.
double onePixel() { return 1 / (ui::UIScreen::mainScreen().scale() > 0 ? ui::UIScreen::mainScreen().scale() : 1); }
// The same two offsets as in the map and weather row, but fed with the content view's width.
double secondColumnOffset(double width) { return width > 320 ? 168 : 152; }
ui::UIFont bodyFont() { return ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body); }

std::shared_ptr<ui::UILabel> stackLabel(const ui::UIColor& color, bool clearBackground = false) {
  auto l = std::make_shared<ui::UILabel>();
  l->setFont(bodyFont());
  l->setTextColor(color);
  l->setBackgroundColor(clearBackground ? ui::UIColor::clearColor() : ui::UIColor::blackColor());
  // Zero lines means no limit, so long text wraps; together with the required vertical resistance
  // below, the label is not squeezed to cut lines off.
  l->setNumberOfLines(0);
  l->setContentCompressionResistancePriority(1000, ui::UILayoutConstraintAxis::Vertical);
  return l;
}

// A 10-point gap in the text stack.
class FWWorkoutDetailTextSpacerView : public ui::UIView {
 public:
  FWWorkoutDetailTextSpacerView() {
    setBackgroundColor(ui::UIColor::blackColor());
    // Priority 1000 is a required one: the gap may neither grow nor shrink from its 10 points.
    setContentHuggingPriority(1000, ui::UILayoutConstraintAxis::Vertical);
    setContentCompressionResistancePriority(1000, ui::UILayoutConstraintAxis::Vertical);
  }
  std::string className() const override { return "_FWWorkoutDetailTextSpacerView"; }
  ui::CGSize intrinsicContentSize() const override { return {0, 10}; }
  ui::CGSize sizeThatFits(ui::CGSize) const override { return {0, 10}; }
};

// One geocoder and one grey arrow serve every summary row.
platform::location::CLGeocoder& sharedGeocoder() {
  // Allocated on first use and never deleted, so no destructor runs at exit while a request might
  // still be open.
  static auto* geocoder = new platform::location::CLGeocoder();
  return *geocoder;
}

std::shared_ptr<ui::UIImage> locationArrowImage() {
  static const std::shared_ptr<ui::UIImage> image = [] {
    // Scale and colour are read on the first call only, and the image is kept from then on.
    const double scale = ui::UIScreen::mainScreen().scale() > 0 ? ui::UIScreen::mainScreen().scale() : 2;
    return ui::drawnImage(static_cast<int>(10 * scale), static_cast<int>(10 * scale), scale, [&](cairo_t* cr) {
      cairo_scale(cr, scale, scale);
      const ui::UIColor grey = ui::UIColor::systemGrayColor();
      cairo_set_source_rgba(cr, grey.red, grey.green, grey.blue, grey.alpha);
      // Four points make a notched arrowhead with its tip in the upper right corner of a 10-point
      // square.
      cairo_move_to(cr, 10, 0);
      cairo_line_to(cr, 0, 4.3);
      cairo_line_to(cr, 5.2, 4.8);
      cairo_line_to(cr, 5.7, 10);
      cairo_close_path(cr);
      cairo_fill(cr);
    });
  }();
  return image;
}

std::string shownText(const ui::UIView& v) {
  // Hidden views and views that are not labels, such as the spacers, count as empty, and text()
  // leaves them out.
  if (v.isHidden()) return "";
  if (auto l = dynamic_cast<const ui::UILabel*>(&v)) return l->text();
  return "";
}

}  // namespace summary_cells

using namespace summary_cells;

// ---- the summary row

FWWorkoutDetailSummaryTableViewCell::FWWorkoutDetailSummaryTableViewCell(ui::UITableViewCellStyle style, std::string id)
    : ui::UITableViewCell(style, std::move(id)) {
  setBackgroundColor(ui::UIColor::blackColor());
  contentView().setBackgroundColor(ui::UIColor::blackColor());
  ring_ = std::make_shared<ui::UIImageView>();
  glyph_ = std::make_shared<ui::UIImageView>();
  icon_ = std::make_shared<ui::UIImageView>();
  icon_->setHidden(true);
  for (const auto& v : {ring_, glyph_, icon_}) contentView().addSubview(v);
  type_ = stackLabel(ui::UIColor::whiteColor());
  brand_ = stackLabel(ui::UIColor::systemGrayColor());
  completion_ = stackLabel(ui::UIColor::whiteColor());
  spacer1_ = std::make_shared<FWWorkoutDetailTextSpacerView>();
  strokes_ = stackLabel(ui::UIColor::whiteColor());
  spacer2_ = std::make_shared<FWWorkoutDetailTextSpacerView>();
  timeRange_ = stackLabel(ui::UIColor::systemGrayColor());
  timeRange_->setNumberOfLines(1);
  // A time range too long for the column shrinks to at most 80 percent of its size instead of
  // wrapping.
  timeRange_->setAdjustsFontSizeToFitWidth(true);
  timeRange_->setMinimumScaleFactor(0.8);
  location_ = stackLabel(ui::UIColor::systemGrayColor(), true);
  location_->setNumberOfLines(1);
  arrow_ = std::make_shared<ui::UIImageView>(locationArrowImage());
  // Shown only once the geocoder has found a place, so no arrow stands beside an empty line.
  arrow_->setHidden(true);
  place_ = std::make_shared<ui::UIStackView>(std::vector<std::shared_ptr<ui::UIView>>{arrow_, location_});
  place_->setAxis(ui::UILayoutConstraintAxis::Horizontal);
  place_->setAlignment(ui::UIStackViewAlignment::Center);
  place_->setSpacing(4);
  // The order here is the order on screen from top to bottom, and also the order in which text()
  // joins the lines.
  stack_ = std::make_shared<ui::UIStackView>(
      std::vector<std::shared_ptr<ui::UIView>>{type_, brand_, completion_, spacer1_, strokes_, spacer2_, timeRange_, place_});
  stack_->setAxis(ui::UILayoutConstraintAxis::Vertical);
  stack_->setDistribution(ui::UIStackViewDistribution::EqualSpacing);
  stack_->setAlignment(ui::UIStackViewAlignment::Leading);
  contentView().addSubview(stack_);
  separator_ = std::make_shared<ui::UIView>();
  separator_->setBackgroundColor(FitnessCellGrayColor());
  contentView().addSubview(separator_);
}

double FWWorkoutDetailSummaryTableViewCell::preferredHeightForWorkout(const SMSample& w) {
  const auto goalType = FWWorkoutNumber(w, "goalType").value_or(0);
  // The condition covers the whole "or": a swim gets 184 even without a goal, any other workout
  // only with a goal type other than 0, and the rest get 128. A missing goal type counts as 0.
  return FWWorkoutIsSwim(w) || goalType != 0 ? 184 : 128;
}

void FWWorkoutDetailSummaryTableViewCell::summaryConfigureWithWorkout(const SMSample& w,
                                                                      std::shared_ptr<const FWWorkoutFormattingManager> f) {
  // Without a manager nothing can be formatted, so the cell keeps what it shows.
  if (!f) return;
  workout_ = w;
  // Held weakly; setSwimDistanceByStrokeStyle can refresh the row only while someone else keeps
  // the manager alive.
  formatting_ = f;
  type_->setAttributedText(f->formattedTypeForWorkout(w, kFWWorkoutDetailDisplayContext));
  timeRange_->setAttributedText(f->formattedTimeRangeForWorkout(w, kFWWorkoutDetailDisplayContext));
  const auto found = w.metadata.find("brandName");
  if (found != w.metadata.end() && !found->second.empty()) brand_->setText(found->second);
  else stack_->removeArrangedSubview(brand_.get());
  const bool firstParty = f->iconSourceForWorkout(w) == "ring";
  // The workout's icon, when it comes, goes into `slot` unless the cell shows another workout by then.
  auto iconInto = [&](std::shared_ptr<ui::UIImageView> FWWorkoutDetailSummaryTableViewCell::*slot) {
    std::weak_ptr<FWWorkoutDetailSummaryTableViewCell> weak =
        std::static_pointer_cast<FWWorkoutDetailSummaryTableViewCell>(shared_from_this());
    // Copied by value, because the reference to the workout may no longer be valid when the image
    // arrives.
    const platform::Uuid mine = w.uuid;
    f->fetchIconImageForWorkout(
        w,
        [weak, mine, slot](std::shared_ptr<ui::UIImage> image) {
          auto self = weak.lock();
          if (!self || !self->workout_ || self->workout_->uuid != mine) return;
          ((*self).*slot)->setImage(std::move(image));
          self->setNeedsLayout();
        },
        kFWWorkoutDetailDisplayContext);
  };
  // Cleared before any fetch starts: a late icon would otherwise leave the earlier workout's
  // picture standing, and clearing after the fetch could wipe an icon delivered at once.
  ring_->setImage(nullptr);
  icon_->setImage(nullptr);
  ring_->setHidden(false);
  icon_->setHidden(true);
  completion_->setHidden(false);
  // Tested before the first-party case, so a gym workout with a vendor icon takes this branch
  // whatever its icon source is.
  if (FWWorkoutFormattingManager::isConnectedGymWorkout(w) && f->hasConnectedGymVendorIconForWorkout(w)) {
    // Gym equipment's workout: its maker's icon in the ring's place, no glyph and no goal.
    ring_->setHidden(true);
    glyph_->setImage(nullptr);
    glyph_->setHidden(true);
    glyphName_.clear();
    icon_->setHidden(false);
    completion_->setHidden(true);
    iconInto(&FWWorkoutDetailSummaryTableViewCell::icon_);
  } else if (firstParty) {
    // The ring is drawn here and now; the glyph of the type sits in its middle.
    ring_->setImage(f->ringImageForWorkout(w, kFWWorkoutDetailDisplayContext));
    ring_->setHidden(false);
    glyph_->setHidden(false);
    icon_->setHidden(true);
    const FWWorkoutGlyph glyph = FWWorkoutGlyphForWorkout(w);
    glyph_->setImage(FWStaticWorkoutIconImage(glyph, 40));
    // The glyph takes the colour of the goal text, so the two match.
    glyph_->setTintColor(FWGoalTextColorForWorkout(w));
    glyphName_ = FWWorkoutGlyphName(glyph);
    completion_->setAttributedText(f->formattedGoalForWorkout(w, kFWWorkoutDetailDisplayContext));
    // Stroke lines need both a swim and distances already handed over; when they come later,
    // setSwimDistanceByStrokeStyle runs this method again.
    if (FWWorkoutIsSwim(w) && hasStrokeDistances_) {
      auto lines = f->formattedDistanceByStrokeStyle(strokeDistances_, FWWorkoutIsPoolSwim(w), kFWWorkoutDetailDisplayContext);
      strokes_->setAttributedText(lines);
      if (!lines.string().empty()) shouldShowSubtypeLabel_ = true;
    }
    strokes_->setHidden(!shouldShowSubtypeLabel_);
    // The gap goes with the strokes line; left visible alone it would add a second 10 points to
    // the first spacer's.
    spacer2_->setHidden(!shouldShowSubtypeLabel_);
  } else {
    // Another app's workout: its icon in the ring's place, and no glyph.
    glyph_->setImage(nullptr);
    glyph_->setHidden(true);
    glyphName_.clear();
    // The icon goes into the ring's own view, so sizeThatFits and layoutSubviews treat it just
    // like a ring.
    iconInto(&FWWorkoutDetailSummaryTableViewCell::ring_);
  }
  auto place = f->locationForWorkout(w);
  // A single space holds the line's height while the geocoder works, so the text does not jump
  // when the name comes; text() treats it as no place.
  if (place) location_->setText(" ");
  setLocation(place);
  setNeedsLayout();
}

void FWWorkoutDetailSummaryTableViewCell::setLocation(std::optional<std::pair<double, double>> latLon,
                                                      std::function<void()> completion) {
  if (!latLon) return;
  // Each lookup takes a new number and an answer counts only if its number is still the latest. If
  // place A is request 1 and place B request 2, a late answer for A finds 2 and is dropped. The
  // completion runs only for an answer that is used, not for a missing place or an empty result.
  const std::uint64_t request = ++placeRequest_;
  std::weak_ptr<FWWorkoutDetailSummaryTableViewCell> weak =
      std::static_pointer_cast<FWWorkoutDetailSummaryTableViewCell>(shared_from_this());
  platform::location::CLLocation location({latLon->first, latLon->second}, 0, 0, -1, 0);
  sharedGeocoder().reverseGeocodeLocation(
      location, [weak, request, completion = std::move(completion)](const std::vector<platform::location::CLPlacemark>& found,
                                                                     const std::optional<platform::Error>&) {
        auto self = weak.lock();
        // A reused row that shows another workout by now keeps its own place.
        if (!self || self->placeRequest_ != request || found.empty()) return;
        self->arrow_->setHidden(false);
        self->location_->setText(found.front().locality.value_or(""));
        // The name changes the width inside the nested stack, so that stack is laid out again
        // along with the cell.
        self->place_->setNeedsLayout();
        self->setNeedsLayout();
        if (completion) completion();
      });
}

void FWWorkoutDetailSummaryTableViewCell::setSwimDistanceByStrokeStyle(std::map<int, double> metersByStyle) {
  strokeDistances_ = std::move(metersByStyle);
  // Tells "no distances given yet" from a map that was given but is empty.
  hasStrokeDistances_ = true;
  auto f = formatting_.lock();
  // Distances that come before the workout are only stored, and the later configuration picks them
  // up; after it, the whole row is configured again.
  if (workout_ && f) summaryConfigureWithWorkout(*workout_, f);
}

ui::CGSize FWWorkoutDetailSummaryTableViewCell::sizeThatFits(ui::CGSize size) const {
  // Must match the width used in layoutSubviews, or the text would wrap differently from what was
  // measured. At 375 points it is 375 - 168 - 15 = 192; the lower bound of 1 keeps very narrow
  // sizes positive.
  const double stackW = std::max(size.width - secondColumnOffset(size.width) - 15, 1.0);
  // The height of 1e6 stands for no limit, so the stack reports the height its wrapped text needs.
  const double stackH = stack_->sizeThatFits({stackW, 1e6}).height;
  const double ringH = ring_->image() ? ring_->image()->size().height : 0;
  // The 28 are 14 points above and 14 below: a stack of 120 beside a ring of 100 gives 148.
  return {size.width, std::max(stackH, ringH) + 28};
}

void FWWorkoutDetailSummaryTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const ui::CGRect b = contentView().bounds();
  const ui::CGSize ringSize = ring_->image() ? ring_->image()->size() : ui::CGSize{0, 0};
  ring_->setFrame({10, 14, ringSize.width, ringSize.height});
  const ui::CGSize iconSize = icon_->image() ? icon_->image()->size() : ui::CGSize{0, 0};
  icon_->setFrame({10, 14, iconSize.width, iconSize.height});
  const ui::CGSize glyphSize = glyph_->image() ? glyph_->image()->size() : ui::CGSize{0, 0};
  // Centred on the ring's frame, which therefore has to be set first.
  glyph_->setFrame({ring_->frame().midX() - glyphSize.width / 2, ring_->frame().midY() - glyphSize.height / 2, glyphSize.width,
                    glyphSize.height});
  const double x = secondColumnOffset(b.width());
  const double stackW = std::max(b.width() - x - 15, 1.0);
  stack_->setFrame({x, 14, stackW, stack_->sizeThatFits({stackW, 1e6}).height});
  // Sits on the bottom edge, one pixel up, so it stays inside the content view.
  separator_->setFrame({15, b.height() - summary_cells::onePixel(), b.width() - 15, summary_cells::onePixel()});
}

std::string FWWorkoutDetailSummaryTableViewCell::text() const {
  std::string out;
  for (const auto& v : stack_->arrangedSubviews()) {
    // The place is a nested stack and not a label, so shownText would give nothing for it; its
    // label is read directly. The parts join as in "Run | 10:00 | @ Oslo", with empty ones
    // skipped.
    std::string line = v == place_ ? (location_->text() == " " || location_->text().empty() ? "" : "@ " + location_->text()) : shownText(*v);
    if (!line.empty()) out += (out.empty() ? "" : " | ") + line;
  }
  return out;
}

// ---- the row of two values

FWWorkoutDetailTwoValueTableViewCell::FWWorkoutDetailTwoValueTableViewCell(ui::UITableViewCellStyle style, std::string id)
    : ui::UITableViewCell(style, std::move(id)) {
  setBackgroundColor(ui::UIColor::blackColor());
  contentView().setBackgroundColor(ui::UIColor::blackColor());
  auto title = [] {
    auto l = std::make_shared<ui::UILabel>();
    l->setFont(bodyFont());
    l->setTextColor(ui::UIColor::whiteColor());
    l->setBackgroundColor(ui::UIColor::blackColor());
    return l;
  };
  auto value = [] {
    auto l = std::make_shared<ui::UILabel>();
    l->setFont(platform::fitnessui::fu_sausageFontOfSize(30));
    l->setTextColor(ui::UIColor::whiteColor());
    // The box of a 30-point value can reach up to the title above it, and a clear background
    // leaves the title's descenders visible.
    l->setBackgroundColor(ui::UIColor::clearColor());
    return l;
  };
  title1_ = title();
  title2_ = title();
  value1_ = value();
  value2_ = value();
  separator_ = std::make_shared<ui::UIView>();
  separator_->setBackgroundColor(FitnessCellGrayColor());
  for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>{title1_, title2_, value1_, value2_, separator_})
    contentView().addSubview(v);
}

void FWWorkoutDetailTwoValueTableViewCell::configureWithTitle1(const std::string& title, const ui::NSAttributedString& value) {
  // Touches the first column only; the second keeps its title and value until configureWithTitle2
  // is called, and the reverse holds there.
  title1_->setText(title);
  value1_->setAttributedText(value);
  setNeedsLayout();
}

void FWWorkoutDetailTwoValueTableViewCell::configureWithTitle2(const std::string& title, const ui::NSAttributedString& value) {
  title2_->setText(title);
  value2_->setAttributedText(value);
  setNeedsLayout();
}

void FWWorkoutDetailTwoValueTableViewCell::setHidesSeparator(bool hides) {
  hidesSeparator_ = hides;
  separator_->setHidden(hides);
}

void FWWorkoutDetailTwoValueTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const ui::CGRect b = contentView().bounds();
  const double second = secondColumnOffset(b.width());
  // The titles' last baselines 28 points down, the values' 30 below those.
  auto place = [&](ui::UILabel& l, double x, double baseline, double width) {
    // Measures the label's natural size first, since both the height and the distance to its last
    // baseline are needed to place it. The width is then capped to the column, and the lower bound
    // of 0 covers rows too narrow for it.
    l.sizeToFit();
    const double h = l.frame().height();
    l.setFrame({x, baseline - l.lastBaselineFromTop(), std::max(std::min(l.frame().width(), width), 0.0), h});
  };
  // At a width of 375 the first column gets 168 - 15 - 4 = 149 points and the second 375 - 168 - 8
  // = 199, so a long first title stops 4 points short of the second.
  place(*title1_, 15, 28, second - 15 - 4);
  place(*title2_, second, 28, b.width() - second - 8);
  place(*value1_, 15, 58, second - 15 - 4);
  place(*value2_, second, 58, b.width() - second - 8);
  separator_->setFrame({15, b.height() - summary_cells::onePixel(), b.width() - 15, summary_cells::onePixel()});
}

}  // namespace fitness
