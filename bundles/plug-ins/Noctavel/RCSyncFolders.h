// Where the voice-memo sync keeps its files, and what one transfer asset's paths are.
//
// Folders: the Media root (the device's shared resources, "/var/mobile/Media"), the
// recordings folder inside it (where recordings and downloads go), the sync folder inside
// that (the computer's command files "Sync_*.plist") and the asset manifest
// "AssetManifest.plist" beside the recordings.
//
// An asset's path comes from the computer: it names a file below the Media root. A path
// that is absolute outside it, holds "." or ".." components or a NUL, or whose last
// component is not an audio file name of the recordings (a supported extension), has no
// source or destination (nullopt): nothing is moved for it and the transfer counts as
// failed. The destination is always a single component inside the recordings folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/mediasync/FKClient.h"

namespace noctavel {

struct RCSyncFolders {
  static std::filesystem::path absolutePathToFerriskRootFolder();
  static std::filesystem::path absolutePathToRecordingsDestinationFolder();
  static std::filesystem::path absolutePathToSyncedAssetsDownloadFolder();
  static std::filesystem::path absolutePathToSyncPlistFolder();
  static std::filesystem::path absolutePathToLocalAssetManifest();
  // The command files, sorted by name byte by byte; none when the folder cannot be listed.
  static std::vector<std::filesystem::path> absolutePathsToSorraSyncCommandPlists();
  static void createResourceFoldersIfNecessary();
};

// The audio extensions recordings use.
const std::vector<std::string>& RCFileExtensionsSupported();

// A PID as the computer sees it, and back: a signed decimal integer; 0 when the text does
// not start with one.
std::string RCStringWithPersistentID(std::int64_t pid);
std::int64_t RCPersistentIDValue(const std::string& text);
// Of a command's "pid": a number or a text; 0 for anything else.
std::int64_t RCPersistentIDValue(const platform::Value& value);

std::int64_t RCAssetSorraPersistentID(const platform::mediasync::FKAsset& asset);
std::string RCAssetRecordingLabel(const platform::mediasync::FKAsset& asset);
std::optional<std::filesystem::path> RCAssetAbsoluteDownloadSourcePath(const platform::mediasync::FKAsset& asset);
std::optional<std::filesystem::path> RCAssetAbsoluteDownloadDestinationPath(const platform::mediasync::FKAsset& asset);

}  // namespace noctavel
