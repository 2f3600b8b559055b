// The Data tab's summary charts, driven by the runner's driver against health-service on a
// private bus: their dividers, axis texts that follow the device's locale when it changes,
// and an axis given another descriptor that keeps its range.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "apps/Viduva/Charts/QMChartAxis.h"
#include "apps/Viduva/Charts/QMChartDateText.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/app/QMScreens.h"
#include "apps/Viduva/tests/QMAppFixture.h"
#include "platform/base/UserDefaults.h"
#include "platform/base/Value.h"
#include "platform/bundle/Localization.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthTypes.h"
#include "platform/healthui/SMDateCache.h"
#include "platform/notify/Notify.h"
#include "platform/ui/CAShapeLayer.h"
#include "platform/ui/testing/Driver.h"

namespace viduva {
namespace {

namespace ui = platform::ui;
using platform::healthui::SMCalendar;

std::vector<std::string> texts(const QMChart& chart) {
  std::vector<std::string> out;
  for (const auto& l : chart.xAxisLabels()) out.push_back(l->text());
  return out;
}

void setLocale(const std::string& id) {
  ASSERT_TRUE(platform::UserDefaults::shared()
                  .setAppValue(platform::bundle::kLocaleKey, platform::Value(id), platform::bundle::kGlobalPreferencesDomain)
                  .ok());
  ASSERT_EQ(platform::notify::post(platform::bundle::kCurrentLocaleDidChangeNotification), platform::notify::StatusCode::Ok);
}

class ChartLocaleTest : public QMAppInProcessTest {
 protected:
  // A reading at `at`, as the health tool adds it.
  void add(const std::string& type, double value, const std::string& unit, double at) {
    addSample(platform::health::SMSample::quantity(type, value, unit, at, at));
  }
  // The week chart of the Data tab's first summary row, once drawn with its labels.
  std::shared_ptr<QMChart> weekChart(ui::testing::AppDriver& driver, QMAppDelegate& app) {
    if (!driver.selectTab("Health Data") || !app.showStoredTypes()) return nullptr;
    driver.finishTransitions();
    app.profile()->selectedTimeScopeController().setSelectedTimeScope(2);
    if (!driver.runUntil([&] {
          auto screen = QMStoredTypesViewController::current();
          return screen && screen->chartsSettled() && !screen->summaryCells().empty() &&
                 !screen->summaryCells()[0]->chart()->xAxisLabels().empty();
        }))
      return nullptr;
    return QMStoredTypesViewController::current()->summaryCells()[0]->chart();
  }
};

TEST_F(ChartLocaleTest, TheChartLiesBetweenTwoOnePixelDividersInsetLikeItsBackground) {
  add("StepCount", 800, "count", 1799990000);
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  auto chart = weekChart(driver, *app);
  ASSERT_TRUE(chart);
  chart->layoutIfNeeded();
  const auto size = chart->bounds().size;
  const double pixel = 1 / ui::currentScreenScale(), inset = chart->dividerInset();
  EXPECT_EQ(inset, 12);
  EXPECT_EQ(chart->topDividerView()->frame(), (ui::CGRect{{inset, 0}, {size.width - 2 * inset, pixel}}));
  const double lineY = size.height - pixel - chart->xAxisGutterHeight();
  EXPECT_EQ(chart->bottomDividerView()->frame(), (ui::CGRect{{inset, lineY}, {size.width - 2 * inset, pixel}}));
  ASSERT_TRUE(chart->backgroundView());
  EXPECT_EQ(chart->backgroundView()->frame(), (ui::CGRect{{inset, 0}, {size.width - 2 * inset, lineY}}));
  // The background's labels sit on whole pixels, in place and in size.
  if (auto* dotted = dynamic_cast<QMDottedAverageBackgroundView*>(chart->backgroundView().get())) {
    const double scale = ui::currentScreenScale();
    for (const auto& label : {dotted->topLabel(), dotted->bottomLabel()}) {
      const auto f = label->frame();
      for (double v : {f.origin.x, f.origin.y, f.size.width, f.size.height}) EXPECT_DOUBLE_EQ(v * scale, std::floor(v * scale));
    }
  }
  // Back to front: the background, the two lines, then the pictures.
  const auto& views = chart->subviews();
  ASSERT_GE(views.size(), 6u);
  EXPECT_EQ(views[0], chart->backgroundView());
  EXPECT_EQ(views[1], chart->topDividerView());
  EXPECT_EQ(views[2], chart->bottomDividerView());
  EXPECT_EQ(views[5], chart->chartImageView());

  // The first picture came at once; steps added since fade in over the picture drawn last.
  EXPECT_EQ(chart->animationStyle(), 1);
  EXPECT_EQ(chart->crossFades(), 0u);
  const auto before = chart->chartImageView()->image();
  ASSERT_TRUE(before);
  add("StepCount", 2400, "count", 1799993600);
  ASSERT_TRUE(driver.runUntil([&] { return chart->crossFades() > 0; })) << "new data did not fade in";
  EXPECT_NE(chart->chartImageView()->image(), before);
}

// The pictures reach 3 points past the top and past the gutter's top, so a mark on a bound
// is drawn whole; a new gutter moves the line, the pictures and the labels at the next
// layout; the lines overlay the card, the fills blend with it as the row set them.
TEST_F(ChartLocaleTest, ThePicturesOverhangTheChartByThreePointsAndFollowTheGutter) {
  add("StepCount", 800, "count", 1799990000);
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  auto chart = weekChart(driver, *app);
  ASSERT_TRUE(chart);
  chart->layoutIfNeeded();
  const auto size = chart->bounds().size;
  const double pixel = 1 / ui::currentScreenScale();
  EXPECT_EQ(chart->xAxisGutterHeight(), 33);
  for (double gutter : {33.0, 20.0}) {
    SCOPED_TRACE(gutter);
    chart->setXAxisGutterHeight(gutter);
    chart->setNeedsLayoutAxis();
    chart->setNeedsLayout();
    chart->layoutIfNeeded();
    const ui::CGRect pictures{{0, -3}, {size.width, size.height + 6 - gutter}};
    EXPECT_EQ(chart->chartRect(), pictures);
    for (const auto& view : {chart->chartImageView(), chart->chartFillView(), chart->chartSecondaryFillView()})
      EXPECT_EQ(view->frame(), pictures);
    EXPECT_DOUBLE_EQ(chart->bottomDividerView()->frame().origin.y, size.height - pixel - gutter);
    ASSERT_FALSE(chart->xAxisLabels().empty());
    const auto label = chart->xAxisLabels().front()->frame();
    EXPECT_NEAR(label.origin.y + label.size.height / 2, size.height - gutter / 2, pixel);
  }
  for (const auto& divider : {chart->topDividerView(), chart->bottomDividerView()})
    EXPECT_EQ(divider->layer().compositingFilter, ui::kCAFilterOverlay);
  EXPECT_EQ(chart->chartImageView()->layer().compositingFilter, "");
  EXPECT_EQ(chart->chartFillView()->layer().compositingFilter, ui::kCAFilterOverlay);
  EXPECT_EQ(chart->chartSecondaryFillView()->layer().compositingFilter, ui::kCAFilterSoftLight);
}

// The row's chart shows the pictures of its source's renderer; once another renderer is
// set, a picture the first hands back late changes nothing.
TEST_F(ChartLocaleTest, TheChartShowsItsSourcesRendererAndDropsALatePictureOfAnEarlierOne) {
  add("StepCount", 800, "count", 1799990000);
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  auto chart = weekChart(driver, *app);
  ASSERT_TRUE(chart);
  auto item = QMStoredTypesViewController::current()->summaryCells()[0]->item();
  auto first = chart->renderer();
  ASSERT_TRUE(first);
  EXPECT_EQ(first, item->chartRenderer());

  // The first renderer's next drawing waits until the second's picture is shown.
  auto held = std::make_shared<std::vector<std::function<void()>>>();
  first->setJobRunner([held](std::function<void()> job) { held->push_back(std::move(job)); });
  chart->reloadData(false);
  ASSERT_TRUE(driver.runUntil([&] { return !held->empty(); }));
  auto second = QMChartRenderer::create(platform::dispatch::Queue::main(), item);
  second->setMinXValue(first->minXValue());
  second->setMaxXValue(first->maxXValue());
  chart->setChartRenderer(second);
  chart->reloadData(false);
  ASSERT_TRUE(driver.runUntil([&] { return second->chartImage() && chart->chartImageView()->image() == second->chartImage(); }));
  const auto before = first->chartImage();
  // From here the first renderer draws at once; the held jobs (each holding it) go.
  first->setJobRunner([](std::function<void()> job) { job(); });
  for (auto& job : *held) job();
  held->clear();
  ASSERT_TRUE(driver.runUntil([&] { return first->chartImage() != before; })) << "the held drawing never answered";
  EXPECT_EQ(chart->chartImageView()->image(), second->chartImage());
}

TEST_F(ChartLocaleTest, TheAxisTextsFollowALocaleChangeAndAnotherDescriptorKeepsTheRange) {
  add("StepCount", 800, "count", 1799990000);
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  setLocale("en_US");
  auto chart = weekChart(driver, *app);
  ASSERT_TRUE(chart);
  const auto* labels = chart->xAxisDescriptor().axisLabels();
  ASSERT_TRUE(labels && labels->size() == 7u);
  const double first = labels->front().location, last = labels->back().location;
  const std::string day = std::to_string(SMCalendar::dayOfMonth(first));
  const QMChartLocale us{"en", "US"}, german{"de", "DE"};
  // The week reads as day numbers, the first with its month in the region's order.
  EXPECT_EQ(texts(*chart).front(), QMChartAbbreviatedMonth(first, us) + " " + day);
  if (SMCalendar::month(last) == SMCalendar::month(first)) {
    EXPECT_EQ(texts(*chart).back(), std::to_string(SMCalendar::dayOfMonth(last)));
  }

  setLocale("de_DE");
  ASSERT_TRUE(driver.runUntil([&] { return texts(*chart).front() != QMChartAbbreviatedMonth(first, us) + " " + day; }))
      << "the axis kept the old locale's texts";
  EXPECT_EQ(texts(*chart).front(), day + ". " + QMChartAbbreviatedMonth(first, german));
  EXPECT_EQ(texts(*chart).size(), 7u);

  // A day descriptor in its place keeps the week's range: its hours run from its start.
  chart->setXAxisDescriptor(std::make_unique<QMHourAxisDescriptor>());
  EXPECT_EQ(chart->xAxisDescriptor().minValue(), std::optional<double>(chart->renderer()->minXValue()));
  ASSERT_EQ(texts(*chart).size(), 3u);
  EXPECT_EQ(texts(*chart).front(), QMChartHour(chart->renderer()->minXValue(), german));
  EXPECT_NE(texts(*chart).front().find(":00"), std::string::npos);
  setLocale("en_US");
  ASSERT_TRUE(driver.runUntil([&] { return texts(*chart).front().find(":00") == std::string::npos; }));
  EXPECT_EQ(texts(*chart).front(), QMChartHour(chart->renderer()->minXValue(), us));
}


// The week chart's label views are kept from one layout to the next: a new range moves the
// same views, a shorter list fades out the surplus alternately from the end and the start,
// and a chart too narrow for its texts draws every label at one smaller size.
TEST_F(ChartLocaleTest, TheAxisKeepsItsLabelViewsAndShrinksEveryLabelByOneRatio) {
  add("StepCount", 800, "count", 1799990000);
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  setLocale("en_US");
  auto chart = weekChart(driver, *app);
  ASSERT_TRUE(chart);
  chart->layoutIfNeeded();
  const auto views = chart->xAxisLabels();
  ASSERT_EQ(views.size(), 7u);
  // Styled as a summary chart's week: the newest day bold and white, the others lighter.
  for (std::size_t i = 0; i < views.size(); ++i) {
    const bool newest = i + 1 == views.size();
    EXPECT_EQ(views[i]->font().weight(), newest ? ui::UIFontWeight::Bold : ui::UIFontWeight::Regular) << i;
    EXPECT_EQ(views[i]->textColor().alpha, newest ? 1.0 : 0.5) << i;
    EXPECT_EQ(views[i]->layer().compositingFilter, newest ? "" : "plusL") << i;
    EXPECT_EQ(views[i]->alpha(), 1.0);
    EXPECT_NEAR(views[i]->frame().size.width, chart->xAxisColumnWidth(), 1 / ui::currentScreenScale());
  }

  // Another week: the same seven views, with the new texts.
  const auto before = texts(*chart);
  const double start = *chart->xAxisDescriptor().minValue(), end = *chart->xAxisDescriptor().maxValue();
  chart->setDateRange(SMCalendar::addDays(start, -7), SMCalendar::addDays(end, -7));
  EXPECT_EQ(chart->xAxisLabels(), views);
  EXPECT_NE(texts(*chart), before);

  // Three hours in place of seven days: the views kept are the middle three.
  chart->setXAxisDescriptor(QMAxisDescriptorForTimeScope(3));
  ASSERT_EQ(chart->xAxisLabels().size(), 3u);
  EXPECT_EQ(chart->xAxisLabels(), (std::vector<std::shared_ptr<ui::UILabel>>{views[2], views[3], views[4]}));
  for (std::size_t gone : {0u, 1u, 5u, 6u}) EXPECT_EQ(views[gone]->alpha(), 0.0) << gone;
  driver.finishTransitions();
  for (std::size_t gone : {0u, 1u, 5u, 6u}) EXPECT_EQ(views[gone]->superview(), nullptr) << gone;

  // Back to the week on a narrow chart: one ratio for every label, the widest fitting its column.
  chart->setXAxisDescriptor(QMAxisDescriptorForTimeScope(2));
  chart->setFrame({chart->frame().origin, {140, chart->frame().size.height}});
  chart->layoutIfNeeded();
  const auto* labels = chart->xAxisDescriptor().axisLabels();
  ASSERT_TRUE(labels && labels->size() == 7u);
  const auto context = chart->xAxisLabelLayoutContext(*labels, 0);
  EXPECT_LT(context.fontRatio, 1.0);
  EXPECT_GE(context.fontRatio, 0.1);
  ASSERT_EQ(chart->xAxisLabels().size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    const auto& view = chart->xAxisLabels()[i];
    EXPECT_NEAR(view->font().pointSize(), 10 * context.fontRatio, 1e-9) << i;
    EXPECT_LE(view->intrinsicContentSize().width, chart->xAxisColumnWidth() + 1e-9) << view->text();
    EXPECT_EQ(view->frame().size.width, context.targetFrames[i].size.width);
  }
}

// A summary row hears of its item as its primary, secondary and chart source, and takes no
// news from an item it does not show.
TEST_F(ChartLocaleTest, ARowTakesNewsOnlyFromTheItemItShows) {
  add("StepCount", 800, "count", 1799990000);
  add("HeartRate", 70, "count/min", 1799990000);
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  ASSERT_TRUE(weekChart(driver, *app));
  auto screen = QMStoredTypesViewController::current();
  ASSERT_TRUE(driver.runUntil([&] { return screen->chartsSettled() && screen->summaryCells().size() >= 2; }));
  auto row = screen->summaryCells()[0], other = screen->summaryCells()[1];
  ASSERT_NE(row->item(), other->item());
  EXPECT_EQ(row->item()->primaryValueSourceDelegate.lock().get(), static_cast<QMDashboardCellPrimaryValueSourceDelegate*>(row.get()));
  EXPECT_EQ(row->item()->chartSourceDelegate.lock().get(), static_cast<QMDashboardCellChartSourceDelegate*>(row.get()));
  int heard = 0;
  auto previous = row->onSourceUpdate;
  row->onSourceUpdate = [&heard, previous] {
    ++heard;
    if (previous) previous();
  };
  row->primaryValueSourceDidUpdate(*other->item());
  row->secondaryValueSourceDidUpdate(*other->item());
  row->chartSourceDidUpdateHistoricalData(*other->item());
  EXPECT_EQ(heard, 0);
  // A new sample reaches the row through its own item.
  add("StepCount", 2400, "count", 1799993600);
  add("HeartRate", 90, "count/min", 1799993600);
  ASSERT_TRUE(driver.runUntil([&] { return heard > 0; })) << "the row heard nothing of its item";
  // Lines of values have bounds to show.
  EXPECT_FALSE(row->item()->shouldHideMinMaxOnBackgroundForTimeScope(2));
}

// A locale change has every summary row write its "Updated ..." line again, once, in the
// new locale's date format, and clear its item's mark; later layouts redraw nothing more.
TEST_F(ChartLocaleTest, ALocaleChangeRewritesEachRowsUpdatedLineOnce) {
  // A reading nine days old, so its line gives the day rather than "today" or "yesterday".
  const double at = platform::Date::now().unixTime() - 9 * 86400;
  add("BodyMass", 68.5, "kg", at);
  add("HeartRate", 64, "count/min", at);
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  setLocale("en_US");
  ASSERT_TRUE(weekChart(driver, *app));
  auto screen = QMStoredTypesViewController::current();
  const QMChartLocale us{"en", "US"}, german{"de", "DE"};
  const std::string english = "Updated " + QMChartAbbreviatedMonthAndDay(at, us);
  const std::string inGerman = "Updated " + QMChartAbbreviatedMonthAndDay(at, german);
  ASSERT_NE(english, inGerman);
  std::vector<std::shared_ptr<QMDashboardTableViewCell_Harrel>> rows;
  ASSERT_TRUE(driver.runUntil([&] {
    rows = screen->summaryCells();
    if (rows.size() != 2u) return false;
    for (const auto& row : rows)
      if (row->contextText() != english) return false;
    return true;
  })) << (rows.empty() ? std::string("no rows") : rows[0]->contextText());
  for (const auto& row : rows) {
    EXPECT_EQ(row->localeRedraws(), 0u);
    EXPECT_FALSE(row->item()->localeDidChange());
  }

  setLocale("de_DE");
  ASSERT_TRUE(driver.runUntil([&] {
    // The screen draws as the app's run loop would between turns.
    driver.window()->layoutIfNeeded();
    for (const auto& row : rows)
      if (row->localeRedraws() == 0) return false;
    return true;
  })) << "a row never wrote its line again for the new locale";
  screen->tableView().setNeedsLayout();
  screen->tableView().layoutIfNeeded();
  for (const auto& row : rows) {
    row->setNeedsLayout();
    row->layoutIfNeeded();
    const std::string name = row->item()->displayType().displayName;
    EXPECT_EQ(row->contextText(), inGerman) << name;
    EXPECT_EQ(row->localeRedraws(), 1u) << name;
    EXPECT_FALSE(row->item()->localeDidChange()) << name;
  }
}

}  // namespace
}  // namespace viduva
