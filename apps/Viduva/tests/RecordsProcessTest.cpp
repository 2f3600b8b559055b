// The clinical documents' page, a document's sharing list and the discordance events'
// list as the user reaches them: Viduva driven by the runner's driver against
// health-service on a private bus, over samples the health tool wrote.
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "apps/Viduva/ViewControllers/RaveruRata/QMAppAccessListViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMDocumentOverviewViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMHeartRoomViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/QMStationaryDiscordanceOverviewViewController.h"
#include "apps/Viduva/ViewControllers/RaveruRata/SMFavoriteSwitchTableViewCell.h"
#include "apps/Viduva/all-data-lists/QMDataListViewController.h"
#include "apps/Viduva/all-data-lists/QMDataListViewControllerCell.h"
#include "apps/Viduva/all-data-lists/QMStationaryDiscordanceListDataProvider.h"
#include "apps/Viduva/tests/QMAppProcessTest.h"
#include "platform/policy/MCProfileConnection.h"
#include "platform/testing/ChildProcess.h"

namespace records_process_test {

using namespace platform;
using namespace viduva;
namespace ui = platform::ui;

namespace {

// Midnight UTC, an exact multiple of 86400 (20833 days). With the clock at 08:00 the present is
// kToday + 28800, so samples placed at smaller offsets, such as the 11400 used below, are already
// in the past.
constexpr long kToday = 1799971200;  // the runner's day, its clock at 08:00 UTC
const std::string kTool = HEALTH_TOOL_PATH;
const std::string kToolSource = "com.orvek.health-tool";
// Indexed by age: loadDocuments gives a later start to each higher index, so kDocuments[0] is the
// oldest document and kDocuments[4] the newest.
const char* const kDocuments[] = {"a0000000-0000-4000-8000-000000000001", "a0000000-0000-4000-8000-000000000002",
                                  "a0000000-0000-4000-8000-000000000003", "a0000000-0000-4000-8000-000000000004",
                                  "a0000000-0000-4000-8000-000000000005"};

// Adds to the app fixture the steps these tests share: writing samples into the store from a
// separate tool process, and walking the app to the documents' page. Loading works before or after
// the launch, and the tests use both orders.
class RecordsProcessTest : public QMAppProcessTest {
 protected:
  // Hands back the tool's printed text, which the tests search or compare with an empty string. It
  // shows what the service has stored, independently of what the app displays.
  std::string tool(const std::string& args) { return platform::testing::commandOutput(kTool + " " + args); }
  // The samples are JSON objects joined by commas, with no outer brackets, and count must be the
  // number of them. The ASSERT needs a void function and leaves only this helper when it fails;
  // the calling test goes on.
  void load(const std::string& name, const std::string& samples, std::size_t count) {
    const std::string path = bus_.deviceRoot() + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement. A named
    // stream would still be open when the tool reads the file on the next line.
    std::ofstream(path) << "{\"samples\": [" << samples << "]}";
    ASSERT_NE(tool("load " + path).find("stored " + std::to_string(count)), std::string::npos);
  }
  // A document as the store takes it: one that reads as a clinical document.
  static constexpr const char* kSoundDocument =
      "<ClinicalDocument><title>Report</title><recordTarget><patientRole><patient><name><given>Ilsabet</given>"
      "</name></patient></patientRole></recordTarget></ClinicalDocument>";
  // Five documents an hour apart, the newest last; the newest title holds control characters.
  void loadDocuments() {
    std::string samples;
    for (int i = 0; i < 5; ++i) {
      const std::string title = i == 4 ? "Visit\\u0007 summary\\n" : "Report " + std::to_string(i + 1);
      // Starts run from ten hours before kToday (i = 0) to six hours before it (i = 4, kToday -
      // 21600). The document text goes into the JSON string unescaped, which works because it
      // holds no quotes or backslashes.
      samples += std::string(i ? "," : "") + "{\"type\": \"CDADocument\", \"kind\": \"document\", \"uuid\": \"" + kDocuments[i] +
                 "\", \"text\": \"" + kSoundDocument + "\", \"start\": " + std::to_string(kToday - 36000 + i * 3600) +
                 ", \"metadata\": {\"DocumentTitle\": \"" + title + "\"}}";
    }
    load("documents.json", samples, 5);
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The result may
  // therefore be null, and callers must check it before use.
  std::shared_ptr<QMDocumentOverviewViewController> openDocuments(ui::testing::AppDriver& driver) {
    EXPECT_TRUE(driver.selectTab("Health Data"));
    // The row may lie below the visible part, so the list is scrolled by 300 until the row is
    // found, at most six times. If it never appears, the tap below fails.
    for (int i = 0; i < 6 && !driver.find("id:category-row-9"); ++i) driver.scroll("id:category-tile-2", 300);
    EXPECT_TRUE(driver.tap("id:category-row-9"));
    driver.finishTransitions();
    auto page = QMDocumentOverviewViewController::current();
    EXPECT_TRUE(page);
    if (page) {
      // Waits for the page to settle, so that callers compare its rows with a finished state and
      // not with a half-loaded one.
      EXPECT_TRUE(driver.runUntil([&] { return page->settled(); }, 60));
    }
    return page;
  }
};

// Checks the splitting of decisions into two lists as a plain function, with no app or service
// running.
TEST(AppAccessListTest, ListsFollowTheDecisionsAndTheWritingAppReadsUnlessItDecided) {
  using Lists = QMAppAccessListViewController::Lists;
  const struct {
    const char* name;
    // A 2 puts an app in the first list and a 1 in the second; 0 and 7 put it in neither. For the
    // writer, a missing record differs from a 0: without a record it counts as a reader, with a 0
    // it is left out. The map sorts by key, so app.a precedes app.c however the case is written.
    std::map<std::string, std::int64_t> records;
    Lists expected;
  } cases[] = {
      {"no records: the writer reads it", {}, {{"writer"}, {}}},
      {"the writer may not", {{"writer", 1}, {"app.b", 2}}, {{"app.b"}, {"writer"}}},
      {"the writer is undecided", {{"writer", 0}, {"app.b", 1}}, {{}, {"app.b"}}},
      {"the writer allowed is listed once", {{"writer", 2}}, {{"writer"}, {}}},
      {"others in the store's order", {{"app.c", 2}, {"app.a", 2}, {"app.b", 7}}, {{"app.a", "app.c", "writer"}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(QMAppAccessListViewController::listsForRecords(c.records, "writer"), c.expected) << c.name;
}

TEST(StationaryDiscordanceTest, RangeTextOfTheReadings) {
  // Start and end are both 0 because the range depends on the values and units alone.
  auto rate = [](double bpm, const char* unit = "count/min") { return health::SMSample::quantity("HeartRate", bpm, unit, 0, 0); };
  // No readings give no text at all rather than an empty range; the words "No Data" come from
  // valueTextForEvent, checked last.
  EXPECT_EQ(QMStationaryDiscordanceListDataProvider::minMaxHeartStringForHeartRates({}), std::nullopt);
  EXPECT_EQ(QMStationaryDiscordanceListDataProvider::minMaxHeartStringForHeartRates({rate(130), rate(95), rate(101)}), "95–130");
  EXPECT_EQ(QMStationaryDiscordanceListDataProvider::minMaxHeartStringForHeartRates({rate(72)}), "72–72");
  // Readings are converted to beats per minute before they are compared: 1.5 per second is 90 per
  // minute, so it becomes the maximum beside 80. Compared as bare numbers, 1.5 would be the
  // minimum.
  EXPECT_EQ(QMStationaryDiscordanceListDataProvider::minMaxHeartStringForHeartRates({rate(1.5, "count/s"), rate(80)}), "80–90");
  health::SMSample event;
  EXPECT_EQ(QMStationaryDiscordanceListDataProvider::valueTextForEvent(event), "No Data");
}

TEST_F(RecordsProcessTest, TheDocumentsPageShowsThreeDocumentsTheCountAndFollowsTheStore) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto page = openDocuments(driver);
  ASSERT_TRUE(page);
  // No documents yet: show all without a count, and access; no apps section.
  EXPECT_EQ(page->reportRowTypes(), (std::vector<std::int64_t>{QMDocumentRowShowAll, QMDocumentRowAccess}));
  EXPECT_EQ(page->documentLines(), (std::vector<std::string>{"Show All Records", "Data Sources & Access"}));
  EXPECT_EQ(page->sectionTypes(), (std::vector<std::int64_t>{QMDocumentSectionDocuments, QMDocumentSectionDescription}));

  // Documents written by another process reach the page through the store's observer.
  loadDocuments();
  // The two fives count different things: five stored documents, and five rows made of the three
  // newest documents plus the show-all and access rows. Both are waited for, so neither has to
  // change first.
  ASSERT_TRUE(driver.runUntil([&] { return page->totalReportCount() == 5 && page->reportRowTypes().size() == 5; }, 60));
  // Newest first, with the bell and the newline gone from the first title. The count covers all
  // five documents although three are listed.
  EXPECT_EQ(page->documentLines(), (std::vector<std::string>{"Visit summary", "Report 4", "Report 3",
                                                             "Show All Records: 5", "Data Sources & Access"}));
  EXPECT_EQ(page->tableView().numberOfRowsInSection(0), 5);

  // Show all lists every document.
  ASSERT_TRUE(driver.tap("id:show-all-records"));
  driver.finishTransitions();
  auto list = QMDataListViewController::current();
  ASSERT_TRUE(list);
  ASSERT_TRUE(driver.runUntil([&] { return list->dataProvider()->numberOfObjects(0) == 5; }, 60));
  // The full list is also newest first, so the last index holds the oldest document.
  EXPECT_EQ(list->dataProvider()->textForObject(0, 4), "Report 1");
  // Goes back to the documents' page without an animation before it is called directly again.
  if (auto* nav = page->navigationController()) nav->popViewControllerAnimated(false);
  driver.finishTransitions();
  page->storeDataDidArrive(0);  // another type's store data change nothing
  EXPECT_EQ(page->sectionTypes().size(), 2u);

  // A wrong set of display types is refused.
  auto documents = *platform::healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(87);
  auto steps = *platform::healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(8);
  // The page takes exactly one display type, and it must be the documents' one. The three sets
  // break this in turn: a single type of another kind, the right type twice, and none.
  for (const auto& types : {std::vector<platform::healthui::SMDisplayType>{steps},
                            std::vector<platform::healthui::SMDisplayType>{documents, documents}, {}})
    EXPECT_THROW(QMDocumentOverviewViewController(types, app->profile(), "x", {}), std::logic_error);
}

TEST_F(RecordsProcessTest, TheAppsSectionComesAndGoesAtIndexOneWithTheStoreData) {
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto documents = *platform::healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(87);
  bool storeData = false;
  // The callback captures storeData by reference, so changing the local changes the page's next
  // answer. The page notices only when storeDataDidArrive is called, which is why each change
  // below is followed by that call. The local is declared before the page and so outlives it.
  auto page = std::make_shared<QMDocumentOverviewViewController>(
      std::vector<platform::healthui::SMDisplayType>{documents}, app->profile(), "Health Records",
      platform::healthui::SMDisplayCategory{}, [&](const platform::healthui::SMDisplayType&) { return storeData; });
  // The page is never put in a window, so its view has to be loaded by hand before the table is
  // examined.
  page->loadViewIfNeeded();
  EXPECT_EQ(page->tableView().numberOfSections(), 2);
  storeData = true;
  page->storeDataDidArrive(documents.code);
  EXPECT_EQ(page->sectionTypes(), (std::vector<std::int64_t>{QMDocumentSectionDocuments, QMDocumentSectionApps,
                                                             QMDocumentSectionDescription}));
  EXPECT_EQ(page->tableView().numberOfSections(), 3);
  EXPECT_EQ(page->tableViewCellForRowAtIndexPath(page->tableView(), {1, 0})->reuseIdentifier(), "recommendedAppsIdentifier");
  EXPECT_FALSE(page->tableViewShouldHighlightRowAtIndexPath(page->tableView(), {1, 0}));
  page->storeDataDidArrive(documents.code);  // shown already: no second insertion
  EXPECT_EQ(page->tableView().numberOfSections(), 3);
  // The device forbids installing apps: the section goes, and the description is section 1.
  auto& policy = platform::policy::MCProfileConnection::sharedConnection();
  // Store data is still reported here, so the section's going shows that it needs both conditions:
  // data in the store and permission to install apps. The connection is shared, and the setting is
  // turned back on below to bring the section back.
  ASSERT_TRUE(policy.setBoolValue(false, platform::policy::MCFeatureAppInstallationAllowed).ok());
  page->storeDataDidArrive(documents.code);
  EXPECT_EQ(page->tableView().numberOfSections(), 2);
  EXPECT_EQ(page->tableViewCellForRowAtIndexPath(page->tableView(), {1, 0})->reuseIdentifier(), "descriptionCellReuse");
  ASSERT_TRUE(policy.setBoolValue(true, platform::policy::MCFeatureAppInstallationAllowed).ok());
  page->storeDataDidArrive(documents.code);
  EXPECT_EQ(page->tableView().numberOfSections(), 3);
  // The other condition alone, with installation allowed again, also removes the section.
  storeData = false;
  page->storeDataDidArrive(documents.code);
  EXPECT_EQ(page->tableView().numberOfSections(), 2);
  EXPECT_EQ(page->tableViewCellForRowAtIndexPath(page->tableView(), {1, 0})->reuseIdentifier(), "descriptionCellReuse");
  // Each change was one checked batch, though the table had not counted its rows since its last reload.
  EXPECT_EQ(page->tableView().inconsistencyCount(), 0u);
}

TEST_F(RecordsProcessTest, ADocumentsSharingListShowsTheStoredDecisionsAndResetsThem) {
  loadDocuments();
  const std::string newest = kDocuments[4];
  // Decisions are stored before the app starts, so the sharing list's first read already finds
  // them. As in the list cases above, 2 allows an app and 1 refuses it.
  tool("object-access " + newest + " com.example.trailmix 2");
  tool("object-access " + newest + " com.example.strideline 1");
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto page = openDocuments(driver);
  ASSERT_TRUE(page);
  // Row 0 is the newest document, kDocuments[4], the one that was given the decisions.
  ASSERT_TRUE(driver.tap("id:document-0"));
  driver.finishTransitions();
  auto access = QMAppAccessListViewController::current();
  ASSERT_TRUE(access);
  ASSERT_TRUE(driver.runUntil([&] { return access->reads() == 1 && !access->busy(); }, 30));
  EXPECT_EQ(access->title(), "Visit summary");
  // The tool has no stored decision for this document; it is listed because it wrote the document.
  EXPECT_EQ(access->allowedApps(), (std::vector<std::string>{"com.example.trailmix", kToolSource}));
  EXPECT_EQ(access->disallowedApps(), (std::vector<std::string>{"com.example.strideline"}));
  EXPECT_EQ(access->tableViewCellForRowAtIndexPath(access->tableView(), {2, 0})->reuseIdentifier(), "QMAppAccessListResetAllCell");

  // An app row only deselects; a reset the store refuses keeps the lists and the decisions.
  ASSERT_TRUE(driver.tap("id:access-0-0"));
  EXPECT_FALSE(access->busy());
  setServiceSetting("ObjectAuthorizationResetError", Value("the store is busy"));
  ASSERT_TRUE(driver.tap("id:reset-sharing"));
  // Only the end of the work can be waited for here: a refused reset starts no second read, as the
  // unchanged count below confirms.
  ASSERT_TRUE(driver.runUntil([&] { return !access->busy(); }, 30));
  EXPECT_EQ(access->reads(), 1u);
  EXPECT_EQ(access->disallowedApps().size(), 1u);
  EXPECT_NE(tool("object-access " + newest).find("com.example.strideline 1"), std::string::npos);

  // The reset forgets every app's decision, read back from a fresh connection, and the
  // list is read again: the writing app alone reads it.
  setServiceSetting("ObjectAuthorizationResetError", Value());
  ASSERT_TRUE(driver.tap("id:reset-sharing"));
  // A successful reset is followed by a new read, so the count must reach 2. Waiting for the end
  // of the work alone would not show that the lists had been refreshed.
  ASSERT_TRUE(driver.runUntil([&] { return access->reads() == 2 && !access->busy(); }, 30));
  EXPECT_EQ(access->allowedApps(), (std::vector<std::string>{kToolSource}));
  EXPECT_TRUE(access->disallowedApps().empty());
  // The app by its name: the tool, no app of the catalogue, in the words of its identifier.
  EXPECT_EQ(access->summary(), "Shared With: Health Tool | Not Shared With: None | Reset Sharing");
  // Empty output means that no decision is stored. The writing app's place in the allowed list is
  // worked out when the records are read, not saved by the reset.
  EXPECT_EQ(tool("object-access " + newest), "");
  EXPECT_EQ(tool("object-access " + std::string(kDocuments[0])), "");
}

TEST_F(RecordsProcessTest, TheDiscordanceEventsShowEachHeartRateRangeFromTheHeartRoom) {
  // Offsets are seconds after midnight of the runner's day.
  auto at = [](long offset) { return std::to_string(kToday + offset); };
  auto event = [&](long start, long end) {
    return "{\"type\": \"StationaryHeartRateDiscordance\", \"kind\": \"category\", \"categoryValue\": 0, \"value\": 0, "
           "\"start\": " + at(start) + ", \"end\": " + at(end) + "}";
  };
  auto rate = [&](int bpm, long offset) {
    return "{\"type\": \"HeartRate\", \"value\": " + std::to_string(bpm) + ", \"unit\": \"count/min\", \"start\": " + at(offset) + "}";
  };
  // Three events: two readings (and one just after the event), one reading, none.
  load("discordance.json",
       event(3600, 4200) + "," + rate(95, 3660) + "," + rate(130, 4200) + "," + rate(180, 4260) + "," + event(7200, 7800) + "," +
           rate(88, 7300) + "," + event(10800, 11400),
       7);
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto room = openHeartRoom(driver);
  ASSERT_TRUE(room);
  const auto& results = room->heartRateContextResults();
  // Starts at the size, an index no result can have, so the ASSERT after the loop fails if no
  // result has context 5.
  std::size_t discordance = results.size();
  for (std::size_t i = 0; i < results.size(); ++i)
    if (results[i].context == 5) discordance = i;
  ASSERT_LT(discordance, results.size());
  // The room's discordance row opens the events' overview, over the events' list provider.
  auto overview = std::dynamic_pointer_cast<QMStationaryDiscordanceOverviewViewController>(
      room->contextViewDidTapOnInfoButtonAtIndex(discordance));
  ASSERT_TRUE(overview);
  driver.finishTransitions();
  auto* provider = overview->dataProvider().get();
  ASSERT_TRUE(provider);
  // The page query count must be checked as well: before the first query starts, the provider is
  // not fetching either, and the wait would end at once.
  ASSERT_TRUE(driver.runUntil([&] { return provider->pageQueries() > 0 && !provider->isFetching(); }, 60));
  // One heart rate query for each event, including the one that turns out to have no readings.
  EXPECT_EQ(provider->heartRateQueries(), 3u);
  ASSERT_EQ(provider->numberOfObjects(0), 3);
  EXPECT_EQ(provider->titleForSection(0), "Beats per Minute");
  // Newest first: the event at 10800 has no readings, the one at 7200 has the single 88.
  EXPECT_EQ(provider->textForObject(0, 0), "No Data");
  EXPECT_EQ(provider->textForObject(0, 1), "88–88");
  // The reading of 130 at 4200 falls exactly on the event's end and counts; the 180 at 4260, a
  // minute later, does not. Were it included, the text would end in 180.
  EXPECT_EQ(provider->textForObject(0, 2), "95–130");
  // The range is the list's only: nothing was written to the stored events.
  EXPECT_EQ(tool("details StationaryHeartRateDiscordance").find("_SMPrivate"), std::string::npos);

  // A page the store refuses reaches the list empty, without asking for heart rates.
  setServiceSetting("QueryError", Value("the store is busy"));
  provider->collectAgain();
  ASSERT_TRUE(driver.runUntil([&] { return !provider->isFetching(); }, 60));
  EXPECT_EQ(provider->numberOfObjects(0), 0);
  // An empty section has no title, so the unit disappears together with the events.
  EXPECT_EQ(provider->titleForSection(0), "");
  EXPECT_EQ(provider->heartRateQueries(), 3u);
}

}  // namespace

TEST_F(RecordsProcessTest, TheDiscordanceOverviewShowsTheTenLatestEventsAndCountsThemAll) {
  std::string samples;
  // One event a day going backwards, each 600 seconds long, the latest starting at kToday. Twelve
  // is two more than the overview shows, so the shown number and the total can be told apart.
  for (long i = 0; i < 12; ++i) {
    if (i) samples += ",";
    samples += "{\"type\": \"StationaryHeartRateDiscordance\", \"kind\": \"category\", \"categoryValue\": 0, \"value\": 0, "
               "\"start\": " + std::to_string(kToday - 86400 * i) + ", \"end\": " + std::to_string(kToday - 86400 * i + 600) + "}";
  }
  load("events.json", samples, 12);
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  ASSERT_TRUE(driver.selectTab("Health Data"));
  auto type = *healthui::SMDisplayTypeController::shared().displayTypeWithIdentifier(kQMStationaryDiscordanceDisplayType);
  // The overview is built directly and pushed onto the selected tab's navigation controller, so
  // this test does not depend on the way through the heart room.
  auto overview = std::make_shared<QMStationaryDiscordanceOverviewViewController>(type, app->profile());
  auto* nav = dynamic_cast<ui::UINavigationController*>(app->tabBarController()->selectedViewController());
  ASSERT_TRUE(nav);
  nav->pushViewController(overview, false);
  driver.finishTransitions();
  // The total and the visible events are separate numbers, and both must have arrived before the
  // table's rows are compared.
  ASSERT_TRUE(driver.runUntil([&] { return overview->totalSampleCount() == 12 && overview->visibleSampleCount() == 10; }, 60))
      << overview->summary();
  auto& table = overview->tableView();
  // Ten event rows and the row that shows all data.
  EXPECT_EQ(table.numberOfRowsInSection(0), 11);
  // Rows count from 0, so row 10 is the eleventh, the show-all row. Its detail is the total of 12,
  // not the ten events above it.
  EXPECT_EQ(overview->tableViewCellForRowAtIndexPath(table, {0, 10})->detailTextLabel()->text(), "12");
  // An event row: its heart rates under the small grey line of its date.
  auto event = std::dynamic_pointer_cast<QMDataListViewControllerCell>(overview->tableViewCellForRowAtIndexPath(table, {0, 0}));
  ASSERT_TRUE(event) << "an event row is not the list's default row";
  EXPECT_EQ(event->titleTextLabel()->text(), overview->dataProvider()->textForObject(0, 0));
  EXPECT_EQ(event->subtitleTextLabel()->text(), overview->dataProvider()->secondaryTextForObject(0, 0).value_or(""));
  EXPECT_FALSE(event->subtitleTextLabel()->text().empty());
  EXPECT_EQ(overview->tableViewTitleForHeaderInSection(table, 0), "Beats per Minute");
  EXPECT_FALSE(overview->tableViewShouldHighlightRowAtIndexPath(table, {1, 0}));

  // The switch makes the type a favourite.
  EXPECT_EQ(overview->summary().substr(overview->summary().size() - 13), "favourite off");
  // The favourite switch is the row in section 1, the one that must not highlight.
  auto favorite = std::dynamic_pointer_cast<SMFavoriteSwitchTableViewCell>(overview->tableViewCellForRowAtIndexPath(table, {1, 0}));
  ASSERT_TRUE(favorite);
  // Calls the cell's handler directly, as a change of the switch would, and then checks the
  // profile's favourites, not just the cell's own state.
  favorite->switchCellValueChanged(true);
  EXPECT_TRUE(app->profile()->favoritesController().displayTypeIsFavorited(kQMStationaryDiscordanceDisplayType));

  // A count the store refuses leaves the number shown; the events go with their page.
  setServiceSetting("QueryError", Value("the store is busy"));
  // Taken before the new collection starts. A refused count still adds to the answers, so a rise
  // above this number shows that the refusal has arrived and that the checks below do not merely
  // see the old state.
  const auto counted = overview->countsAnswered();
  overview->dataProvider()->collectAgain();
  ASSERT_TRUE(driver.runUntil([&] { return overview->countsAnswered() > counted && !overview->dataProvider()->isFetching(); }, 60));
  EXPECT_EQ(overview->totalSampleCount(), 12);
  EXPECT_EQ(overview->visibleSampleCount(), 0);
  EXPECT_EQ(overview->tableViewTitleForHeaderInSection(table, 0), "");
  setServiceSetting("QueryError", Value(""));

  // Show All Data opens the list of every event.
  ASSERT_TRUE(driver.tap("id:show-all-data"));
  driver.finishTransitions();
  auto* list = dynamic_cast<QMDataListViewController*>(nav->topViewController());
  ASSERT_TRUE(list);
  // The list has no limit of ten: all twelve events reach it.
  ASSERT_TRUE(driver.runUntil([&] { return list->dataProvider()->numberOfObjects(0) == 12; }, 60));
}

}  // namespace records_process_test
