// The device-collection history: the device collection together with the numbered list of
// collection diffs that made it, from an empty collection on.
//
// Every change of the collection (a diff applied to the history, to its collection or in
// place to one of its records) becomes the entry with index nextIndex(), dated with
// Date::now(), and marks the history dirty. For one change the order is: the entry is
// recorded, the history's observers are called with it, then the collection's observers
// are called with the diff (DeviceCollection.h); so both already see the new nextIndex().
// Observers with a queue are called asynchronously there, the others at once.
//
// An entry's `state` is the collection as it was right after that entry's diff. States
// are rebuilt on demand by replaying the diffs; the rebuilt states kept to make the next
// lookups cheap are the working set, which purgeWorkingSet() drops. Purging never loses
// an entry: a later lookup rebuilds what it needs. The working set holds at most
// kMaxWorkingSet states, whatever the length of the history.
//
// Compaction: compactKeepingLast() folds the oldest entries into the base, the collection
// as it was before the oldest entry still held (firstIndex()). Indices never move: a
// compacted history goes on numbering from nextIndex(), and only entries from
// firstIndex() on can be looked up. Switches in folded entries still count in
// switchIndex(), but only those of held entries can be looked up.
//
// Switches: every entry whose diff sets ZRDevicePropertyIsActive to true on a record is
// a switch to that record. Switches are numbered from 1 in the order of the entries;
// switchIndex() is the number of the latest (0 before the first) and
// deviceIDAtSwitchIndex() gives the record and date of one of them.
//
// Archive: the entries (diff and date), and for a compacted history the base (as the diff
// that makes it from nothing), the first index and the number of folded switches; reading
// replays the entries on the base, so the collection read back is always the one its
// entries describe. An archive without the compaction keys is a history from index 0. A history read back compares equal to the
// one written and is not dirty. Not thread-safe: touch it on one queue (the one diffs are
// applied on); the entries it hands out are immutable and may go anywhere.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Archive.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/Diffs.h"

namespace platform::registry {

class ZRDeviceCollectionHistoryEntry final : public archive::Codable {
 public:
  static constexpr const char* kClassName = "ZRDeviceCollectionHistoryEntry";

  ZRDeviceCollectionHistoryEntry(std::shared_ptr<const ZRDeviceCollectionDiff> diff, Date date,
                                 std::uint64_t index = 0,
                                 std::shared_ptr<const ZRMutableDeviceCollection> state = nullptr)
      : diff_(std::move(diff)), date_(date), index_(index), state_(std::move(state)) {}

  const std::shared_ptr<const ZRDeviceCollectionDiff>& diff() const { return diff_; }
  const Date& date() const { return date_; }
  std::uint64_t index() const { return index_; }
  // The collection right after this entry; empty for an entry read from an archive that
  // was not handed out by a history.
  const std::shared_ptr<const ZRMutableDeviceCollection>& state() const { return state_; }

  std::string description() const;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRDeviceCollectionHistoryEntry> initWithCoder(archive::KeyedUnarchiver& coder);

 private:
  std::shared_ptr<const ZRDeviceCollectionDiff> diff_;
  Date date_;
  std::uint64_t index_;
  std::shared_ptr<const ZRMutableDeviceCollection> state_;
};

using ZRDeviceCollectionHistoryObserverBlock =
    std::function<void(const std::shared_ptr<const ZRDeviceCollectionHistoryEntry>& entry)>;

class ZRDeviceCollectionHistory final : public archive::Codable,
                                        public std::enable_shared_from_this<ZRDeviceCollectionHistory> {
 public:
  static constexpr const char* kClassName = "ZRDeviceCollectionHistory";
  // A rebuilt state is kept for every entry whose index is a multiple of this, besides the
  // most recently rebuilt one, so that walking the history in order costs one diff a step.
  static constexpr std::uint64_t kCheckpointInterval = 64;
  // Checkpoints beyond this many are dropped, oldest first.
  static constexpr std::size_t kMaxWorkingSet = 8;

  // An empty history with an empty collection.
  static std::shared_ptr<ZRDeviceCollectionHistory> create();

  // The live collection; diffs applied to it are recorded here.
  const std::shared_ptr<ZRMutableDeviceCollection>& deviceCollection() const { return collection_; }

  // Applies the diff to the collection, which records it. An empty pointer or a diff without
  // entries changes nothing.
  void applyDiff(const std::shared_ptr<const ZRDeviceCollectionDiff>& diff);
  void addObserverQueue(std::shared_ptr<dispatch::Queue> queue, ZRDeviceCollectionHistoryObserverBlock block);

  // The index the next entry will get: the number of entries ever recorded.
  std::uint64_t nextIndex() const { return firstIndex_ + records_.size(); }
  // The oldest index that can still be looked up (0 until the history is compacted).
  std::uint64_t firstIndex() const { return firstIndex_; }
  std::size_t entryCount() const { return records_.size(); }
  // Folds all but the newest `count` entries into the base; says how many it folded. A
  // history that folds anything becomes dirty.
  std::size_t compactKeepingLast(std::size_t count);
  // The entry with its state, or an empty pointer when the index is below firstIndex(),
  // or nextIndex() or beyond.
  std::shared_ptr<const ZRDeviceCollectionHistoryEntry> objectAtIndexedSubscript(std::uint64_t index) const;
  std::shared_ptr<const ZRDeviceCollectionHistoryEntry> operator[](std::uint64_t index) const {
    return objectAtIndexedSubscript(index);
  }
  // Drops the rebuilt states.
  void purgeWorkingSet();
  std::size_t workingSetSize() const { return workingSet_.size(); }

  std::uint64_t switchIndex() const { return foldedSwitches_ + switches_.size(); }
  // The record made active by switch `index` (1 to switchIndex()) and, when asked, the
  // date of that switch; nothing for 0, beyond switchIndex(), or a folded switch.
  std::optional<Uuid> deviceIDAtSwitchIndex(std::uint64_t index, Date* date = nullptr) const;

  // Changed since made, read, or last marked clean by whoever saved it.
  bool dirty() const { return dirty_; }
  void setDirty(bool dirty) { dirty_ = dirty; }

  // Same first index, base, entries (diffs and dates) and collection.
  bool operator==(const ZRDeviceCollectionHistory& other) const;
  std::string description() const;

  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(archive::KeyedArchiver& coder) const override;
  static std::shared_ptr<ZRDeviceCollectionHistory> initWithCoder(archive::KeyedUnarchiver& coder);

 private:
  struct Private {};

 public:
  explicit ZRDeviceCollectionHistory(Private) {}

 private:
  struct Record {
    std::shared_ptr<const ZRDeviceCollectionDiff> diff;
    Date date;
  };
  struct Switch {
    Uuid pairingID;
    Date date;
    std::uint64_t entryIndex;
  };
  struct Observer {
    std::shared_ptr<dispatch::Queue> queue;
    ZRDeviceCollectionHistoryObserverBlock block;
  };

  void attachCollection();
  void record(const std::shared_ptr<const ZRDeviceCollectionDiff>& diff);
  void noteSwitches(const Record& record, std::uint64_t index);
  std::shared_ptr<const ZRMutableDeviceCollection> stateAt(std::uint64_t index) const;

  std::shared_ptr<ZRMutableDeviceCollection> collection_;
  // The collection before records_[0], the entry numbered firstIndex_; empty at index 0.
  std::shared_ptr<ZRMutableDeviceCollection> base_;
  std::uint64_t firstIndex_ = 0;
  std::deque<Record> records_;
  std::uint64_t foldedSwitches_ = 0;
  std::deque<Switch> switches_;  // those of records_, in order
  std::vector<Observer> observers_;
  bool dirty_ = false;
  // Rebuilt states by entry index.
  mutable std::map<std::uint64_t, std::shared_ptr<const ZRMutableDeviceCollection>> workingSet_;
  mutable std::optional<std::uint64_t> lastRebuilt_;
};

}  // namespace platform::registry
