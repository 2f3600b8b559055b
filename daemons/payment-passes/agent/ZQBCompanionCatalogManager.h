// The last catalog of the phone's pass library that the agent accepted for the wrist
// device, kept in "Catalog.archive" of the agent's home so that an unchanged catalog is not
// sent again after a restart.
//
//   ZQBCompanionCatalogManager manager;            // loads Catalog.archive
//   if (manager.needsUpdateForNewCatalog(read)) send(read);
//
// Contract:
// - The file holds the catalog's archive (ZQBCatalog::archive) and exists exactly when a
//   catalog is stored. A missing file is no catalog; one that does not read is logged and
//   also starts without one (the file stays), so the first catalog offered counts as changed.
// - needsUpdateForNewCatalog answers whether the offered catalog (or none) differs from the
//   stored one: both none, or equal, is no change and writes nothing. A change is stored
//   (written whole in one rename, or the file removed for none) before it answers true.
//   When the write fails the answer is still true but the old catalog stays stored, so the
//   next check offers it again.
// - Thread-safe: reads share a lock, a check holds it alone from the test to the write.
#pragma once

#include <filesystem>
#include <optional>
#include <shared_mutex>

#include "platform/passes/ZQBCatalog.h"

namespace tolmera {

inline constexpr const char* kZQBCatalogArchiveFileName = "Catalog.archive";

class ZQBCompanionCatalogManager {
 public:
  ZQBCompanionCatalogManager();
  explicit ZQBCompanionCatalogManager(std::filesystem::path archive);

  const std::filesystem::path& archiveFileName() const { return archive_; }
  std::optional<platform::passes::ZQBCatalog> currentCatalog() const;
  bool needsUpdateForNewCatalog(const std::optional<platform::passes::ZQBCatalog>& catalog);

 private:
  const std::filesystem::path archive_;
  mutable std::shared_mutex mutex_;
  std::optional<platform::passes::ZQBCatalog> current_;
};

}  // namespace tolmera
