// Storlane, the health app's storage-usage bundle: "com.orvek.Viduva" with one category,
// "DATA", the space the health store's directory takes, and a page that erases every
// health sample after the user confirmed it.
//
// Contract:
// - The size comes from health-service and never blocks the caller: each usageBundleApps
//   asks again (reloadTotalSize) and answers what it knows. Until the first answer came
//   the reporter is gathering; the change handler hears of each answer that changes the
//   size or the error.
// - An answer with an error but with a size: the error is logged and the size is kept. An
//   answer with neither: 0 bytes. An error without a size, or no answer within 10 s
//   ("timed out"), is logged and kept for usageError (the screen says the data cannot be
//   read rather than show 0 bytes as the truth); an answer that comes after the time-out
//   still counts.
// - Nothing is deleted per category; the erase is the page's (QMWellnessUsageDetailController).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/storageusage/PSStorageReporting.h"

namespace storlane {

inline constexpr const char* kQMWellnessAppIdentifier = "com.orvek.Viduva";
inline constexpr const char* kQMWellnessCategoryIdentifier = "DATA";
inline constexpr double kQMWellnessSizeWait = 10;  // seconds

// Storlane's texts (its "Localizable" table); the key itself for one it lacks.
std::string QMLocalizedString(const std::string& key);

// The health store as Storlane uses it (health-service's client, or a test's).
struct QMWellnessStore {
  using SizeAnswer = std::function<void(std::optional<std::int64_t> bytes, std::optional<platform::Error> error)>;
  using EraseAnswer = std::function<void(bool ok, std::optional<platform::Error> error)>;
  std::function<void(SizeAnswer)> directorySize;
  std::function<void(std::int64_t options, EraseAnswer)> obliterate;
  // Over health-service (SMHealthStore).
  static QMWellnessStore healthService();
};

class QMWellnessUsageStorageReporter : public platform::storageusage::PSStorageReporting,
                                       public std::enable_shared_from_this<QMWellnessUsageStorageReporter> {
 public:
  static std::shared_ptr<QMWellnessUsageStorageReporter> create(QMWellnessStore store = QMWellnessStore::healthService());

  std::vector<platform::storageusage::PSUsageBundleAppRef> usageBundleApps() override;
  bool allowDeletionForCategory(const platform::storageusage::PSUsageBundleCategory&) override { return false; }
  std::optional<double> sizeForCategory(const platform::storageusage::PSUsageBundleCategory& category) override;
  void deleteDataForCategory(const platform::storageusage::PSUsageBundleCategory& category, DeleteCompletion done) override;
  std::optional<platform::Error> usageError() override;
  bool isGathering() override;
  void setChangeHandler(std::function<void()> handler) override;
  std::string usageDetailControllerClassForUsageBundleApp(const platform::storageusage::PSUsageBundleApp&) override {
    return "QMWellnessUsageDetailController";
  }

  // Asks the store for the size again; `done` (on any thread) gets the size then known,
  // in bytes, once the store answered or the wait ran out. Answers what is known now.
  double reloadTotalSize(std::function<void(double)> done = {});
  // The store's erase of every sample (option 1).
  void obliterate(QMWellnessStore::EraseAnswer done);

  struct Private {};
  QMWellnessUsageStorageReporter(Private, QMWellnessStore store) : store_(std::move(store)) {}

 private:
  void answered(std::uint64_t query, std::optional<std::int64_t> bytes, std::optional<platform::Error> error, bool timedOut);
  QMWellnessStore store_;
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::Queue::serial("com.orvek.Viduva.usage");
  std::mutex mutex_;
  std::optional<double> cachedTotalSize_;          // the last size known; none before the first answer
  std::optional<platform::Error> error_;
  bool answeredOnce_ = false;
  std::uint64_t queries_ = 0;
  std::set<std::uint64_t> pending_;  // queries neither answered nor timed out
  std::function<void()> changed_;
  std::map<std::uint64_t, std::vector<std::function<void(double)>>> waiting_;  // by query
};

}  // namespace storlane
