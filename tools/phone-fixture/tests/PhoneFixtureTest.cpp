// The small phone, filled in fresh device roots: what each store holds, the same phone for
// the same seed, and a root already filled refused untouched.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "platform/base/Files.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/contacts/ContactStore.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/passes/ZQBPassLibrary.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tools/phone-fixture/PhoneFixture.h"

namespace {

namespace cn = platform::contacts;
namespace cal = platform::calendar;
namespace ph = platform::photos;
using phonefixture::FixtureSize;
using phonefixture::fillPhone;

// What the stores hold, without their own bookkeeping (rows, dates they stamp).
std::string phoneContents() {
  // The dump follows the order in which each store hands out its objects and sorts nothing, so a
  // change of order between two fills counts as a difference just as a changed value does. A store
  // that can't be opened ends the dump with a short message in place of the contents.
  std::ostringstream out;
  auto contacts = cn::ContactStore::openDefault();
  if (!contacts) return "no contacts store";
  auto all = (*contacts)->allContacts();
  if (!all) return "contacts unreadable";
  for (const auto& c : *all) {
    // Only the presence of a photo and of a link is written, not the bytes or the link's
    // identifier, so two fills may differ in those and still compare equal.
    out << "contact " << c.identifier << " " << c.displayName() << " " << c.phoneNumbers.size()
        << (c.thumbnailImageData ? " photo" : "") << (c.linkIdentifier.empty() ? "" : " linked") << "\n";
  }
  auto db = cal::CalendarDatabase::openDefault();
  if (!db) return "no calendar";
  for (const auto& calendar : (*db)->calendars()) {
    for (const auto& item : (*db)->items(calendar.rowID)) {
      // The stream prints a double with six significant digits, so a start of 790123456 reads
      // 7.90123e+08, and starts less than about a thousand seconds apart can look the same here.
      out << "item " << calendar.title << " " << item.uniqueIdentifier << " " << item.summary << " " << item.start << " "
          << item.recurrenceRule << " " << item.alarms.size() << " " << item.attendees.size() << "\n";
    }
  }
  const auto photos = ph::PHPhotoLibrary::openAt(ph::PHPhotoLibrary::defaultFolder())->snapshot();
  for (const auto& asset : photos->assets) {
    out << "photo " << asset.uuid.string() << " " << asset.pixelWidth << "x" << asset.pixelHeight << " "
        << asset.faces.size() << "\n";
  }
  for (const auto& app : platform::appcatalog::LSApplicationCatalog::enumerateApplications()) {
    out << "app " << app.bundleIdentifier << " " << app.localizedName;
    for (const auto& wrist : app.counterpartIdentifiers) out << " " << wrist;
    std::error_code ec;
    // With the error code overloads, an app without a Watch folder sets ec and skips the loop,
    // where the throwing forms would end the test with an exception.
    for (auto it = std::filesystem::recursive_directory_iterator(app.bundleURL / "Watch", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file()) out << " " << it->path().filename().string() << ":" << it->file_size();
    }
    out << "\n";
  }
  for (const auto& pass : platform::passes::ZQBPassLibrary().passes()) out << "pass " << pass->uniqueID() << "\n";
  return out.str();
}

// The first line where two dumps part, for a failure that can be read.
std::string firstDifference(const std::string& a, const std::string& b) {
  std::istringstream left(a), right(b);
  std::string l, r;
  for (int line = 1;; ++line) {
    const bool moreLeft = static_cast<bool>(std::getline(left, l));
    const bool moreRight = static_cast<bool>(std::getline(right, r));
    // Both texts ended together without a mismatch; the empty result is what the tests below take
    // to mean equal.
    if (!moreLeft && !moreRight) return "";
    if (!moreLeft || !moreRight || l != r) return "line " + std::to_string(line) + ": \"" + l + "\" / \"" + r + "\"";
  }
}

TEST(PhoneFixtureTest, SmallPhoneHoldsATenthOfEachKindInItsStores) {
  platform::testing::TemporaryDeviceRoot root("phone-fixture");
  auto filled = fillPhone(7, FixtureSize::small());
  // This must stop the test, because the counts below are read through the result.
  ASSERT_TRUE(filled.ok()) << filled.error().description();
  EXPECT_EQ(filled->contacts, 100);
  EXPECT_EQ(filled->favorites, 2);

  auto contacts = cn::ContactStore::openDefault();
  ASSERT_TRUE(contacts);
  auto all = (*contacts)->allContacts();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 100u);
  // Counts the contacts behind each link identifier: 3 pairs must give 3 identifiers with exactly
  // 2 members each, so a link of one or of three contacts fails.
  std::map<std::string, int> links;
  int withPhoto = 0;
  std::set<std::string> scripts;
  for (const auto& c : *all) {
    if (!c.linkIdentifier.empty()) ++links[c.linkIdentifier];
    if (c.thumbnailImageData && c.imageData) ++withPhoto;
    EXPECT_FALSE(c.phoneNumbers.empty()) << c.identifier;
    // This takes the first byte, not the first letter. In UTF-8, Latin initials A and B make two
    // entries, while Cyrillic А and Б share the lead byte D0 and make one.
    if (!c.givenName.empty()) scripts.insert(c.givenName.substr(0, 1));
  }
  EXPECT_EQ(withPhoto, 20);
  ASSERT_EQ(links.size(), 3u);
  for (const auto& [link, members] : links) EXPECT_EQ(members, 2) << link;
  EXPECT_GT(scripts.size(), 5u);  // names in several scripts, not one alphabet's letters

  auto db = cal::CalendarDatabase::openDefault();
  ASSERT_TRUE(db);
  int events = 0, reminders = 0, recurring = 0, withAlarm = 0, withAttendees = 0, comingTwoWeeks = 0;
  int completedAhead = 0;
  // Both start beyond the expected range on the wrong side, so the first event replaces them; with
  // no events at all, last - first stays negative and the span check fails.
  double first = 1e12, last = 0;
  // The calendar is dated from the run's clock: a year behind today, a year ahead.
  const double now = platform::Date::now().secondsSinceReferenceDate;
  constexpr double kDay = 86400.0;
  std::set<std::string> eventCalendars;
  for (const auto& calendar : (*db)->calendars()) {
    for (const auto& item : (*db)->items(calendar.rowID)) {
      // Reminders come from the same items() call as events. Skipping the rest of the loop keeps
      // them out of the event count and the date range.
      if (item.entityType == cal::kTask) {
        ++reminders;
        // The date is tested before it is dereferenced, so an open reminder adds 0; one marked as
        // completed later than now adds 1.
        completedAhead += item.completionDate && *item.completionDate > now;
        continue;
      }
      ++events;
      eventCalendars.insert(calendar.uuid);
      recurring += !item.recurrenceRule.empty();
      withAlarm += !item.alarms.empty();
      withAttendees += !item.attendees.empty();
      first = std::min(first, item.start);
      last = std::max(last, item.start);
      // The window is half open: it runs from one day ago up to, but not including, 14 days ahead.
      comingTwoWeeks += item.start >= now - kDay && item.start < now + 14 * kDay;
    }
  }
  EXPECT_EQ(events, 200);
  EXPECT_EQ(reminders, 20);
  // Calendars aren't cut to a tenth: the small phone still spreads its events over three.
  EXPECT_EQ(eventCalendars.size(), 3u);
  EXPECT_GT(recurring, 0);
  EXPECT_GT(withAlarm, 0);
  EXPECT_GT(withAttendees, 0);
  EXPECT_GT(last - first, 365 * kDay);  // more than a year of calendar
  // The four bounds hold the ends of the calendar from both sides: the earliest event lies 300 to
  // 367 days back, the latest 300 to 366 days ahead.
  EXPECT_GE(first, now - 367 * kDay);
  EXPECT_LT(first, now - 300 * kDay);
  EXPECT_LE(last, now + 366 * kDay);
  EXPECT_GT(last, now + 300 * kDay);
  // What a calendar sync's window about today takes: some of the phone's events, not none.
  EXPECT_GT(comingTwoWeeks, 0);
  EXPECT_EQ(completedAhead, 0);

  auto library = ph::PHPhotoLibrary::openAt(ph::PHPhotoLibrary::defaultFolder());
  const auto snapshot = library->snapshot();
  const auto& assets = snapshot->assets;
  ASSERT_EQ(assets.size(), 10u);
  int panoramas = 0;
  for (const auto& asset : assets) {
    EXPECT_TRUE(asset.favorite);
    EXPECT_LT(asset.creationDate.secondsSinceReferenceDate, now) << asset.uuid.string();
    // 731 days is two years of 365 days and one day more.
    EXPECT_GT(asset.creationDate.secondsSinceReferenceDate, now - 731 * kDay) << asset.uuid.string();
    panoramas += (asset.mediaSubtypes & ph::PHAssetMediaSubtypePhotoPanorama) != 0;
    auto jpeg = platform::files::readFile(library->folder() / asset.imageFile);
    ASSERT_TRUE(jpeg.ok());
    auto info = ph::jpegInfo(*jpeg);
    ASSERT_TRUE(info.ok());
    // The size recorded in the library must match the one read back from the written JPEG, which
    // matters most for the panorama with its different shape.
    EXPECT_EQ(info->displayedWidth(), asset.pixelWidth);
    EXPECT_EQ(info->displayedHeight(), asset.pixelHeight);
  }
  EXPECT_EQ(panoramas, 1);
  EXPECT_EQ(platform::passes::ZQBPassLibrary().passes().size(), 2u);

  // Each app carries one wrist app, with its icon and its extension, and is trusted as
  // installed.
  const auto apps = platform::appcatalog::LSApplicationCatalog::enumerateApplications();
  ASSERT_EQ(apps.size(), 3u);
  for (const auto& app : apps) {
    ASSERT_EQ(app.counterpartIdentifiers.size(), 1u) << app.bundleIdentifier;
    EXPECT_EQ(app.counterpartIdentifiers.front(), app.bundleIdentifier + ".wrist");
    EXPECT_TRUE(platform::appcatalog::LSApplicationCatalog::isTrusted(app.bundleIdentifier)) << app.bundleIdentifier;
    // For a bundle named Foo.app the stem is Foo, which gives Watch/FooWrist.app inside it.
    const std::filesystem::path wrist = app.bundleURL / "Watch" / (app.bundleURL.stem().string() + "Wrist.app");
    auto icon = platform::files::readFile(wrist / "Icon.jpg");
    ASSERT_TRUE(icon.ok()) << wrist;
    EXPECT_TRUE(ph::jpegInfo(*icon).ok());
    EXPECT_TRUE(std::filesystem::exists(wrist / "PlugIns/Extension.appex/Info.plist")) << wrist;
  }
}

TEST(PhoneFixtureTest, SameSeedGivesTheSamePhoneAndAnotherSeedAnother) {
  std::string first, again, other;
  {
    // Each fill has its own block, so one root is gone before the next is made, and the dump must
    // be taken before the block closes.
    platform::testing::TemporaryDeviceRoot root("phone-fixture");
    ASSERT_TRUE(fillPhone(11, FixtureSize::small()).ok());
    first = phoneContents();
  }
  {
    platform::testing::TemporaryDeviceRoot root("phone-fixture");
    ASSERT_TRUE(fillPhone(11, FixtureSize::small()).ok());
    again = phoneContents();
  }
  {
    platform::testing::TemporaryDeviceRoot root("phone-fixture");
    ASSERT_TRUE(fillPhone(12, FixtureSize::small()).ok());
    other = phoneContents();
  }
  EXPECT_EQ(firstDifference(first, again), "");
  EXPECT_NE(firstDifference(first, other), "");
}

TEST(PhoneFixtureTest, FilledRootIsRefusedUntouched) {
  platform::testing::TemporaryDeviceRoot root("phone-fixture");
  FixtureSize tiny = FixtureSize::small();
  // No count is checked in this test, so fewer pictures are enough.
  tiny.photos = 2;
  tiny.contactsWithPhoto = 2;
  ASSERT_TRUE(fillPhone(3, tiny).ok());
  const std::string before = phoneContents();
  // Seed and sizes are those of the first fill, which succeeded, so only the filled root can
  // explain the refusal.
  auto second = fillPhone(3, tiny);
  ASSERT_FALSE(second.ok());
  // This ties the test to the wording of the error: rewording "fresh device root" in the fill
  // needs a change here too.
  EXPECT_NE(second.error().description().find("fresh device root"), std::string::npos) << second.error().description();
  EXPECT_EQ(firstDifference(phoneContents(), before), "");
}

}  // namespace
