#include "apps/weather/pages/CityView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>

#include "apps/weather/pages/Layout.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/bundle/LocaleIdentifier.h"
#include "platform/bundle/Localization.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/DrawnImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/Notifications.h"
#include "platform/weather/Formatting.h"
#include "platform/weather/HourlyForecastParser.h"
#include "platform/weather/TreatmentPackage.h"
#include "platform/weather/WeatherPreferences.h"

namespace weather {

namespace {

ui::UIColor white() { return ui::UIColor::whiteColor(); }

// Devices of the short class get the smaller fonts and steps.
bool isShortDevice() {
  const auto b = ui::UIScreen::mainScreen().bounds();
  return std::max(b.width(), b.height()) <= 568;
}

double scale() { return std::max(1.0, ui::UIScreen::mainScreen().scale()); }
double roundPixel(double v) { return ui::roundToPixel(v, scale()); }
double hairline() { return 1 / scale(); }

double scaled(ui::UIFontTextStyle style, double v) { return ui::UIFontMetrics(style).scaledValueForValue(v); }

// Places a label so that its first baseline lies at `baseline`.
void setFrameOnBaseline(ui::UILabel& label, double x, double baseline, double width, double height) {
  label.setFrame({x, 0, width, height});
  label.setFrame({x, baseline - label.firstBaselineFromTop(), width, height});
}

// The condition line grows with the text size up to the first accessibility size.
ui::UIContentSizeCategory cappedCategory() {
  return std::min(ui::currentContentSizeCategory(), ui::UIContentSizeCategory::AccessibilityMedium);
}
ui::UIFont cappedConditionDescriptionFont() {
  return ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body, cappedCategory());
}
double scaledByConditionFont(double v) {
  return ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(v, cappedCategory());
}

// The font of the large temperature at `size`, whose digits keep one width.
ui::UIFont degreeFont(double size) { return ui::UIFont::systemFontOfSize(size, ui::UIFontWeight::Thin); }

bool localeUsesArabicDigits() {
  const std::string locale = platform::UserDefaults::shared()
                                 .copyAppValue(platform::bundle::kLocaleKey, platform::bundle::kGlobalPreferencesDomain)
                                 .stringValue();
  return !locale.empty() && platform::bundle::defaultNumberingSystemForLocale(locale) == "arab";
}

ui::NSTextAttributes fontAttributes(const ui::UIFont& font) {
  ui::NSTextAttributes attributes;
  attributes.font = font;
  return attributes;
}

// The typographic feature that draws capitals (and the percent sign) as small capitals.
constexpr ui::UIFont::FeatureSetting kUpperCaseSmallCapitals{38, 1};

// A percentage in the value font, its percent sign in small capitals so that it stands
// lower than the figures.
ui::NSAttributedString formattedPercentString(int percent, const ui::UIFont& font) {
  const std::string text = pw::percentString(percent);
  ui::NSAttributedString out(text, fontAttributes(font));
  if (const auto at = text.find('%'); at != std::string::npos) {
    const std::size_t from = ui::utf16Length(text.substr(0, at));
    out.addAttributes(fontAttributes(font.fontWithFeatureSettings({kUpperCaseSmallCapitals})), {from, 1});
  }
  return out;
}

// The attributes of the wind's compass letters: the title-1 font in small capitals.
ui::NSTextAttributes windSpeedStringAttributes() {
  return fontAttributes(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Title1).fontWithFeatureSettings({kUpperCaseSmallCapitals}));
}

std::string localizedInteger(int value) { return platform::bundle::formatString("%d", {platform::Value(static_cast<std::int64_t>(value))}); }

std::string oneDecimal(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.0f", v);
  return buffer;
}

}  // namespace

std::string conditionName(int code, bool isDay) {
  switch (code) {
    case 11: case 12: return "Showers";
    case 16: return "Snow";
    case 20: return "Fog";
    case 26: return "Cloudy";
    case 29: case 30: return isDay ? "Partly Cloudy" : "Partly Cloudy Night";
    case 31: case 32: return isDay ? "Sunny" : "Clear";
    case 33: case 34: return "Fair";
    case pw::kNoCondition: return "";
    default: return "Mostly Clear";
  }
}

CityView::CityView(WAWeatherCityViewMode mode) : mode_(mode) {
  forceObserver_ = ui::NSNotificationCenter::defaultCenter().addObserverForName(
      kForceCityConditionCodeNotification, nullptr,
      [this](const ui::NSNotification& n) { forceConditionDescription(n.userInfo.get("code").int64Value()); });
}

void CityView::forceConditionDescription(std::int64_t code) {
  if (!pw::WeatherPreferences::sharedPreferences().readDefaultValueForKey(pw::kInternalInstallKey).boolValue(false)) return;
  // A night code is the day's negated: both name one condition, by the city's day or night.
  forcedCondition_ = conditionName(static_cast<int>(code < 0 ? -code : code), city_ ? city_->isDay : true);
  if (condition_) condition_->setText(*forcedCondition_);
  setNeedsLayout();
}

CityView::~CityView() {
  ui::NSNotificationCenter::defaultCenter().removeObserver(forceObserver_);
  if (city_) city_->removeUpdateObserver(this);
  WUIDynamicWeatherBackground::giveBack(std::move(background_));
}

std::shared_ptr<ui::UILabel> CityView::label(const std::string& id, double size, ui::UIView* parent) {
  auto l = std::make_shared<ui::UILabel>();
  l->setFont(ui::UIFont::systemFontOfSize(size));
  l->setTextColor(white());
  l->setAccessibilityIdentifier(id);
  parent->addSubview(l);
  return l;
}

namespace {

// Takes no touch of its own: what lies between its subviews reaches the body under it.
class PassThroughView : public ui::UIView {
 public:
  ui::UIView* hitTest(ui::CGPoint p) override {
    ui::UIView* hit = ui::UIView::hitTest(p);
    return hit == this ? nullptr : hit;
  }
};

}  // namespace

bool CityView::forwardsTouchesToBody() const {
  return scroll_ && (mode_ == WAWeatherCityViewMode::Page || mode_ == WAWeatherCityViewMode::CardToPagePivot);
}

void CityView::touchesBegan(const ui::UITouch& t) {
  if (forwardsTouchesToBody()) return scroll_->touchesBegan(t);
  ui::UIView::touchesBegan(t);
}

void CityView::touchesMoved(const ui::UITouch& t) {
  if (forwardsTouchesToBody()) return scroll_->touchesMoved(t);
  ui::UIView::touchesMoved(t);
}

void CityView::touchesEnded(const ui::UITouch& t) {
  if (forwardsTouchesToBody()) return scroll_->touchesEnded(t);
  ui::UIView::touchesEnded(t);
}

void CityView::touchesCancelled(const ui::UITouch& t) {
  // A cancelled drag moves nothing; the body's scroll view hands cancels up to this view,
  // so they are not sent back down.
  if (forwardsTouchesToBody()) return;
  ui::UIView::touchesCancelled(t);
}

std::shared_ptr<ui::UIView> CityView::divider(const std::string& id, ui::UIView* parent) {
  auto d = std::make_shared<ui::UIView>();
  d->setAccessibilityIdentifier(id);
  d->setBackgroundColor(ui::UIColor::colorWithWhite(1, 0.3));
  d->setUserInteractionEnabled(false);
  parent->addSubview(d);
  return d;
}

void CityView::attach() {
  setBackgroundColor(ui::UIColor::colorWithRGBA(0.23, 0.45, 0.72));
  setClipsToBounds(true);
  scroll_ = std::make_shared<ui::UIScrollView>();
  scroll_->setAccessibilityIdentifier("city-scroll");
  scroll_->showsVerticalScrollIndicator = false;
  // A flick carries the body on; where it would rest decides the header's end state.
  scroll_->decelerates = true;
  addSubview(scroll_);
  scroll_->setDelegate(std::weak_ptr<ui::UIScrollViewDelegate>(std::static_pointer_cast<CityView>(shared_from_this())));
  std::weak_ptr<ui::UIView> weak = weak_from_this();
  auto press = std::make_shared<ui::UILongPressGestureRecognizer>([this, weak](ui::UIGestureRecognizer& g) {
    if (!weak.expired()) handleLongPress(g.state());
  });
  scroll_->addGestureRecognizer(press);
  auto tap = std::make_shared<ui::UITapGestureRecognizer>([this, weak](ui::UIGestureRecognizer& g) {
    if (!weak.expired()) tappedCity(g.locationInView(this));
  });
  // On the whole view: the header and the pinned belt lie over the scroll view.
  tap->enabled = mode_ == WAWeatherCityViewMode::Page;
  tap_ = tap;
  addGestureRecognizer(tap);
  daily_ = std::make_shared<ui::UIView>();
  details_ = std::make_shared<WACityDetailsView>();
  scroll_->addSubview(daily_);
  scroll_->addSubview(details_);
  verticalDivider_ = divider("vertical-divider", scroll_.get());
  verticalDivider_->setHidden(true);
  afterDaysDivider_ = divider("after-days-divider", scroll_.get());
  summary_ = label("summary", 17, scroll_.get());
  summary_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Body));
  summary_->setNumberOfLines(0);
  summary_->setLineBreakMode(ui::NSLineBreakMode::ByWordWrapping);
  summary_->setTextAlignment(ui::NSTextAlignment::Natural);
  afterSummaryDivider_ = divider("after-summary-divider", scroll_.get());
  for (std::size_t i = 0; i < kDailyRows; ++i) {
    DailyRow r;
    r.row = std::make_shared<ui::UIView>();
    daily_->addSubview(r.row);
    r.day = label("day-" + std::to_string(i), 18, r.row.get());
    r.icon = label("day-condition-" + std::to_string(i), 14, r.row.get());
    r.high = label("day-high-" + std::to_string(i), 18, r.row.get());
    r.low = label("day-low-" + std::to_string(i), 18, r.row.get());
    r.low->setTextColor(ui::UIColor::colorWithWhite(0.8));
    if (i == 0) {
      // Today's row names the weekday and says it is today, with no condition of its own.
      r.description = label("day-description-0", 15, r.row.get());
      r.icon->setHidden(true);
    }
    rows_.push_back(std::move(r));
  }
  // The header and the belt stay above the scrolling rows: the belt pins under the header.
  upper_ = std::make_shared<ui::UIView>();
  upper_->setUserInteractionEnabled(false);
  addSubview(upper_);
  header_ = std::make_shared<ui::UIView>();
  header_->setUserInteractionEnabled(false);
  upper_->addSubview(header_);
  name_ = label("city-name", 34, header_.get());
  name_->setTextAlignment(ui::NSTextAlignment::Center);
  // A long name shrinks before it is cut.
  name_->setAdjustsFontSizeToFitWidth(true);
  name_->setMinimumScaleFactor(0.6);
  condition_ = label("city-condition", 18, header_.get());
  condition_->setTextAlignment(ui::NSTextAlignment::Center);
  condition_->setAdjustsFontSizeToFitWidth(true);
  temperature_ = label("city-temperature", 84, header_.get());
  temperature_->setTextAlignment(ui::NSTextAlignment::Center);
  // Today's row, the belt and its hairlines ride up with the body until the belt reaches
  // the scroll view's top edge, then stay there; the container clips what passes above.
  pinned_ = std::make_shared<PassThroughView>();
  pinned_->setAccessibilityIdentifier("pinned-container");
  pinned_->setClipsToBounds(true);
  addSubview(pinned_);
  highLow_ = label("city-high-low", 16, pinned_.get());
  highLow_->setTextAlignment(ui::NSTextAlignment::Center);
  applyOptionFonts();
  belt_ = std::make_shared<ui::UIScrollView>();
  belt_->setAccessibilityIdentifier("hourly-belt");
  belt_->showsHorizontalScrollIndicator = false;
  belt_->setBackgroundColor(ui::UIColor::colorWithRGBA(0.18, 0.37, 0.62));
  overDivider_ = divider("over-divider", pinned_.get());
  pinned_->addSubview(belt_);
  // Hairlines on the belt's top and bottom edges, pinned with it.
  underDivider_ = divider("under-divider", pinned_.get());
  // Internal installs move the background's sun with the belt.
  postsSunHeight_ = pw::WeatherPreferences::sharedPreferences().readDefaultValueForKey(pw::kInternalInstallKey).boolValue(false) &&
                    pw::WeatherPreferences::sharedPreferences().readDefaultValueForKey("ScrollHourlySunHeight").boolValue(false);
  if (postsSunHeight_) {
    belt_->setDelegate(std::weak_ptr<ui::UIScrollViewDelegate>(std::static_pointer_cast<CityView>(shared_from_this())));
  }
  // A debugging switch that leaves the cards' skies alone on screen.
  suppressesCardForeground_ =
      pw::WeatherPreferences::sharedPreferences().readDefaultValueForKey("ModernUIDebugSuppressForeground").boolValue(false);
  // The card's text lies in a clipping mask of its own, so that the part of it scrolled
  // under the status bar is cut off while the sky goes on under the bar.
  cardMask_ = std::make_shared<ui::UIView>();
  cardMask_->setAccessibilityIdentifier("card-mask");
  cardMask_->setClipsToBounds(true);
  cardMask_->setUserInteractionEnabled(false);
  addSubview(cardMask_);
  cardView_ = std::make_shared<ui::UIView>();
  cardView_->setAccessibilityIdentifier("card-view");
  cardView_->setUserInteractionEnabled(false);
  cardMask_->addSubview(cardView_);
  cardName_ = label("card-name", 24, cardView_.get());
  cardClock_ = label("card-clock", 15, cardView_.get());
  cardTemperature_ = label("card-temperature", 60, cardView_.get());
  cardClock_->setTextAlignment(ui::NSTextAlignment::Left);
  cardClock_->setAdjustsFontForContentSizeCategory(true);
  cardName_->setTextAlignment(ui::NSTextAlignment::Left);
  applyCardFonts();
  applyCardNameFitting();
  setMode(mode_);
}

namespace {

// Under the test harness the cards' skies go through a fixed set of conditions, one card
// after another across the process, so a run sees each kind of sky whatever its cities.
int nextTestHarnessCardCondition() {
  static constexpr int kConditions[] = {3, 4, 19, 20, 25, 26, 28, 30, 34, 36, 39, 43};
  static std::size_t next = 0;
  const int condition = kConditions[next];
  next = (next + 1) % std::size(kConditions);
  return condition;
}

}  // namespace

void CityView::updateTestHarnessCondition() {
  if (mode_ == WAWeatherCityViewMode::Card && city_ && ui::UIApplication::sharedApplication().launchedToTest()) {
    testHarnessCondition_ = nextTestHarnessCardCondition();
  } else {
    testHarnessCondition_.reset();
  }
}

void CityView::setCity(const pw::CityPtr& city) {
  if (city_ == city) return updateWeatherDisplayForCity();
  forcedCondition_.reset();
  if (city_) city_->removeUpdateObserver(this);
  city_ = city;
  if (city_) city_->addUpdateObserver(this);
  updateTestHarnessCondition();
  // A view with a city draws its background from the pool; one without gives it back.
  if (city_ && !background_ && scroll_) {
    background_ = WUIDynamicWeatherBackground::take();
    insertSubviewAtIndex(background_, 0);
  } else if (!city_ && background_) {
    WUIDynamicWeatherBackground::giveBack(std::move(background_));
    background_.reset();
  }
  if (scroll_) scroll_->setContentOffset({0, 0});
  collapse_ = 0;
  extendedShown_ = false;
  // The details of the new city wait for the page's first drag (or the host): nothing of
  // the one before stays meanwhile.
  hasExtendedWeatherData_ = false;
  clearExtendedWeather();
  updateUI(false);
}

void CityView::setMode(WAWeatherCityViewMode mode) {
  const bool changed = mode != mode_;
  mode_ = mode;
  if (changed) updateTestHarnessCondition();
  // Cards take their own taps (they open the page).
  if (tap_) tap_->enabled = mode == WAWeatherCityViewMode::Page;
  if (!scroll_) return;
  const bool page = mode == WAWeatherCityViewMode::Page || mode == WAWeatherCityViewMode::CardToPagePivot;
  scroll_->setHidden(!page);
  upper_->setHidden(!page);
  pinned_->setHidden(!page);
  const bool noCardText = page || suppressesCardForeground_;
  cardName_->setHidden(noCardText);
  cardClock_->setHidden(noCardText || (cardIsLocal_ && hidesLocalCardTime()));
  cardTemperature_->setHidden(noCardText);
  if (cardArrow_) cardArrow_->setHidden(page || !cardIsLocal_);
  setNeedsLayout();
}

void CityView::cityDidFinishWeatherUpdate(pw::City&) { updateWeatherDisplayForCity(); }

namespace {

// The card clocks' texts by "offset-minute", oldest first out once 20 are kept.
struct TimeStringCache {
  std::map<std::string, std::string> texts;
  std::deque<std::string> order;
  std::size_t formatted = 0;
};
TimeStringCache& timeStrings() {
  static TimeStringCache cache;
  return cache;
}

// Seconds from 1970 to the reference date of the minutes in the key (1 January 2001).
constexpr double kReferenceDate = 978307200;

std::string cachedLocalTimeString(double now, const std::string& zone) {
  const auto offset = pw::gmtOffsetSeconds(now, zone);
  if (!offset) return {};
  char key[48];
  std::snprintf(key, sizeof key, "%d-%d", *offset, static_cast<int>(std::floor((now - kReferenceDate) / 60)));
  auto& cache = timeStrings();
  if (auto it = cache.texts.find(key); it != cache.texts.end()) return it->second;
  std::string text = pw::localTimeString(now, zone);
  ++cache.formatted;
  if (cache.order.size() >= CityView::kTimeStringCacheLimit) {
    cache.texts.erase(cache.order.front());
    cache.order.pop_front();
  }
  cache.texts.emplace(key, text);
  cache.order.emplace_back(key);
  return text;
}

}  // namespace

std::size_t CityView::timeStringCacheCount() { return timeStrings().texts.size(); }
std::size_t CityView::timeStringsFormatted() { return timeStrings().formatted; }
void CityView::resetLocale() {
  timeStrings().texts.clear();
  timeStrings().order.clear();
}

void CityView::updateClock() {
  if (!cardClock_) return;
  const std::string zone = city_ ? city_->timeZone : std::string();
  const std::string text = zone.empty() ? "" : cachedLocalTimeString(platform::Date::now().unixTime(), zone);
  if (text != cardClock_->text()) cardClock_->setText(text);
}

void CityView::updateWeatherDisplayForCity() { updateUI(true); }

void CityView::updateUI(bool includingExtended) {
  if (!name_) return;
  const auto unit = pw::WAUserTemperatureUnit();
  const pw::City* c = city_.get();
  if (background_ && c) background_->setCondition(testHarnessCondition_.value_or(c->conditionCode), c->isDay);
  const std::string name = c ? c->name : "";
  name_->setText(name);
  cardName_->setText(name);
  setCardIsLocalWeatherCity(c && c->isLocalWeatherCity);
  condition_->setText(forcedCondition_ ? *forcedCondition_
                      : c ? (c->naturalLanguageDescription.empty() ? conditionName(c->conditionCode, c->isDay)
                                                                    : c->naturalLanguageDescription)
                          : "");
  const std::string temperature = pw::formattedTemperature(c ? c->temperature : std::nullopt, unit);
  temperature_->setText(temperature);
  cardTemperature_->setText(temperature);
  updateClock();
  cleanupTextTreatmentView();
  if (c && (mode_ == WAWeatherCityViewMode::Page) && (c->conditionCode == 2 || c->conditionCode == 24 || c->conditionCode == 36)) {
    makeTextTreatmentView(c->conditionCode);
  }
  const bool hasToday = c && !c->dayForecasts.empty();
  highLow_->setText(hasToday ? "H:" + pw::formattedTemperature(c->dayForecasts[0].high, unit) +
                                   "  L:" + pw::formattedTemperature(c->dayForecasts[0].low, unit)
                             : "");
  // The belt: now first, then the hours, with sunrise and sunset where they fall.
  for (auto& v : hours_) v->removeFromSuperview();
  hours_.clear();
  if (c && c->hasWeather()) {
    const auto entries = pw::WAHourlyForecastParser::parseForecasts(*c, unit);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      auto cell = std::make_shared<ui::UIView>();
      cell->setAccessibilityIdentifier("hour-" + std::to_string(i));
      belt_->addSubview(cell);
      auto t = label("hour-time-" + std::to_string(i), 15, cell.get());
      t->setText(e.time);
      auto chance = label("hour-chance-" + std::to_string(i), 12, cell.get());
      chance->setText(e.precipitation ? std::to_string(*e.precipitation) + "%" : "");
      chance->setTextColor(ui::UIColor::colorWithRGBA(0.6, 0.85, 1.0));
      auto icon = label("hour-condition-" + std::to_string(i), 11, cell.get());
      icon->setText(e.conditionCode == pw::kNoCondition ? "" : conditionName(e.conditionCode, e.kind == pw::HourlyForecast::Now ? c->isDay : true));
      auto v = label("hour-temperature-" + std::to_string(i), 18, cell.get());
      v->setText(e.temperature);
      hours_.push_back(cell);
    }
  }
  beltNeedsReset_ = true;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    auto& r = rows_[i];
    // Rows beyond the city's forecasts show nothing of an earlier city.
    const bool has = c && i < c->dayForecasts.size();
    r.row->setHidden(!has);
    if (!has) {
      r.day->setText("");
      r.icon->setText("");
      if (r.description) r.description->setText("");
      r.high->setText("");
      r.low->setText("");
      continue;
    }
    const auto& d = c->dayForecasts[i];
    // Above the extra-extra-extra-large text size the weekday is named short.
    std::string weekday = pw::weekdayName(d.weekday);
    if (ui::currentContentSizeCategory() > ui::UIContentSizeCategory::ExtraExtraExtraLarge) weekday = weekday.substr(0, 3);
    r.day->setText(weekday);
    if (r.description) r.description->setText("TODAY");
    else r.icon->setText(conditionName(d.conditionCode, true));
    r.high->setText(pw::formattedTemperature(d.high, unit));
    r.low->setText(pw::formattedTemperature(d.low, unit));
  }
  if (includingExtended) updateExtendedWeather();
  setNeedsLayout();
}

void CityView::clearExtendedWeather() {
  if (!summary_) return;
  details_->clearDetailsText();
  summary_->setText("");
  setNeedsLayout();
}

void CityView::scrollViewWillBeginDragging(ui::UIScrollView& scrolled) {
  if (&scrolled == scroll_.get() && !hasExtendedWeatherData_) updateExtendedWeather();
}

void CityView::updateExtendedWeather() {
  if (!summary_) return;
  const auto unit = pw::WAUserTemperatureUnit();
  const pw::City* c = city_.get();
  if (!c || !c->hasWeather()) {
    // Kept as it was: the first drag of a city still waiting for its weather fills them
    // once it came.
    clearExtendedWeather();
    return;
  }
  // Each detail keeps its place, so the pairs of the grid never shift: a value the city lacks
  // shows the missing-value text in its own slot.
  const std::string none = pw::kNilTemperatureString;
  auto orNone = [&](bool known, const std::string& text) { return known ? text : none; };
  const ui::UIFont& valueFont = details_->valueFont();
  details_->setDetail(0, "Sunrise", orNone(!c->sunriseTime.empty(), pw::hourString(c->sunriseTime, true)));
  details_->setDetail(1, "Sunset", orNone(!c->sunsetTime.empty(), pw::hourString(c->sunsetTime, true)));
  details_->setDetail(2, pw::chanceOfPrecipitationTitle(c->precipitationForecast),
                      formattedPercentString(pw::ChanceOfRainWithHourlyForecasts(c->hourlyForecasts), valueFont));
  if (c->humidity >= 0) details_->setDetail(3, "Humidity", formattedPercentString(c->humidity, valueFont));
  else details_->setDetail(3, "Humidity", none);
  if (c->windSpeed >= 0) {
    const std::string point =
        c->windDirection >= 0 ? pw::CardinalDirectionStringForIndex(pw::CardinalDirectionFromAngle(c->windDirection)) : "";
    ui::NSAttributedString wind(point.empty() ? "" : point + " ", fontAttributes(valueFont));
    // The compass letters in small capitals, lower than the figures beside them.
    if (!point.empty()) wind.addAttributes(windSpeedStringAttributes(), {0, ui::utf16Length(point)});
    wind.append(ui::NSAttributedString(oneDecimal(c->windSpeed) + " km/h", fontAttributes(valueFont)));
    details_->setDetail(4, "Wind", wind);
  } else {
    details_->setDetail(4, "Wind", none);
  }
  details_->setDetail(5, "Feels Like", c->feelsLike ? pw::formattedTemperature(c->feelsLike, unit) : none);
  details_->setDetail(6, "Precipitation", orNone(c->precipitation >= 0, oneDecimal(c->precipitation) + " mm"));
  details_->setDetail(7, "Pressure", orNone(c->pressure >= 0, oneDecimal(c->pressure) + " hPa"));
  details_->setDetail(8, "Visibility", orNone(c->visibility >= 0, oneDecimal(c->visibility) + " km"));
  details_->setDetail(9, "UV Index", orNone(c->uvIndex >= 0, localizedInteger(c->uvIndex)));
  if (c->airQualityIndex >= 0) details_->setDetail(10, "Air Quality Index", localizedInteger(c->airQualityIndex));
  else details_->clearDetailsText(10);
  if (c->airQualityIndex >= 0 && !c->airQualityCategory.empty()) {
    details_->setDetail(11, "Air Quality", ui::NSAttributedString(c->airQualityCategory));
  } else {
    details_->clearDetailsText(11);
  }
  summary_->setText(showsExtendedWeather() && !c->naturalLanguageDescription.empty()
                        ? "Today: " + c->naturalLanguageDescription
                        : "");
  hasExtendedWeatherData_ = true;
  setNeedsLayout();
}

void CityView::resetScrollerOffsets() {
  beltNeedsReset_ = false;
  if (!belt_) return;
  const double end = std::max(0.0, belt_->contentSize().width - belt_->frame().width());
  belt_->setContentOffset({IsUIRTL() ? end : 0.0, 0});
}

void CityView::layoutSubviews() {
  if (!scroll_) return;
  if (mode_ == WAWeatherCityViewMode::Card || mode_ == WAWeatherCityViewMode::PageToCardPivot) return layoutCard();
  layoutPage();
}

bool CityView::hidesLocalCardTime() {
  const auto& screen = ui::UIScreen::mainScreen();
  const auto b = screen.bounds();
  return std::lround(std::max(b.width(), b.height()) * screen.scale()) == 2436;
}

void CityView::setCardIsLocalWeatherCity(bool local) {
  if (local == cardIsLocal_ || suppressesCardForeground_) return;
  cardIsLocal_ = local;
  if (local && !cardArrow_) {
    // A white location arrow, pointing up and to the right.
    const double s = scale();
    auto image = ui::drawnImage(static_cast<int>(std::ceil(12 * s)), static_cast<int>(std::ceil(12 * s)), s, [s](cairo_t* cr) {
      cairo_scale(cr, s, s);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_move_to(cr, 11.5, 0.5);
      cairo_line_to(cr, 0.5, 5.5);
      cairo_line_to(cr, 6, 6);
      cairo_line_to(cr, 6.5, 11.5);
      cairo_close_path(cr);
      cairo_fill(cr);
    });
    auto arrow = std::make_shared<ui::UIImageView>(image);
    arrow->setAccessibilityIdentifier("card-location-arrow");
    arrow->setFrame({0, 0, 12, 12});
    cardView_->addSubview(arrow);
    cardArrow_ = arrow;
  }
  const bool card = !(mode_ == WAWeatherCityViewMode::Page || mode_ == WAWeatherCityViewMode::CardToPagePivot);
  if (cardArrow_) cardArrow_->setHidden(!local || !card);
  cardClock_->setHidden(!card || (local && hidesLocalCardTime()));
  setNeedsLayout();
}

void CityView::setTextTopMargin(double margin) {
  if (margin == textTopMargin_) return;
  textTopMargin_ = margin;
  applyCardOffsets();
  setNeedsLayout();
}

void CityView::setPanOffset(double offset) {
  panOffset_ = offset;
  applyCardOffsets();
}

void CityView::applyCardOffsets() {
  if (!cardMask_) return;
  auto moveTo = [](ui::UIView& v, double y) {
    auto f = v.frame();
    v.setFrame({f.minX(), y, f.width(), f.height()});
  };
  moveTo(*cardMask_, panOffset_ + textTopMargin_);
  moveTo(*cardView_, -panOffset_);
}

void CityView::setStacksCardView(bool stacked) {
  if (stacked_ != stacked) {
    stacked_ = stacked;
    setNeedsLayout();
  }
  applyCardNameFitting();
}

void CityView::applyCardNameFitting() {
  if (!cardName_) return;
  // Stacked, the name has the card's width to itself and shrinks to fit it; beside the
  // temperature it keeps its size and is cut short with an ellipsis.
  cardName_->setAdjustsFontSizeToFitWidth(stacked_);
  cardName_->setLineBreakMode(stacked_ ? ui::NSLineBreakMode::ByWordWrapping : ui::NSLineBreakMode::ByTruncatingTail);
}

void CityView::applyCardFonts() {
  if (!cardName_) return;
  cardClock_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Subheadline));
  cardName_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::Title1));
  // A display face whose digits keep one width, so a changing temperature keeps its place.
  cardTemperature_->setFont(ui::UIFont::systemFontOfSizeAlternate(60, ui::UIFontWeight::Thin).fontWithFeatureSettings({{6, 0}}));
}

bool CityView::cardTextScales() { return ui::currentContentSizeCategory() > ui::UIContentSizeCategory::Large; }

double CityView::cardHeight(bool stacked) {
  const double base = cardTextScales() ? scaled(ui::UIFontTextStyle::Subheadline, 51) + scaled(ui::UIFontTextStyle::Title1, 33) : 84;
  return base + (stacked ? scaled(ui::UIFontTextStyle::Title1, 45) : 0);
}

double CityView::cardTimeBaseline() { return cardTextScales() ? scaled(ui::UIFontTextStyle::Subheadline, 34) : 34; }

namespace {
double CardParallaxTravel() { return GraphicQuality() > 0 ? 80 : 150; }
}  // namespace

void CityView::setStaggerOffset(double offset) {
  if (offset == stagger_) return;
  stagger_ = offset;
  if (mode_ != WAWeatherCityViewMode::Page) return;
  auto moveTo = [](ui::UIView& v, double x) {
    auto f = v.frame();
    v.setFrame({x, f.minY(), f.width(), f.height()});
  };
  moveTo(*upper_, headerStagger());
  if (treatment_) moveTo(*treatment_, headerStagger());
  moveTo(*pinned_, bodyStagger());
  moveTo(*scroll_, bodyStagger());
}

void CityView::setParallaxOffset(double offset) {
  parallax_ = std::clamp(offset, 0.0, 1.0);
  if (!background_ || mode_ != WAWeatherCityViewMode::Card) return;
  const double travel = CardParallaxTravel();
  background_->setFrame({0, parallax_ * -travel, bounds().width(), bounds().height() + travel});
}

void CityView::layoutCard() {
  const double w = bounds().width(), h = bounds().height();
  if (background_) {
    const double travel = CardParallaxTravel();
    background_->setFrame(mode_ == WAWeatherCityViewMode::Card ? ui::CGRect{0, parallax_ * -travel, w, h + travel} : ui::CGRect{0, 0, w, h});
  }
  // The card starts under the text top margin; its text is placed in its own frame.
  cardMask_->setFrame({0, 0, w, h});
  cardView_->setFrame({0, 0, w, std::max(0.0, h - textTopMargin_)});
  applyCardOffsets();
  applyCardFonts();
  // The time 16 points in, its baseline 34 down (grown with the text above the large
  // size); the name's baseline a title line under it.
  const double timeBaseline = cardTimeBaseline();
  const double nameBaseline = timeBaseline + scaled(ui::UIFontTextStyle::Title1, 33);
  const auto clockFit = cardClock_->sizeThatFits({0, 0});
  setFrameOnBaseline(*cardClock_, 16, timeBaseline, std::min(clockFit.width, std::max(0.0, w - 32)), clockFit.height);
  const auto nameFit = cardName_->sizeThatFits({0, 0});
  const auto temperatureFit = cardTemperature_->sizeThatFits({0, 0});
  auto placeOnLastBaseline = [](ui::UILabel& label, double x, double baseline, double width, double height) {
    label.setFrame({x, 0, width, height});
    label.setFrame({x, baseline - label.lastBaselineFromTop(), width, height});
  };
  if (stacked_) {
    // The name takes the card's width; the temperature starts under it.
    const double nameW = std::min(nameFit.width, std::max(0.0, w - 32));
    setFrameOnBaseline(*cardName_, 16, nameBaseline, nameW, nameFit.height);
    const double nameLast = cardName_->frame().minY() + cardName_->lastBaselineFromTop();
    placeOnLastBaseline(*cardTemperature_, 16, nameLast + scaled(ui::UIFontTextStyle::Title1, 45),
                        std::min(temperatureFit.width, std::max(0.0, w - 32)), temperatureFit.height);
  } else {
    // The temperature ends 16 points from the right edge, its baseline near the card's
    // foot; the name gives way to it, 16 points before it.
    const double temperatureX = w - 16 - temperatureFit.width;
    placeOnLastBaseline(*cardTemperature_, temperatureX, cardView_->bounds().height() - scaled(ui::UIFontTextStyle::Subheadline, 17),
                        temperatureFit.width,
                        temperatureFit.height);
    const double nameW = std::clamp(temperatureX - 16 - 16, 0.0, nameFit.width);
    setFrameOnBaseline(*cardName_, 16, nameBaseline, nameW, nameFit.height);
  }
  if (cardArrow_ && !cardArrow_->isHidden()) {
    const auto size = cardArrow_->frame().size;
    if (hidesLocalCardTime()) {
      // After the name, its top at the name's cap height.
      const double nameW = std::min(cardName_->sizeThatFits({0, 0}).width, cardName_->frame().width());
      const double top = cardName_->frame().minY() + cardName_->firstBaselineFromTop() - cardName_->font().capHeight();
      cardArrow_->setFrame({cardName_->frame().minX() + nameW + 5, top, size.width, size.height});
    } else {
      // 5 points after the time, standing on its baseline.
      const double clockW = std::min(cardClock_->sizeThatFits({0, 0}).width, cardClock_->frame().width());
      const double baseline = cardClock_->frame().minY() + cardClock_->firstBaselineFromTop();
      cardArrow_->setFrame({cardClock_->frame().minX() + clockW + 5, baseline - size.height, size.width, size.height});
    }
  }
}

void CityView::setLayoutOptions(const WAWeatherCityViewLayoutOptions& options) {
  // Only a new configuration changes anything.
  if (options.isEqual(options_)) return;
  options_ = options;
  applyOptionFonts();
  setNeedsLayout();
}

void CityView::applyOptionFonts() {
  if (!name_) return;
  const bool shortDevice = isShortDevice();
  name_->setFont(ui::UIFont::preferredFontForTextStyle(ui::UIFontTextStyle::LargeTitle));
  condition_->setFont(cappedConditionDescriptionFont());
  temperature_->setFont(degreeFont(options_.pageFontSize));
  highLow_->setFont(ui::UIFont::preferredFontForTextStyle(shortDevice ? ui::UIFontTextStyle::Body : ui::UIFontTextStyle::Title3));
  // The daily rows follow the user's text size, their temperatures in digits of one width.
  const ui::UIFont dayFont = ui::UIFont::preferredFontForTextStyle(shortDevice ? ui::UIFontTextStyle::Body : ui::UIFontTextStyle::Title3);
  const ui::UIFont digits = ui::UIFont::systemFontOfSizeAlternate(dayFont.pointSize());
  const ui::UIFont today = ui::UIFont::systemFontOfSize(
      ui::UIFont::preferredFontForTextStyle(shortDevice ? ui::UIFontTextStyle::Caption1 : ui::UIFontTextStyle::Subheadline).pointSize(),
      ui::UIFontWeight::Bold);
  for (auto& r : rows_) {
    r.day->setFont(dayFont);
    r.day->setAdjustsFontSizeToFitWidth(true);
    r.high->setFont(digits);
    r.low->setFont(digits);
    if (r.description) r.description->setFont(today);
  }
}

void CityView::layoutHeaderLabels(double w) {
  const auto& o = options_;
  const double inset = o.pageScrollViewInset, pad = o.edgePadding;
  const auto temperatureSize = temperature_->sizeThatFits({});
  const double tw = temperatureSize.width, th = temperatureSize.height;
  // The temperature stands by its digits: its minus and degree signs hang outside.
  std::string digits = temperature_->text();
  if (digits == pw::kNilTemperatureString) {
    digits = pw::kNilTemperatureString;
  } else {
    for (const std::string sign : {"-", "°"}) {
      for (auto at = digits.find(sign); at != std::string::npos; at = digits.find(sign)) digits.erase(at, sign.size());
    }
  }
  const ui::UIFont measuring = degreeFont(o.temperatureFontSize);
  auto widthOf = [&](const std::string& text) {
    ui::TextLayoutParams params;
    params.text = ui::NSAttributedString(text);
    params.font = measuring;
    return ui::measureText(params).size.width;
  };
  const double rightX = w - 30 - widthOf(digits);
  const auto citySize = name_->sizeThatFits({});
  const double cw = citySize.width, ch = citySize.height;
  const double headBaseline =
      scaled(ui::UIFontTextStyle::LargeTitle, o.pageBaselineOffset) + scaledByConditionFont(o.conditionBaselineOffset);
  const auto conditionSize = condition_->sizeThatFits({});
  if (o.basicInfoConfiguration != 0) {
    const double nameW = std::max(0.0, std::min(cw, rightX - (inset + 2 * pad)));
    setFrameOnBaseline(*name_, inset + pad, headBaseline, nameW, ch);
    setFrameOnBaseline(*condition_, roundPixel(inset + pad), o.conditionBaseline, conditionSize.width, conditionSize.height);
    setFrameOnBaseline(*temperature_, roundPixel(rightX), headBaseline, tw, th);
    if (IsUIRTL()) {
      // Mirrored: the name ends where the digits would, the temperature starts at the
      // page's side with its degree sign hanging outside.
      const double degW = widthOf("°");
      auto moveTo = [](ui::UILabel& l, double x) {
        auto f = l.frame();
        f.origin.x = x;
        l.setFrame(f);
      };
      moveTo(*name_, w - 30 - name_->frame().width());
      moveTo(*temperature_, inset + pad - degW);
      moveTo(*condition_, w - inset - pad - condition_->frame().width());
    }
    return;
  }
  const double nameW = std::max(0.0, std::min(cw, w - 2 * pad));
  setFrameOnBaseline(*name_, std::floor((w - nameW) / 2), o.pageCityNameBaselineY, nameW, ch);
  const double conditionW = std::max(0.0, std::min(conditionSize.width, w - 2 * pad));
  const double conditionBaseline = o.pageCityNameBaselineY + scaledByConditionFont(25);
  setFrameOnBaseline(*condition_, roundPixel(w / 2 - conditionW / 2), conditionBaseline, conditionW, conditionSize.height);
  // The number stands optically centred: its degree sign, or its minus sign, hangs out.
  // The dashes of a missing temperature are no minus.
  const std::string& shown = temperature_->text();
  const bool negative = shown != pw::kNilTemperatureString && !shown.empty() && shown[0] == '-';
  double nudge = negative ? -6 : 6;
  if (localeUsesArabicDigits()) nudge = -nudge;
  setFrameOnBaseline(*temperature_, roundPixel((w - tw) / 2 + nudge), conditionBaseline + o.temperatureBaselineOffset, tw, th);
}

void CityView::layoutPage() {
  const double w = bounds().width(), h = bounds().height();
  if (background_) background_->setFrame({0, 0, w, h});
  if (!transitioning_) setLayoutOptions(WAWeatherCityViewLayoutOptions(bounds().size, traitCollection()));
  const auto& o = options_;
  const double inset = o.pageScrollViewInset, pad = o.edgePadding;
  const bool shortDevice = isShortDevice();
  const double beltHeight = shortDevice ? 98 : 121;
  // The header and the pinned block are laid out at rest; the scroll handler then moves
  // them for the current offset.
  pinned_->setFrame({bodyStagger(), 0, w, h});
  const double upperH = overDivider_->frame().maxY();
  upper_->setFrame({headerStagger(), 0, w, upperH});
  header_->setFrame({0, 0, w, upperH / 2});
  layoutHeaderLabels(w);
  // The scroll view starts where the belt's bottom stands with the header collapsed: under
  // the condition line, never above the configuration's lowest origin.
  const double origin = std::max(condition_->frame().maxY() - o.headerMaximumScrollOffset, o.pageScrollViewOriginY) + beltHeight;
  scroll_->setFrame({bodyStagger(), origin, w, std::max(0.0, h - origin)});
  // Today's row hangs its first baseline a set distance under the temperature's; the belt
  // starts a little under its last one.
  const auto dayStyle = shortDevice ? ui::UIFontTextStyle::Body : ui::UIFontTextStyle::Title3;
  // The header stands at the page's origin here, so its frames are the page's; the label
  // may be detached mid size change.
  const double temperatureBaseline = temperature_->frame().minY() + temperature_->firstBaselineFromTop();
  const double todayW = std::max(0.0, w - 2 * inset - 2 * pad);
  setFrameOnBaseline(*highLow_, inset + pad, temperatureBaseline + scaled(dayStyle, o.temperatureBaselineToFirstDayBaseline), todayW,
                     highLow_->sizeThatFits({}).height);
  headerBottom_ = highLow_->frame().minY() + highLow_->lastBaselineFromTop() + scaled(dayStyle, shortDevice ? 9 : 17);
  belt_->setFrame({inset, headerBottom_, w - 2 * inset, beltHeight});
  overDivider_->setFrame({inset, headerBottom_, w - 2 * inset, hairline()});
  underDivider_->setFrame({inset, headerBottom_ + beltHeight, w - 2 * inset, hairline()});
  // Scrolling this far collapses the header: the belt's bottom then meets the scroll view's top.
  const double range = std::max(1.0, headerBottom_ + beltHeight - origin);
  const double cellW = 60;
  const bool rtl = IsUIRTL();
  // A frame laid out from the left, moved to its place from the right in a right-to-left
  // layout: each row reads from the right.
  auto placed = [rtl](ui::CGRect frame, double within) {
    if (rtl) frame.origin.x = within - frame.origin.x - frame.size.width;
    return frame;
  };
  for (std::size_t i = 0; i < hours_.size(); ++i) {
    hours_[i]->setFrame({(rtl ? hours_.size() - 1 - i : i) * cellW, 0, cellW, beltHeight});
    const auto& parts = hours_[i]->subviews();
    if (parts.size() == 4) {
      parts[0]->setFrame({0, 8, cellW, 18});
      parts[1]->setFrame({0, 28, cellW, 14});
      parts[2]->setFrame({0, 44, cellW, 30});
      parts[3]->setFrame({0, 80, cellW, 24});
    }
  }
  belt_->setContentSize({hours_.size() * cellW, beltHeight});
  if (beltNeedsReset_) resetScrollerOffsets();
  // The body starts right under the belt at rest and scrolls under it.
  const double top = headerBottom_ + beltHeight - origin;
  // The step follows the rows' text size, so large text never runs one row into the next.
  const double rowStep = shortDevice ? scaled(ui::UIFontTextStyle::Body, 28) : scaled(ui::UIFontTextStyle::Title3, 32);
  const bool twoColumns = o.columnConfiguration == 1;
  const double half = w / 2, lat = o.verticalDividerLateralPadding;
  const double columnW = std::max(0.0, twoColumns ? half - inset - pad - lat : w - 2 * inset - 2 * pad);
  // In two columns the days take the leading half and the details the other one.
  const double daysX = twoColumns && rtl ? half + lat : inset + pad;
  // Each day's first baseline lies a whole step under the one before, the first a step
  // under the belt, whatever the row's own height.
  double rowsBottom = 0;
  // The high temperatures line up in one column behind the widest low temperature of the
  // rows shown, the minimum spacing apart.
  const double highLowSpacing = shortDevice ? 20 : 25;
  double widestLow = 0;
  for (const auto& r : rows_)
    if (!r.row->isHidden()) widestLow = std::max(widestLow, std::ceil(r.low->sizeThatFits({0, 0}).width));
  // Rows after a today's row on two lines move down a step.
  double extraSteps = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    auto& r = rows_[i];
    const double lineH = std::ceil(std::max(r.day->sizeThatFits({0, 0}).height, r.high->sizeThatFits({0, 0}).height));
    const double rowH = lineH + 4;
    const double lowW = std::ceil(r.low->sizeThatFits({0, 0}).width), highW = std::ceil(r.high->sizeThatFits({0, 0}).width);
    r.stacked = false;
    if (r.description) {
      // The weekday, the word for today, then the temperatures: on one line while they fit
      // the column, else the temperatures go on a second line from the leading edge.
      const double dayW = std::ceil(r.day->sizeThatFits({0, 0}).width), descW = std::ceil(r.description->sizeThatFits({0, 0}).width);
      const double spacing = 8;
      r.stacked = dayW + spacing + descW + spacing + highW + highLowSpacing + widestLow > columnW;
      const double dayShown = std::min(dayW, std::max(0.0, columnW - spacing - descW));
      r.day->setFrame(placed({0, 0, dayShown, lineH}, columnW));
      const double descH = std::ceil(r.description->sizeThatFits({0, 0}).height);
      r.description->setFrame({0, 0, descW, descH});
      const double descY = r.day->firstBaselineFromTop() - r.description->firstBaselineFromTop();
      r.description->setFrame(placed({dayShown + spacing, descY, descW, descH}, columnW));
    } else {
      r.day->setFrame(placed({0, 0, columnW * 0.4, lineH}, columnW));
      r.icon->setFrame(placed({columnW * 0.42, 2, columnW * 0.26, lineH - 4}, columnW));
    }
    // The temperatures stand on the weekday's baseline, or on one a line further down (the
    // labels' baselines measured at the height they get).
    r.high->setFrame({0, 0, highW, lineH});
    const double tempY = r.day->firstBaselineFromTop() - r.high->firstBaselineFromTop() + (r.stacked ? lineH : 0);
    if (r.stacked) {
      // High at the leading edge, the low the same distance behind it as on one line.
      const double lowTrailing = highW + highLowSpacing + widestLow;
      r.high->setFrame(placed({0, tempY, highW, lineH}, columnW));
      r.low->setFrame(placed({lowTrailing - lowW, tempY, lowW, lineH}, columnW));
    } else {
      const double highTrailing = columnW - (highLowSpacing + widestLow);
      r.high->setFrame(placed({highTrailing - highW, tempY, highW, lineH}, columnW));
      r.low->setFrame(placed({columnW - lowW, tempY, lowW, lineH}, columnW));
    }
    r.row->setFrame({0, (i + 1 + extraSteps) * rowStep - r.day->firstBaselineFromTop(), columnW, r.stacked ? lineH * 2 + 4 : rowH});
    if (r.stacked && !r.row->isHidden()) extraSteps += std::ceil(lineH / rowStep);
    if (!r.row->isHidden()) rowsBottom = r.row->frame().maxY();
  }
  daily_->setFrame({daysX, top, columnW, rowsBottom});
  const double daysBottom = top + rowsBottom;
  const bool show = showsExtendedWeather();
  // The air-quality row only with air-quality data; the stacking is decided at the
  // column's width before the block's height is known.
  details_->setLastDetailToShow(city_ && city_->airQualityIndex >= 0 ? 11 : 9);
  details_->setFrame({details_->frame().minX(), details_->frame().minY(), columnW, details_->frame().height()});
  details_->prepareLayoutForSubviews();
  const double detailsHeight = show ? details_->intrinsicContentSize().height : 0;
  const double bodyW = std::max(0.0, w - 2 * inset - 2 * pad);
  // The summary hangs its first baseline under a divider; the divider under it keeps a set
  // distance from its last baseline.
  double summaryDividerY = 0;
  auto placeSummaryUnder = [&](double dividerY) {
    const auto fit = summary_->sizeThatFits({bodyW, 0});
    const double x = rtl ? w - inset - pad - fit.width : inset + pad;
    setFrameOnBaseline(*summary_, x, dividerY + scaled(ui::UIFontTextStyle::Body, 30), fit.width, fit.height);
    const double fromBottom = summary_->frame().height() - summary_->lastBaselineFromTop();
    summaryDividerY = roundPixel(summary_->frame().maxY() - fromBottom) + scaled(ui::UIFontTextStyle::Body, 19);
    afterSummaryDivider_->setFrame({inset, summaryDividerY, w - 2 * inset, hairline()});
  };
  double afterDaysY = 0, detailsBottom = 0;
  if (twoColumns) {
    const double detailX = rtl ? inset + pad : half + lat;
    details_->setFrame({detailX, top, columnW, detailsHeight});
    // Below whichever column is longer.
    afterDaysY = std::max(daysBottom + 6, details_->frame().maxY());
    placeSummaryUnder(afterDaysY);
    detailsBottom = details_->frame().maxY();
  } else {
    afterDaysY = daysBottom + 6;
    placeSummaryUnder(afterDaysY);
    details_->setFrame({inset + pad, summaryDividerY, columnW, detailsHeight});
    detailsBottom = details_->frame().maxY();
  }
  verticalDivider_->setHidden(!twoColumns);
  verticalDivider_->setFrame({half, top, hairline(), afterDaysY - top});
  afterDaysDivider_->setFrame({inset, afterDaysY, w - 2 * inset, hairline()});
  afterDaysDivider_->setHidden(!show);
  afterSummaryDivider_->setHidden(twoColumns || !show);
  details_->setHidden(!show);
  summary_->setHidden(!show);
  bool anyDetail = false;
  for (std::size_t d = 0; d <= details_->lastDetailToShow(); ++d) anyDetail = anyDetail || !details_->detailText(d).empty();
  hasExtended_ = show && anyDetail;
  // Without extended weather the body ends with the last day row. The scroll view spans
  // the page under the header, so the content is at least long enough for the header to
  // collapse.
  double end = afterDaysDivider_->frame().minY();
  if (show) {
    end = std::max({detailsBottom, twoColumns ? 0.0 : afterSummaryDivider_->frame().maxY()});
  }
  scroll_->setContentSize({w - 2 * inset, std::max(end, scroll_->frame().height() + range)});
  bringSubviewToFront(pinned_.get());
  if (treatment_) bringSubviewToFront(treatment_.get());
  applyScrollOffset();
}

void CityView::applyScrollOffset() {
  const auto& o = options_;
  const double offset = scroll_->contentOffset().y;
  // How far the body has come up, from 0 at rest to 1 once the belt has reached the top.
  const double range = std::max(1.0, underDivider_->frame().minY() - scroll_->frame().minY());
  collapse_ = std::clamp(offset / range, 0.0, 1.0);
  temperature_->setAlpha(std::clamp(1 - collapse_ * o.pageTemperatureFadeMultiplier, 0.0, 1.0));
  highLow_->setAlpha(std::clamp(1 - collapse_ * o.pageDayInfoFadeMultiplier, 0.0, 1.0));
  // The header slides up, but the name never leaves its top edge.
  double shift = collapse_ * o.headerMaximumScrollOffset;
  if (name_->frame().minY() - shift < 0) shift = name_->frame().minY();
  auto header = header_->frame();
  header.origin = {0, -shift};
  header_->setFrame(header);
  if (treatment_) treatment_->setFrame({upper_->frame().minX(), header.minY(), header.width(), header.height()});
  // The pinned block moves with the content (down too, when pulled) until the belt's
  // bottom edge stands on the scroll view's top edge.
  const double pinnedY = std::max(-offset, -(overDivider_->frame().minY() - scroll_->frame().minY()) - belt_->frame().height());
  pinned_->setFrame({bodyStagger(), pinnedY, bounds().width(), bounds().height() - pinnedY});
  // The whole of the details is in view once the header has collapsed.
  extendedShown_ = collapse_ >= 1 && hasExtended_;
}

bool CityView::showsExtendedWeather() const {
  // Nothing to tell beyond the days for a city without current weather or whose
  // condition is unknown.
  return city_ && city_->hasWeather() && city_->conditionCode != pw::kNoCondition;
}

namespace {

// A picture of the view as it shows now, standing where the view stands.
std::shared_ptr<ui::UIView> snapshotOf(ui::UIView& view) {
  const auto f = view.frame();
  const double s = scale();
  auto image = ui::drawnImage(static_cast<int>(std::ceil(std::max(1.0, f.width()) * s)),
                              static_cast<int>(std::ceil(std::max(1.0, f.height()) * s)), s, [&](cairo_t* cr) {
                                cairo_scale(cr, s, s);
                                ui::CGContext ctx(cr, s);
                                ctx.translate(-f.minX(), -f.minY());
                                view.renderTree(ctx);
                              });
  auto snapshot = std::make_shared<ui::UIImageView>(image);
  snapshot->setFrame(f);
  return snapshot;
}

}  // namespace

void CityView::willTransitionToSize(ui::CGSize, const WAWeatherCityViewLayoutOptions& options) {
  if (!name_ || transitioning_) return;
  layoutIfNeeded();
  transitioning_ = true;
  labelsParent_ = name_->superview();
  nameSnapshot_ = snapshotOf(*name_);
  nameSnapshot_->setAccessibilityIdentifier("city-name-snapshot");
  temperatureSnapshot_ = snapshotOf(*temperature_);
  temperatureSnapshot_->setAccessibilityIdentifier("city-temperature-snapshot");
  temperatureSnapshot_->setAlpha(temperature_->alpha());
  name_->removeFromSuperview();
  temperature_->removeFromSuperview();
  if (labelsParent_) {
    labelsParent_->addSubview(nameSnapshot_);
    labelsParent_->addSubview(temperatureSnapshot_);
  }
  // From one column to two the details start beside the first day and slide over.
  if (options_.columnConfiguration == 0 && options.columnConfiguration != 0 && !rows_.empty()) {
    const auto row = rows_[0].row->convertRectToView(rows_[0].row->bounds(), scroll_.get());
    auto f = details_->frame();
    f.origin = {row.maxX(), row.minY()};
    details_->setFrame(f);
  }
}

void CityView::animateTransitionToSize(ui::CGSize size, const WAWeatherCityViewLayoutOptions& options) {
  if (!transitioning_) return;
  const WAWeatherCityViewLayoutOptions old = options_;
  setLayoutOptions(options);
  setFrame({frame().origin, size});
  updateWeatherDisplayForCity();
  setNeedsLayout();
  layoutIfNeeded();
  // The labels were laid out, detached, where they end.
  const double ratio = old.pageFontSize > 0 ? options.pageFontSize / old.pageFontSize : 1;
  temperatureSnapshot_->setTransform(ui::CGAffineTransform::makeScale(ratio, ratio));
  temperatureSnapshot_->setCenter({temperature_->frame().midX(), temperature_->frame().midY()});
  temperatureSnapshot_->setAlpha(temperature_->alpha());
  nameSnapshot_->setTransform(ui::CGAffineTransform::identity());
  const auto name = name_->frame();
  if (old.columnConfiguration == 0 && options.columnConfiguration != 0) {
    const auto own = nameSnapshot_->bounds().size;
    nameSnapshot_->setFrame({name.minX(), name.maxY() - own.height, own.width, own.height});
  } else {
    nameSnapshot_->setCenter({name.midX(), name.midY()});
  }
}

void CityView::didTransitionToSize(ui::CGSize) {
  if (!transitioning_) return;
  transitioning_ = false;
  for (auto* snapshot : {&nameSnapshot_, &temperatureSnapshot_}) {
    if (*snapshot) (*snapshot)->removeFromSuperview();
    snapshot->reset();
  }
  details_->setHidden(false);
  // Back into the header, or the treatment that holds them now.
  ui::UIView* parent = treatment_ ? treatment_.get() : header_.get();
  parent->addSubview(name_);
  parent->addSubview(temperature_);
  labelsParent_ = nullptr;
  setNeedsLayout();
  layoutIfNeeded();
}

void CityView::cleanupTextTreatmentView() {
  if (!treatment_) return;
  for (auto& l : {name_, condition_, temperature_}) {
    l->setTextColor(white());
    // Mid size change the name and the temperature stay detached until its end.
    if (transitioning_ && l != condition_) continue;
    l->removeFromSuperview();
    header_->addSubview(l);
  }
  treatment_->removeFromSuperview();
  treatment_.reset();
}

void CityView::makeTextTreatmentView(int condition) {
  const auto& screen = ui::UIScreen::mainScreen();
  auto package = pw::TreatmentPackage::load(condition, static_cast<int>(screen.scale()),
                                            static_cast<int>(screen.bounds().height()));
  if (!package) return;
  // Without its effect layer a package has nowhere to draw the texts: they stay in the
  // header rather than going into a layer nothing shows.
  if (!package->hasLayer(pw::kTextEffectLayerName)) {
    platform::log::Logger::get("com.orvek.weather", "0").log("Missing Text Effect layer");
    return;
  }
  treatment_ = std::make_shared<ui::UIView>();
  treatment_->setUserInteractionEnabled(false);
  treatment_->setAccessibilityIdentifier("text-treatment");
  addSubview(treatment_);
  const auto tint = ui::UIColor::colorWithRGBA(package->tint[0], package->tint[1], package->tint[2]);
  for (auto& l : {name_, condition_, temperature_}) {
    l->setTextColor(tint);
    if (transitioning_ && l != condition_) continue;
    l->removeFromSuperview();
    treatment_->addSubview(l);
  }
  setNeedsLayout();
}

void CityView::tappedCity(ui::CGPoint at) {
  const auto b = bounds();
  // A tap on the open header of a page with more below hints that it scrolls.
  if (at.y < b.midY() && scroll_->contentOffset().y == 0 && scroll_->contentSize().height > scroll_->bounds().height()) {
    if (bouncing_) return;
    bouncing_ = true;
    scroll_->setContentOffset({0, 30});
    std::weak_ptr<ui::UIView> weak = weak_from_this();
    platform::dispatch::Queue::main()->after(1.0, [this, weak] {
      if (weak.expired()) return;
      if (!scroll_->isDragging()) scroll_->setContentOffset({0, 0});
      bouncing_ = false;
    });
    return;
  }
  // Internal installs step the conditions with these (PageDiagnostics); elsewhere no one listens.
  ui::NSNotificationCenter::defaultCenter().postNotificationName(at.x >= b.midX() ? kNextConditionNotification
                                                                                  : kPreviousConditionNotification);
}

void CityView::handleLongPress(ui::UIGestureRecognizerState state) {
  constexpr double kPull = 30;
  switch (state) {
    case ui::UIGestureRecognizerState::Began:
      if (bouncing_) return;
      bouncing_ = true;
      bounceFrom_ = scroll_->contentOffset().y;
      scroll_->setContentOffset({0, bounceFrom_ - kPull});
      break;
    case ui::UIGestureRecognizerState::Ended:
    case ui::UIGestureRecognizerState::Cancelled:
    case ui::UIGestureRecognizerState::Failed:
      // A press the system cancels returns the page as an ended one does.
      if (!bouncing_) return;
      bouncing_ = false;
      scroll_->setContentOffset({0, bounceFrom_});
      break;
    default:
      break;
  }
}

void CityView::scrollViewDidScroll(ui::UIScrollView& scrolled) {
  if (&scrolled == belt_.get()) {
    const double range = belt_->contentSize().width - belt_->bounds().width();
    if (postsSunHeight_ && range > 0) {
      ui::NSNotificationCenter::defaultCenter().postNotificationName(
          kUpdateBackgroundSunHeightNotification, this, platform::Dictionary{{"value", platform::Value(belt_->contentOffset().x / range)}});
    }
    return;
  }
  // Only the header and the pinned block follow the offset; nothing is laid out again.
  if (mode_ == WAWeatherCityViewMode::Page || mode_ == WAWeatherCityViewMode::CardToPagePivot) applyScrollOffset();
}

// The target is where the drag's speed would carry the body: a slow drag let go half way
// and a quick flick that would come to rest short of the pinned belt both end collapsed; a
// flick that carries the body past it keeps its target.
void CityView::scrollViewWillEndDragging(ui::UIScrollView& scrolled, ui::CGPoint, ui::CGPoint* target) {
  if (&scrolled != scroll_.get() || !target) return;
  const double range = underDivider_->frame().minY() - scroll_->frame().minY();
  if (target->y > std::numeric_limits<double>::epsilon() && target->y < range) target->y = range;
}

std::vector<std::string> CityView::visibleTexts() const {
  std::vector<std::string> out;
  auto add = [&](const std::shared_ptr<ui::UILabel>& l) {
    if (l && !l->isHidden() && l->alpha() > 0.05 && !l->text().empty()) out.push_back(l->text());
  };
  if (mode_ == WAWeatherCityViewMode::Card) {
    add(cardName_);
    add(cardClock_);
    add(cardTemperature_);
    return out;
  }
  add(name_);
  add(condition_);
  add(temperature_);
  add(highLow_);
  std::string belt;
  for (std::size_t i = 0; i < hours_.size() && i < 6; ++i) {
    const auto& parts = hours_[i]->subviews();
    if (parts.size() == 4) {
      belt += (i ? " | " : "") + static_cast<ui::UILabel*>(parts[0].get())->text() + " " +
              static_cast<ui::UILabel*>(parts[3].get())->text();
    }
  }
  if (!belt.empty()) out.push_back(belt);
  for (const auto& r : rows_) {
    if (!r.row->isHidden())
      out.push_back(r.day->text() + " " + (r.description ? r.description->text() : r.icon->text()) + " " + r.high->text() + " " + r.low->text());
  }
  add(summary_);
  if (!details_->isHidden()) {
    for (std::size_t i = 0; i <= details_->lastDetailToShow(); ++i) {
      if (auto text = details_->detailText(i); !text.empty()) out.push_back(text);
    }
  }
  return out;
}

}  // namespace weather
