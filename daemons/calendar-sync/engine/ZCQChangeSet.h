// A change set of the phone's calendar store: what its change log holds since the wrist
// device was last brought up to date.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/calendar/CalendarDatabase.h"

namespace calendarsync {

// Change flags, combined to choose which changes to visit.
inline constexpr int kZCQChangeInsert = 1;
inline constexpr int kZCQChangeUpdate = 2;
inline constexpr int kZCQChangeDelete = 4;
// The entity type that matches events and tasks alike.
inline constexpr std::int32_t kZCQEntityTypeCalendarItem = 101;

class ZCQChangeSet {
 public:
  using RecordIDs = std::vector<platform::calendar::RecordID>;
  ZCQChangeSet() = default;
  ZCQChangeSet(std::optional<RecordIDs> inserts, std::optional<RecordIDs> updates, std::optional<RecordIDs> deletes,
               std::int64_t changeNumber)
      : inserts_(std::move(inserts)), updates_(std::move(updates)), deletes_(std::move(deletes)),
        changeNumber_(changeNumber) {}
  // What the store's change log gives, truncated when it was.
  static ZCQChangeSet fromDatabase(const platform::calendar::ChangeSet& changes);

  // No entry in the three lists together (a missing list counts as empty).
  bool isEmpty() const;
  const std::optional<RecordIDs>& deletes() const { return deletes_; }
  std::int64_t changeNumber() const { return changeNumber_; }
  bool truncated() const { return truncated_; }
  void setTruncated(bool truncated) { truncated_ = truncated; }
  const std::function<void()>& completion() const { return completion_; }
  void setCompletion(std::function<void()> completion) { completion_ = std::move(completion); }

  // Each record of the entity type (kZCQEntityTypeCalendarItem: events and tasks) among the
  // changes the flags name, with its flag: inserts, then updates, then deletes, each in
  // change-log order.
  void enumerateChanges(int flags, std::int32_t entityType,
                        const std::function<void(const platform::calendar::RecordID&, int flag)>& block) const;

 private:
  std::optional<RecordIDs> inserts_, updates_, deletes_;
  std::int64_t changeNumber_ = 0;
  std::function<void()> completion_;
  bool truncated_ = false;
};

}  // namespace calendarsync
