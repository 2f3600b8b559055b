// The phone settings host's storage screen, as its usage bundles see it: each bundle gives
// one reporter, which lists the apps it speaks for with their categories and sizes, and may
// delete a category's data.
//
// Contract:
// - The host asks usageBundleApps before any per-category call, and passes only the
//   reporter's own categories back.
// - The host offers deletion only where allowDeletionForCategory said yes; a reporter that
//   does not delete answers an error, never success.
// - Sizes are bytes; categories without a size of their own show none (nullopt).
// - A store or service that cannot be read is reported by usageError, never as empty.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"

namespace platform::storageusage {

inline constexpr const char* kPSStorageErrorDomain = "com.orvek.storage-usage";

class PSStorageReporting;
class PSUsageBundleApp;

class PSUsageBundleCategory {
 public:
  static std::shared_ptr<PSUsageBundleCategory> categoryNamed(std::string name, std::string identifier,
                                                              const std::shared_ptr<PSUsageBundleApp>& app);
  const std::string& name() const { return name_; }
  const std::string& identifier() const { return identifier_; }
  std::shared_ptr<PSUsageBundleApp> usageBundleApp() const { return app_.lock(); }

 private:
  std::string name_, identifier_;
  std::weak_ptr<PSUsageBundleApp> app_;
};
using PSUsageBundleCategoryRef = std::shared_ptr<PSUsageBundleCategory>;

class PSUsageBundleApp {
 public:
  static std::shared_ptr<PSUsageBundleApp> usageBundleAppForBundleWithIdentifier(std::string identifier, double totalSize);
  const std::string& bundleIdentifier() const { return identifier_; }
  // The name shown in place of the app's own (empty: the host's name for the app).
  std::string name;
  std::vector<PSUsageBundleCategoryRef> categories;
  double totalSize = 0;
  std::weak_ptr<PSStorageReporting> usageBundleStorageReporter;

 private:
  std::string identifier_;
};
using PSUsageBundleAppRef = std::shared_ptr<PSUsageBundleApp>;

class PSStorageReporting {
 public:
  virtual ~PSStorageReporting() = default;
  virtual std::vector<PSUsageBundleAppRef> usageBundleApps() = 0;
  virtual bool allowDeletionForCategory(const PSUsageBundleCategory& category) = 0;
  virtual std::optional<double> sizeForCategory(const PSUsageBundleCategory& category) = 0;
  // Deletes the category's data; `done` runs exactly once, on any thread, with the outcome.
  // The caller's thread never waits for the service that holds the data.
  using DeleteCompletion = std::function<void(Status)>;
  virtual void deleteDataForCategory(const PSUsageBundleCategory& category, DeleteCompletion done) = 0;
  // Why the last sizing or listing could not read the data; the screen shows it rather
  // than an empty or zero entry passing for the truth.
  virtual std::optional<Error> usageError() = 0;
  // Whether the data is still being gathered from a service (its apps then have no
  // categories yet), and who is told, on any thread, once it has been.
  virtual bool isGathering() = 0;
  virtual void setChangeHandler(std::function<void()> handler) = 0;
  // The detail screen the app's entry opens: a PSUsageBundleDetailController subclass
  // registered under this name for the UIViewController role; empty for none.
  virtual std::string usageDetailControllerClassForUsageBundleApp(const PSUsageBundleApp&) { return {}; }
};

// Row objects (PSSpecifier::setObject) of the storage screen's rows: the app record an
// app's entry stands for, and the category a category row stands for.
inline constexpr const char* PSUsageBundleAppKey = "PSUsageBundleAppKey";
inline constexpr const char* PSUsageBundleCategoryKey = "PSUsageBundleCategoryKey";

// "0 bytes", "812 bytes", "41 KB", "2.4 MB", "1.1 GB" (decimal units, as the storage screen
// writes them).
std::string PSStorageSizeText(double bytes);

}  // namespace platform::storageusage
