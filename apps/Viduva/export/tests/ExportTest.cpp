// The export of all health data, run by Viduva's export manager against health-service on
// a private bus: the archive's documents against golden files at a pinned zone and locale,
// the export document against its own document type definition (xmllint), the health
// records byte for byte, hostile content, failures that leave nothing behind; and the
// documents' text rules on their own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "apps/Viduva/app/QMAppDelegate.h"
#include "apps/Viduva/app/QMViewDemo.h"
#include "apps/Viduva/Models/Categories/QMObjectDeletion.h"
#include "apps/Viduva/export/QMExportDocuments.h"
#include "apps/Viduva/export/QMExportTypes.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/bundle/Localization.h"
#include "platform/healthui/SMBehavior.h"
#include "platform/health/SMHealthService.h"
#include "platform/ipc/testing/PrivateBus.h"
#include "platform/ui/UIDatePicker.h"
#include "platform/ui/testing/Driver.h"
#include "platform/sos/SOSService.h"
#include "platform/zip/SZMemoryArchive.h"

namespace viduva_export {

using namespace platform;
using namespace viduva;
namespace ui = platform::ui;
namespace fs = std::filesystem;
namespace sos = platform::sos;

namespace {

// Runs the command through the shell with its error output merged into the result, so a comparison
// with an exact text also fails on an unexpected warning. A process that did not exit normally
// reports -1. When the pipe cannot be opened the status is left as it was, which is why callers
// that check it start from -1.
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  const int rc = ::pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Reads in binary so that records can be compared byte for byte. A file that cannot be opened
// reads as an empty string, and the comparison with the expected text then fails.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The command line tool reaches the store from outside the app. Tests use it to prepare data and
// to check what was really stored, independently of what the screens show.
const std::string kTool = HEALTH_TOOL_PATH;
const fs::path kGolden = fs::path(EXPORT_GOLDEN_DIR);

// The three texts that say when the export ran are the only ones that vary.
std::string withoutExportTime(std::string text) {
  // The value pattern stops at the next quote, so only the time is replaced and the rest of the
  // element still takes part in the comparison. An element missing altogether is not invented, and
  // the golden comparison reports it.
  text = std::regex_replace(text, std::regex(R"(<ExportDate value="[^"]*"/>)"), "<ExportDate value=\"NOW\"/>");
  return std::regex_replace(text, std::regex(R"(<effectiveTime value="[^"]*"/>)"), "<effectiveTime value=\"NOW\"/>");
}

// Gives each test a bus and device root of its own, a pinned zone and locale, and helpers to load
// data, set a fault, launch the app and run one export. The assertions inside the void helpers end
// only the helper, not the test that called it.
class ExportTest : public platform::ipc::testing::PrivateBusTest {
 protected:
  // The base set-up runs first. The app delegate is launched by its class name, so the class has
  // to be registered before launch is called.
  void SetUp() override {
    PrivateBusTest::SetUp();
    QMAppDelegate::registerClass();
    // A pinned zone and locale: every date of one export carries the offset it started
    // with (winter here), whatever half of the year the sample is in.
    ::setenv("TZ", "America/Los_Angeles", 1);
    ::setenv("LANG", "de_CH.UTF-8", 1);
    ::tzset();
  }
  // Undoes SetUp in reverse, the bus last. tzset is needed after the change because the C library
  // keeps the zone it read before.
  void TearDown() override {
    ::unsetenv("TZ");
    ::unsetenv("LANG");
    ::tzset();
    PrivateBusTest::TearDown();
  }
  // A fault of health-service's requests.
  void setServiceSetting(const char* key, Value value) {
    // Copied into a string at once, because the setenv calls that follow may invalidate the
    // pointer getenv returned. The variable is pointed at the bus's device root only while the
    // setting is written, so the value lands where the service looks for it.
    const std::string own = std::getenv("DEVICE_ROOT") ? std::getenv("DEVICE_ROOT") : "";
    ::setenv("DEVICE_ROOT", bus_.deviceRoot().c_str(), 1);
    // The result is kept and asserted only after DEVICE_ROOT is put back. An assertion here would
    // return early and leave the variable changed for the rest of the process.
    const bool written = UserDefaults::shared().setAppValue(key, std::move(value), health::kSMHealthServiceName).ok();
    ::setenv("DEVICE_ROOT", own.c_str(), 1);
    ASSERT_TRUE(written);
    // health-service reads its faults as it starts: the next request starts it with this one.
    ASSERT_TRUE(platform::ipc::testing::stopServiceOwning(platform::health::kSMHealthServiceName));
  }
  void load(const std::string& json) {
    const fs::path file = files::devicePath("/tmp/fixture.json");
    fs::create_directories(file.parent_path());
    // The stream is a temporary, closed and flushed at the end of this statement, so the tool
    // started below sees the complete file.
    std::ofstream(file) << json;
    int status = -1;
    const std::string out = run(kTool + " load " + file.string(), &status);
    ASSERT_EQ(status, 0) << out;
  }
  // What a completion delivered. The call count lets a test show that the completion ran exactly
  // once, which the URL and error alone could not.
  struct Ended {
    std::optional<std::string> url;
    std::optional<Error> error;
    int calls = 0;
  };
  // Runs one export through the manager and waits for its end.
  Ended exportAll(ui::testing::AppDriver& driver, QMExportManager& manager) {
    // Both objects are shared with the completion, so one that arrives after the wait has given up
    // still writes to live memory. The completion runs on the export's thread: done is atomic and
    // set last, which makes the URL, error and count written before it visible here once it reads
    // true.
    auto ended = std::make_shared<Ended>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    manager.createExportFileWithCompletion([ended, done](std::optional<std::string> url, std::optional<Error> error) {
      ended->url = url;
      ended->error = error;
      ++ended->calls;
      *done = true;
    });
    EXPECT_TRUE(driver.runUntil([&] { return done->load(); }, 90));
    return *ended;
  }
  // Returns the delegate shared by the process, so a test that launches twice must fetch it again
  // after the second launch.
  std::shared_ptr<QMAppDelegate> launch(ui::testing::AppDriver& driver) {
    driver.launch(kQMAppDelegateClass, kQMAppDelegateClass);
    return QMAppDelegate::shared();
  }
};

constexpr const char* kFixture = R"({"samples": [
  {"type": "HeartRate", "value": 61, "unit": "count/min", "start": 1799990000, "device": "Band\u0001 Orv", "metadata": {"Context": "Rest\u0001ing", "_Internal": "x"}},
  {"type": "HeartRate", "value": 1234567, "unit": "count/min", "start": 1783000000},
  {"type": "BloodGlucose", "value": 5.4, "unit": "mmol/L", "start": 1799991000},
  {"type": "StepCount", "value": 820, "unit": "count", "start": 1799992000, "end": 1799995600},
  {"type": "StepCount", "value": 123456789.123, "unit": "count", "start": 1799995700, "end": 1799995800},
  {"type": "ActiveEnergyBurned", "value": 412.36373595286, "unit": "kcal", "start": 1799992000, "end": 1799995600},
  {"type": "ActivityMoveGoal", "value": 450, "unit": "kcal", "start": 1799900000},
  {"type": "ExerciseTime", "value": 32.5, "unit": "min", "start": 1783000000, "end": 1783001950},
  {"type": "SleepAnalysis", "kind": "category", "categoryValue": 1, "value": 0, "start": 1799900000, "end": 1799920000},
  {"type": "SleepAnalysis", "kind": "category", "categoryValue": 9, "value": 0, "start": 1799920000, "end": 1799921000},
  {"type": "BloodPressureSystolic", "uuid": "2A3B4C5D-6E7F-4081-9223-A4B5C6D7E8F9", "value": 118, "unit": "mmHg", "start": 1799993000},
  {"type": "BloodPressureDiastolic", "uuid": "3B4C5D6E-7F80-4192-A334-B5C6D7E8F90A", "value": 76, "unit": "mmHg", "start": 1799993000},
  {"type": "BloodPressure", "kind": "correlation", "value": 0, "start": 1799993000,
   "members": ["2A3B4C5D-6E7F-4081-9223-A4B5C6D7E8F9", "3B4C5D6E-7F80-4192-A334-B5C6D7E8F90A"]},
  {"type": "Workout", "kind": "workout", "uuid": "7E0A1B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B", "value": 1500, "start": 1799994000, "end": 1799995500,
   "metadata": {"_ActivityType": "52", "_TotalDistance": "2300",
                "events": "3:1799994000:1799994300;4:1799994420:1799994420;1:1799994600:1799994600;2:1799994660:1799994660"}},
  {"type": "Workout", "kind": "workout", "value": 300, "start": 1799996000, "end": 1799996300},
  {"type": "WorkoutRoute", "kind": "document", "start": 1799994000, "end": 1799995500, "metadata": {"_WorkoutUUID": "7E0A1B2C-3D4E-4F50-8A6B-7C8D9E0F1A2B"},
   "locations": [[1799994000, 37.33182, -122.0312, 20, 4, 3, 180, 1.4]]},
  {"type": "HeartRateVariabilitySDNN", "uuid": "1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F9", "value": 51, "unit": "ms", "start": 1799997000, "end": 1799997060},
  {"type": "HeartRateVariabilitySDNN", "value": 40, "unit": "ms", "start": 1799998000, "end": 1799998060},
  {"type": "HeartbeatSeries", "kind": "document", "start": 1799997000, "end": 1799997060, "metadata": {"_ParentUUID": "1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F9"},
   "beats": [[1799997000, 64], [1799997000.9, 66.2]]},
  {"type": "ClinicalDocument", "kind": "document", "start": 1799900000, "text": "<ClinicalDocument>first</ClinicalDocument>"},
  {"type": "ClinicalDocument", "kind": "document", "start": 1799900100, "text": "not <xml at all \u0001"}
]})";

// Covers the successful path end to end: prepare the store, export, unpack the archive, then check
// documents, records, counts and clean-up. Changing the fixture means changing the golden files
// and the counts below with it.
TEST_F(ExportTest, TheArchiveMatchesTheGoldenDocumentsPassesItsDefinitionAndKeepsTheRecordsExact) {
  load(kFixture);
  ASSERT_EQ(run(kTool + " characteristics '{\"dateOfBirth\": \"1990-07-02\", \"biologicalSex\": 2, \"bloodType\": 4}'"),
            "characteristics stored\n");
  // Relies on load having run before, since that is what creates the tmp folder this file is
  // written to.
  const fs::path medical = files::devicePath("/tmp/medical-id.json");
  // The name carries markup characters on purpose: a document that took it over without escaping
  // would no longer parse and would fail the xmllint runs below.
  std::ofstream(medical) << R"({"name": "Teodor <Vell> & Co", "birthday": "1990-07-02"})";
  ASSERT_EQ(run(kTool + " medical-id set " + medical.string()), "Medical ID saved\n");

  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto& manager = app->tabBarController()->exportManager();
  const Ended ended = exportAll(driver, manager);
  EXPECT_EQ(ended.calls, 1);
  // Fatal, because the remaining checks open the archive; the error's description is printed to
  // show why there is none.
  ASSERT_TRUE(ended.url) << (ended.error ? ended.error->description() : "");
  EXPECT_EQ(*ended.url, "file://" + manager.archivePath().string());
  EXPECT_FALSE(manager.exportInProgress());
  struct stat st{};
  ASSERT_EQ(::stat(manager.archivePath().c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions, which must be read and write
  // for the owner and nothing more.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const fs::path out = files::devicePath("/tmp/unzipped");
  // Unpacked into a folder apart from the export's own, so the documents checked are those that
  // came through the archive.
  ASSERT_TRUE(zip::unzipData(*files::readFile(manager.archivePath()), out).ok());
  const fs::path folder = out / kQMExportFolderName;
  const std::string xml = withoutExportTime(readText(folder / "export.xml"));
  const std::string cda = withoutExportTime(readText(folder / "export_cda.xml"));
  // With this variable set the golden files are rewritten first and the two comparisons that
  // follow compare the output with itself. Read the difference in the golden files before keeping
  // it. The export times are already replaced, so the files do not change from one run to the
  // next.
  if (std::getenv("UPDATE_EXPORT_GOLDEN")) {
    std::ofstream(kGolden / "export.xml") << xml;
    std::ofstream(kGolden / "export_cda.xml") << cda;
  }
  EXPECT_EQ(xml, readText(kGolden / "export.xml"));
  EXPECT_EQ(cda, readText(kGolden / "export_cda.xml"));
  int status = -1;
  // The valid option checks the document against the definition it carries, not just that it
  // parses. The clinical document is checked only for being well formed, and must produce no
  // message at all.
  const std::string verdict = run("xmllint --valid --noout " + (folder / "export.xml").string(), &status);
  EXPECT_EQ(status, 0) << verdict;
  EXPECT_EQ(run("xmllint --noout " + (folder / "export_cda.xml").string(), &status), "");
  EXPECT_EQ(status, 0);
  // The records as stored, byte for byte, named by their day (a second one of the same
  // day numbered); a damaged one is kept as it is, not parsed.
  EXPECT_EQ(readText(folder / "documents" / "cda_20270113.xml"), "<ClinicalDocument>first</ClinicalDocument>");
  // Both records start on the evening of 13 January 2027 in the pinned zone, 1799900000 at
  // 20:13:20 and 1799900100 at 20:15:00, so they compete for one name and the second gets 01. The
  // control character must come out unchanged, unlike in the export document, where forbidden
  // characters are dropped.
  EXPECT_EQ(readText(folder / "documents" / "cda_20270113_01.xml"), "not <xml at all \x01");
  const auto counts = manager.lastCounts();
  EXPECT_EQ(counts.at("SMQuantityTypeIdentifierHeartRate"), 2);
  // Two, although one sample has the value 9: a value without a name does not drop its record.
  EXPECT_EQ(counts.at("SMCategoryTypeIdentifierSleepAnalysis"), 2);
  EXPECT_EQ(counts.at("SMWorkoutTypeIdentifier"), 2);
  // Both days with activity, months apart, and the lap, marker, pause and resume of the walk.
  EXPECT_EQ(counts.at("ActivitySummary"), 2);
  // All four entries of the first workout's events text, types 3, 4, 1 and 2. The second workout
  // has no metadata and adds none.
  EXPECT_EQ(counts.at("WorkoutEvent"), 4);
  // Counts in the document itself, to confirm that the manager's totals describe what was written.
  // Searching on from one past the last hit finds the next one.
  auto occurrences = [&](const std::string& what) {
    std::size_t n = 0;
    for (auto at = xml.find(what); at != std::string::npos; at = xml.find(what, at + 1)) ++n;
    return n;
  };
  // The opening bracket directly before the name and the space after it restrict the count to
  // elements with attributes, so a declaration in the document's definition is not counted.
  EXPECT_EQ(occurrences("<ActivitySummary "), 2u);
  EXPECT_EQ(occurrences("<WorkoutEvent "), 4u);
  // Resume is the last event in the fixture, so its place ahead of the route puts the events
  // before the route. If it were missing, find would return the largest position and the check
  // would fail.
  EXPECT_LT(xml.find("<WorkoutEvent type=\"SMWorkoutEventTypeResume\""), xml.find("<WorkoutRoute "));
  EXPECT_EQ(counts.at("ClinicalDocument"), 2);

  // A second export after the first is cleaned up starts afresh.
  manager.cleanupExportFiles();
  EXPECT_FALSE(fs::exists(manager.archivePath()));
  EXPECT_FALSE(fs::exists(manager.exportDirectory()));
}

// One manager lives through a series of store faults. After each of them the completion must have
// run once with an error and no URL, no archive or folder may remain, and the manager must be
// ready for the next start.
TEST_F(ExportTest, AFailedOrSilentStoreEndsTheExportFailedAndLeavesNothing) {
  load(R"({"samples": [{"type": "HeartRate", "value": 61, "unit": "count/min", "start": 1799990000}]})");
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto& manager = app->tabBarController()->exportManager();
  // Each setting makes health-service fail a different request, so the export is stopped at
  // different stages. The setting's name is added to the messages because the checks are the same
  // in all rounds.
  for (const char* setting : {"AnchoredError", "DateRangeError", "QueryError", "SummaryError"}) {
    setServiceSetting(setting, Value("the disk is unwell"));
    // Until this round the store holds only a heart rate sample. The sleep sample gives the export
    // a category type to read as well, and it stays in the store for the rounds that follow.
    if (std::string(setting) == "QueryError") load(R"({"samples": [{"type": "SleepAnalysis", "kind": "category", "value": 0, "start": 1799900000}]})");
    const Ended ended = exportAll(driver, manager);
    EXPECT_EQ(ended.calls, 1) << setting;
    EXPECT_FALSE(ended.url) << setting;
    ASSERT_TRUE(ended.error) << setting;
    // Store failures carry 101, which keeps them apart from 100, the code for files that could not
    // be made.
    EXPECT_EQ(ended.error->code(), 101) << setting;
    EXPECT_FALSE(fs::exists(manager.archivePath())) << setting;
    EXPECT_FALSE(fs::exists(manager.exportDirectory())) << setting;
    EXPECT_FALSE(manager.exportInProgress()) << setting;
    setServiceSetting(setting, Value(""));
  }
  // A store that never answers: the export fails in bounded time and the app serves on.
  setServiceSetting("DateRangeSilent", Value(true));
  // The helper's wait is the bound being tested: if the export hung on the silent store, the wait
  // inside exportAll would report it.
  const Ended silent = exportAll(driver, manager);
  EXPECT_FALSE(silent.url);
  EXPECT_FALSE(fs::exists(manager.exportDirectory()));
  setServiceSetting("DateRangeSilent", Value(false));
  // The same manager succeeds after four refused exports and a silent one, which shows that no
  // failure left it marked as running.
  const Ended again = exportAll(driver, manager);
  EXPECT_TRUE(again.url);
}

// The long series, 5000 samples one minute apart, gives the export enough to do that the second
// start and the cancel arrive while the first is still under way.
TEST_F(ExportTest, ASecondStartIsIgnoredAndACancelEndsTheExportWithoutFiles) {
  load(R"({"series": [{"type": "HeartRate", "unit": "count/min", "start": 1799000000, "count": 5000, "every": 60, "low": 50, "high": 90}]})");
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto& manager = app->tabBarController()->exportManager();
  int second = 0;
  auto done = std::make_shared<std::atomic<int>>(0);
  // Starts with a value, so an empty URL at the end proves that the completion ran and delivered
  // none.
  std::optional<std::string> url = "unset";
  manager.createExportFileWithCompletion([&, done](std::optional<std::string> u, std::optional<Error>) {
    url = u;
    ++*done;
  });
  // Called straight after the first start, with no wait between. The contract says this completion
  // is never called, so its counter must still be 0 when the first export has ended.
  manager.createExportFileWithCompletion([&](std::optional<std::string>, std::optional<Error>) { ++second; });
  manager.cancelCurrentExport();
  // A cancelled export still completes, once. The counter is raised after the URL is stored, so
  // the URL can be read as soon as the wait ends.
  ASSERT_TRUE(driver.runUntil([&] { return done->load() == 1; }, 90));
  EXPECT_EQ(second, 0);
  EXPECT_FALSE(url);
  EXPECT_FALSE(fs::exists(manager.archivePath()));
  EXPECT_FALSE(fs::exists(manager.exportDirectory()));
}

// Needs neither bus nor app, since the functions checked work on plain values; a plain TEST keeps
// it free of the fixture's set-up.
TEST(ExportDocumentsTest, TextsNumbersAndDatesFollowTheDocumentsRules) {
  // Characters XML forbids and bytes that are not UTF-8 are dropped; the rest stays.
  const std::pair<std::string, std::string> texts[] = {
      {"Band\x01 Orv", "Band Orv"}, {"tab\tok\n", "tab\tok\n"}, {"\xff\xfe" "bad", "bad"},
      {"caf\xc3\xa9 \xf0\x9f\x8f\x83", "caf\xc3\xa9 \xf0\x9f\x8f\x83"}, {"\xef\xbf\xbe", ""}, {"\xc0\xaf", ""},
      {"\xe2\x82", ""}};
  // The inputs cover bytes that never occur in UTF-8, the code point U+FFFE, which XML forbids
  // although it encodes properly, an overlong encoding of a slash, and a three-byte sequence cut
  // after two. The literal before "bad" is split because a hex escape takes in as many hex digits
  // as follow, and b, a and d are hex digits.
  for (const auto& [in, out] : texts) EXPECT_EQ(QMXMLSafeText(in), out) << in;
  // Every value reads back as the number stored, and a count never needs an exponent.
  const std::pair<double, std::string> numbers[] = {
      {123456789.123, "123456789.123"}, {26053.36373595286, "26053.36373595286"}, {1234567, "1234567"},
      {1e6, "1000000"}, {1e21, "1000000000000000000000"}, {37.33182, "37.33182"}, {-122.0312, "-122.0312"},
      {72.5, "72.5"}, {0.1, "0.1"}, {0, "0"}, {1e-7, "1e-07"}};
  for (const auto& [value, text] : numbers) {
    EXPECT_EQ(QMFormatNumber(value), text) << text;
    // Exact equality is intended. The text must carry enough digits to give back the same double,
    // as with 26053.36373595286, which rounding to six digits would lose.
    EXPECT_EQ(std::strtod(QMFormatNumber(value).c_str(), nullptr), value) << text;
  }
  EXPECT_EQ(QMFormatDecimal(25), "25");
  EXPECT_EQ(QMFormatDecimal(2.3), "2.3");
  // One fixed offset for the whole export: a summer date carries the winter offset.
  QMExportDateFormatter pacificWinter(-8 * 3600);
  // 1800000000 is 08:00 UTC on 15 January 2027, so eight hours back is exactly midnight, where a
  // wrong offset would also show as a wrong day.
  EXPECT_EQ(pacificWinter.xmlDate(1800000000), "2027-01-15 00:00:00 -0800");
  // Los Angeles itself would show 06:46:40 -0700 on this July day. The formatter keeps the offset
  // it was given and writes 05:46:40 -0800, the same instant.
  EXPECT_EQ(pacificWinter.xmlDate(1783000000), "2026-07-02 05:46:40 -0800");
  EXPECT_EQ(pacificWinter.cdaDate(1800000000), "20270115000000-0800");
  // 19800 seconds are five and a half hours, which checks that the minutes of an offset are
  // written too.
  EXPECT_EQ(QMExportDateFormatter(19800).xmlDate(0), "1970-01-01 05:30:00 +0530");
  // The types the export takes, and the names of coded values.
  EXPECT_EQ(QMExportTypeWithCode(5)->identifier(), "SMQuantityTypeIdentifierHeartRate");
  // Both codes are quantity types in the table, so only the exclusion keeps them out of this list.
  for (const QMExportType& t : QMExportedTypesOfKind(QMExportKind::Quantity)) {
    EXPECT_NE(t.code, kQMHeartRateVariabilityCode);
    EXPECT_NE(t.code, 67);
  }
  EXPECT_EQ(QMValueName(63, 2), "SMCategoryValueSleepAnalysisAwake");
  EXPECT_FALSE(QMValueName(63, 9));
  // Names for type 91 begin at 1, so 0 has none, unlike type 63 where 0 is a value with a name.
  EXPECT_FALSE(QMValueName(91, 0));
  EXPECT_EQ(QMWorkoutEventTypeName(8), "SMWorkoutEventTypePauseOrResumeRequest");
  EXPECT_FALSE(QMWorkoutEventTypeName(0));
  // A workout's events as the store keeps them; entries that do not read are left out.
  const auto events = QMWorkoutEventsOfMetadata(
      {{"events", "3:100:400;4:500:500:2;junk;1:x:3;7:9:8;1:600:600;2.5:1:2;;2:660:660"}});
  // Four of the nine entries remain. Dropped are "junk" with one part, "1:x:3" with a start that
  // is no number, "7:9:8" ending before it starts, "2.5:1:2" with a fractional type, and the empty
  // one between two separators. The check is fatal because the lines below index the result.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].type, 3);
  EXPECT_EQ(events[0].end - events[0].start, 300);
  EXPECT_EQ(events[1].type, 4);
  EXPECT_EQ(events[2].type, 1);
  EXPECT_EQ(events[3].type, 2);
  EXPECT_TRUE(QMWorkoutEventsOfMetadata({{"Weather", "Mild"}}).empty());
  EXPECT_TRUE(QMMetadataKeyIsPrivate("_WorkoutUUID"));
  EXPECT_FALSE(QMMetadataKeyIsPrivate("Weather"));
}

}  // namespace

namespace {

// Takes the tab through its states in turn: failed fetch, shown record, invitation after a
// deletion, and shown again after creating one. The point of the first part is that a record which
// could not be read must not look like a record that does not exist.
TEST_F(ExportTest, TheMedicalIDTabFollowsTheRecordAndAFailedFetchIsNotAnInvitation) {
  const fs::path medical = files::devicePath("/tmp/medical-id.json");
  fs::create_directories(medical.parent_path());
  std::ofstream(medical) << R"({"name": "Ysolde Pardrin", "bloodType": 3})";
  ASSERT_EQ(run(kTool + " medical-id set " + medical.string()), "Medical ID saved\n");
  // The Medical ID screen is the root of the last tab's navigation controller. A different
  // controller there gives null, which the caller asserts on.
  auto medicalTab = [](QMAppDelegate& app) {
    auto nav = std::dynamic_pointer_cast<ui::UINavigationController>(app.tabBarController()->viewControllers().back());
    return nav ? std::dynamic_pointer_cast<QMMedicalIDViewController>(nav->viewControllers().front()) : nullptr;
  };
  {
    // Set before the launch, so that the tab's very first fetch meets the fault. The block ends
    // this app and driver before the second launch.
    setServiceSetting("MedicalIDError", Value("unwell"));
    ui::testing::AppDriver driver;
    auto app = launch(driver);
    auto tab = medicalTab(*app);
    ASSERT_TRUE(tab);
    app->tabBarController()->setSelectedIndex(3);
    driver.finishTransitions();
    // Waits for any state other than Loading and checks which one afterwards, so a wrong state is
    // reported as such and not as a timeout.
    ASSERT_TRUE(driver.runUntil([&] { return tab->state() != QMMedicalIDViewController::State::Loading; }, 30));
    EXPECT_EQ(tab->state(), QMMedicalIDViewController::State::Failed);
    EXPECT_FALSE(driver.find("Create Medical ID"));
    setServiceSetting("MedicalIDError", Value(""));
  }
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto nav = std::dynamic_pointer_cast<ui::UINavigationController>(app->tabBarController()->viewControllers().back());
  ASSERT_TRUE(nav);
  auto tab = std::dynamic_pointer_cast<QMMedicalIDViewController>(nav->viewControllers().front());
  ASSERT_TRUE(tab);
  app->tabBarController()->setSelectedIndex(3);
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return tab->state() == QMMedicalIDViewController::State::Viewer; }, 30));
  EXPECT_TRUE(driver.find("Ysolde Pardrin"));
  // Blood type 3 in the record is B positive, the same numbering QMValueName uses for type 66.
  EXPECT_TRUE(driver.find("Blood type: B+"));
  ASSERT_EQ(run(kTool + " medical-id delete"), "Medical ID deleted\n");
  // The deletion happened outside the app and nothing is tapped, so the tab has to notice the
  // change on its own.
  ASSERT_TRUE(driver.runUntil([&] { return tab->state() == QMMedicalIDViewController::State::Invitation; }, 30));
  // Created from the invitation, prefilled from the store.
  ASSERT_EQ(run(kTool + " characteristics '{\"dateOfBirth\": \"1971-03-09\", \"bloodType\": 8}'"), "characteristics stored\n");
  ASSERT_TRUE(driver.tap("Create Medical ID"));
  // The editor appears only some time after the tap, so the test waits for it and lets the
  // transition finish before tapping Done.
  ASSERT_TRUE(driver.runUntil([&] { return tab->medicalIDEditor() != nullptr; }, 30));
  driver.finishTransitions();
  ASSERT_TRUE(driver.tap("Done"));
  ASSERT_TRUE(driver.runUntil([&] { return tab->state() == QMMedicalIDViewController::State::Viewer; }, 30));
  driver.finishTransitions();
  // Nothing was typed into the editor, so the date and blood type, 8 for O negative, can only have
  // come from the stored characteristics.
  EXPECT_TRUE(driver.find("Date of birth: 1971-03-09"));
  EXPECT_TRUE(driver.find("Blood type: O-"));
}

}  // namespace

namespace {

// Follows one profile through a save, a cleared date, a cancel and a refused write. The steps
// build on each other: wheelchair use saved as 2 in the first part is what the cancel must bring
// back later.
TEST_F(ExportTest, TheProfileSavesItsRowsOnDoneRestoresThemAllOnCancelAndRevertsAFailedWrite) {
  // Height is not edited by this test. It is stored to show that saving other rows leaves it in
  // the record.
  ASSERT_EQ(run(kTool + " characteristics '{\"bloodType\": 2, \"height\": 180}'"), "characteristics stored\n");
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  app->presentProfileViewController();
  driver.finishTransitions();
  auto profile = QMProfileTableViewController::current();
  ASSERT_TRUE(profile);
  ASSERT_TRUE(driver.runUntil([&] { return profile->loaded() && driver.find("Edit"); }, 30));
  EXPECT_EQ(profile->characteristicRows(), 5);
  EXPECT_EQ(profile->displayValues().bloodType, 2);
  using P = QMProfileTableViewController;
  // A row's picker opened, turned, and closed by a second tap on the row.
  auto choose = [&](const char* row, const char* title) {
    // The first tap opens the row's picker and the second closes it; the final check makes sure no
    // picker is left open for the next row. The assertions end only this lambda, so a failure here
    // lets the test go on.
    ASSERT_TRUE(driver.pickRow(row)) << row;
    ASSERT_TRUE(profile->pickTitle(title)) << title;
    ASSERT_TRUE(driver.pickRow(row)) << row;
    EXPECT_EQ(profile->openInput(), nullptr) << row;
  };
  // Done writes the rows changed, into the record as stored: the keys others keep stay.
  ASSERT_TRUE(driver.tap("Edit"));
  // Editing adds the two name rows to the five characteristic rows.
  EXPECT_EQ(profile->characteristicRows(), 7);
  ASSERT_GT(driver.typeText("id:profile-first-name", "Ada"), 0);
  EXPECT_TRUE(profile->headerView()->isNameHidden());
  // The empty date of birth takes the proposed one at once (no own card here: 30 years back),
  // then the date picker's day.
  const auto today = ui::UIDatePickerDay::today();
  // The day is taken once and used for both the proposed date and the expected age, so both
  // expectations start from the same day.
  ASSERT_TRUE(driver.pickRow("Date of Birth"));
  EXPECT_EQ(profile->displayValues().birthdate, today.addingYears(-30).isoString());
  ASSERT_TRUE(dynamic_cast<ui::UIDatePicker*>(profile->openInput()));
  EXPECT_TRUE(profile->cellForIdentifier(P::Birthdate)->isClearButtonVisible());
  // A day that does not exist is refused; the picker stays open and the next call sets a real one.
  EXPECT_FALSE(profile->pickTitle("1979-02-30"));  // no such day
  ASSERT_TRUE(profile->pickTitle("1979-02-28"));
  EXPECT_EQ(profile->cellForIdentifier(P::Birthdate)->displayValue(), P::birthdateText("1979-02-28", today));
  ASSERT_TRUE(driver.pickRow("Date of Birth"));
  choose("Sex", "Other");
  // The clear button belongs to the open date row, so it must be gone once another row has been
  // opened.
  EXPECT_FALSE(profile->cellForIdentifier(P::Birthdate)->isClearButtonVisible());
  choose("Wheelchair", "Yes");
  ASSERT_TRUE(driver.tap("Done"));
  // Saving is not finished when the tap returns. The wait is on the stored values, because the
  // displayed ones already show the choice.
  ASSERT_TRUE(driver.runUntil([&] { return profile->storedValues().wheelchair == 2; }, 30));
  // Read through the tool, so the check is on the store itself. Blood type and height were not
  // touched and must still be there beside the three new values.
  const std::string stored = run(kTool + " characteristics");
  for (const char* entry : {"\"bloodType\":2", "\"height\":180", "\"biologicalSex\":3", "\"wheelchairUse\":2",
                            "\"dateOfBirth\":\"1979-02-28\""})
    EXPECT_NE(stored.find(entry), std::string::npos) << entry << " in " << stored;
  EXPECT_EQ(P::displayText(P::Sex, profile->displayValues()), "Other");
  EXPECT_FALSE(profile->headerView()->isNameHidden());
  EXPECT_EQ(profile->headerView()->nameLabel().text(), "Ada");
  // The age follows the date: 28 February 1979 is 47 years before 28 February 2026.
  EXPECT_EQ(P::birthdateText("1979-02-28", {2026, 2, 27}), "Feb 28, 1979 (46)");
  // The reference day is passed in, so this check does not depend on the clock.
  EXPECT_EQ(P::birthdateText("1979-02-28", {2026, 2, 28}), "Feb 28, 1979 (47)");
  // The clear button empties the date, and Done writes none.
  ASSERT_TRUE(driver.tap("Edit"));
  ASSERT_TRUE(driver.pickRow("Date of Birth"));
  ASSERT_TRUE(driver.tap("id:profile-birthdate-clear"));
  EXPECT_EQ(profile->openInput(), nullptr);
  EXPECT_EQ(profile->cellForIdentifier(P::Birthdate)->displayValue(), "Not Set");
  ASSERT_TRUE(driver.tap("Done"));
  ASSERT_TRUE(driver.runUntil([&] { return profile->storedValues().birthdate.empty(); }, 30));
  // The key must be gone from the record, not kept with an empty value.
  EXPECT_EQ(run(kTool + " characteristics").find("dateOfBirth"), std::string::npos);
  // Cancel puts every row back, skin type and wheelchair use too, and writes nothing.
  ASSERT_TRUE(driver.tap("Edit"));
  choose("Fitzpatrick Skin Type", "Type V");
  choose("Wheelchair", "No");
  choose("Blood Type", "AB+");
  ASSERT_TRUE(driver.tap("Cancel"));
  // Compares the complete set of values, so a row that Cancel forgot shows up even if the two
  // checks below do not name it.
  EXPECT_EQ(profile->displayValues(), profile->storedValues());
  EXPECT_EQ(profile->displayValues().skinType, 0);
  EXPECT_EQ(profile->displayValues().wheelchair, 2);
  // A write the store refuses is logged and the rows show what the store holds.
  setServiceSetting("CharacteristicsError", Value("read-only"));
  ASSERT_TRUE(driver.tap("Edit"));
  choose("Blood Type", "AB+");
  ASSERT_TRUE(driver.tap("Done"));
  // The picker had put AB+, value 5, on display. Seeing 2 again means the row was reset after the
  // refusal.
  ASSERT_TRUE(driver.runUntil([&] { return profile->displayValues().bloodType == 2; }, 30));
  EXPECT_EQ(profile->storedValues().bloodType, 2);
  setServiceSetting("CharacteristicsError", Value(""));
  EXPECT_NE(run(kTool + " characteristics").find("\"bloodType\":2"), std::string::npos);
}

}  // namespace

namespace {

// Edit then Done before the store has answered its read, and after a read that failed:
// only the row the user changed reaches the store, over what it holds; nothing unread is
// written back as "not set".
TEST_F(ExportTest, TheProfilesDoneOnASlowOrFailingStoreWritesOnlyTheChangedRowOverWhatIsStored) {
  // Every characteristic the profile can edit is given a value other than not set, so an unread
  // row written back as empty would be noticed.
  ASSERT_EQ(run(kTool + " characteristics '{\"dateOfBirth\": \"1984-05-06\", \"biologicalSex\": 1, \"bloodType\": 7, "
                        "\"fitzpatrickSkinType\": 3, \"wheelchairUse\": 1, \"height\": 171}'"),
            "characteristics stored\n");
  // Returns an assertion result instead of a bool, so a failure prints the missing pair together
  // with the record. Pairs are matched as text, exactly as the tool prints them.
  auto holds = [&](const std::vector<std::string>& pairs) {
    const std::string stored = run(kTool + " characteristics");
    for (const std::string& p : pairs)
      if (stored.find(p) == std::string::npos) return ::testing::AssertionFailure() << stored << " lacks " << p;
    return ::testing::AssertionSuccess();
  };
  // The pairs that no step of this test changes; they are checked after each save. Blood type and
  // wheelchair use change on the way and are checked separately.
  const std::vector<std::string> kept = {"\"dateOfBirth\":\"1984-05-06\"", "\"biologicalSex\":1", "\"fitzpatrickSkinType\":3",
                                         "\"height\":171"};
  using P = QMProfileTableViewController;
  // With no row given it goes through Edit and Done without changing anything, the case in which
  // nothing may be lost.
  auto editAndDone = [&](ui::testing::AppDriver& driver, P& profile, const char* row, const char* title) {
    const int saves = profile.savesFinished();
    ASSERT_TRUE(driver.tap("Edit"));
    if (row) {
      ASSERT_TRUE(driver.pickRow(row)) << row;
      ASSERT_TRUE(profile.pickTitle(title)) << title;
    }
    ASSERT_TRUE(driver.tap("Done"));
    // Waits on the count of finished saves, taken before Edit. It also rises for a save that wrote
    // nothing or failed, so one wait serves all the cases below.
    ASSERT_TRUE(driver.runUntil([&] { return profile.savesFinished() == saves + 1; }, 60));
  };
  {
    // Slow: the read that fills the rows is still under way at Done.
    setServiceSetting("CharacteristicsDelay", Value(4.0));
    ui::testing::AppDriver driver;
    auto app = launch(driver);
    app->presentProfileViewController();
    driver.finishTransitions();
    auto profile = P::current();
    ASSERT_TRUE(profile);
    ASSERT_TRUE(driver.runUntil([&] { return driver.find("Edit") != nullptr; }, 30));
    // Proves the situation the block needs: the profile is on screen and its first read has not
    // been answered yet.
    EXPECT_EQ(profile->fetchesAnswered(), 0);
    editAndDone(driver, *profile, nullptr, nullptr);
    EXPECT_TRUE(holds(kept));
    EXPECT_TRUE(holds({"\"bloodType\":7", "\"wheelchairUse\":1"}));
    setServiceSetting("CharacteristicsDelay", Value(0.0));
  }
  {
    // Slow again, with one row changed before the rows were filled.
    setServiceSetting("CharacteristicsDelay", Value(4.0));
    ui::testing::AppDriver driver;
    auto app = launch(driver);
    app->presentProfileViewController();
    driver.finishTransitions();
    auto profile = P::current();
    ASSERT_TRUE(profile);
    ASSERT_TRUE(driver.runUntil([&] { return driver.find("Edit") != nullptr; }, 30));
    editAndDone(driver, *profile, "Blood Type", "AB+");
    EXPECT_TRUE(holds(kept));
    // AB+ is 5 and replaces the 7 stored before. The store is not reset between blocks, so the
    // next block starts from 5.
    EXPECT_TRUE(holds({"\"bloodType\":5", "\"wheelchairUse\":1"}));
    setServiceSetting("CharacteristicsDelay", Value(0.0));
  }
  {
    // Failing: the rows were never filled; the store answers again by Done.
    setServiceSetting("CharacteristicsError", Value("unwell"));
    ui::testing::AppDriver driver;
    auto app = launch(driver);
    app->presentProfileViewController();
    driver.finishTransitions();
    auto profile = P::current();
    ASSERT_TRUE(profile);
    // An answered fetch may be a failed one. The next line confirms that the rows were not filled,
    // so the save that follows starts from unread rows.
    ASSERT_TRUE(driver.runUntil([&] { return profile->fetchesAnswered() >= 1 && driver.find("Edit"); }, 30));
    EXPECT_FALSE(profile->loaded());
    // Cleared before Done, so the save can read the record it has to merge into although the
    // screen never could.
    setServiceSetting("CharacteristicsError", Value(""));
    editAndDone(driver, *profile, nullptr, nullptr);
    EXPECT_TRUE(holds(kept));
    EXPECT_TRUE(holds({"\"bloodType\":5", "\"wheelchairUse\":1"}));
    editAndDone(driver, *profile, "Wheelchair", "Yes");
    EXPECT_TRUE(holds(kept));
    EXPECT_TRUE(holds({"\"bloodType\":5", "\"wheelchairUse\":2"}));
    // A read that fails at Done writes nothing, also with a row changed.
    setServiceSetting("CharacteristicsError", Value("unwell"));
    // The save is expected to finish without writing. Wheelchair use must therefore stay at 2 from
    // the step before, although No was chosen here.
    editAndDone(driver, *profile, "Wheelchair", "No");
    setServiceSetting("CharacteristicsError", Value(""));
    EXPECT_TRUE(holds(kept));
    EXPECT_TRUE(holds({"\"wheelchairUse\":2"}));
  }
}

// The name rows in the locale's order, the name typed into the row's own field, a picker
// opened as the row's input, the section's footer; and no editing in the store demonstration.
struct ProfileNameCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* label;
  const char* locale;
  bool storeDemo;
  // The rows expected at positions 0 and 1 while editing, ahead of the date of birth.
  QMProfileTableViewController::Row first, second;
  // The full name as header and title show it after saving. Empty in the demonstration case, which
  // ends before it is compared.
  const char* shown;
};
// Adds the parameter to the export fixture, so each case gets its own bus, device root and app.
class ProfileNameTest : public ExportTest, public ::testing::WithParamInterface<ProfileNameCase> {};

TEST_P(ProfileNameTest, TheNamesFollowTheLocalesOrderAreTypedIntoTheirRowsAndTheStoreDemoCannotEdit) {
  using P = QMProfileTableViewController;
  const ProfileNameCase& c = GetParam();
  ui::testing::AppDriver driver;  // the app's own settings, set below
  // Locale and demonstration mode are written before the launch, so the app has them from its
  // first screen on.
  ASSERT_TRUE(UserDefaults::shared()
                  .setAppValue(platform::bundle::kLocaleKey, Value(std::string(c.locale)), platform::bundle::kGlobalPreferencesDomain)
                  .ok());
  ASSERT_TRUE(UserDefaults::shared().setAppValue("StoreDemoMode", Value(c.storeDemo), healthui::kSMBehaviorDomain).ok());
  auto app = launch(driver);
  app->presentProfileViewController();
  driver.finishTransitions();
  auto profile = P::current();
  ASSERT_TRUE(profile);
  ASSERT_TRUE(driver.runUntil([&] { return profile->loaded() && driver.find("Edit"); }, 30));
  auto edit = profile->navigationItem().rightBarButtonItem();
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->isEnabled(), !c.storeDemo);
  // Only the first section has a footer, and this holds in the demonstration too, which is why it
  // is checked before that case returns.
  EXPECT_TRUE(profile->tableViewTitleForFooterInSection(profile->tableView(), 0).has_value());
  EXPECT_FALSE(profile->tableViewTitleForFooterInSection(profile->tableView(), 1).has_value());
  if (c.storeDemo) return;
  ASSERT_TRUE(driver.tap("Edit"));
  EXPECT_EQ(profile->identifierForRow(0), c.first);
  EXPECT_EQ(profile->identifierForRow(1), c.second);
  EXPECT_EQ(profile->identifierForRow(2), P::Birthdate);
  // First and last name are typed by field identifier and not by position, so the same lines serve
  // both orders.
  ASSERT_GT(driver.typeText("id:profile-first-name", "Ilse"), 0);
  ASSERT_GT(driver.typeText("id:profile-last-name", "Varnholt"), 0);
  EXPECT_EQ(profile->cellForIdentifier(P::FirstName)->displayValue(), "Ilse");
  // A characteristic row's picker is its cell's input, the cell the first responder.
  ASSERT_TRUE(driver.pickRow("Blood Type"));
  auto* blood = profile->cellForIdentifier(P::BloodType);
  ASSERT_TRUE(blood->inputView());
  EXPECT_TRUE(blood->isFirstResponder());
  ASSERT_TRUE(profile->openInput());
  // The picker has to sit inside the cell's input view; one merely shown elsewhere would pass the
  // checks before this.
  EXPECT_EQ(profile->openInput()->superview(), blood->inputView().get());
  EXPECT_TRUE(blood->shouldUseSelectedColorForDisplayValue());
  ASSERT_TRUE(driver.tap("Done"));
  ASSERT_TRUE(driver.runUntil([&] { return profile->firstName() == "Ilse"; }, 30));
  // Saving also ends the input, so the cell must have given up first responder by the time the
  // name is stored.
  EXPECT_FALSE(blood->isFirstResponder());
  EXPECT_EQ(profile->headerView()->nameLabel().text(), c.shown);
  EXPECT_EQ(profile->title(), c.shown);
}

// The Hungarian case expects the family name first, both in the rows and in "Varnholt Ilse". The
// lambda names the cases by label, so a failing one can be recognised in the output.
INSTANTIATE_TEST_SUITE_P(
    Locales, ProfileNameTest,
    ::testing::Values(ProfileNameCase{"GivenNameFirst", "en_US", false, QMProfileTableViewController::FirstName,
                                      QMProfileTableViewController::LastName, "Ilse Varnholt"},
                      ProfileNameCase{"FamilyNameFirst", "hu_HU", false, QMProfileTableViewController::LastName,
                                      QMProfileTableViewController::FirstName, "Varnholt Ilse"},
                      ProfileNameCase{"StoreDemonstration", "en_US", true, QMProfileTableViewController::FirstName,
                                      QMProfileTableViewController::LastName, ""}),
    [](const ::testing::TestParamInfo<ProfileNameCase>& info) { return std::string(info.param.label); });

// Checks the list that a characteristic's row opens outside editing: its order, what its switch
// writes, a refused write, and the list without apps.
TEST_F(ExportTest, TheSharingListShowsTheAppsInOrderAndItsSwitchWritesTheReadingStatus) {
  // The switch moves within a pair, 104 to 103 and 102 to 101 when turned on, and the reverse when
  // turned off. A status never crosses from one pair to the other.
  EXPECT_EQ(QMProfileSharingTableViewController::statusAfterSwitch(104, true), 103);
  EXPECT_EQ(QMProfileSharingTableViewController::statusAfterSwitch(103, false), 104);
  EXPECT_EQ(QMProfileSharingTableViewController::statusAfterSwitch(102, true), 101);
  EXPECT_EQ(QMProfileSharingTableViewController::statusAfterSwitch(101, false), 102);
  // Authorised in an order other than the expected one, so the order checked below cannot be that
  // of the requests.
  for (const char* app : {"com.example.beta", "com.example.Alpha", "com.example.gamma"})
    ASSERT_EQ(run(kTool + " authorize " + app + " BiologicalSex read"), "");
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  app->presentProfileViewController();
  driver.finishTransitions();
  auto profile = QMProfileTableViewController::current();
  ASSERT_TRUE(profile);
  ASSERT_TRUE(driver.runUntil([&] { return profile->loaded(); }, 30));
  // The profile is not being edited here, so choosing the row pushes the sharing list instead of
  // opening a picker.
  ASSERT_TRUE(driver.pickRow("Sex"));
  driver.finishTransitions();
  auto* nav = profile->navigationController();
  ASSERT_TRUE(nav);
  auto list = std::dynamic_pointer_cast<QMProfileSharingTableViewController>(nav->viewControllers().back());
  ASSERT_TRUE(list);
  ASSERT_TRUE(driver.runUntil([&] { return list->loaded(); }, 30));
  ASSERT_EQ(list->records().size(), 3u);
  EXPECT_EQ(list->records()[0].first, "com.example.Alpha");
  EXPECT_EQ(list->records()[2].first, "com.example.gamma");
  // Index 1 is beta, after Alpha and before gamma.
  list->switchChanged(1, false);
  // The write is asynchronous, so the store is asked again until the new status appears.
  ASSERT_TRUE(driver.runUntil([&] { return run(kTool + " authorizations BiologicalSex").find("beta 104") != std::string::npos; }, 30));
  list->switchChanged(1, true);
  ASSERT_TRUE(driver.runUntil([&] { return run(kTool + " authorizations BiologicalSex").find("beta 103") != std::string::npos; }, 30));
  // A refused write turns the switch back to what the store holds.
  setServiceSetting("AuthorizationError", Value("locked"));
  list->switchChanged(0, false);
  ASSERT_TRUE(driver.runUntil([&] { return list->records()[0].second == 103; }, 30));
  setServiceSetting("AuthorizationError", Value(""));
  // A type no app asked for shows the single "None" row.
  auto empty = std::make_shared<QMProfileSharingTableViewController>(app->profile(), "BloodType");
  nav->pushViewController(empty, false);
  driver.finishTransitions();
  ASSERT_TRUE(driver.runUntil([&] { return empty->loaded(); }, 30));
  // The list has no records, yet reports one row to hold the "None" text. Code that turns a row
  // into a record must not take this row for one.
  EXPECT_EQ(empty->tableViewNumberOfRowsInSection(empty->tableView(), 0), 1);
  EXPECT_TRUE(driver.find("None"));
  // The section's texts stay with the single row, the footer naming the characteristic.
  empty->setTitle("Blood Type");
  EXPECT_EQ(empty->tableViewTitleForHeaderInSection(empty->tableView(), 0), "ALLOW TO READ DATA");
  const auto footer = empty->tableViewTitleForFooterInSection(empty->tableView(), 0);
  ASSERT_TRUE(footer);
  // The footer takes the characteristic from the title set above and puts it in lower case within
  // the sentence.
  EXPECT_NE(footer->find("blood type"), std::string::npos) << *footer;
}

}  // namespace

namespace {

// The app is launched once with nothing to merge, then the consolidation runs for each case with a
// new controller. The grant may be given when there is nothing to ask or after a merge that was
// saved, but not when the Medical ID could not be read.
TEST_F(ExportTest, TheConsolidationAsksOnlyWhenThereAreContactsAndGrantsSOSOnlyAfterASavedMerge) {
  auto sosSetting = [](const char* key, Value v) {
    ASSERT_TRUE(UserDefaults::shared().setAppValue(key, std::move(v), sos::kSOSSettingsDomain).ok());
  };
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  driver.finishTransitions();
  // Launched with nothing to merge: granted without a prompt.
  EXPECT_TRUE(driver.runUntil([] { return sos::SOSUtilities::isAllowedToMessageSOSContacts(); }, 30));
  EXPECT_TRUE(driver.alerts().empty());
  struct Case {
    const char* name;
    // The first three are the conditions of a case, the last two its expected outcome. failSave
    // sets the MedicalIDError fault for that round, and the prompt is then expected to stay away.
    bool library, legacy, failSave, expectAlert, expectGranted;
  };
  const Case cases[] = {
      {"no SOS library", false, true, false, false, false},
      {"a legacy contact", true, true, false, true, true},
      {"a Medical ID that cannot be read (nothing merged over it)", true, true, true, false, false},
  };
  for (const Case& c : cases) {
    // Taken back at the start of each round, since the launch or an earlier round has already
    // granted it.
    sosSetting("AllowedToMessageSOSContacts", Value(false));
    sosSetting("LibraryPresent", Value(c.library));
    sosSetting("LegacyContacts", c.legacy ? Value(Array{Value(Dictionary{{"name", Value("Oska Brenn")}, {"phone", Value("+41 79 555 02 02")}})})
                                          : Value(Array{}));
    setServiceSetting("MedicalIDError", Value(c.failSave ? "full" : ""));
    auto controller = std::make_shared<QMContactConsolidationController>(app->profile(), app->tabBarController());
    bool done = false;
    controller->presentContactConsolidationAlertWithCompletionHandler([&] { done = true; });
    // Ends on whichever comes first, the completion or the prompt. Waiting for the completion
    // alone would hang in the case where the prompt is waiting for an answer.
    ASSERT_TRUE(driver.runUntil([&] { return done || controller->isPresentingConsolidationAlert(); }, 30)) << c.name;
    EXPECT_EQ(controller->isPresentingConsolidationAlert(), c.expectAlert) << c.name;
    if (controller->isPresentingConsolidationAlert()) {
      ASSERT_TRUE(driver.pickAlertAction("OK")) << c.name;
      // The completion comes only after OK has been handled, so transitions are driven on inside
      // the wait until it arrives.
      ASSERT_TRUE(driver.runUntil([&] {
        driver.finishTransitions();
        return done;
      }, 30)) << c.name;
    }
    EXPECT_EQ(sos::SOSUtilities::isAllowedToMessageSOSContacts(), c.expectGranted) << c.name;
    driver.finishTransitions();
  }
  setServiceSetting("MedicalIDError", Value(""));
  // The contact merged in the second case must have survived the third, in which the Medical ID
  // could not be read.
  EXPECT_NE(run(kTool + " medical-id").find("Oska Brenn"), std::string::npos);
  // Without the library the phone has no SOS: it never crashes the prompt, and says so.
  sosSetting("LibraryPresent", Value(false));
  EXPECT_FALSE(sos::SOSManager::deviceSupportsSOS());
  // The last case left a legacy contact in the settings, so the empty list is due to the absent
  // library and not to absent contacts.
  EXPECT_TRUE(sos::SOSLegacyContactsManager::SOSLegacyContacts().empty());
}

}  // namespace

namespace {

// Launches a delegate of its own in place of the app's, so that class has to be registered here;
// the fixture registers only the app's.
TEST_F(ExportTest, TheDemoModeListsTheViewsAndPushesOnlyTheCellDemo) {
  QMViewDemoAppDelegate::registerClass();
  ui::testing::AppDriver driver;
  driver.launch(kQMViewDemoAppDelegateClass, kQMViewDemoAppDelegateClass);
  driver.finishTransitions();
  EXPECT_EQ(QMViewDemoTableViewController::rowNames(),
            (std::vector<std::string>{"QMCurrentValueTableViewCell", "QMHeartRateContextView"}));
  auto* nav = dynamic_cast<ui::UINavigationController*>(ui::UIApplication::sharedApplication().delegate()->window()->rootViewController().get());
  ASSERT_TRUE(nav);
  // The tap itself succeeds, as the row exists. What matters is the stack, which must still hold
  // one controller afterwards.
  ASSERT_TRUE(driver.pickRow("QMHeartRateContextView"));  // no screen: nothing pushed
  driver.finishTransitions();
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  ASSERT_TRUE(driver.pickRow("QMCurrentValueTableViewCell"));
  driver.finishTransitions();
  ASSERT_EQ(nav->viewControllers().size(), 2u);
  auto demo = std::dynamic_pointer_cast<QMCurrentValueTVCDemoViewController>(nav->viewControllers().back());
  ASSERT_TRUE(demo);
  EXPECT_EQ(demo->dataSources().size(), 3u);
  EXPECT_TRUE(driver.find("18.625 Schritte"));
  EXPECT_TRUE(driver.find("Indeterminate"));
  // With an empty second text the first stands alone, with no space left behind it.
  EXPECT_EQ(QMCurrentValueTableViewCell::valueLine("Indeterminate", ""), "Indeterminate");
  EXPECT_EQ(demo->tableView().separatorStyle, ui::UITableViewCellSeparatorStyle::None);
}

}  // namespace

namespace {

// The blood pressure correlation and its two samples must disappear together, while an unrelated
// heart rate sample stays.
TEST_F(ExportTest, DeletingACorrelationTakesItsSamplesInTheSameRequest) {
  load(R"({"samples": [
    {"type": "BloodPressureSystolic", "uuid": "2A3B4C5D-6E7F-4081-9223-A4B5C6D7E8F9", "value": 118, "unit": "mmHg", "start": 1799993000},
    {"type": "BloodPressureDiastolic", "uuid": "3B4C5D6E-7F80-4192-A334-B5C6D7E8F90A", "value": 76, "unit": "mmHg", "start": 1799993000},
    {"type": "BloodPressure", "kind": "correlation", "uuid": "4C5D6E7F-8091-4A23-B445-C6D7E8F90A1B", "value": 0, "start": 1799993000,
     "members": ["2A3B4C5D-6E7F-4081-9223-A4B5C6D7E8F9", "3B4C5D6E-7F80-4192-A334-B5C6D7E8F90A"]},
    {"type": "HeartRate", "uuid": "5D6E7F80-91A2-4B34-8556-D7E8F90A1B2C", "value": 61, "unit": "count/min", "start": 1799990000}]})");
  ui::testing::AppDriver driver;
  auto app = launch(driver);
  auto store = app->profile()->healthStore();
  // Built by hand with just the fields set below; the identifiers match those loaded above, so the
  // request reaches the stored objects.
  health::SMSample correlation;
  correlation.kind = health::SMSampleKind::Correlation;
  correlation.uuid = *Uuid::parse("4C5D6E7F-8091-4A23-B445-C6D7E8F90A1B");
  correlation.objects = {*Uuid::parse("2A3B4C5D-6E7F-4081-9223-A4B5C6D7E8F9"), *Uuid::parse("3B4C5D6E-7F80-4192-A334-B5C6D7E8F90A")};
  const auto asked = QMObjectsToDelete(correlation);
  // Two members and the correlation itself.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked.back(), correlation.uuid);  // the correlation last
  health::SMSample lone = correlation;
  lone.objects.clear();
  // Without members the request shrinks to the correlation alone and never becomes empty.
  EXPECT_EQ(QMObjectsToDelete(lone), std::vector<Uuid>{correlation.uuid});
  int calls = 0;
  bool succeeded = false;
  QMDeleteObjectWithHealthStore(correlation, *store, 0, [&](bool ok, std::optional<Error>) {
    succeeded = ok;
    ++calls;
  });
  // The callback writes to locals of this test, so the test must not go on before it has run.
  ASSERT_TRUE(driver.runUntil([&] { return calls == 1; }, 30));
  EXPECT_TRUE(succeeded);
  const std::string left = run(kTool + " list");
  // One search covers all three objects, because the names of both samples begin with the name of
  // the correlation.
  EXPECT_EQ(left.find("BloodPressure"), std::string::npos) << left;
  EXPECT_NE(left.find("HeartRate"), std::string::npos);
}

}  // namespace

}  // namespace viduva_export
