// The Health Data tab's browsing: the text rules of its search, the category page's
// sections and the batches that move its types, and the favourites, against
// health-service on a private bus with Viduva driven by the runner's driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <cairo.h>
#include <unistd.h>

#include "apps/Viduva/Models/Data/QMTextMatching.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMRaveruRataViewController.h"
#include "apps/Viduva/ViewControllers/Today/QMTodayDayViewController.h"
#include "apps/Viduva/ViewControllers/Sources/QMSourceIcons.h"
#include "apps/Viduva/ViewControllers/Sources/QMSourcesViewController.h"
#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/tests/QMAppProcessTest.h"
#include "platform/healthui/SMAppImageManager.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/UserDefaults.h"
#include "platform/health/SMHealthService.h"
#include "platform/healthui/SMListIcons.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/testing/ChildProcess.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/testing/Driver.h"

namespace raveru_rata_test {

using namespace platform;
using namespace viduva;
namespace ui = platform::ui;
using healthui::SMCalendarDateTransform;
using healthui::SMDisplayCategory;
using healthui::SMDisplayType;

namespace {

// Sample times in these tests are offsets back from this second, so a start of kNow - 3600 falls
// at 07:00 UTC on the same day and kNow - 20 * 86400 falls on 2026-12-26. The offsets therefore
// decide which recency section a sample lands in. The value is a double, so each use in a command
// or a fixture casts it to long to write whole seconds.
constexpr double kNow = 1'800'000'000;  // the runner's clock: 2027-01-15 08:00 UTC
const std::string kTool = HEALTH_TOOL_PATH;
// Returns what the command printed and checks nothing itself. Where a caller drops the result, a
// command that went wrong shows only in a later expectation, such as a wait that runs out.
std::string run(const std::string& command) { return platform::testing::commandOutput(command); }

// The identifier and the code are separate numbers: rows, favourites and breadcrumbs go by the
// identifier, while summaries are matched by the code. The sample type is made from the
// identifier, so fixtureType(902, "Bravo", 63) has the sample type "Fixture902" and takes the
// summary stored under 63.
SMDisplayType fixtureType(long id, std::string name, std::int64_t code, std::vector<std::string> keywords = {}) {
  SMDisplayType t;
  t.identifier = id;
  t.displayName = std::move(name);
  t.sampleType = "Fixture" + std::to_string(id);
  t.code = code;
  t.keywords = std::move(keywords);
  return t;
}

// Keeps the order and any repeated names, so comparing the result checks the sorting and shows
// when one of two types with the same name is lost.
std::vector<std::string> names(const std::vector<SMDisplayType>& types) {
  std::vector<std::string> out;
  for (const auto& t : types) out.push_back(t.displayName);
  return out;
}

// The expected pair is a byte offset and a byte length in the haystack as given, not in a folded
// copy. In "Café Crème" the é takes two bytes, so "Café" is five bytes long, the space is byte 5
// and "Crème" starts at byte 6. An empty needle gives no match rather than a match of length zero.
TEST(RaveruRataTextTest, MatchesIgnoreCaseAndMarksAndMapBackToTheTextAsGiven) {
  struct Case {
    const char *haystack, *needle;
    std::optional<std::pair<std::size_t, std::size_t>> expected;
  } cases[] = {
      {"Café Crème", "creme", std::make_pair<std::size_t, std::size_t>(6, 6)},  // "Crème" is six bytes
      {"Café Crème", "CAFE", std::make_pair<std::size_t, std::size_t>(0, 5)},
      {"Steps", "tep", std::make_pair<std::size_t, std::size_t>(1, 3)},
      {"Steps", "", std::nullopt},
      {"Steps", "stepsx", std::nullopt},
      {"\xff\xfeSteps", "steps", std::make_pair<std::size_t, std::size_t>(2, 5)},  // broken bytes stay in range
  };
  for (const auto& c : cases) EXPECT_EQ(QMFindIgnoringDiacritics(c.haystack, c.needle), c.expected) << c.haystack << "/" << c.needle;
  // Runs of spaces and tabs count as one separator, and blanks at either end give no empty word.
  // An empty word would matter to a search that wants every word of the query to match.
  EXPECT_EQ(QMSplitWords("  heart \t rate  "), (std::vector<std::string>{"heart", "rate"}));
  EXPECT_EQ(QMTrimWhitespace(" \t steps  "), "steps");
  EXPECT_FALSE(QMHasWord(" - . "));
  // A plain byte comparison would put "Brindo" first, because 'B' has a lower code than 'a'. The
  // second check wants exactly 0, so names that differ only in case count as equal.
  EXPECT_LT(QMLocalizedCaseInsensitiveCompare("arvelle", "Brindo"), 0);
  EXPECT_EQ(QMLocalizedCaseInsensitiveCompare("Steps", "steps"), 0);
}

// The "pulse" case shows the ranking at work: Heart Rate comes earlier in the list but has the
// word only as a keyword, so Pulse Oxygen, which has it in its name, moves ahead. "heart pulse"
// finds nothing because the words may not be split between the name and a keyword, while "pulse
// rate" finds Pulse Oxygen because one keyword holds both.
TEST(RaveruRataTextTest, SearchListsNameMatchesFirstAndNeedsEveryWordInOnePlace) {
  const std::vector<SMDisplayType> all{
      fixtureType(1, "Walking Pace", 1, {"gait"}),       fixtureType(2, "Steps", 2, {"walking", "pedometer"}),
      fixtureType(3, "Heart Rate", 3, {"pulse"}),        fixtureType(4, "Résumé Time", 4),
      fixtureType(5, "Pulse Oxygen", 5, {"pulse rate"}), fixtureType(6, "---", 6, {"steps"}),
  };
  using V = std::vector<std::string>;
  struct Case {
    const char* query;
    V expected;
  } cases[] = {
      {"walking", {"Walking Pace", "Steps"}},  // a name match ahead of an earlier keyword-only one
      {"  ", {}},
      {"zzz", {}},
      {"resume", {"Résumé Time"}},
      {"ART", {"Heart Rate"}},                 // anywhere in the name, not only at word starts
      {"pulse", {"Pulse Oxygen", "Heart Rate"}},
      {"heart pulse", {}},                     // one word in the name, the other in a keyword
      {"pulse rate", {"Pulse Oxygen"}},        // both words in one keyword
      {"steps", {"Steps", "---"}},             // a name without a word fails, its keyword still matches
  };
  for (const auto& c : cases) EXPECT_EQ(names(QMRaveruRataViewController::searchResults(c.query, all)), c.expected) << c.query;
  // The ranges come in the order of the query's words, not of their place in the name: "RATE"
  // gives offset 6 and length 4 first, then "hea" gives offset 0 and length 3. Code that draws
  // them can't rely on ascending offsets.
  EXPECT_EQ(QMRaveruRataViewController::highlightRanges("Heart Rate", "RATE hea"),
            (std::vector<std::pair<std::size_t, std::size_t>>{{6, 4}, {0, 3}}));
}

TEST(RaveruRataTextTest, TheTabListsTopLevelTilesAndOtherCategoriesSortedWithoutCharacteristics) {
  std::vector<long> tiles, others;
  for (const auto& c : QMRaveruRataViewController::prearrangedTopLevelCategories()) tiles.push_back(c.categoryID);
  for (const auto& c : QMRaveruRataViewController::sortedSecondaryCategories()) others.push_back(c.categoryID);
  // The order is compared as well as the set, so the tiles must stand in the very order in which
  // the identifiers are declared. The other categories are held to the alphabetical order of their
  // names instead.
  EXPECT_EQ(tiles, SMDisplayCategory::topLevelCategoryIdentifiers());
  EXPECT_EQ(names({}), std::vector<std::string>{});
  std::vector<std::string> otherNames;
  for (const auto& c : QMRaveruRataViewController::sortedSecondaryCategories()) otherNames.push_back(c.displayName);
  EXPECT_EQ(otherNames, (std::vector<std::string>{"Body Measurements", "Health Records", "Nutrition", "Reproductive Health", "Vitals"}));
  // The height is a function of the number of tiles and the width alone, so it can be asked for
  // before a cell exists: four tiles at a width of 375 points need 350 points.
  EXPECT_EQ(QMRaveruRataTopLevelCategoryTableViewCell::contentHeightWithCount(4, 375), 350);
  EXPECT_EQ(QMRaveruRataViewController::activitiesForLevelLocators({1, 2}, 1).size(), 2u);
}

// Adds to the process fixture what these tests share: a launch that waits for the favourites, a
// category page that stands outside the navigation, and short ways to write summaries and read
// sections. The bus and the service belong to the fixture and not to a driver, so a test can start
// the app a second time and find what the first run stored.
class RaveruRataTest : public QMAppProcessTest {
 protected:
  // Hides the base class's launch and adds one wait to it. The favourites load after the app is
  // up, and a mark made before that is merged with the stored ones later, so most tests begin only
  // when the state is Loaded. A test about early marks has to launch through the driver instead.
  // When the base launch gives no app, the null is passed on without waiting.
  std::shared_ptr<QMAppDelegate> launch(ui::testing::AppDriver& driver) {
    auto app = QMAppProcessTest::launch(driver);
    if (app) driver.runUntil([&] { return app->profile()->favoritesController().state() == QMFavoriteDisplayTypesController::Loaded; });
    return app;
  }
  // A page of fixture types whose table is loaded and laid out, so batches are checked.
  static std::shared_ptr<QMRaveruRataCategoryViewController> page(QMAppDelegate& app, std::vector<SMDisplayType> types,
                                                                  long categoryID = 2) {
    // The page gets a category made up here, so its types are just the ones handed in. The page
    // isn't pushed on a navigation controller, which means no appearance callbacks reach it: a
    // test that needs observers or running queries must call setupObservers or viewWillAppear
    // itself.
    SMDisplayCategory category{categoryID, "", "Fixture", false, 0};
    auto p = std::make_shared<QMRaveruRataCategoryViewController>(std::move(types), app.profile(), "Fixture", category);
    p->view()->setFrame({{0, 0}, {375, 3000}});
    // At 3000 points the table is tall enough for the few rows these tests give it to be laid out
    // at once. The layout must come before the first batch, because the table can only compare a
    // batch with row counts it has already read.
    p->tableView().setFrame({{0, 0}, {375, 3000}});
    p->tableView().layoutIfNeeded();
    return p;
  }
  // Builds the summaries a page is filtered by, keyed by code and with the code repeated in each
  // entry. A code that is left out stands for a type without data. If a code is given twice, the
  // later date replaces the earlier one.
  static std::map<std::int64_t, QMCategorySummary> at(std::initializer_list<std::pair<std::int64_t, double>> dates) {
    std::map<std::int64_t, QMCategorySummary> out;
    for (const auto& [code, date] : dates) out[code] = {code, date};
    return out;
  }
  static std::vector<std::string> unitNames(const QMRaveruRataCategoryViewController& p, long section) {
    return names(p.unitsInSection(section));
  }
  // The Sources tab's one source, opened with its stored data read.
  static void openTheOneSource(ui::testing::AppDriver& driver, std::shared_ptr<QMSourceStoredDataViewController>& stored) {
    // The ASSERT macros return from the function they stand in and need it to return void, so the
    // page comes back through a reference. A failure here ends only this helper, which is why
    // callers wrap it in ASSERT_NO_FATAL_FAILURE before they use the result.
    ASSERT_TRUE(driver.selectTab("Sources"));
    auto sources = QMSourcesViewController::current();
    // The pointer is tested inside the condition, so a tab without its controller ends as a failed
    // wait rather than a null dereference. The count of exactly one matters too, since the next
    // line opens the first source without choosing.
    ASSERT_TRUE(driver.runUntil([&] { return sources && sources->sourcesLoaded() && sources->sources().size() == 1; }, 30));
    ASSERT_TRUE(driver.tap("id:source-device-" + sources->sources()[0].source));
    driver.finishTransitions();
    stored = QMSourceStoredDataViewController::current();
    ASSERT_TRUE(driver.runUntil([&] { return stored && stored->queryReturned(); }, 30));
  }
};

TEST_F(RaveruRataTest, SummariesPlaceEachTypeInOneSectionByItsNewestSample) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto& cache = app->profile()->dateCache();
  // The four starts are taken from the app's own date cache, not computed here, so the test agrees
  // with the page about where each period begins, whatever the time zone.
  const double today = cache.startOfRollingDay(SMCalendarDateTransform::None);
  const double week = cache.startOfRollingWeek(SMCalendarDateTransform::None);
  const double month = cache.startOfRollingMonth(SMCalendarDateTransform::None);
  const double year = cache.startOfRollingYear(SMCalendarDateTransform::None);
  auto p = page(*app, {fixtureType(901, "Alpha", 11), fixtureType(902, "Bravo", 63), fixtureType(903, "Charlie", 13),
                       fixtureType(904, "Delta", 14), fixtureType(905, "Echo", 15), fixtureType(906, "Foxtrot", 16),
                       fixtureType(907, "Golf", 17)});
  // Before any summary every type has no recorded data, under a tall title.
  EXPECT_EQ(p->categoryDetailSectionTypes(), (std::vector<long>{QMCategoryDetailSectionInfo, QMCategoryDetailSectionNoRecordedData}));
  EXPECT_EQ(p->rowsForSection(QMCategoryDetailSectionNoRecordedData).front(), QMCategoryRowTallTitle);
  EXPECT_EQ(p->tableView().numberOfRowsInSection(0), 0);  // the info section of a page that is not top level
  // Dates placed right on a boundary show that each period includes its first instant, and year -
  // 1, one second before the year begins, falls to Older. Bravo has today's date but code 63, and
  // that code is kept out of Today and listed under This Week. Golf's code 17 is missing from the
  // map, so it stays without recorded data. The last argument asks for no animation.
  p->filterSummariesIntoSections(at({{11, today}, {13, week}, {14, month}, {15, year}, {16, year - 1}, {63, today}}), false);
  EXPECT_EQ(unitNames(*p, QMCategoryDetailSectionToday), (std::vector<std::string>{"Alpha"}));  // exactly at midnight
  EXPECT_EQ(unitNames(*p, QMCategoryDetailSectionThisWeek), (std::vector<std::string>{"Bravo", "Charlie"}));  // code 63
  EXPECT_EQ(unitNames(*p, QMCategoryDetailSectionThisMonth), (std::vector<std::string>{"Delta"}));
  EXPECT_EQ(unitNames(*p, QMCategoryDetailSectionThisYear), (std::vector<std::string>{"Echo"}));
  EXPECT_EQ(unitNames(*p, QMCategoryDetailSectionOlder), (std::vector<std::string>{"Foxtrot"}));
  EXPECT_EQ(unitNames(*p, QMCategoryDetailSectionNoRecordedData), (std::vector<std::string>{"Golf"}));
  // The first titled section is tall, the rest normal; the table maps both ways.
  EXPECT_EQ(p->rowsForSection(QMCategoryDetailSectionToday), (std::vector<long>{QMCategoryRowTallTitle, QMCategoryRowSummary}));
  EXPECT_EQ(p->rowsForSection(QMCategoryDetailSectionThisWeek).front(), QMCategoryRowTitle);
  // The number of sections is one more than the last valid index, so it is the smallest index that
  // must map to kQMNotFound. The next check covers the other direction, with a section the page
  // doesn't have because nothing is marked as a favourite.
  const long sections = static_cast<long>(p->categoryDetailSectionTypes().size());
  EXPECT_EQ(p->categoryDetailSectionForTableViewSection(sections), kQMNotFound);
  EXPECT_EQ(p->tableViewSectionForCategoryDetailSection(QMCategoryDetailSectionFavorites), kQMNotFound);
  // The scope depends on the section the row was tapped in: 2, the week, for a type with data
  // today, and 3 for a type without data. The function is static, so no page state plays a part.
  EXPECT_EQ(QMRaveruRataCategoryViewController::detailTimeScopeForCategorySection(QMCategoryDetailSectionNoRecordedData, fixtureType(1, "x", 1)), 3);
  EXPECT_EQ(QMRaveruRataCategoryViewController::detailTimeScopeForCategorySection(QMCategoryDetailSectionToday, fixtureType(1, "x", 1)), 2);
  // A breadcrumb naming no display type opens nothing.
  EXPECT_EQ(p->applyTransitionActivity(Dictionary{{kQMDisplayCategoryPushDataActivityKey, Value(std::int64_t{424242})}}), nullptr);
}

// The page must answer a new text size in two ways: cells already made change their fonts, and row
// heights asked for afterwards grow. Both are measured against values taken before the change.
TEST_F(RaveruRataTest, APagesRowsFollowANewTextSize) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto p = page(*app, {fixtureType(901, "Alpha", 11), fixtureType(902, "Bravo", 12)});
  // Registers the page for the notices it would otherwise miss, because this page is made directly
  // and doesn't appear on screen. It has to happen before the text size is changed below.
  p->setupObservers();
  auto& table = p->tableView();
  const long noData = p->tableViewSectionForCategoryDetailSection(QMCategoryDetailSectionNoRecordedData);
  ASSERT_NE(noData, kQMNotFound);
  // Row 0 of a section is its title and row 1 its first type, here Alpha. The cells are asked for
  // directly, so they aren't part of the table's visible rows, and the test has to tell them of
  // the trait change itself.
  auto title = std::dynamic_pointer_cast<QMRaveruRataCategoryTitleTableViewCell>(p->tableViewCellForRowAtIndexPath(table, {noData, 0}));
  auto name = std::dynamic_pointer_cast<QMRaveruRataCategoryNoDataTableViewCell>(p->tableViewCellForRowAtIndexPath(table, {noData, 1}));
  ASSERT_TRUE(title && name);
  const double titleHeight = *p->tableViewHeightForRowAtIndexPath(table, {noData, 0});
  // Sizes are copied as numbers, since the labels change in place and a kept reference would show
  // the new font on both sides of the comparison.
  const double titleSize = title->titleLabel().font().pointSize(), nameSize = name->textLabel()->font().pointSize();
  EXPECT_EQ(titleHeight, 60);  // the default size keeps the page's measures
  const ui::UITraitCollection before = title->traitCollection();

  // The text size belongs to the shared application object, so it reaches beyond this test. Only
  // EXPECT checks stand between here and the line that sets Large again, so a failed check doesn't
  // skip the reset.
  ui::UIApplication::sharedApplication().setPreferredContentSizeCategory(ui::UIContentSizeCategory::ExtraExtraExtraLarge);
  // Rows shown while it changes take the new fonts; the page's heights grow with them.
  title->traitCollectionDidChange(before);
  name->traitCollectionDidChange(before);
  EXPECT_GT(title->titleLabel().font().pointSize(), titleSize);
  EXPECT_EQ(title->titleLabel().font().weight(), ui::UIFontWeight::Bold);
  EXPECT_GT(name->textLabel()->font().pointSize(), nameSize);
  EXPECT_GT(*p->tableViewHeightForRowAtIndexPath(table, {noData, 0}), titleHeight);
  EXPECT_GT(title->preferredHeight(), 60);
  // Going back to Large restores the size and is a check as well: the height must return to
  // exactly its first value, so heights are worked out from the current size and don't only grow.
  ui::UIApplication::sharedApplication().setPreferredContentSizeCategory(ui::UIContentSizeCategory::Large);
  EXPECT_EQ(*p->tableViewHeightForRowAtIndexPath(table, {noData, 0}), titleHeight);
}

// Follows five types out of one section and into two others in a single batch. A table batch names
// deleted rows by their place before the change and inserted rows by their place after it, so an
// index taken from the wrong side shows up in the table's inconsistency count.
TEST_F(RaveruRataTest, AnAnimatedBatchNamesTheTableBeforeAndAfterAndTheCheckerTakesIt) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto& cache = app->profile()->dateCache();
  // One minute past the start keeps these dates clear of the boundary, which another test covers,
  // so this one depends only on which section is chosen.
  const double today = cache.startOfRollingDay(SMCalendarDateTransform::None) + 60;
  const double week = cache.startOfRollingWeek(SMCalendarDateTransform::None) + 60;
  // A code-100 type sorted by name among the others, and two types of one name.
  auto p = page(*app, {fixtureType(911, "Arvelle", 21), fixtureType(912, "Kessoly", 100), fixtureType(913, "Morvith", 23),
                       fixtureType(914, "Zandrel", 24), fixtureType(915, "Morvith", 25)});
  // An empty map with no animation sets the starting point: all five types sit in the section
  // without data, behind the info section. In that section code 100 gets no special place, and
  // Kessoly stands second by name.
  p->filterSummariesIntoSections(at({}), false);
  EXPECT_EQ(unitNames(*p, QMCategoryDetailSectionNoRecordedData),
            (std::vector<std::string>{"Arvelle", "Kessoly", "Morvith", "Morvith", "Zandrel"}));
  // Drops what the set-up recorded, so the updates read below come from the one animated call.
  p->tableView().clearRecordedUpdates();
  p->filterSummariesIntoSections(at({{21, today}, {100, today}, {23, week}, {25, week}, {24, today}}), true);
  EXPECT_EQ(p->tableView().inconsistencyCount(), 0u);
  EXPECT_EQ(p->animatedBatches(), 1u);
  // Deletions name the rows of the table before the batch, highest first, the code-100 type
  // (row 2) included; the whole old section goes.
  std::vector<ui::NSIndexPath> deleted, inserted;
  for (const auto& u : p->tableView().recordedUpdates()) {
    if (u.kind == ui::UITableView::Update::DeleteRows) deleted = u.indexPaths;
  }
  // The rows were recorded from the highest down, and sorting them lets the test compare the set
  // without depending on that order. The expected rows run from 1 to 5 because row 0 is the title,
  // which leaves with its section and isn't deleted as a row.
  std::sort(deleted.begin(), deleted.end());
  const long oldSection = 1;  // the info section stands first
  EXPECT_EQ(deleted, (std::vector<ui::NSIndexPath>{{oldSection, 1}, {oldSection, 2}, {oldSection, 3}, {oldSection, 4}, {oldSection, 5}}));
  // The code-100 type leads today; both types named Morvith have their row.
  EXPECT_EQ(unitNames(*p, QMCategoryDetailSectionToday), (std::vector<std::string>{"Kessoly", "Arvelle", "Zandrel"}));
  EXPECT_EQ(unitNames(*p, QMCategoryDetailSectionThisWeek), (std::vector<std::string>{"Morvith", "Morvith"}));
  EXPECT_TRUE(p->unitsInSection(QMCategoryDetailSectionNoRecordedData).empty());
  // A second batch with nothing moved changes no row.
  p->tableView().clearRecordedUpdates();
  // The same summaries again must give an empty list of updates, not a batch that deletes rows and
  // puts them back. Pages get summaries again whenever data arrives, so an unchanged answer has to
  // leave the table alone.
  p->filterSummariesIntoSections(at({{21, today}, {100, today}, {23, week}, {25, week}, {24, today}}), true);
  EXPECT_TRUE(p->tableView().recordedUpdates().empty());
  EXPECT_EQ(p->tableView().inconsistencyCount(), 0u);
}

// The hidden section is real to the page but has no rows in the table. A batch that treated its
// types like others would insert or delete rows the table doesn't count, so the test moves a type
// in and then out and looks for inconsistencies after each step.
TEST_F(RaveruRataTest, TheHiddenSectionComesAndGoesWithoutRowsInTheBatch) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  const double today = app->profile()->dateCache().startOfRollingDay(SMCalendarDateTransform::None) + 60;
  // Category 11 and code 5 together bring the hidden section about. The second type has an
  // ordinary code, so each batch also moves or keeps a visible row next to the hidden one.
  auto p = page(*app, {fixtureType(921, "Beat", 5), fixtureType(922, "Other", 31)}, 11);
  p->filterSummariesIntoSections(at({}), false);
  p->filterSummariesIntoSections(at({{5, today}, {31, today}}), true);
  EXPECT_EQ(p->tableView().inconsistencyCount(), 0u);
  EXPECT_EQ(unitNames(*p, QMCategoryDetailSectionHidden), (std::vector<std::string>{"Beat"}));
  const long hidden = p->tableViewSectionForCategoryDetailSection(QMCategoryDetailSectionHidden);
  ASSERT_NE(hidden, kQMNotFound);
  // The section lists Beat among its units while the table reports zero rows for it. Code that
  // turns units into index paths must leave this section out.
  EXPECT_EQ(p->tableView().numberOfRowsInSection(hidden), 0);
  // Favourited, it stays hidden; with no data it leaves, and the section with it.
  p->filterSummariesIntoSections(at({{5, kQMDistantPast}, {31, today}}), true);
  EXPECT_EQ(p->tableView().inconsistencyCount(), 0u);
  EXPECT_EQ(p->tableViewSectionForCategoryDetailSection(QMCategoryDetailSectionHidden), kQMNotFound);
  EXPECT_EQ(unitNames(*p, QMCategoryDetailSectionNoRecordedData), (std::vector<std::string>{"Beat"}));
}

TEST_F(RaveruRataTest, SearchFindsStepsAndTheActivityPageFollowsSamplesFromAnotherProcess) {
  // Stored before the app starts, so the page's first answer already has one type with data.
  // Twenty days back is outside the rolling week but inside the rolling month, hence the "This
  // Month" line expected further down.
  run(kTool + " add FlightsClimbed 3 count --start " + std::to_string(static_cast<long>(kNow - 20 * 86400)));
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(driver.selectTab("Health Data"));
  auto root = QMRaveruRataViewController::current();
  ASSERT_TRUE(root);
  // The return value counts the characters that were typed, so 4 proves the whole word reached the
  // field. Without that check a lost key press could still leave a query that finds Steps.
  EXPECT_EQ(driver.typeText("id:data-search", "step"), 4u);
  ASSERT_EQ(names(root->currentSearchResults()), (std::vector<std::string>{"Steps"}));
  auto* stepsRow = dynamic_cast<ui::UITableViewCell*>(driver.find("id:search-result-8"));
  ASSERT_TRUE(stepsRow);
  EXPECT_EQ(stepsRow->imageView()->image(), healthui::SMListIconImageNamed("SMListIconStepCount"));
  // The documents have no icon: the row that showed Steps' must not keep it.
  root->updateSearchResults("records");
  // Lets the table redraw its rows for the new query before one is looked up; the pointer to the
  // earlier row isn't used past this point, as rows are reused.
  driver.runUntilIdle();
  auto* documentsRow = dynamic_cast<ui::UITableViewCell*>(driver.find("id:search-result-87"));
  ASSERT_TRUE(documentsRow);
  EXPECT_FALSE(documentsRow->imageView()->image());
  // The Health Data icon again is no tab change: the search stays; Today ends it.
  ASSERT_TRUE(driver.selectTab("Health Data"));
  EXPECT_TRUE(root->isSearching());
  ASSERT_TRUE(driver.selectTab("Today"));
  EXPECT_FALSE(root->isSearching());
  ASSERT_TRUE(driver.selectTab("Health Data"));
  driver.runUntilIdle();
  for (long id : {1L, 3L, 10L}) {
    SCOPED_TRACE(id);
    auto* row = dynamic_cast<ui::UITableViewCell*>(driver.find("id:category-row-" + std::to_string(id)));
    ASSERT_TRUE(row);
    // The row must show the same image that the icon function returns for its category. The icon
    // itself is checked first, because two missing images would compare equal.
    auto icon = healthui::SMDisplayCategoryListIcon(*healthui::SMDisplayCategoryController::shared().categoryWithID(id));
    ASSERT_TRUE(icon);
    EXPECT_EQ(row->imageView()->image(), icon);
  }
  ASSERT_TRUE(driver.tap("id:category-tile-2"));
  driver.finishTransitions();
  auto activity = QMRaveruRataCategoryViewController::current();
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->title(), "Activity");
  // The way here is a breadcrumb the next launch replays.
  // (The chain ends with the page's own change, after the step that led to it.)
  const auto chain = app->profile()->userActivityManager().breadcrumbs();
  // This must be an ASSERT: with fewer than two entries, size() - 2 would wrap round to a huge
  // unsigned index on the next line.
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain[chain.size() - 2], Value(Dictionary{{kQMHealthPushCategoryActivityKey, Value(std::int64_t{2})}}));
  EXPECT_EQ(chain.back(), Value(Dictionary{}));
  // Sections with no types are left out of these lines, so only two remain: Flights Climbed, with
  // its value, and the types without data, sorted by name and joined with semicolons.
  const std::vector<std::string> before{"This Month: Flights Climbed 3 floors", "No Recorded Data: Active Energy; Stand Hours; Steps; Workouts"};
  // The page shows all types as having no data until its summaries arrive, so the test waits for
  // the full text rather than comparing once. On a timeout the first line is printed as a hint.
  EXPECT_TRUE(driver.runUntil([&] { return activity->sectionLines() == before; }, 30)) << activity->sectionLines().front();
  // A second process writes 1,200 steps dated 07:00 UTC today. The app learns of them only through
  // its running queries, which should move Steps from the last section to Today in exactly one
  // animated batch.
  run(kTool + " add StepCount 1200 count --start " + std::to_string(static_cast<long>(kNow - 3600)));
  ASSERT_TRUE(driver.runUntil([&] { return !activity->unitsInSection(QMCategoryDetailSectionToday).empty(); }, 30));
  EXPECT_EQ(activity->animatedBatches(), 1u);
  EXPECT_EQ(activity->tableView().inconsistencyCount(), 0u);
  // A wait of its own, because the type can reach Today before the text with its current value is
  // ready.
  ASSERT_TRUE(driver.runUntil([&] { return activity->sectionLines().front() == "Today: Steps 1,200 steps"; }, 30))
      << activity->sectionLines().front();
  // A row of a recency section opens its detail at the week.
  ASSERT_TRUE(driver.tap("id:category-row-8"));
  driver.finishTransitions();
  EXPECT_EQ(app->profile()->selectedTimeScopeController().selectedTimeScope(), 2);
  ASSERT_TRUE(QMDisplayTypeDetailStandIn::current());
  // An unknown category in a breadcrumb opens nothing.
  EXPECT_EQ(root->applyTransitionActivity(Dictionary{{kQMHealthPushCategoryActivityKey, Value(std::int64_t{999})}}), nullptr);
}

TEST_F(RaveruRataTest, AnActivitySummaryTypeShowsItsDaysRingsInItsRecencySectionAndFollowsNewData) {
  // The goal starts 30 days back, so it already holds on the day whose energy is added next. Both
  // are stored before the launch, and so are there for the first activity summary.
  run(kTool + " goal 400 --start " + std::to_string(static_cast<long>(kNow - 30 * 86400)));
  run(kTool + " add ActiveEnergyBurned 250 kcal --start " + std::to_string(static_cast<long>(kNow - 3600)));
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(app);
  // Only the sample type turns this fixture into rings: "ActivitySummary" replaces the
  // "Fixture900" that the helper made up. The second type keeps its made-up name and has no data,
  // so it stays out of the Today section.
  auto rings = fixtureType(900, "Activity Rings", 9000);
  rings.sampleType = "ActivitySummary";
  auto p = page(*app, {rings, fixtureType(901, "Fixture Energy", 9001)});
  // The page isn't on a navigation controller, so its appearance is played by hand; the wait below
  // depends on the activity query this sets going.
  p->viewWillAppear(false);
  ASSERT_TRUE(driver.runUntil([&] { return p->activitySummaryAnswers() >= 1; }, 30));
  ASSERT_TRUE(p->activitySummary());
  EXPECT_EQ(p->activitySummary()->activeEnergy, 250);
  // Placed by the day of the newest activity data before the summary answers, and drawn as
  // rings, not as a current value.
  EXPECT_EQ(unitNames(*p, QMCategoryDetailSectionToday), std::vector<std::string>{"Activity Rings"});
  EXPECT_EQ(p->rowsForSection(QMCategoryDetailSectionToday), (std::vector<long>{QMCategoryRowTallTitle, QMCategoryRowActivityRing}));
  // Looks the cell up afresh on each call, since new data may reload the row or move its section.
  // Row 1 is the first row after the title. The cast gives null when the row is drawn as an
  // ordinary value, so the ASSERTs on it also check the kind of cell.
  auto ringsCell = [&]() -> QMActivityTodayWidgetTableViewCell* {
    p->tableView().layoutIfNeeded();
    const long section = p->tableViewSectionForCategoryDetailSection(QMCategoryDetailSectionToday);
    auto cell = p->tableView().cellForRowAtIndexPath(ui::NSIndexPath::indexPathForRow(1, section));
    return dynamic_cast<QMActivityTodayWidgetTableViewCell*>(cell.get());
  };
  ASSERT_TRUE(ringsCell());
  EXPECT_NE(ringsCell()->summaryText().find("250"), std::string::npos) << ringsCell()->summaryText();
  // Energy from another process: the running query answers again and the rings follow.
  run(kTool + " add ActiveEnergyBurned 100 kcal --start " + std::to_string(static_cast<long>(kNow - 1800)));
  // The new 100 kcal is added to the 250 of the same day, so the running query should report 350.
  // The null test in the condition covers a moment in which the page holds no summary.
  ASSERT_TRUE(driver.runUntil([&] { return p->activitySummary() && p->activitySummary()->activeEnergy == 350; }, 30));
  ASSERT_TRUE(ringsCell());
  EXPECT_NE(ringsCell()->summaryText().find("350"), std::string::npos) << ringsCell()->summaryText();
  EXPECT_EQ(p->tableView().inconsistencyCount(), 0u);
}

// Counts the callbacks of the favourites controller, with success and failure of a write kept
// apart. That lets a test tell "changed in memory", which is updates, from "stored", which is
// persisted, and see that a refused write raises only failedWrites.
class Recorder : public QMFavoriteDisplayTypesControllerObserver {
 public:
  int ready = 0, updates = 0, persisted = 0, failedWrites = 0;
  void favoriteDisplayTypesControllerReady(QMFavoriteDisplayTypesController&) override { ++ready; }
  void favoriteDisplayTypesControllerDidUpdate(QMFavoriteDisplayTypesController&) override { ++updates; }
  void favoriteDisplayTypesControllerDidSuccessfullyPersist(QMFavoriteDisplayTypesController&) override { ++persisted; }
  void favoriteDisplayTypesControllerDidFailToPersist(QMFavoriteDisplayTypesController&, const Error&) override { ++failedWrites; }
};

TEST_F(RaveruRataTest, FavouritesSurviveARelaunchAndMarksBeforeTheLoadAreKept) {
  {
    // The braces end the first driver, and the first run of the app with it, before the second
    // starts. Whatever the second run knows of the favourites must therefore come from the
    // service.
    ui::testing::AppDriver driver;
    auto app = launch(driver);
    auto& favorites = app->profile()->favoritesController();
    auto recorder = std::make_shared<Recorder>();
    favorites.addObserver(recorder);
    // Adding the same observer again must not double its callbacks, and the single update counted
    // after the first mark shows it. That count is read without running the driver in between, so
    // the update is told during the call, while the result of the write comes later.
    favorites.addObserver(recorder);
    favorites.setIsFavorited(true, {8});
    EXPECT_EQ(recorder->updates, 1);
    ASSERT_TRUE(driver.runUntil([&] { return recorder->persisted == 1; }, 30));
    std::optional<Value> stored;
    // Reads through a separate defaults object, so the answer is what the store holds and not the
    // controller's memory. The stored form is a dictionary that repeats the key and holds the list
    // of identifiers, here just 8 for Steps.
    QMUserDefaults(app->profile()->healthStore()).valueForKey("FavoriteDataUnits", [&](Value v, std::optional<Error>) { stored = v; });
    ASSERT_TRUE(driver.runUntil([&] { return stored.has_value(); }, 30));
    EXPECT_EQ(*stored, Value(Dictionary{{"FavoriteDataUnits", Value(Array{Value(std::int64_t{8})})}}));
    // The favourite leads the activity page.
    ASSERT_TRUE(driver.selectTab("Health Data"));
    ASSERT_TRUE(driver.tap("id:category-tile-2"));
    driver.finishTransitions();
    auto activity = QMRaveruRataCategoryViewController::current();
    ASSERT_TRUE(driver.runUntil([&] { return !activity->unitsInSection(QMCategoryDetailSectionFavorites).empty(); }, 30));
    EXPECT_EQ(unitNames(*activity, QMCategoryDetailSectionFavorites), (std::vector<std::string>{"Steps"}));
    // A write the store refuses is told, not taken as stored.
    setServiceSetting("DefaultValueError", Value("the store is full"));
    // Type 6 is marked while the store refuses writes, so it is in the memory of this run only.
    // The second run bears that out: its favourites are 8 and 22, without 6.
    favorites.setIsFavorited(true, {6});
    ASSERT_TRUE(driver.runUntil([&] { return recorder->failedWrites == 1; }, 30));
    EXPECT_EQ(recorder->persisted, 1);
    setServiceSetting("DefaultValueError", Value(""));
  }
  {
    ui::testing::AppDriver driver;
    // Goes past the fixture's launch on purpose, because that one returns only when the favourites
    // are loaded, and the mark below has to come before.
    driver.launch(kQMAppDelegateClass, kQMAppDelegateClass);
    auto app = QMAppDelegate::shared();
    // Marked before the stored favourites arrive: kept, and stored on top of them.
    app->profile()->favoritesController().setIsFavorited(true, {22});
    ASSERT_TRUE(driver.runUntil([&] { return app->profile()->favoritesController().state() == QMFavoriteDisplayTypesController::Loaded; }));
    // The stored 8 comes first and the early mark 22 after it. If the load simply replaced the
    // list, 22 would be lost; if the early mark were stored alone, 8 would be.
    EXPECT_EQ(app->profile()->favoritesController().favorites(), (std::vector<long>{8, 22}));
    // The detail's switch shows the mark and takes it away.
    ASSERT_TRUE(driver.selectTab("Health Data"));
    ASSERT_TRUE(driver.tap("id:category-tile-2"));
    driver.finishTransitions();
    ASSERT_TRUE(driver.tap("id:category-row-8"));
    driver.finishTransitions();
    ASSERT_TRUE(QMDisplayTypeDetailStandIn::current());
    // The switch lies below the first screenful, so the page is scrolled before it is looked up
    // and tapped.
    ASSERT_TRUE(driver.scroll("id:show-all-data", 600));
    auto* toggle = dynamic_cast<ui::UISwitch*>(driver.find("id:favorite-switch"));
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isOn());
    ASSERT_TRUE(driver.tap("id:favorite-switch"));
    EXPECT_EQ(app->profile()->favoritesController().favorites(), (std::vector<long>{22}));
  }
}

TEST_F(RaveruRataTest, AStoredFavouritesValueThatIsNotAListIsSkippedAndTheAppServesOn) {
  {
    ui::testing::AppDriver driver;
    auto app = launch(driver);
    // An empty optional means no answer yet, false an error and true a write that succeeded. The
    // test must know that the odd value was really stored, or the second launch would only prove
    // that an empty store loads.
    std::optional<bool> done;
    QMUserDefaults defaults(app->profile()->healthStore());
    defaults.setValue(Value(Dictionary{{"FavoriteDataUnits", Value("not a list")}}), "FavoriteDataUnits",
                      [&](std::optional<Error> e) { done = !e; });
    ASSERT_TRUE(driver.runUntil([&] { return done.has_value(); }, 30));
    ASSERT_TRUE(*done);
  }
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  // The state must still become Loaded, with an empty list. If a value of the wrong shape stopped
  // the load, anything that waits for that state, like the launch helper here, would wait until
  // its time ran out.
  EXPECT_EQ(app->profile()->favoritesController().state(), QMFavoriteDisplayTypesController::Loaded);
  EXPECT_TRUE(app->profile()->favoritesController().favorites().empty());
  ASSERT_TRUE(driver.selectTab("Health Data"));
  EXPECT_TRUE(driver.tap("id:category-tile-5"));
}

TEST(SourcesModelTest, StatusesAndStoredDataGroupByCategory) {
  // Packs each of the four combinations into one status and takes it apart again, so both
  // directions must agree. The numbers checked below are the ones the command-line tool prints:
  // 101 for both permissions and 104 for neither.
  for (bool share : {false, true})
    for (bool read : {false, true}) {
      const std::int64_t status = QMAuthorizationStatus(share, read);
      EXPECT_EQ(QMAuthorizationStatusShares(status), share);
      EXPECT_EQ(QMAuthorizationStatusReads(status), read);
    }
  EXPECT_EQ(QMAuthorizationStatus(true, true), 101);
  EXPECT_EQ(QMAuthorizationStatus(false, false), 104);
  // Systolic and diastolic readings share one Blood Pressure row, and its count stays 2 rather
  // than becoming 4, as each measurement has one of both. Types that no category here takes are
  // gathered under "Other Data", with names drawn from their identifiers, so "UnheardOfKind" reads
  // "Unheard Of Kind".
  const auto categories = QMSourceStoredDataViewController::categoriesForTypes(
      {{"StepCount", 3}, {"BloodPressureSystolic", 2}, {"BloodPressureDiastolic", 2}, {"HeartRate", 5}, {"Unheard", 1},
       {"BodyTemperature", 2}, {"ActivityMoveGoal", 1}, {"UnheardOfKind", 4}});
  std::vector<std::string> lines;
  for (const auto& c : categories) {
    std::string line = c.name + ":";
    for (const auto& [name, count] : c.rows) line += " " + name + "=" + std::to_string(count);
    lines.push_back(line);
  }
  // The types no category holds go by their names too, never by their identifiers.
  EXPECT_EQ(lines, (std::vector<std::string>{"Activity: Steps=3", "Heart: Heart Rate=5 Blood Pressure=2",
                                             "Other Data: Move Goal=1 Body Temperature=2 Unheard=1 Unheard Of Kind=4"}));
  // Sources in the order of the names they show.
  const auto merged = QMStoredSourcesFromRecords({{"com.example.bravo", "", {{"StepCount", 1}}},
                                                  {"com.example.Alpha", "wrist", {{"HeartRate", 2}}},
                                                  {"com.example.bravo", "phone", {{"StepCount", 4}}}});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].source, "com.example.Alpha");
  EXPECT_EQ(merged[0].name(), "Alpha");
  EXPECT_EQ(merged[1].name(), "Bravo");
  // A writer the app catalogue does not name: the words of its identifier's last part.
  const std::pair<const char*, const char*> named[] = {{"com.orvek.health-tool", "Health Tool"},
                                                      {"com.example.health-requester", "Health Requester"},
                                                      {"com.orvek.Pacewise", "Pacewise"},
                                                      {"com.example.stepCounter_two", "Step Counter Two"},
                                                      {"", "Unknown Source"}};
  for (const auto& [identifier, name] : named) EXPECT_EQ(platform::health::SMSourceDisplayName(identifier), name) << identifier;
  EXPECT_EQ(merged[1].samplesByType.at("StepCount"), 5);
  EXPECT_EQ(merged[1].devices, (std::vector<std::string>{"phone"}));
}

// An opaque square of one colour, `points` wide at scale 1.
std::shared_ptr<ui::UIImage> square(int points, double red = 0, double green = 0, double blue = 0) {
  // Cairo objects are counted by reference. The context is destroyed once the paint is done, and
  // this function gives up its own reference to the surface after the image is made, so the image
  // must hold one itself to outlive the call. Setting the source without alpha makes every pixel
  // opaque.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, points, points);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, red, green, blue);
  cairo_paint(cr);
  cairo_destroy(cr);
  auto image = std::make_shared<ui::UIImage>(surface, 1);
  cairo_surface_destroy(surface);
  return image;
}

bool isColor(const ui::UIColor& pixel, const ui::UIColor& want) {
  // The tolerance of 0.02 is about five steps of an 8-bit channel, enough for rounding and too
  // small to confuse the colours compared here. The pixel must be nearly opaque whatever alpha the
  // wanted colour has, so a see-through pixel fails even when its colour fits.
  return std::abs(pixel.red - want.red) < 0.02 && std::abs(pixel.green - want.green) < 0.02 &&
         std::abs(pixel.blue - want.blue) < 0.02 && pixel.alpha > 0.98;
}

// The image is 40 by 20, so the disc has its centre at (20, 10) and a radius of 40 / 4 = 10. The
// points to the right lie 9 and 11 from the centre, one on each side of the edge; (20, 1.5) lies
// 8.5 above it and (8, 10) lies 12 to the left.
TEST(SourceIconsTest, ThePlaceholderIsWhiteWithASharingBlueDiscOfAQuarterOfItsWidthAsRadius) {
  auto image = QMFallbackImage(40, 20);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size().width, 40);
  EXPECT_EQ(image->size().height, 20);
  const double s = image->scale();
  // Positions are given in points, while pixelAt takes pixels, so they are multiplied by the
  // scale; without that the test would hold only for images at scale 1.
  auto at = [&](double x, double y) { return image->pixelAt(static_cast<int>(x * s), static_cast<int>(y * s)); };
  EXPECT_TRUE(isColor(at(20, 10), QMSharingBlueColor()));
  EXPECT_TRUE(isColor(at(20 + 9, 10), QMSharingBlueColor())) << "radius 10";
  EXPECT_TRUE(isColor(at(20 + 11, 10), ui::UIColor::whiteColor()));
  EXPECT_TRUE(isColor(at(20, 1.5), QMSharingBlueColor()));
  EXPECT_TRUE(isColor(at(8, 10), ui::UIColor::whiteColor()));
  EXPECT_TRUE(isColor(at(0, 0), ui::UIColor::whiteColor()));
}

TEST(SourceIconsTest, EachKindOfSourceGetsItsPictureAndThePlaceholderStandsInForAMissingOne) {
  namespace fs = std::filesystem;
  // The process number in the name keeps two runs on one machine from writing into, or deleting,
  // each other's pictures.
  const fs::path pictures = fs::temp_directory_path() / ("viduva-source-icons-" + std::to_string(::getpid()));
  fs::create_directories(pictures);
  // Told apart by their widths: the tint gives every picture the same colour.
  ASSERT_TRUE(square(10)->writePNG(pictures / "Y31.png"));
  ASSERT_TRUE(square(12)->writePNG(pictures / "Handra.png"));
  ASSERT_TRUE(square(14)->writePNG(pictures / "watch.png"));
  // The resource path is shared by the whole process. It is set back before the directory is
  // removed, so later lookups don't point at pictures that are gone.
  ui::UIImage::setMainBundleResourcePath(pictures);
  auto preferred = [](std::string productType, bool wrist = false) {
    QMSourceDescription d{"com.example.own"};
    d.isApplication = false;
    d.isPreferredSource = true;
    d.isWristDevice = wrist;
    d.productType = std::move(productType);
    return d;
  };
  // Neither the gym equipment nor the accessory finds a picture, because none for sharing was
  // written to the directory. Both fall back to the placeholder, which is 29 points wide, a width
  // none of the written squares has.
  QMSourceDescription gym{"com.example.rower"};
  gym.isApplication = false;
  gym.isConnectedGym = true;
  QMSourceDescription accessory{"com.example.scale"};
  accessory.isApplication = false;
  const struct {
    const char* name;
    std::optional<QMSourceDescription> source;
    double width;  // 0: no icon
  } cases[] = {
      {"no source", std::nullopt, 0},
      {"a listed phone", preferred("Handra10,6"), 10},
      {"a listed wrist device", preferred("Tunvo6,3"), 14},
      {"a phone the table lacks", preferred("Handra99,1"), 12},
      {"a wrist device the table lacks", preferred("Tunvo99,1", true), 14},
      {"gym equipment", gym, 29},
      {"another device, no sharing picture", accessory, 29},
      {"an app that is not installed", QMSourceDescription{"com.example.absent"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto icon = QMIconForSource(c.source);
    if (c.width == 0) {
      EXPECT_FALSE(icon);
      continue;
    }
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size().width, c.width);
    // The squares were drawn black, so a blue centre proves the tint was applied. The placeholder
    // passes as well, since its disc covers the centre.
    EXPECT_TRUE(isColor(icon->pixelAt(icon->pixelWidth() / 2, icon->pixelHeight() / 2), QMSharingBlueColor()));
  }
  EXPECT_EQ(QMTintedIconNamed(std::nullopt), QMTintedIconNamed("no-such-picture"));
  ui::UIImage::setMainBundleResourcePath({});
  fs::remove_all(pictures);
}

// Pictures looked up before the app's bundle has them, or in another bundle, are not the
// ones a later bundle gets: the rows show the pictures of the bundle the app runs with.
TEST(SourceIconsTest, TheDevicePicturesFollowTheBundleTheAppIsPointedAt) {
  namespace fs = std::filesystem;
  const fs::path top = fs::temp_directory_path() / ("viduva-source-bundles-" + std::to_string(::getpid()));
  const fs::path empty = top / "empty", first = top / "first", second = top / "second";
  for (const auto& dir : {empty, first, second}) fs::create_directories(dir);
  ASSERT_TRUE(square(14)->writePNG(first / "watch.png"));
  ASSERT_TRUE(square(12)->writePNG(first / "Handra.png"));
  ASSERT_TRUE(square(16)->writePNG(second / "watch.png"));
  ASSERT_TRUE(square(18)->writePNG(second / "Handra.png"));
  QMSourceDescription wrist{"com.example.own-wrist"};
  wrist.isApplication = false;
  wrist.isPreferredSource = true;
  wrist.isWristDevice = true;
  wrist.productType = "Tunvo6,3";
  // Copied from the wrist device, so the two differ only in the flag and the product type. The
  // phone's type is one the table lacks and leads to Handra.png; the wrist device's leads to
  // watch.png.
  QMSourceDescription phone = wrist;
  phone.isWristDevice = false;
  phone.productType = "Handra99,1";
  const struct {
    const fs::path* bundle;
    double wristWidth;
    double phoneWidth;
  } steps[] = {{&empty, 29, 29}, {&first, 14, 12}, {&second, 16, 18}, {&first, 14, 12}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.bundle->filename().string());
    ui::UIImage::setMainBundleResourcePath(*step.bundle);
    auto wristIcon = QMIconForSource(wrist);
    auto phoneIcon = QMIconForSource(phone);
    ASSERT_TRUE(wristIcon);
    ASSERT_TRUE(phoneIcon);
    EXPECT_EQ(wristIcon->size().width, step.wristWidth);
    EXPECT_EQ(phoneIcon->size().width, step.phoneWidth);
    EXPECT_EQ(QMTintedIconNamed(std::nullopt)->size().width, 29);
  }
  ui::UIImage::setMainBundleResourcePath({});
  fs::remove_all(top);
}

// Runs through the whole Sources tab in one launch: app icon, device icon, permission switches and
// deletion. Its parts build on each other, as the permissions and samples written before the
// launch are what the switches change and what the deletion removes at the end.
TEST_F(RaveruRataTest, SourcesListAppsAndSourcesSwitchesWriteStatusesAndDeleteAllEmptiesASource) {
  run(kTool + " add StepCount 640 count --start " + std::to_string(static_cast<long>(kNow - 7200)));
  run(kTool + " add HeartRate 61 count/min --start " + std::to_string(static_cast<long>(kNow - 7200)));
  run(kTool + " authorize com.example.trailmix StepCount both");
  run(kTool + " authorize com.example.trailmix HeartRate read");
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  // The app is installed with its icon, which its row shows; the source of the tool's
  // samples is no app and gets the sharing-device icon.
  {
    // Not installed yet: no icon, and the miss is not kept.
    EXPECT_FALSE(QMIconForSource(QMSourceDescription{"com.example.trailmix"}));
    std::optional<platform::Error> missed;
    bool answered = false;
    // The callback writes to local variables by reference, so the scope must not end before it has
    // run; the wait below sees to that. The flag must still be false right after the call, which
    // shows that callers don't have to expect their callback before the call returns.
    platform::healthui::SMAppImageManager::sharedImageManager().loadAppIconForIdentifier(
        "com.example.trailmix", [&](std::shared_ptr<ui::UIImage> icon, std::optional<platform::Error> error) {
          answered = true;
          EXPECT_FALSE(icon);
          missed = error;
        });
    EXPECT_FALSE(answered) << "the answer comes after the call returns";
    ASSERT_TRUE(driver.runUntil([&] { return answered; }, 10));
    EXPECT_TRUE(missed);
    const auto bundle = driver.deviceRoot() / "tmp/Trailmix.app";
    std::filesystem::create_directories(bundle);
    // The stream is a temporary, so it is flushed and closed at the end of this statement. The
    // property list must be complete on disk before the bundle is registered.
    std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                                            "<string>com.example.trailmix</string></dict></plist>";
    // A reddish square unlike the blue of the tinted icons, so its centre pixel can tell later
    // whose picture the row shows.
    ASSERT_TRUE(square(58, 0.9, 0.2, 0.1)->writePNG(bundle / "Icon-0.png"));
    auto registered = appcatalog::LSApplicationCatalog::registerBundle(bundle);
    ASSERT_TRUE(registered.ok()) << registered.error().description();
  }
  ASSERT_TRUE(driver.selectTab("Sources"));
  auto sources = QMSourcesViewController::current();
  ASSERT_TRUE(sources);
  ASSERT_TRUE(driver.runUntil([&] { return sources->appsLoaded() && sources->sourcesLoaded(); }, 30));
  EXPECT_EQ(sources->apps(), (std::vector<std::string>{"com.example.trailmix"}));
  ASSERT_EQ(sources->sources().size(), 1u);
  // A copy and not a reference, because the tab may build its list again while the identifier is
  // still needed for lookups further down.
  const std::string writer = sources->sources()[0].source;
  driver.runUntilIdle();
  {
    // The icon comes from the image manager after the row is shown.
    const auto appRow = [&] { return dynamic_cast<ui::UITableViewCell*>(driver.find("id:source-app-com.example.trailmix")); };
    const auto generic = QMUninstalledAppSourcesViewController::uninistalledAppImage();
    // The row first shows the generic app icon and swaps it when the load answers, so the test
    // waits for a different image. The row is looked up on every try, since a reload can put
    // another cell in its place.
    ASSERT_TRUE(driver.runUntil([&] { return appRow() && appRow()->imageView()->image() != generic; }, 10));
    auto icon = appRow()->imageView()->image();
    EXPECT_TRUE(isColor(icon->pixelAt(icon->pixelWidth() / 2, icon->pixelHeight() / 2), ui::UIColor::colorWithRGBA(0.9, 0.2, 0.1)));
    auto* deviceRow = dynamic_cast<ui::UITableViewCell*>(driver.find("id:source-device-" + writer));
    ASSERT_TRUE(deviceRow);
    EXPECT_EQ(deviceRow->imageView()->image(), QMIconForBluetooth());
  }

  // The app's switches write its statuses; a fresh connection reads them back.
  ASSERT_TRUE(driver.tap("id:source-app-com.example.trailmix"));
  driver.finishTransitions();
  auto access = QMAuthorizationSettingsViewController::current();
  ASSERT_TRUE(access);
  ASSERT_TRUE(driver.runUntil([&] { return access->loaded(); }, 30));
  EXPECT_EQ(access->sectionLines(), (std::vector<std::string>{"ALLOW TO WRITE: Heart Rate off; Steps on",
                                                              "ALLOW TO READ: Heart Rate on; Steps on"}));
  // Steps started with both permissions, so turning off sharing leaves reading alone, status 103.
  // Heart Rate had only reading, so turning that off leaves nothing, status 104. Both numbers are
  // read back by a separate process once no write is pending.
  ASSERT_TRUE(driver.tap("id:share-StepCount"));
  ASSERT_TRUE(driver.tap("id:read-HeartRate"));
  ASSERT_TRUE(driver.runUntil([&] { return access->pendingWrites() == 0; }, 30));
  EXPECT_NE(run(kTool + " authorizations StepCount").find("com.example.trailmix 103"), std::string::npos);
  EXPECT_NE(run(kTool + " authorizations HeartRate").find("com.example.trailmix 104"), std::string::npos);
  // A write the store refuses puts the switch back.
  setServiceSetting("AuthorizationError", Value("the store is locked"));
  // The refused change must not stay in the page's state: with no write pending, the status is 103
  // as before and matches what the store still holds.
  access->setSwitch("StepCount", true, true);
  ASSERT_TRUE(driver.runUntil([&] { return access->pendingWrites() == 0; }, 30));
  EXPECT_EQ(access->statuses().at("StepCount"), 103);
  setServiceSetting("AuthorizationError", Value(""));

  // The source's stored data by category; a refused deletion is shown and keeps the data;
  // then "Delete All" empties it.
  ASSERT_TRUE(driver.tapBack());
  driver.finishTransitions();
  ASSERT_TRUE(driver.tap("id:source-device-" + writer));
  driver.finishTransitions();
  auto stored = QMSourceStoredDataViewController::current();
  ASSERT_TRUE(stored);
  ASSERT_TRUE(driver.runUntil([&] { return stored->queryReturned(); }, 30));
  EXPECT_EQ(stored->sectionLines(), (std::vector<std::string>{"Activity: Steps (1)", "Heart: Heart Rate (1)"}));
  setServiceSetting("DeleteOfTypesError", Value("the disk is busy"));
  ASSERT_TRUE(driver.tap("id:delete-all-data"));
  ASSERT_TRUE(driver.pickAlertAction("Delete"));
  driver.finishTransitions();
  // Waits for the error and for the end of the deletion together, so the alert is looked up only
  // when the page has finished with the attempt.
  ASSERT_TRUE(driver.runUntil([&] { return stored->lastDeleteError().has_value() && !stored->deleting(); }, 30));
  EXPECT_TRUE(driver.find("The data could not be deleted"));
  ASSERT_TRUE(driver.pickAlertAction("OK"));
  driver.finishTransitions();
  setServiceSetting("DeleteOfTypesError", Value(""));
  EXPECT_EQ(stored->sectionLines().size(), 2u);
  ASSERT_TRUE(driver.tap("id:delete-all-data"));
  ASSERT_TRUE(driver.pickAlertAction("Delete"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return stored->sectionLines() == std::vector<std::string>{"No Data Found"}; }, 30));
  // The page's own text isn't enough proof, so another process lists the type and must find
  // nothing in the store.
  EXPECT_EQ(run(kTool + " list StepCount"), "");
}

// A source with a page of data more than the screen holds: the user scrolls down to Delete
// All, and what the page shows after it is its "No Data Found" row, not the empty space
// past the end of a list that has shrunk.
TEST_F(RaveruRataTest, DeleteAllFromTheEndOfALongListShowsTheEmptiedPage) {
  const std::filesystem::path fixture = std::filesystem::path(bus_.deviceRoot()) / "many.json";
  std::ofstream out(fixture);
  out << "{\"samples\": [";
  // Ten types with one sample each, spread over several categories so that the list gets many rows
  // and headings. The text form of the values lets them go into the JSON as they stand.
  const char* types[][3] = {{"StepCount", "count", "400"}, {"ActiveEnergyBurned", "kcal", "30"}, {"FlightsClimbed", "count", "2"},
                            {"HeartRate", "count/min", "64"}, {"BodyMass", "kg", "71"}, {"Height", "m", "1.74"},
                            {"OxygenSaturation", "%", "0.98"}, {"RespiratoryRate", "count/min", "15"},
                            {"BodyTemperature", "degC", "36.7"}, {"DistanceWalkingRunning", "m", "800"}};
  for (std::size_t i = 0; i < std::size(types); ++i)
    out << (i ? ", " : "") << "{\"type\": \"" << types[i][0] << "\", \"unit\": \"" << types[i][1] << "\", \"value\": " << types[i][2]
        << ", \"start\": " << static_cast<long>(kNow - 7200) << "}";
  out << "]}";
  // This stream is a named variable and would otherwise stay open to the end of the test, with
  // part of the text perhaps still in its buffer when the tool reads the file.
  out.close();
  ASSERT_NE(run(kTool + " load " + fixture.string()).find("stored"), std::string::npos);
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  std::shared_ptr<QMSourceStoredDataViewController> stored;
  ASSERT_NO_FATAL_FAILURE(openTheOneSource(driver, stored));
  auto& table = stored->tableView();
  table.layoutIfNeeded();
  // Guards the test's own premise: if the list fitted on the screen there would be nothing to
  // scroll, and the checks after the deletion would pass without testing anything.
  ASSERT_GT(table.contentSize().height, table.bounds().height()) << "the fixture fills more than a screen";
  // A swipe up that carries the list to its end.
  table.dragBy(0, table.contentSize().height);
  driver.runUntilIdle();
  ASSERT_GT(table.contentOffset().y, 0);
  ASSERT_TRUE(driver.tap("id:delete-all-data"));
  ASSERT_TRUE(driver.pickAlertAction("Delete"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return stored->sectionLines() == std::vector<std::string>{"No Data Found"} && !stored->deleting(); }, 30));
  table.layoutIfNeeded();
  // When the rows go, the content gets shorter, and an offset kept from the long list would lie
  // past the new end. It must be pulled back to at most the new maximum.
  EXPECT_LE(table.contentOffset().y, table.maximumContentOffset().y);
  auto* empty = driver.find("No Data Found");
  ASSERT_TRUE(empty);
  // On screen: inside the part of the table the user sees.
  const ui::CGRect shown = empty->convertRectToView(empty->bounds(), &table);
  EXPECT_GE(shown.minY(), table.contentOffset().y);
  EXPECT_LE(shown.maxY(), table.contentOffset().y + table.bounds().height());
  EXPECT_TRUE(driver.find("Delete All Data from " + stored->title()));
}

TEST_F(RaveruRataTest, AServiceKilledInsideDeleteAllKeepsTheSourceWholeAndTheScreenSaysSo) {
  const std::filesystem::path fixture = std::filesystem::path(bus_.deviceRoot()) / "series.json";
  // The series start a day before the clock. With 300 samples 60 seconds apart, the steps cover
  // 300 * 60 = 18,000 seconds, or five hours, so all of them lie in the past.
  const std::string start = std::to_string(static_cast<long>(kNow - 86400));
  std::ofstream(fixture) << "{\"series\": [{\"type\": \"StepCount\", \"unit\": \"count\", \"start\": " + start +
                                ", \"count\": 300, \"every\": 60, \"low\": 0, \"high\": 90},"
                                "{\"type\": \"HeartRate\", \"unit\": \"count/min\", \"start\": " + start +
                                ", \"count\": 50, \"every\": 60, \"low\": 55, \"high\": 90}]}";
  ASSERT_NE(run(kTool + " load " + fixture.string()).find("stored"), std::string::npos);
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  std::shared_ptr<QMSourceStoredDataViewController> stored;
  ASSERT_NO_FATAL_FAILURE(openTheOneSource(driver, stored));
  // Armed only after the page has read its data, so the stop can't hit the launch or that first
  // read. The deletion is then started directly on the page, without the confirming alert.
  killServiceAt("health-service:delete:100");
  stored->deleteAllStoredData();
  ASSERT_TRUE(driver.runUntil([&] { return stored->lastDeleteError().has_value() && !stored->deleting(); }, 60));
  EXPECT_TRUE(driver.find("The data could not be deleted"));
  // Has to come before the reload, which brings the service up again to answer; the new process
  // should meet no stop of its own.
  killServiceNowhere();
  // The service starts again on the next request: the old state, whole.
  ASSERT_TRUE(driver.pickAlertAction("OK"));
  driver.finishTransitions();
  stored->reload();
  // All 300 steps and all 50 heart rates must be back. A smaller count would mean that part of the
  // interrupted deletion had been kept.
  ASSERT_TRUE(driver.runUntil([&] { return stored->sectionLines() == std::vector<std::string>{"Activity: Steps (300)", "Heart: Heart Rate (50)"}; }, 60))
      << stored->sectionLines().front();
}

}  // namespace

namespace {

// An app bundle on the phone, registered with the app catalogue.
void installApp(const std::filesystem::path& root, const std::string& name, const std::string& identifier) {
  // Writes a bundle with nothing but an identifier, so the app counts as installed but has no icon
  // of its own. The function returns void because it uses ASSERT, and a failure ends only this
  // helper, not the test that called it.
  const auto bundle = root / "tmp" / (name + ".app");
  std::filesystem::create_directories(bundle);
  std::ofstream(bundle / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                                          "<string>" << identifier << "</string></dict></plist>";
  auto registered = appcatalog::LSApplicationCatalog::registerBundle(bundle);
  ASSERT_TRUE(registered.ok()) << registered.error().description();
}

}  // namespace

TEST_F(RaveruRataTest, AnInstalledAppWithoutAnIconKeepsTheGenericAppIconInTheSourcesTab) {
  run(kTool + " authorize com.example.bareplot StepCount both");
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  installApp(driver.deviceRoot(), "Bareplot", "com.example.bareplot");
  ASSERT_TRUE(driver.selectTab("Sources"));
  auto sources = QMSourcesViewController::current();
  ASSERT_TRUE(sources);
  ASSERT_TRUE(driver.runUntil([&] { return sources->appsLoaded(); }, 30));
  EXPECT_EQ(sources->apps(), (std::vector<std::string>{"com.example.bareplot"}));
  // A function and not a stored pointer, because the row may be replaced when the icon load
  // answers, and the test looks at it both before and after.
  const auto row = [&] { return dynamic_cast<ui::UITableViewCell*>(driver.find("id:source-app-com.example.bareplot")); };
  ASSERT_TRUE(row());
  const auto generic = QMUninstalledAppSourcesViewController::uninistalledAppImage();
  EXPECT_EQ(row()->imageView()->image(), generic);
  // Once the load of its own icon has answered (with no icon), the row still shows it.
  bool answered = false;
  // The test asks for the same icon itself, to have an answer it can wait for. That answer carries
  // no image but an error, and the row must then still hold the generic icon rather than an empty
  // picture.
  platform::healthui::SMAppImageManager::sharedImageManager().loadAppIconForIdentifier(
      "com.example.bareplot", [&](std::shared_ptr<ui::UIImage> icon, std::optional<platform::Error> error) {
        answered = true;
        EXPECT_FALSE(icon);
        EXPECT_TRUE(error);
      });
  ASSERT_TRUE(driver.runUntil([&] { return answered; }, 10));
  driver.runUntilIdle();
  ASSERT_TRUE(row());
  EXPECT_EQ(row()->imageView()->image(), generic);
}

TEST_F(RaveruRataTest, ASourceRowAndItsPageShowNamesWithoutTheirControlCharacters) {
  const std::filesystem::path fixture = std::filesystem::path(bus_.deviceRoot()) / "device.json";
  // The doubled backslashes put JSON escapes in the file, so the control characters come into
  // being when the tool parses it. The device name then holds a byte of value 1 and an escape
  // character.
  std::ofstream(fixture) << "{\"samples\": [{\"type\": \"StepCount\", \"value\": 40, \"unit\": \"count\", \"start\": "
                         << static_cast<long>(kNow - 3600) << ", \"device\": \"Band\\u0001 Kelvo\\u001b[2J\"}]}";
  ASSERT_NE(run(kTool + " load " + fixture.string()).find("stored"), std::string::npos);
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(driver.selectTab("Sources"));
  auto sources = QMSourcesViewController::current();
  ASSERT_TRUE(sources);
  ASSERT_TRUE(driver.runUntil([&] { return sources->sourcesLoaded() && sources->sources().size() == 1; }, 30));
  const auto& stored = sources->sources()[0];
  // The store keeps the name as written; only what shows leaves the control characters out.
  EXPECT_EQ(stored.devices, (std::vector<std::string>{"Band\x01 Kelvo\x1b[2J"}));
  auto* row = dynamic_cast<ui::UITableViewCell*>(driver.find("id:source-device-" + stored.source));
  ASSERT_TRUE(row);
  // Only the control characters themselves are left out. The "[2J" that followed the escape
  // character is ordinary text and stays, so "Band", a space, "Kelvo" and "[2J" remain.
  EXPECT_EQ(row->detailTextLabel()->text(), "Band Kelvo[2J");
  ASSERT_TRUE(driver.tap("id:source-device-" + stored.source));
  driver.finishTransitions();
  auto page = QMSourceStoredDataViewController::current();
  ASSERT_TRUE(page);
  ASSERT_TRUE(driver.runUntil([&] { return page->queryReturned(); }, 30));
  EXPECT_EQ(page->sectionLines(), (std::vector<std::string>{"Activity: Steps (1)"}));
}

TEST_F(RaveruRataTest, UninstalledAppsShareOneRowWhoseListOpensTheirDataAndClosesOnceNoneIsLeft) {
  // Three apps have permissions but only Trailmix gets a bundle below, so the other two must share
  // the one row for uninstalled apps. What a source may read or write is thus enough to list it,
  // even with no sample stored.
  run(kTool + " authorize com.example.trailmix StepCount both");
  run(kTool + " authorize com.example.oldpace StepCount both");
  run(kTool + " authorize com.example.gonerun HeartRate read");
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  installApp(driver.deviceRoot(), "Trailmix", "com.example.trailmix");
  ASSERT_TRUE(driver.selectTab("Sources"));
  auto sources = QMSourcesViewController::current();
  ASSERT_TRUE(sources);
  ASSERT_TRUE(driver.runUntil([&] { return sources->appsLoaded() && sources->sourcesLoaded(); }, 30));
  EXPECT_EQ(sources->apps(), (std::vector<std::string>{"com.example.trailmix"}));
  EXPECT_EQ(sources->uninstalledApps(), (std::vector<std::string>{"com.example.gonerun", "com.example.oldpace"}));
  EXPECT_EQ(sources->sectionLines().front(), "APPS: com.example.trailmix; Uninstalled Apps (2)");
  EXPECT_FALSE(driver.find("id:source-app-com.example.oldpace"));

  ASSERT_TRUE(driver.tap("id:source-uninstalled-apps"));
  driver.finishTransitions();
  auto list = QMUninstalledAppSourcesViewController::current();
  ASSERT_TRUE(list);
  ASSERT_TRUE(driver.runUntil([&] { return list->loaded(); }, 30));
  EXPECT_EQ(list->uninstalledSources(), (std::vector<std::string>{"com.example.gonerun", "com.example.oldpace"}));
  auto* row = dynamic_cast<ui::UITableViewCell*>(driver.find("id:uninstalled-app-com.example.oldpace"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->imageView()->image(), QMUninstalledAppSourcesViewController::uninistalledAppImage());
  ASSERT_TRUE(driver.tap("id:uninstalled-app-com.example.oldpace"));
  driver.finishTransitions();
  // Taken while the list is still on the stack. The list removes itself later, and the controller
  // is needed after that to see which page is on top.
  auto* nav = list->navigationController();
  ASSERT_TRUE(nav);
  ASSERT_TRUE(dynamic_cast<QMSourceStoredDataViewController*>(nav->topViewController()));

  // Both come back meanwhile: back on the list, it finds none and closes itself.
  installApp(driver.deviceRoot(), "Oldpace", "com.example.oldpace");
  installApp(driver.deviceRoot(), "Gonerun", "com.example.gonerun");
  ASSERT_TRUE(driver.tapBack());
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return list->uninstalledSources().empty(); }, 30));
  // The first call finishes the way back to the list and this one the list's own closing, which
  // starts only when it has found itself empty.
  driver.finishTransitions();
  EXPECT_EQ(nav->topViewController(), sources.get());
  ASSERT_TRUE(driver.runUntil([&] { return sources->uninstalledApps().empty() && sources->apps().size() == 3; }, 30));
  EXPECT_FALSE(driver.find("id:source-uninstalled-apps"));
}

TEST_F(RaveruRataTest, AnAppThatAsksForAccessFromAnotherProcessReachesTheSourcesTabThroughTheStoresNotice) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(driver.selectTab("Sources"));
  auto sources = QMSourcesViewController::current();
  ASSERT_TRUE(sources);
  ASSERT_TRUE(driver.runUntil([&] { return sources->appsLoaded() && sources->sourcesLoaded(); }, 30));
  EXPECT_NE(sources->sourceListUpdateToken(), -1);
  EXPECT_TRUE(sources->apps().empty());
  // The count before the request is the base for both checks below: one more after a new app has
  // asked, and still just one more after the same app has asked for another type.
  const std::size_t reloads = sources->reloads();
  // Asking changes no data, so no store update comes: only the notice tells the tab.
  run(kTool + " authorize com.example.newcomer StepCount read");
  ASSERT_TRUE(driver.runUntil([&] { return sources->uninstalledApps() == std::vector<std::string>{"com.example.newcomer"}; }, 30));
  EXPECT_EQ(sources->reloads(), reloads + 1);
  // The same app asking again is no new source.
  run(kTool + " authorize com.example.newcomer HeartRate read");
  // The condition is never true, so the driver simply runs until its limit. That gives a notice
  // time to arrive; without it, the unchanged count would prove nothing.
  driver.runUntil([] { return false; }, 1);
  EXPECT_EQ(sources->reloads(), reloads + 1);
}

}  // namespace raveru_rata_test

namespace raveru_rata_test {

using platform::health::SMDevice;

// A device setting of the phone the app runs on (read by the app's own store client).
void setPhoneSetting(const std::string& key, Value value) {
  // The setting is written under the health service's name, where the store client looks for it.
  // The tests call this after the launch and before the step that reads the setting.
  ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(value), platform::health::kSMHealthServiceName).ok());
}

// Covers how a source or device is named and how the two kinds are joined into one list. An
// SMDevice is written as name, maker, model and local identifier, and the local identifier decides
// which naming rule applies.
TEST(DeviceSourcesTest, RowsAreNamedByMakerAndModelListedOnceAndSortedWithoutCase) {
  const std::string gym = platform::health::kSMConnectedGymDeviceIdentifier;
  const std::string cuff = "0e7d5c3a-1b2f-4c6d-8e9f-a1b2c3d4e5f6";
  struct Case {
    SMDevice device;
    std::string name;
  };
  // Gym equipment is named by maker and model, even when it has a name of its own: "Rower" by
  // Corvane without a model is just "Corvane". Any other device takes the first of name, model and
  // maker that isn't empty, and a device with nothing set has an empty name.
  const Case cases[] = {
      {{"Stride 3", "Corvane", "Stride 3", gym}, "Corvane Stride 3"},  // gym equipment by maker and model
      {{"Rower", "Corvane", "", gym}, "Corvane"},                      // no model: the maker alone
      {{"", "", "Cuffwell 2", cuff}, "Cuffwell 2"},                    // no name: the model
      {{"", "Lintry", "", cuff}, "Lintry"},                            // then the maker
      {{"Pulsewand", "Lintry", "P1", cuff}, "Pulsewand"},              // any other device by its name
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(QMSource(std::nullopt, c.device).name(), c.name) << c.device.name;

  // A peripheral that writes as a source of its own is that source's row only, under the
  // peripheral's name; the gym equipment's own source is not listed, its devices are; names
  // sort without case.
  QMStoredSource band{cuff, {}, {}}, alpha{"alpha", {}, {}}, charlie{"charlie", {}, {}},
      equipment{platform::health::kSMConnectedGymSourceIdentifier, {}, {}};
  // Four sources and two devices give four rows. The band and the Pulsewand share an identifier,
  // so they become one row, which counts as the source but takes the device's name. The
  // equipment's own source is dropped, and its device Bravo is listed in its place.
  const auto list = QMDeviceSourcesList({charlie, band, equipment, alpha},
                                        {{"Bravo", "", "", gym}, {"Pulsewand", "Lintry", "P1", cuff}});
  std::vector<std::string> names;
  for (const auto& entry : list) names.push_back(entry.name() + (entry.device() ? " (device)" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Bravo (device)", "Charlie", "Pulsewand"}));
}

TEST_F(RaveruRataTest, TheSourcesTabListsGymEquipmentAndPeripheralsByNameAndOpensWhatEachStored) {
  const std::string gym = platform::health::kSMConnectedGymDeviceIdentifier;
  const std::string cuff = "0e7d5c3a-1b2f-4c6d-8e9f-a1b2c3d4e5f6", scale = "5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d";
  const std::filesystem::path fixture = std::filesystem::path(bus_.deviceRoot()) / "devices.json";
  // Writes one sample as JSON. The last four values describe the device and may be empty, as for
  // the step sample, which then belongs to no device row. std::to_string writes a value such as 80
  // as "80.000000", still a valid JSON number.
  const auto sample = [](const std::string& type, double value, const std::string& unit, long start, const std::string& device,
                         const std::string& maker, const std::string& model, const std::string& local) {
    return "{\"type\": \"" + type + "\", \"value\": " + std::to_string(value) + ", \"unit\": \"" + unit +
           "\", \"start\": " + std::to_string(start) + ", \"device\": \"" + device +
           "\", \"metadata\": {\"DeviceManufacturer\": \"" + maker + "\", \"DeviceModel\": \"" + model +
           "\", \"DeviceLocalIdentifier\": \"" + local + "\"}}";
  };
  const long at = static_cast<long>(kNow - 3600);
  std::ofstream(fixture) << "{\"samples\": [" << sample("ActiveEnergyBurned", 80, "kcal", at, "Stride 3", "Corvane", "Stride 3", gym)
                         << "," << sample("ActiveEnergyBurned", 40, "kcal", at + 60, "Stride 3", "Corvane", "Stride 3", gym)
                         << "," << sample("HeartRate", 64, "count/min", at, "", "", "Cuffwell 2", cuff)
                         << "," << sample("BodyMass", 70, "kg", at, "Weighwell", "Lintry", "W1", scale)
                         << "," << sample("StepCount", 300, "count", at, "", "", "", "") << "]}";
  ASSERT_NE(run(kTool + " load " + fixture.string()).find("stored"), std::string::npos);
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  // The cuff is paired as a health peripheral; the scale is known but of another kind.
  setPhoneSetting("HealthPeripherals", Value(Array{Value(Dictionary{{"identifier", Value(cuff)}, {"type", Value(std::int64_t{0})}}),
                                                   Value(Dictionary{{"identifier", Value(scale)}, {"type", Value(std::int64_t{1})}})}));
  ASSERT_TRUE(driver.selectTab("Sources"));
  auto sources = QMSourcesViewController::current();
  ASSERT_TRUE(sources);
  ASSERT_TRUE(driver.runUntil([&] { return sources->appsLoaded() && sources->sourcesLoaded(); }, 30));
  // One tool wrote all five samples, so there is one source however many devices they name. The
  // gym equipment and the cuff appear as rows of their own beside it, while the scale, whose type
  // is 1, gets none.
  ASSERT_EQ(sources->sources().size(), 1u);
  const std::string tool = sources->sources()[0].source;
  // The health tool is no app of the catalogue: named in the words of its identifier, among
  // the devices in the order of their names.
  EXPECT_EQ(sources->sectionLines().back(), "DEVICES: Corvane Stride 3; Cuffwell 2; Health Tool");
  auto* toolRow = dynamic_cast<ui::UITableViewCell*>(driver.find("id:source-device-" + tool));
  ASSERT_TRUE(toolRow);
  EXPECT_EQ(toolRow->textLabel()->text(), "Health Tool");
  driver.runUntilIdle();
  // A device row's id is its local identifier, a hyphen and its name, while a source row uses the
  // source alone. The cuff has no name, so its id further down ends in the hyphen.
  auto* gymRow = dynamic_cast<ui::UITableViewCell*>(driver.find("id:source-device-" + gym + "-Stride 3"));
  ASSERT_TRUE(gymRow);
  EXPECT_EQ(gymRow->textLabel()->text(), "Corvane Stride 3");
  EXPECT_EQ(gymRow->imageView()->image(), QMIconForDevice(SMDevice{"Stride 3", "Corvane", "Stride 3", gym}));
  EXPECT_EQ(gymRow->accessoryType, ui::UITableViewCellAccessoryType::DisclosureIndicator);

  // The gym equipment's page: its title by maker and model and only what it stored.
  ASSERT_TRUE(driver.tap("id:source-device-" + gym + "-Stride 3"));
  driver.finishTransitions();
  // The base class tells which stored-data page is showing, and the cast tells which kind it is. A
  // device must open a page limited to its own samples and not the page of the source that wrote
  // them.
  auto page = std::dynamic_pointer_cast<QMDeviceStoredDataViewController>(QMStoredDataByCategoryViewController::current());
  ASSERT_TRUE(page);
  ASSERT_TRUE(driver.runUntil([&] { return page->queryReturned(); }, 30));
  EXPECT_EQ(page->title(), "Corvane Stride 3");
  EXPECT_EQ(page->sectionLines(), (std::vector<std::string>{"Activity: Active Energy (2)"}));
  // "Delete All" takes the equipment's samples and leaves the tool's own.
  ASSERT_TRUE(driver.tap("id:delete-all-data"));
  ASSERT_TRUE(driver.pickAlertAction("Delete"));
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return page->sectionLines() == std::vector<std::string>{"No Data Found"}; }, 30));
  // Both energy samples, 80 and 40 kcal, came from the equipment, so none is left. The heart rate
  // has the same source but another device and must survive; a deletion by source would have taken
  // it too.
  EXPECT_EQ(run(kTool + " list ActiveEnergyBurned"), "");
  EXPECT_NE(run(kTool + " list HeartRate"), "");
  ASSERT_TRUE(driver.tapBack());
  driver.finishTransitions();

  // The peripheral's page, titled by its model as it has no name.
  ASSERT_TRUE(driver.tap("id:source-device-" + cuff + "-"));
  driver.finishTransitions();
  page = std::dynamic_pointer_cast<QMDeviceStoredDataViewController>(QMStoredDataByCategoryViewController::current());
  ASSERT_TRUE(page);
  ASSERT_TRUE(driver.runUntil([&] { return page->queryReturned(); }, 30));
  EXPECT_EQ(page->sectionLines(), (std::vector<std::string>{"Heart: Heart Rate (1)"}));
  ASSERT_TRUE(driver.tapBack());
  driver.finishTransitions();

  // The maker's own source keeps its privacy settings in front of what it stored.
  ASSERT_TRUE(driver.tap("id:source-device-" + tool));
  driver.finishTransitions();
  auto own = std::dynamic_pointer_cast<QMLocalDeviceStoredDataViewController>(QMStoredDataByCategoryViewController::current());
  ASSERT_TRUE(own);
  ASSERT_TRUE(driver.runUntil([&] { return own->queryReturned(); }, 30));
  ASSERT_TRUE(driver.tap("id:privacy-settings"));
  EXPECT_EQ(ui::UIApplication::sharedApplication().openedURLs().back(), "prefs:root=Privacy");
}

TEST_F(RaveruRataTest, APeripheralsSettingThatDoesNotReadLeavesTheSourcesListedAndThePhoneOpensOnlyWhereItCountsSteps) {
  run(kTool + " add StepCount 640 count --start " + std::to_string(static_cast<long>(kNow - 7200)));
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  setPhoneSetting("HealthPeripherals", Value("not a list"));
  // The first half asks the store directly and wants an error with no list. The second half opens
  // the tab on the same setting, where the failed read must cost only the peripherals: the one
  // source is still listed.
  std::optional<platform::Error> refused;
  bool answered = false;
  app->profile()->healthStore()->healthPeripheralsWithFilter(1, [&](auto found, std::optional<platform::Error> e) {
    answered = true;
    EXPECT_FALSE(found);
    refused = e;
  });
  ASSERT_TRUE(driver.runUntil([&] { return answered; }, 10));
  EXPECT_TRUE(refused) << "a setting that does not read is an error, not an empty list";
  ASSERT_TRUE(driver.selectTab("Sources"));
  auto sources = QMSourcesViewController::current();
  ASSERT_TRUE(driver.runUntil([&] { return sources && sources->sourcesLoaded(); }, 30));
  ASSERT_EQ(sources->deviceList().size(), 1u);

  const QMSource phone(QMStoredSource{platform::health::kSMLocalDeviceSourceIdentifier, {}, {}}, std::nullopt);
  const QMSource other(QMStoredSource{"com.example.trailmix", {}, {}}, std::nullopt);
  EXPECT_TRUE(QMDeviceSourceIsSelectable(phone));
  // Turning off step counting closes only the phone's own row. The other source stays selectable
  // under the same setting, so the rule is tied to the local device's identifier.
  setPhoneSetting("StepCountingAvailable", Value(false));
  EXPECT_FALSE(QMDeviceSourceIsSelectable(phone));
  EXPECT_TRUE(QMDeviceSourceIsSelectable(other));
}

TEST_F(RaveruRataTest, AnAppWhoseBundleIsGoneOpensTheMessageThatItIsNotInstalled) {
  run(kTool + " authorize com.example.trailmix StepCount both");
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  installApp(driver.deviceRoot(), "Trailmix", "com.example.trailmix");
  ASSERT_TRUE(driver.selectTab("Sources"));
  auto sources = QMSourcesViewController::current();
  ASSERT_TRUE(driver.runUntil([&] { return sources && sources->appsLoaded() && sources->apps().size() == 1; }, 30));
  driver.runUntilIdle();
  // Deleted after the list was read: the row is still there, its settings are not.
  ASSERT_TRUE(appcatalog::LSApplicationCatalog::unregister("com.example.trailmix").ok());
  ASSERT_TRUE(driver.tap("id:source-app-com.example.trailmix"));
  driver.finishTransitions();
  auto* nav = sources->navigationController();
  ASSERT_TRUE(nav);
  auto* message = dynamic_cast<QMSourceMessageViewController*>(nav->topViewController());
  ASSERT_TRUE(message);
  EXPECT_EQ(message->style(), 1);
  EXPECT_EQ(message->messageLabel()->text(), "This app is no longer installed.");
  // Centred, 60 points narrower than the screen.
  driver.runUntilIdle();
  message->view()->layoutIfNeeded();
  const auto frame = message->messageLabel()->frame();
  const double width = message->view()->bounds().size.width;
  // A label 60 points narrower than its view and centred in it leaves 60 / 2 = 30 points on each
  // side, whatever the width of the screen.
  EXPECT_DOUBLE_EQ(frame.size.width, width - 60);
  EXPECT_DOUBLE_EQ(frame.origin.x, 30);
  // A style without a message gives an empty text instead of failing.
  EXPECT_EQ(QMSourceMessageViewController::messageForStyle(7), "");
}

}  // namespace raveru_rata_test

namespace raveru_rata_test {

// The tiles' names share one font size, found from the widest single word, since a name can break
// between words but shouldn't break inside one. Below, the test checks the scale factor alone,
// then a whole grid, then one tile.
TEST(CategoryTilesTest, NamesShareOneFittingSizeNeverBelowSeventeenPointsAndAPressDimsThePicture) {
  using Tile = QMRaveruRataTopLevelCategoryCollectionViewCell;
  const ui::UIFont font = Tile::categoryNameLabelFontWithSize(25);
  struct Case {
    std::vector<std::string> names;
    double width;
    bool shrinks;
  };
  // The width 145.5 is what a tile 175.5 points wide leaves after 15 points on each side. At 90
  // points "Reproductive" doesn't fit at size 25, so the factor drops below 1 and the word is
  // measured again at the smaller size. An empty name must give exactly 1: not below it, and not
  // above it.
  for (const Case& c : std::vector<Case>{{{"Activity", "Heart"}, 145.5, false},
                                         {{"Heart", "Reproductive Health"}, 90, true},  // the widest word sets the size
                                         {{""}, 145.5, false}}) {
    const double factor = QMRaveruRataTopLevelCategoryTableViewCell::fittingScaleFactorForNames(c.names, font, c.width);
    EXPECT_EQ(factor < 1, c.shrinks) << c.names.back();
    EXPECT_LE(factor, 1.0);
    ui::UILabel word;
    word.setFont(Tile::categoryNameLabelFontWithSize(25 * factor));
    word.setText("Reproductive");
    if (c.shrinks) {
      EXPECT_LE(word.intrinsicContentSize().width, c.width + 0.5);
    }
  }

  QMRaveruRataTopLevelCategoryTableViewCell grid(QMRaveruRataViewController::prearrangedTopLevelCategories());
  ASSERT_FALSE(grid.tiles().empty());
  const double shared = grid.categoryNameLabelFontSize();
  for (const auto& tile : grid.tiles()) {
    EXPECT_DOUBLE_EQ(tile->fontSize(), shared) << tile->displayCategory().displayName;
    // Its picture is of its category's colour.
    auto picture = tile->pictureView().image();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture, Tile::pictureForCategory(tile->displayCategory())) << "made once";
    // The colour is packed as red, green and blue in eight bits each, from the top down. It is
    // taken apart here and compared with a pixel near the picture's corner.
    const unsigned rgb = tile->displayCategory().color;
    EXPECT_TRUE(isColor(picture->pixelAt(2, 2),
                        ui::UIColor::colorWithRGBA(((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0)));
  }
  // Laid out on the 375-point screen, a one-word name keeps to one line in its tile.
  grid.setFrame({{0, 0}, {375, grid.contentHeight()}});
  grid.layoutIfNeeded();
  for (const auto& t : grid.tiles()) {
    t->layoutIfNeeded();
    const std::string& name = t->displayCategory().displayName;
    // Names of several words may wrap, so they are left out. For the others, a height of at most
    // one and a half lines tells one line from two while leaving room for rounding.
    if (name.find(' ') != std::string::npos) continue;
    const auto& label = t->categoryLabel();
    EXPECT_LE(label.sizeThatFits({label.frame().size.width, 1000}).height, label.font().lineHeight() * 1.5) << name;
  }
  auto& tile = *grid.tiles().front();
  // The tile remembers the size it was given, 10, but its label doesn't go below 17 points. The
  // two are kept apart, so a reader of fontSize() gets the shared size and not the one drawn.
  tile.setFontSize(10);
  EXPECT_EQ(tile.fontSize(), 10);
  EXPECT_EQ(tile.categoryLabel().font().pointSize(), 17);
  // The comparison after this is exact, so it would fail if the tiny difference had been stored. A
  // size that has only picked up a rounding error thus causes no new font and no new layout.
  tile.setFontSize(10 + 1e-8);  // within the tolerance: nothing changes
  EXPECT_EQ(tile.fontSize(), 10);
  tile.setHighlighted(true);
  EXPECT_EQ(tile.pictureView().alpha(), 0.5);
  tile.setHighlighted(false);
  EXPECT_EQ(tile.pictureView().alpha(), 1.0);
  // Laid out, the name starts 15 points in and stays 15 points short of the far edge.
  tile.setFrame({{0, 0}, {175.5, 165}});
  tile.layoutIfNeeded();
  const auto f = tile.categoryLabel().frame();
  EXPECT_DOUBLE_EQ(f.origin.x, 15);
  EXPECT_DOUBLE_EQ(f.size.width, 175.5 - 30);
  EXPECT_EQ(tile.pictureView().frame().size.width, 175.5);
}

}  // namespace raveru_rata_test
