#include "daemons/registry/core/history/ZRHistoryStore.h"

#include "daemons/registry/foundation/process/ZRLog.h"
#include "platform/base/Files.h"
#include "platform/registry-client/ZRRegistryServiceProtocol.h"
#include "platform/registry/Support.h"

namespace quellind {

using platform::registry::ZRDeviceCollectionHistory;

ZRHistoryLoad ZRHistoryStore::load() const {
  ZRHistoryLoad result;
  auto path = historyPath();
  auto data = platform::files::readFile(path);
  if (!data.ok()) {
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
  if (!data) return platform::Error::withDescription(platform::archive::kErrorDomain,
                                                     platform::archive::kErrorInvalidObject, "history not encodable");
  auto written = platform::files::writeAtomically(historyPath(), *data, platform::files::DataProtection::None);
  if (!written.ok()) {
    ZRDaemonLog().error("Cannot save the device history to %{public}@: %@", historyPath().string(), written.error());
    return written;
  }
  history.setDirty(false);
  return platform::ok();
}

}  // namespace quellind
