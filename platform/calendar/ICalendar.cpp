// iCalendar export and import of calendar items, over libical.
#include <libical/ical.h>

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "platform/calendar/CalendarDatabase.h"
#include "platform/log/Log.h"

namespace platform::calendar {
namespace {

constexpr double kSince1970 = 978307200.0;  // 2001-01-01 00:00:00 UTC in Unix time

struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

// Rounds to the whole second and expresses the result in UTC. With isDate only the UTC day
// remains: 86400 becomes the date 20010102, and without it 20010102T000000Z.
icaltimetype toICal(double seconds2001, bool isDate) {
  auto unix = static_cast<time_t>(std::llround(seconds2001 + kSince1970));
  return icaltime_from_timet_with_zone(unix, isDate ? 1 : 0, icaltimezone_get_utc_timezone());
}

// A time in its own zone when the text names one this parser knows; floating times and
// dates are taken as UTC, as the store keeps them.
double fromICal(icaltimetype time) {
  // A date has no clock time, so it becomes midnight UTC whatever zone it carries. That is the
  // inverse of toICal() with isDate, so a day exported and read back stays the same day.
  const icaltimezone* zone = time.zone && !time.is_date ? time.zone : icaltimezone_get_utc_timezone();
  return static_cast<double>(icaltime_as_timet_with_zone(time, zone)) - kSince1970;
}

auto& icalLog() { return log::Logger::get("com.orvek.calendar", "icalendar"); }

// Must stay the mirror image of statusFor(): a value changed in one alone would alter an
// attendee's reply on a round trip through export and import.
icalparameter_partstat partstatFor(std::int32_t status) {
  switch (status) {
    case 1: return ICAL_PARTSTAT_NEEDSACTION;
    case 2: return ICAL_PARTSTAT_ACCEPTED;
    case 3: return ICAL_PARTSTAT_DECLINED;
    case 4: return ICAL_PARTSTAT_TENTATIVE;
    case 5: return ICAL_PARTSTAT_DELEGATED;
    default: return ICAL_PARTSTAT_NONE;
  }
}

std::int32_t statusFor(icalparameter_partstat partstat) {
  switch (partstat) {
    case ICAL_PARTSTAT_NEEDSACTION: return 1;
    case ICAL_PARTSTAT_ACCEPTED: return 2;
    case ICAL_PARTSTAT_DECLINED: return 3;
    case ICAL_PARTSTAT_TENTATIVE: return 4;
    case ICAL_PARTSTAT_DELEGATED: return 5;
    // Replies without a number here, and an absent one, both become 0. attendeeFrom() looks at the
    // original value again to log only the first kind.
    default: return 0;
  }
}

// Paired with itemStatusFor(), so a new status needs a case in both. componentFor() calls this
// only for a status other than kItemStatusNone.
icalproperty_status icalStatusFor(std::int32_t status) {
  switch (status) {
    case kItemStatusTentative: return ICAL_STATUS_TENTATIVE;
    case kItemStatusConfirmed: return ICAL_STATUS_CONFIRMED;
    case kItemStatusCancelled: return ICAL_STATUS_CANCELLED;
    case kItemStatusNeedsAction: return ICAL_STATUS_NEEDSACTION;
    case kItemStatusInProcess: return ICAL_STATUS_INPROCESS;
    case kItemStatusCompleted: return ICAL_STATUS_COMPLETED;
    default: return ICAL_STATUS_NONE;
  }
}

std::int32_t itemStatusFor(icalproperty_status status) {
  switch (status) {
    case ICAL_STATUS_TENTATIVE: return kItemStatusTentative;
    case ICAL_STATUS_CONFIRMED: return kItemStatusConfirmed;
    case ICAL_STATUS_CANCELLED: return kItemStatusCancelled;
    case ICAL_STATUS_NEEDSACTION: return kItemStatusNeedsAction;
    case ICAL_STATUS_INPROCESS: return kItemStatusInProcess;
    case ICAL_STATUS_COMPLETED: return kItemStatusCompleted;
    // A status outside the six above is read as none.
    default: return kItemStatusNone;
  }
}

// What the store's alarm offsets count from: an event's start, a reminder's due date (its
// start when it has none).
double alarmBase(const Item& item) {
  // A reminder starting at 09:00 and due at 12:00 counts from 12:00. Export and import both depend
  // on this choice, so changing it shifts the alarms of reminders.
  return item.entityType == kTask && item.dueDate ? *item.dueDate : item.start;
}

// Builds the VEVENT or VTODO for one item. A null master means the item stands for itself or its
// whole series; otherwise the item is an occurrence detached from that master. The caller owns the
// returned component until it adds it to a parent.
icalcomponent* componentFor(const Item& item, const Item* master) {
  bool isTask = item.entityType == kTask;
  icalcomponent* c = icalcomponent_new(isTask ? ICAL_VTODO_COMPONENT : ICAL_VEVENT_COMPONENT);
  // A detached occurrence goes out under its series' UID, and its RECURRENCE-ID tells it apart.
  // importICS() matches occurrences by these two values.
  const std::string& uid = master ? master->uniqueIdentifier : item.uniqueIdentifier;
  icalcomponent_add_property(c, icalproperty_new_uid(uid.c_str()));
  icalcomponent_add_property(c, icalproperty_new_summary(item.summary.c_str()));
  if (!item.location.empty()) icalcomponent_add_property(c, icalproperty_new_location(item.location.c_str()));
  if (!item.notes.empty()) icalcomponent_add_property(c, icalproperty_new_description(item.notes.c_str()));
  // A reminder whose start is 0 counts as having none, so no DTSTART is written. An event gets one
  // even at 0.
  if (!isTask || item.start != 0) icalcomponent_add_property(c, icalproperty_new_dtstart(toICal(item.start, item.allDay)));
  if (!isTask) icalcomponent_add_property(c, icalproperty_new_dtend(toICal(item.end, item.allDay)));
  if (item.dueDate) icalcomponent_add_property(c, icalproperty_new_due(toICal(*item.dueDate, false)));
  if (item.completionDate) {
    icalcomponent_add_property(c, icalproperty_new_completed(toICal(*item.completionDate, false)));
  }
  // An explicit status wins. A completion date on its own still marks the item COMPLETED, so
  // readers that look only at STATUS see it as done.
  if (item.status != kItemStatusNone) {
    icalcomponent_add_property(c, icalproperty_new_status(icalStatusFor(item.status)));
  } else if (item.completionDate) {
    icalcomponent_add_property(c, icalproperty_new_status(ICAL_STATUS_COMPLETED));
  }
  if (!item.recurrenceRule.empty() && !master) {
    icalrecurrencetype rule = icalrecurrencetype_from_string(item.recurrenceRule.c_str());
    // A rule that does not parse is left out, and the rest of the item is still exported.
    if (rule.freq != ICAL_NO_RECURRENCE) icalcomponent_add_property(c, icalproperty_new_rrule(rule));
  }
  // The rule, extra dates and exceptions describe the series, so they go only on the master.
  // Repeated on a detached occurrence, they would make it a series of its own.
  if (!master) {
    for (double date : item.extraDates) {
      icaldatetimeperiodtype extra{};
      extra.time = toICal(date, item.allDay);
      // An RDATE value holds either a time or a period; the null period marks this one as a time.
      extra.period = icalperiodtype_null_period();
      icalcomponent_add_property(c, icalproperty_new_rdate(extra));
    }
    for (double date : item.exceptionDates) {
      icalcomponent_add_property(c, icalproperty_new_exdate(toICal(date, item.allDay)));
    }
  }
  if (item.originalStart) {
    // Written as a date for an all-day item and as a UTC time otherwise, in the same form as
    // DTSTART.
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
    // An organizer's status is not written, nor is an attendee's status of 0, which attendeeFrom()
    // would read back from a missing parameter as long as the field starts at 0.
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
    // The offset is cut to whole seconds, and a negative one lies before the base: -900 gives a
    // trigger of -PT15M.
    icalproperty* trigger = icalproperty_new_trigger(icaltriggertype_from_int(static_cast<int>(alarm.triggerOffset)));
    // A reminder's offsets count from its due date, which is its end.
    if (isTask && item.dueDate) icalproperty_add_parameter(trigger, icalparameter_new_related(ICAL_RELATED_END));
    icalcomponent_add_property(a, trigger);
    // Carries the alarm's identity through the text, so that keepSnoozes() can recognise the alarm
    // when the text is imported again.
    icalproperty* id = icalproperty_new_x(alarm.externalID.c_str());
    icalproperty_set_x_name(id, "X-WR-ALARMUID");
    icalcomponent_add_property(a, id);
    icalcomponent_add_component(c, a);
  }
  return c;
}

std::string emailOf(const char* address) {
  std::string text = address ? address : "";
  // The scheme is matched without regard to case, so "MAILTO:" is stripped as well. Text without
  // it is kept whole, and a null pointer gives an empty string.
  if (text.size() >= 7 && strncasecmp(text.c_str(), "mailto:", 7) == 0) text.erase(0, 7);
  return text;
}

// Reads an ORGANIZER or ATTENDEE property; the flag must match the property's kind, since it
// selects the libical getter. The uid serves only the log messages.
Attendee attendeeFrom(icalproperty* p, bool organizer, const std::string& uid) {
  Attendee a;
  a.isOrganizer = organizer;
  a.email = emailOf(organizer ? icalproperty_get_organizer(p) : icalproperty_get_attendee(p));
  if (auto* cn = icalproperty_get_first_parameter(p, ICAL_CN_PARAMETER)) a.name = icalparameter_get_cn(cn);
  if (auto* ps = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER)) {
    const auto partstat = icalparameter_get_partstat(ps);
    a.status = statusFor(partstat);
    if (a.status == 0 && partstat != ICAL_PARTSTAT_NONE) {
      icalLog().info("%{public}@: the reply %{public}@ of an attendee is kept as unknown", uid,
                     std::string(icalparameter_enum_to_string(static_cast<int>(partstat)) ? icalparameter_enum_to_string(static_cast<int>(partstat)) : "?"));
    }
  }
  if (auto* to = icalproperty_get_first_parameter(p, ICAL_DELEGATEDTO_PARAMETER)) {
    icalLog().info("%{public}@: whom an attendee delegated to (%{public}@) is not kept", uid,
                   std::string(icalparameter_get_delegatedto(to) ? icalparameter_get_delegatedto(to) : ""));
  }
  // Other X- parameters may come before the marker, so the walk covers them all.
  for (auto* x = icalproperty_get_first_parameter(p, ICAL_X_PARAMETER); x;
       x = icalproperty_get_next_parameter(p, ICAL_X_PARAMETER)) {
    if (std::string_view(icalparameter_get_xname(x)) == "X-ORVEK-SELF") a.isSelf = true;
  }
  return a;
}

// Restarts the component's property walk, because libical keeps the position inside the component.
// Calling it on the same component within one of the first/next loops below would disturb that
// loop.
bool has(icalcomponent* c, icalproperty_kind kind) { return icalcomponent_get_first_property(c, kind) != nullptr; }

// Turns one component into an Item without taking ownership of it. The row, calendar and master
// numbers are left for importICS() to fill in. Start, end, due date and recurrence must be read
// before the alarms, whose offsets are worked out from them.
Item itemFrom(icalcomponent* c) {
  Item item;
  item.entityType = icalcomponent_isa(c) == ICAL_VTODO_COMPONENT ? kTask : kEvent;
  const bool isTask = item.entityType == kTask;
  if (auto* p = icalcomponent_get_first_property(c, ICAL_UID_PROPERTY)) item.uniqueIdentifier = icalproperty_get_uid(p);
  const std::string& uid = item.uniqueIdentifier;
  if (auto* p = icalcomponent_get_first_property(c, ICAL_SUMMARY_PROPERTY)) item.summary = icalproperty_get_summary(p);
  if (auto* p = icalcomponent_get_first_property(c, ICAL_LOCATION_PROPERTY)) item.location = icalproperty_get_location(p);
  if (auto* p = icalcomponent_get_first_property(c, ICAL_DESCRIPTION_PROPERTY)) item.notes = icalproperty_get_description(p);
  if (has(c, ICAL_DTSTART_PROPERTY)) {
    auto t = icalcomponent_get_dtstart(c);
    item.start = fromICal(t);
    // The form of DTSTART alone decides whether the item is all-day.
    item.allDay = t.is_date;
  }
  if (!isTask) {
    // The end is DTEND, or the start and DURATION; with neither, a day-long event lasts its
    // day and any other ends as it starts.
    if (has(c, ICAL_DTEND_PROPERTY) || has(c, ICAL_DURATION_PROPERTY)) {
      item.end = fromICal(icalcomponent_get_dtend(c));
    } else {
      item.end = item.allDay ? item.start + 86400 : item.start;
    }
  }
  // Without a DUE, the due date is the start plus the duration, so a DURATION with no DTSTART
  // gives none.
  if (isTask && (has(c, ICAL_DUE_PROPERTY) || (has(c, ICAL_DURATION_PROPERTY) && has(c, ICAL_DTSTART_PROPERTY)))) {
    item.dueDate = fromICal(icalcomponent_get_due(c));
  }
  if (auto* p = icalcomponent_get_first_property(c, ICAL_COMPLETED_PROPERTY)) {
    item.completionDate = fromICal(icalproperty_get_completed(p));
  }
  if (auto* p = icalcomponent_get_first_property(c, ICAL_STATUS_PROPERTY)) item.status = itemStatusFor(icalproperty_get_status(p));
  if (auto* p = icalcomponent_get_first_property(c, ICAL_RRULE_PROPERTY)) {
    icalrecurrencetype rule = icalproperty_get_rrule(p);
    // The returned text lives in libical's own temporary buffers, so it is copied at once and
    // never freed here.
    const char* text = icalrecurrencetype_as_string(&rule);
    if (text) item.recurrenceRule = text;
    if (icalcomponent_get_next_property(c, ICAL_RRULE_PROPERTY)) {
      icalLog().error("%{public}@: only the first of its recurrence rules is kept", uid);
    }
  }
  for (auto* p = icalcomponent_get_first_property(c, ICAL_EXDATE_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_EXDATE_PROPERTY)) {
    // Passing the component lets libical resolve the property's TZID, so an exception given in
    // local time lands on the same instant as the occurrence it removes.
    auto t = icalproperty_get_datetime_with_component(p, c);
    if (!icaltime_is_null_time(t)) item.exceptionDates.push_back(fromICal(t));
  }
  for (auto* p = icalcomponent_get_first_property(c, ICAL_RDATE_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_RDATE_PROPERTY)) {
    icaldatetimeperiodtype extra = icalproperty_get_rdate(p);
    if (!icalperiodtype_is_null_period(extra.period)) {
      // The store's occurrences all last as long as the series' first: a period keeps its start.
      icalLog().error("%{public}@: an extra date given as a period keeps its start, not its length", uid);
      item.extraDates.push_back(fromICal(extra.period.start));
      continue;
    }
    auto t = icalproperty_get_datetime_with_component(p, c);
    // When the lookup with the component yields nothing, the time read directly from the RDATE is
    // used. If both are null, the date is skipped.
    if (icaltime_is_null_time(t)) t = extra.time;
    if (!icaltime_is_null_time(t)) item.extraDates.push_back(fromICal(t));
  }
  if (has(c, ICAL_EXRULE_PROPERTY)) icalLog().error("%{public}@: its exception rule is not kept", uid);
  if (auto* p = icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY)) {
    // Setting originalStart is what makes importICS() treat the item as a detached occurrence and
    // not as a master.
    item.originalStart = fromICal(icalproperty_get_datetime_with_component(p, c));
  }
  for (auto* p = icalcomponent_get_first_property(c, ICAL_X_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_X_PROPERTY)) {
    if (std::string_view(icalproperty_get_x_name(p)) == "X-ORVEK-EXTERNAL-ID") item.externalID = icalproperty_get_x(p);
  }
  // The organizer goes in ahead of the attendees, and only the first ORGANIZER is read.
  if (auto* p = icalcomponent_get_first_property(c, ICAL_ORGANIZER_PROPERTY)) item.attendees.push_back(attendeeFrom(p, true, uid));
  for (auto* p = icalcomponent_get_first_property(c, ICAL_ATTENDEE_PROPERTY); p;
       p = icalcomponent_get_next_property(c, ICAL_ATTENDEE_PROPERTY)) {
    item.attendees.push_back(attendeeFrom(p, false, uid));
  }
  // The store keeps each alarm as an offset from alarmBase(): one related to the end, or
  // at a time of its own, is turned into that offset.
  const double base = alarmBase(item);
  // Used only to decide whether a fixed-time alarm deserves a log message; the offset is computed
  // the same way either way.
  const bool recurs = !item.recurrenceRule.empty() || !item.extraDates.empty();
  for (auto* a = icalcomponent_get_first_component(c, ICAL_VALARM_COMPONENT); a;
       a = icalcomponent_get_next_component(c, ICAL_VALARM_COMPONENT)) {
    Alarm alarm;
    if (auto* p = icalcomponent_get_first_property(a, ICAL_TRIGGER_PROPERTY)) {
      icaltriggertype trigger = icalproperty_get_trigger(p);
      // A trigger holds either a set time or a duration, and a null time means the duration
      // applies. An alarm without a TRIGGER is still kept, with its offset untouched.
      if (!icaltime_is_null_time(trigger.time)) {
        if (recurs) {
          icalLog().error("%{public}@: an alarm at a set time of a repeating item goes off at the same offset in every "
                          "occurrence", uid);
        }
        // For an event starting at 09:00, an alarm set for 08:45 becomes -900.
        alarm.triggerOffset = fromICal(trigger.time) - base;
      } else {
        // Without a RELATED parameter the trigger counts from the start, as iCalendar defines.
        bool fromEnd = false;
        if (auto* related = icalproperty_get_first_parameter(p, ICAL_RELATED_PARAMETER)) {
          fromEnd = icalparameter_get_related(related) == ICAL_RELATED_END;
        }
        // A reminder's end is its due date; an event's its end.
        const double from = fromEnd ? (isTask ? item.dueDate.value_or(item.start) : item.end)
                                    : item.start;
        // Shifts the duration from its own anchor to the base. For an event from 09:00 to 10:00,
        // ten minutes before the end gives -600 + 3600 = 3000. For a reminder starting at 09:00
        // and due at 12:00, fifteen minutes before the start gives -900 - 10800 = -11700.
        alarm.triggerOffset = icaldurationtype_as_int(trigger.duration) + (from - base);
      }
    }
    for (auto* p = icalcomponent_get_first_property(a, ICAL_X_PROPERTY); p;
         p = icalcomponent_get_next_property(a, ICAL_X_PROPERTY)) {
      if (std::string_view(icalproperty_get_x_name(p)) == "X-WR-ALARMUID") alarm.externalID = icalproperty_get_x(p);
    }
    if (icalcomponent_get_first_property(a, ICAL_REPEAT_PROPERTY)) {
      icalLog().error("%{public}@: the repeats of an alarm are not kept", uid);
    }
    item.alarms.push_back(std::move(alarm));
  }
  return item;
}

// A snooze is this store's own state: an update from iCalendar text keeps it.
void keepSnoozes(Item& incoming, const Item& existing) {
  for (auto& alarm : incoming.alarms) {
    for (const auto& old : existing.alarms) {
      // Alarms without an identifier are never matched; otherwise two unrelated ones would count
      // as the same alarm and share a snooze.
      if (!alarm.externalID.empty() && old.externalID == alarm.externalID) alarm.snoozedUntil = old.snoozedUntil;
    }
  }
}

}  // namespace

// Writes the item first and then each occurrence detached from it, all in one VCALENDAR. No
// VTIMEZONE is needed, because toICal() yields only UTC times and plain dates.
Result<std::string> CalendarDatabase::exportICS(std::int64_t rowID) {
  auto master = item(rowID);
  if (!master) return Error::withDescription(kErrorDomain, kErrorNotFound, "no such item");
  // Components added to the calendar belong to it, so freeing this root frees the whole tree.
  Component calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
  icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
  icalcomponent_add_property(calendar.get(), icalproperty_new_prodid("-//orvek//calendar store//EN"));
  icalcomponent_add_component(calendar.get(), componentFor(*master, nullptr));
  for (const auto& detached : detachedItems(rowID)) {
    icalcomponent_add_component(calendar.get(), componentFor(detached, &*master));
  }
  // The _r variant returns a buffer the caller must release, hence the copy before free().
  char* text = icalcomponent_as_ical_string_r(calendar.get());
  std::string out = text ? text : "";
  free(text);
  return out;
}

// Adds or updates the items of the text in one calendar, in three passes: masters, then detached
// occurrences, then removal of occurrences the text no longer names. The result lists the rows of
// masters and placeholders, not those of detached occurrences. The first store call that fails
// ends the import with its error.
Result<std::vector<std::int64_t>> CalendarDatabase::importICS(const std::string& text, std::int64_t calendarRowID) {
  if (!calendar(calendarRowID)) return Error::withDescription(kErrorDomain, kErrorNotFound, "no such calendar");
  Component root(icalparser_parse_string(text.c_str()));
  if (!root) return Error::withDescription(kErrorDomain, kErrorBadCalendarData, "iCalendar text does not parse");
  std::vector<icalcomponent*> parts;
  // The text may be a bare event or reminder with no VCALENDAR around it. The pointers in parts
  // are borrowed from root, which must outlive them.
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
  // Every component is read before the first write, so one item without a UID rejects the text
  // while the store is still unchanged. Sorting them into two lists lets an occurrence come before
  // its master in the text.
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
    // The lookup is limited to this calendar, so the same UID in another calendar is not what gets
    // updated. A match keeps its row number, and its snoozes are copied over before the update
    // replaces the stored item.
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
      // With no original start, the copy is stored as a master and not as a detached occurrence.
      // It keeps the UID, by which the lookup above can find it for further occurrences of the
      // same series.
      phantom.originalStart.reset();
      phantom.calendarRowID = calendarRowID;
      auto added = addItem(phantom);
      if (!added) return added.error();
      // Read back from the store, because the row number needed below is assigned when the item is
      // added.
      master = item(*added);
      written.push_back(*added);
    }
    occurrence.calendarRowID = calendarRowID;
    occurrence.masterRowID = master->rowID;
    std::optional<std::int64_t> existingRow;
    for (const auto& detached : detachedItems(master->rowID)) {
      // Compared by whole seconds, since exported text holds no fractions: a stored 1000.4 is
      // written as second 1000 and must still match.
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
  // The text of a series holds every occurrence detached from it: one the store still
  // has and the text no longer names was taken back into the series or deleted with it.
  for (const auto& master : masters) {
    // Only series whose master is in the text reach this pass, so text with nothing but a changed
    // occurrence removes none of its siblings. It has to follow the pass above, which stores the
    // occurrences the text does name.
    auto stored = itemWithUniqueIdentifier(master.uniqueIdentifier, calendarRowID);
    if (!stored) continue;
    for (const auto& detached : detachedItems(stored->rowID)) {
      const bool named = std::any_of(occurrences.begin(), occurrences.end(), [&](const Item& o) {
        return o.uniqueIdentifier == master.uniqueIdentifier &&
               std::llround(*o.originalStart) == std::llround(detached.originalStart.value_or(0));
      });
      // Named means the same UID and the same original start to the second; the UID matters
      // because one text can hold several series.
      if (named) continue;
      if (auto removed = removeItem(detached.rowID); !removed) return removed.error();
    }
  }
  return written;
}

}  // namespace platform::calendar

namespace platform::calendar {

// Gives the series' rule cut off ahead of the given start, as when a series is split there.
// Nothing is returned when the item has no rule or the rule does not parse, and the series itself
// is not changed.
std::optional<std::string> CalendarDatabase::recurrenceRuleEndingBefore(const Item& series, double start) {
  if (series.recurrenceRule.empty()) return std::nullopt;
  icalrecurrencetype rule = icalrecurrencetype_from_string(series.recurrenceRule.c_str());
  if (rule.freq == ICAL_NO_RECURRENCE) return std::nullopt;
  // A rule may not carry both COUNT and UNTIL, so the count gives way. UNTIL is inclusive, hence
  // the step back: a cut at 2001-01-08 09:00:00 UTC gives 20010108T085959Z, and an all-day cut on
  // that date gives 20010107.
  rule.count = 0;
  // A day series ends on the day before; a timed one a second before the start.
  rule.until = series.allDay ? toICal(start - 86400, true) : toICal(start - 1, false);
  const char* text = icalrecurrencetype_as_string(&rule);
  if (!text) return std::nullopt;
  return std::string(text);
}

// Tells whether any occurrence overlaps the span, trying the cheaper sources first: the item's own
// start, its extra dates, its detached occurrences, and last the expansion of its rule.
bool CalendarDatabase::hasOccurrenceBetween(const Item& item, double from, double to) {
  // Extra and rule-made occurrences take the length of the first one; an end before the start
  // counts as zero length.
  const double length = std::max(0.0, item.end - item.start);
  // Touching an edge is not an overlap. For a span from 100 to 200, 50 to 100 and 200 to 250 both
  // miss, while 199 to 201 counts.
  auto overlaps = [&](double start, double end) { return start < to && end > from; };
  // Occurrences are the start, the rule's and the extra dates, less the exceptions.
  auto excluded = [&](double start) {
    // Starts from the rule have been rounded by toICal(), so an exact comparison could miss an
    // exception that has a fraction.
    return std::any_of(item.exceptionDates.begin(), item.exceptionDates.end(),
                       [&](double d) { return std::llround(d) == std::llround(start); });
  };
  if (!excluded(item.start) && overlaps(item.start, item.end)) return true;
  for (double extra : item.extraDates) {
    if (!excluded(extra) && overlaps(extra, extra + length)) return true;
  }
  // Row 0 is taken as an item not yet stored, for which no detached rows are looked up.
  if (item.rowID != 0) {
    // A missing date reads as 0, as it does for a loaded item.
    if (!detachedInSpan_) {
      // Prepared on first use and kept for later calls. The conditions repeat overlaps() in SQL,
      // so the two must change together; if preparing fails, the loop below applies the same test
      // to loaded items.
      auto prepared = db_->prepare(
          "SELECT 1 FROM CalendarItem WHERE master_id = ? AND IFNULL(start_date, 0) < ? AND IFNULL(end_date, 0) > ? LIMIT 1",
          sqlite::Lifetime::Kept);
      if (prepared) detachedInSpan_.emplace(std::move(*prepared));
    }
    if (detachedInSpan_) {
      detachedInSpan_->bind(1, item.rowID).bind(2, to).bind(3, from);
      const bool found = detachedInSpan_->row();
      // The answer is saved first, then the statement is reset before any return, so it is ready
      // to bind again and holds no read open.
      detachedInSpan_->reset();
      if (found) return true;
    } else {
      for (const auto& detached : detachedItems(item.rowID)) {
        if (overlaps(detached.start, detached.end)) return true;
      }
    }
  }
  if (item.recurrenceRule.empty()) return false;
  icalrecurrencetype rule = icalrecurrencetype_from_string(item.recurrenceRule.c_str());
  if (rule.freq == ICAL_NO_RECURRENCE) return false;
  // The rule is expanded from the item's own start, as a date for an all-day item.
  icalrecur_iterator* it = icalrecur_iterator_new(rule, toICal(item.start, item.allDay));
  if (!it) return false;
  bool found = false;
  // A rule may have no end, so the search is bounded: 10000 steps of a daily rule cover about 27
  // years, and past them the answer is false.
  for (int n = 0; n < 10000; ++n) {
    icaltimetype next = icalrecur_iterator_next(it);
    if (icaltime_is_null_time(next)) break;
    double start = fromICal(next);
    // The iterator yields starts in ascending order, so nothing after this one can begin inside
    // the span. Occurrences that end before the span fail the test below and the walk goes on.
    if (start >= to) break;
    if (!excluded(start) && overlaps(start, start + length)) {
      found = true;
      break;
    }
  }
  // The loop leaves by break and not by return, so that each way out passes through this release.
  icalrecur_iterator_free(it);
  return found;
}

}  // namespace platform::calendar
