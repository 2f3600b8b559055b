// Keeps the assets of one type that match a predicate on the phone, for a client that
// only wants the newest content (the health store's downloadable lists, for one).
//
//   auto manager = SUAssetDownloadManager::create(kSUHealthAssetType);
//   manager->setDownloadCompletionHandler([](std::vector<std::shared_ptr<SUAsset>> assets) { ... });
//   manager->downloadAssetsWithPredicate([](const Dictionary& a) { return ...; });
//
// Contract:
// - A download request runs on the manager's background queue: it asks the type's server
//   for its catalogue, downloads each matching asset that is not installed yet, then calls
//   the completion handler, on that queue, with every installed asset that matches. A
//   server that cannot be reached, or an asset whose download fails, is logged and leaves
//   the installed assets as they are: the handler still hears what the phone holds.
// - The handler runs on the manager's queue once per request, after that request's
//   downloads have ended.
// - removeAssets purges installed assets on the same queue; the completion, when given,
//   hears the first failure or success.
// - The download options are kept and reported back; the stand-in network has no kinds of
//   connection to choose between.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"

namespace platform::dispatch {
class Queue;
}

namespace platform::softwareupdate {

struct SUAssetDownloadOptions {
  bool allowsWiFi = false;
  bool allowsBatteryPower = false;
  bool allowsCellular4G = false;
  bool allowsCellular3G = false;
  bool operator==(const SUAssetDownloadOptions&) const = default;
};

class SUAssetDownloadManager : public std::enable_shared_from_this<SUAssetDownloadManager> {
 public:
  using Predicate = std::function<bool(const Dictionary& attributes)>;
  using CompletionHandler = std::function<void(std::vector<std::shared_ptr<SUAsset>> assets)>;

  static std::shared_ptr<SUAssetDownloadManager> create(std::string type);
  const std::string& assetType() const { return type_; }
  void setDownloadCompletionHandler(CompletionHandler handler);
  void setDownloadOptions(SUAssetDownloadOptions options);
  SUAssetDownloadOptions downloadOptions() const;
  void downloadAssetsWithPredicate(Predicate predicate);
  void removeAssets(std::vector<std::shared_ptr<SUAsset>> assets, std::function<void(Status)> completion = {});

  explicit SUAssetDownloadManager(std::string type);

 private:
  void download(const Predicate& predicate);
  void reportInstalled(const Predicate& predicate);
  std::string type_;
  std::shared_ptr<dispatch::Queue> queue_;
  mutable std::mutex mutex_;
  CompletionHandler handler_;
  SUAssetDownloadOptions options_;
};

}  // namespace platform::softwareupdate
