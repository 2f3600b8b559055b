/*
 * Checks the helpers that decide what a sync session covers and how it is paced: the record of
 * invitations already shown, the time window, the retry, time-out and rate formulas, and the
 * progress estimate. The fixture gives each test a fresh folder for real database files. Seen-map
 * tests write, then ask again, and also open files that are outdated or damaged. Window tests
 * share one key-value store between successive windows, since a full sync leaves its bounds there
 * for a later incremental one. The remaining tests feed plain numbers to the formulas and tick the
 * progress object by hand.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "daemons/calendar-sync/engine/ZCQProgressLiar.h"
#include "daemons/calendar-sync/engine/ZCQSeenMap.h"
#include "daemons/calendar-sync/engine/ZCQSyncController.h"
#include "daemons/calendar-sync/engine/ZCQSyncWindow.h"
#include "platform/log/CaptureSink.h"
#include "shared/toolkit/ZDTSQFile.h"

namespace calendarsync::zcq_window_and_maps {
namespace {

namespace fs = std::filesystem;
namespace cal = platform::calendar;

constexpr double kDay = 86400;

class ZCQWindowAndMapsTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters in the buffer itself, so it needs a writable string rather
  // than a literal.
  fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "zcq-window-XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()));
  }();
  ~ZCQWindowAndMapsTest() override { fs::remove_all(folder); }

  // The file is kept in the fixture so that the database stays open while the test uses the
  // returned store.
  std::shared_ptr<toolkit::ZDTSQKeyValueStore> tinyStore() {
    file_ = toolkit::ZDTSQFile::open((folder / "tiny.db").string());
    auto tiny = std::make_shared<toolkit::ZDTSQKeyValueStore>("tiny");
    file_->addSchema(tiny);
    return tiny;
  }
  // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
  // that returns one.
  std::unique_ptr<cal::CalendarDatabase> store() {
    auto db = cal::CalendarDatabase::open(folder / "Calendar.sqlitedb");
    EXPECT_TRUE(db);
    EXPECT_TRUE((*db)->ensureLocalStore());
    return std::move(*db);
  }
  std::shared_ptr<toolkit::ZDTSQFile> file_;
};

TEST_F(ZCQWindowAndMapsTest, TheSeenMapShowsAnInvitationAgainOnlyWhenItsTimeOrPlaceChanged) {
  auto map = ZCQSeenMap::open(folder / "SeenMap.db");
  ASSERT_TRUE(map);
  // The accented and non-ASCII location also checks that text comes back from the database
  // unchanged; the plain "Sala Cafe" below must count as another place.
  const ZCQSeenEvent shown{1000, 2000, std::string("Sala Café ☕")};
  EXPECT_TRUE(map->shouldShowInvite(shown, "INV-1")) << "never seen";
  map->didShowInvite(shown, "INV-1");
  EXPECT_FALSE(map->shouldShowInvite(shown, "INV-1")) << "a read after a write sees it";

  struct Case {
    const char* what;
    ZCQSeenEvent event;
    bool show;
  } const cases[] = {
      {"the same", shown, false},
      {"start one second later", {1001, 2000, shown.location}, true},
      {"end one second earlier", {1000, 1999, shown.location}, true},
      {"location removed", {1000, 2000, std::nullopt}, true},
      {"location changed", {1000, 2000, std::string("Sala Cafe")}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(map->shouldShowInvite(c.event, "INV-1"), c.show) << c.what;

  // A missing location must equal a missing location. In SQL a plain = comparison with null is
  // never true, so this case needs care if the lookup is changed.
  map->didShowInvite({1000, 2000, std::nullopt}, "INV-2");
  EXPECT_FALSE(map->shouldShowInvite({1000, 2000, std::nullopt}, "INV-2"));
  EXPECT_TRUE(map->shouldShowInvite({1000, 2000, std::string("Room 2")}, "INV-2")) << "location added";

  map->deleteInviteByUUID("INV-2");
  EXPECT_TRUE(map->shouldShowInvite({1000, 2000, std::nullopt}, "INV-2"));

  // The sweep drops what ended before now and keeps what ends now or later.
  map->didShowInvite({0, 500, std::nullopt}, "OLD");
  map->didShowInvite({0, 600, std::nullopt}, "NOW");
  map->sweep(600);
  EXPECT_TRUE(map->shouldShowInvite({0, 500, std::nullopt}, "OLD"));
  EXPECT_FALSE(map->shouldShowInvite({0, 600, std::nullopt}, "NOW"));
}

TEST_F(ZCQWindowAndMapsTest, TheSeenMapDropsTheOlderLayoutAndIsAbsentWhenItCannotOpen) {
  fs::path path = folder / "SeenMap.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "create table seen (uuid TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  {
    // The inner scope closes the map before the file is opened directly again.
    auto map = ZCQSeenMap::open(path);
    ASSERT_TRUE(map);
    map->didShowInvite({1, 2, std::nullopt}, "X");
  }
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  // count(*) yields one row even when nothing matches, so the step must return a row and the zero
  // in it shows that the old table is gone.
  sqlite3_prepare_v2(db, "select count(*) from sqlite_master where name = 'seen'", -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), 0);
  sqlite3_finalize(s);
  sqlite3_close(db);

  fs::create_directories(folder / "adir" / "SeenMap.db");  // a directory where the file goes
  EXPECT_FALSE(ZCQSeenMap::open(folder / "adir" / "SeenMap.db"));
}

// A seen map that does not read is set aside with its log and made anew, with a line that
// says so: never a map left "not a database" for good.
TEST_F(ZCQWindowAndMapsTest, ADamagedSeenMapIsSetAsideAndMadeAnew) {
  std::string whole;
  const fs::path made = folder / "whole" / "SeenMap.db";
  {
    // The folder "whole" does not exist yet, so opening the map has to create it.
    auto map = ZCQSeenMap::open(made);
    ASSERT_TRUE(map);
    // 200 locations of 40 characters are 8000 bytes of text alone, which with the other columns
    // takes the file past the 8192 bytes that the page case overwrites.
    for (int i = 0; i < 200; ++i) map->didShowInvite({1, 2, std::string(40, 'x')}, "U-" + std::to_string(i));
  }
  {
    // Folded into the file, so that each case damages all it holds.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(made.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "pragma wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::ifstream in(made, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(whole.size(), 8192u);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // A linear congruential generator with a fixed seed gives the same bytes in every run. The top
  // byte is taken because the low bits of such a generator repeat after short periods.
  std::string random(whole.size(), '\0');
  std::uint32_t state = 3;
  for (auto& c : random) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  std::string page = whole;
  // Overwrites bytes 4096 to 8191 and leaves the start of the file, with SQLite's header, intact,
  // so the damage lies beyond what a look at the header would find.
  page.replace(4096, 4096, std::string(4096, 'Z'));
  // The extra 100 bytes make the cut fall inside a page rather than on its edge. The header case
  // replaces exactly the 100 bytes of SQLite's file header and keeps the rest.
  const std::vector<Case> cases = {{"truncated", whole.substr(0, whole.size() / 2 + 100)},
                                   {"header", std::string(100, 'h') + whole.substr(100)},
                                   {"one page", page},
                                   {"random bytes", random}};
  for (const auto& c : cases) {
    const fs::path path = folder / c.name / "SeenMap.db";
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << c.bytes;
    // Must exist before the map is opened, since the message is logged during the opening.
    platform::log::CaptureSink capture;
    auto map = ZCQSeenMap::open(path);
    ASSERT_TRUE(map) << c.name;
    EXPECT_TRUE(fs::exists(path.string() + ".damaged")) << c.name;
    EXPECT_TRUE(capture.containsMessage("cannot be read; it is set aside")) << c.name;
    EXPECT_TRUE(map->shouldShowInvite({1, 2, std::nullopt}, "U-1")) << c.name;
    map->didShowInvite({1, 2, std::nullopt}, "U-1");
    EXPECT_FALSE(map->shouldShowInvite({1, 2, std::nullopt}, "U-1")) << c.name;
  }
}

TEST_F(ZCQWindowAndMapsTest, TheSyncWindowIsStoredByAFullSyncAndReusedByTheNext) {
  auto tiny = tinyStore();
  const double t = 820000000;
  ZCQSyncWindow full(true, tiny, t);
  // With t = 820000000 the span runs from 819913600 to 821209600, and the cutoff for tasks is
  // 818790400.
  EXPECT_EQ(full.spanStart(), t - kDay);
  EXPECT_EQ(full.spanEnd(), t + 14 * kDay);
  EXPECT_EQ(full.taskCutoff(), t - 14 * kDay);
  EXPECT_EQ(tiny->getDouble("windowStart", 0), t - kDay);

  ZCQSyncWindow later(false, tiny, t + 5 * kDay);
  EXPECT_EQ(later.spanStart(), t - kDay) << "an incremental window is the stored one";
  // A new sync falls due more than two days after the stored start: 820086400 is still too early,
  // 820086401 is due. A time before the start, as after the clock was set back, is due as well.
  EXPECT_FALSE(later.shouldSyncBasedOnTime(t - kDay + 2 * kDay));
  EXPECT_TRUE(later.shouldSyncBasedOnTime(t - kDay + 2 * kDay + 1));
  EXPECT_TRUE(later.shouldSyncBasedOnTime(t - kDay - 1));

  // A test window replaces both and is never stored.
  tiny->setDouble(100, "testWindowStart");
  tiny->setDouble(200, "testWindowEnd");
  ZCQSyncWindow test(true, tiny, t);
  EXPECT_EQ(test.spanStart(), 100);
  EXPECT_EQ(test.spanEnd(), 200);
  EXPECT_EQ(tiny->getDouble("windowStart", 0), t - kDay);
  // testWindowEnd stays at 200, yet the infinite window below must still replace both ends.
  tiny->setDouble(0, "testWindowStart");

  tiny->setInteger(1, "enableInfiniteWindow");
  ZCQSyncWindow infinite(true, tiny, t);
  EXPECT_EQ(infinite.spanStart(), kZCQDistantPast);
  EXPECT_EQ(infinite.spanEnd(), kZCQDistantFuture);
}

TEST_F(ZCQWindowAndMapsTest, AMissingStoredWindowIsComputedAndStored) {
  auto tiny = tinyStore();
  // An incremental window normally reads the stored bounds; with none there it must fall back to
  // the computation of a full sync and save the result.
  ZCQSyncWindow window(false, tiny, 820000000);
  EXPECT_EQ(window.spanStart(), 820000000 - kDay);
  EXPECT_EQ(tiny->getDouble("windowEnd", 0), 820000000 + 14 * kDay);
}

TEST_F(ZCQWindowAndMapsTest, WhatTheWindowHolds) {
  auto db = store();
  auto tiny = tinyStore();
  const double t = 820000000;
  ZCQSyncWindow window(true, tiny, t);
  const double start = window.spanStart();
  auto calendar = db->defaultCalendar(cal::kEvent)->rowID;

  auto event = [&](double s, double e, std::string rule = {}) {
    cal::Item item;
    item.calendarRowID = calendar;
    item.start = s;
    item.end = e;
    item.recurrenceRule = std::move(rule);
    return item;
  };
  auto reminder = [&](std::optional<double> done) {
    cal::Item item;
    item.entityType = cal::kTask;
    item.completionDate = done;
    return item;
  };
  // The window runs from t - 1 day to t + 14 days, and an event must end after its start to count.
  // The weekly series falls on days -30, -23, -16, -9, -2 and 5, and day 5 is inside; the daily
  // one stops at day -28. Reminders go by the task cutoff, 13 days before the window's start, so
  // 12 days is in and 14 is out.
  struct Case {
    const char* what;
    cal::Item item;
    bool in;
  } const cases[] = {
      {"an event inside", event(t, t + 3600), true},
      {"an event ending exactly at the start", event(start - 3600, start), false},
      {"an event ending a second after the start", event(start - 3600, start + 1), true},
      {"an event after the end", event(t + 20 * kDay, t + 20 * kDay + 60), false},
      {"a weekly series begun a month before", event(t - 30 * kDay, t - 30 * kDay + 3600, "FREQ=WEEKLY"), true},
      {"a series that ended before", event(t - 30 * kDay, t - 30 * kDay + 3600, "FREQ=DAILY;COUNT=3"), false},
      {"a reminder completed 12 days before the start", reminder(start - 12 * kDay), true},
      {"a reminder completed 14 days before the start", reminder(start - 14 * kDay), false},
      {"a reminder never completed", reminder(std::nullopt), true},
  };
  for (const auto& c : cases) EXPECT_EQ(window.eventInWindow(*db, c.item), c.in) << c.what;

  // A detached occurrence inside brings its series in.
  auto series = event(t - 60 * kDay, t - 60 * kDay + 3600, "FREQ=DAILY;COUNT=2");
  series.uniqueIdentifier = "SERIES";
  auto row = db->addItem(series);
  ASSERT_TRUE(row);
  // The window finds detached occurrences through the series' row, so the item needs the number
  // the database gave it.
  series.rowID = *row;
  EXPECT_FALSE(window.eventInWindow(*db, series));
  cal::Item moved = series;
  // Row 0 makes this a new row, tied to the series by masterRowID. It stands for the occurrence of
  // day -59, moved to one hour after t, and its rule is cleared so that it is a single event.
  moved.rowID = 0;
  moved.masterRowID = *row;
  moved.originalStart = series.start + kDay;
  moved.start = t + 3600;
  moved.end = t + 7200;
  moved.recurrenceRule.clear();
  ASSERT_TRUE(db->addItem(moved));
  EXPECT_TRUE(window.eventInWindow(*db, series));
}

TEST_F(ZCQWindowAndMapsTest, RetryDelaysTimeOutsAndLearnedRates) {
  // The delay is 10 seconds doubled for each further fault and held at 5400: the tenth gives 10 ×
  // 512 = 5120, while the eleventh would give 10240.
  struct Delay {
    std::int64_t faults;
    double seconds;
  } const delays[] = {{1, 10}, {2, 20}, {3, 40}, {10, 5120}, {11, 5400}, {40, 5400}};
  for (const auto& d : delays) EXPECT_EQ(ZCQNominalRetryDelay(d.faults), d.seconds) << d.faults;

  // At a rate of 1 the time is 1.2 seconds per item, kept between 600 and 3000: 1000 items give
  // 1200, 100 give 120 and are raised to 600, 10000 give 12000 and are cut to 3000. A zero rate
  // takes the maximum instead of dividing.
  struct Timeout {
    double count, rate, seconds;
  } const timeouts[] = {{1000, 1.0, 1200}, {100, 1.0, 600}, {10000, 1.0, 3000}, {5, 0.0, 3000}};
  for (const auto& t : timeouts) EXPECT_EQ(ZCQSessionTimeout(t.count, t.rate), t.seconds) << t.count << " at " << t.rate;
  EXPECT_EQ(ZCQSessionTimeout(100, 1.0, 50, 3000), 120) << "the minimum comes from the preferences";

  // The results fit one third of the measured rate plus two thirds of the old one: 500 / 50 = 10,
  // and (10 + 2 × 1) / 3 = 4. The last two cases reach the limits, 40 and 0.02.
  EXPECT_DOUBLE_EQ(ZCQLearnedRate(500, 50, 1.0), 4.0);
  EXPECT_DOUBLE_EQ(ZCQLearnedRate(10, 0, 1.0), 4.0) << "no time counts as a second";
  EXPECT_DOUBLE_EQ(ZCQLearnedRate(1e6, 1, 1.0), 40.0);
  EXPECT_DOUBLE_EQ(ZCQLearnedRate(0, 1000, 0.0), 0.02);
}

TEST_F(ZCQWindowAndMapsTest, TheProgressEstimateStepsButOnlyTheSessionEndCompletes) {
  // The step is the share of the work expected per tick: 120 items at 2 each take 60 ticks. A zero
  // rate falls back to 20 ticks, and an empty count still takes 5.
  struct Case {
    double count, rate, step;
  } const cases[] = {{120, 2, 1.0 / 60}, {10, 0, 0.05}, {0, 1, 0.2}};
  for (const auto& c : cases) {
    ZCQProgressLiar liar(c.count, c.rate, nullptr, nullptr);
    liar.setCount(c.count);
    EXPECT_DOUBLE_EQ(liar.deltaComplete(), c.step) << c.count << " at " << c.rate;
  }

  std::vector<double> reports;
  int completions = 0;
  auto liar = std::make_shared<ZCQProgressLiar>(0, 1, [&](double p) { reports.push_back(p); }, [&] { ++completions; });
  liar->setCount(0);
  // Eight ticks are more than the steps of 0.2 need to reach 1, so the estimate runs out while the
  // session is still open.
  for (int i = 0; i < 8; ++i) liar->tick();
  ASSERT_GE(reports.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(reports[i], 0.2 * static_cast<double>(i), 1e-9);
  EXPECT_EQ(completions, 0) << "an estimate past 100 % is no completion";

  liar->pause();
  std::size_t before = reports.size();
  liar->tick();
  EXPECT_EQ(reports.size(), before) << "paused";
  liar->resume();

  // An unsuccessful end must neither complete nor use up the single completion, which the next
  // call still delivers.
  liar->doneForReal(false);
  EXPECT_EQ(completions, 0);
  liar->doneForReal(true);
  liar->doneForReal(true);
  EXPECT_EQ(completions, 1) << "declared once";
}

}  // namespace
}  // namespace calendarsync::zcq_window_and_maps
