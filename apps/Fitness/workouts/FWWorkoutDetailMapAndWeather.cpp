/*
 * Shows a workout's route snapshot and its weather side by side in one table row, creating each
 * part only when there is something to show. Readings and weather reach the cell through separate
 * calls in either order, and each call adds or refreshes its own part and asks for layout. The
 * route part hands its readings to a generator and puts the image on a button when the callback
 * comes. A tap on that button goes back to the cell, which needs the stored readings, formatting
 * manager and navigation delegate to open the route screen.
 */
#include "apps/Fitness/workouts/FWWorkoutDetailMapAndWeather.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>

#include "apps/Fitness/core/FWWorkoutDisplayContext.h"
#include "apps/Fitness/history/FitnessHistory.h"
#include "apps/Fitness/workouts/FWWorkoutDetail.h"
#include "apps/Fitness/workouts/FWWorkoutsScreens.h"
#include "platform/fitnessui/FIUIExtensions.h"
#include "platform/health/SMWeatherTemperature.h"
#include "platform/ui/Application.h"
#include "platform/weather/WFURLComponents.h"
#include "platform/ui/DrawnImage.h"

namespace fitness {

namespace ui = platform::ui;
using platform::health::SMSample;
using platform::healthui::SMLocationReadings;

namespace {

constexpr double kRowHeight = 180;
// The condition value for which setTemperature shows no glyph.
constexpr int kMapNoCondition = 44;

// The weather texts keep the large size whatever the user's text size, as the row's height
// is fixed; the shared fonts answer on the main queue only.
ui::UIFont largeFont(ui::UIFontTextStyle style) {
  // The shared font may be absent; the fallback then asks for the same style at the fixed Large
  // category, so the size still does not follow the user's setting.
  if (auto font = platform::fitnessui::ch_largeFontForTextStyle(style)) return *font;
  return ui::UIFont::preferredFontForTextStyle(style, ui::UIContentSizeCategory::Large);
}

double screenWidth() { return ui::UIScreen::mainScreen().bounds().width(); }
// One device pixel in points, a third of a point at scale 3. The lower bound of 1 keeps a zero
// scale from dividing by zero.
double mapOnePixel() { return 1 / std::max(1.0, ui::UIScreen::mainScreen().scale()); }

// A label's frame whose first baseline sits at `baseline`.
ui::CGRect atBaseline(const ui::UILabel& label, double x, double baseline, double width) {
  // A label draws its first baseline one ascender below its top, so with an ascender of 16 a
  // baseline of 28 puts the top at 12.
  const ui::UIFont font = label.font();
  return {x, baseline - font.ascender(), width, font.lineHeight()};
}

// The provider's logo from the app's images; a drawn plate of its size stands in when the
// bundle has none, so the button can still be seen and tapped.
std::shared_ptr<ui::UIImage> providerLogo() {
  if (auto image = ui::UIImage::imageNamed("weather-channel-logo")) return image;
  const double w = 30, h = 30, scale = 2;
  // The image size is given in pixels, 60 by 60 here, while the drawing below works in points;
  // cairo_scale bridges the two.
  auto image = ui::drawnImage(static_cast<int>(w * scale), static_cast<int>(h * scale), scale, [&](cairo_t* cr) {
    cairo_scale(cr, scale, scale);
    cairo_set_source_rgb(cr, 0.1, 0.25, 0.55);
    ui::roundedRectPath(cr, {0, 0, w, h}, 4);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_arc(cr, w / 2, h / 2, 6, 0, 2 * M_PI);
    cairo_fill(cr);
  });
  return image;
}

// Up to one decimal, without a trailing ".0".
std::string oneDecimal(double value) {
  char out[32];
  // Rounding comes first and trimming after: 21.46 gives "21.5", 21.04 gives "21.0" and then "21".
  // A small negative such as -0.04 becomes "-0.0", then "-0", and the last check turns that into
  // "0".
  std::snprintf(out, sizeof out, "%.1f", value);
  std::string s = out;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  if (s == "-0") s = "0";
  return s;
}

}  // namespace

double FWWorkoutDetailLeadingMargin() { return 15; }
// The summary and two-value rows use the same two offsets through a function of their own, so a
// change here alone would put this row's second column out of line with theirs.
double FWWorkoutDetailSecondColumnOffset(double width) { return width > 320 ? 168 : 152; }

// ---- the route part

FWWorkoutDetailMapView::FWWorkoutDetailMapView() {
  setClipsToBounds(true);
  titleLabel_ = std::make_shared<ui::UILabel>();
  titleLabel_->setBackgroundColor(ui::UIColor::blackColor());
  titleLabel_->setTextColor(ui::UIColor::whiteColor());
  titleLabel_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
  titleLabel_->setText(FWLocalized("WORKOUT_ROUTE_TITLE"));
  mapImageButton_ = ui::UIButton::buttonWithType(ui::UIButtonType::Custom);
  mapImageButton_->setAccessibilityIdentifier("detail.route");
  mapImageButton_->layer().cornerRadius = 5;
  mapImageButton_->setClipsToBounds(true);
  mapImageButton_->setBackgroundColor(ui::UIColor::darkGrayColor());
  // The empty button stays dim until setButtonWithImage gets a snapshot; the spinner does not run
  // before that either.
  mapImageButton_->setAlpha(0.25);
  spinner_ = std::make_shared<ui::UIActivityIndicatorView>();
  spinner_->setAlpha(0.5);
  addSubview(titleLabel_);
  addSubview(mapImageButton_);
  addSubview(spinner_);
}

void FWWorkoutDetailMapView::updateMapButtonWithLocationReadings(std::shared_ptr<const SMLocationReadings> readings) {
  // Worked out before the readings are moved into the generator on the next line. Null readings
  // count as not processing.
  const bool processing = readings && !readings->isSmoothed();
  generator_.setLocationReadings(std::move(readings));
  // The snapshot arrives through a callback that may outlive the view, so it holds only a weak
  // reference. shared_from_this needs the view to be owned by a shared_ptr already, which rules
  // out calling this from the constructor.
  std::weak_ptr<FWWorkoutDetailMapView> weak = std::static_pointer_cast<FWWorkoutDetailMapView>(shared_from_this());
  // The size matches the 100-point button that layoutSubviews lays out; change both together. The
  // processing flag travels with the request, so the image is shown with the state of the readings
  // it was asked for.
  generator_.snapshotWithSize({100, 100}, 3, true, [weak, processing](std::shared_ptr<ui::UIImage> image) {
    auto self = weak.lock();
    if (!self) return;
    ui::UIView::transitionWithView(self->mapImageButton_.get(), 0.25, ui::UIViewAnimationOptionTransitionCrossDissolve,
                                   [&] { self->setButtonWithImage(image, processing); });
  });
}

void FWWorkoutDetailMapView::setButtonWithImage(std::shared_ptr<ui::UIImage> image, bool isProcessing) {
  mapImageButton_->setImage(std::move(image), ui::UIControlStateNormal);
  // Unsmoothed readings give a provisional picture: it stays at a quarter of full opacity under
  // the spinner until an update with smoothed readings brings the next image.
  mapImageButton_->setAlpha(isProcessing ? 0.25 : 1);
  if (isProcessing) spinner_->startAnimating();
  else spinner_->stopAnimating();
}

void FWWorkoutDetailMapView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  titleLabel_->setFrame(atBaseline(*titleLabel_, 0, 28, bounds().width()));
  // The button runs from 44 to 144 points down, inside the 180-point row.
  mapImageButton_->setFrame({0, 28 + 16, 100, 100});
  const ui::CGRect b = mapImageButton_->frame();
  const double side = 20;
  // Centred on the button's frame, so that frame has to be set first: with a button at (0, 44) the
  // spinner lands at (40, 84).
  spinner_->setFrame({b.origin.x + (b.width() - side) / 2, b.origin.y + (b.height() - side) / 2, side, side});
}

// ---- the weather part

FWWorkoutDetailWeatherView::FWWorkoutDetailWeatherView() {
  setBackgroundColor(ui::UIColor::blackColor());
  setClipsToBounds(true);
  titleLabel_ = std::make_shared<ui::UILabel>();
  titleLabel_->setFont(largeFont(ui::UIFontTextStyle::Body));
  titleLabel_->setTextColor(ui::UIColor::whiteColor());
  titleLabel_->setBackgroundColor(ui::UIColor::blackColor());
  titleLabel_->setText(FWLocalized("WORKOUT_WEATHER_TITLE"));
  weatherConditionImageView_ = std::make_shared<ui::UIImageView>();
  temperatureLabel_ = std::make_shared<ui::UILabel>();
  temperatureLabel_->setFont(ui::UIFont::systemFontOfSize(30));
  temperatureLabel_->setTextColor(ui::UIColor::whiteColor());
  humidityLabel_ = std::make_shared<ui::UILabel>();
  humidityLabel_->setFont(largeFont(ui::UIFontTextStyle::Subheadline));
  humidityLabel_->setTextColor(ui::UIColor::systemGrayColor());
  twcButton_ = ui::UIButton::buttonWithType(ui::UIButtonType::Custom);
  twcButton_->setAccessibilityIdentifier("weather-channel-logo");
  twcButton_->setImage(providerLogo(), ui::UIControlStateNormal);
  twcButton_->addTarget(this, [this](ui::UIControl&) { twcLogoTapped(); }, ui::UIControlEventTouchUpInside);
  for (const auto& v : std::initializer_list<std::shared_ptr<ui::UIView>>{titleLabel_, weatherConditionImageView_, temperatureLabel_,
                                                                        humidityLabel_, twcButton_})
    addSubview(v);
}

void FWWorkoutDetailWeatherView::routeSetWorkout(const SMSample& workout, const FWWorkoutFormattingManager& f) {
  setTemperature(f.weatherTemperatureForWorkout(workout), f.weatherHumidityForWorkout(workout), f.weatherConditionForWorkout(workout));
  // The place is not drawn; it is kept for twcLogoTapped, and a workout without one clears the
  // place of the workout before.
  weatherLocation_ = f.locationForWorkout(workout);
}

// A missing temperature still fills its format, with "--", while a missing humidity empties its
// label. Humidity is already a percentage and is rounded to a whole number, so 63.6 shows as 64%.
void FWWorkoutDetailWeatherView::setTemperature(std::optional<double> temperature, std::optional<double> humidity, int condition) {
  const auto unit = platform::health::SMWeatherTemperatureUnit();
  temperatureLabel_->setText(FWFillFormat(FWLocalized("WEATHER_TEMP"),
                                          {temperature ? oneDecimal(platform::health::SMTemperatureFromCelsius(*temperature, unit)) : "--"}));
  humidityLabel_->setText(humidity ? FWFillFormat(FWLocalized("WEATHER_HUMIDITY"), {std::to_string(std::lround(*humidity)) + "%"}) : "");
  weatherConditionImageView_->setImage(condition == kMapNoCondition ? nullptr : FWWeatherConditionGlyph(condition, 28));
  // The temperature's left edge depends on whether there is a condition image, so new values need
  // a new layout.
  setNeedsLayout();
}

void FWWorkoutDetailWeatherView::twcLogoTapped() {
  platform::weather::WFURLComponents components;
  components.setDestination(0);
  components.setLocation(weatherLocation_);
  components.setShowHourlyWeatherOnly(false);
  // URL() gives nothing when the components make no address; the attribution page then takes its
  // place, so a tap opens a page either way.
  const std::string url = components.URL().value_or(platform::weather::TWCAttributionURLForTrafficParameter("widget"));
  ui::UIApplication::sharedApplication().openURL(url, {}, {});
}

void FWWorkoutDetailWeatherView::layoutSubviews() {
  ui::UIView::layoutSubviews();
  const double w = bounds().width();
  titleLabel_->setFrame(atBaseline(*titleLabel_, 0, 28, w));
  // Without a glyph its side counts as 0 and the temperature moves left, from x 34 to x 6.
  const double imageSide = weatherConditionImageView_->image() ? 28 : 0;
  // The baselines run down from the title's 28 to 66 for the temperature and 90 for the humidity,
  // and the logo starts at 100. A 30-point logo therefore ends at 130, well within the row.
  const double temperatureBaseline = 28 + 38;
  const ui::CGRect temperature = atBaseline(*temperatureLabel_, imageSide + 6, temperatureBaseline, std::max(0.0, w - imageSide - 6));
  temperatureLabel_->setFrame(temperature);
  // Centred on the height of the temperature's line, which is why the temperature's frame is
  // worked out before this one.
  weatherConditionImageView_->setFrame({0, temperature.origin.y + (temperature.height() - imageSide) / 2, imageSide, imageSide});
  const double humidityBaseline = temperatureBaseline + 24;
  humidityLabel_->setFrame(atBaseline(*humidityLabel_, 0, humidityBaseline, w));
  auto logo = twcButton_->imageForState(ui::UIControlStateNormal);
  // With no image the button still gets 30 by 30 points, so it keeps an area to tap.
  const double logoW = logo ? logo->size().width : 30, logoH = logo ? logo->size().height : 30;
  twcButton_->setFrame({0, humidityBaseline + 10, logoW, logoH});
}

// ---- the row

FWWorkoutDetailMapAndWeatherTableViewCell::FWWorkoutDetailMapAndWeatherTableViewCell(ui::UITableViewCellStyle style, std::string id)
    : ui::UITableViewCell(style, std::move(id)) {
  setBackgroundColor(ui::UIColor::blackColor());
  contentView().setBackgroundColor(ui::UIColor::blackColor());
  separatorView_ = std::make_shared<ui::UIView>();
  separatorView_->setBackgroundColor(FitnessCellGrayColor());
  contentView().addSubview(separatorView_);
}

void FWWorkoutDetailMapAndWeatherTableViewCell::setLocationReadings(std::shared_ptr<const SMLocationReadings> readings) {
  // Empty readings leave an existing route part and its stored readings untouched; only
  // prepareForReuse takes them away.
  if (!readings || readings->count() == 0) return;
  if (!mapView_) {
    mapView_ = std::make_shared<FWWorkoutDetailMapView>();
    mapView_->mapImageButton()->addTarget(this, [this](ui::UIControl&) { routeViewTapped(); }, ui::UIControlEventTouchUpInside);
    contentView().addSubview(mapView_);
    // The new part starts at the top edge, where the separator lies, so the separator is raised
    // again to stay visible.
    contentView().bringSubviewToFront(separatorView_.get());
    setNeedsLayout();
  }
  // The member takes its copy before the parameter is moved on the next line. routeViewTapped
  // opens the route screen with these same readings.
  locationReadings_ = readings;
  mapView_->updateMapButtonWithLocationReadings(std::move(readings));
}

void FWWorkoutDetailMapAndWeatherTableViewCell::setWeatherForWorkout(const SMSample& workout,
                                                                    std::shared_ptr<FWWorkoutFormattingManager> formattingManager) {
  // Kept even when the workout has no weather, as routeViewTapped takes its description and share
  // text from them.
  workout_ = workout;
  formattingManager_ = std::move(formattingManager);
  // A null manager counts as no temperature and removes the weather part. A weather part left
  // after the branches below therefore implies a manager, which the dereference in
  // routeSetWorkout's call relies on.
  const bool hasTemperature = formattingManager_ && formattingManager_->weatherTemperatureForWorkout(workout_).has_value();
  if (hasTemperature && !weatherView_) {
    weatherView_ = std::make_shared<FWWorkoutDetailWeatherView>();
    contentView().addSubview(weatherView_);
  } else if (!hasTemperature && weatherView_) {
    weatherView_->removeFromSuperview();
    weatherView_.reset();
  }
  if (weatherView_) weatherView_->routeSetWorkout(workout_, *formattingManager_);
  contentView().bringSubviewToFront(separatorView_.get());
  setNeedsLayout();
}

void FWWorkoutDetailMapAndWeatherTableViewCell::routeViewTapped() {
  auto delegate = navigationDelegate.lock();
  // Readings alone are not enough: until setWeatherForWorkout has supplied a formatting manager, a
  // tap on the route does nothing.
  if (!delegate || !locationReadings_ || !formattingManager_) return;
  auto description = formattingManager_->formattedDescriptionForWorkout(workout_, kFWDayViewDisplayContext);
  // The title text comes from the workout given with the weather, the share text from the workout
  // inside the readings. A missing description becomes an empty string.
  auto route = std::make_shared<platform::healthui::SMWorkoutRouteViewController>(
      locationReadings_, description ? description->string() : std::string(), true,
      formattingManager_->shareTextForWorkout(locationReadings_->workout), FWSharingExcludedActivityTypes());
  delegate->pushViewController(route);
}

void FWWorkoutDetailMapAndWeatherTableViewCell::prepareForReuse() {
  ui::UITableViewCell::prepareForReuse();
  // Another workout's row may come next: nothing of this one's route or weather stays.
  if (mapView_) mapView_->removeFromSuperview();
  if (weatherView_) weatherView_->removeFromSuperview();
  mapView_.reset();
  weatherView_.reset();
  // With the readings gone routeViewTapped returns early until new ones arrive. The workout and
  // the manager stay until setWeatherForWorkout replaces them.
  locationReadings_.reset();
  setNeedsLayout();
}

void FWWorkoutDetailMapAndWeatherTableViewCell::layoutSubviews() {
  ui::UITableViewCell::layoutSubviews();
  const ui::CGRect content = contentView().bounds();
  // The second column follows the screen's width and not the content's, so the columns do not
  // shift when the content view is narrower than the screen.
  const double margin = FWWorkoutDetailLeadingMargin(), second = FWWorkoutDetailSecondColumnOffset(screenWidth());
  // The parts get at least the full 180 points, even while the content view is still shorter.
  const double height = std::max(content.height(), kRowHeight);
  if (mapView_) mapView_->setFrame({margin, 0, second - margin, height});
  if (weatherView_) {
    // With a route and a content width of 375 the weather starts at 168 and is 207 wide; without
    // one it starts at 15 and is 360 wide.
    const double x = mapView_ ? second : margin;
    weatherView_->setFrame({x, 0, std::max(0.0, content.width() - x), height});
  }
  separatorView_->setHidden(!mapView_ && !weatherView_);
  separatorView_->setFrame({margin, 0, std::max(0.0, content.width() - margin), mapOnePixel()});
}

}  // namespace fitness
