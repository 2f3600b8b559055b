// What libical makes of an iCalendar text, for tests that follow a text through the store:
// the occurrences of its first event or reminder in a span, the times its alarms go off
// (for the first occurrence), its status and its attendees' replies. Two texts with the
// same facts show the same calendar.
#pragma once

#include <libical/ical.h>
#include <time.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform::calendar::testing {

struct ICalendarFacts {
  std::vector<std::pair<std::int64_t, std::int64_t>> occurrences;  // (start, end), Unix seconds
  std::multiset<std::int64_t> alarms;                              // Unix seconds
  std::string status;
  std::map<std::string, std::string> replies;  // address -> PARTSTAT
  bool operator==(const ICalendarFacts&) const = default;
};

inline std::int64_t unixOf(icaltimetype t) {
  const icaltimezone* zone = t.zone && !t.is_date ? t.zone : icaltimezone_get_utc_timezone();
  return static_cast<std::int64_t>(icaltime_as_timet_with_zone(t, zone));
}

// The facts of the first VEVENT (or VTODO) of the text that is not a detached occurrence;
// none when the text has none. Occurrences are those that start in [from, to).
inline std::optional<ICalendarFacts> factsOf(const std::string& text, std::int64_t from, std::int64_t to) {
  std::unique_ptr<icalcomponent, void (*)(icalcomponent*)> root(icalparser_parse_string(text.c_str()), icalcomponent_free);
  if (!root) return std::nullopt;
  icalcomponent* item = nullptr;
  for (auto kind : {ICAL_VEVENT_COMPONENT, ICAL_VTODO_COMPONENT}) {
    if (icalcomponent_isa(root.get()) == kind) item = root.get();
    for (auto* c = icalcomponent_get_first_component(root.get(), kind); c && !item;
         c = icalcomponent_get_next_component(root.get(), kind)) {
      if (!icalcomponent_get_first_property(c, ICAL_RECURRENCEID_PROPERTY)) item = c;
    }
    if (item) break;
  }
  if (!item) return std::nullopt;
  const bool task = icalcomponent_isa(item) == ICAL_VTODO_COMPONENT;
  ICalendarFacts facts;
  if (!task) {
    auto utc = icaltimezone_get_utc_timezone();
    icalcomponent_foreach_recurrence(
        item, icaltime_from_timet_with_zone(static_cast<time_t>(from), 0, utc),
        icaltime_from_timet_with_zone(static_cast<time_t>(to), 0, utc),
        [](icalcomponent*, icaltime_span* span, void* data) {
          static_cast<ICalendarFacts*>(data)->occurrences.emplace_back(span->start, span->end);
        },
        &facts);
  }
  const std::int64_t start = unixOf(icalcomponent_get_dtstart(item));
  const std::int64_t end = task ? unixOf(icalcomponent_get_due(item)) : unixOf(icalcomponent_get_dtend(item));
  for (auto* a = icalcomponent_get_first_component(item, ICAL_VALARM_COMPONENT); a;
       a = icalcomponent_get_next_component(item, ICAL_VALARM_COMPONENT)) {
    auto* p = icalcomponent_get_first_property(a, ICAL_TRIGGER_PROPERTY);
    if (!p) continue;
    icaltriggertype trigger = icalproperty_get_trigger(p);
    if (!icaltime_is_null_time(trigger.time)) {
      facts.alarms.insert(unixOf(trigger.time));
      continue;
    }
    auto* related = icalproperty_get_first_parameter(p, ICAL_RELATED_PARAMETER);
    const bool fromEnd = related && icalparameter_get_related(related) == ICAL_RELATED_END;
    facts.alarms.insert((fromEnd ? end : start) + icaldurationtype_as_int(trigger.duration));
  }
  if (auto* p = icalcomponent_get_first_property(item, ICAL_STATUS_PROPERTY)) {
    facts.status = icalproperty_status_to_string(icalproperty_get_status(p));
  }
  for (auto* p = icalcomponent_get_first_property(item, ICAL_ATTENDEE_PROPERTY); p;
       p = icalcomponent_get_next_property(item, ICAL_ATTENDEE_PROPERTY)) {
    auto* partstat = icalproperty_get_first_parameter(p, ICAL_PARTSTAT_PARAMETER);
    facts.replies[icalproperty_get_attendee(p)] =
        partstat ? icalparameter_enum_to_string(static_cast<int>(icalparameter_get_partstat(partstat))) : "";
  }
  return facts;
}

inline std::string icalTimeText(std::int64_t unix) {
  char text[32];
  time_t t = static_cast<time_t>(unix);
  struct tm parts {};
  gmtime_r(&t, &parts);
  strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

struct ICalendarCase {
  std::string uid;
  std::string text;
};

// Texts that use what standard iCalendar has beyond a plain event: a series with
// exceptions and extra dates, a length given as a duration, alarms before the end and at a
// set time, statuses, delegated replies, a reminder's alarm before its due date. `base` is
// a whole hour (Unix seconds) the items lie after.
inline std::vector<ICalendarCase> icalendarCases(std::int64_t base) {
  constexpr std::int64_t kHour = 3600, kDay = 86400;
  auto at = [&](std::int64_t offset) { return icalTimeText(base + offset); };
  auto wrap = [](const std::string& body) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//example//calendar tests//EN\r\n" + body + "END:VCALENDAR\r\n";
  };
  return {
      {"SERIES-1", wrap("BEGIN:VEVENT\r\nUID:SERIES-1\r\nSUMMARY:Rowing\r\nDTSTART:" + at(kDay + 9 * kHour) +
                        "\r\nDTEND:" + at(kDay + 10 * kHour) + "\r\nRRULE:FREQ=DAILY;COUNT=6\r\nEXDATE:" +
                        at(3 * kDay + 9 * kHour) + "\r\nEXDATE:" + at(4 * kDay + 9 * kHour) + "," +
                        at(6 * kDay + 9 * kHour) + "\r\nRDATE:" + at(9 * kDay + 15 * kHour) + "\r\nRDATE:" +
                        at(11 * kDay + 9 * kHour) + "\r\nEND:VEVENT\r\n")},
      {"LENGTH-1", wrap("BEGIN:VEVENT\r\nUID:LENGTH-1\r\nSUMMARY:Workshop\r\nDTSTART:" + at(2 * kDay + 13 * kHour) +
                        "\r\nDURATION:PT1H30M\r\nEND:VEVENT\r\n")},
      {"ALARMS-1", wrap("BEGIN:VEVENT\r\nUID:ALARMS-1\r\nSUMMARY:Train\r\nDTSTART:" + at(3 * kDay + 8 * kHour) +
                        "\r\nDTEND:" + at(3 * kDay + 11 * kHour) +
                        "\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Almost there\r\n"
                        "TRIGGER;RELATED=END:-PT10M\r\nEND:VALARM\r\n"
                        "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Pack\r\nTRIGGER;VALUE=DATE-TIME:" +
                        at(2 * kDay + 20 * kHour) +
                        "\r\nEND:VALARM\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Leave\r\n"
                        "TRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\n")},
      {"CANCELLED-1", wrap("BEGIN:VEVENT\r\nUID:CANCELLED-1\r\nSUMMARY:Picnic\r\nSTATUS:CANCELLED\r\nDTSTART:" +
                           at(4 * kDay + 12 * kHour) + "\r\nDTEND:" + at(4 * kDay + 14 * kHour) + "\r\nEND:VEVENT\r\n")},
      {"TENTATIVE-1", wrap("BEGIN:VEVENT\r\nUID:TENTATIVE-1\r\nSUMMARY:Maybe tennis\r\nSTATUS:TENTATIVE\r\nDTSTART:" +
                           at(5 * kDay + 17 * kHour) + "\r\nDTEND:" + at(5 * kDay + 18 * kHour) + "\r\nEND:VEVENT\r\n")},
      {"DELEGATED-1",
       wrap("BEGIN:VEVENT\r\nUID:DELEGATED-1\r\nSUMMARY:Budget review\r\nDTSTART:" + at(6 * kDay + 10 * kHour) +
            "\r\nDTEND:" + at(6 * kDay + 11 * kHour) +
            "\r\nORGANIZER;CN=Mira:mailto:mira@example.org\r\n"
            "ATTENDEE;CN=Teo;PARTSTAT=DELEGATED;DELEGATED-TO=\"mailto:ines@example.org\":mailto:teo@example.org\r\n"
            "ATTENDEE;CN=Ines;PARTSTAT=ACCEPTED;DELEGATED-FROM=\"mailto:teo@example.org\":mailto:ines@example.org\r\n"
            "ATTENDEE;PARTSTAT=DECLINED:mailto:olek@example.org\r\nEND:VEVENT\r\n")},
      {"TASK-1", wrap("BEGIN:VTODO\r\nUID:TASK-1\r\nSUMMARY:File the report\r\nSTATUS:IN-PROCESS\r\nDTSTART:" +
                      at(kDay) + "\r\nDUE:" + at(2 * kDay + 17 * kHour) +
                      "\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Due soon\r\n"
                      "TRIGGER;RELATED=END:-PT1H\r\nEND:VALARM\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
                      "DESCRIPTION:Start\r\nTRIGGER:PT30M\r\nEND:VALARM\r\nEND:VTODO\r\n")},
  };
}

}  // namespace platform::calendar::testing
