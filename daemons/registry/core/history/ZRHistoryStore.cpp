/*
 * Reads the history at start, and encodes and writes it later, with a mark file that outlives a
 * damaged history until real records are saved again. load sorts the file into its outcome and
 * leaves the mark on damage; save, or a caller that writes the bytes of encodeForSave itself,
 * reports the finished write to historyWritten, which may clear the mark.
 */
#include "daemons/registry/core/history/ZRHistoryStore.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/base/Files.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/Support.h"

namespace quellind {

using platform::registry::ZRDeviceCollectionHistory;

// A missing collection counts as holding none. The answer is taken from the live history, so a
// caller that writes on another queue asks before it hands the bytes over.
bool ZRHistoryStore::holdsRealRecords(const ZRDeviceCollectionHistory& history) {
  auto collection = history.deviceCollection();
  if (!collection) return false;
  for (const auto& pairingID : *collection) {
    auto device = (*collection)[pairingID];
    if (device && (device->isPaired() || device->isArchived())) return true;
  }
  return false;
}

// Takes the answer as a flag rather than the history, so it can run on a writer queue while the
// history keeps changing.
void ZRHistoryStore::historyWritten(bool heldRealRecords) const {
  if (!heldRealRecords || !platform::files::fileExists(unreadableMarkPath())) return;
  auto removed = platform::files::removeItem(unreadableMarkPath());
  if (removed.ok()) {
    ZRDaemonLog().log("The device history holds real records again; the history unreadable mark is cleared");
  } else if (!removed.error().is(platform::files::kErrorDomain, platform::files::kErrorNotFound)) {
    ZRDaemonLog().error("Cannot clear the history unreadable mark: %@", removed.error());
  }
}

ZRHistoryLoad ZRHistoryStore::load() const {
  ZRHistoryLoad result;
  // Looked up before the file, so that NoFile carries it too: a run that set a damaged file aside
  // and ended before saving a new one leaves the mark and no history.
  result.unreadableMarkHeld = platform::files::fileExists(unreadableMarkPath());
  if (result.unreadableMarkHeld) {
    ZRDaemonLog().error("The device history was unreadable at an earlier start and holds no real record since "
                        "(history unreadable mark); nothing is cleaned up on its word");
  }
  auto path = historyPath();
  auto data = platform::files::readFile(path);
  if (!data.ok()) {
    // Just a missing file counts as a first start. Any other read error is handled as damage, the
    // same as bytes that do not decode.
    if (data.error().is(platform::files::kErrorDomain, platform::files::kErrorNotFound)) {
      result.outcome = ZRHistoryLoadOutcome::NoFile;
      return result;
    }
    result.outcome = ZRHistoryLoadOutcome::Damaged;
    result.error = data.error();
  } else {
    auto history = platform::archive::KeyedUnarchiver::unarchiveObject<ZRDeviceCollectionHistory>(
        data.value(), platform::registry::ZRHistoryClasses());
    if (history.ok() && history.value()) {
      // What was just read matches the disk, so a save before the first change writes nothing.
      history.value()->setDirty(false);
      result.outcome = ZRHistoryLoadOutcome::Loaded;
      result.history = history.value();
      return result;
    }
    result.outcome = ZRHistoryLoadOutcome::Damaged;
    result.error = history.ok() ? platform::Error::withDescription(platform::archive::kErrorDomain,
                                                                   platform::archive::kErrorInvalidObject, "empty root")
                                : history.error();
  }

  // The mark first: a kill before the move leaves the damaged file, which the next start
  // finds damaged again.
  result.unreadableMarkHeld = true;
  auto marked = platform::files::writeAtomically(unreadableMarkPath(), platform::Data{}, platform::files::DataProtection::None);
  if (!marked.ok()) ZRDaemonLog().error("Cannot leave the history unreadable mark: %@", marked.error());
  // Both ways of reaching this point have set result.error, which the log lines below dereference.
  auto moved = platform::files::setAsideDamagedFile(path);
  if (moved.ok()) {
    result.setAsidePath = *moved;
    ZRDaemonLog().error("Device history %{public}@ cannot be read (%@); set aside as %{public}@", path.string(),
                        *result.error, moved->string());
  } else {
    ZRDaemonLog().error("Device history %{public}@ cannot be read (%@) nor set aside (%@)", path.string(),
                        *result.error, moved.error());
  }
  return result;
}

std::optional<platform::Data> ZRHistoryStore::encodeForSave(ZRDeviceCollectionHistory& history) const {
  if (!history.dirty()) return std::nullopt;
  // Trims the live history, not a copy: of 300 entries the newest 256 stay and the other 44 fold
  // into the base, even if the encoding then fails.
  history.compactKeepingLast(kKeptEntries);
  auto data = platform::registry::ZRKeyedArchiver::secureArchivedDataWithRootObject(history);
  if (!data.ok()) {
    ZRDaemonLog().error("Cannot encode the device history: %@", data.error());
    return std::nullopt;
  }
  return std::move(data).value();
}

platform::Status ZRHistoryStore::save(ZRDeviceCollectionHistory& history) const {
  if (!history.dirty()) return platform::ok();
  auto data = encodeForSave(history);
  // Clean was ruled out above, so an empty result here means that the encoding failed.
  if (!data) return platform::Error::withDescription(platform::archive::kErrorDomain,
                                                     platform::archive::kErrorInvalidObject, "history not encodable");
  auto written = platform::files::writeAtomically(historyPath(), *data, platform::files::DataProtection::None);
  if (!written.ok()) {
    ZRDaemonLog().error("Cannot save the device history to %{public}@: %@", historyPath().string(), written.error());
    return written;
  }
  // Cleared after the write, so each earlier return leaves the history dirty for another try.
  history.setDirty(false);
  // Follows the write because the mark may go only once the real records are on disk.
  historyWritten(holdsRealRecords(history));
  return platform::ok();
}

}  // namespace quellind
