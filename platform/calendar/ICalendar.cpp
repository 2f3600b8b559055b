// iCalendar export and import of calendar items, over libical.
#include <libical/ical.h>

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/calendar/CalendarDatabase.h"

namespace platform::calendar {
namespace {

constexpr double kSince1970 = 978307200.0;  // 2001-01-01 00:00:00 UTC in Unix time

struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

icaltimetype toICal(double seconds2001, bool isDate) {
  auto unix = static_cast<time_t>(std::llround(seconds2001 + kSince1970));
  return icaltime_from_timet_with_zone(unix, isDate ? 1 : 0, icaltimezone_get_utc_timezone());
}

double fromICal(icaltimetype time) {
  return static_cast<double>(icaltime_as_timet_with_zone(time, icaltimezone_get_utc_timezone())) - kSince1970;
}

icalparameter_partstat partstatFor(std::int32_t status) {
  switch (status) {
    case 1: return ICAL_PARTSTAT_NEEDSACTION;
    case 2: return ICAL_PARTSTAT_ACCEPTED;
    case 3: return ICAL_PARTSTAT_DECLINED;
    case 4: return ICAL_PARTSTAT_TENTATIVE;
    default: return ICAL_PARTSTAT_NONE;
  }
}

std::int32_t statusFor(icalparameter_partstat partstat) {
  switch (partstat) {
    case ICAL_PARTSTAT_NEEDSACTION: return 1;
    case ICAL_PARTSTAT_ACCEPTED: return 2;
    case ICAL_PARTSTAT_DECLINED: return 3;
    case ICAL_PARTSTAT_TENTATIVE: return 4;
    default: return 0;
  }
}

icalcomponent* componentFor(const Item& item, const Item* master) {
  bool isTask = item.entityType == kTask;
  icalcomponent* c = icalcomponent_new(isTask ? ICAL_VTODO_COMPONENT : ICAL_VEVENT_COMPONENT);
  const std::string& uid = master ? master->uniqueIdentifier : item.uniqueIdentifier;
  icalcomponent_add_property(c, icalproperty_new_uid(uid.c_str()));
  icalcomponent_add_property(c, icalproperty_new_summary(item.summary.c_str()));
  if (!item.location.empty()) icalcomponent_add_property(c, icalproperty_new_location(item.location.c_str()));
  if (!item.notes.empty()) icalcomponent_add_property(c, icalproperty_new_description(item.notes.c_str()));
  if (!isTask || item.start != 0) icalcomponent_add_property(c, icalproperty_new_dtstart(toICal(item.start, item.allDay)));
  if (!isTask) icalcomponent_add_property(c, icalproperty_new_dtend(toICal(item.end, item.allDay)));
  if (item.dueDate) icalcomponent_add_property(c, icalproperty_new_due(toICal(*item.dueDate, false)));
  if (item.completionDate) {
    icalcomponent_add_property(c, icalproperty_new_completed(toICal(*item.completionDate, false)));
    icalcomponent_add_property(c, icalproperty_new_status(ICAL_STATUS_COMPLETED));
  }
  if (!item.recurrenceRule.empty() && !master) {
    icalrecurrencetype rule = icalrecurrencetype_from_string(item.recurrenceRule.c_str());
    if (rule.freq != ICAL_NO_RECURRENCE) icalcomponent_add_property(c, icalproperty_new_rrule(rule));
  }
  if (item.originalStart) {
    icalcomponent_add_property(c, icalproperty_new_recurrenceid(toICal(*item.originalStart, item.allDay)));
  }
  if (!item.externalID.empty()) {
    icalproperty* x = icalproperty_new_x(item.externalID.c_str());
    icalproperty_set_x_name(x, "X-ORVEK-EXTERNAL-ID");
    icalcomponent_add_property(c, x);
  }
  for (const auto& a : item.attendees) {
    std::string address = "mailto:" + a.email;
    icalproperty* p = a.isOrganizer ? icalproperty_new_organizer(address.c_str())
                                    : icalproperty_new_attendee(address.c_str());
    if (!a.name.empty()) icalproperty_add_parameter(p, icalparameter_new_cn(a.name.c_str()));
    if (!a.isOrganizer && a.status != 0) icalproperty_add_parameter(p, icalparameter_new_partstat(partstatFor(a.status)));
    if (a.isSelf) {
      icalparameter* self = icalparameter_new_x("TRUE");
      icalparameter_set_xname(self, "X-ORVEK-SELF");
      icalproperty_add_parameter(p, self);
    }
    icalcomponent_add_property(c, p);
  }
  for (const auto& alarm : item.alarms) {
    icalcomponent* a = icalcomponent_new(ICAL_VALARM_COMPONENT);
    icalcomponent_add_property(a, icalproperty_new_action(ICAL_ACTION_DISPLAY));
    icalcomponent_add_property(a, icalproperty_new_trigger(icaltriggertype_from_int(static_cast<int>(alarm.triggerOffset))));
    icalproperty* id = icalproperty_new_x(alarm.externalID.c_str());
    icalproperty_set_x_name(id, "X-WR-ALARMUID");
    icalcomponent_add_property(a, id);
    icalcomponent_add_component(c, a);
  }
  return c;
}

std::string emailOf(const char* address) {
  std::string text = address ? address : "";
  if (text.size() >= 7 && strncasecmp(text.c_str(), "mailto:", 7) == 0) text.erase(0, 7);
  return text;
}

Attendee attendeeFrom(icalproperty* p, bool organizer) {
  Attendee a;
  a.isOrganizer = organizer;
  a.email = emailOf(organizer ? icalproperty_get_organizer(p) : icalproperty_get_attendee(p));
  if (auto* cn = icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER)) a.name = icalparameter_get_cn(cn);
  if (auto* ps = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER)) a.status = statusFor(icalparameter_get_partstat(ps));
  for (auto* x = icalproperty_get_first_parameter(p, ICAL_X_PARAMETER); x;
       x = icalproperty_get_next_parameter(p, ICAL_X_PARAMETER)) {
    if (std::string_view(icalparameter_get_xname(x)) == "X-ORVEK-SELF") a.isSelf = true;
  }
  return a;
}

Item itemFrom(icalcomponent* c) {
  Item item;
  item.entityType = icalcomponent_isa(c) == ICAL_VTODO_COMPONENT ? kTask : kEvent;
  if (auto* p = icalcomponent_get_first_property(c, ICAL_UID_PROPERTY)) item.uniqueIdentifier = icalproperty_get_uid(p);
  if (auto* p = icalcomponent_get_first_property(c, ICAL_SUMMARY_PROPERTY)) item.summary = icalproperty_get_summary(p);
  if (auto* p = icalcomponent_get_first_property(c, ICAL_LOCATION_PROPERTY)) item.location = icalproperty_get_location(p);
  if (auto* p = icalcomponent_get_first_property(c, ICAL_DESCRIPTION_PROPERTY)) item.notes = icalproperty_get_description(p);
  if (auto* p = icalcomponent_get_first_property(c, ICAL_DTSTART_PROPERTY)) {
    auto t = icalproperty_get_dtstart(p);
    item.start = fromICal(t);
    item.allDay = t.is_date;
  }
  if (auto* p = icalcomponent_get_first_property(c, ICAL_DTEND_PROPERTY)) item.end = fromICal(icalproperty_get_dtend(p));
  if (auto* p = icalcomponent_get_first_property(c, ICAL_DUE_PROPERTY)) item.dueDate = fromICal(icalproperty_get_due(p));
  if (auto* p = icalcomponent_get_first_property(c, ICAL_COMPLETED_PROPERTY)) {
    item.completionDate = fromICal(icalproperty_get_completed(p));
  }
  if (auto* p = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY)) {
    icalrecurrencetype rule = icalproperty_get_rrule(p);
    const char* text = icalrecurrencetype_as_string(&rule);
    if (text) item.recurrenceRule = text;
  }
  if (auto* p = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY)) {
    item.originalStart = fromICal(icalproperty_get_recurrenceid(p));
  }
  for (auto* p = icalcomponent_get_first_property(c, ICAL_X_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_X_PROPERTY)) {
    if (std::string_view(icalproperty_get_x_name(p)) == "X-ORVEK-EXTERNAL-ID") item.externalID = icalproperty_get_x(p);
  }
  if (auto* p = icalcomponent_get_first_property(c, ICAL_ORGANIZER_PROPERTY)) item.attendees.push_back(attendeeFrom(p, true));
  for (auto* p = icalcomponent_get_first_property(c, ICAL_ATTENDEE_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_ATTENDEE_PROPERTY)) {
    item.attendees.push_back(attendeeFrom(p, false));
  }
  for (auto* a = icalcomponent_get_first_component(c, ICAL_VALARM_COMPONENT); a;
       a = icalcomponent_get_next_component(c, ICAL_VALARM_COMPONENT)) {
    Alarm alarm;
    if (auto* p = icalcomponent_get_first_property(a, ICAL_TRIGGER_PROPERTY)) {
      alarm.triggerOffset = icaldurationtype_as_int(icalproperty_get_trigger(p).duration);
    }
    for (auto* p = icalcomponent_get_first_property(a, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(a, ICAL_X_PROPERTY)) {
      if (std::string_view(icalproperty_get_x_name(p)) == "X-WR-ALARMUID") alarm.externalID = icalproperty_get_x(p);
    }
    item.alarms.push_back(std::move(alarm));
  }
  return item;
}

// A snooze is this store's own state: an update from iCalendar text keeps it.
void keepSnoozes(Item& incoming, const Item& existing) {
  for (auto& alarm : incoming.alarms) {
    for (const auto& old : existing.alarms) {
      if (!alarm.externalID.empty() && old.externalID == alarm.externalID) alarm.snoozedUntil = old.snoozedUntil;
    }
  }
}

}  // namespace

Result<std::string> CalendarDatabase::exportICS(std::int64_t rowID) {
  auto master = item(rowID);
  if (!master) return Error::withDescription(kErrorDomain, kErrorNotFound, "no such item");
  Component calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid("-//orvek//calendar store//EN"));
  icalcomponent_add_component(calendar.get(), componentFor(*master, nullptr));
  for (const auto& detached : detachedItems(rowID)) {
    icalcomponent_add_component(calendar.get(), componentFor(detached, &*master));
  }
  char* text = icalcomponent_as_ical_string_r(calendar.get());
  std::string out = text ? text : "";
  free(text);
  return out;
}

Result<std::vector<std::int64_t>> CalendarDatabase::importICS(const std::string& text, std::int64_t calendarRowID) {
  if (!calendar(calendarRowID)) return Error::withDescription(kErrorDomain, kErrorNotFound, "no such calendar");
  Component root(icalparser_parse_string(text.c_str()));
  if (!root) return Error::withDescription(kErrorDomain, kErrorBadCalendarData, "iCalendar text does not parse");
  std::vector<icalcomponent*> parts;
  if (icalcomponent_isa(root.get()) == ICAL_VEVENT_COMPONENT || icalcomponent_isa(root.get()) == ICAL_VTODO_COMPONENT) {
    parts.push_back(root.get());
  } else {
    for (auto kind : {ICAL_VEVENT_COMPONENT, ICAL_VTODO_COMPONENT}) {
      for (auto* c = icalcomponent_get_first_component(root.get(), kind); c;
           c = icalcomponent_get_next_component(root.get(), kind)) {
        parts.push_back(c);
      }
    }
  }
  if (parts.empty()) return Error::withDescription(kErrorDomain, kErrorBadCalendarData, "no events or reminders");

  std::vector<Item> masters, occurrences;
  for (auto* c : parts) {
    Item item = itemFrom(c);
    if (item.uniqueIdentifier.empty()) {
      return Error::withDescription(kErrorDomain, kErrorBadCalendarData, "an item without a UID");
    }
    (item.originalStart ? occurrences : masters).push_back(std::move(item));
  }
  std::vector<std::int64_t> written;
  for (auto& item : masters) {
    item.calendarRowID = calendarRowID;
    if (auto existing = itemWithUniqueIdentifier(item.uniqueIdentifier, calendarRowID)) {
      item.rowID = existing->rowID;
      keepSnoozes(item, *existing);
      if (auto updated = updateItem(item); !updated) return updated.error();
      written.push_back(item.rowID);
    } else {
      auto added = addItem(item);
      if (!added) return added.error();
      written.push_back(*added);
    }
  }
  for (auto& occurrence : occurrences) {
    auto master = itemWithUniqueIdentifier(occurrence.uniqueIdentifier, calendarRowID);
    if (!master) {
      // An occurrence whose series this store does not hold: its master is a placeholder.
      Item phantom = occurrence;
      phantom.originalStart.reset();
      phantom.calendarRowID = calendarRowID;
      auto added = addItem(phantom);
      if (!added) return added.error();
      master = item(*added);
      written.push_back(*added);
    }
    occurrence.calendarRowID = calendarRowID;
    occurrence.masterRowID = master->rowID;
    std::optional<std::int64_t> existingRow;
    for (const auto& detached : detachedItems(master->rowID)) {
      if (std::llround(detached.originalStart.value_or(0)) == std::llround(*occurrence.originalStart)) {
        existingRow = detached.rowID;
      }
    }
    if (existingRow) {
      occurrence.rowID = *existingRow;
      if (auto updated = updateItem(occurrence); !updated) return updated.error();
    } else if (auto added = addItem(occurrence); !added) {
      return added.error();
    }
  }
  return written;
}

}  // namespace platform::calendar

namespace platform::calendar {

bool CalendarDatabase::hasOccurrenceBetween(const Item& item, double from, double to) {
  const double length = std::max(0.0, item.end - item.start);
  auto overlaps = [&](double start, double end) { return start < to && end > from; };
  if (overlaps(item.start, item.end)) return true;
  if (item.rowID != 0) {
    for (const auto& detached : detachedItems(item.rowID)) {
      if (overlaps(detached.start, detached.end)) return true;
    }
  }
  if (item.recurrenceRule.empty()) return false;
  icalrecurrencetype rule = icalrecurrencetype_from_string(item.recurrenceRule.c_str());
  if (rule.freq == ICAL_NO_RECURRENCE) return false;
  icalrecur_iterator* it = icalrecur_iterator_new(rule, toICal(item.start, item.allDay));
  if (!it) return false;
  bool found = false;
  for (int n = 0; n < 10000; ++n) {
    icaltimetype next = icalrecur_iterator_next(it);
    if (icaltime_is_null_time(next)) break;
    double start = fromICal(next);
    if (start >= to) break;
    if (overlaps(start, start + length)) {
      found = true;
      break;
    }
  }
  icalrecur_iterator_free(it);
  return found;
}

}  // namespace platform::calendar
