// The software-update service's asset catalogue: assets of a type (documentation bundles
// of the wrist device's updates, for one) found by their attributes, downloaded from the
// asset server and kept on the phone until purged.
//
//   SUAssetCatalogue::setDefaultAssetServerURL(kSUDocumentationAssetType, "https://assets.example/");
//   SUAssetQuery query(kSUDocumentationAssetType);
//   query.addEquals("SUDocumentationID", "DOC-1");
//   auto assets = query.runQuery();
//   assets->front()->beginDownload(handler);
//
// Contract:
// - Installed assets are folders "<key>.asset" under assetsDirectory(type) (beneath the
//   device root), each with the attributes it was catalogued with in "Attributes.plist".
//   A download unpacks into "<key>.partial" beside it and is renamed into place once
//   whole, so an asset is installed entirely or not at all; a ".partial" left by a process
//   that died is an asset whose download has to be resumed (state 3).
// - The server of a type is its asset-server URL, else its default asset-server URL,
//   else the string setting kSUAssetServerURLKey; only https URLs with a host are used. Its
//   catalogue is "<server>/<type>/catalog.plist": a property list {"Assets": [attributes
//   with "__AssetKey" (letters, digits, ".", "_", "-") and "__RelativePath" (a relative
//   path below the type's folder on the server, no "..")]}. Entries without a valid key
//   or path are left out. The archive at that path is a zip of the asset's folder.
// - The server's certificate must chain to the system's anchors, or to those of the PEM
//   file named by the setting kSUAssetServerCAFileKey (a phone path). Nothing is fetched
//   over plain HTTP and redirects are not followed.
// - A query that may use the server and cannot reach it, or gets no catalogue, fails with
//   kSUErrorDomain kSUErrorServerUnavailable / kSUErrorBadCatalogue. A local-only query
//   answers the installed and interrupted assets.
// - beginDownload fetches on a background queue and reports to the handler: state
//   information while the bytes arrive (neither completed nor an error: the bytes so far
//   and the whole, when the server said), then once at the end an error or the completed
//   operation. An asset whose download has to be resumed (state 3) only takes the handler
//   at a begin; resumeDownload starts it again from the start (the server sends whole
//   archives). A second begin while one runs reports nothing more;
//   cancelDownload ends a running download with kSUErrorCancelled (kSUErrorNotDownloading,
//   code 12, when none runs); purge removes the installed folder (kSUErrorNotInstalled,
//   code 2, when there is none).
// - The setting kSUFailDownloadsKey (boolean) makes every download fail: tests use it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace platform::softwareupdate {

inline constexpr const char* kSUSoftwareUpdateAssetType = "com.orvek.Hoardel.SoftwareUpdate";
inline constexpr const char* kSUUpdateBrainAssetType = "com.orvek.Hoardel.Brisvane.UpdateBrain";
inline constexpr const char* kSUDocumentationAssetType = "com.orvek.Hoardel.WatchSoftwareUpdateDocumentation";
// The health store's downloadable lists (the recommended apps per type, "AppsInHealth.plist").
inline constexpr const char* kSUHealthAssetType = "com.orvek.Hoardel.HealthAppsAsset";
// The standard attributes of every asset: the format its contents follow, and how new they
// are (higher is newer).
inline constexpr const char* kSUCompatibilityVersionAttribute = "_CompatibilityVersion";
inline constexpr const char* kSUContentVersionAttribute = "_ContentVersion";

inline constexpr const char* kSUSettingsDomain = "com.orvek.MobileAsset";
inline constexpr const char* kSUAssetServerURLKey = "AssetServerURL";
inline constexpr const char* kSUAssetServerCAFileKey = "AssetServerCAFile";
inline constexpr const char* kSUFailDownloadsKey = "FailDownloads";

// The software-update service's error domain.
inline constexpr const char* kSUErrorDomain = "SUErrorDomain";
enum SUErrorCode : std::int64_t {
  kSUErrorNotInstalled = 2,
  kSUErrorServerUnavailable = 3,
  kSUErrorBadCatalogue = 4,
  kSUErrorDownloadFailed = 5,
  kSUErrorCancelled = 6,
  kSUErrorNotDownloading = 12,
};

enum class SUAssetState : std::int64_t { Absent = 0, Installed = 1, ResumeNeeded = 3, Downloading = 4 };

struct SUDownloadReport {
  bool completed = false;
  std::optional<Error> error;
  // State information of a download on its way; 0 total when the server did not say.
  std::uint64_t receivedBytes = 0;
  std::uint64_t totalBytes = 0;
  bool isStateInformation() const { return !completed && !error; }
};

class SUAsset : public std::enable_shared_from_this<SUAsset> {
 public:
  using ProgressHandler = std::function<void(const SUDownloadReport& report)>;

  SUAsset(std::string type, std::string key, Dictionary attributes, std::string relativePath, std::string server);

  const std::string& assetType() const { return type_; }
  const std::string& assetKey() const { return key_; }
  const Dictionary& attributes() const { return attributes_; }
  SUAssetState state() const;
  // The installed folder as a phone path, when installed.
  std::optional<std::string> localURL() const;

  void beginDownload(ProgressHandler handler);
  Status resumeDownload();
  Status cancelDownload();
  Status purge();

 private:
  void start();
  void download();
  void report(const SUDownloadReport& report);
  void reportProgress(std::uint64_t received, std::uint64_t total);

  std::string type_;
  std::string key_;
  Dictionary attributes_;
  std::string relativePath_;
  std::string server_;
  std::mutex mutex_;
  ProgressHandler handler_;
  std::atomic<bool> running_{false};
  std::atomic<bool> cancelled_{false};
};

class SUAssetQuery {
 public:
  explicit SUAssetQuery(std::string type) : type_(std::move(type)) {}
  void addEquals(std::string key, std::string value) { equals_.emplace_back(std::move(key), std::move(value)); }
  void addNotEquals(std::string key, std::string value) { notEquals_.emplace_back(std::move(key), std::move(value)); }
  void setLocalInformationOnly(bool localOnly) { localOnly_ = localOnly; }
  Result<std::vector<std::shared_ptr<SUAsset>>> runQuery() const;

 private:
  bool matches(const Dictionary& attributes) const;
  std::string type_;
  std::vector<std::pair<std::string, std::string>> equals_;
  std::vector<std::pair<std::string, std::string>> notEquals_;
  bool localOnly_ = false;
};

namespace SUAssetCatalogue {
std::filesystem::path assetsDirectory(const std::string& type);
// The phone path of the whole catalogue: documentation is read only from below it.
std::string catalogueRootPhonePath();
// True when the phone path names a place inside the catalogue's folder once resolved.
bool isInsideCatalogue(const std::string& phonePath);
// None resets the setting.
Status setAssetServerURL(const std::string& type, const std::optional<std::string>& url);
Status setDefaultAssetServerURL(const std::string& type, const std::optional<std::string>& url);
// The server a query of the type uses, when one is set and acceptable.
std::optional<std::string> serverForType(const std::string& type);
bool isAcceptableServerURL(const std::string& url);
}  // namespace SUAssetCatalogue

}  // namespace platform::softwareupdate
