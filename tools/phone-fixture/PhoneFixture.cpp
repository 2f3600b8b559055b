/*
 * Fills a device root with an invented phone drawn from a seed, and gives a paired watch its
 * settings and faces. fillPhone first has refuseFilledPhone look at the stores, then runs one
 * filler each for contacts, calendar, photos, apps and passes, each with its own Random stream and
 * a shared FixtureCounts. fillSettings is a separate entry: it needs an active paired watch,
 * writes the synced preferences, has the sync service take them, and then adds faces through
 * fillFaces. Items are named by index or by seeded UUID, so the code can refer to them again
 * without looking them up. The first failure ends a fill and is returned; the kinds filled before
 * it stay where they are.
 */
#include "tools/phone-fixture/PhoneFixture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/Files.h"
#include "platform/base/PropertyList.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/codesign/CodeSignature.h"
#include "platform/contacts/ContactStore.h"
#include "platform/notify/Notify.h"
#include "platform/passes/ZQBPassLibrary.h"
#include "platform/photos/PHJpeg.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/prefsync/ZPSSyncService.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry/RegistryNames.h"
#include "platform/watchface/ZTKFace.h"
#include "tools/sync-check/FaceLibrary.h"

namespace phonefixture {

namespace fs = std::filesystem;
namespace cn = platform::contacts;
namespace cal = platform::calendar;
namespace ph = platform::photos;
namespace pa = platform::passes;
using platform::Data;
using platform::Error;

namespace {

constexpr const char* kErrorDomain = "phone-fixture";
constexpr const char* kSpeedDial = "/var/mobile/Library/Preferences/com.orvek.dralven.speeddial.plist";
constexpr const char* kFavoritesChanged = "DQFavoritesListChangedExternallyNotification";
constexpr double kDay = 86400.0;
// The calendar spans a year behind today and a year ahead, as a phone's does: the sync
// window (about today) then holds some of it whenever the fixture is filled.
constexpr int kCalendarDays = 730;
// Day 0 of the calendar lies this many days before today, so a draw below kCalendarDays runs from
// 365 days back (0) to 364 days ahead (729). fillCalendar also draws completion dates below this
// number, which is what keeps them before today.
constexpr int kDaysBehind = 365;

// Today's midnight (UTC), in seconds since 2001, from the run's own clock: every dated item
// lies at a day counted from it, so that the same seed gives the same phone relative to today.
double today() { return std::floor(platform::Date::now().secondsSinceReferenceDate / kDay) * kDay; }
// The fixture's apps are named below this prefix, so a filled phone is told by them.
constexpr const char* kAppPrefix = "com.example.fixture.";

// Code 1 marks what the fixture itself refuses or cannot do. fillSettings uses code 2 for a domain
// the sync service did not take, so a caller can tell the two apart.
Error failure(const std::string& what) { return Error::withDescription(kErrorDomain, 1, what); }

// Invented names in several scripts, so that sorting, the codecs and the wrist's index meet
// more than ASCII.
constexpr std::array<std::pair<const char*, const char*>, 16> kNames = {{
    {"Aveline", "Morrow"},   {"Tobin", "Quarry"},    {"Ilsa", "Fennick"},     {"Dario", "Brightwell"},
    {"Zoë", "Laurière"},     {"Joaquín", "Peñalosa"}, {"Мирослава", "Дроздова"}, {"Ярополк", "Веснин"},
    {"Ελπίδα", "Καλλέργη"},   {"陳", "雨桐"},           {"佐々木", "ひかる"},         {"민서", "한"},
    {"ليلى", "الرمادي"},       {"Ngozi", "Adeyemo"},   {"Siosaia", "Fifita"},   {"Ǫrn", "Hávarðsson"},
}};
// The lengths of kStreets, kCities and kEventTitles are repeated as plain numbers where they are
// drawn from: below(8), below(6) and below(8). Change a length and its draws together, or the
// draws miss entries or index past the end. A changed bound also gives every seed a different
// phone.
constexpr std::array<const char*, 8> kStreets = {"Lantern Row", "Kelp Lane", "Millrace Way", "Orchard Steps",
                                                 "Heron Quay", "Saltmarsh Road", "Copper Hill", "Foundry Yard"};
constexpr std::array<const char*, 6> kCities = {"Vellmoor", "Ostrand", "Quillby", "Harrowfen", "Tessaly", "Brindle"};
constexpr std::array<const char*, 8> kEventTitles = {"Stand-up", "Dentist", "Book club", "Rowing",
                                                     "Planning",  "Dinner with Ilsa", "Kiln firing", "Piano lesson"};

// One repeatable stream of numbers. Each draw moves the engine on, so the order and number of
// draws are part of the result: a draw added in the middle of a filler changes what that filler
// makes afterwards for the same seed.
class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  // Taken modulo rather than through a distribution: the same seed gives the same phone
  // whatever the standard library's distributions do.
  int below(int n) { return n <= 0 ? 0 : static_cast<int>(engine_() % static_cast<std::uint64_t>(n)); }
  // True about once in n draws. For n of 1 or less it is true each time; with n of 0 or less,
  // below returns before it touches the engine, so the stream does not advance.
  bool oneIn(int n) { return below(n) == 0; }

 private:
  // The C++ standard fixes this engine's output for a given seed, which is what makes a seed
  // portable between standard libraries.
  std::mt19937_64 engine_;
};

// Pads the index to four digits: numbered("FX-C", 7) is "FX-C-0007". A larger index just gets
// longer, and the whole text is cut at 31 characters, so prefixes have to stay short for the names
// to stay distinct.
std::string numbered(const char* prefix, int i) {
  char text[32];
  std::snprintf(text, sizeof text, "%s-%04d", prefix, i);
  return text;
}

// Pixels that differ with the photo, as a camera's would; encoded as the camera would.
platform::Result<Data> picture(int width, int height, int variant, int quality = 90) {
  // Three bytes a pixel, rows without padding. The cast comes before the multiplications so that
  // the size is worked out in size_t and not in int.
  Data rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = rgb.data() + static_cast<std::size_t>(y) * width * 3;
    // Green depends on the row alone, so it is worked out once per row. The variant shifts each
    // channel by its own step and the cast to a byte wraps the sum: for red at the middle of a
    // 480-pixel row, 240 * 255 / 480 is 127, and variant 5 adds 185, giving 312, stored as 56.
    const std::uint8_t g = static_cast<std::uint8_t>(y * 255 / height + variant * 91);
    for (int x = 0; x < width; ++x) {
      row[x * 3] = static_cast<std::uint8_t>(x * 255 / width + variant * 37);
      row[x * 3 + 1] = g;
      // Blue is a pattern of 32-pixel blocks: at x 96 and y 32 the block numbers are 3 and 1,
      // their XOR is 2, and the value is 16 before the variant's shift.
      row[x * 3 + 2] = static_cast<std::uint8_t>(((x >> 5) ^ (y >> 5)) * 8 + variant * 13);
    }
  }
  return ph::encodeJpeg(rgb.data(), width, height, quality);
}

// A version-4 UUID that depends only on the seed, the kind's salt and the index, so that the
// same seed names the same photo or face.
platform::Uuid seededUuid(std::uint64_t seed, std::uint64_t salt, int i) {
  std::array<std::uint8_t, 16> bytes{};
  // The salt keeps the kinds apart: fillPhotos passes 0 and fillFaces 1, so photo 3 and face 3 of
  // a seed start from different values. A new kind needs a salt of its own. The products may wrap,
  // which is defined for unsigned integers.
  std::uint64_t mixed = seed * 0x9E3779B97F4A7C15ull + salt * 0xD1B54A32D192ED03ull + static_cast<std::uint64_t>(i);
  for (int b = 0; b < 16; ++b) {
    // The state is carried from byte to byte and each byte takes its top eight bits. Changing a
    // step here renames every seeded photo and face, and fillFaces would then no longer recognise
    // the faces of an earlier fill.
    mixed ^= mixed >> 29;
    mixed *= 0xBF58476D1CE4E5B9ull;
    bytes[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(mixed >> 56);
  }
  // Sets the version in the high half of byte 6 and the variant in the top two bits of byte 8,
  // keeping the rest: 0xB7 becomes 0x47 and 0xE9 becomes 0xA9.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return platform::Uuid(bytes);
}

// Gathers the contacts and their links in one save request, stores them, then reads the store back
// to build the favorites, since a favorite needs the legacyIdentifier of the stored contact. If a
// step after the save fails, the contacts are already stored.
platform::Status fillContacts(Random& random, const FixtureSize& size, FixtureCounts& counts) {
  auto opened = cn::ContactStore::openDefault();
  if (!opened) return opened.error();
  cn::ContactStore& store = **opened;
  cn::SaveRequest request;
  std::vector<cn::CNContact> made;
  for (int i = 0; i < size.contacts; ++i) {
    const auto& name = kNames[random.below(static_cast<int>(kNames.size()))];
    cn::CNContact c;
    c.identifier = numbered("FX-C", i);
    c.givenName = name.first;
    c.familyName = name.second;
    // The second draw happens only when the first one hits, so changing the odds of an optional
    // field also shifts every later draw of this stream.
    if (random.oneIn(4)) c.middleName = kNames[random.below(static_cast<int>(kNames.size()))].first;
    if (random.oneIn(3)) c.organizationName = std::string(kCities[random.below(6)]) + " Cooperative";
    // The mobile number goes in first because the favorites take the front number. It is built
    // from the index, so no two contacts share it: contact 12 has "+1 555 1000012", and its home
    // number, if drawn, is "+1 555 2000012".
    c.phoneNumbers.push_back({"", cn::CNLabelPhoneNumberMobile, "+1 555 " + std::to_string(1000000 + i)});
    if (random.oneIn(2)) c.phoneNumbers.push_back({"", cn::CNLabelHome, "+1 555 " + std::to_string(2000000 + i)});
    // fillCalendar rebuilds this address from a contact's index for its guests, so the two
    // spellings must stay the same.
    c.emailAddresses.push_back({"", cn::CNLabelWork, "person" + std::to_string(i) + "@example.org"});
    // Draws of 0, 1 and 2 out of five pass, so about three contacts in five get an address.
    if (random.below(5) < 3) {
      cn::PostalAddress address;
      address.street = std::to_string(1 + random.below(200)) + " " + kStreets[random.below(8)];
      address.city = kCities[random.below(6)];
      address.postalCode = std::to_string(10000 + random.below(89999));
      c.postalAddresses.push_back({"", cn::CNLabelHome, address});
    }
    // The day stops at 28 so that it exists in every month, February included; the years run from
    // 1950 to 2004. A braced list is evaluated from left to right, so year, month and day are
    // drawn in that order.
    if (random.oneIn(6)) c.birthday = cn::DateComponents{std::nullopt, 1950 + random.below(55), 1 + random.below(12),
                                                         1 + random.below(28), false, "gregorian"};
    // The photos go to the lowest indexes and take no draw, so a changed photo count leaves the
    // names and numbers of the contacts as they were. Photo and thumbnail share the variant i and
    // with it their colour shifts.
    if (i < size.contactsWithPhoto) {
      auto photo = picture(480, 480, i, 85);
      auto thumbnail = picture(96, 96, i, 80);
      if (!photo.ok()) return photo.error();
      if (!thumbnail.ok()) return thumbnail.error();
      c.imageData = std::move(*photo);
      c.thumbnailImageData = std::move(*thumbnail);
    }
    // The request has to get the contact before the next line moves from it; swapped, the request
    // would be handed a moved-from contact.
    request.addContact(c);
    made.push_back(std::move(c));
  }
  // The pairs are taken from the end, apart from the contacts with a photo, so that some
  // of each kind is linked.
  for (int p = 0; p < size.linkedPairs && 2 * p + 1 < size.contacts; ++p) {
    // With 100 contacts, pair 0 links 98 and 99, pair 1 links 96 and 97. The loop's second
    // condition keeps anchor - 1 at 0 or above: with 5 contacts the pairs are 3-4 and 1-2, then 5
    // < 5 ends it and contact 0 stays alone.
    const int anchor = size.contacts - 1 - 2 * p;
    request.linkContact(made[anchor - 1].identifier, made[anchor].identifier);
  }
  if (auto saved = store.executeSaveRequest(request); !saved) return saved.error();
  counts.contacts = size.contacts;

  // The telephone's favorites, as the phone app keeps them: the first number of each.
  auto stored = store.allContacts();
  if (!stored) return stored.error();
  platform::Array favorites;
  for (int f = 0; f < size.favorites && f < static_cast<int>(made.size()); ++f) {
    // Spreads the favorites over the contacts: 2 of 100 gives a step of 50, hence contacts 0 and
    // 50. The inner max guards the division and the outer one keeps the step at 1 or more when
    // more favorites than contacts are asked for, so no contact is picked twice. Without contacts
    // the loop does not run, so the modulo never sees a size of 0.
    const std::string& id = made[static_cast<std::size_t>(f) * std::max(1, size.contacts / std::max(1, size.favorites))
                                 % made.size()]
                                .identifier;
    auto it = std::find_if(stored->begin(), stored->end(), [&](const cn::CNContact& c) { return c.identifier == id; });
    if (it == stored->end() || it->phoneNumbers.empty()) continue;
    favorites.push_back(platform::Value(platform::Dictionary{
        {"DQIdentifier", platform::Value(it->legacyIdentifier)},
        {"DQUid", platform::Value(it->legacyIdentifier)},
        {"EntryType", platform::Value(0)},
        {"Property", platform::Value(3)},
        {"Value", platform::Value(it->phoneNumbers.front().value)},
        {"Name", platform::Value(it->displayName())},
        {"Label", platform::Value(it->phoneNumbers.front().label.value_or(""))},
        {"ActionType", platform::Value("call")},
        {"BundleIdentifier", platform::Value("com.orvek.dralven")},
    }));
  }
  const fs::path path = platform::files::devicePath(kSpeedDial);
  (void)platform::files::createDirectory(path.parent_path(), platform::files::Intermediates::Create);
  auto bytes = platform::plist::encode(platform::Value(favorites), platform::plist::Format::Binary);
  if (!bytes.ok()) return bytes.error();
  // The list is on disk before the notification below is posted, so a listener that reads it on
  // being told finds the new one.
  if (auto written = platform::files::writeAtomically(path, *bytes, platform::files::DataProtection::None); !written.ok())
    return written;
  // Counted from the list and not from the requested size, because the loop skips a contact that
  // was not found or has no number.
  counts.favorites = static_cast<int>(favorites.size());
  (void)platform::notify::post(kFavoritesChanged);
  return platform::ok();
}

// Makes the event calendars, one reminder list, then the events and reminders, all between begin
// and save. The change notification goes out only after the save has succeeded.
platform::Status fillCalendar(Random& random, const FixtureSize& size, FixtureCounts& counts) {
  const double calendarStart = today() - kDay * kDaysBehind;
  auto opened = cal::CalendarDatabase::openDefault();
  if (!opened) return opened.error();
  cal::CalendarDatabase& db = **opened;
  if (auto made = db.ensureLocalStore(); !made.ok()) return made;
  auto local = db.localStore();
  if (!local) return failure("the calendar store has no local store");

  static constexpr std::array<const char*, 4> kTitles = {"Home", "Work", "Family", "Club"};
  static constexpr std::array<const char*, 4> kColors = {"#3A7BD5", "#D5573A", "#3AD57B", "#B03AD5"};
  std::vector<std::int64_t> eventCalendars;
  // From here until save, each failure path calls revert before it returns; a new early return in
  // between has to do the same, or the begun change is left open.
  db.begin();
  for (int k = 0; k < size.calendars; ++k) {
    cal::Calendar calendar;
    calendar.storeRowID = local->rowID;
    calendar.uuid = numbered("FX-CAL", k);
    calendar.title = kTitles[static_cast<std::size_t>(k) % kTitles.size()];
    calendar.color = kColors[static_cast<std::size_t>(k) % kColors.size()];
    calendar.allowsEvents = true;
    calendar.displayOrder = k;
    auto row = db.addCalendar(calendar);
    if (!row.ok()) {
      db.revert();
      return row.error();
    }
    eventCalendars.push_back(*row);
  }
  // Reminders get a list of their own, which allows tasks and no events. Its displayOrder is the
  // number of event calendars, which puts it after them, as those are numbered from 0.
  cal::Calendar reminderList;
  reminderList.storeRowID = local->rowID;
  reminderList.uuid = "FX-CAL-REMINDERS";
  reminderList.title = "Errands";
  reminderList.allowsEvents = false;
  reminderList.allowsTasks = true;
  reminderList.displayOrder = size.calendars;
  auto reminderRow = db.addCalendar(reminderList);
  if (!reminderRow.ok()) {
    db.revert();
    return reminderRow.error();
  }
  // Events are dealt out to the calendars in turn. The check for an empty list keeps the modulo
  // below from dividing by zero when no calendars are asked for.
  for (int i = 0; i < size.events && !eventCalendars.empty(); ++i) {
    cal::Item item;
    item.entityType = cal::kEvent;
    item.calendarRowID = eventCalendars[static_cast<std::size_t>(i) % eventCalendars.size()];
    item.uniqueIdentifier = numbered("FX-EV", i);
    item.summary = kEventTitles[random.below(8)];
    if (random.oneIn(3)) item.location = kCities[random.below(6)];
    const double day = calendarStart + kDay * random.below(kCalendarDays);
    // Starts on a full hour from 7:00 to 18:00 UTC and lasts 30 minutes to two hours, so the
    // latest end is 20:00 and no event crosses midnight.
    item.start = day + 3600.0 * (7 + random.below(12));
    item.end = item.start + 1800.0 * (1 + random.below(4));
    // Recurrence, alarms and attendees go by index, so even a small fill has them: event 0 has all
    // three. Of 200 events, 8 recur (0, 25, up to 175). The alarm offsets run from -300 to -1800
    // seconds in steps of five minutes.
    if (i % 25 == 0) item.recurrenceRule = random.oneIn(2) ? "FREQ=WEEKLY;COUNT=12" : "FREQ=MONTHLY;INTERVAL=1;COUNT=6";
    if (i % 3 == 0) item.alarms.push_back(cal::Alarm{numbered("FX-AL", i), -60.0 * (5 + 5 * random.below(6)), std::nullopt});
    if (i % 7 == 0) {
      item.attendees.push_back({"owner@example.net", "Owner", 2, true, true});
      const int guests = 1 + random.below(3);
      for (int g = 0; g < guests; ++g) {
        // A guest is drawn as a contact's index, so the address below is that contact's work
        // address. The guest's name comes from the index too, while the contact's own name was
        // drawn, so the address is what ties the two together. Without contacts the index is 0.
        const int who = random.below(size.contacts > 0 ? size.contacts : 1);
        item.attendees.push_back({"person" + std::to_string(who) + "@example.org", kNames[static_cast<std::size_t>(who) % kNames.size()].first,
                                  1 + random.below(4), false, false});
      }
    }
    if (auto added = db.addItem(item); !added.ok()) {
      db.revert();
      return added.error();
    }
  }
  for (int i = 0; i < size.reminders; ++i) {
    cal::Item item;
    item.entityType = cal::kTask;
    item.calendarRowID = *reminderRow;
    item.uniqueIdentifier = numbered("FX-RE", i);
    item.summary = std::string("Bring ") + kStreets[random.below(8)] + " keys";
    if (!random.oneIn(4)) item.dueDate = calendarStart + kDay * random.below(kCalendarDays) + 3600.0 * 9;
    // Drawn apart from the due date, so a completed reminder may have none, or one still to come.
    // The highest draw, 364, is yesterday at 18:00 UTC, which has passed whatever the time is now.
    if (random.oneIn(5)) {
      // Done some day of the past year, never in the future.
      item.completionDate = calendarStart + kDay * random.below(kDaysBehind) + 3600.0 * 18;
      item.status = cal::kItemStatusCompleted;
    }
    if (i % 4 == 0) item.alarms.push_back(cal::Alarm{numbered("FX-RA", i), -900.0, std::nullopt});
    if (auto added = db.addItem(item); !added.ok()) {
      db.revert();
      return added.error();
    }
  }
  if (auto saved = db.save(); !saved.ok()) return saved;
  counts.events = size.events;
  counts.reminders = size.reminders;
  (void)platform::notify::post(cal::kDatabaseChangedNotification);
  return platform::ok();
}

// Writes the image files first and then adds all assets to the library in one change. If a picture
// fails on the way, the files already written stay in the folder but the library lists none of
// them. The UUIDs come from the seed itself and not from the stream, so they do not depend on the
// draws.
platform::Status fillPhotos(Random& random, std::uint64_t seed, const FixtureSize& size, FixtureCounts& counts) {
  auto library = ph::PHPhotoLibrary::openAt(ph::PHPhotoLibrary::defaultFolder());
  if (!library->isReadable()) return failure("the photo library cannot be read");
  const fs::path folder = library->folder();
  std::vector<ph::PHAsset> assets;
  // Taken over the two years before today: a camera's photos are never dated ahead.
  const double firstDay = today() - kDay * kCalendarDays;
  for (int i = 0; i < size.photos; ++i) {
    ph::PHAsset asset;
    asset.uuid = seededUuid(seed, 0, i);
    // The highest day drawn is yesterday and the hour runs from 8 to 19 by index, so the latest
    // possible date is yesterday at 19:00 UTC.
    asset.creationDate = platform::Date{firstDay + kDay * random.below(kCalendarDays) + 3600.0 * (8 + i % 12)};
    asset.favorite = true;  // the favorites are the album the watch is given
    int width = size.photoWidth, height = size.photoHeight;
    // Photos 9, 19, 29 and so on are panoramas; a fill of fewer than ten has none. With the small
    // size one is 2528 by 474, the same 1,198,272 pixels as 1264 by 948.
    if (i % 10 == 9) {
      // A panorama of about the camera's pixels, four times as wide as high.
      width = size.photoWidth * 2;
      height = size.photoHeight / 2;
      asset.mediaSubtypes |= ph::PHAssetMediaSubtypePhotoPanorama;
    }
    if (random.below(3) < 2) {
      const int faces = 1 + random.below(3);
      // Up to three faces side by side, centred at 0.2, 0.5 and 0.8 of the width. At a width of
      // 0.12 they neither overlap nor leave the image. A fourth would be centred at 1.1, outside
      // it. The regions are only recorded; picture draws nothing there.
      for (int f = 0; f < faces; ++f) {
        ph::PHFaceRegion face;
        face.centerX = 0.2 + 0.3 * f;
        face.centerY = 0.4;
        face.width = 0.12;
        face.height = 0.16;
        asset.faces.push_back(face);
      }
    }
    auto jpeg = picture(width, height, i);
    if (!jpeg.ok()) return jpeg.error();
    asset.pixelWidth = width;
    asset.pixelHeight = height;
    // Kept relative to the library's folder; the file itself is written to the same path below
    // that folder.
    asset.imageFile = "Photos/" + asset.uuid.string() + ".jpg";
    (void)platform::files::createDirectory(folder / "Photos", platform::files::Intermediates::Create);
    if (auto w = platform::files::writeAtomically(folder / asset.imageFile, *jpeg, platform::files::DataProtection::None);
        !w.ok())
      return w;
    assets.push_back(std::move(asset));
  }
  // One change for the whole album: the daemons hear of it once.
  auto changed = library->performChanges([&](ph::PHLibrarySnapshot& l) -> platform::Status {
    for (auto& asset : assets) l.assets.push_back(asset);
    return platform::ok();
  });
  if (!changed.ok()) return changed;
  counts.photos = size.photos;
  return platform::ok();
}

platform::Status fillPasses(Random& random, const FixtureSize& size, FixtureCounts& counts) {
  pa::ZQBPassLibrary library;
  static constexpr std::array<pa::ZQBPassStyle, 5> kStyles = {pa::ZQBPassStyle::BoardingPass, pa::ZQBPassStyle::Coupon,
                                                              pa::ZQBPassStyle::EventTicket, pa::ZQBPassStyle::Generic,
                                                              pa::ZQBPassStyle::StoreCard};
  // Styles go round by index, so two passes are a boarding pass and a coupon, and pass 5 is a
  // boarding pass again. Each pass is added on its own, so a failure leaves the earlier ones in
  // the library.
  for (int i = 0; i < size.passes; ++i) {
    const std::string id = numbered("fx-pass", i);
    auto pass = pa::ZQBPass::make(id, "pass.example.fixture", "SN" + std::to_string(100000 + random.below(899999)),
                                  kStyles[static_cast<std::size_t>(i) % kStyles.size()],
                                  std::string(kCities[random.below(6)]) + " pass " + std::to_string(i));
    // The logo is a line of text and not an image, with different bytes for each pass; nothing
    // here decodes it.
    const std::string logo = "logo of " + id;
    if (!pass->setFile("logo.png", Data(logo.begin(), logo.end()))) return failure("the pass logo was refused");
    if (auto added = library.addPass(*pass); !added.ok()) return added;
  }
  counts.passes = size.passes;
  return platform::ok();
}

platform::Status writePlist(const fs::path& path, platform::Dictionary keys) {
  auto bytes = platform::plist::encode(platform::Value(std::move(keys)), platform::plist::Format::Xml);
  if (!bytes.ok()) return bytes.error();
  return platform::files::writeAtomically(path, *bytes, platform::files::DataProtection::None);
}

// Each app is made as its developer would ship it (a phone app whose "Watch" folder holds
// the wrist app with its extension and icon), signed, and installed through the catalogue,
// which copies it in; the made bundles go once they are in.
platform::Status fillApps(Random& random, const FixtureSize& size, FixtureCounts& counts) {
  using platform::Value;
  namespace ac = platform::appcatalog;
  // Returns before the temporary folder is made, so a fill without apps touches nothing.
  if (size.wristApps <= 0) return platform::ok();
  std::string pattern = (fs::temp_directory_path() / "phone-fixture-apps-XXXXXX").string();
  // mkdtemp replaces the X characters inside pattern itself, so the path may be copied to scratch
  // only after this call.
  if (!::mkdtemp(pattern.data())) return failure("cannot make a folder for the apps");
  const fs::path scratch = pattern;
  // The work runs in a lambda called on the spot, so that each early return inside it still
  // reaches the removal of the scratch folder below.
  auto made = [&]() -> platform::Status {
    for (int i = 0; i < size.wristApps; ++i) {
      const std::string name = numbered("App", i);
      // App 3 is named "App-0003" and substr(4) drops "App-", giving
      // "com.example.fixture.app0003". The ID must keep kAppPrefix, by which refuseFilledPhone
      // recognises a filled phone.
      const std::string id = kAppPrefix + std::string("app") + name.substr(4);
      const std::string wristID = id + ".wrist";
      const fs::path bundle = scratch / (name + ".app");
      const fs::path wrist = bundle / "Watch" / (name + "Wrist.app");
      const fs::path extension = wrist / "PlugIns" / "Extension.appex";
      std::error_code ec;
      // Extension is the deepest folder, so this one call also makes the app, Watch, wrist app and
      // PlugIns folders that the files below go into.
      fs::create_directories(extension, ec);
      if (ec) return failure("cannot make " + extension.string() + ": " + ec.message());
      const std::string title = std::string(kCities[static_cast<std::size_t>(random.below(6))]) + " " + std::to_string(i);
      if (auto w = writePlist(bundle / "Info.plist", {{"CFBundleIdentifier", Value(id)},
                                                       {"CFBundleName", Value(title)},
                                                       {"CFBundleShortVersionString", Value("1." + std::to_string(random.below(9)))}});
          !w.ok())
        return w;
      if (auto w = writePlist(wrist / "Info.plist", {{"CFBundleIdentifier", Value(wristID)},
                                                      {"CFBundleName", Value(title)},
                                                      {"CFBundleIconFile", Value("Icon.jpg")}});
          !w.ok())
        return w;
      if (auto w = writePlist(extension / "Info.plist",
                              {{"CFBundleIdentifier", Value(wristID + ".extension")},
                               {"YSExtension", Value(platform::Dictionary{{"YSExtensionPointIdentifier", Value("com.orvek.tivolen")}})}});
          !w.ok())
        return w;
      auto icon = picture(196, 196, 7 * i + 3, 85);
      if (!icon.ok()) return icon.error();
      if (auto w = platform::files::writeAtomically(wrist / "Icon.jpg", *icon, platform::files::DataProtection::None); !w.ok())
        return w;
      // The app's own code and resources: some tens of kilobytes that differ from app to app.
      Data payload(static_cast<std::size_t>(16 * 1024 + 1024 * random.below(48)));
      // One draw per byte, for 16 to 63 KiB an app, so a changed payload size shifts the titles
      // and versions of the apps after it.
      for (auto& byte : payload) byte = static_cast<std::uint8_t>(random.below(256));
      if (auto w = platform::files::writeAtomically(wrist / "payload.bin", payload, platform::files::DataProtection::None);
          !w.ok())
        return w;
      // Sealing comes after the last file is written, since a signature covers the bundle's
      // contents and a later change would break it; the catalogue is given the sealed bundle.
      if (auto sealed = platform::codesign::sealBundle(bundle); !sealed) return sealed.error();
      auto installed = ac::LSApplicationCatalog::registerBundle(bundle);
      if (!installed) return installed.error();
      ++counts.wristApps;
    }
    return platform::ok();
  }();
  // An error while removing the folder is dropped: the result is that of the installation.
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return made;
}

// Every store is looked at before any is written: a refused fill leaves the root as it was.
platform::Status refuseFilledPhone() {
  auto contacts = cn::ContactStore::openDefault();
  if (!contacts) return contacts.error();
  auto existing = (*contacts)->allContacts();
  if (!existing) return existing.error();
  if (!existing->empty()) return failure("the phone already holds contacts; fill a fresh device root");
  auto db = cal::CalendarDatabase::openDefault();
  if (!db) return db.error();
  // Calendars alone do not count as filled; only one that holds items does.
  for (const auto& calendar : (*db)->calendars()) {
    if (!(*db)->items(calendar.rowID).empty()) return failure("the phone's calendar already holds items; fill a fresh device root");
  }
  auto library = ph::PHPhotoLibrary::openAt(ph::PHPhotoLibrary::defaultFolder());
  if (!library->isReadable()) return failure("the photo library cannot be read");
  if (!library->snapshot()->assets.empty()) return failure("the photo library already holds photos; fill a fresh device root");
  if (!pa::ZQBPassLibrary().passes().empty()) return failure("the pass library already holds passes; fill a fresh device root");
  for (const auto& app : platform::appcatalog::LSApplicationCatalog::enumerateApplications()) {
    // rfind from position 0 matches only at the start of the identifier, so this is a prefix test.
    // Other apps on the phone do not stop a fill.
    if (app.bundleIdentifier.rfind(kAppPrefix, 0) == 0) return failure("the phone already holds the fixture's apps; fill a fresh device root");
  }
  return platform::ok();
}

// A key of a synced domain some pane writes, and the values a user may have chosen.
struct Setting {
  const char* domain;
  const char* key;
  // Needs at least one value: fillSettings takes an element by a draw, and below gives 0 for an
  // empty list, which would index past its end.
  std::vector<platform::Value> choices;
};

// Keys the main job's own pane steps check on the watch (the clock's 24-hour keys, the
// sounds' two, the refresh list) are left to those steps.
std::vector<Setting> settingsThePanesWrite() {
  using platform::Value;
  // fillSettings takes one draw per row from the top, so a row inserted in the middle changes the
  // values drawn for the rows after it. A domain that is not synced makes the whole fill fail.
  return {
      {"com.orvek.vesk", "wornOnRightArm", {Value(false), Value(true)}},
      {"com.orvek.vesk", "invertUI", {Value(false), Value(true)}},
      {"com.orvek.vesk", "viewOnWakeDisabled", {Value(false), Value(true)}},
      {"com.orvek.Wendril", "kDisallowWakeGestureSetting", {Value(false), Value(true)}},
      {"com.orvek.Wendril", "enableRotateToWake", {Value(true), Value(false)}},
      {"com.orvek.Wendril", "mediaAutoLaunch", {Value(true), Value(false)}},
      {"com.orvek.Panelry", "DisplayBrightnessLevel", {Value(0.35), Value(0.6), Value(0.85), Value(1.0)}},
      {"com.orvek.Accessibility", "UIPreferredContentSizeCategoryName",
       {Value("UICTContentSizeCategoryM"), Value("UICTContentSizeCategoryL"), Value("UICTContentSizeCategoryXL")}},
      {"com.orvek.Accessibility", "EnhancedTextLegibilityEnabled", {Value(false), Value(true)}},
      {"com.orvek.Accessibility", "TapToSpeakTimeEnabled", {Value(false), Value(true)}},
      {"com.orvek.sos", "longPressTriggersEmergencySOS", {Value(true), Value(false)}},
  };
}

// The gallery's faces: each of a style the library knows, with a colour and one to three
// complications, added in order; one is selected. Faces the gallery already holds (a second
// fill of the seed) are not added again.
platform::Result<int> fillFaces(std::uint64_t seed, const platform::Uuid& pairingID, int count) {
  namespace wf = platform::watchface;
  if (count <= 0) return 0;
  auto library = syncholdings::FaceLibraryClient::open(pairingID);
  if (!library.ok()) return library.error();
  // The first flush is made for its answer, the faces the gallery holds already, which the loop
  // below checks against.
  auto held = (*library)->flush();
  if (!held.ok()) return held.error();
  Random random(seed * 4 + 5);
  const auto& styles = wf::ZTKFaceStyles();
  if (styles.empty()) return failure("the face library knows no style");
  static constexpr std::array<const char*, 4> kSlots = {wf::kZTKSlotTopLeft, wf::kZTKSlotTopRight, wf::kZTKSlotBottomLeft,
                                                        wf::kZTKSlotBottomRight};
  std::vector<platform::Uuid> uuids;
  for (int i = 0; i < count; ++i) {
    auto face = wf::ZTKFace::defaultFaceOfStyle(styles[static_cast<std::size_t>(random.below(static_cast<int>(styles.size())))].style);
    if (!face) return failure("a face of a known style could not be made");
    const int color = random.below(8);
    const int complications = 1 + random.below(3);
    std::vector<std::pair<std::string, std::int64_t>> chosen;
    // Slots are taken in order from the first, so no slot is filled twice: a face with two
    // complications has them top left and top right.
    for (int c = 0; c < complications; ++c) chosen.emplace_back(kSlots[static_cast<std::size_t>(c)], 1 + random.below(20));
    face->selectOption(color, wf::kZTKEditModeColor);
    for (const auto& [slot, type] : chosen) face->setComplication(wf::ZTKComplication{type, "", false}, slot);
    const platform::Uuid uuid = seededUuid(seed, 1, i);
    uuids.push_back(uuid);
    // The skip comes after this face's draws and after its UUID is noted, so a second fill draws
    // the same numbers for the faces that follow and may still select a face it did not add.
    if (held->faces.count(uuid)) continue;
    (*library)->addFace(*face, uuid);
  }
  (*library)->select(uuids[static_cast<std::size_t>(random.below(static_cast<int>(uuids.size())))]);
  // The results of addFace and select are not looked at here, so this second flush and the check
  // of every UUID below are what show that the faces were kept.
  auto kept = (*library)->flush();
  if (!kept.ok()) return kept.error();
  for (const auto& uuid : uuids) {
    if (!kept->faces.count(uuid)) return failure("hostrand did not keep the face " + uuid.string());
  }
  // Includes the faces that were there before: a second fill of five returns 5 again.
  return static_cast<int>(uuids.size());
}

}  // namespace

// Needs a paired watch with a pairing ID and a data store path, and checks all three before it
// writes. The values are written first, then announced domain by domain, and the faces come last,
// so an error from the faces leaves the settings in place.
platform::Result<SettingsCounts> fillSettings(std::uint64_t seed, int faces) {
  auto registry = platform::registry::ZRPairedDeviceRegistry::create();
  auto watch = registry->getActivePairedDevice();
  if (!watch.ok()) return watch.error();
  if (!*watch || !(*watch)->pairingID()) return failure("no watch is paired: settings belong to a pairing");
  const std::string pairingID = (*watch)->pairingID()->string();
  const std::string store =
      (*watch)->property(platform::registry::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue();
  if (store.empty()) return failure("the paired watch has no pairing data store");

  Random random(seed * 4 + 4);
  std::map<std::string, std::vector<std::string>> keysByDomain;
  for (const auto& setting : settingsThePanesWrite()) {
    auto domain = platform::SyncedDomainAccessor::make(setting.domain, pairingID, store);
    if (!domain) return failure(std::string("not a synced domain: ") + setting.domain);
    const auto& value = setting.choices[static_cast<std::size_t>(random.below(static_cast<int>(setting.choices.size())))];
    if (auto set = domain->setValue(setting.key, value); !set.ok()) return set.error();
    // Each value is flushed before the second loop names its key to the sync service, so that the
    // service finds it when asked.
    if (auto flushed = domain->synchronize(); !flushed.ok()) return flushed.error();
    keysByDomain[setting.domain].push_back(setting.key);
  }
  // Each domain's keys in one request, answered once the service has them on disk.
  SettingsCounts counts;
  // With the table above this makes 5 requests for 11 keys, in the map's order, which is sorted by
  // domain name.
  for (const auto& [name, keys] : keysByDomain) {
    auto domain = platform::SyncedDomainAccessor::make(name, pairingID, store);
    if (auto sent = platform::prefsync::ZPSSyncClient::shared().synchronizeKeys(*domain, keys); !sent.ok()) {
      return Error::withDescription(kErrorDomain, 2,
                                    "the synced-preferences service did not take " + name + ": " +
                                        sent.error().localizedDescription());
    }
    ++counts.domains;
    counts.keys += static_cast<int>(keys.size());
  }
  auto filledFaces = fillFaces(seed, *(*watch)->pairingID(), faces);
  if (!filledFaces.ok()) return filledFaces.error();
  counts.faces = *filledFaces;
  return counts;
}

// A small phone that still has some of each kind: ten photos are just enough for one panorama, and
// the three linked pairs use contacts 94 to 99, clear of the photos on 0 to 19.
FixtureSize FixtureSize::small() {
  FixtureSize s;
  s.contacts = 100;
  s.contactsWithPhoto = 20;
  s.linkedPairs = 3;
  s.favorites = 2;
  s.events = 200;
  s.reminders = 20;
  s.photos = 10;
  s.photoWidth = 1264;
  s.photoHeight = 948;
  s.passes = 2;
  s.faces = 5;
  s.wristApps = 3;
  return s;
}

platform::Result<FixtureCounts> fillPhone(std::uint64_t seed, const FixtureSize& size) {
  // Each kind has a stream of its own, so that a size changed for one kind leaves the
  // others as they were.
  FixtureCounts counts;
  if (auto s = refuseFilledPhone(); !s.ok()) return s.error();
  // Offsets 4 and 5 are taken by fillSettings and fillFaces, which is why the apps use 6. A new
  // kind needs an offset not used for another.
  Random contacts(seed * 4 + 0), calendar(seed * 4 + 1), photos(seed * 4 + 2), passes(seed * 4 + 3), apps(seed * 4 + 6);
  // A failure in a later kind does not undo the earlier ones. Once contacts are stored,
  // refuseFilledPhone turns the next attempt on this root away, so a failed fill is repeated on a
  // fresh one.
  if (auto s = fillContacts(contacts, size, counts); !s.ok()) return s.error();
  if (auto s = fillCalendar(calendar, size, counts); !s.ok()) return s.error();
  if (auto s = fillPhotos(photos, seed, size, counts); !s.ok()) return s.error();
  if (auto s = fillApps(apps, size, counts); !s.ok()) return s.error();
  if (auto s = fillPasses(passes, size, counts); !s.ok()) return s.error();
  return counts;
}

}  // namespace phonefixture
