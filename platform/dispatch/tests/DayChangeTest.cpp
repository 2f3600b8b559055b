// The calendar day's change on the virtual clock: once at each local midnight, never
// between, and nothing once the token is let go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/dispatch/DayChange.h"
#include "platform/dispatch/ManualClock.h"

namespace platform::dispatch {
namespace {

// timegm reads the fields as UTC whatever TZ says, so this instant falls near a local midnight
// because the fixture also sets the zone to UTC.
double unixTimeUTC(int year, int month, int day, int hour, int minute, int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  return static_cast<double>(timegm(&parts));
}

class DayChangeTest : public ::testing::Test {
 protected:
  // The block under test follows local midnight, so the zone is pinned; tzset makes the C library
  // take up the changed variable.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) savedTZ_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (savedTZ_) setenv("TZ", savedTZ_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> savedTZ_;
};

TEST_F(DayChangeTest, TheBlockRunsOnceAtEachMidnightAndNotAfterTheTokenGoes) {
  testing::ManualClock clock(unixTimeUTC(2026, 3, 10, 23, 59, 0));
  int changes = 0;
  auto token = observeCalendarDayChanges(Queue::serial("test.day"), [&] { ++changes; });
  // From 23:59:00, 59 seconds reach 23:59:59; the next 2 cross to 00:00:01.
  clock.advance(59.0);
  EXPECT_EQ(changes, 0) << "before midnight";
  clock.advance(2.0);
  EXPECT_EQ(changes, 1) << "just past midnight";
  // 86390 seconds on from 00:00:01 is 23:59:51 the same day, and 20 more give 00:00:11.
  clock.advance(86400.0 - 10.0);
  EXPECT_EQ(changes, 1) << "all the next day, looked at every hour";
  clock.advance(20.0);
  EXPECT_EQ(changes, 2) << "the next midnight";
  token.reset();
  // Three further midnights pass, so a block still registered would bring the count to 5.
  clock.advance(3 * 86400.0);
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace platform::dispatch
