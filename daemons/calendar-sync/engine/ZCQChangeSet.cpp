/*
 * Wraps the calendar database's change log as a change set, and lets callers ask whether it is
 * empty or visit the records that match given flags and an entity type.
 */
#include "daemons/calendar-sync/engine/ZCQChangeSet.h"

namespace calendarsync {

namespace cal = platform::calendar;

ZCQChangeSet ZCQChangeSet::fromDatabase(const cal::ChangeSet& changes) {
  ZCQChangeSet set(changes.inserted, changes.updated, changes.deleted, changes.sequence);
  set.setTruncated(changes.truncated);
  return set;
}

// Truncation is not considered: a truncated set whose lists are empty still counts as empty.
bool ZCQChangeSet::isEmpty() const {
  for (const auto* list : {&inserts_, &updates_, &deletes_}) {
    if (*list && !(*list)->empty()) return false;
  }
  return true;
}

void ZCQChangeSet::enumerateChanges(int flags, std::int32_t entityType,
                                    const std::function<void(const cal::RecordID&, int flag)>& block) const {
  auto matches = [entityType](std::int32_t type) {
    return type == entityType ||
           (entityType == kZCQEntityTypeCalendarItem && (type == cal::kEvent || type == cal::kTask));
  };
  for (auto [flag, list] : {std::pair{kZCQChangeInsert, &inserts_}, std::pair{kZCQChangeUpdate, &updates_},
                            std::pair{kZCQChangeDelete, &deletes_}}) {
    // Flags combine as bits: 5 visits inserts and deletes and skips updates. An absent list is
    // passed over before it is dereferenced.
    if (!(flags & flag) || !*list) continue;
    for (const auto& id : **list) {
      if (matches(id.entityType)) block(id, flag);
    }
  }
}

}  // namespace calendarsync
