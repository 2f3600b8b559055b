// What one side of the pairing holds, kind by kind, in one form both sides write: a line
// per record, "KIND KEY VALUE", where VALUE sums up what the record carries to the wrist
// (a readable name and a digest of the rest). wrist-sim writes its stores in this form
// (`holdings FILE`); tools/sync-check writes the phone's and compares the two.
//
//   auto held = syncholdings::contactsHeld(store);     // from either side's contacts store
//   auto lines = syncholdings::differences(phone, wrist);
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/watchface/ZTKFace.h"

namespace platform::contacts {
class ContactStore;
}
namespace platform::calendar {
class CalendarDatabase;
struct Item;
}  // namespace platform::calendar

namespace syncholdings {

// KIND -> KEY -> VALUE. A kind present with no records is a kind that was read and is
// empty; a kind absent was not read at all (its store could not be opened).
using Holdings = std::map<std::string, std::map<std::string, std::string>>;

// The kinds, in the order they are printed.
inline const std::vector<std::string>& kinds() {
  static const std::vector<std::string> all = {"contacts", "favorites", "events", "reminders", "photos", "faces",
                                               "apps",     "passes",    "settings"};
  return all;
}

// A short stable digest of some text (64-bit FNV-1a, hexadecimal).
std::string digest(const std::string& text);

// Every contact: its identifier, display name and a digest of what its record carries
// (names, numbers, addresses, the thumbnail, the members of its link group); the store's
// own bookkeeping (rows, dates, the entries' identifiers) and the full image stay out.
platform::Status addContacts(platform::contacts::ContactStore& store, Holdings& into);
// The favorites list, in order: name, number and label of each entry.
void addFavorites(const std::vector<std::array<std::string, 3>>& entries, Holdings& into);
// The events and reminders that `keep` takes (all when it is empty): calendar title,
// summary, times, recurrence, alarms and attendees.
platform::Status addCalendarItems(platform::calendar::CalendarDatabase& db, Holdings& into,
                                  const std::function<bool(const platform::calendar::Item&)>& keep = {});
// A photo: its UUID and its size as the wrist keeps it.
void addPhoto(const std::string& uuid, int width, int height, Holdings& into);
// The face library: a record per face with its place in the order, its style and a digest
// of what both devices' validation hash covers (its options and complications), the
// selected one marked; a face the order names that the library lacks, or one it holds
// that the order does not name, is a record of its own.
void addFaces(const std::vector<platform::Uuid>& order, const std::optional<platform::Uuid>& selected,
              const std::map<platform::Uuid, platform::watchface::ZTKFace>& faces, Holdings& into);
// A wrist app, by its identifier: how many files its bundle holds, a digest of every file's
// path and bytes, and its icon's digest (the file its Info.plist names as
// "CFBundleIconFile", or none).
platform::Status addWristApp(const std::string& identifier, const std::filesystem::path& bundle, Holdings& into);
// The pass bundles of a pass library folder: ID, serial and description.
platform::Status addPasses(const std::filesystem::path& folder, Holdings& into);
// The keys of one synced settings domain, a record per key ("DOMAIN/KEY", spaces and "%"
// written as %20 and %25) with its value in a form that reads alike on both sides.
void addSettings(const std::string& domain, const platform::Dictionary& keys, Holdings& into);
// A value as text: numbers by their value (1 and 1.0 alike), strings quoted, dates in
// seconds, data by digest, arrays and dictionaries in order.
std::string settingText(const platform::Value& value);

// The form on disk: a line per record; a kind without records gets a line "KIND" alone.
std::string format(const Holdings& holdings);
platform::Result<Holdings> parse(const std::string& text);

// Each difference, in words: a record only one side holds, a record that differs, a kind
// one side could not read. Empty when the two are equal.
std::vector<std::string> differences(const Holdings& phone, const Holdings& wrist);

}  // namespace syncholdings
