/*
 * Gathers what each simulated store holds into one Holdings map, writes it as text to the file
 * named in the command and answers with a count per kind. A kind's presence in the map carries
 * meaning: an entry with nothing in it says the store was read and is empty, while no entry says
 * it could not be read. That is why helpers touch held[kind] without assigning anything. Contacts,
 * calendar, favorites, faces, apps and passes come from the device's folders; photos and settings
 * come from the running handlers.
 */
#include "tools/wrist-sim/holdings/HoldingsReport.h"

#include <sstream>

#include "platform/base/Files.h"
#include "platform/base/Json.h"
#include "platform/base/PropertyList.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/contacts/ContactStore.h"
#include "tools/sync-check/SyncHoldings.h"
#include "tools/wrist-sim/prefs/PrefsHandler.h"

namespace wristsim {

namespace {

namespace fs = std::filesystem;
using syncholdings::Holdings;

// With no file the entries stay empty and are passed on as an empty list; a file that reads but
// does not decode to an array returns before that.
void addFavorites(Holdings& held) {
  auto data = platform::files::readFile(platform::files::devicePath("/wrist-sim/contacts/Favorites.plist"));
  std::vector<std::array<std::string, 3>> entries;
  if (data.ok()) {
    auto value = platform::plist::decode(*data);
    if (!value.ok() || !value.value().asArray()) return;  // unreadable: the kind stays out
    for (const auto& e : *value.value().asArray()) {
      entries.push_back({e["name"].stringValue(), e["value"].stringValue(), e["label"].stringValue()});
    }
  }
  syncholdings::addFavorites(entries, held);
}

// The photos handler's own answer, "ok count=N UUID=WxH,BYTES[,video=BYTES] ...".
void addPhotos(HandlerRegistry& handlers, const std::shared_ptr<Outbox>& outbox, Holdings& held) {
  ControlCommand photos;
  photos.verb = ControlCommand::Verb::Photos;
  for (const auto& handler : handlers.handlers()) {
    // Asks the handlers in turn, as no type identifies the photos one: a handler that does not
    // know the verb gives nullopt and is passed over. The first that answers ends the search, and
    // if its answer is not "ok ..." the kind stays out.
    auto answer = handler->control(photos, outbox);
    if (!answer) continue;
    if (answer->rfind("ok ", 0) != 0) return;
    // Creates the kind before parsing, so "ok count=0" reports zero photos and not an unreadable
    // store.
    held["photos"];
    std::istringstream words(answer->substr(3));
    std::string word;
    while (words >> word) {
      const auto eq = word.find('=');
      // The search for "x" starts at "=", so the identifier cannot supply it. In "A1=640x480,2048"
      // eq is 2 and x is 6; atoi stops at the first character that is no digit, giving 640 and
      // then 480, and the byte count is left unread.
      const auto x = word.find('x', eq);
      if (eq == std::string::npos || word.rfind("count=", 0) == 0 || x == std::string::npos) continue;
      syncholdings::addPhoto(word.substr(0, eq), std::atoi(word.c_str() + eq + 1), std::atoi(word.c_str() + x + 1), held);
    }
    return;
  }
}

// The face library the faces role keeps ("library.json" of its store): none yet is an empty
// library; one that does not read leaves the kind out.
void addFaces(Holdings& held) {
  namespace wf = platform::watchface;
  auto data = platform::files::readFile(platform::files::devicePath("/wrist-sim/faces/library.json"));
  if (!data.ok()) {
    std::error_code ec;
    if (!fs::exists(platform::files::devicePath("/wrist-sim/faces/library.json"), ec)) held["faces"];
    return;
  }
  auto root = platform::json::decode(std::string(data->begin(), data->end()));
  if (!root.ok() || !root->asDictionary()) return;
  const platform::Dictionary& library = *root->asDictionary();
  std::vector<platform::Uuid> order;
  if (const platform::Array* uuids = library.get("order").asArray()) {
    for (const auto& text : *uuids) {
      // An entry that does not parse is dropped, and the others keep their relative order.
      if (auto uuid = platform::Uuid::parse(text.stringValue())) order.push_back(*uuid);
    }
  }
  std::map<platform::Uuid, wf::ZTKFace> faces;
  if (const platform::Dictionary* all = library.get("faces").asDictionary()) {
    for (const auto& [key, json] : *all) {
      auto uuid = platform::Uuid::parse(key);
      auto face = wf::ZTKFace::faceWithJSONObjectRepresentation(json);
      // Both the key and the face must parse; otherwise that face is left out and the rest of the
      // library still counts.
      if (uuid && face.ok()) faces.insert_or_assign(*uuid, *face);
    }
  }
  syncholdings::addFaces(order, platform::Uuid::parse(library.get("selected").stringValue()), faces, held);
}

// The apps the app daemon role installed, one folder each below its apps folder.
void addApps(Holdings& held) {
  const fs::path folder = platform::files::devicePath("/wrist-sim/app-daemon/apps");
  // Filled apart from held and moved over at the end, so a folder that fails halfway leaves the
  // kind out instead of reporting part of the apps.
  Holdings read;
  read["apps"];
  std::error_code ec;
  if (fs::exists(folder, ec)) {
    // If the folder cannot be opened, this constructor sets ec and gives an end iterator. The loop
    // then runs zero times, and the check of ec after it tells this from an empty folder.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (!entry.is_directory(ec)) continue;
      if (!syncholdings::addWristApp(entry.path().filename().string(), entry.path(), read).ok()) return;
    }
    if (ec) return;
  }
  held["apps"] = std::move(read["apps"]);
}

// The synced settings the prefs handler applied, every domain.
void addSettings(HandlerRegistry& handlers, Holdings& held) {
  for (const auto& handler : handlers.handlers()) {
    // The handler is found by its type because its domains are read directly, not through a
    // command. Without a PrefsHandler in the registry the kind stays out.
    auto prefs = std::dynamic_pointer_cast<PrefsHandler>(handler);
    if (!prefs) continue;
    held["settings"];
    for (const auto& [domain, keys] : prefs->domains()) {
      if (const auto* dictionary = keys.asDictionary()) syncholdings::addSettings(domain, *dictionary, held);
    }
    return;
  }
}

}  // namespace

// Each store is read on its own, so one that fails does not stop the others. The answer is
// composed after the file is written, so counts are returned only for a file that exists.
std::string holdingsReport(const ControlCommand& command, HandlerRegistry& handlers, const std::shared_ptr<Outbox>& outbox) {
  if (command.arguments.size() != 1) return "error holdings needs FILE";
  Holdings held;
  const fs::path contacts = platform::files::devicePath("/wrist-sim/contacts/AddressBook.sqlitedb");
  std::error_code ec;
  if (!fs::exists(contacts, ec)) {
    held["contacts"];
  } else if (auto store = platform::contacts::ContactStore::open(contacts); store) {
    // A separate map again: contacts reach held only if the whole read succeeded.
    Holdings read;
    if (syncholdings::addContacts(**store, read).ok()) held["contacts"] = std::move(read["contacts"]);
  }
  addFavorites(held);
  const fs::path calendar = platform::files::devicePath("/wrist-sim/calendar/Calendar.sqlitedb");
  if (!fs::exists(calendar, ec)) {
    held["events"];
    held["reminders"];
  } else if (auto db = platform::calendar::CalendarDatabase::open(calendar); db) {
    (void)syncholdings::addCalendarItems(**db, held);
  }
  addPhotos(handlers, outbox, held);
  addFaces(held);
  addApps(held);
  // Indexing adds the kind if there were no passes and leaves any that addPasses put there as they
  // are.
  if (syncholdings::addPasses(platform::files::devicePath("/wrist-sim/passes"), held).ok()) held["passes"];
  addSettings(handlers, held);

  const std::string text = syncholdings::format(held);
  if (auto written = platform::files::writeAtomically(command.arguments[0], platform::Data(text.begin(), text.end()),
                                                      platform::files::DataProtection::None);
      !written.ok()) {
    return "error cannot write " + command.arguments[0] + ": " + written.error().localizedDescription();
  }
  std::string answer = "ok";
  // Goes through the known kinds, not through held, so a missing one is named too, as in
  // "contacts=3 photos=unreadable".
  for (const auto& kind : syncholdings::kinds()) {
    auto it = held.find(kind);
    answer += " " + kind + "=" + (it == held.end() ? std::string("unreadable") : std::to_string(it->second.size()));
  }
  return answer;
}

}  // namespace wristsim
