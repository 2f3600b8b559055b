/*
 * Shows the workout history as two linked lists, one of months with their totals and one of single
 * workouts, and handles the type filter and deletion. Both lists are fed by one shared provider,
 * whose update handlers make each data source reload its table. The workout list draws from a
 * snapshot so that an animated change can be computed against it, while the month list reads the
 * provider directly. Taps, delete requests and the top month go from data source to controller
 * through a delegate. The month controller holds the workout list's controller and follows the
 * month it scrolls to.
 */
#include "apps/Fitness/workouts/FWWorkoutsScreens.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "apps/Fitness/core/FWNavigationTracker.h"
#include "apps/Fitness/history/FitnessHistory.h"
#include "platform/ui/Application.h"
#include "apps/Fitness/workouts/FWWorkoutDetail.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/fitnessui/FIUIExtensions.h"
#include "platform/log/Log.h"
#include "platform/ui/Bars.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/View.h"

namespace fitness {

namespace ui = platform::ui;
using platform::health::SMSample;

namespace {

platform::log::Logger& activityLog() { return platform::log::Logger::get("com.orvek.healthd", "activity"); }

// Empty parts are skipped, so a missing text leaves no doubled separator: "Run", "" and "Today"
// joined with ", " give "Run, Today". With nothing but empty parts the result is an empty string.
std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& p : parts)
    if (!p.empty()) out += (out.empty() ? "" : separator) + p;
  return out;
}

// Indexed from zero while month numbers run from 1, so a caller has to check or clamp the month
// before it subtracts one.
const char* const kMonthNames[] = {"January", "February", "March", "April", "May", "June", "July", "August", "September",
                                   "October", "November", "December"};

// The filter's keys (the empty key first) and their names, and the title of the current one.
void filtersOf(const FWWorkoutsListDataProvider& provider, std::vector<FWWorkoutTypeKey>& keys, std::vector<std::string>& names,
               std::string& title) {
  // The outputs are overwritten, not appended to, because both controllers pass the same members
  // again on each update. Keys and names stay parallel: sorted types A and B give the keys empty,
  // A, B and three names. The picker refuses lists of different lengths.
  keys.assign(1, FWWorkoutTypeKey::emptyKey());
  const auto& sorted = provider.sortedTypeIdentifiers();
  keys.insert(keys.end(), sorted.begin(), sorted.end());
  const auto byType = provider.localizedWorkoutTypeNamesByTypeIdentifier();
  names.clear();
  for (const FWWorkoutTypeKey& k : keys) {
    auto found = byType.find(k);
    // A key with no name, or with an empty one, reads as "All Workouts". This is how the empty key
    // at the front gets its text when the provider has no name for it.
    names.push_back(found == byType.end() || found->second.empty() ? FWLocalized("ALL_WORKOUTS") : found->second);
  }
  // The search runs over the sorted types, which lack the leading empty key, hence the +1: a
  // current filter at position 1 has its name at names[2]. A filter that is not among the sorted
  // types, the empty key for one, takes the first name.
  auto at = std::find(sorted.begin(), sorted.end(), provider.currentFilteredTypeIdentifier());
  title = at == sorted.end() ? names[0] : names[static_cast<std::size_t>(at - sorted.begin()) + 1];
}

}  // namespace

// Looks a text up in a table built on the first call and kept for the process. An unknown key
// comes back unchanged, so a missing entry shows up on screen as its key instead of as a blank.
std::string FWLocalized(const std::string& key) {
  static const std::map<std::string, std::string> table{
      {"WORKOUTS", "Workouts"},
      {"ALL_WORKOUTS", "All Workouts"},
      {"WORKOUT_MONTH_HEADER_TOTAL", "TOTAL"},
      {"WORKOUT_MONTH_HEADER_AVERAGE", "AVERAGE"},
      {"WORKOUT_MONTH_SUMMARY_WORKOUTS_TITLE", "Workouts"},
      {"WORKOUT_MONTH_SUMMARY_WORKOUTS_RUNS", "Runs"},
      {"WORKOUT_MONTH_SUMMARY_WORKOUTS_WALKS", "Walks"},
      {"WORKOUT_MONTH_SUMMARY_WORKOUTS_RIDES", "Rides"},
      {"WORKOUT_MONTH_SUMMARY_TIME_TITLE", "Time"},
      {"WORKOUT_MONTH_SUMMARY_ENERGY_TITLE", "Active Calories"},
      {"WORKOUT_MONTH_SUMMARY_DISTANCE_TITLE", "Distance"},
      {"WORKOUT_MONTH_SUMMARY_AVG_PACE_TITLE", "Avg. Pace"},
      {"WORKOUT_MONTH_SUMMARY_AVG_SPEED_TITLE", "Avg. Speed"},
      {"WORKOUT_EMPTY_STATE_TITLE", "No Workouts"},
      {"WORKOUT_EMPTY_STATE_DETAIL", "Workouts you record on your watch or phone appear here."},
      {"DELETE_WORKOUT_ALERT_TITLE", "Delete Workout"},
      {"DELETE_WORKOUT_ALERT_DESCRIPTION", "Delete the workout's samples of heart rate, distance and route as well?"},
      {"DELETE_WORKOUT_ALERT_CANCEL", "Cancel"},
      {"DELETE_WORKOUT_ALERT_YES", "Delete Workout and Samples"},
      {"DELETE_WORKOUT_ALERT_WORKOUT_ONLY", "Delete Workout Only"},
      {"DELETE_WORKOUT_FAILED_TITLE", "Could Not Delete Workout"},
      {"OK", "OK"},
      {"FILTER_CANCEL", "Cancel"},
      {"WORKOUT_ACTIVE_ENERGY_TITLE", "Active Calories"},
      {"WORKOUT_TOTAL_ENERGY_TITLE", "Total Calories"},
      {"WORKOUT_DISTANCE_TITLE", "Total Distance"},
      {"WORKOUT_TIME_TITLE", "Total Time"},
      {"WORKOUT_HEART_RATE_TITLE", "Avg. Heart Rate"},
      {"WORKOUT_LAPS_TITLE", "Laps"},
      {"SWIMMING_LAPS_LONG_DESCRIPTION", "Lengths"},
      {"SUMMARY_LAP_LENGTH", "Pool Length"},
      {"WORKOUT_PACE_TITLE", "Avg. Pace"},
      {"WORKOUT_SPEED_TITLE", "Avg. Speed"},
      {"WORKOUT_ELEVATION_GAIN_TITLE", "Elevation Gain"},
      {"WORKOUT_CADENCE_TITLE", "Avg. Cadence"},
      {"WORKOUT_POWER_TITLE", "Avg. Power"},
      {"WORKOUT_STEPS_TITLE", "Steps"},
      {"WORKOUT_FLIGHTS_TITLE", "Flights Climbed"},
      {"SPLITS", "SPLITS"},
      {"SEGMENTS", "SEGMENTS"},
      {"SWIM_SETS", "SETS"},
      {"HEART_RATE", "HEART RATE"},
      {"RECOVERY", "RECOVERY"},
      {"HEART_RATE_NO_DATA_MODAL_TITLE", "Not Enough Heart Rate Data"},
      {"HEART_RATE_NO_DATA_MODAL_BODY",
       "Heart rate was measured too seldom during this workout to draw a chart. Wear the watch snugly on your wrist to keep readings steady."},
      {"HEART_RATE_KB_LINK_TITLE", "Learn More…"},
      {"WEATHER", "WEATHER"},
      {"ROUTE", "ROUTE"},
      {"WORKOUT_ROUTE_TITLE", "Route"},
      {"WORKOUT_WEATHER_TITLE", "Weather"},
      {"WEATHER_TEMP", "%@°"},
      {"WEATHER_HUMIDITY", "Humidity: %@"},
  };
  auto found = table.find(key);
  return found == table.end() ? key : found->second;
}

ui::UIColor FitnessCellGrayColor() { return ui::UIColor::colorWithWhite(76.0 / 255); }

// The two column widths of a month row, chosen by the screen's width and not the cell's. The year
// header uses the same pair, which keeps its column titles over the values; a change here moves
// both.
double WorkoutCellTitleTabStopWidth() { return ui::UIScreen::mainScreen().bounds().width() >= 375 ? 112 : 90; }
double WorkoutCellTabStopWidth() { return ui::UIScreen::mainScreen().bounds().width() >= 375 ? 108 : 88; }

std::string FWMonthName(FWMonthKey month) {
  // A month outside 1 to 12 gives the year alone, which also keeps the index below within the
  // table. Year 2024 with month 3 gives "March 2024", with month 0 "2024".
  if (month.month < 1 || month.month > 12) return std::to_string(month.year);
  return std::string(kMonthNames[month.month - 1]) + " " + std::to_string(month.year);
}

// ---- cells

namespace {

// A small picture drawn at the screen's scale.
std::shared_ptr<ui::UIImage> drawnImage(ui::CGSize size, const std::function<void(cairo_t*)>& draw) {
  // Scale 0 asks for the screen's own scale, and false keeps the background transparent. The image
  // has to be taken before the context ends, and begin and end must stay paired, since contexts
  // are stacked.
  ui::UIGraphicsBeginImageContextWithOptions(size, false, 0);
  draw(ui::UIGraphicsGetCurrentContext()->cairo());
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  return image;
}

// The list's disclosure chevron, drawn once for the process and tinted by each row.
std::shared_ptr<ui::UIImage> listChevronImage() {
  // The stroke runs from 1.5 to 6.5 across and 1.5 to 11.5 down. With a width of 2 and round ends
  // it covers 0.5 to 7.5 and 0.5 to 12.5, so nothing is cut off at the edges of the 8 by 13
  // picture.
  static const std::shared_ptr<ui::UIImage> image = [] {
    auto drawn = drawnImage({8, 13}, [](cairo_t* cr) {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_set_line_width(cr, 2);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_move_to(cr, 1.5, 1.5);
      cairo_line_to(cr, 6.5, 6.5);
      cairo_line_to(cr, 1.5, 11.5);
      cairo_stroke(cr);
    });
    // As a template the picture gives only its shape, so the white drawn above never shows and
    // each row's tint colour decides.
    return drawn ? drawn->imageWithRenderingMode(ui::UIImageRenderingMode::AlwaysTemplate) : nullptr;
  }();
  return image;
}

// Rounds a position to a whole device pixel so that edges stay sharp: at scale 2, 10.3 becomes
// 20.6, rounds to 21 and returns 10.5. A scale of zero or less counts as 1, which avoids a
// division by zero.
double pixelAlign(double x) {
  const double scale = ui::UIScreen::mainScreen().scale() > 0 ? ui::UIScreen::mainScreen().scale() : 1;
  return std::round(x * scale) / scale;
}

// The thickness of a hairline in points, for example 0.5 at scale 2. It has the same fallback to
// scale 1 as pixelAlign.
double onePixel() { return 1 / (ui::UIScreen::mainScreen().scale() > 0 ? ui::UIScreen::mainScreen().scale() : 1); }

bool laysOutRightToLeft() {
  return ui::UIApplication::sharedApplication().userInterfaceLayoutDirection() == ui::UIUserInterfaceLayoutDirection::RightToLeft;
}

// The row's left column: the icon and its margins.
constexpr double kListTextX = 85;

// Lets the row's height be worked out before any cell exists. Without a picture the width is 0, as
// it would be for an empty image view.
double chevronWidth() {
  auto image = listChevronImage();
  return image ? image->size().width : 0;
}

double listNow() { return platform::Date::now().unixTime(); }

}  // namespace

// Builds the subviews once; setWorkout fills them and layoutSubviews places them. The separator
// and the glyph belong to the cell itself and the rest to its content view, so the glyph's place
// has to be converted from one to the other.
FWWorkoutTableViewCell::FWWorkoutTableViewCell(ui::UITableViewCellStyle style, std::string reuseIdentifier)
    : ui::UITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(ui::UIColor::blackColor());
  contentView().setBackgroundColor(ui::UIColor::blackColor());
  icon_ = std::make_shared<ui::UIImageView>();
  icon_->setContentMode(ui::UIViewContentMode::ScaleAspectFit);
  chevron_ = std::make_shared<ui::UIImageView>(listChevronImage());
  chevron_->setTintColor(FitnessCellGrayColor());
  date_ = std::make_shared<ui::UILabel>();
  date_->setAdjustsFontSizeToFitWidth(true);
  date_->setTextColor(ui::UIColor::systemGrayColor());
  type_ = std::make_shared<ui::UILabel>();
  // Zero means no limit on lines. A long type name wraps, and preferredHeightForWorkout adds the
  // height for the extra lines.
  type_->setNumberOfLines(0);
  type_->setLineBreakMode(ui::NSLineBreakMode::ByWordWrapping);
  goal_ = std::make_shared<ui::UILabel>();
  goal_->setAdjustsFontSizeToFitWidth(true);
  for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>{icon_, chevron_, date_, type_, goal_}) contentView().addSubview(v);
  separator_ = std::make_shared<ui::UIView>(ui::CGRect{0, 0, 300, onePixel()});
  separator_->setBackgroundColor(FitnessCellGrayColor());
  addSubview(separator_);
  glyph_ = std::make_shared<ui::UIImageView>();
  glyph_->setContentMode(ui::UIViewContentMode::Center);
  addSubview(glyph_);
}

// Measures the type name as layoutSubviews will wrap it and adds its extra lines to a base of 86
// points. The width taken off here must match the one in layoutSubviews, or a name could wrap to
// more lines than the row has room for. It starts from the screen's width, since there is no cell
// to ask.
double FWWorkoutTableViewCell::preferredHeightForWorkout(const SMSample& w, const FWWorkoutFormattingManager& f) {
  const auto date = f.formattedDateForWorkout(w, kFWWorkoutListDisplayContext, listNow());
  const auto type = f.formattedTypeForWorkout(w, kFWWorkoutListDisplayContext);
  // Without this return, the attributes at index 0 would be read from an empty text.
  if (type.string().empty()) return 86;
  const double width = ui::UIScreen::mainScreen().bounds().width() - kListTextX - chevronWidth() - 15 - 6 -
                       date.boundingRectWithSize({1000, 1000}).width();
  // The floor of 1 keeps the width positive when a wide date leaves the name no room on a narrow
  // screen.
  const double typeHeight = type.boundingRectWithSize({std::max(width, 1.0), 1000}).height();
  const auto font = type.attributesAtIndex(0).font;
  const double line = font ? font->lineHeight() : 0;
  if (line <= 0) return 86;
  // The base already holds one line. A name 40 points high in a font with 20 point lines has two,
  // so the row is 86 + 20 = 106. Rounding before the subtraction absorbs small differences between
  // the measured height and whole lines.
  return 86 + line * std::floor(std::round(typeHeight / line) - 1);
}

void FWWorkoutTableViewCell::prepareForReuse() {
  ui::UITableViewCell::prepareForReuse();
  // Forgetting the workout here makes a late icon for the old one fail its check, even before the
  // cell is given a new workout.
  uuid_.reset();
  icon_->setImage(nullptr);
  glyph_->setImage(nullptr);
  glyphName_.clear();
}

// Fills the row in one of two ways: a ring with its glyph is set at once, while any other icon is
// fetched and may arrive after the cell has moved on to another workout. The cell must already be
// owned by a shared pointer, because the fetch takes a weak reference from it.
void FWWorkoutTableViewCell::setWorkout(const SMSample& w, bool useFullWidthSeparator, const FWWorkoutFormattingManager& f) {
  // Set before the fetch starts, because the callback compares it with the workout it was asked
  // for. An icon delivered during the call itself would otherwise be dropped.
  uuid_ = w.uuid;
  // Whatever the reused row showed goes, the old workout's icon first.
  icon_->setImage(nullptr);
  date_->setAttributedText(f.formattedDateForWorkout(w, kFWWorkoutListDisplayContext, listNow()));
  type_->setAttributedText(f.formattedTypeForWorkout(w, kFWWorkoutListDisplayContext));
  goal_->setAttributedText(f.formattedGoalForWorkout(w, kFWWorkoutListDisplayContext));
  fullWidthSeparator_ = useFullWidthSeparator;
  // The glyph goes for both kinds of workout. A reused row that last showed a ring would otherwise
  // keep its glyph over an app's icon.
  glyph_->setImage(nullptr);
  glyphName_.clear();
  if (f.iconSourceForWorkout(w) == "ring") {
    // This system's own workout from the wrist: its ring, drawn here, with the glyph of its
    // type inside in its goal's colour, both at once so the row never shows an empty place.
    icon_->setImage(f.ringImageForWorkout(w, kFWWorkoutListDisplayContext));
    const FWWorkoutGlyph glyph = FWWorkoutGlyphForWorkout(w);
    glyph_->setImage(FWStaticWorkoutIconImage(glyph, 24));
    glyph_->setTintColor(FWGoalTextColorForWorkout(w));
    glyphName_ = FWWorkoutGlyphName(glyph);
    setNeedsLayout();
    return;
  }
  // Held weakly so that a slow fetch does not keep a discarded cell alive. The uuid is copied
  // because the workout passed in is a reference that may be gone by the time the icon arrives.
  std::weak_ptr<FWWorkoutTableViewCell> weak = std::static_pointer_cast<FWWorkoutTableViewCell>(shared_from_this());
  const platform::Uuid mine = w.uuid;
  f.fetchIconImageForWorkout(
      w,
      [weak, mine](std::shared_ptr<ui::UIImage> image) {
        auto self = weak.lock();
        // A reused cell now shows another workout: the late icon is not its.
        if (!self || self->uuid_ != mine) return;
        self->icon_->setImage(std::move(image));
        self->setNeedsLayout();
      },
      kFWWorkoutListDisplayContext);
  setNeedsLayout();
}

bool FWWorkoutTableViewCell::hasIcon() const { return icon_->image() != nullptr; }

// The row as one line of text, in the order type, goal, date. A workout without a goal line leaves
// no gap.
std::string FWWorkoutTableViewCell::line() const { return join({type_->text(), goal_->text(), date_->text()}, ", "); }

// Measures the labels, places them left to right around the type name, mirrors them if needed and
// sets the glyph last. The order matters, as later frames are computed from earlier ones.
void FWWorkoutTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const ui::CGRect content = contentView().bounds();
  const double cw = content.width();
  date_->sizeToFit();
  goal_->sizeToFit();
  chevron_->sizeToFit();
  const double chevronW = chevron_->frame().width(), chevronH = chevron_->frame().height();
  const double dateW = date_->frame().width(), dateH = date_->frame().height();
  // The name gets what the date, the chevron and the margins leave over. In a content width of 375
  // with a chevron of 8 and a date of 60, that is 375 - 85 - 8 - 15 - 6 - 60 = 201 points.
  const ui::CGSize typeSize = type_->sizeThatFits({std::max(cw - kListTextX - chevronW - 15 - 6 - dateW, 0.0), 1000});
  // The goal line sits below the date and may run under it, so only the margins limit its width. A
  // longer text shrinks its font to fit.
  const double goalW = std::min(goal_->frame().width(), std::max(cw - kListTextX - 15 - 15, 0.0));
  const double goalH = goal_->frame().height();
  // The type name and the goal line under it, 6 points into the name's last line, as one
  // block centred on the row.
  const double blockH = std::max(typeSize.height, typeSize.height - 6 + goalH);
  // With a name and a goal line of 20 points each the block is 20 - 6 + 20 = 34. In a row of 86
  // the top is 43 - 17 + 1 = 27 and the goal line ends at 61. An empty goal adds no height,
  // because the maximum keeps the name's own.
  const double top = pixelAlign(content.midY() - blockH / 2 + 1);
  type_->setFrame({kListTextX, top, typeSize.width, typeSize.height});
  goal_->setFrame({kListTextX, type_->frame().maxY() - 6, goalW, goalH});
  // The chevron is placed twice. The date needs its left edge first, and once the date has its
  // final height on the row, the chevron is centred on the date.
  chevron_->setFrame({content.maxX() - 15 - chevronW, pixelAlign(type_->frame().midY() - chevronH / 2), chevronW, chevronH});
  // The date's baseline on the type name's first one.
  date_->setFrame({chevron_->frame().minX() - 6 - dateW, top, dateW, dateH});
  // Shifts the date by the difference of the two baselines, so that texts in different font sizes
  // stand on one line. If the name's baseline is 18 below its top and the date's is 14, the date
  // moves down by 4.
  date_->setFrame({date_->frame().minX(), top + pixelAlign(type_->firstBaselineFromTop() - date_->firstBaselineFromTop()), dateW, dateH});
  chevron_->setFrame({chevron_->frame().minX(), date_->frame().midY() - chevronH / 2, chevronW, chevronH});
  // The last row of a section passes the full width, so its line closes the month; other rows
  // start theirs at 15 points.
  const double separatorX = fullWidthSeparator_ ? 0 : 15;
  separator_->setFrame({separatorX, bounds().height() - onePixel(), bounds().width() - separatorX, onePixel()});
  icon_->setFrame({15, content.midY() - 24, 48, 48});
  // Mirroring comes after the frames are final, since the steps above assume left to right. The
  // chevron is flipped as well so that it points the other way, and the other branch resets it in
  // case the direction changed.
  if (laysOutRightToLeft()) {
    platform::fitnessui::ch_transformViewsForRightToLeftLanguages({date_.get(), type_.get(), goal_.get(), separator_.get(), chevron_.get(), icon_.get()});
    chevron_->setTransform(ui::CGAffineTransform::makeScale(-1, 1));
  } else {
    chevron_->setTransform(ui::CGAffineTransform::identity());
  }
  // The glyph is the cell's own subview, over the ring's hole wherever the ring went.
  const ui::CGRect ring = contentView().convertRectToView(icon_->frame(), this);
  // A box of 24 points around the icon's centre, the size at which setWorkout asks for the glyph.
  // It is computed after the mirroring, so it needs no mirroring of its own.
  glyph_->setFrame({ring.midX() - 12, ring.midY() - 12, 24, 24});
}

// ---- the month row

namespace {

// The fallback is a plain system font of the given size, used when there is no large font for the
// style.
ui::UIFont largeFont(ui::UIFontTextStyle style, double fallback) {
  if (auto font = platform::fitnessui::ch_largeFontForTextStyle(style)) return *font;
  return ui::UIFont::systemFontOfSize(fallback);
}

// A value at the large text size, scaled as the font scales its own size from its style's
// base size.
double scaledForFont(const ui::UIFont& font, double base, double value) {
  // Keeps distances in proportion to the text: with a base of 17 and a font enlarged to 34, a step
  // of 28 becomes 56. If either size is not positive, the value passes through unscaled.
  return base > 0 && font.pointSize() > 0 ? value * font.pointSize() / base : value;
}

std::shared_ptr<ui::UILabel> columnLabel() {
  auto l = std::make_shared<ui::UILabel>();
  l->setAdjustsFontSizeToFitWidth(true);
  l->setFont(largeFont(ui::UIFontTextStyle::Body, 17));
  l->setTextColor(ui::UIColor::whiteColor());
  l->setBackgroundColor(ui::UIColor::clearColor());
  return l;
}

void putColumnText(ui::UILabel& label, const std::optional<std::string>& text) {
  label.setText(text.value_or(""));
  // Depends on the text just set, so a column that was empty returns to natural alignment once it
  // has a value.
  label.setTextAlignment(text && !text->empty() ? ui::NSTextAlignment::Natural : ui::NSTextAlignment::Center);
}

// Speed over the whole distance and time, in units per hour. 10,000 metres in 1,800 seconds with a
// unit of 1,000 metres give 20.0.
std::string speedText(double meters, double seconds, const std::string& unit) {
  const double per = FIUIMetersPerDistanceUnit(unit);
  // Values that are not finite or not positive give the placeholder. This also covers an unknown
  // unit whose length comes back as zero, so neither division below can be by zero.
  if (!std::isfinite(meters) || !std::isfinite(seconds) || meters <= 0 || seconds <= 0 || per <= 0)
    return FWWorkoutFormattingManager::kPlaceholder;
  const double speed = meters / seconds * 3600 / per;
  // A speed above 1,000 per hour can only come from a tiny duration or bad data and shows the
  // placeholder. The limit also keeps the printed number short for the fixed buffer.
  if (!std::isfinite(speed) || speed > 1000) return FWWorkoutFormattingManager::kPlaceholder;
  char out[32];
  std::snprintf(out, sizeof out, "%.1f %s", speed, unit == "mi" ? "MPH" : (FIUIShortUnitString(unit) + "/H").c_str());
  return out;
}

bool showsDistance(const FWWorkoutTypeKey& key) {
  // Running and walking count indoors as well, cycling only outdoors. The row's height and its
  // visible lines both depend on this answer, so they stay in step.
  return key.activityType == "Running" || key.activityType == "Walking" || (key.activityType == "Cycling" && !key.indoor);
}

}  // namespace

// One line of a month row: a title and two values in fixed columns. The labels are peers with no
// layout between them, so the columns line up from row to row whatever the texts are.
FWWorkoutSummaryTabbedLabelContainer::FWWorkoutSummaryTabbedLabelContainer() {
  setBackgroundColor(ui::UIColor::clearColor());
  title_ = columnLabel();
  total_ = columnLabel();
  average_ = columnLabel();
  for (const auto& l : {title_, total_, average_}) addSubview(l);
}

void FWWorkoutSummaryTabbedLabelContainer::setTitleText(const std::optional<std::string>& text) { putColumnText(*title_, text); }
void FWWorkoutSummaryTabbedLabelContainer::setTotalText(const std::optional<std::string>& text) { putColumnText(*total_, text); }
void FWWorkoutSummaryTabbedLabelContainer::setAverageText(const std::optional<std::string>& text) { putColumnText(*average_, text); }

// Colours the two values only; the title keeps the white it was created with.
void FWWorkoutSummaryTabbedLabelContainer::setTextColor(const ui::UIColor& color) {
  total_->setTextColor(color);
  average_->setTextColor(color);
}

// Puts the same text in the three columns and leaves their alignment alone. The month row calls it
// with no text to blank a line on reuse.
void FWWorkoutSummaryTabbedLabelContainer::setText(const std::optional<std::string>& text) {
  for (const auto& l : {title_, total_, average_}) l->setText(text.value_or(""));
}

// The width is the screen's less 16 on the left and 15 on the right, the margins the month row
// leaves around it. The height is the title's, as the three labels share one font.
ui::CGSize FWWorkoutSummaryTabbedLabelContainer::intrinsicContentSize() const {
  return {ui::UIScreen::mainScreen().bounds().width() - 16 - 15, title_->intrinsicContentSize().height};
}

double FWWorkoutSummaryTabbedLabelContainer::firstBaselineFromTop() const { return title_->firstBaselineFromTop(); }

void FWWorkoutSummaryTabbedLabelContainer::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const double h = bounds().height();
  const double titleTab = WorkoutCellTitleTabStopWidth(), valueTab = WorkoutCellTabStopWidth();
  // Each column gives up 4 points as a gap. On a screen 375 or more wide, the title takes 0 to
  // 108, the total 112 to 216 and the average 220 to 324.
  title_->setFrame({0, 0, titleTab - 4, h});
  total_->setFrame({title_->frame().maxX() + 4, 0, valueTab - 4, h});
  average_->setFrame({total_->frame().maxX() + 4, 0, valueTab - 4, h});
  if (laysOutRightToLeft()) platform::fitnessui::ch_transformViewsForRightToLeftLanguages({title_.get(), total_.get(), average_.get()});
}

std::string FWWorkoutSummaryTabbedLabelContainer::line() const {
  // A hidden line gives an empty text, which the month row's join then drops together with its
  // separator.
  if (isHidden()) return "";
  return join({title_->text(), total_->text(), average_->text()}, " ");
}

FWWorkoutSummaryTableViewCell::FWWorkoutSummaryTableViewCell(ui::UITableViewCellStyle style, std::string reuseIdentifier)
    : ui::UITableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(ui::UIColor::blackColor());
  contentView().setBackgroundColor(ui::UIColor::blackColor());
  chevron_ = std::make_shared<ui::UIImageView>(listChevronImage());
  chevron_->setTintColor(FitnessCellGrayColor());
  contentView().addSubview(chevron_);
  month_ = std::make_shared<ui::UILabel>();
  month_->setTextColor(ui::UIColor::whiteColor());
  month_->setBackgroundColor(ui::UIColor::clearColor());
  month_->setFont(largeFont(ui::UIFontTextStyle::Title2, 22));
  contentView().addSubview(month_);
  // These colours follow the order of rows_: count, energy, time, distance, pace. On screen time
  // stands above energy, so the index of a row is not its position.
  const ui::UIColor colors[5] = {ui::UIColor::systemGrayColor(), FWMetricTextColor(FWMetric::Energy), FWMetricTextColor(FWMetric::ElapsedTime),
                                 FWMetricTextColor(FWMetric::Distance), FWMetricTextColor(FWMetric::Pace)};
  for (std::size_t i = 0; i < 5; ++i) {
    rows_[i] = std::make_shared<FWWorkoutSummaryTabbedLabelContainer>();
    rows_[i]->setTextColor(colors[i]);
    contentView().addSubview(rows_[i]);
  }
  separator_ = std::make_shared<ui::UIView>();
  separator_->setBackgroundColor(FitnessCellGrayColor());
  addSubview(separator_);
}

// Must agree with the lines updateLabels hides. At the base text size the last baseline is at 144
// with distance and pace and at 104 without, which leaves 24 and 20 points below it.
double FWWorkoutSummaryTableViewCell::heightForWorkoutActivityTypeKey(const FWWorkoutTypeKey& key) {
  return showsDistance(key) ? 168 : 124;
}

// Stores what the row shows and then refills the labels. The units are settled first, because
// updateLabels formats with them.
void FWWorkoutSummaryTableViewCell::setWorkoutStatistics(const FIUIWorkoutStatistics& s, FWMonthKey month,
                                                         const FWWorkoutTypeKey& key, bool last, const FIUIUnitManager* units) {
  // The unit manager is asked by kind of distance, and that kind is worked out from a workout. A
  // sample holding just the activity type stands in for the month's workouts. With no unit manager
  // the row uses kilometres and kilocalories.
  platform::health::SMSample ofKind;
  ofKind.metadata["activityType"] = key.activityType;
  distanceUnit_ = units ? units->userDistanceUnitForDistanceType(FWDistanceTypeForWorkout(ofKind)) : "km";
  // A month's totals read in the long unit, a swimmer's yards as miles.
  if (distanceUnit_ == "m") distanceUnit_ = "km";
  if (distanceUnit_ == "yd") distanceUnit_ = "mi";
  energyUnit_ = units ? units->userActiveEnergyUnit() : "kcal";
  statistics_ = s;
  monthKey_ = month;
  key_ = key;
  last_ = last;
  updateLabels();
}

// Blanks the texts but keeps the stored statistics, so the row stays empty until the next
// setWorkoutStatistics.
void FWWorkoutSummaryTableViewCell::prepareForReuse() {
  ui::UITableViewCell::prepareForReuse();
  for (ui::UIView* v : stackedLabels()) {
    // The list mixes the month's label with the tabbed lines, which have no common way to set a
    // text, hence the two casts.
    if (auto* l = dynamic_cast<ui::UILabel*>(v)) l->setText("");
    else if (auto* r = dynamic_cast<FWWorkoutSummaryTabbedLabelContainer*>(v)) r->setText(std::nullopt);
  }
}

std::vector<ui::UIView*> FWWorkoutSummaryTableViewCell::stackedLabels() const {
  return {month_.get(), rows_[0].get(), rows_[1].get(), rows_[2].get(), rows_[3].get(), rows_[4].get()};
}

// Derives the texts from the stored statistics, key and units. Titles are set even for a month
// without workouts, while its values stay empty.
void FWWorkoutSummaryTableViewCell::updateLabels() {
  auto& workouts = *rows_[0];
  auto& energy = *rows_[1];
  auto& duration = *rows_[2];
  auto& distance = *rows_[3];
  auto& pace = *rows_[4];
  const FIUIWorkoutStatistics& s = statistics_;
  // At least 1, so that the average energy below never divides by zero. Four workouts with 1,200
  // in total average 300.
  const double count = static_cast<double>(std::max<std::int64_t>(s.workoutCount, 1));
  const bool distances = showsDistance(key_);
  const bool ride = key_.activityType == "Cycling";
  // Hiding is decided on each call, because a reused row may last have shown another type. The two
  // lines are the lowest ones, so hiding them leaves no gap.
  distance.setHidden(!distances);
  pace.setHidden(!distances);
  month_->setText(s.workoutCount ? FWMonthName(monthKey_) : "");
  // Indoor cycling is counted under the general title, not as rides, since it shows no distance.
  const char* countKey = key_.activityType == "Running" ? "WORKOUT_MONTH_SUMMARY_WORKOUTS_RUNS"
                         : key_.activityType == "Walking" ? "WORKOUT_MONTH_SUMMARY_WORKOUTS_WALKS"
                         : distances && ride              ? "WORKOUT_MONTH_SUMMARY_WORKOUTS_RIDES"
                                                          : "WORKOUT_MONTH_SUMMARY_WORKOUTS_TITLE";
  // A month without statistics shows its rows empty.
  auto value = [&](const std::string& text) { return s.workoutCount ? std::optional<std::string>(text) : std::nullopt; };
  workouts.setTitleText(FWLocalized(countKey));
  workouts.setTotalText(value(std::to_string(s.workoutCount)));
  workouts.setAverageText(std::nullopt);
  duration.setTitleText(FWLocalized("WORKOUT_MONTH_SUMMARY_TIME_TITLE"));
  duration.setTotalText(value(FWWorkoutFormattingManager::formatDuration(s.totalDuration)));
  duration.setAverageText(value(FWWorkoutFormattingManager::formatDuration(s.averageDuration())));
  energy.setTitleText(FWLocalized("WORKOUT_MONTH_SUMMARY_ENERGY_TITLE"));
  energy.setTotalText(value(FWWorkoutFormattingManager::formatEnergyInUnit(s.totalEnergy, energyUnit_)));
  energy.setAverageText(value(FWWorkoutFormattingManager::formatEnergyInUnit(s.totalEnergy / count, energyUnit_)));
  if (distances) {
    distance.setTitleText(FWLocalized("WORKOUT_MONTH_SUMMARY_DISTANCE_TITLE"));
    distance.setTotalText(value(FWWorkoutFormattingManager::formatDistanceInUnit(s.totalDistanceMeters, distanceUnit_)));
    distance.setAverageText(value(FWWorkoutFormattingManager::formatDistanceInUnit(s.averageDistanceMeters(), distanceUnit_)));
    pace.setTitleText(FWLocalized(ride ? "WORKOUT_MONTH_SUMMARY_AVG_SPEED_TITLE" : "WORKOUT_MONTH_SUMMARY_AVG_PACE_TITLE"));
    // Pace and speed have no total, so that column stays empty. The one value comes from the
    // month's whole distance and time, which lets long workouts weigh more than short ones.
    pace.setTotalText(std::nullopt);
    pace.setAverageText(value(ride ? speedText(s.totalDistanceMeters, s.totalDuration, distanceUnit_)
                                   : FWWorkoutFormattingManager::formatPaceInUnit(s.totalDuration, s.totalDistanceMeters, distanceUnit_, 1)));
  }
  setNeedsLayout();
}

std::string FWWorkoutSummaryTableViewCell::line() const {
  std::vector<std::string> rows;
  // Shown in this order, from the top.
  for (std::size_t i : {0u, 2u, 1u, 3u, 4u}) rows.push_back(rows_[i]->line());
  return month_->text() + ": " + join(rows, " | ");
}

// Places the lines by their baselines, not their tops, so the spacing stays even when fonts
// differ. At the base sizes the month stands at 36 and the lines at 64, 84, 104, 124 and 144.
void FWWorkoutSummaryTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const ui::UIFont title2 = largeFont(ui::UIFontTextStyle::Title2, 22), body = largeFont(ui::UIFontTextStyle::Body, 17);
  month_->sizeToFit();
  double baseline = pixelAlign(scaledForFont(title2, 22, 36));
  month_->setFrame({16, baseline - month_->firstBaselineFromTop(), month_->frame().width(), month_->frame().height()});
  double step = pixelAlign(scaledForFont(body, 17, 28));
  for (std::size_t i : {0u, 2u, 1u, 3u, 4u}) {
    auto& row = *rows_[i];
    const ui::CGSize size = row.intrinsicContentSize();
    // The line is laid out at the top first, because its baseline is read from its title label,
    // which has its height only after layout. Then it moves so that this baseline lands where it
    // should.
    row.setFrame({16, 0, size.width, size.height});
    row.layoutIfNeeded();
    baseline += step;
    row.setFrame({16, baseline - row.firstBaselineFromTop(), size.width, size.height});
    // Only the first line keeps the larger step of 28 that sets it off from the month; the ones
    // after it follow at 20.
    step = pixelAlign(scaledForFont(body, 17, 20));
  }
  chevron_->sizeToFit();
  const double chevronW = chevron_->frame().width(), chevronH = chevron_->frame().height();
  chevron_->setFrame({contentView().bounds().width() - 15 - chevronW, pixelAlign(month_->frame().midY() - chevronH / 2), chevronW, chevronH});
  // The last month of a year gets a line over the full width, the others one that starts at the
  // text.
  const double separatorX = last_ ? 0 : 16;
  separator_->setFrame({separatorX, bounds().height() - onePixel(), bounds().width() - separatorX, onePixel()});
  if (laysOutRightToLeft()) {
    // The tabbed lines are not in this list, because each mirrors its own columns in its
    // layoutSubviews.
    platform::fitnessui::ch_transformViewsForRightToLeftLanguages({chevron_.get(), month_.get(), separator_.get()});
    chevron_->setTransform(ui::CGAffineTransform::makeScale(-1, 1));
  } else {
    chevron_->setTransform(ui::CGAffineTransform::identity());
  }
}

// One header serves both lists: with type 0 it shows a month and a count of workouts, with type 1
// a year above the total and average columns.
FWWorkoutListTableHeaderView::FWWorkoutListTableHeaderView(std::string reuseIdentifier)
    : ui::UITableViewHeaderFooterView(std::move(reuseIdentifier)) {
  setBackgroundColor(ui::UIColor::clearColor());
  contentView().setBackgroundColor(ui::UIColor::colorWithRGBA(0.08, 0.08, 0.08, 0.94));
  auto make = [](ui::UIFontTextStyle style, double fallback, const ui::UIColor& color) {
    auto l = std::make_shared<ui::UILabel>();
    l->setAdjustsFontSizeToFitWidth(true);
    l->setFont(largeFont(style, fallback));
    l->setTextColor(color);
    l->setBackgroundColor(ui::UIColor::clearColor());
    return l;
  };
  title_ = make(ui::UIFontTextStyle::Title2, 22, ui::UIColor::whiteColor());
  total_ = make(ui::UIFontTextStyle::Body, 17, ui::UIColor::systemGrayColor());
  average_ = make(ui::UIFontTextStyle::Body, 17, ui::UIColor::systemGrayColor());
  detail_ = make(ui::UIFontTextStyle::Body, 17, ui::UIColor::whiteColor());
  detail_->setTextAlignment(ui::NSTextAlignment::Right);
  divider_ = std::make_shared<ui::UIView>();
  divider_->setBackgroundColor(FitnessCellGrayColor());
  for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>{title_, total_, average_, detail_, divider_}) contentView().addSubview(v);
}

// Type 0 leaves the column labels alone and relies on prepareForReuse to have blanked them. A type
// other than 0 or 1 changes the detail but no title.
void FWWorkoutListTableHeaderView::setDate(FWMonthKey date, int type, const std::optional<std::string>& detail) {
  date_ = date;
  type_ = type;
  detail_->setText(detail.value_or(""));
  if (type == 1) {
    title_->setText(std::to_string(date.year));
    total_->setText(FWLocalized("WORKOUT_MONTH_HEADER_TOTAL"));
    average_->setText(FWLocalized("WORKOUT_MONTH_HEADER_AVERAGE"));
  } else if (type == 0) {
    // The column titles stay as they are: none once the header was reused.
    title_->setText(FWMonthName(date));
  }
  setNeedsLayout();
}

void FWWorkoutListTableHeaderView::prepareForReuse() {
  ui::UITableViewHeaderFooterView::prepareForReuse();
  // The detail keeps its text until the next date is set.
  for (const auto& l : {title_, total_, average_}) l->setText("");
}

std::string FWWorkoutListTableHeaderView::line() const {
  return join({title_->text(), total_->text(), average_->text(), detail_->text()}, " ");
}

// Lays the title out first and hangs the other labels on its baseline, so that the large title and
// the smaller labels read as one line.
void FWWorkoutListTableHeaderView::layoutSubviews() {
  ui::UITableViewHeaderFooterView::layoutSubviews();
  const ui::CGRect content = contentView().bounds();
  const double column = WorkoutCellTabStopWidth();
  title_->sizeToFit();
  // For a year the title takes the fixed column width, so "TOTAL" starts at 15 + 112 = 127 on a
  // wide screen, within a point of the values at 16 + 112 = 128 in the month rows. For a month the
  // title is as wide as its text.
  const double titleW = type_ == 1 ? WorkoutCellTitleTabStopWidth() : title_->frame().width();
  const double titleH = title_->frame().height();
  title_->setFrame({15, pixelAlign(content.midY() - titleH / 2), titleW, titleH});
  const double baseline = title_->frame().minY() + title_->firstBaselineFromTop();
  // The other labels stand on the date's first baseline.
  auto onBaseline = [baseline](ui::UILabel& l, double x, double width) {
    l.sizeToFit();
    const double h = l.frame().height();
    // Set at the top first to give the label its final height, then moved down once its baseline
    // is known.
    l.setFrame({x, 0, width, h});
    l.setFrame({x, baseline - l.firstBaselineFromTop(), width, h});
  };
  onBaseline(*total_, title_->frame().maxX(), column);
  onBaseline(*average_, total_->frame().maxX(), column);
  const double detailX = title_->frame().maxX() + 4;
  // The detail runs from the title to the right margin and is right-aligned. In a year header it
  // lies over the two columns, but there it is given no text.
  onBaseline(*detail_, detailX, std::max(content.maxX() - 15 - detailX, 0.0));
  divider_->setFrame({0, content.maxY() - onePixel(), content.width(), onePixel()});
}

// ---- the empty state

namespace {

// The empty list's glyph: the bundle's image, else a ring drawn here.
std::shared_ptr<ui::UIImage> emptyStateGlyph() {
  // The bundle is asked on each call, while the drawn fallback is made once. Its circle of radius
  // 29 with a stroke of 12 reaches from 23 to 35, one point inside the 72 point picture.
  if (auto named = ui::UIImage::imageNamed("WorkoutListEmptyStateIcon")) return named;
  static const std::shared_ptr<ui::UIImage> drawn = drawnImage({72, 72}, [](cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 12);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 36, 36, 29, 0, 2 * M_PI);
    cairo_stroke(cr);
  });
  return drawn;
}

}  // namespace

FWWorkoutColorsGradientView::FWWorkoutColorsGradientView(ui::CGRect frame) : ui::UIView(frame) {
  setBackgroundColor(ui::UIColor::clearColor());
}

// Asks for a new drawing, since the mask takes effect only inside drawRect.
void FWWorkoutColorsGradientView::setMaskImage(std::shared_ptr<ui::UIImage> image) {
  mask_ = std::move(image);
  setNeedsDisplay();
}

// Fills the view with a vertical gradient, let through where the mask is opaque. Without a usable
// mask the whole bounds are filled.
void FWWorkoutColorsGradientView::drawRect(ui::CGContext& ctx, const ui::CGRect&) {
  cairo_t* cr = ctx.cairo();
  const ui::CGRect b = bounds();
  cairo_pattern_t* gradient = cairo_pattern_create_linear(b.midX(), b.minY(), b.midX(), b.maxY());
  cairo_pattern_add_color_stop_rgb(gradient, 0, 193 / 255.0, 236 / 255.0, 52 / 255.0);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 162 / 255.0, 252 / 255.0, 60 / 255.0);
  cairo_save(cr);
  cairo_set_source(cr, gradient);
  // The sizes are tested because they are divisors in the scaling below.
  if (mask_ && mask_->surface() && mask_->size().width > 0 && mask_->size().height > 0) {
    // The image's own size, stretched over the view's bounds.
    cairo_rectangle(cr, b.minX(), b.minY(), b.width(), b.height());
    cairo_clip(cr);
    cairo_translate(cr, b.minX(), b.minY());
    // Maps the mask's pixels onto the view: a mask 144 pixels wide over a view of 72 points is
    // scaled by 0.5. The move to the view's corner has to come before the scaling, or the offset
    // would be scaled too.
    cairo_scale(cr, b.width() / mask_->pixelWidth(), b.height() / mask_->pixelHeight());
    // Only the mask's alpha counts. Its own colour does not show, so a white ring comes out in the
    // gradient's colours.
    cairo_mask_surface(cr, mask_->surface(), 0, 0);
  } else {
    cairo_rectangle(cr, b.minX(), b.minY(), b.width(), b.height());
    cairo_fill(cr);
  }
  cairo_restore(cr);
  // Setting the source took a reference of its own, so this releases the one held since the
  // gradient was created.
  cairo_pattern_destroy(gradient);
}

FWWorkoutsEmptyStateView::FWWorkoutsEmptyStateView(ui::CGRect frame) : ui::UIView(frame) {
  setBackgroundColor(ui::UIColor::blackColor());
  title_ = std::make_shared<ui::UILabel>();
  title_->setText(FWLocalized("WORKOUT_EMPTY_STATE_TITLE"));
  title_->setTextAlignment(ui::NSTextAlignment::Center);
  title_->setTextColor(platform::fitnessui::FIUIMetricColors::keyColors().nonGradientTextColor);
  title_->setFont(largeFont(ui::UIFontTextStyle::Title1, 28));
  detail_ = std::make_shared<ui::UILabel>();
  detail_->setText(FWLocalized("WORKOUT_EMPTY_STATE_DETAIL"));
  detail_->setTextAlignment(ui::NSTextAlignment::Center);
  detail_->setNumberOfLines(0);
  detail_->setTextColor(ui::UIColor::whiteColor());
  detail_->setFont(largeFont(ui::UIFontTextStyle::Body, 17));
  icon_ = std::make_shared<FWWorkoutColorsGradientView>();
  icon_->setClipsToBounds(true);
  icon_->setMaskImage(emptyStateGlyph());
  for (const auto& v : std::vector<std::shared_ptr<ui::UIView>>{icon_, title_, detail_}) addSubview(v);
  // The default puts the title's baseline at 45 percent of the screen's height, for example 360 on
  // a screen of 800 points. The title, the detail and the glyph all hang on this one value.
  titleBaseline_ = 0.45 * ui::UIScreen::mainScreen().bounds().height();
}

void FWWorkoutsEmptyStateView::setTitleBaseline(double fromTop) {
  titleBaseline_ = fromTop;
  setNeedsLayout();
}

// Everything is measured from the title's baseline. With it at 300, the detail's first line stands
// at 332 and a glyph 72 points high takes 188 to 260.
void FWWorkoutsEmptyStateView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const ui::CGRect b = bounds();
  title_->sizeToFit();
  const ui::CGSize t = title_->frame().size;
  title_->setFrame({b.midX() - t.width / 2, 0, t.width, t.height});
  title_->setFrame({b.midX() - t.width / 2, titleBaseline_ - title_->lastBaselineFromTop(), t.width, t.height});
  const double detailW = std::max(b.width() - 32, 0.0);
  // The height follows from the wrapped text at this width, so the width has to be fixed first.
  // The large limit means the text is not cut off.
  const double detailH = detail_->sizeThatFits({detailW, 1e6}).height;
  detail_->setFrame({b.midX() - detailW / 2, 0, detailW, detailH});
  detail_->setFrame({b.midX() - detailW / 2, titleBaseline_ + 32 - detail_->firstBaselineFromTop(), detailW, detailH});
  // Without a mask image the glyph gets an empty frame, so the gradient does not show as a plain
  // block.
  const ui::CGSize glyph = icon_->maskImage() ? icon_->maskImage()->size() : ui::CGSize{0, 0};
  icon_->setFrame({b.midX() - glyph.width / 2, titleBaseline_ - 40 - glyph.height, glyph.width, glyph.height});
}

// ---- filter picker

std::shared_ptr<FWFilterPickerViewController> FWFilterPickerViewController::createFilterViewControllerStackForWorkouts(
    const std::vector<std::string>& names, const std::vector<FWWorkoutTypeKey>& keys, const FWWorkoutTypeKey& current,
    std::weak_ptr<FWFilterPickerDelegate> delegate) {
  // Names and keys are paired by index below, so lists of different lengths cannot be used.
  // Callers have to accept a null result, which means there is nothing to present.
  if (names.empty() || names.size() != keys.size()) {
    activityLog().error("[filter] %{public}zu names for %{public}zu filters: no picker", names.size(), keys.size());
    return nullptr;
  }
  std::vector<FWFilterPickerItem> items;
  // When the current key is not in the list, the first item stays marked, which with the lists
  // from filtersOf is "All Workouts".
  std::size_t selected = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    items.push_back({names[i], keys[i]});
    if (keys[i] == current) selected = i;
  }
  return std::make_shared<FWFilterPickerViewController>(std::move(items), selected, std::move(delegate));
}

FWFilterPickerViewController::FWFilterPickerViewController(std::vector<FWFilterPickerItem> items, std::size_t selected,
                                                           std::weak_ptr<FWFilterPickerDelegate> delegate)
    : items_(std::move(items)), selected_(selected), delegate_(std::move(delegate)) {
  setTitle(FWLocalized("WORKOUTS"));
  modalPresentationStyle = ui::UIModalPresentationStyle::OverCurrentContext;
}

void FWFilterPickerViewController::viewDidLoad() {
  tableView().setBackgroundColor(ui::UIColor::colorWithWhite(0.08));
  tableView().registerClass<ui::UITableViewCell>("FWFilterPickerCell");
  auto cancelButton = std::make_shared<ui::UIBarButtonItem>(FWLocalized("FILTER_CANCEL"), ui::UIBarButtonItemStyle::Plain,
                                                            [this](ui::UIBarButtonItem&) { cancel(); });
  navigationItem().setLeftBarButtonItem(cancelButton);
}

std::shared_ptr<ui::UITableViewCell> FWFilterPickerViewController::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                                 ui::NSIndexPath p) {
  auto cell = table.dequeueReusableCellWithIdentifier("FWFilterPickerCell", p);
  cell->setBackgroundColor(ui::UIColor::colorWithWhite(0.08));
  cell->textLabel()->setText(items_[static_cast<std::size_t>(p.row)].title);
  cell->textLabel()->setTextColor(ui::UIColor::whiteColor());
  // Set for either case, because a reused cell may still carry the checkmark of another row.
  cell->accessoryType = static_cast<std::size_t>(p.row) == selected_ ? ui::UITableViewCellAccessoryType::Checkmark
                                                                     : ui::UITableViewCellAccessoryType::None;
  return cell;
}

void FWFilterPickerViewController::tableViewDidSelectRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  const std::size_t i = static_cast<std::size_t>(p.row);
  if (i >= items_.size()) return;
  selected_ = i;
  // The picker does not close itself. It reports the choice, and the delegate dismisses it and
  // applies the filter.
  if (auto d = delegate_.lock()) d->filterPickerDidSelectFilterItem(*this, items_[i], i);
}

void FWFilterPickerViewController::cancel() {
  if (auto d = delegate_.lock()) d->filterPickerDidCancel(*this);
}

// ---- the full list's data source

std::shared_ptr<FWWorkoutsListDataSource> FWWorkoutsListDataSource::create(std::shared_ptr<ui::UITableView> table,
                                                                           std::shared_ptr<FWWorkoutsListDataProvider> provider,
                                                                           std::shared_ptr<FWWorkoutFormattingManager> formatting) {
  // Built in two steps, because the table and the handlers need a shared pointer to the source,
  // which does not exist while the constructor runs.
  auto self = std::shared_ptr<FWWorkoutsListDataSource>(new FWWorkoutsListDataSource(table, provider, std::move(formatting)));
  table->setDataSource(self);
  table->setDelegate(self);
  std::weak_ptr<FWWorkoutsListDataSource> weak = self;
  // The handlers hold the source weakly, so they do nothing once it has been replaced. Plain
  // updates and filter changes rebuild the table; only the animated update goes through the row by
  // row comparison.
  provider->addUpdateHandler([weak] {
    if (auto s = weak.lock()) s->reloadAnimated(false);
  });
  provider->addAnimatedUpdateHandler([weak] {
    if (auto s = weak.lock()) s->reloadAnimated(true);
  });
  provider->addFilterActionFinishedHandler([weak] {
    if (auto s = weak.lock()) s->reloadAnimated(false);
  });
  // A source created after the provider has loaded would otherwise stay empty until the next
  // update. If data is not there yet, the first update fills the table.
  if (provider->dataAvailable()) {
    self->takeSnapshot();
    table->reloadData();
    self->reportTopSection();
  }
  return self;
}

FWWorkoutsListDataSource::FWWorkoutsListDataSource(std::shared_ptr<ui::UITableView> table,
                                                   std::shared_ptr<FWWorkoutsListDataProvider> provider,
                                                   std::shared_ptr<FWWorkoutFormattingManager> formatting)
    : table_(table), provider_(std::move(provider)), formatting_(std::move(formatting)) {
  table->registerClass<FWWorkoutTableViewCell>("FWWorkoutTableViewCell");
  table->registerHeaderFooterClass("FWWorkoutListTableHeaderView",
                                   [](const std::string& id) { return std::make_shared<FWWorkoutListTableHeaderView>(id); });
}

// Copies the provider's state so that the table's answers stay the same until the next reload.
// months_ and rows_ are parallel: section s is months_[s] with rows_[s]. Months without workouts
// are left out, so a section has at least one row.
void FWWorkoutsListDataSource::takeSnapshot() {
  months_.clear();
  rows_.clear();
  for (const FWMonthKey& m : provider_->sortedDateComponentKeys()) {
    const auto& list = provider_->workoutsForMonth(m);
    if (list.empty()) continue;
    months_.push_back(m);
    rows_.push_back(list);
  }
}

// Without animation it takes a new snapshot and reloads. With animation it compares the old
// snapshot with the new one and hands the table the differences. For example, if January held w1
// and w2 and February w3, and now January holds w1 and March w4, section 1 is deleted, a section 1
// is inserted and row 1 of section 0 is deleted.
void FWWorkoutsListDataSource::reloadAnimated(bool animated) {
  auto table = table_.lock();
  if (!table) return;
  if (!animated) {
    takeSnapshot();
    table->reloadData();
    reportTopSection();
    return;
  }
  // Kept before the new snapshot replaces them, as deletions are expressed in the old positions.
  const auto oldMonths = months_;
  const auto oldRows = rows_;
  takeSnapshot();
  // Sections by month, rows by workout: what left, what came, in one batch.
  std::vector<long> deletedSections, insertedSections;
  std::vector<ui::NSIndexPath> deletedRows, insertedRows, reloadedRows;
  // A month that left is deleted as a whole, so its rows are not listed one by one; a table would
  // count them twice. The same holds for the rows of a new month.
  for (std::size_t s = 0; s < oldMonths.size(); ++s)
    if (std::find(months_.begin(), months_.end(), oldMonths[s]) == months_.end()) deletedSections.push_back(static_cast<long>(s));
  for (std::size_t s = 0; s < months_.size(); ++s) {
    auto old = std::find(oldMonths.begin(), oldMonths.end(), months_[s]);
    if (old == oldMonths.end()) {
      insertedSections.push_back(static_cast<long>(s));
      continue;
    }
    // The month's position in the old list, which can differ from s when months above it came or
    // went. Deleted and reloaded rows use this one, inserted rows use s.
    const std::size_t os = static_cast<std::size_t>(old - oldMonths.begin());
    // Sets of uuids make each test quick, and they compare identity alone: a workout whose values
    // changed is neither deleted nor inserted.
    std::set<platform::Uuid> now, before;
    for (const SMSample& w : rows_[s]) now.insert(w.uuid);
    for (const SMSample& w : oldRows[os]) before.insert(w.uuid);
    for (std::size_t r = 0; r < oldRows[os].size(); ++r)
      if (!now.count(oldRows[os][r].uuid)) deletedRows.push_back({static_cast<long>(os), static_cast<long>(r)});
    for (std::size_t r = 0; r < rows_[s].size(); ++r) {
      if (!before.count(rows_[s][r].uuid)) {
        insertedRows.push_back({static_cast<long>(s), static_cast<long>(r)});
        continue;
      }
      // A workout found in both lists but with different content is reloaded in place, at its old
      // position, because a batch takes reloads in the numbering from before the update.
      for (const SMSample& o : oldRows[os])
        if (o.uuid == rows_[s][r].uuid && !(o == rows_[s][r])) reloadedRows.push_back({static_cast<long>(os), static_cast<long>(r)});
    }
  }
  // The table counts the batches that did not add up, so a higher count after endUpdates means
  // that this one was refused.
  const std::size_t before = table->inconsistencyCount();
  table->beginUpdates();
  if (!deletedSections.empty()) table->deleteSections(deletedSections, ui::UITableViewRowAnimation::Automatic);
  if (!insertedSections.empty()) table->insertSections(insertedSections, ui::UITableViewRowAnimation::Automatic);
  if (!deletedRows.empty()) table->deleteRowsAtIndexPaths(deletedRows, ui::UITableViewRowAnimation::Automatic);
  if (!insertedRows.empty()) table->insertRowsAtIndexPaths(insertedRows, ui::UITableViewRowAnimation::Automatic);
  if (!reloadedRows.empty()) table->reloadRowsAtIndexPaths(reloadedRows, ui::UITableViewRowAnimation::None);
  table->endUpdates();
  ++animatedBatches_;
  if (table->inconsistencyCount() != before) {
    activityLog().error("[WLDS] The table refused the animated update; rebuilding it");
    // The delegate may replace this source and its table during the call. The handler that started
    // the reload still holds a shared pointer to the source, and the method returns without
    // reporting a month from a table that is on its way out.
    if (auto d = delegate_.lock()) d->workoutsListDataSourceDidEncounterReloadingException();
    return;
  }
  reportTopSection();
}

long FWWorkoutsListDataSource::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  if (section < 0 || static_cast<std::size_t>(section) >= rows_.size()) return 0;
  return static_cast<long>(rows_[static_cast<std::size_t>(section)].size());
}

// Returns nothing for a position outside the snapshot, so a path that went stale after a reload is
// harmless to the callers, which each check the result.
std::optional<SMSample> FWWorkoutsListDataSource::workoutForIndexPath(ui::NSIndexPath p) const {
  if (p.section < 0 || static_cast<std::size_t>(p.section) >= rows_.size()) return std::nullopt;
  const auto& list = rows_[static_cast<std::size_t>(p.section)];
  if (p.row < 0 || static_cast<std::size_t>(p.row) >= list.size()) return std::nullopt;
  return list[static_cast<std::size_t>(p.row)];
}

// Searches the snapshot, not the provider, so the path fits what the table shows. The cost grows
// with the number of workouts listed.
std::optional<ui::NSIndexPath> FWWorkoutsListDataSource::indexPathOfWorkout(const platform::Uuid& uuid) const {
  for (std::size_t s = 0; s < rows_.size(); ++s)
    for (std::size_t r = 0; r < rows_[s].size(); ++r)
      if (rows_[s][r].uuid == uuid) return ui::NSIndexPath{static_cast<long>(s), static_cast<long>(r)};
  return std::nullopt;
}

// Points at the first row of the month, which exists because empty months are left out of the
// snapshot.
std::optional<ui::NSIndexPath> FWWorkoutsListDataSource::indexPathOfMonth(FWMonthKey month) const {
  auto at = std::find(months_.begin(), months_.end(), month);
  if (at == months_.end()) return std::nullopt;
  return ui::NSIndexPath{static_cast<long>(at - months_.begin()), 0};
}

std::shared_ptr<ui::UITableViewCell> FWWorkoutsListDataSource::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                             ui::NSIndexPath p) {
  auto cell = std::dynamic_pointer_cast<FWWorkoutTableViewCell>(table.dequeueReusableCellWithIdentifier("FWWorkoutTableViewCell", p));
  if (!cell) return std::make_shared<ui::UITableViewCell>();
  // The last row of a section gets the separator over the full width. With three rows that is row
  // 2, as 2 + 1 equals the count.
  if (auto w = workoutForIndexPath(p)) cell->setWorkout(*w, p.row + 1 == tableViewNumberOfRowsInSection(table, p.section), *formatting_);
  return cell;
}

std::optional<double> FWWorkoutsListDataSource::tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  auto w = workoutForIndexPath(p);
  // 86 is the height of a row whose type name takes one line, used when the path has no workout.
  return w ? FWWorkoutTableViewCell::preferredHeightForWorkout(*w, *formatting_) : 86;
}

std::optional<double> FWWorkoutsListDataSource::tableViewHeightForHeaderInSection(ui::UITableView&, long) {
  return FWWorkoutListTableHeaderView::preferredHeight();
}

std::shared_ptr<ui::UIView> FWWorkoutsListDataSource::tableViewViewForHeaderInSection(ui::UITableView& table, long s) {
  if (s < 0 || static_cast<std::size_t>(s) >= months_.size()) return nullptr;
  auto header = std::dynamic_pointer_cast<FWWorkoutListTableHeaderView>(
      table.dequeueReusableHeaderFooterViewWithIdentifier("FWWorkoutListTableHeaderView"));
  if (!header) return nullptr;
  // The header reads the snapshot the table shows, not the provider's newer state.
  const std::size_t n = rows_[static_cast<std::size_t>(s)].size();
  header->setDate(months_[static_cast<std::size_t>(s)], 0, std::to_string(n) + (n == 1 ? " WORKOUT" : " WORKOUTS"));
  return header;
}

// Copies the workout out of the snapshot and hands it on with the first of the activity summaries,
// or with none if the provider knows none.
void FWWorkoutsListDataSource::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  auto w = workoutForIndexPath(p);
  if (!w) return;
  const auto summaries = provider_->activitySummariesForWorkout(*w);
  std::optional<platform::health::SMActivitySummary> summary;
  if (!summaries.empty()) summary = summaries.front();
  if (auto d = delegate_.lock()) d->workoutsListDataSourceDidSelectWorkout(*w, summary);
}

void FWWorkoutsListDataSource::tableViewCommitEditingStyle(ui::UITableView&, ui::UITableViewCellEditingStyle style, ui::NSIndexPath p) {
  if (style == ui::UITableViewCellEditingStyle::Delete) requestDelete(p);
}

// Asks the delegate for confirmation before anything is deleted. Without a delegate nobody could
// confirm, so the request is dropped.
void FWWorkoutsListDataSource::requestDelete(ui::NSIndexPath p) {
  auto w = workoutForIndexPath(p);
  auto d = delegate_.lock();
  if (!w || !d) return;
  std::weak_ptr<FWWorkoutsListDataSource> weak = weak_from_this();
  // The workout itself is kept, not its path, because the rows may change while the question is on
  // screen.
  const SMSample workout = *w;
  d->workoutsListDataSourceRequestsDeleteConfirmation(workout, [weak, workout](bool confirmed, bool withSamples) {
    auto self = weak.lock();
    if (!self) return;
    // Closes the swiped row for each answer, so a cancelled deletion does not leave the delete
    // button open.
    if (auto table = self->table_.lock()) table->setEditing(false, true);
    if (!confirmed) return;
    activityLog().log("[WLDS] Deleting workout %{public}@%{public}@", workout.uuid.string(), withSamples ? " with its samples" : "");
    // The callback takes the weak pointer as well, so a deletion that ends after the list is gone
    // still logs its error but shows no alert.
    self->provider_->deleteWorkout(workout, withSamples, [weak](std::optional<platform::Error> error) {
      if (!error) return;  // the row leaves when the query reports the deletion
      activityLog().error("[WLDS] Error deleting workout: %{public}@", error->description());
      auto self = weak.lock();
      if (!self) return;
      if (auto d = self->delegate_.lock()) d->workoutsListDataSourceDeleteFailed(*error);
    });
  });
}

void FWWorkoutsListDataSource::scrollViewDidScroll(ui::UIScrollView&) { reportTopSection(); }

// Tells the delegate which month is at the top, once per change. It runs on each scroll event, so
// the early returns keep most calls cheap.
void FWWorkoutsListDataSource::reportTopSection() {
  auto table = table_.lock();
  if (!table || months_.empty()) return;
  std::size_t top = 0;
  const auto visible = table->indexPathsForVisibleRows();
  // The smallest visible path is the topmost row. With rows of sections 2 and 3 on screen, section
  // 2 is reported. If no row is visible, the first month is taken.
  if (!visible.empty()) top = static_cast<std::size_t>(std::min_element(visible.begin(), visible.end())->section);
  // The table may still list rows from before a reload, whose section might lie beyond the new
  // months.
  if (top >= months_.size()) top = 0;
  if (lastReported_ == months_[top]) return;
  // A month nobody heard is not reported yet: the list's back button would keep its title.
  auto d = delegate_.lock();
  if (!d) return;
  lastReported_ = months_[top];
  d->workoutsListDataSourceDidScrollToSection(months_[top]);
}

// ---- the full list

FWWorkoutsListViewController::FWWorkoutsListViewController(FWWorkoutsContext context) : context_(std::move(context)) {
  setTitle(FWLocalized("WORKOUTS"));
}

void FWWorkoutsListViewController::loadView() {
  ui::UIViewController::loadView();
  view()->setBackgroundColor(ui::UIColor::blackColor());
  // The button is created without a title, and updateFiltersList sets it at the end of this
  // method.
  filterButton_ = std::make_shared<ui::UIBarButtonItem>("", ui::UIBarButtonItemStyle::Plain, [this](ui::UIBarButtonItem&) {
    showFiltersList();
  });
  filterButton_->accessibilityIdentifier = "workouts.filter";
  navigationItem().setRightBarButtonItem(filterButton_);
  setupTableView();
  std::weak_ptr<FWWorkoutsListViewController> weak = FWWeakSelf(this);
  // The three registration methods have the same signature, so a loop over member pointers
  // attaches one handler to each. Whatever kind of update arrives, the filter's names and the
  // empty state are refreshed.
  for (auto add : {&FWWorkoutsListDataProvider::addUpdateHandler, &FWWorkoutsListDataProvider::addAnimatedUpdateHandler,
                   &FWWorkoutsListDataProvider::addFilterActionFinishedHandler})
    ((*context_.provider).*add)([weak] {
      if (auto self = weak.lock()) self->updateFiltersList();
    });
  setupDataSource();
  updateFiltersList();
}

void FWWorkoutsListViewController::setupTableView() {
  table_ = std::make_shared<ui::UITableView>(view()->bounds(), ui::UITableViewStyle::Plain);
  table_->setBackgroundColor(ui::UIColor::blackColor());
  table_->separatorColor = ui::UIColor::clearColor();
  table_->setAccessibilityIdentifier("workouts.list");
  view()->addSubview(table_);
}

// The table has to exist first, since the source attaches itself to it. The method is also run
// again after a refused update, and the assignment then drops the old source.
void FWWorkoutsListViewController::setupDataSource() {
  dataSource_ = FWWorkoutsListDataSource::create(table_, context_.provider, context_.formatting);
  dataSource_->setDelegate(FWWeakSelf(this));
}

void FWWorkoutsListViewController::viewWillAppear(bool) {
  // updateFiltersList leaves the navigation bar alone while another screen is on top, so its state
  // is brought up to date on the way back.
  if (context_.provider->dataAvailable()) updateFiltersList();
}

void FWWorkoutsListViewController::viewWillLayoutSubviews() {
  if (table_) table_->setFrame(view()->bounds());
  if (emptyState_) emptyState_->setFrame(view()->bounds());
}

// Refreshes the filter's names, the empty state and the navigation bar from the provider. Before
// the view is loaded there is no button to update, so it returns.
void FWWorkoutsListViewController::updateFiltersList() {
  if (!isViewLoaded()) return;
  std::string title;
  filtersOf(*context_.provider, typeKeys_, typeNames_, title);
  filterButton_->setTitle(title);
  // Both conditions are needed: before the data is available there are no workouts either, and the
  // empty state would flash up while the list loads.
  const bool none = context_.provider->dataAvailable() && !context_.provider->hasWorkouts();
  if (none && !emptyState_) {
    emptyState_ = std::make_shared<FWWorkoutsEmptyStateView>(view()->bounds());
    emptyState_->setTitleBaseline(0.45 * ui::UIScreen::mainScreen().bounds().height());
    emptyState_->setAccessibilityIdentifier("workouts.empty");
    view()->addSubview(emptyState_);
  } else if (!none && emptyState_) {
    emptyState_->removeFromSuperview();
    emptyState_.reset();
  }
  // With no workout there is no month to go back to: the empty list shows no bar, and while
  // no month is left neither the bar nor the edge drag takes the user there.
  auto nav = navigationController();
  // The bar belongs to the navigation controller and is shared with the screens above this one, so
  // it is changed only while this list is on top.
  if (!nav || nav->topViewController() != this) return;
  if (nav->isNavigationBarHidden() != none) nav->setNavigationBarHidden(none, false);
  const bool months = !context_.provider->sortedDateComponentKeys().empty();
  nav->navigationBar().setUserInteractionEnabled(months);
  nav->interactivePopGestureRecognizer().enabled = months;
  // No colour clears the tint set here earlier. The grey is used while the bar takes no touches,
  // so that it looks inactive.
  nav->navigationBar().setTintColor(months ? std::nullopt : std::optional<ui::UIColor>(ui::UIColor::darkGrayColor()));
}

std::string FWWorkoutsListViewController::filterTitle() const { return filterButton_ ? filterButton_->title() : ""; }
bool FWWorkoutsListViewController::showsEmptyState() const { return emptyState_ != nullptr; }

void FWWorkoutsListViewController::showFiltersList() {
  // Closes a row left open by a swipe before the picker covers the list.
  if (table_) table_->setEditing(false, true);
  auto picker = FWFilterPickerViewController::createFilterViewControllerStackForWorkouts(
      typeNames_, typeKeys_, context_.provider->currentFilteredTypeIdentifier(), FWWeakSelf(this));
  if (!picker) return;
  presentViewController(std::make_shared<ui::UINavigationController>(picker), true);
}

void FWWorkoutsListViewController::filterPickerDidSelectFilterItem(FWFilterPickerViewController&, const FWFilterPickerItem& item,
                                                                   std::size_t) {
  // The title changes at once, ahead of the filtering, so the button is right while the picker
  // closes.
  filterButton_->setTitle(item.title);
  dismissViewControllerAnimated(true);
  auto provider = context_.provider;
  FWWorkoutTypeKey key = item.associatedObject;
  // Runs after the current event has been handled, so the reload does not happen inside the
  // picker's own callback. The block holds the provider and a copy of the key and does not need
  // this controller.
  platform::dispatch::Queue::main()->async([provider, key] { provider->setCurrentFilteredTypeIdentifier(key); });
}

void FWWorkoutsListViewController::filterPickerDidCancel(FWFilterPickerViewController&) { dismissViewControllerAnimated(true); }

void FWWorkoutsListViewController::scrollToMonth(FWMonthKey month, bool animated) {
  // Does nothing before the view is loaded, so a caller that needs the scroll has to load the view
  // first. A month that is not in the snapshot is ignored as well.
  if (!table_ || !dataSource_) return;
  if (auto p = dataSource_->indexPathOfMonth(month)) table_->scrollToRowAtIndexPath(*p, ui::UITableViewScrollPosition::Top, animated);
}

void FWWorkoutsListViewController::workoutsListDataSourceDidSelectWorkout(
    const SMSample& w, const std::optional<platform::health::SMActivitySummary>& activitySummary) {
  // The detail reads the workout alone; the day's summary is kept for whoever asks.
  selectedSummary_ = activitySummary;
  auto detail = FWWorkoutDetailViewController::create(context_, w);
  if (auto tracker = FWTrackerNow(context_.services)) tracker->reportPageViewForKey(w.uuid.string());
  activityLog().log("[WLVC] Selected workout: %{public}@, %{public}@ %{public}@", std::to_string(w.startDate),
                    context_.formatting->activityName(w), w.uuid.string());
  if (auto nav = navigationController()) nav->pushViewController(detail, true);
}

// Turns the three buttons into the two flags of the callback: cancel gives false and false, the
// workout with its samples true and true, the workout alone true and false. Each button answers,
// so the source can close the swiped row.
void FWWorkoutsListViewController::workoutsListDataSourceRequestsDeleteConfirmation(const SMSample&,
                                                                                    std::function<void(bool, bool)> completion) {
  auto alert = ui::UIAlertController::alertControllerWithTitle(FWLocalized("DELETE_WORKOUT_ALERT_TITLE"),
                                                               FWLocalized("DELETE_WORKOUT_ALERT_DESCRIPTION"),
                                                               ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle(FWLocalized("DELETE_WORKOUT_ALERT_CANCEL"), ui::UIAlertActionStyle::Cancel,
                                                      [completion](ui::UIAlertAction&) { completion(false, false); }));
  alert->addAction(ui::UIAlertAction::actionWithTitle(FWLocalized("DELETE_WORKOUT_ALERT_YES"), ui::UIAlertActionStyle::Destructive,
                                                      [completion](ui::UIAlertAction&) { completion(true, true); }));
  alert->addAction(ui::UIAlertAction::actionWithTitle(FWLocalized("DELETE_WORKOUT_ALERT_WORKOUT_ONLY"),
                                                      ui::UIAlertActionStyle::Destructive,
                                                      [completion](ui::UIAlertAction&) { completion(true, false); }));
  presentViewController(alert, true);
}

void FWWorkoutsListViewController::workoutsListDataSourceDeleteFailed(const platform::Error& error) {
  auto alert = ui::UIAlertController::alertControllerWithTitle(FWLocalized("DELETE_WORKOUT_FAILED_TITLE"), error.localizedDescription(),
                                                               ui::UIAlertControllerStyle::Alert);
  alert->addAction(ui::UIAlertAction::actionWithTitle(FWLocalized("OK"), ui::UIAlertActionStyle::Default));
  presentViewController(alert, true);
}

// Keeps three things in step with the top month: the title of the back button shown on a screen
// pushed from here, the month list through onScrollToMonth, and the tracker. The clamp keeps the
// index within the twelve names whatever the month is.
void FWWorkoutsListViewController::workoutsListDataSourceDidScrollToSection(FWMonthKey month) {
  navigationItem().setBackBarButtonItem(std::make_shared<ui::UIBarButtonItem>(kMonthNames[std::clamp(month.month, 1, 12) - 1],
                                                                              ui::UIBarButtonItemStyle::Plain));
  if (onScrollToMonth) onScrollToMonth(month);
  // The first month seen is where the list opened; another one means the user scrolled.
  if (lastSeenMonth_ && *lastSeenMonth_ != month)
    if (auto tracker = FWTrackerNow(context_.services)) tracker->viewControllerDidScroll(*this);
  lastSeenMonth_ = month;
}

// Replaces the table and its source after a refused animated update, because the old table no
// longer agrees with its data. The new source takes a fresh snapshot, and the handlers of the old
// one stop acting once it is released.
void FWWorkoutsListViewController::workoutsListDataSourceDidEncounterReloadingException() {
  ++rebuilds_;
  table_->removeFromSuperview();
  setupTableView();
  setupDataSource();
  table_->reloadData();
  view()->layoutIfNeeded();
}

// Describes the list as text, one line per month after the filter. Row counts come from the table
// and workouts from the snapshot, so the result reflects what is shown and not the provider's
// latest state.
std::vector<std::string> FWWorkoutsListViewController::description() const {
  std::vector<std::string> out;
  if (!dataSource_) return out;
  out.push_back("filter " + filterTitle());
  if (emptyState_) out.push_back(FWLocalized("WORKOUT_EMPTY_STATE_TITLE"));
  const auto& months = dataSource_->shownMonths();
  for (std::size_t s = 0; s < months.size(); ++s) {
    std::vector<std::string> rows;
    for (long r = 0; r < table_->numberOfRowsInSection(static_cast<long>(s)); ++r) {
      auto w = dataSource_->workoutForIndexPath({static_cast<long>(s), r});
      if (!w) continue;
      // A workout without a distance shows its duration instead.
      rows.push_back(context_.formatting->activityName(*w) + " " +
                     context_.formatting->distanceText(*w).value_or(context_.formatting->durationText(*w)));
    }
    out.push_back(FWMonthName(months[s]) + ": " + join(rows, ", "));
  }
  return out;
}

// ---- the month list's data source

std::shared_ptr<FWWorkoutsMonthListDataSource> FWWorkoutsMonthListDataSource::create(std::shared_ptr<ui::UITableView> table,
                                                                                     std::shared_ptr<FWWorkoutsListDataProvider> provider) {
  // Unlike the workout list's source, this one keeps no snapshot and answers from the provider
  // each time. Only a finished filter change is animated here; the other two updates reload the
  // table.
  auto self = std::shared_ptr<FWWorkoutsMonthListDataSource>(new FWWorkoutsMonthListDataSource(table, provider));
  table->setDataSource(self);
  table->setDelegate(self);
  std::weak_ptr<FWWorkoutsMonthListDataSource> weak = self;
  provider->addUpdateHandler([weak] {
    if (auto s = weak.lock()) s->reloadAnimated(false);
  });
  provider->addAnimatedUpdateHandler([weak] {
    if (auto s = weak.lock()) s->reloadAnimated(false);
  });
  provider->addFilterActionFinishedHandler([weak] {
    if (auto s = weak.lock()) s->reloadAnimated(true);
  });
  return self;
}

FWWorkoutsMonthListDataSource::FWWorkoutsMonthListDataSource(std::shared_ptr<ui::UITableView> table,
                                                             std::shared_ptr<FWWorkoutsListDataProvider> provider)
    : table_(table), provider_(std::move(provider)) {
  table->registerClass<FWWorkoutSummaryTableViewCell>("FWWorkoutSummaryTableViewCell");
  table->registerHeaderFooterClass("FWWorkoutListTableHeaderView",
                                   [](const std::string& id) { return std::make_shared<FWWorkoutListTableHeaderView>(id); });
  table->separatorColor = ui::UIColor::clearColor();
  // The number of sections the table starts with, needed by the first animated reload to tell
  // whether years came or went.
  lastYearCount_ = provider_->sortedYearDateComponents().size();
}

// Reloads the sections in place when the years are the same as before in number. Rows may then
// grow or fold away, as their heights depend on the filter.
void FWWorkoutsMonthListDataSource::reloadAnimated(bool animated) {
  auto table = table_.lock();
  if (!table) return;
  const std::size_t years = provider_->sortedYearDateComponents().size();
  // Reloading sections cannot change how many there are, so when a filter takes the years from 3
  // to 2 the whole table is reloaded.
  if (!animated || years != lastYearCount_) {
    table->reloadData();
  } else {
    std::vector<long> all;
    for (std::size_t s = 0; s < years; ++s) all.push_back(static_cast<long>(s));
    table->beginUpdates();
    table->reloadSections(all, ui::UITableViewRowAnimation::Automatic);
    table->endUpdates();
  }
  lastYearCount_ = years;
}

long FWWorkoutsMonthListDataSource::numberOfSectionsInTableView(ui::UITableView&) {
  return static_cast<long>(provider_->sortedYearDateComponents().size());
}

long FWWorkoutsMonthListDataSource::tableViewNumberOfRowsInSection(ui::UITableView&, long section) {
  const auto& years = provider_->sortedYearDateComponents();
  if (section < 0 || static_cast<std::size_t>(section) >= years.size()) return 0;
  auto found = provider_->dateComponentsByYear().find(years[static_cast<std::size_t>(section)]);
  return found == provider_->dateComponentsByYear().end() ? 0 : static_cast<long>(found->second.size());
}

// Maps a position to its month through the year of the section. A position out of range gives a
// default key, so callers get a value in each case.
FWMonthKey FWWorkoutsMonthListDataSource::monthAt(ui::NSIndexPath p) const {
  const auto& years = provider_->sortedYearDateComponents();
  if (p.section < 0 || static_cast<std::size_t>(p.section) >= years.size()) return {};
  auto found = provider_->dateComponentsByYear().find(years[static_cast<std::size_t>(p.section)]);
  if (found == provider_->dateComponentsByYear().end() || p.row < 0 || static_cast<std::size_t>(p.row) >= found->second.size()) return {};
  return found->second[static_cast<std::size_t>(p.row)];
}

std::shared_ptr<ui::UITableViewCell> FWWorkoutsMonthListDataSource::tableViewCellForRowAtIndexPath(ui::UITableView& table,
                                                                                                  ui::NSIndexPath p) {
  auto cell = std::dynamic_pointer_cast<FWWorkoutSummaryTableViewCell>(
      table.dequeueReusableCellWithIdentifier("FWWorkoutSummaryTableViewCell", p));
  if (!cell) return std::make_shared<ui::UITableViewCell>();
  // Rows folded to height zero still have their labels, which without clipping would be drawn over
  // the rows below.
  cell->setClipsToBounds(true);
  const FWMonthKey month = monthAt(p);
  cell->setWorkoutStatistics(provider_->workoutStatisticsForMonthAndYear(month), month, provider_->currentFilteredTypeIdentifier(),
                             p.row + 1 == tableViewNumberOfRowsInSection(table, p.section), units_.get());
  return cell;
}

std::optional<double> FWWorkoutsMonthListDataSource::tableViewHeightForRowAtIndexPath(ui::UITableView&, ui::NSIndexPath p) {
  // Months without a workout of the filtered type fold away.
  if (provider_->workoutStatisticsForMonthAndYear(monthAt(p)).workoutCount == 0) return 0.0;
  // The height depends on the filter alone, so the months that are shown have equal heights: 168
  // with distances, 124 without.
  return FWWorkoutSummaryTableViewCell::heightForWorkoutActivityTypeKey(provider_->currentFilteredTypeIdentifier());
}

std::optional<double> FWWorkoutsMonthListDataSource::tableViewHeightForHeaderInSection(ui::UITableView&, long s) {
  const auto& years = provider_->sortedYearDateComponents();
  if (s < 0 || static_cast<std::size_t>(s) >= years.size()) return 0.0;
  // A year without a first month has no header. The view method makes the same test, and the two
  // have to agree, or an empty band or a header without room would result.
  if (!provider_->workoutStatisticsForYear(years[static_cast<std::size_t>(s)]).startOfMonth) return 0.0;
  return FWWorkoutListTableHeaderView::preferredHeight();
}

std::shared_ptr<ui::UIView> FWWorkoutsMonthListDataSource::tableViewViewForHeaderInSection(ui::UITableView& table, long s) {
  const auto& years = provider_->sortedYearDateComponents();
  if (s < 0 || static_cast<std::size_t>(s) >= years.size()) return nullptr;
  auto stats = provider_->workoutStatisticsForYear(years[static_cast<std::size_t>(s)]);
  if (!stats.startOfMonth) return nullptr;
  auto header = std::dynamic_pointer_cast<FWWorkoutListTableHeaderView>(
      table.dequeueReusableHeaderFooterViewWithIdentifier("FWWorkoutListTableHeaderView"));
  // Type 1 shows the year with the two column titles. The detail is emptied on purpose, since a
  // reused header keeps its last one.
  if (header) header->setDate(*stats.startOfMonth, 1, std::nullopt);
  return header;
}

void FWWorkoutsMonthListDataSource::tableViewDidSelectRowAtIndexPath(ui::UITableView& table, ui::NSIndexPath p) {
  table.deselectRowAtIndexPath(p, true);
  if (selectedCellBlock) selectedCellBlock(monthAt(p));
}

// Takes any month of the year and brings that year's section to the top, without animation.
void FWWorkoutsMonthListDataSource::scrollToYear(FWMonthKey year) {
  auto table = table_.lock();
  if (!table) return;
  const auto& years = provider_->sortedYearDateComponents();
  // Years are stored with month 0, so the month is dropped before the search: May 2024 is looked
  // up as 2024 with month 0.
  auto at = std::find(years.begin(), years.end(), FWMonthKey{year.year, 0});
  if (at == years.end()) return;
  const long section = static_cast<long>(at - years.begin());
  // A section without rows has no row 0 to scroll to.
  if (table->numberOfRowsInSection(section) > 0)
    table->scrollToRowAtIndexPath({section, 0}, ui::UITableViewScrollPosition::Top, false);
}

// ---- the month list

std::shared_ptr<FWWorkoutsMonthListViewController> FWWorkoutsMonthListViewController::create(FWWorkoutsContext context) {
  // A factory, because the callbacks need a weak pointer to the finished object, which the
  // constructor cannot give. The workout list is made in the constructor, so it is there to be
  // connected here.
  auto self = std::shared_ptr<FWWorkoutsMonthListViewController>(new FWWorkoutsMonthListViewController(std::move(context)));
  std::weak_ptr<FWWorkoutsMonthListViewController> weak = self;
  self->list_->onScrollToMonth = [weak](FWMonthKey month) {
    if (auto s = weak.lock()) s->workoutsListDidScrollToMonth(month);
  };
  // Sets the year on the back button before the view is loaded; the handler below keeps it current
  // from then on.
  self->updateCurrentYear();
  self->context_.provider->addUpdateHandler([weak] {
    if (auto s = weak.lock()) s->updateCurrentYear();
  });
  return self;
}

FWWorkoutsMonthListViewController::FWWorkoutsMonthListViewController(FWWorkoutsContext context) : context_(std::move(context)) {
  list_ = std::make_shared<FWWorkoutsListViewController>(context_);
  setTitle(FWLocalized("WORKOUTS"));
}

// Goes back to the first of the sorted years after an update. With no years left, the last one
// stays.
void FWWorkoutsMonthListViewController::updateCurrentYear() {
  const auto& years = context_.provider->sortedYearDateComponents();
  if (!years.empty()) setCurrentYear(years.front());
}

// Uses only the year of the key, so a month's key works as well. The back button it sets is the
// one seen on the workout list pushed from here.
void FWWorkoutsMonthListViewController::setCurrentYear(FWMonthKey year) {
  currentYear_ = year.year;
  navigationItem().setBackBarButtonItem(std::make_shared<ui::UIBarButtonItem>(std::to_string(year.year), ui::UIBarButtonItemStyle::Plain));
}

void FWWorkoutsMonthListViewController::loadView() {
  ui::UIViewController::loadView();
  view()->setBackgroundColor(ui::UIColor::blackColor());
  filterButton_ = std::make_shared<ui::UIBarButtonItem>("", ui::UIBarButtonItemStyle::Plain, [this](ui::UIBarButtonItem&) {
    showFiltersList();
  });
  filterButton_->accessibilityIdentifier = "months.filter";
  navigationItem().setRightBarButtonItem(filterButton_);
  table_ = std::make_shared<ui::UITableView>(ui::CGRect{}, ui::UITableViewStyle::Plain);
  table_->setBackgroundColor(ui::UIColor::blackColor());
  table_->setAccessibilityIdentifier("workouts.months");
  auto footer = std::make_shared<ui::UIView>();
  footer->setBackgroundColor(ui::UIColor::blackColor());
  table_->setTableFooterView(footer);
  view()->addSubview(table_);
  std::weak_ptr<FWWorkoutsMonthListViewController> weak = FWWeakSelf(this);
  context_.provider->addUpdateHandler([weak] {
    if (auto s = weak.lock()) s->updateFiltersList();
  });
  // Animated updates and filter changes can remove the last workout, so after these the controller
  // also checks whether to move on to the workout list. The plain update refreshes the filter
  // only.
  for (auto add : {&FWWorkoutsListDataProvider::addAnimatedUpdateHandler, &FWWorkoutsListDataProvider::addFilterActionFinishedHandler})
    ((*context_.provider).*add)([weak] {
      auto s = weak.lock();
      if (!s) return;
      s->updateFiltersList();
      s->pushWorkoutListIfNecessary();
    });
  updateFiltersList();
  dataSource_ = FWWorkoutsMonthListDataSource::create(table_, context_.provider);
  if (context_.formatting) {
    // The same manager as the texts' (a shared pointer it keeps), read once here.
    auto& units = context_.formatting->unitManager();
    // This shared pointer points at the unit manager but shares ownership of the formatting
    // manager, so the formatting manager lives as long as the data source uses its units.
    dataSource_->setUnitManager(std::shared_ptr<FIUIUnitManager>(context_.formatting, &units));
  }
  dataSource_->selectedCellBlock = [weak](FWMonthKey month) {
    auto s = weak.lock();
    if (!s) return;
    // The order matters: scrollToMonth does nothing without a table, so the view is loaded first.
    // The list is already at the right month when it slides in, hence no animation for the scroll.
    s->list_->loadViewIfNeeded();
    s->list_->scrollToMonth(month, false);
    if (auto nav = s->navigationController()) nav->pushViewController(s->list_, true);
  };
}

void FWWorkoutsMonthListViewController::viewWillLayoutSubviews() {
  if (table_) table_->setFrame(view()->bounds());
}

void FWWorkoutsMonthListViewController::updateFiltersList() {
  std::string title;
  filtersOf(*context_.provider, typeKeys_, typeNames_, title);
  if (filterButton_) filterButton_->setTitle(title);
  updateCurrentYear();
}

std::string FWWorkoutsMonthListViewController::filterTitle() const { return filterButton_ ? filterButton_->title() : ""; }

void FWWorkoutsMonthListViewController::showFiltersList() {
  auto picker = FWFilterPickerViewController::createFilterViewControllerStackForWorkouts(
      typeNames_, typeKeys_, context_.provider->currentFilteredTypeIdentifier(), FWWeakSelf(this));
  if (!picker) return;
  presentViewController(std::make_shared<ui::UINavigationController>(picker), true);
}

void FWWorkoutsMonthListViewController::filterPickerDidSelectFilterItem(FWFilterPickerViewController&, const FWFilterPickerItem& item,
                                                                        std::size_t) {
  if (filterButton_) filterButton_->setTitle(item.title);
  dismissViewControllerAnimated(true);
  auto provider = context_.provider;
  FWWorkoutTypeKey key = item.associatedObject;
  platform::dispatch::Queue::main()->async([provider, key] { provider->setCurrentFilteredTypeIdentifier(key); });
}

void FWWorkoutsMonthListViewController::filterPickerDidCancel(FWFilterPickerViewController&) { dismissViewControllerAnimated(true); }

// With no year left the month list has nothing to show, so the workout list with its empty state
// is put on top of it.
void FWWorkoutsMonthListViewController::pushWorkoutListIfNecessary() {
  if (!context_.provider->sortedYearDateComponents().empty()) return;
  auto nav = navigationController();
  // Two controllers on the stack are taken to be this one and the workout list, so there is
  // nothing to do. Any other number is replaced by exactly these two, which also closes a
  // workout's detail if it was open.
  if (!nav || nav->viewControllers().size() == 2) return;
  nav->setViewControllers({ui::UIViewController::shared_from_this(), list_}, false);
}

// Follows the workout list from behind, so going back lands on the year last looked at. Moves
// within the same year change nothing, which saves a scroll per month.
void FWWorkoutsMonthListViewController::workoutsListDidScrollToMonth(FWMonthKey month) {
  if (month.year == currentYear_) return;
  setCurrentYear(month);
  if (dataSource_) dataSource_->scrollToYear(month);
}

// Describes the list as text: the filter, then per year its totals and one line per month. Years
// without a first month and months without workouts are left out, as on screen.
std::vector<std::string> FWWorkoutsMonthListViewController::description() const {
  std::vector<std::string> out;
  if (!table_ || !dataSource_) return out;
  out.push_back("filter " + filterTitle());
  const auto& years = context_.provider->sortedYearDateComponents();
  for (std::size_t s = 0; s < years.size(); ++s) {
    auto ys = context_.provider->workoutStatisticsForYear(years[s]);
    if (!ys.startOfMonth) continue;
    out.push_back(std::to_string(years[s].year) + ": " + std::to_string(ys.workoutCount) + (ys.workoutCount == 1 ? " workout" : " workouts") + ", total " +
                  FWWorkoutFormattingManager::formatDuration(ys.totalDuration) + ", average " +
                  FWWorkoutFormattingManager::formatDuration(ys.averageDuration()));
    for (long r = 0; r < table_->numberOfRowsInSection(static_cast<long>(s)); ++r) {
      const FWMonthKey m = dataSource_->monthAt({static_cast<long>(s), r});
      auto ms = context_.provider->workoutStatisticsForMonthAndYear(m);
      if (ms.workoutCount == 0) continue;
      // A temporary row is filled like the real ones and asked for its text, so the description
      // cannot drift from what the cells show. Without a formatting manager it uses the default
      // units.
      auto cell = std::make_shared<FWWorkoutSummaryTableViewCell>(ui::UITableViewCellStyle::Default, "");
      cell->setWorkoutStatistics(ms, m, context_.provider->currentFilteredTypeIdentifier(), false,
                                 context_.formatting ? &context_.formatting->unitManager() : nullptr);
      out.push_back(cell->line());
    }
  }
  return out;
}

}  // namespace fitness
