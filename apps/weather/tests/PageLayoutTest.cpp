#include <algorithm>
#include <cmath>

#include "apps/weather/container/Collections.h"
#include "apps/weather/pages/CityView.h"
#include "apps/weather/tests/WeatherTestSupport.h"
#include "platform/bundle/Localization.h"
#include "platform/weather/Formatting.h"
#include "platform/ui/testing/Runner.h"

namespace weather::testing::page_layout {
namespace {

namespace ui = platform::ui;

class PageLayoutTest : public WeatherAppTest {
 protected:
  CityView& page() {
    driver->window()->layoutIfNeeded();
    auto* view = container().pageController()->activeCityView();
    EXPECT_TRUE(view);
    return *view;
  }
  void relayout() {
    page().setNeedsLayout();
    page().layoutIfNeeded();
  }
  // A label's first baseline and frame in the page's own coordinates.
  double baseline(const ui::UILabel& label) { return label.convertPointToView({0, label.firstBaselineFromTop()}, &page()).y; }
  ui::CGRect frame(const ui::UIView& view) { return view.convertRectToView(view.bounds(), &page()); }
  // Empty: no temperature.
  void setTemperature(const std::string& celsius) {
    page().city()->temperature = celsius.empty() ? std::nullopt : pw::Temperature::fromCelsiusText(celsius);
    page().updateWeatherDisplayForCity();
    relayout();
  }
  void rotate(const std::string& to) {
    ui::testing::ScriptStep step{1, "rotate", {to}};
    ASSERT_TRUE(ui::testing::runStep(*driver, step, "").ok);
    settle();
  }
  static double width(const std::string& text, double size) {
    ui::TextLayoutParams params;
    params.text = ui::NSAttributedString(text);
    params.font = ui::UIFont::systemFontOfSize(size, ui::UIFontWeight::Thin);
    return ui::measureText(params).size.width;
  }
};

// On a portrait phone the name, the condition and the temperature stand centred on the
// configuration's baselines; the number is centred with its sign hanging out, to the right
// for a degree sign, to the left for a minus, the other way round where digits are Arabic.
TEST_F(PageLayoutTest, TheCentredHeaderStandsOnTheConfigurationsBaselines) {
  saveCities({"orv.harbourton"});
  launch();
  const auto& o = page().layoutOptions();
  ASSERT_EQ(o.uid, 2);
  const double w = page().bounds().width();
  EXPECT_NEAR(baseline(*page().nameLabel()), 82, 0.5);
  EXPECT_NEAR(baseline(*page().conditionLabel()), 82 + 25, 0.5);
  EXPECT_NEAR(baseline(*page().temperatureLabel()), 82 + 25 + 90, 0.5);
  EXPECT_NEAR(frame(*page().nameLabel()).midX(), w / 2, 1);
  EXPECT_NEAR(frame(*page().conditionLabel()).midX(), w / 2, 1);
  EXPECT_EQ(page().temperatureLabel()->text(), "4°");
  EXPECT_NEAR(frame(*page().temperatureLabel()).midX() - w / 2, 6, 0.5);
  EXPECT_DOUBLE_EQ(page().temperatureLabel()->font().pointSize(), 90);
  // Today's row hangs its baseline under the temperature's; the belt starts under it.
  EXPECT_NEAR(baseline(*page().todayLabel()), baseline(*page().temperatureLabel()) + 52, 0.5);
  EXPECT_NEAR(frame(page().hourlyBelt()).minY(), page().headerBottom(), 0.01);
  EXPECT_GT(page().headerBottom(), frame(*page().todayLabel()).minY());

  // The dashes of no temperature are no minus sign.
  setTemperature("");
  EXPECT_EQ(page().temperatureLabel()->text(), pw::kNilTemperatureString);
  EXPECT_NEAR(frame(*page().temperatureLabel()).midX() - w / 2, 6, 0.5);
  setTemperature("-3");
  EXPECT_EQ(page().temperatureLabel()->text(), "-3°");
  EXPECT_NEAR(frame(*page().temperatureLabel()).midX() - w / 2, -6, 0.5);
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(platform::bundle::kLocaleKey, Value("ar_EG"), platform::bundle::kGlobalPreferencesDomain)
                  .ok());
  relayout();
  EXPECT_NEAR(frame(*page().temperatureLabel()).midX() - w / 2, 6, 0.5);
  setTemperature("12");
  EXPECT_NEAR(frame(*page().temperatureLabel()).midX() - w / 2, -6, 0.5);
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(platform::bundle::kLocaleKey, Value(), platform::bundle::kGlobalPreferencesDomain)
                  .ok());

  // A name wider than the page keeps its side room and shrinks its font.
  page().city()->name = std::string(60, 'W');
  page().updateWeatherDisplayForCity();
  relayout();
  EXPECT_NEAR(frame(*page().nameLabel()).width(), w - 2 * o.edgePadding, 1);
  EXPECT_LT(page().nameLabel()->actualScaleFactor(), 1);
}

// A larger text size moves what the fonts scale: today's row and the belt go further
// down, while the configuration's own baselines stay.
TEST_F(PageLayoutTest, TheUsersTextSizeScalesTheGapsUnderTheTemperature) {
  saveCities({"orv.harbourton"});
  launch();
  const double gap = baseline(*page().todayLabel()) - baseline(*page().temperatureLabel());
  const double beltTop = frame(page().hourlyBelt()).minY();
  driver->application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::ExtraExtraExtraLarge);
  settle();
  relayout();
  const double larger = ui::UIFontMetrics(ui::UIFontTextStyle::Title3).scaledValueForValue(52);
  ASSERT_GT(larger, 52);
  EXPECT_NEAR(baseline(*page().todayLabel()) - baseline(*page().temperatureLabel()), larger, 0.5);
  EXPECT_GT(gap, 0);
  EXPECT_GT(frame(page().hourlyBelt()).minY(), beltTop);
  EXPECT_NEAR(baseline(*page().nameLabel()), 82, 0.5);
  driver->application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
}

// In a landscape phone the name and the temperature share one baseline, the digits ending
// 30 points from the edge; right to left the three trade sides, the degree sign hanging out
// at the page's edge. The two columns keep the configuration's paddings.
TEST_F(PageLayoutTest, TheSideBySideHeaderAndTheColumnsKeepTheirPlaces) {
  saveCities({"orv.harbourton"});
  launch();
  rotate("landscape");
  const auto& o = page().layoutOptions();
  ASSERT_EQ(o.uid, 4);
  const double w = page().bounds().width();
  const double head = ui::UIFontMetrics(ui::UIFontTextStyle::LargeTitle).scaledValueForValue(34) +
                      ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(40);
  EXPECT_NEAR(baseline(*page().nameLabel()), head, 0.5);
  EXPECT_NEAR(baseline(*page().temperatureLabel()), head, 0.5);
  EXPECT_NEAR(baseline(*page().conditionLabel()), 40, 0.5);
  EXPECT_NEAR(frame(*page().nameLabel()).minX(), 32, 0.5);
  EXPECT_NEAR(frame(*page().conditionLabel()).minX(), 32, 0.5);
  EXPECT_NEAR(frame(*page().temperatureLabel()).minX() + width("4", 60), w - 30, 0.5);
  EXPECT_LT(frame(*page().nameLabel()).maxX(), frame(*page().temperatureLabel()).minX());
  EXPECT_DOUBLE_EQ(page().temperatureLabel()->font().pointSize(), 62);
  // The digits of a negative temperature end at the same place; no temperature stands by
  // its dashes.
  setTemperature("-4");
  EXPECT_NEAR(frame(*page().temperatureLabel()).minX() + width("-4°", 60) - width("-°", 60), w - 30, 1);
  setTemperature("");
  EXPECT_NEAR(frame(*page().temperatureLabel()).minX() + width(pw::kNilTemperatureString, 60), w - 30, 0.5);
  setTemperature("4.5");
  auto* day = driver->find("id:day-0");
  auto* detail = driver->find("id:detail-0");
  ASSERT_TRUE(day && detail);
  EXPECT_NEAR(frame(*day).minX(), 32, 0.5);
  EXPECT_NEAR(frame(*detail).minX(), w / 2 + 32, 0.5);
  // Hairlines lie on the belt's edges; the one under the days lies under the longer column
  // (here the details), the middle divider reaching down to it. A city without a known
  // condition has nothing below the columns, nor that divider.
  page().city()->conditionCode = pw::kNoCondition;
  page().updateWeatherDisplayForCity();
  relayout();
  EXPECT_FALSE(driver->find("id:after-days-divider"));
  page().city()->conditionCode = 26;
  page().city()->uvIndex = 3;
  page().updateWeatherDisplayForCity();
  const auto belt = frame(page().hourlyBelt());
  auto* over = driver->find("id:over-divider");
  auto* under = driver->find("id:under-divider");
  auto* afterDays = driver->find("id:after-days-divider");
  auto* middle = driver->find("id:vertical-divider");
  ASSERT_TRUE(over && under && afterDays && middle);
  EXPECT_NEAR(frame(*over).minY(), belt.minY(), 0.01);
  EXPECT_NEAR(frame(*under).minY(), belt.maxY(), 0.01);
  const auto days = frame(*driver->find("id:day-" + std::to_string(1)));
  const auto details = frame(*page().detailsView());
  EXPECT_GT(details.maxY(), days.maxY() + 6);
  EXPECT_NEAR(frame(*afterDays).minY(), details.maxY(), 0.01);
  EXPECT_NEAR(frame(*middle).maxY(), details.maxY(), 0.01);

  driver->application().setUserInterfaceLayoutDirection(ui::UIUserInterfaceLayoutDirection::RightToLeft);
  relayout();
  EXPECT_NEAR(frame(*page().nameLabel()).maxX(), w - 30, 0.5);
  EXPECT_NEAR(frame(*page().conditionLabel()).maxX(), w - 32, 0.5);
  EXPECT_NEAR(frame(*page().temperatureLabel()).minX(), 32 - width("°", 60), 0.5);
  EXPECT_NEAR(baseline(*page().temperatureLabel()), head, 0.5);
  // Each column keeps the page's side room and the divider's on either side of the middle.
  EXPECT_NEAR(frame(*day).maxX(), w - 32, 0.5);
  EXPECT_NEAR(frame(*page().detailsView()).minX(), 32, 0.5);
  EXPECT_NEAR(frame(*page().detailsView()).maxX(), w / 2 - 32, 0.5);
  // The first column's details hug the column's right edge.
  EXPECT_NEAR(frame(*detail).maxX(), w / 2 - 32, 0.5);
}

// Across a size change the header shows pictures of the name and the temperature, moved
// and scaled to where the labels, laid out detached, end; from one column to two the
// details start beside the first day. At the end the labels are back and the page is at
// its top.
TEST_F(PageLayoutTest, ASizeChangeCarriesTheHeaderAsPicturesToItsNewPlaces) {
  saveCities({"orv.harbourton"});
  launch();
  CityView& p = page();
  ui::UIView* header = p.headerView();
  const auto name = p.nameLabel()->frame(), temperature = p.temperatureLabel()->frame();
  ui::UITraitCollection compact;
  compact.verticalSizeClass = ui::UIUserInterfaceSizeClass::Compact;
  const ui::CGSize wide{667, 331}, tall = p.bounds().size;
  const WAWeatherCityViewLayoutOptions twoColumns(wide, compact), oneColumn(tall, ui::UITraitCollection{});
  ASSERT_EQ(twoColumns.columnConfiguration, 1);
  ASSERT_EQ(oneColumn.columnConfiguration, 0);

  p.willTransitionToSize(wide, twoColumns);
  ASSERT_TRUE(p.nameSnapshot() && p.temperatureSnapshot());
  EXPECT_EQ(p.nameSnapshot()->superview(), header);
  EXPECT_EQ(p.nameSnapshot()->frame(), name);
  EXPECT_EQ(p.temperatureSnapshot()->frame(), temperature);
  EXPECT_FALSE(p.nameLabel()->superview());
  EXPECT_FALSE(p.temperatureLabel()->superview());
  const auto row = p.firstDayRow()->convertRectToView(p.firstDayRow()->bounds(), &p.scrollView());
  EXPECT_EQ(p.detailsView()->frame().origin, (ui::CGPoint{row.maxX(), row.minY()}));

  p.animateTransitionToSize(wide, twoColumns);
  EXPECT_EQ(p.layoutOptions().uid, 4);
  EXPECT_FALSE(p.nameLabel()->superview());
  EXPECT_DOUBLE_EQ(p.temperatureSnapshot()->transform().a, 62.0 / 90.0);
  EXPECT_NEAR(p.temperatureSnapshot()->center().x, p.temperatureLabel()->frame().midX(), 1e-6);
  EXPECT_NEAR(p.temperatureSnapshot()->center().y, p.temperatureLabel()->frame().midY(), 1e-6);
  // Into two columns the name's picture keeps its size, on the label's left and bottom edges.
  EXPECT_NEAR(p.nameSnapshot()->frame().minX(), p.nameLabel()->frame().minX(), 1e-6);
  EXPECT_NEAR(p.nameSnapshot()->frame().maxY(), p.nameLabel()->frame().maxY(), 1e-6);
  EXPECT_NEAR(p.nameSnapshot()->frame().width(), name.width(), 1e-6);

  p.didTransitionToSize(wide);
  EXPECT_FALSE(p.nameSnapshot() || p.temperatureSnapshot());
  EXPECT_EQ(p.nameLabel()->superview(), header);
  EXPECT_EQ(p.temperatureLabel()->superview(), header);
  EXPECT_FALSE(driver->find("id:city-name-snapshot"));

  // The window turning takes every page through the same steps.
  page().scrollView().setContentOffset({0, 120});
  rotate("landscape");
  CityView& turned = page();
  EXPECT_EQ(turned.layoutOptions().uid, 4);
  EXPECT_EQ(turned.scrollView().contentOffset().y, 0);
  EXPECT_EQ(turned.nameLabel()->superview(), turned.headerView());
  EXPECT_FALSE(turned.nameSnapshot());
  EXPECT_FALSE(driver->find("id:city-temperature-snapshot"));

  // Back to one column the name's picture is centred on the label.
  turned.willTransitionToSize(tall, oneColumn);
  turned.animateTransitionToSize(tall, oneColumn);
  EXPECT_DOUBLE_EQ(turned.temperatureSnapshot()->transform().a, 90.0 / 62.0);
  EXPECT_NEAR(turned.nameSnapshot()->center().x, turned.nameLabel()->frame().midX(), 1e-6);
  EXPECT_NEAR(turned.nameSnapshot()->center().y, turned.nameLabel()->frame().midY(), 1e-6);
  turned.didTransitionToSize(tall);
  EXPECT_EQ(turned.nameLabel()->superview(), turned.headerView());
}

// Under the belt each day hangs its first baseline a whole step under the one before;
// under the days come a divider, the summary of the day hanging from it, a divider kept a
// set distance under the summary's last line, and the details from there. Right to left
// the summary keeps to the right side.
TEST_F(PageLayoutTest, TheBodyHangsTheDaysTheSummaryAndTheDetailsOnTheirSteps) {
  saveCities({"orv.harbourton"});
  launch();
  page().city()->naturalLanguageDescription = "Cloudy all day, clearing towards the evening with a light breeze from the hills.";
  page().updateWeatherDisplayForCity();
  relayout();
  const auto& o = page().layoutOptions();
  ASSERT_EQ(o.columnConfiguration, 0);
  const double w = page().bounds().width(), side = o.pageScrollViewInset + o.edgePadding;
  const double step = ui::UIFontMetrics(ui::UIFontTextStyle::Title3).scaledValueForValue(32);
  const double top = frame(page().hourlyBelt()).maxY();
  ASSERT_EQ(page().city()->dayForecasts.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    auto* day = dynamic_cast<ui::UILabel*>(driver->find("id:day-" + std::to_string(i)));
    ASSERT_TRUE(day);
    EXPECT_NEAR(baseline(*day), top + (i + 1) * step, 0.01) << i;
  }
  auto* afterDays = driver->find("id:after-days-divider");
  auto* afterSummary = driver->find("id:after-summary-divider");
  ASSERT_TRUE(afterDays && afterSummary);
  EXPECT_NEAR(frame(*afterDays).minY(), frame(*driver->find("id:day-1")->superview()).maxY() + 6, 0.01);
  ui::UILabel& summary = *page().summaryLabel();
  EXPECT_EQ(summary.text(), "Today: Cloudy all day, clearing towards the evening with a light breeze from the hills.");
  const double body30 = ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(30);
  const double body19 = ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(19);
  EXPECT_NEAR(baseline(summary), frame(*afterDays).minY() + body30, 0.01);
  // A long summary wraps within the body's width; the divider follows its last line.
  EXPECT_GT(summary.lastBaselineFromTop(), summary.firstBaselineFromTop());
  EXPECT_LE(frame(summary).width(), w - 2 * side);
  EXPECT_NEAR(frame(summary).minX(), side, 0.01);
  const double lastLine = summary.convertPointToView({0, summary.lastBaselineFromTop()}, &page()).y;
  EXPECT_NEAR(frame(*afterSummary).minY(), lastLine + body19, 1);
  EXPECT_NEAR(frame(*page().detailsView()).minY(), frame(*afterSummary).minY(), 0.01);
  EXPECT_NEAR(frame(*page().detailsView()).minX(), side, 0.01);
  EXPECT_GE(page().scrollView().contentSize().height, page().detailsView()->frame().maxY());
  EXPECT_EQ(page().scrollView().contentSize().width, w - 2 * o.pageScrollViewInset);

  driver->application().setUserInterfaceLayoutDirection(ui::UIUserInterfaceLayoutDirection::RightToLeft);
  relayout();
  EXPECT_NEAR(frame(summary).maxX(), w - side, 0.01);
}

// The body scrolls in a view that starts where the belt's bottom stands once the header has
// collapsed; the header slides up and fades while the pinned block rides up with the body
// until the belt meets the scroll view's top edge, and comes down with it when pulled.
TEST_F(PageLayoutTest, TheHeaderSlidesAndTheBeltRidesUpWithTheBodyUntilItMeetsTheScrollViewsTop) {
  saveCities({"orv.harbourton"});
  launch();
  page().city()->uvIndex = 4;
  page().updateWeatherDisplayForCity();
  relayout();
  const auto& o = page().layoutOptions();
  const double beltH = frame(page().hourlyBelt()).height();
  auto& scroll = page().scrollView();
  const double origin = std::max(frame(*page().conditionLabel()).maxY() - o.headerMaximumScrollOffset, o.pageScrollViewOriginY) + beltH;
  EXPECT_NEAR(frame(scroll).minY(), origin, 0.01);
  EXPECT_NEAR(frame(scroll).maxY(), page().bounds().height(), 0.01);
  const auto belt = frame(page().hourlyBelt());
  const double nameTop = frame(*page().nameLabel()).minY(), todayTop = frame(*page().todayLabel()).minY();
  // At rest the first day lies right under the belt, the header at the page's top.
  EXPECT_GE(frame(*driver->find("id:day-0")).minY(), belt.maxY() - 0.01);
  EXPECT_NEAR(frame(*page().headerView()).minY(), 0, 0.01);
  const double d = frame(*driver->find("id:under-divider")).minY() - origin;
  ASSERT_GT(d, 0);

  struct Case {
    double offset, collapse, beltY;
  } cases[] = {{d / 2, 0.5, belt.minY() - d / 2}, {d, 1, origin - beltH}, {2 * d, 1, origin - beltH}, {-20, 0, belt.minY() + 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    scroll.setContentOffset({0, c.offset});
    EXPECT_NEAR(page().headerCollapse(), c.collapse, 1e-9);
    EXPECT_NEAR(frame(page().hourlyBelt()).minY(), c.beltY, 0.01);
    EXPECT_NEAR(frame(*page().todayLabel()).minY() - frame(page().hourlyBelt()).minY(), todayTop - belt.minY(), 0.01);
    const double shift = std::min(c.collapse * o.headerMaximumScrollOffset, nameTop);
    EXPECT_NEAR(frame(*page().nameLabel()).minY(), nameTop - shift, 0.01);
    EXPECT_NEAR(page().temperatureLabel()->alpha(), std::clamp(1 - c.collapse * o.pageTemperatureFadeMultiplier, 0.0, 1.0), 1e-9);
    EXPECT_EQ(page().showsExtendedDetails(), c.collapse >= 1);
  }

  // A drag that starts on the header scrolls the body too, at the finger's speed: a short
  // quick one carries the body at least to the collapse.
  scroll.setContentOffset({0, 0});
  const auto from = page().convertPointToView({page().bounds().midX(), nameTop + 5}, nullptr);
  driver->drag(from, {from.x, from.y - 40});
  EXPECT_GT(scroll.lastDragVelocity().y, 0);
  EXPECT_GE(scroll.contentOffset().y, d - 0.01);
  EXPECT_EQ(page().headerCollapse(), 1);
  driver->drag(from, {from.x, from.y + 2 * scroll.contentOffset().y});
  EXPECT_NEAR(scroll.contentOffset().y, 0, 0.01);
  // Where the drag's speed would leave the body decides: short of the collapse it ends
  // collapsed, past it or back at the top it rests where the speed carries it.
  const double reach = scroll.projectedContentOffset({0, 0}, {0, 1}).y;  // points per (point per second)
  ASSERT_GT(reach, 0);
  struct Drag {
    double from, by, speed, rest;
  } drags[] = {
      {0, d / 2, 0, d},                        // let go half way, still
      {0, d / 4, d / 4 / reach, d},            // a flick that would stop half way
      {0, d / 4, 2 * d / reach, d / 4 + 2 * d},  // a flick that carries past the collapse
      {0, d + 30, 0, d + 30},                  // past the collapse, still
      {d, -d / 2, -d / reach, 0},              // flung back to the top
  };
  for (const auto& g : drags) {
    SCOPED_TRACE(::testing::Message() << g.from << " by " << g.by << " at " << g.speed);
    scroll.setContentOffset({0, g.from});
    scroll.dragBy(0, g.by, {0, g.speed});
    EXPECT_NEAR(scroll.contentOffset().y, std::clamp(g.rest, scroll.minimumContentOffset().y, scroll.maximumContentOffset().y), 0.01);
  }
}

// A city newly bound to a page shows its header, belt and days at once, but its details
// only from the page's first drag; a weather update fills them as well.
TEST_F(PageLayoutTest, ANewlyBoundCitysDetailsAreFilledOnThePagesFirstDrag) {
  saveCities({"orv.harbourton"});
  launch();
  CityView& view = page();
  auto city = view.city();
  ASSERT_TRUE(city && city->hasWeather());
  const std::string text0 = view.cityDetailsView()->detailText(0);
  ASSERT_FALSE(text0.empty());
  struct {
    CityView& view;
    std::string text() const { return view.cityDetailsView()->detailText(0); }
  } first{view};
  const auto detail = [&first] { return &first; };
  view.setCity(nullptr);
  view.setCity(city);
  view.setNeedsLayout();
  view.layoutIfNeeded();
  EXPECT_FALSE(view.hasExtendedWeatherData());
  EXPECT_EQ(detail()->text(), "");
  EXPECT_FALSE(view.visibleTexts().empty());
  EXPECT_EQ(view.visibleTexts()[0], city->name);
  view.scrollView().dragBy(0, 20);
  EXPECT_TRUE(view.hasExtendedWeatherData());
  EXPECT_EQ(detail()->text().rfind("Sunrise ", 0), 0u) << detail()->text();
  // Bound again, an update of the city fills them without a drag.
  view.setCity(nullptr);
  view.setCity(city);
  EXPECT_EQ(detail()->text(), "");
  view.cityDidFinishWeatherUpdate(*city);
  EXPECT_EQ(detail()->text().rfind("Sunrise ", 0), 0u) << detail()->text();
}

// Each detail keeps its slot, so the grid's pairs stay what they are: a value the city lacks
// shows the missing-value text in its own place rather than moving the ones after it up.
TEST_F(PageLayoutTest, EachDetailKeepsItsPlaceAndAMissingValueShowsInIt) {
  saveCities({"orv.harbourton"});
  launch();
  auto texts = [&] {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < CityView::kDetails; ++i) out.push_back(page().cityDetailsView()->detailText(i));
    return out;
  };
  auto& city = *page().city();
  city.humidity = 56;
  city.windSpeed = 12;
  city.windDirection = 90;
  city.precipitation = 3.4;
  city.pressure = 1013;
  city.visibility = 16;
  city.uvIndex = 7;
  page().updateWeatherDisplayForCity();
  relayout();
  const std::vector<std::string> all = {"Sunrise 7:30AM",     "Sunset 4:10PM",     "Chance of Rain 35%", "Humidity 56%",
                                        "Wind E 12 km/h",     "Feels Like --°",    "Precipitation 3 mm", "Pressure 1013 hPa",
                                        "Visibility 16 km",   "UV Index 7",        "",                   ""};
  EXPECT_EQ(texts(), all);
  // Snow coming, and no humidity nor past precipitation known.
  city.precipitationForecast = 3;
  city.humidity = -1;
  city.precipitation = -1;
  page().updateWeatherDisplayForCity();
  relayout();
  auto some = all;
  some[2] = "Chance of Snow 35%";
  some[3] = "Humidity --°";
  some[6] = "Precipitation --°";
  EXPECT_EQ(texts(), some);
  city.precipitationForecast = 4;
  page().updateWeatherDisplayForCity();
  EXPECT_EQ(texts()[2], "Chance of Hail 35%");
}

// A city whose condition is unknown has no summary, no details and neither lower divider:
// the body ends with the day rows. In two columns the summary lies under the divider that
// closes both columns, and has no divider of its own.
TEST_F(PageLayoutTest, WithoutExtendedWeatherTheBodyEndsWithTheDays) {
  saveCities({"orv.harbourton"});
  launch();
  page().city()->naturalLanguageDescription = "Fog lifting by noon.";
  page().city()->conditionCode = pw::kNoCondition;
  page().updateWeatherDisplayForCity();
  relayout();
  EXPECT_FALSE(page().showsExtendedWeather());
  EXPECT_EQ(page().summaryLabel()->text(), "");
  for (const char* id : {"id:summary", "id:after-days-divider", "id:after-summary-divider", "id:detail-0"}) {
    EXPECT_FALSE(driver->find(id)) << id;
  }
  const auto texts = page().visibleTexts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind("Sunrise", 0) == 0; }), 0);

  page().city()->conditionCode = 20;
  page().updateWeatherDisplayForCity();
  rotate("landscape");
  ASSERT_EQ(page().layoutOptions().columnConfiguration, 1);
  auto* afterDays = driver->find("id:after-days-divider");
  ASSERT_TRUE(afterDays);
  EXPECT_FALSE(driver->find("id:after-summary-divider"));
  EXPECT_EQ(page().summaryLabel()->text(), "Today: Fog lifting by noon.");
  EXPECT_NEAR(baseline(*page().summaryLabel()),
              frame(*afterDays).minY() + ui::UIFontMetrics(ui::UIFontTextStyle::Body).scaledValueForValue(30), 0.01);
  EXPECT_GE(frame(*afterDays).minY(), frame(*page().detailsView()).maxY());
}

// The daily rows' high temperatures stand in one column behind the widest low one, 25
// points apart; above the extra-extra-extra-large text size the weekdays are named short.
TEST_F(PageLayoutTest, TheHighTemperaturesLineUpBehindTheWidestLowAndLargeTextShortensTheWeekdays) {
  saveCities({"orv.harbourton"});
  launch();
  auto city = page().city();
  ASSERT_TRUE(city);
  city->dayForecasts.clear();
  for (const char* low : {"3", "-14", "7", "-2"}) {
    pw::DayForecast d;
    d.weekday = 2 + static_cast<int>(city->dayForecasts.size());
    d.high = *pw::Temperature::fromCelsiusText("12");
    d.low = *pw::Temperature::fromCelsiusText(low);
    d.conditionCode = 32;
    city->dayForecasts.push_back(d);
  }
  page().updateWeatherDisplayForCity();
  relayout();
  std::vector<double> highTrailing, lowLeading;
  double widestLow = 0;
  for (int i = 0; i < 4; ++i) {
    auto* high = driver->findAs<ui::UILabel>("id:day-high-" + std::to_string(i));
    auto* low = driver->findAs<ui::UILabel>("id:day-low-" + std::to_string(i));
    ASSERT_TRUE(high && low);
    highTrailing.push_back(frame(*high).maxX());
    lowLeading.push_back(frame(*low).minX());
    widestLow = std::max(widestLow, frame(*low).width());
  }
  const double lowTrailing = frame(*driver->findAs<ui::UILabel>("id:day-low-0")).maxX();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(highTrailing[i], highTrailing[0]);
    EXPECT_NEAR(lowTrailing - highTrailing[i], 25 + widestLow, 0.5);
  }
  EXPECT_NE(lowLeading[1], lowLeading[0]);  // "-14°" is wider than "3°", both flush at the edge
  EXPECT_EQ(driver->findAs<ui::UILabel>("id:day-1")->text(), pw::weekdayName(3));

  driver->application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::AccessibilityMedium);
  settle();
  // The interface was rebuilt for the text size: the city's own forecasts again.
  auto rebuilt = page().city();
  ASSERT_TRUE(rebuilt && rebuilt->dayForecasts.size() > 1);
  auto* day = driver->findAs<ui::UILabel>("id:day-1");
  ASSERT_TRUE(day);
  EXPECT_EQ(day->text(), pw::weekdayName(rebuilt->dayForecasts[1].weekday).substr(0, 3));
  driver->application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
  settle();
}

// Today's row names the weekday and says "TODAY" where the other rows show a condition.
// While the weekday, the word and the temperatures fit the column they share one line;
// otherwise (a long weekday and wide temperatures at a large text size on a short phone)
// the temperatures move to a second line from the leading edge and the rows after it a
// step down, while those rows keep to one line.
TEST_F(PageLayoutTest, TodaysRowSaysTodayAndPutsItsTemperaturesUnderTheDayWhenTheyDoNotFitOneLine) {
  ui::UIScreen::mainScreen().configure({320, 568}, 2);
  saveCities({"orv.harbourton"});
  launch();
  driver->application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::ExtraExtraExtraLarge);
  settle();
  struct Row {
    ui::UILabel *day, *high, *low;
  };
  auto row = [&](int i) {
    const std::string n = std::to_string(i);
    return Row{driver->findAs<ui::UILabel>("id:day-" + n), driver->findAs<ui::UILabel>("id:day-high-" + n),
               driver->findAs<ui::UILabel>("id:day-low-" + n)};
  };
  // Today and tomorrow, of the given weekdays and temperatures.
  auto forecast = [&](int weekday, const char* high, const char* low) {
    auto city = page().city();
    ASSERT_TRUE(city);
    city->dayForecasts.clear();
    for (int i = 0; i < 2; ++i) {
      pw::DayForecast d;
      d.weekday = (weekday - 1 + i) % 7 + 1;
      d.high = *pw::Temperature::fromCelsiusText(high);
      d.low = *pw::Temperature::fromCelsiusText(low);
      d.conditionCode = 32;
      city->dayForecasts.push_back(d);
    }
    page().updateWeatherDisplayForCity();
    relayout();
  };
  forecast(6, "7", "2");
  Row today = row(0), next = row(1);
  ASSERT_TRUE(today.day && today.high && today.low && next.day && next.high);
  EXPECT_EQ(today.day->text(), pw::weekdayName(6));
  auto* word = driver->findAs<ui::UILabel>("id:day-description-0");
  ASSERT_TRUE(word);
  EXPECT_EQ(word->text(), "TODAY");
  EXPECT_FALSE(driver->find("id:day-condition-0"));
  ASSERT_TRUE(driver->findAs<ui::UILabel>("id:day-condition-1"));
  EXPECT_FALSE(driver->findAs<ui::UILabel>("id:day-condition-1")->text().empty());
  // One line: the word after the weekday, the temperatures on the weekday's baseline.
  EXPECT_GT(frame(*word).minX(), frame(*today.day).maxX());
  EXPECT_NEAR(baseline(*word), baseline(*today.day), 0.5);
  EXPECT_NEAR(baseline(*today.high), baseline(*today.day), 0.5);
  EXPECT_NEAR(baseline(*today.low), baseline(*today.day), 0.5);
  const double step = baseline(*next.day) - baseline(*today.day);

  forecast(4, "-12", "-14");
  today = row(0);
  next = row(1);
  ASSERT_TRUE(today.day && today.high && today.low && next.day && next.high);
  EXPECT_EQ(today.day->text(), pw::weekdayName(4));
  // Two lines: the temperatures under the weekday, the high at the row's leading edge and
  // the low behind it; the next row keeps one line, a step further down.
  EXPECT_GT(baseline(*today.high), baseline(*today.day) + 1);
  EXPECT_NEAR(baseline(*today.low), baseline(*today.high), 0.5);
  EXPECT_NEAR(frame(*today.high).minX(), frame(*today.day).minX(), 0.5);
  EXPECT_GT(frame(*today.low).minX(), frame(*today.high).maxX());
  EXPECT_GE(frame(*next.day).minY(), frame(*today.high).maxY());
  EXPECT_NEAR(baseline(*next.high), baseline(*next.day), 0.5);
  EXPECT_NEAR(baseline(*next.day) - baseline(*today.day), 2 * step, 0.5);
  driver->application().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
  settle();
}

// The cards' clocks: one formatting per offset from GMT and minute for all cities, at most
// 20 kept, formatted anew after a locale change.
TEST_F(WeatherAppTest, CardClocksShareOneTextPerOffsetAndMinuteAndTheCacheKeepsTwenty) {
  CityView::resetLocale();
  auto clockOf = [](const std::string& zone) {
    auto city = pw::City::make();
    city->name = "Sample " + zone;
    city->timeZone = zone;
    auto view = std::make_shared<CityView>(WAWeatherCityViewMode::Card);
    view->attach();
    view->setCity(city);
    view->updateClock();
    return view;
  };
  auto oslo = clockOf("Europe/Oslo");
  ASSERT_TRUE(oslo->cardClockLabel());
  const auto formatted = CityView::timeStringsFormatted();
  // Another zone at the same offset reads the same text without formatting it again.
  auto paris = clockOf("Europe/Paris");
  EXPECT_EQ(paris->cardClockLabel()->text(), oslo->cardClockLabel()->text());
  EXPECT_EQ(CityView::timeStringsFormatted(), formatted);
  EXPECT_EQ(oslo->cardClockLabel()->text(), pw::localTimeString(platform::Date::now().unixTime(), "Europe/Oslo"));
  // Twenty-four offsets: the cache keeps the last twenty.
  std::vector<std::shared_ptr<CityView>> views;
  for (int h = -11; h <= 12; ++h) views.push_back(clockOf(h == 0 ? "Etc/GMT" : "Etc/GMT" + std::string(h < 0 ? "+" : "-") + std::to_string(std::abs(h))));
  EXPECT_EQ(CityView::timeStringCacheCount(), CityView::kTimeStringCacheLimit);
  // A minute later each offset is formatted again, once.
  driver->advance(60);
  const auto before = CityView::timeStringsFormatted();
  oslo->updateClock();
  paris->updateClock();
  EXPECT_EQ(CityView::timeStringsFormatted(), before + 1);
  EXPECT_EQ(oslo->cardClockLabel()->text(), pw::localTimeString(platform::Date::now().unixTime(), "Europe/Oslo"));
  CityView::resetLocale();
  EXPECT_EQ(CityView::timeStringCacheCount(), 0u);
  oslo->updateClock();
  EXPECT_EQ(CityView::timeStringsFormatted(), before + 2);
}

// The details block: two details to a row, or one to a row for the whole block once any
// title or value of any pair is wider than half the block less 5 points; a block still
// without width stacks until a pass with its width decides again.
TEST_F(PageLayoutTest, TheDetailsBlockStacksWholeWhenOnePairDoesNotFitAndCountsItsRows) {
  launch();
  auto details = std::make_shared<WACityDetailsView>();
  EXPECT_EQ(details->rowCount(), 1u);
  for (std::size_t i = 0; i < WACityDetailsView::kCapacity; ++i) details->setDetail(i, "Title", "12");
  struct Case {
    std::size_t last;
    bool longValue;
    std::size_t rows, dividers;
  } cases[] = {{9, false, 5, 4}, {9, true, 10, 9}, {11, false, 6, 5}, {11, true, 12, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.last << (c.longValue ? " long" : " short"));
    details->setFrame({0, 0, 320, 100});
    // One long value in the first pair stacks every row, not only that pair.
    details->setDetail(1, "Sunset", c.longValue ? "Moderate, with a long word or two" : "4:10PM");
    details->setLastDetailToShow(c.last);
    details->prepareLayoutForSubviews();
    EXPECT_EQ(details->weatherDetailStacked(), c.longValue);
    EXPECT_EQ(details->rowCount(), c.rows);
    EXPECT_EQ(details->dividers().size(), c.dividers);
    EXPECT_NEAR(details->intrinsicContentSize().height, details->lineHeight() * static_cast<double>(c.rows), 1e-9);
    details->layoutSubviews();
    const std::size_t secondRow = c.longValue ? 1 : 0;
    EXPECT_NEAR(details->titleLabel(1)->frame().minY() - details->titleLabel(0)->frame().minY(),
                details->lineHeight() * static_cast<double>(secondRow), 0.01);
    EXPECT_NEAR(details->dividers().back()->frame().minY(), details->lineHeight() * static_cast<double>(c.dividers), 1e-9);
  }
  // The title reads upper-cased, the story's text as given.
  details->setDetail(1, "Sunset", "4:10PM");
  EXPECT_EQ(details->titleLabel(0)->text(), "TITLE");
  EXPECT_EQ(details->detailText(1), "Sunset 4:10PM");
  // Without width yet, even empty texts stack.
  details->clearDetailsText();
  details->setFrame({0, 0, 0, 0});
  details->prepareLayoutForSubviews();
  EXPECT_TRUE(details->weatherDetailStacked());
  details->setFrame({0, 0, 320, 100});
  details->prepareLayoutForSubviews();
  EXPECT_FALSE(details->weatherDetailStacked());
}

// In a right-to-left layout the first column hugs the block's right edge (never left of
// 0) and the second column ends 5 points before the middle.
TEST_F(PageLayoutTest, RightToLeftDetailsHugTheRightEdgeAndEndBeforeTheMiddle) {
  launch();
  driver->application().setUserInterfaceLayoutDirection(ui::UIUserInterfaceLayoutDirection::RightToLeft);
  auto details = std::make_shared<WACityDetailsView>();
  details->setDetail(0, "Sunrise", "7:30AM");
  details->setDetail(1, "Sunset", "4:10PM");
  details->setFrame({0, 0, 300, 100});
  details->setLastDetailToShow(1);
  details->prepareLayoutForSubviews();
  ASSERT_FALSE(details->weatherDetailStacked());
  details->layoutSubviews();
  EXPECT_NEAR(details->valueLabel(0)->frame().maxX(), 300, 0.01);
  EXPECT_NEAR(details->valueLabel(1)->frame().maxX(), 145, 0.01);
  // Stacked, each detail hugs the right edge; one wider than the block starts at 0.
  details->setDetail(1, "Sunset", std::string(80, 'W'));
  details->prepareLayoutForSubviews();
  ASSERT_TRUE(details->weatherDetailStacked());
  details->layoutSubviews();
  EXPECT_NEAR(details->valueLabel(0)->frame().maxX(), 300, 0.01);
  EXPECT_NEAR(details->valueLabel(1)->frame().minX(), 0, 0.01);
  driver->application().setUserInterfaceLayoutDirection(ui::UIUserInterfaceLayoutDirection::LeftToRight);
}

// Thai and Hindi glyphs reach beyond the fonts' line boxes: in those languages the rows grow
// by the fonts' outsets, rounded to the screen's pixels; in any other they stay as they are.
TEST_F(PageLayoutTest, ThaiAndHindiRowsGrowByTheFontsOutsets) {
  launch();
  const double scale = std::max(1.0, ui::UIScreen::mainScreen().scale());
  auto setLocale = [](const char* locale) {
    ASSERT_TRUE(platform::UserDefaults::shared()
                    .setAppValue(platform::bundle::kLocaleKey, locale ? Value(locale) : Value(),
                                 platform::bundle::kGlobalPreferencesDomain)
                    .ok());
  };
  const double plain = WACityDetailsView().lineHeight();
  for (const char* locale : {"fr_FR", "en_GB"}) {
    SCOPED_TRACE(locale);
    setLocale(locale);
    WACityDetailsView details;
    EXPECT_EQ(details.titleLabelInsets(), ui::UIEdgeInsets{});
    EXPECT_EQ(details.valueLabelInsets(), ui::UIEdgeInsets{});
    EXPECT_DOUBLE_EQ(details.lineHeight(), plain);
  }
  for (const char* locale : {"th_TH", "hi_IN"}) {
    SCOPED_TRACE(locale);
    setLocale(locale);
    WACityDetailsView details;
    const auto t = details.titleLabelInsets(), v = details.valueLabelInsets();
    EXPECT_GT(t.top + t.bottom, 0);
    EXPECT_GT(v.top + v.bottom, 0);
    EXPECT_DOUBLE_EQ(details.lineHeight(), plain + t.top + t.bottom + v.top + v.bottom);
    for (double value : {t.top, t.left, t.bottom, t.right, v.top, v.left, v.bottom, v.right}) {
      EXPECT_DOUBLE_EQ(value * scale, std::round(value * scale)) << value;
    }
  }
  setLocale(nullptr);
}

// The page fills its details in index order; percentages draw their sign in small capitals,
// the wind its compass letters; air-quality data adds the twelfth row pair.
TEST_F(PageLayoutTest, ThePageFillsTwelveDetailsWithSmallCapitalSignsAndShowsAirQualityOnlyWithData) {
  saveCities({"orv.harbourton"});
  launch();
  auto& city = *page().city();
  city.humidity = 56;
  city.windSpeed = 12;
  city.windDirection = 90;
  city.uvIndex = 7;
  city.airQualityIndex = -1;
  page().updateWeatherDisplayForCity();
  relayout();
  auto* details = page().cityDetailsView();
  const ui::UIFont::FeatureSetting smallCaps{38, 1};
  auto featuresAt = [&](std::size_t detail, std::size_t at) {
    const auto font = details->valueLabel(detail)->attributedText().attributesAtIndex(at).font;
    return font ? font->featureSettings() : std::vector<ui::UIFont::FeatureSetting>{};
  };
  EXPECT_EQ(details->valueLabel(3)->text(), "56%");
  EXPECT_TRUE(featuresAt(3, 0).empty());
  EXPECT_EQ(featuresAt(3, 2), std::vector<ui::UIFont::FeatureSetting>{smallCaps});
  EXPECT_EQ(details->valueLabel(4)->text(), "E 12 km/h");
  EXPECT_EQ(featuresAt(4, 0), std::vector<ui::UIFont::FeatureSetting>{smallCaps});
  EXPECT_TRUE(featuresAt(4, 2).empty());
  EXPECT_EQ(details->lastDetailToShow(), 9u);
  const double without = details->frame().height();
  EXPECT_NEAR(without, details->lineHeight() * static_cast<double>(details->rowCount()), 1e-9);

  city.airQualityIndex = 42;
  city.airQualityCategory = "Good";
  page().updateWeatherDisplayForCity();
  relayout();
  EXPECT_EQ(details->lastDetailToShow(), 11u);
  EXPECT_EQ(details->detailText(10), "Air Quality Index 42");
  EXPECT_EQ(details->detailText(11), "Air Quality Good");
  EXPECT_NEAR(details->frame().height() - without, details->lineHeight() * (details->weatherDetailStacked() ? 2 : 1), 1e-9);
  const auto texts = page().visibleTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Air Quality Good"), texts.end());
  EXPECT_GE(page().scrollView().contentSize().height, details->frame().maxY());
}

}  // namespace
}  // namespace weather::testing::page_layout
