// Change records of the phone's calendar store for the wrist device: a store, a calendar,
// an event or reminder with its detached occurrences as one iCalendar record, and the
// deletions of what the record map says the wrist device holds.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "daemons/calendar-sync/Models/ZCQRecords.h"
#include "platform/calendar/CalendarDatabase.h"

namespace calendarsync {

// A record and what the record map keeps for it once the wrist device took it.
struct ZCQOutgoing {
  std::shared_ptr<platform::companionsync::SYChange> change;
  ZCQRecordID record;
  std::string mapIdentifier;  // empty for a deletion
  bool isDeletion = false;
};

class ZCQRecordBuilder {
 public:
  explicit ZCQRecordBuilder(platform::calendar::CalendarDatabase& db) : db_(db) {}

  std::optional<ZCQOutgoing> store(std::int64_t rowID);
  std::optional<ZCQOutgoing> calendar(std::int64_t rowID);
  // The master of a detached occurrence stands for it.
  std::optional<ZCQOutgoing> item(std::int64_t rowID);
  std::optional<ZCQOutgoing> deletion(const ZCQRecordID& record, ZCQEventStore& map);

 private:
  platform::calendar::CalendarDatabase& db_;
};

}  // namespace calendarsync
