#include "platform/registry/History.h"

#include "platform/base/Error.h"

namespace platform::registry {

namespace {
constexpr const char* kHistoryDiffKey = "diff";
constexpr const char* kDateKey = "date";
constexpr const char* kEntriesKey = "entries";
constexpr const char* kFirstIndexKey = "firstIndex";
constexpr const char* kBaseKey = "base";
constexpr const char* kFoldedSwitchesKey = "foldedSwitches";
}  // namespace

// ---- ZRDeviceCollectionHistoryEntry -----------------------------------------------------

std::string ZRDeviceCollectionHistoryEntry::description() const {
  return "#" + std::to_string(index_) + " " + date_.iso8601() + " " + (diff_ ? diff_->description() : "{}");
}

void ZRDeviceCollectionHistoryEntry::encodeWithCoder(archive::KeyedArchiver& coder) const {
  coder.encodeObject(kHistoryDiffKey, diff_);
  coder.encodeDate(kDateKey, date_);
}

std::shared_ptr<ZRDeviceCollectionHistoryEntry> ZRDeviceCollectionHistoryEntry::initWithCoder(
    archive::KeyedUnarchiver& coder) {
  auto diff = coder.decodeObjectOfClass<ZRDeviceCollectionDiff>(kHistoryDiffKey);
  auto date = coder.decodeDateForKey(kDateKey);
  if (coder.hasFailed()) return nullptr;
  if (!diff || !date) {
    coder.failWithError(Error(archive::kErrorDomain, archive::kErrorInvalidObject,
                              Dictionary{{kLocalizedDescriptionKey, Value("history entry without diff or date")},
                                         {archive::kErrorClassNameKey, Value(kClassName)}}));
    return nullptr;
  }
  return std::make_shared<ZRDeviceCollectionHistoryEntry>(std::move(diff), *date);
}

// ---- ZRDeviceCollectionHistory ----------------------------------------------------------

std::shared_ptr<ZRDeviceCollectionHistory> ZRDeviceCollectionHistory::create() {
  auto history = std::make_shared<ZRDeviceCollectionHistory>(Private{});
  history->collection_ = ZRMutableDeviceCollection::create();
  history->attachCollection();
  return history;
}

void ZRDeviceCollectionHistory::attachCollection() {
  std::weak_ptr<ZRDeviceCollectionHistory> weak = weak_from_this();
  collection_->recorder_ = [weak](const std::shared_ptr<const ZRDeviceCollectionDiff>& diff) {
    if (auto history = weak.lock()) history->record(diff);
  };
}

void ZRDeviceCollectionHistory::applyDiff(const std::shared_ptr<const ZRDeviceCollectionDiff>& diff) {
  collection_->applyDiff(diff);
}

void ZRDeviceCollectionHistory::addObserverQueue(std::shared_ptr<dispatch::Queue> queue,
                                                 ZRDeviceCollectionHistoryObserverBlock block) {
  if (!block) return;
  observers_.push_back(Observer{std::move(queue), std::move(block)});
}

void ZRDeviceCollectionHistory::noteSwitches(const Record& record, std::uint64_t index) {
  ZRMutableDeviceCollection::parseDiff(*record.diff, ZRDevicePropertyIsActive,
                                       [&](const Uuid& pairingID, const std::optional<Value>& value) {
                                         if (value && value->boolValue(false)) {
                                           switches_.push_back(Switch{pairingID, record.date, index});
                                         }
                                       });
}

void ZRDeviceCollectionHistory::record(const std::shared_ptr<const ZRDeviceCollectionDiff>& diff) {
  const std::uint64_t index = nextIndex();
  records_.push_back(Record{diff, Date::now()});
  noteSwitches(records_.back(), index);
  dirty_ = true;
  if (observers_.empty()) return;
  auto entry = std::make_shared<const ZRDeviceCollectionHistoryEntry>(diff, records_.back().date, index,
                                                                      collection_->copy());
  auto observers = observers_;
  for (const auto& observer : observers) {
    if (observer.queue) {
      observer.queue->async([block = observer.block, entry] { block(entry); });
    } else {
      observer.block(entry);
    }
  }
}

std::shared_ptr<const ZRMutableDeviceCollection> ZRDeviceCollectionHistory::stateAt(std::uint64_t index) const {
  if (index + 1 == nextIndex()) return collection_->copy();
  auto cached = workingSet_.upper_bound(index);
  std::shared_ptr<ZRMutableDeviceCollection> state;
  std::uint64_t next = firstIndex_;  // the first entry still to replay
  if (cached != workingSet_.begin()) {
    --cached;
    if (cached->first == index) return cached->second;
    state = cached->second->copy();
    next = cached->first + 1;
  } else {
    state = base_ ? base_->copy() : ZRMutableDeviceCollection::create();
  }
  for (; next <= index; ++next) {
    state->applyWithoutNotifying(*records_[next - firstIndex_].diff);
    if (next % kCheckpointInterval == 0 && next != index) workingSet_.emplace(next, state->copy());
  }
  if (lastRebuilt_ && *lastRebuilt_ % kCheckpointInterval != 0) workingSet_.erase(*lastRebuilt_);
  std::shared_ptr<const ZRMutableDeviceCollection> result = state;
  workingSet_.insert_or_assign(index, result);
  lastRebuilt_ = index;
  // Bounded whatever the history's length: the oldest checkpoints go first (they only
  // save replaying from the base), never the state just rebuilt.
  while (workingSet_.size() > kMaxWorkingSet) {
    auto oldest = workingSet_.begin();
    if (oldest->first == index) ++oldest;
    workingSet_.erase(oldest);
  }
  return result;
}

std::shared_ptr<const ZRDeviceCollectionHistoryEntry> ZRDeviceCollectionHistory::objectAtIndexedSubscript(
    std::uint64_t index) const {
  if (index < firstIndex_ || index >= nextIndex()) return nullptr;
  const Record& record = records_[index - firstIndex_];
  return std::make_shared<const ZRDeviceCollectionHistoryEntry>(record.diff, record.date, index, stateAt(index));
}

std::size_t ZRDeviceCollectionHistory::compactKeepingLast(std::size_t count) {
  if (records_.size() <= count) return 0;
  const std::size_t folded = records_.size() - count;
  if (!base_) base_ = ZRMutableDeviceCollection::create();
  for (std::size_t i = 0; i < folded; ++i) {
    base_->applyWithoutNotifying(*records_.front().diff);
    records_.pop_front();
  }
  firstIndex_ += folded;
  while (!switches_.empty() && switches_.front().entryIndex < firstIndex_) {
    switches_.pop_front();
    ++foldedSwitches_;
  }
  workingSet_.erase(workingSet_.begin(), workingSet_.lower_bound(firstIndex_));
  if (lastRebuilt_ && *lastRebuilt_ < firstIndex_) lastRebuilt_.reset();
  dirty_ = true;
  return folded;
}

void ZRDeviceCollectionHistory::purgeWorkingSet() {
  workingSet_.clear();
  lastRebuilt_.reset();
}

std::optional<Uuid> ZRDeviceCollectionHistory::deviceIDAtSwitchIndex(std::uint64_t index, Date* date) const {
  if (index <= foldedSwitches_ || index > switchIndex()) return std::nullopt;
  const Switch& entry = switches_[index - foldedSwitches_ - 1];
  if (date) *date = entry.date;
  return entry.pairingID;
}

bool ZRDeviceCollectionHistory::operator==(const ZRDeviceCollectionHistory& other) const {
  if (firstIndex_ != other.firstIndex_ || foldedSwitches_ != other.foldedSwitches_) return false;
  if (records_.size() != other.records_.size()) return false;
  static const auto kEmpty = ZRMutableDeviceCollection::create();
  if (!(*(base_ ? base_ : kEmpty) == *(other.base_ ? other.base_ : kEmpty))) return false;
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].date != other.records_[i].date || !(*records_[i].diff == *other.records_[i].diff)) return false;
  }
  return *collection_ == *other.collection_;
}

std::string ZRDeviceCollectionHistory::description() const {
  return "<ZRDeviceCollectionHistory firstIndex=" + std::to_string(firstIndex_) +
         " nextIndex=" + std::to_string(nextIndex()) +
         " switchIndex=" + std::to_string(switchIndex()) + " devices=" + collection_->description() + ">";
}

void ZRDeviceCollectionHistory::encodeWithCoder(archive::KeyedArchiver& coder) const {
  std::vector<std::shared_ptr<const ZRDeviceCollectionHistoryEntry>> entries;
  entries.reserve(records_.size());
  for (const Record& record : records_) {
    entries.push_back(std::make_shared<const ZRDeviceCollectionHistoryEntry>(record.diff, record.date));
  }
  coder.encodeArrayOfObjects(kEntriesKey, entries);
  if (firstIndex_ == 0) return;
  coder.encodeUInt64(kFirstIndexKey, firstIndex_);
  coder.encodeUInt64(kFoldedSwitchesKey, foldedSwitches_);
  if (base_) coder.encodeObject(kBaseKey, ZRMutableDeviceCollection::diffFrom(nullptr, *base_));
}

std::shared_ptr<ZRDeviceCollectionHistory> ZRDeviceCollectionHistory::initWithCoder(archive::KeyedUnarchiver& coder) {
  auto entries = coder.decodeArrayOfObjectsOfClasses<ZRDeviceCollectionHistoryEntry>(
      kEntriesKey, archive::ClassSet::of<ZRDeviceCollectionHistoryEntry>());
  if (coder.hasFailed()) return nullptr;
  auto history = create();
  if (coder.containsValueForKey(kFirstIndexKey)) {
    history->firstIndex_ = coder.decodeUInt64ForKey(kFirstIndexKey);
    history->foldedSwitches_ = coder.decodeUInt64ForKey(kFoldedSwitchesKey);
    auto base = coder.decodeObjectOfClass<ZRDeviceCollectionDiff>(kBaseKey);
    if (coder.hasFailed()) return nullptr;
    history->base_ = ZRMutableDeviceCollection::create();
    if (base) {
      history->base_->applyWithoutNotifying(*base);
      history->collection_->applyWithoutNotifying(*base);
    }
  }
  if (!entries) return history;
  for (const auto& entry : *entries) {
    const std::uint64_t index = history->nextIndex();
    history->records_.push_back(Record{entry->diff(), entry->date()});
    history->collection_->applyWithoutNotifying(*entry->diff());
    history->noteSwitches(history->records_.back(), index);
  }
  return history;
}

PLATFORM_REGISTER_CODABLE(ZRDeviceCollectionHistoryEntry);
PLATFORM_REGISTER_CODABLE(ZRDeviceCollectionHistory);

}  // namespace platform::registry
