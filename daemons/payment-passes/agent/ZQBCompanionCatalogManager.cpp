#include "daemons/payment-passes/agent/ZQBCompanionCatalogManager.h"

#include <mutex>

#include "platform/base/Files.h"
#include "platform/log/Log.h"
#include "platform/passes/ZQBKivraDatabase.h"

namespace tolmera {

namespace fs = std::filesystem;
namespace pp = platform::passes;

namespace {
auto& catalogLog() { return platform::log::Logger::get("com.orvek.Tolmera", "Catalog"); }
}  // namespace

ZQBCompanionCatalogManager::ZQBCompanionCatalogManager()
    : ZQBCompanionCatalogManager(pp::ZQBHomeDirectoryPath() / kZQBCatalogArchiveFileName) {}

ZQBCompanionCatalogManager::ZQBCompanionCatalogManager(fs::path archive) : archive_(std::move(archive)) {
  std::error_code ec;
  if (!fs::exists(archive_, ec)) return;
  auto bytes = platform::files::readFile(archive_);
  auto catalog = bytes.ok() ? pp::ZQBCatalog::unarchive(*bytes) : platform::Result<pp::ZQBCatalog>(bytes.error());
  if (!catalog.ok()) {
    catalogLog().error("Error: The stored catalog at %@ does not read; starting without one: %@", archive_.string(),
                       catalog.error());
    return;
  }
  current_ = std::move(*catalog);
}

std::optional<pp::ZQBCatalog> ZQBCompanionCatalogManager::currentCatalog() const {
  std::shared_lock lock(mutex_);
  return current_;
}

bool ZQBCompanionCatalogManager::needsUpdateForNewCatalog(const std::optional<pp::ZQBCatalog>& catalog) {
  std::unique_lock lock(mutex_);
  if (catalog == current_) return false;
  platform::Status stored = platform::ok();
  if (catalog) {
    catalogLog().log("Notice: Writing out new Catalog.archive to: %@", archive_.string());
    (void)platform::files::createDirectory(archive_.parent_path(), platform::files::Intermediates::Create);
    stored = platform::files::writeAtomically(archive_, catalog->archive(), platform::files::DataProtection::None);
  } else {
    std::error_code ec;
    fs::remove(archive_, ec);
    if (ec) stored = platform::Error::withDescription(pp::kZQBPassErrorDomain, pp::kZQBPassErrorIO, ec.message());
  }
  if (stored.ok()) {
    current_ = catalog;
  } else {
    catalogLog().error("Error: Could not store the catalog; it is offered again next time: %@", stored.error());
  }
  return true;
}

}  // namespace tolmera
