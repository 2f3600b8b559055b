// A realistic phone for the initial sync: contacts with their photos, links and favorites,
// calendars with a year of events behind today and a year ahead, and the reminders, a synced album of camera
// photos, phone apps that carry wrist apps and the pass library, all filled through the stores' own layers under the device
// root, and the synced settings and face gallery of the paired watch. The same seed gives the same phone.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/Result.h"

namespace phonefixture {

struct FixtureSize {
  int contacts = 1000;
  int contactsWithPhoto = 200;
  int linkedPairs = 30;
  int favorites = 20;
  int calendars = 3;
  int events = 2000;
  int reminders = 200;
  int photos = 100;
  // A camera photo's size; every tenth photo is a panorama of about the same pixels.
  int photoWidth = 4000;
  int photoHeight = 3000;
  int passes = 20;
  // Phone apps that carry a wrist app with its icon, installed through the app catalogue.
  int wristApps = 30;
  // The faces of the paired watch's gallery; they belong to a pairing (see fillSettings).
  int faces = 50;

  static FixtureSize full() { return {}; }
  // A tenth of each, photos of a tenth of the pixels: for tests.
  static FixtureSize small();
};

struct FixtureCounts {
  int contacts = 0, favorites = 0, events = 0, reminders = 0, photos = 0, wristApps = 0, passes = 0;
};

// Fills the phone under DEVICE_ROOT. A root whose stores already hold contacts, calendar
// items, photos, the fixture's apps or passes is refused untouched: a second fill would double the phone.
platform::Result<FixtureCounts> fillPhone(std::uint64_t seed, const FixtureSize& size);

struct SettingsCounts {
  int domains = 0, keys = 0, faces = 0;
};

// The settings a user changed in the panes, for the active paired watch: each domain's keys
// written to the pairing's synced copy and handed to the synced-preferences service, which
// carries them to the watch; and the watch's face gallery, `faces` faces of several styles
// with their colours and complications, one of them selected, added through hostrand's
// collection service as the gallery would. Settings and faces belong to a pairing, so this
// needs a paired watch; a second fill of the same seed writes the same values again and
// adds no face the gallery already holds.
platform::Result<SettingsCounts> fillSettings(std::uint64_t seed, int faces);

}  // namespace phonefixture
