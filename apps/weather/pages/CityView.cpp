#include "apps/weather/pages/CityView.h"

#include <algorithm>
#include <cmath>

#include "apps/weather/pages/Layout.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Notifications.h"
#include "platform/weather/Formatting.h"
#include "platform/weather/HourlyForecastParser.h"
#include "platform/weather/TreatmentPackage.h"
#include "platform/weather/WeatherPreferences.h"

namespace weather {

namespace {

ui::UIColor white() { return ui::UIColor::whiteColor(); }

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

WAWeatherCityViewLayoutOptions WAWeatherCityViewLayoutOptions::forSize(ui::CGSize size, bool verticallyCompact) {
  WAWeatherCityViewLayoutOptions options;
  const bool phonePortrait = size.height <= 812 && size.height > size.width;
  if (!phonePortrait && verticallyCompact) {
    options.columnConfiguration = 1;
    options.verticalDividerLateralPadding = 32;
  } else if (!phonePortrait && size.width >= 1024) {
    options.columnConfiguration = 1;
    options.verticalDividerLateralPadding = 50;
  }
  // Short screens get smaller metrics.
  if (size.height < 600) {
    options.headerHeight = 200;
    options.beltHeight = 98;
    options.pageFontSize = 70;
  }
  if (size.width > size.height) options.headerHeight = 160;
  return options;
}

CityView::CityView(WAWeatherCityViewMode mode) : mode_(mode) {}

CityView::~CityView() {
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

void CityView::attach() {
  setBackgroundColor(ui::UIColor::colorWithRGBA(0.23, 0.45, 0.72));
  setClipsToBounds(true);
  scroll_ = std::make_shared<ui::UIScrollView>();
  scroll_->setAccessibilityIdentifier("city-scroll");
  scroll_->showsVerticalScrollIndicator = false;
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
  details_ = std::make_shared<ui::UIView>();
  extended_ = std::make_shared<ui::UIView>();
  scroll_->addSubview(daily_);
  scroll_->addSubview(details_);
  scroll_->addSubview(extended_);
  verticalDivider_ = std::make_shared<ui::UIView>();
  verticalDivider_->setAccessibilityIdentifier("vertical-divider");
  verticalDivider_->setBackgroundColor(ui::UIColor::colorWithWhite(1, 0.3));
  verticalDivider_->setHidden(true);
  scroll_->addSubview(verticalDivider_);
  for (std::size_t i = 0; i < kDailyRows; ++i) {
    DailyRow r;
    r.row = std::make_shared<ui::UIView>();
    daily_->addSubview(r.row);
    r.day = label("day-" + std::to_string(i), 18, r.row.get());
    r.icon = label("day-condition-" + std::to_string(i), 14, r.row.get());
    r.high = label("day-high-" + std::to_string(i), 18, r.row.get());
    r.low = label("day-low-" + std::to_string(i), 18, r.row.get());
    r.low->setTextColor(ui::UIColor::colorWithWhite(0.8));
    rows_.push_back(std::move(r));
  }
  for (int i = 0; i < 8; ++i) detailLabels_.push_back(label("detail-" + std::to_string(i), 15, details_.get()));
  for (int i = 0; i < 4; ++i) extendedLabels_.push_back(label("extended-" + std::to_string(i), 15, extended_.get()));
  // The header and the belt stay above the scrolling rows: the belt pins under the header.
  header_ = std::make_shared<ui::UIView>();
  header_->setUserInteractionEnabled(false);
  addSubview(header_);
  name_ = label("city-name", 34, header_.get());
  name_->setTextAlignment(ui::NSTextAlignment::Center);
  condition_ = label("city-condition", 18, header_.get());
  condition_->setTextAlignment(ui::NSTextAlignment::Center);
  temperature_ = label("city-temperature", 84, header_.get());
  temperature_->setTextAlignment(ui::NSTextAlignment::Center);
  highLow_ = label("city-high-low", 16, header_.get());
  highLow_->setTextAlignment(ui::NSTextAlignment::Center);
  belt_ = std::make_shared<ui::UIScrollView>();
  belt_->setAccessibilityIdentifier("hourly-belt");
  belt_->showsHorizontalScrollIndicator = false;
  belt_->setBackgroundColor(ui::UIColor::colorWithRGBA(0.18, 0.37, 0.62));
  addSubview(belt_);
  // Internal installs move the background's sun with the belt.
  postsSunHeight_ = pw::WeatherPreferences::sharedPreferences().readDefaultValueForKey(pw::kInternalInstallKey).boolValue(false) &&
                    pw::WeatherPreferences::sharedPreferences().readDefaultValueForKey("ScrollHourlySunHeight").boolValue(false);
  if (postsSunHeight_) {
    belt_->setDelegate(std::weak_ptr<ui::UIScrollViewDelegate>(std::static_pointer_cast<CityView>(shared_from_this())));
  }
  cardName_ = label("card-name", 24, this);
  cardClock_ = label("card-clock", 15, this);
  cardTemperature_ = label("card-temperature", 44, this);
  cardTemperature_->setTextAlignment(ui::NSTextAlignment::Right);
  setMode(mode_);
}

void CityView::setCity(const pw::CityPtr& city) {
  if (city_ == city) return updateWeatherDisplayForCity();
  if (city_) city_->removeUpdateObserver(this);
  city_ = city;
  if (city_) city_->addUpdateObserver(this);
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
  updateWeatherDisplayForCity();
}

void CityView::setMode(WAWeatherCityViewMode mode) {
  mode_ = mode;
  // Cards take their own taps (they open the page).
  if (tap_) tap_->enabled = mode == WAWeatherCityViewMode::Page;
  if (!scroll_) return;
  const bool page = mode == WAWeatherCityViewMode::Page || mode == WAWeatherCityViewMode::CardToPagePivot;
  scroll_->setHidden(!page);
  header_->setHidden(!page);
  belt_->setHidden(!page);
  cardName_->setHidden(page);
  cardClock_->setHidden(page);
  cardTemperature_->setHidden(page);
  setNeedsLayout();
}

void CityView::cityDidFinishWeatherUpdate(pw::City&) { updateWeatherDisplayForCity(); }

void CityView::updateClock() {
  if (!cardClock_) return;
  const std::string zone = city_ ? city_->timeZone : std::string();
  cardClock_->setText(zone.empty() ? "" : pw::localTimeString(platform::Date::now().unixTime(), zone));
}

void CityView::updateWeatherDisplayForCity() {
  if (!name_) return;
  const auto unit = pw::WAUserTemperatureUnit();
  const pw::City* c = city_.get();
  if (background_ && c) background_->setCondition(c->conditionCode, c->isDay);
  const std::string name = c ? c->name : "";
  name_->setText(name);
  cardName_->setText(name);
  condition_->setText(c ? (c->naturalLanguageDescription.empty() ? conditionName(c->conditionCode, c->isDay)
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
      r.high->setText("");
      r.low->setText("");
      continue;
    }
    const auto& d = c->dayForecasts[i];
    r.day->setText(i == 0 ? "Today" : pw::weekdayName(d.weekday));
    r.icon->setText(conditionName(d.conditionCode, true));
    r.high->setText(pw::formattedTemperature(d.high, unit));
    r.low->setText(pw::formattedTemperature(d.low, unit));
  }
  std::vector<std::string> details;
  if (c && c->hasWeather()) {
    if (!c->sunriseTime.empty()) details.push_back("Sunrise " + pw::hourString(c->sunriseTime, true));
    if (!c->sunsetTime.empty()) details.push_back("Sunset " + pw::hourString(c->sunsetTime, true));
    if (c->humidity >= 0) details.push_back("Humidity " + pw::percentString(c->humidity));
    if (c->windSpeed >= 0) {
      const auto point = pw::CardinalDirectionStringForIndex(pw::CardinalDirectionFromAngle(c->windDirection));
      details.push_back("Wind " + (c->windDirection >= 0 ? point + " " : "") + oneDecimal(c->windSpeed) + " km/h");
    }
    if (c->feelsLike) details.push_back("Feels Like " + pw::formattedTemperature(c->feelsLike, unit));
    if (c->precipitation >= 0) details.push_back("Precipitation " + oneDecimal(c->precipitation) + " mm");
    if (c->pressure >= 0) details.push_back("Pressure " + oneDecimal(c->pressure) + " hPa");
    if (c->visibility >= 0) details.push_back("Visibility " + oneDecimal(c->visibility) + " km");
  }
  for (std::size_t i = 0; i < detailLabels_.size(); ++i) {
    detailLabels_[i]->setText(i < details.size() ? details[i] : "");
    detailLabels_[i]->setHidden(i >= details.size());
  }
  std::vector<std::string> extended;
  if (c && c->hasWeather()) {
    if (c->uvIndex >= 0) extended.push_back("UV Index " + std::to_string(c->uvIndex));
    if (c->airQualityIndex >= 0) {
      extended.push_back("Air Quality " + std::to_string(c->airQualityIndex) +
                         (c->airQualityCategory.empty() ? "" : " " + c->airQualityCategory));
    }
  }
  for (std::size_t i = 0; i < extendedLabels_.size(); ++i) extendedLabels_[i]->setText(i < extended.size() ? extended[i] : "");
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

void CityView::layoutCard() {
  const double w = bounds().width(), h = bounds().height();
  if (background_) background_->setFrame({0, 0, w, h});
  cardClock_->setFrame({16, 12, w / 2, 18});
  cardName_->setFrame({16, 30, w * 0.6, 30});
  cardTemperature_->setFrame({w * 0.55, (h - 52) / 2, w * 0.45 - 16, 52});
}

void CityView::layoutPage() {
  const double w = bounds().width(), h = bounds().height();
  if (background_) background_->setFrame({0, 0, w, h});
  const auto o = WAWeatherCityViewLayoutOptions::forSize(
      bounds().size, traitCollection().verticalSizeClass == ui::UIUserInterfaceSizeClass::Compact);
  const bool twoColumns = o.columnConfiguration == 1;
  // In two columns the days take the leading half and the details the other one.
  const double half = w / 2, lat = o.verticalDividerLateralPadding;
  const double dayW = twoColumns ? half - lat : w, detailX = twoColumns ? half + lat - o.sideInset : 0;
  const double detailW = twoColumns ? w - detailX : w;
  scroll_->setFrame({0, 0, w, h});
  const double offset = std::max(0.0, scroll_->contentOffset().y);
  const double range = o.headerHeight - o.collapsedHeaderHeight;
  collapse_ = std::clamp(offset / range, 0.0, 1.0);
  // The header shrinks to the name and condition; the temperature fades as it goes.
  const double headerH = o.headerHeight - range * collapse_;
  header_->setFrame({0, 0, w, headerH});
  if (treatment_) treatment_->setFrame({0, 0, w, headerH});
  name_->setFrame({o.sideInset, 44 - 10 * collapse_, w - 2 * o.sideInset, 40});
  condition_->setFrame({o.sideInset, 84 - 16 * collapse_, w - 2 * o.sideInset, 22});
  temperature_->setFrame({o.sideInset, 108, w - 2 * o.sideInset, o.pageFontSize + 6});
  temperature_->setAlpha(std::max(0.0, 1 - 2 * collapse_));
  highLow_->setFrame({o.sideInset, 108 + o.pageFontSize + 6, w - 2 * o.sideInset, 20});
  highLow_->setAlpha(std::max(0.0, 1 - 3 * collapse_));
  // The belt sits under the header and pins there.
  belt_->setFrame({0, headerH, w, o.beltHeight});
  const double cellW = 60;
  const bool rtl = IsUIRTL();
  // A frame laid out from the left, moved to its place from the right in a right-to-left
  // layout: the columns trade sides and each row reads from the right.
  auto placed = [rtl](ui::CGRect frame, double within) {
    if (rtl) frame.origin.x = within - frame.origin.x - frame.size.width;
    return frame;
  };
  for (std::size_t i = 0; i < hours_.size(); ++i) {
    hours_[i]->setFrame({(rtl ? hours_.size() - 1 - i : i) * cellW, 0, cellW, o.beltHeight});
    const auto& parts = hours_[i]->subviews();
    if (parts.size() == 4) {
      parts[0]->setFrame({0, 8, cellW, 18});
      parts[1]->setFrame({0, 28, cellW, 14});
      parts[2]->setFrame({0, 44, cellW, 30});
      parts[3]->setFrame({0, 80, cellW, 24});
    }
  }
  belt_->setContentSize({hours_.size() * cellW, o.beltHeight});
  if (beltNeedsReset_) resetScrollerOffsets();
  // The rows scroll under both.
  double y = o.headerHeight + o.beltHeight;
  std::size_t shownRows = 0;
  for (const auto& r : rows_) shownRows += !r.row->isHidden();
  daily_->setFrame(placed({0, y, dayW, shownRows * o.dailyRowHeight}, w));
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    auto& r = rows_[i];
    r.row->setFrame({0, i * o.dailyRowHeight, dayW, o.dailyRowHeight});
    r.day->setFrame(placed({o.sideInset, 4, dayW * 0.4, 24}, dayW));
    r.icon->setFrame(placed({dayW * 0.42, 6, dayW * 0.26, 20}, dayW));
    r.high->setFrame(placed({dayW - 110, 4, 44, 24}, dayW));
    r.low->setFrame(placed({dayW - 60, 4, 44, 24}, dayW));
  }
  const double daysTop = y, daysHeight = shownRows * o.dailyRowHeight;
  if (!twoColumns) y += daysHeight + 8;
  std::size_t shownDetails = 0;
  for (const auto& l : detailLabels_) shownDetails += !l->isHidden();
  details_->setFrame(placed({detailX, y, detailW, shownDetails * o.detailRowHeight}, w));
  for (std::size_t i = 0; i < detailLabels_.size(); ++i) {
    detailLabels_[i]->setFrame({o.sideInset, i * o.detailRowHeight + 12, detailW - 2 * o.sideInset, 20});
  }
  const double detailsHeight = shownDetails * o.detailRowHeight;
  if (verticalDivider_) {
    verticalDivider_->setHidden(!twoColumns);
    verticalDivider_->setFrame({half, daysTop, 1, std::max(daysHeight, detailsHeight)});
  }
  // Below whichever column is longer.
  y = twoColumns ? daysTop + std::max(daysHeight, detailsHeight) + 8 : y + detailsHeight;
  // The extended details come into view once the page has scrolled past the header.
  extendedShown_ = collapse_ >= 1 && !extendedLabels_.empty() && !extendedLabels_[0]->text().empty();
  extended_->setHidden(!extendedShown_);
  extended_->setFrame({0, y, w, 4 * o.detailRowHeight});
  for (std::size_t i = 0; i < extendedLabels_.size(); ++i) {
    extendedLabels_[i]->setFrame({o.sideInset, i * o.detailRowHeight + 12, w - 2 * o.sideInset, 20});
  }
  y += 4 * o.detailRowHeight;
  scroll_->setContentSize({w, std::max(y, h + range)});
  scroll_->setContentInset({o.beltHeight * 0, 0, 0, 0});
}

void CityView::cleanupTextTreatmentView() {
  if (!treatment_) return;
  for (auto& l : {name_, condition_, temperature_}) {
    l->removeFromSuperview();
    l->setTextColor(white());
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
    l->removeFromSuperview();
    l->setTextColor(tint);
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
  setNeedsLayout();
  layoutIfNeeded();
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
    if (!r.row->isHidden()) out.push_back(r.day->text() + " " + r.icon->text() + " " + r.high->text() + " " + r.low->text());
  }
  for (const auto& l : detailLabels_) add(l);
  if (extendedShown_) {
    for (const auto& l : extendedLabels_) add(l);
  }
  return out;
}

}  // namespace weather
