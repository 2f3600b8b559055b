// calendar: lists and edits the device's calendar store (under DEVICE_ROOT).
//
//   calendar list
//   calendar add-event TITLE START [--minutes N] [--location TEXT] [--calendar UUID] [--uid UID]
//   calendar add-reminder TITLE [--due TIME] [--calendar UUID] [--uid UID]
//   calendar complete UID | calendar reopen UID | calendar remove UID
//   calendar export UID | calendar import FILE [--calendar UUID]
//   calendar default-calendar events|reminders UUID (the default for new items; posts its notice)
//   calendar show-declined on|off | calendar invitee-declines on|off | calendar overlay UUID|none
//     (the calendar settings; each posts its change notice)
//
// Times are "YYYY-MM-DDTHH:MM:SSZ" (UTC) or seconds since 2001-01-01.
#include <time.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/RunClock.h"
#include "platform/base/UserDefaults.h"
#include "platform/calendar/CalendarDatabase.h"
#include "platform/calendar/CalendarPreferences.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

using namespace platform::calendar;

namespace {

constexpr double kSince1970 = 978307200.0;

int usage() {
  std::cerr << "usage: calendar list | add-event TITLE START [--minutes N] [--location TEXT] [--calendar UUID] "
               "[--uid UID] [--alarm MINUTES] | add-reminder TITLE [--due TIME] [--calendar UUID] [--uid UID] [--alarm MINUTES] | "
               "complete UID | "
               "reopen UID | remove UID | export UID | import FILE [--calendar UUID] | show-declined on|off | "
               "invitee-declines on|off | overlay UUID|none | default-calendar events|reminders UUID\n";
  return 2;
}

std::optional<double> parseTime(const std::string& text) {
  struct tm parts {};
  if (const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts); end && *end == '\0') {
    return static_cast<double>(timegm(&parts)) - kSince1970;
  }
  try {
    std::size_t used = 0;
    double seconds = std::stod(text, &used);
    if (used == text.size()) return seconds;
  } catch (...) {
  }
  return std::nullopt;
}

std::string formatTime(double seconds2001) {
  time_t unix = static_cast<time_t>(seconds2001 + kSince1970);
  struct tm parts {};
  gmtime_r(&unix, &parts);
  char out[32];
  strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return out;
}

std::string newUID() {
  std::random_device random;
  char out[40];
  std::snprintf(out, sizeof out, "%08X-%04X-4%03X-%04X-%08X%04X", random(), random() & 0xffff, random() & 0xfff,
                (random() & 0x3fff) | 0x8000, random(), random() & 0xffff);
  return out;
}

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
};

std::optional<Arguments> parse(int argc, char** argv, int from) {
  Arguments parsed;
  for (int i = from; i < argc; ++i) {
    std::string word = argv[i];
    if (word.rfind("--", 0) == 0) {
      if (i + 1 >= argc) return std::nullopt;
      parsed.options[word.substr(2)] = argv[++i];
    } else {
      parsed.positional.push_back(word);
    }
  }
  return parsed;
}

std::optional<Calendar> chosenCalendar(CalendarDatabase& db, const Arguments& args, EntityType type) {
  if (auto uuid = args.options.find("calendar"); uuid != args.options.end()) return db.calendarWithUUID(uuid->second);
  return db.defaultCalendar(type);
}

void list(CalendarDatabase& db) {
  for (const auto& store : db.stores()) {
    std::cout << "store " << store.name << " (" << store.accountPersistentID << ")\n";
    for (const auto& calendar : db.calendars(store.rowID)) {
      std::cout << "  calendar " << calendar.title << " " << calendar.uuid << "\n";
      for (const auto& item : db.items(calendar.rowID)) {
        if (item.entityType == kTask) {
          std::cout << "    reminder " << item.uniqueIdentifier << " \"" << item.summary << "\""
                    << (item.dueDate ? " due " + formatTime(*item.dueDate) : "")
                    << (item.completionDate ? " completed " + formatTime(*item.completionDate) : "") << "\n";
        } else {
          std::cout << "    event " << item.uniqueIdentifier << " \"" << item.summary << "\" " << formatTime(item.start)
                    << " - " << formatTime(item.end) << (item.location.empty() ? "" : " at " + item.location)
                    << (item.recurrenceRule.empty() ? "" : " repeats " + item.recurrenceRule) << "\n";
          for (const auto& detached : db.detachedItems(item.rowID)) {
            std::cout << "      occurrence of " << formatTime(detached.originalStart.value_or(0)) << " \""
                      << detached.summary << "\" " << formatTime(detached.start) << "\n";
          }
        }
      }
    }
  }
}

int fail(const platform::Error& error) {
  std::cerr << "calendar: " << error.localizedDescription() << "\n";
  return 1;
}

// The command's work: main ends the queues' work once it has returned.
int runCommand(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  auto args = parse(argc, argv, 2);
  if (!args) return usage();
  if (command == "show-declined" || command == "invitee-declines" || command == "overlay") {
    if (args->positional.size() != 1) return usage();
    const std::string& value = args->positional[0];
    if (command == "overlay") {
      auto& defaults = platform::UserDefaults::shared();
      platform::Value stored = value == "none" ? platform::Value() : platform::Value(value);
      if (!defaults.setAppValue("overlayCalendarID", stored, kCalendarPreferencesDomain) ||
          !defaults.synchronize(kCalendarPreferencesDomain)) {
        std::cerr << "calendar: the setting was not written\n";
        return 1;
      }
      (void)platform::notify::post("overlayCalendarID");
      return 0;
    }
    if (value != "on" && value != "off") return usage();
    if (command == "show-declined") {
      setShowDeclinedEvents(value == "on");
      (void)platform::notify::post(kShowDeclinedEventsChangedNotification);
    } else {
      setAlertInviteeDeclines(value == "on");
      (void)platform::notify::post(kAlertInviteeDeclinesChangedNotification);
    }
    return 0;
  }
  auto opened = CalendarDatabase::openDefault();
  if (!opened) return fail(opened.error());
  CalendarDatabase& db = **opened;
  // Sync clients hear of every change; without a notification service there is none to tell.
  struct Announce {
    bool changed = false;
    ~Announce() {
      if (changed) (void)platform::notify::post(kDatabaseChangedNotification);
    }
  } announce;
  announce.changed = command != "list" && command != "export";

  if (command == "list") {
    list(db);
    return 0;
  }
  if (command == "add-event" || command == "add-reminder") {
    bool task = command == "add-reminder";
    if (args->positional.size() != (task ? 1u : 2u)) return usage();
    auto calendar = chosenCalendar(db, *args, task ? kTask : kEvent);
    if (!calendar) return fail(platform::Error::withDescription(kErrorDomain, kErrorNotFound, "no such calendar"));
    Item item;
    item.entityType = task ? kTask : kEvent;
    item.calendarRowID = calendar->rowID;
    item.summary = args->positional[0];
    item.uniqueIdentifier = args->options.count("uid") ? args->options["uid"] : newUID();
    if (args->options.count("location")) item.location = args->options["location"];
    if (task) {
      if (args->options.count("due")) {
        auto due = parseTime(args->options["due"]);
        if (!due) return usage();
        item.dueDate = *due;
      }
    } else {
      auto start = parseTime(args->positional[1]);
      if (!start) return usage();
      item.start = *start;
      item.end = *start + 60.0 * (args->options.count("minutes") ? std::stod(args->options["minutes"]) : 60.0);
    }
    if (args->options.count("alarm")) {
      // An alarm this many minutes before the start (or the due time).
      try {
        item.alarms.push_back(Alarm{newUID(), -60.0 * std::stod(args->options["alarm"]), std::nullopt});
      } catch (...) {
        return usage();
      }
    }
    auto added = db.addItem(item);
    if (!added) return fail(added.error());
    std::cout << (task ? "reminder " : "event ") << item.uniqueIdentifier << "\n";
    return 0;
  }
  if (command == "complete" || command == "reopen" || command == "remove" || command == "export") {
    if (args->positional.size() != 1) return usage();
    auto item = db.itemWithUniqueIdentifier(args->positional[0]);
    if (!item) return fail(platform::Error::withDescription(kErrorDomain, kErrorNotFound, "no such item"));
    if (command == "export") {
      auto text = db.exportICS(item->rowID);
      if (!text) return fail(text.error());
      std::cout << *text;
      return 0;
    }
    if (command == "remove") {
      auto removed = db.removeItem(item->rowID);
      return removed ? 0 : fail(removed.error());
    }
    if (command == "complete") {
      item->completionDate = std::floor(platform::runClockNow()) - kSince1970;
    } else {
      item->completionDate.reset();
    }
    auto updated = db.updateItem(*item);
    return updated ? 0 : fail(updated.error());
  }
  if (command == "default-calendar") {
    if (args->positional.size() != 2 || (args->positional[0] != "events" && args->positional[0] != "reminders")) {
      return usage();
    }
    const EntityType type = args->positional[0] == "events" ? kEvent : kTask;
    auto calendar = db.calendarWithUUID(args->positional[1]);
    if (!calendar) return fail(platform::Error::withDescription(kErrorDomain, kErrorNotFound, "no such calendar"));
    auto before = db.defaultCalendar(type);
    auto set = db.setDefaultCalendar(type, calendar->rowID);
    if (!set) return fail(set.error());
    if (!before || before->rowID != calendar->rowID) (void)platform::notify::post(kDefaultCalendarChangedNotification);
    return 0;
  }
  if (command == "import") {
    if (args->positional.size() != 1) return usage();
    std::ifstream in(args->positional[0]);
    std::stringstream text;
    text << in.rdbuf();
    auto calendar = chosenCalendar(db, *args, kEvent);
    if (!calendar) return fail(platform::Error::withDescription(kErrorDomain, kErrorNotFound, "no such calendar"));
    auto written = db.importICS(text.str(), calendar->rowID);
    if (!written) return fail(written.error());
    std::cout << written->size() << " items\n";
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  const int status = runCommand(argc, argv);
  // No worker may run a block while the exit handlers destroy the statics it uses.
  platform::dispatch::endWorkBeforeExit();
  return status;
}
