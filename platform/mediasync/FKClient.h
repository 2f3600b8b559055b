// The media-sync host's side of its clients: the transfer asset, the client protocol a
// data class's plug-in implements, the host's error codes and its levelled log.
//
//   auto asset = FKAsset::downloadAssetWithIdentifier("42", "VoiceMemo", "Harbour notes");
//   client.assetTransfer(asset, true, std::nullopt);
//
// Contract:
// - The host calls a client from one thread, one operation at a time, in this order within
//   a sync: currentSyncAnchor, prepareForSync, (the host writes its command files)
//   reconcileSync, outstandingAssetTransfers, one assetTransfer per finished transfer,
//   assetTransferEnded, syncEnded. After a restore from a backup: reconcileRestore,
//   outstandingAssetTransfers, the transfer calls, restoreEnded.
// - Assets are shared objects: the host and the client hold the same asset, and compare
//   them by identity.
// - An operation that answers false failed; the host then ends the sync unsuccessfully.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace platform::mediasync {

inline constexpr const char* kFKErrorDomain = "FKError";

class FKAsset {
 public:
  enum class Kind { Download, Upload, Restore };
  static std::shared_ptr<FKAsset> downloadAssetWithIdentifier(const std::string& identifier, const std::string& dataclass,
                                                              const std::string& prettyName);
  static std::shared_ptr<FKAsset> uploadAssetWithIdentifier(const std::string& identifier, const std::string& dataclass,
                                                            const std::string& sourcePath, const std::string& prettyName);
  static std::shared_ptr<FKAsset> restoreAssetWithIdentifier(const std::string& identifier, const std::string& dataclass,
                                                             const std::string& assetType, const std::string& restorePath,
                                                             const std::string& displayName);

  const std::string& identifier() const { return identifier_; }
  const std::string& dataclass() const { return dataclass_; }
  const std::string& prettyName() const { return prettyName_; }
  // Where the transfer leaves or takes the file, relative to the Media root (a download's
  // is the host's to set once it knows where the file went).
  const std::string& path() const { return path_; }
  void setPath(std::string path) { path_ = std::move(path); }
  Kind kind() const { return kind_; }
  bool isDownload() const { return kind_ != Kind::Upload; }
  bool isRestore() const { return kind_ == Kind::Restore; }
  // The date a client keeps with the asset; the host neither sets nor reads it.
  std::optional<Date> creationDate;
  std::string description() const;

  struct Private {};
  FKAsset(Private, Kind kind, std::string identifier, std::string dataclass, std::string prettyName, std::string path);

 private:
  Kind kind_;
  std::string identifier_, dataclass_, prettyName_, path_;
};
using FKAssetRef = std::shared_ptr<FKAsset>;

class FKClient {
 public:
  virtual ~FKClient() = default;
  virtual std::vector<std::string> supportedDataclasses() = 0;
  virtual std::string currentSyncAnchor() = 0;
  virtual bool prepareForSyncWithHostAnchor(const std::string& hostAnchor) = 0;
  virtual bool reconcileSync(std::uint32_t syncType, const std::string& newAnchor) = 0;
  virtual std::vector<FKAssetRef> outstandingAssetTransfers() = 0;
  virtual void assetTransfer(const FKAssetRef& asset, bool succeeded, const std::optional<Error>& error) = 0;
  virtual void assetTransferEndedWithSuccess(bool success) = 0;
  virtual void syncEndedWithSuccess(bool success) = 0;
  virtual bool reconcileRestore() = 0;
  virtual void restoreEndedWithError(const std::optional<Error>& error) = 0;
  virtual bool shouldBackgroundRestorePath(const std::string& path) = 0;
  virtual void clearSyncData() = 0;
  virtual Dictionary installedAssetMetrics() = 0;
};

// The space a file of `logicalSize` bytes takes on disk: whole 4 KiB blocks.
std::int64_t FKGetPhysicalSizeForLogicalSize(std::int64_t logicalSize);

// The host's log: levels 0 (emergency) to 7 (debug); progress is 5, errors 3. The host
// writes every message at or below its level (5 unless FK_LOG_LEVEL says otherwise) to
// the unified log, subsystem "com.orvek.mediasync", category the client's bundle.
bool FKShouldLog(int level);
void FKLog(const std::string& category, int level, const std::string& text);

}  // namespace platform::mediasync
