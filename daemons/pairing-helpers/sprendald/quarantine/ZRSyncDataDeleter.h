// Moving the sync data of a paired store aside into its quarantine area, back again, or
// deleting the area for good.
//
// Which files belong to which sync service comes from the deleter data description, a
// property list of the device-registry client library:
//   { "Services": { <name>: { "MobileLibrary": [relative paths under the user library],
//                             "PairingStorePath": [relative paths under the paired store] } } }
// Each element must be a relative path that stays inside its base (no "..", not absolute);
// any other is logged and left out of the job, so the description can never make the
// helper move or remove anything outside the user library or the paired store.
//
// Contract:
// - Paths are phone paths ("/var/mobile/Library/..."), mapped under the device root only
//   when the file system is touched.
// - The job is built once, by the constructor. Each operation runs to its end on the
//   calling thread and calls its completion (when given) exactly once before it returns.
// - On disk a store is either normal (no quarantine area) or quarantined (area present):
//   quarantining a quarantined store and unquarantining a normal one change nothing and
//   succeed. An area that still holds its marker (kZRQuarantineIncompleteMarker) is a
//   quarantine cut short or failed half-way: quarantining again finishes it, moving what is
//   still at its source and keeping what is already in the area; only then is it done.
// - Two paths of the description that flatten to one quarantine name are refused: the
//   later stays out of the job (logged), so neither overwrites the other.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace sprendald {

// Inside a quarantine area while its quarantine has not run to its end.
inline constexpr const char* kZRQuarantineIncompleteMarker = ".quarantine-incomplete";

struct ZRSyncDataDeleterQuarantineJobItem {
  explicit ZRSyncDataDeleterQuarantineJobItem(std::string sourcePath);

  std::string sourcePath;      // phone path of the data
  std::string quarantinePath;  // its file name inside the quarantine area ("/" -> "_")
};

struct ZRSyncDataDeleterQuarantineJob {
  platform::Uuid pairingStoreUUID;
  std::vector<ZRSyncDataDeleterQuarantineJobItem> items;
};

class ZRSyncDataDeleter {
 public:
  using ErrorCompletion = std::function<void(const std::optional<platform::Error>&)>;

  // No services: every service of the description. An empty description path means the
  // library's own (deleterDataDescriptionPath()).
  ZRSyncDataDeleter(const platform::Uuid& storeUUID, const std::optional<std::set<std::string>>& services,
                    std::string descriptionPath = {});

  void quarantineDataWithCompletion(const ErrorCompletion& completion);
  void unquarantineDataWithCompletion(const ErrorCompletion& completion);
  void deleteQuarantinedDataWithCompletion(const std::function<void()>& completion);

  const ZRSyncDataDeleterQuarantineJob& job() const { return job_; }

  // A phone path.
  static std::string deleterDataDescriptionPath();
  static std::string mobileLibraryPath();
  static std::string getLocalPairingStorePath();
  static std::string getLocalPairingStorePairingID(const platform::Uuid& storeUUID);
  static std::string quarantineBasePathWithStoreUUID(const platform::Uuid& storeUUID);
  static ZRSyncDataDeleterQuarantineJob buildQuarantineJobWithStoreUUID(
      const platform::Uuid& storeUUID, const std::optional<std::set<std::string>>& services,
      const std::string& descriptionPath);
  static void addPathJobsTo(ZRSyncDataDeleterQuarantineJob& job, const std::string& basePath,
                            const platform::Value& paths);

 private:
  std::string quarantinePlace(const ZRSyncDataDeleterQuarantineJobItem& item) const;

  ZRSyncDataDeleterQuarantineJob job_;
};

}  // namespace sprendald
