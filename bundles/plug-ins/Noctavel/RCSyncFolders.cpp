/*
 * Builds the sync's folder paths, lists its command files, and turns an asset's identifier and
 * path text into a number and into file locations. The folder paths all derive from the Media
 * root, which goes through devicePath. Both the source and the destination of a transfer pass the
 * same check, relativeBelowMediaRoot, so an asset has either both paths or neither.
 */
#include "bundles/plug-ins/Noctavel/RCSyncFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/base/Files.h"

namespace noctavel {

namespace fs = std::filesystem;

fs::path RCSyncFolders::absolutePathToFerriskRootFolder() { return platform::files::devicePath("/var/mobile") / "Media"; }
fs::path RCSyncFolders::absolutePathToRecordingsDestinationFolder() { return absolutePathToFerriskRootFolder() / "Recordings"; }
fs::path RCSyncFolders::absolutePathToSyncedAssetsDownloadFolder() { return absolutePathToRecordingsDestinationFolder(); }
fs::path RCSyncFolders::absolutePathToSyncPlistFolder() { return absolutePathToRecordingsDestinationFolder() / "Sync"; }
fs::path RCSyncFolders::absolutePathToLocalAssetManifest() { return absolutePathToRecordingsDestinationFolder() / "AssetManifest.plist"; }

std::vector<fs::path> RCSyncFolders::absolutePathsToSorraSyncCommandPlists() {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(absolutePathToSyncPlistFolder(), ec);
  if (ec) return {};
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    const std::string suffix = ".plist";
    // The length test comes before the subtraction: for "Sync_", 5 - 6 would wrap round and
    // compare would throw. The shortest accepted name is "Sync_.plist", 5 + 6 = 11 characters.
    if (name.rfind("Sync_", 0) == 0 && name.size() >= 5 + suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(name);
  }
  // The directory gives its entries in no set order. Sorting by bytes puts "Sync_10.plist" before
  // "Sync_2.plist".
  std::sort(names.begin(), names.end());
  std::vector<fs::path> out;
  for (const auto& n : names) out.push_back(absolutePathToSyncPlistFolder() / n);
  return out;
}

void RCSyncFolders::createResourceFoldersIfNecessary() {
  // Creating the sync folder with its intermediates also makes the recordings folder, its parent.
  // Failures are dropped here.
  for (const auto& folder : {absolutePathToSyncPlistFolder(), absolutePathToSyncedAssetsDownloadFolder()})
    if (!platform::files::fileExists(folder)) (void)platform::files::createDirectory(folder, platform::files::Intermediates::Create);
}

const std::vector<std::string>& RCFileExtensionsSupported() {
  // Held without the dot, in lower case; the comparison is exact, so "A.M4A" is not accepted.
  static const std::vector<std::string> extensions{"m4a"};
  return extensions;
}

std::string RCStringWithPersistentID(std::int64_t pid) { return std::to_string(pid); }

std::int64_t RCPersistentIDValue(const std::string& text) {
  // strtoll leaves errno alone on success, so an old ERANGE would otherwise turn a good number
  // into 0.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // Text after the digits is ignored, so "42abc" gives 42, while "abc" and a number too large for
  // the type give 0.
  if (end == text.c_str() || errno == ERANGE) return 0;
  return v;
}

std::int64_t RCPersistentIDValue(const platform::Value& value) {
  if (value.isInteger() || value.type() == platform::ValueType::Double) return value.int64Value();
  if (const auto* text = value.asString()) return RCPersistentIDValue(*text);
  return 0;
}

std::int64_t RCAssetSorraPersistentID(const platform::mediasync::FKAsset& asset) { return RCPersistentIDValue(asset.identifier()); }
std::string RCAssetRecordingLabel(const platform::mediasync::FKAsset& asset) { return asset.prettyName(); }

namespace {

// The asset's path below the Media root, when it is one; see the header.
std::optional<fs::path> relativeBelowMediaRoot(const std::string& text) {
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  std::string rest = text;
  const std::string root = RCSyncFolders::absolutePathToFerriskRootFolder().string();
  // The root followed by "/Recordings/a.m4a" is cut to "/Recordings/a.m4a", and the loop below
  // then strips the leading slash.
  if (rest.rfind(root + "/", 0) == 0) rest = rest.substr(root.size());
  while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
  if (rest.empty()) return std::nullopt;
  fs::path relative(rest);
  // A trailing slash yields an empty last component, so "Recordings/" is refused here too.
  for (const auto& part : relative)
    if (part == "." || part == ".." || part.empty()) return std::nullopt;
  const fs::path name = relative.filename();
  const std::string extension = name.extension().string();
  // "a." has only "." as its extension and ".m4a" counts as a stem without one, so both are
  // refused.
  if (name.empty() || extension.size() < 2 || name.stem().empty()) return std::nullopt;
  const auto& supported = RCFileExtensionsSupported();
  if (std::find(supported.begin(), supported.end(), extension.substr(1)) == supported.end()) return std::nullopt;
  return relative;
}

}  // namespace

std::optional<fs::path> RCAssetAbsoluteDownloadSourcePath(const platform::mediasync::FKAsset& asset) {
  auto relative = relativeBelowMediaRoot(asset.path());
  if (!relative) return std::nullopt;
  return RCSyncFolders::absolutePathToFerriskRootFolder() / *relative;
}

std::optional<fs::path> RCAssetAbsoluteDownloadDestinationPath(const platform::mediasync::FKAsset& asset) {
  auto relative = relativeBelowMediaRoot(asset.path());
  if (!relative) return std::nullopt;
  // Only the file name is kept: "Sub/x.m4a" is read from Sub below the Media root but lands
  // directly in the recordings folder as "x.m4a".
  return RCSyncFolders::absolutePathToRecordingsDestinationFolder() / relative->filename();
}

}  // namespace noctavel
