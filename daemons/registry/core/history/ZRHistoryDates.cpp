/*
 * Repairs the dates of paired devices against the history they belong to. createMissingDates walks
 * the current collection, and for a device whose stored paired date is neither a date nor a number
 * it has findPairedDateForDeviceID search the entries. The repairs are gathered during the walk
 * and applied as one diff after it, so the collection does not change while it is being read.
 */
#include "daemons/registry/core/history/ZRHistoryDates.h"

#include "platform/registry/RegistryNames.h"

namespace quellind {

namespace reg = platform::registry;
using platform::Date;
using platform::Uuid;
using platform::Value;

std::optional<Date> findPairedDateForDeviceID(const Uuid& pairingID, const reg::ZRDeviceCollectionHistory& history) {
  std::optional<Date> found;
  for (std::uint64_t index = history.firstIndex(); index < history.nextIndex(); ++index) {
    auto entry = history[index];
    if (!entry || !entry->diff()) continue;
    auto change = (*entry->diff())[pairingID];
    if (!change || !change->diff()) continue;
    auto paired = (*change->diff())[reg::ZRDevicePropertyIsPaired];
    // A later match overwrites an earlier one: paired in entry 3, unpaired in 7 and paired again
    // in 9 gives the date of entry 9. A diff to false leaves the date found so far alone.
    if (paired && paired->diff() && paired->diff()->value().asBool().value_or(false)) found = entry->date();
  }
  return found;
}

bool createMissingDates(reg::ZRDeviceCollectionHistory& history) {
  const auto& collection = history.deviceCollection();
  reg::ZRDeviceDiffs changes;
  for (const Uuid& pairingID : collection->allPairingIDs()) {
    auto device = (*collection)[pairingID];
    if (!device || !device->isPaired()) continue;
    const Value stored = device->property(reg::ZRDevicePropertyPairedDate).valueOrNull();
    std::optional<Date> pairedDate;
    reg::ZRDevicePropertyDiffs properties;
    if (stored.asDate()) {
      pairedDate = *stored.asDate();
    } else {
      if (stored.isNumber()) {
        pairedDate = Date{stored.asDouble().value_or(0)};
      } else {
        pairedDate = findPairedDateForDeviceID(pairingID, history);
      }
      if (pairedDate) properties[reg::ZRDevicePropertyPairedDate] = reg::ZRDevicePropertyDiffType::set(Value(*pairedDate));
    }
    // Also reached when the paired date was already stored, so the diff may hold the last-active
    // date alone.
    if (pairedDate && device->property(reg::ZRDevicePropertyLastActiveDate).valueOrNull().isNull()) {
      properties[reg::ZRDevicePropertyLastActiveDate] = reg::ZRDevicePropertyDiffType::set(Value(*pairedDate));
    }
    if (!properties.empty()) changes[pairingID] = reg::ZRDeviceDiffType::set(std::move(properties));
  }
  if (changes.empty()) return false;
  collection->applyDiff(reg::ZRDeviceCollectionDiff::initWithDeviceCollectionDiffDeviceDiffs(std::move(changes)));
  return true;
}

}  // namespace quellind
