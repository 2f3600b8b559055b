/*
 * Makes the transfer assets that host and clients share, rounds file sizes up to disk blocks, and
 * filters log lines by level. The three asset factories differ only in the kind they set and in
 * which argument, if any, becomes the path. The log threshold is read once per process.
 */
#include "platform/mediasync/FKClient.h"

#include <cstdlib>

#include "platform/log/Log.h"

namespace platform::mediasync {

FKAsset::FKAsset(Private, Kind kind, std::string identifier, std::string dataclass, std::string prettyName, std::string path)
    : kind_(kind), identifier_(std::move(identifier)), dataclass_(std::move(dataclass)), prettyName_(std::move(prettyName)),
      path_(std::move(path)) {}

std::shared_ptr<FKAsset> FKAsset::downloadAssetWithIdentifier(const std::string& identifier, const std::string& dataclass,
                                                              const std::string& prettyName) {
  // An empty identifier yields a null pointer, here and in the other two factories, so the result
  // needs a null check.
  if (identifier.empty()) return nullptr;
  return std::make_shared<FKAsset>(Private{}, Kind::Download, identifier, dataclass, prettyName, "");
}

std::shared_ptr<FKAsset> FKAsset::uploadAssetWithIdentifier(const std::string& identifier, const std::string& dataclass,
                                                            const std::string& sourcePath, const std::string& prettyName) {
  if (identifier.empty()) return nullptr;
  // Name and path swap places here: the constructor wants the name first. Both are strings, so a
  // mix-up would still compile.
  return std::make_shared<FKAsset>(Private{}, Kind::Upload, identifier, dataclass, prettyName, sourcePath);
}

std::shared_ptr<FKAsset> FKAsset::restoreAssetWithIdentifier(const std::string& identifier, const std::string& dataclass,
                                                             const std::string&, const std::string& restorePath,
                                                             const std::string& displayName) {
  if (identifier.empty()) return nullptr;
  return std::make_shared<FKAsset>(Private{}, Kind::Restore, identifier, dataclass, displayName, restorePath);
}

std::string FKAsset::description() const {
  const char* kind = kind_ == Kind::Download ? "download" : kind_ == Kind::Upload ? "upload" : "restore";
  return std::string("<FKAsset ") + kind + " " + identifier_ + " '" + prettyName_ + "' " + path_ + ">";
}

std::int64_t FKGetPhysicalSizeForLogicalSize(std::int64_t logicalSize) {
  if (logicalSize <= 0) return 0;
  constexpr std::int64_t block = 4096;
  // Adding 4095 before the integer division rounds up: 1 and 4096 both give 4096, 4097 gives 8192.
  return (logicalSize + block - 1) / block * block;
}

namespace {
int hostLevel() {
  // Initialised on the first call, so later changes to the environment have no effect. Text that
  // is no number becomes 0, which shuts out levels 1 to 7.
  static const int level = [] {
    const char* text = std::getenv("FK_LOG_LEVEL");
    return text ? std::atoi(text) : 5;
  }();
  return level;
}
}  // namespace

bool FKShouldLog(int level) { return level <= hostLevel(); }

void FKLog(const std::string& category, int level, const std::string& text) {
  if (!FKShouldLog(level)) return;
  auto& logger = log::Logger::get("com.orvek.mediasync", category);
  if (level <= 3) logger.error("%{public}@", text);
  else logger.log("%{public}@", text);
}

}  // namespace platform::mediasync
