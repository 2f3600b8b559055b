/*
 * Keeps process-wide counts, timings, running activities and harness hooks behind mutexes, and
 * brings device assets onto the phone. Counting and timing change shared maps under a lock and log
 * after it is released. The automation methods that change or hand over state first check that the
 * toolkit is testing. An asset pull starts on one serial queue: a catalogue query yields a list, a
 * chain of steps downloads and links its entries one by one, and the outcome is handed to the main
 * queue. When that query fails, a local query takes its place.
 */
#include "apps/Vazuda/support/MGBVazudaTelemetry.h"

#include <atomic>

#include "apps/Vazuda/support/MGBVazudaSupport.h"
#include "platform/base/Files.h"
#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"
#include "platform/ui/Automation.h"
#include "platform/ui/Notifications.h"

namespace vazuda {

namespace {

// One lock covers all three maps. A key appears at its first increment or push; the readers use
// find, so asking about an unknown type adds no entry.
struct Counters {
  std::mutex mutex;
  std::map<std::uint32_t, std::uint64_t> counts;
  std::map<std::uint32_t, std::vector<double>> timings;
  std::map<std::string, std::vector<double>> namedTimings;
};

// Created on first use and not destroyed, so code that still counts while the process shuts down
// finds a live mutex and live maps.
Counters& counters() {
  static Counters* shared = new Counters;
  return *shared;
}

}  // namespace

void MGBVazudaAggregateReporter::incrementSuccessType(std::uint32_t type) {
  std::uint64_t now = 0;
  {
    std::lock_guard lock(counters().mutex);
    // A missing type starts at 0, so the first increment gives 1. The new value is copied out so
    // that the log line, written after the lock is gone, still reports this call's own count.
    now = ++counters().counts[type];
  }
  mgb_vazuda_log().log("Counted %{public}@ (%llu)", descriptionForSuccessType(type), now);
}

std::string MGBVazudaAggregateReporter::descriptionForSuccessType(std::uint32_t type) {
  switch (type) {
    case MGBVazudaSuccessTypeScannerStarted: return "scanner started";
    case MGBVazudaSuccessTypeCodeScanned: return "code scanned";
    case MGBVazudaSuccessTypeManualPairing: return "manual pairing";
    case MGBVazudaSuccessTypePairingSucceeded: return "pairing succeeded";
    case MGBVazudaSuccessTypePairingFailed: return "pairing failed";
    // A number outside the enum still gets a readable name: 9 becomes "event 9".
    default: return "event " + std::to_string(type);
  }
}

// Timing types borrow the success types' descriptions: type 3 with 1.5 is logged as "Timing
// pairing succeeded: 1.500". The counts are a separate map, so a timing does not raise the count
// of the same number.
void MGBVazudaAggregateReporter::pushTimingType(std::uint32_t type, double value) {
  {
    std::lock_guard lock(counters().mutex);
    counters().timings[type].push_back(value);
  }
  mgb_vazuda_log().log("Timing %{public}@: %.3f", descriptionForSuccessType(type), value);
}

std::uint64_t MGBVazudaAggregateReporter::countForSuccessType(std::uint32_t type) {
  std::lock_guard lock(counters().mutex);
  auto found = counters().counts.find(type);
  return found == counters().counts.end() ? 0 : found->second;
}

// Answers a copy made under the lock, so the caller holds no reference into a vector that another
// thread may be growing.
std::vector<double> MGBVazudaAggregateReporter::timingsForType(std::uint32_t type) {
  std::lock_guard lock(counters().mutex);
  auto found = counters().timings.find(type);
  return found == counters().timings.end() ? std::vector<double>{} : found->second;
}

void MGBVazudaAggregateReporter::pushTimingName(const std::string& name, double value) {
  {
    std::lock_guard lock(counters().mutex);
    counters().namedTimings[name].push_back(value);
  }
  mgb_vazuda_log().log("Timing %{public}@: %.3f", name, value);
}

std::vector<double> MGBVazudaAggregateReporter::timingsForName(const std::string& name) {
  std::lock_guard lock(counters().mutex);
  auto found = counters().namedTimings.find(name);
  return found == counters().namedTimings.end() ? std::vector<double>{} : found->second;
}

bool MGBLogPerformanceMetrics() {
  return platform::UserDefaults::shared().getAppBooleanValue("LogPerformanceMetrics", kMGBSupportDomain);
}

MGBVazudaResponsePerformanceMonitor& MGBVazudaResponsePerformanceMonitor::shareMonitor() {
  static MGBVazudaResponsePerformanceMonitor* monitor = new MGBVazudaResponsePerformanceMonitor;
  return *monitor;
}

void MGBVazudaResponsePerformanceMonitor::beginMacroActivity(const std::string& name, double beginTime) {
  std::lock_guard lock(mutex_);
  running_[name] = beginTime;
}

// Both times come from the caller, so begin and end must read the same clock, in seconds. Begun at
// 10.0 and ended at 12.5 gives 2.5. The entry is erased on the way, so a second end of the same
// name gives 0 and logs nothing.
double MGBVazudaResponsePerformanceMonitor::endMacroActivity(const std::string& name, double endTime) {
  double duration = 0;
  {
    std::lock_guard lock(mutex_);
    auto found = running_.find(name);
    if (found == running_.end()) return 0;
    duration = endTime - found->second;
    running_.erase(found);
  }
  if (MGBLogPerformanceMetrics()) mgb_vazuda_log().log("Activity %{public}@ took %.3f s", name, duration);
  return duration;
}

bool MGBVazudaResponsePerformanceMonitor::isRunning(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return running_.count(name) > 0;
}

bool MGBAutomationUtilManager::MGBAutomationTesting() { return platform::ui::UIAutomation::shared().testing; }

MGBAutomationUtilManager& MGBAutomationUtilManager::sharedAutomationUtilManager() {
  static MGBAutomationUtilManager* manager = new MGBAutomationUtilManager;
  return *manager;
}

std::string MGBAutomationUtilManager::viewPath(const std::string& className, const std::string& view) {
  return className + ":" + view;
}

// Registers the actions with the toolkit under the view path and runs none of them here.
void MGBAutomationUtilManager::executeBlock(const Actions& actions, const std::string& viewPath) {
  if (!MGBAutomationTesting()) return;
  for (const auto& [key, action] : actions) platform::ui::UIAutomation::shared().registerBlock(viewPath, key, action);
}

void MGBAutomationUtilManager::postSystemNotification(const std::string& name) {
  if (!MGBAutomationTesting()) return;
  if (platform::notify::post(name) != platform::notify::StatusCode::Ok)
    mgb_vazuda_log().error("Could not post %@ for the automation harness", name);
}

void MGBAutomationUtilManager::setReadyForPairingProcess(bool ready) {
  if (!MGBAutomationTesting()) return;
  std::lock_guard lock(mutex_);
  ready_ = ready;
}

// Not gated on testing, unlike the setter: with automation off this answers the last value set
// while it was on, or the initial true.
bool MGBAutomationUtilManager::readyForPairingProcess() const {
  std::lock_guard lock(mutex_);
  return ready_;
}

platform::Dictionary MGBAutomationUtilManager::viewDescription(const std::string& className,
                                                              const std::string& subclassName,
                                                              const std::string& view,
                                                              std::int64_t connectionWeight) {
  return platform::Dictionary{{"class", platform::Value(className)},
                              {"subclass", platform::Value(subclassName)},
                              {"viewName", platform::Value(view)},
                              {"connectionWeight", platform::Value(connectionWeight)}};
}

void MGBAutomationUtilManager::setDocumentationRequestHandler(std::function<void()> handler) {
  if (!MGBAutomationTesting()) return;
  std::lock_guard lock(mutex_);
  documentationRequest_ = std::move(handler);
}

void MGBAutomationUtilManager::requestDocumentation() {
  if (!MGBAutomationTesting()) return;
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    // Copied out so that the handler runs without the lock. The mutex is not recursive, and a
    // handler that calls registerClass or generateDocumentation would otherwise block on it.
    handler = documentationRequest_;
  }
  if (handler) handler();
}

void MGBAutomationUtilManager::registerClass(const std::string& className, MGBAutomationDocumentation documentation) {
  if (!MGBAutomationTesting()) return;
  std::lock_guard lock(mutex_);
  registered_[className] = std::move(documentation);
}

// Hands over a snapshot, so the toolkit is called without the lock held. The registrations stay in
// place: a second call documents the same classes again, in order of class name.
void MGBAutomationUtilManager::generateDocumentation() {
  if (!MGBAutomationTesting()) return;
  std::map<std::string, MGBAutomationDocumentation> registered;
  {
    std::lock_guard lock(mutex_);
    registered = registered_;
  }
  for (const auto& [className, documentation] : registered) {
    platform::Array subViews;
    for (const auto& [subClass, view] : documentation.subViews) {
      subViews.push_back(platform::Value(platform::Array{platform::Value(subClass), platform::Value(view)}));
    }
    platform::ui::UIAutomation::shared().document(
        className, platform::Dictionary{{"documentationDescription", platform::Value(documentation.documentationDescription)},
                                        {"trakleComponent", platform::Value(documentation.trakleComponent)},
                                        {"viewsAndActions", platform::Value(documentation.viewsAndActions)},
                                        {"subViews", platform::Value(std::move(subViews))}});
  }
}

// pull calls shared_from_this, which throws std::bad_weak_ptr on an object that no shared_ptr
// owns; a manager made here meets that condition.
std::shared_ptr<MGBVazudaAssetsManager> MGBVazudaAssetsManager::make() { return std::make_shared<MGBVazudaAssetsManager>(); }

void MGBVazudaAssetsManager::beginPullingAssetsForDeviceMaterial(std::int64_t material, std::int64_t size,
                                                                 std::int64_t branding, Completion completion) {
  pull({{"Material", std::to_string(material)}, {"Size", std::to_string(size)}, {"Branding", std::to_string(branding)}},
       std::move(completion));
}

void MGBVazudaAssetsManager::beginPullingAssetsForAdvertisingName(const std::string& advertisingName, Completion completion) {
  pull({{"AdvertisingName", advertisingName}}, std::move(completion));
}

platform::Status MGBVazudaAssetsManager::purgeAllLocalAssets() {
  namespace su = platform::softwareupdate;
  su::SUAssetQuery query(kMGBDeviceAssetType);
  query.setLocalInformationOnly(true);
  auto found = query.runQuery();
  if (!found.ok()) return found.error();
  // Gathers the failures instead of stopping at the first, so one asset that will not go does not
  // keep the others on the phone. Two failures read as "key (reason), key (reason)".
  std::string left;
  for (const auto& asset : found.value()) {
    const platform::Status purged = asset->purge();
    // One left half-downloaded has nothing installed: its partial folder went all the same.
    if (!purged && purged.error().code() != su::kSUErrorNotInstalled) {
      left += (left.empty() ? "" : ", ") + asset->assetKey() + " (" + purged.error().description() + ")";
    }
  }
  mgb_vazuda_log().log("Purged the local assets of %@%@", std::string(kMGBDeviceAssetType),
                       left.empty() ? std::string() : ", except " + left);
  if (!left.empty()) return platform::Error::withDescription("MGBVazudaAssetsManager", 1, "Could not purge " + left);
  return platform::ok();
}

namespace {

// Shared by the pulls of every manager, so their blocks run one at a time, though the downloads of
// two pulls may overlap.
const std::shared_ptr<platform::dispatch::Queue>& assetsQueue() {
  static const auto queue = platform::dispatch::Queue::serial("com.orvek.Vazuda.assets");
  return queue;
}

// One pull on its way: the assets the catalogue answered, taken one after the other, each
// download's end handing the next to the pull's queue. Nothing waits on the queue for a
// download, whose work runs on a queue of its own.
struct Pull : std::enable_shared_from_this<Pull> {
  std::vector<std::shared_ptr<platform::softwareupdate::SUAsset>> assets;
  // Neither next nor count needs a lock: the first step is called on the assets queue, and each
  // download's end goes back to it before touching them.
  std::size_t next = 0;
  std::size_t count = 0;
  std::function<void(std::size_t)> done;

  void step() {
    namespace su = platform::softwareupdate;
    // An empty answer ends here at once with a count of 0. Advancing next before the download
    // starts means a failed asset is passed over, not tried again.
    if (next == assets.size()) return done(count);
    auto asset = assets[next++];
    if (asset->state() == su::SUAssetState::Installed) return landed(*asset);
    // Once step returns, the download's callback is what keeps this pull alive until the next
    // step.
    auto self = shared_from_this();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    const bool resume = asset->state() == su::SUAssetState::ResumeNeeded;
    asset->beginDownload([self, asset, ended](const su::SUDownloadReport& report) {
      // The order of the two tests matters: a state report returns without using up the flag. The
      // first other report sets it and later ones return, so a download that reports its end twice
      // cannot advance the chain twice.
      if (report.isStateInformation() || ended->exchange(true)) return;
      assetsQueue()->async([self, asset] {
        // The asset's state decides, not the report: a download that ended without installing is
        // neither linked nor counted, and the chain goes on.
        if (asset->state() == su::SUAssetState::Installed) return self->landed(*asset);
        self->step();
      });
    });
    // What an earlier process left half done starts again only when asked.
    if (resume) (void)asset->resumeDownload();
  }
  void landed(const platform::softwareupdate::SUAsset& asset) {
    MGBVazudaAssetsManager::linkMovies(asset);
    ++count;
    step();
  }
};

}  // namespace

std::filesystem::path MGBVazudaAssetsCacheDirectory() {
  return platform::files::devicePath("/var/mobile/Library/Caches") / VGAssetsCacheDirName;
}

void MGBVazudaAssetsManager::linkMovies(const platform::softwareupdate::SUAsset& asset) {
  namespace fs = std::filesystem;
  const auto local = asset.localURL();
  if (!local) return;
  const fs::path folder = platform::files::devicePath(*local);
  const fs::path cache = MGBVazudaAssetsCacheDirectory();
  std::error_code ec;
  fs::create_directories(cache, ec);
  // The error_code forms make a folder that cannot be opened, or a failed advance, end the loop
  // instead of throwing on the assets queue.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file() || it->path().extension() != ".mov") continue;
    const fs::path link = cache / it->path().filename();
    // Made beside it and renamed over it: a reader finds the old link or the new one.
    const fs::path staged = cache / ("." + it->path().filename().string() + ".link");
    std::error_code linkError;
    // A staged link left by an interrupted run would make create_symlink fail; removing one that
    // is not there is no error. For clip.mov the staged name is .clip.mov.link, in the same folder
    // as the final link, so the rename stays within one directory.
    fs::remove(staged, linkError);
    fs::create_symlink(it->path(), staged, linkError);
    if (!linkError) fs::rename(staged, link, linkError);
    // A failure costs only this movie: its staged link is removed, the error is logged and the
    // loop goes on.
    if (linkError) {
      fs::remove(staged, ec);
      mgb_vazuda_log().error("Could not link the asset %@ into the cache: %@", it->path().filename().string(),
                             linkError.message());
    }
  }
}

void MGBVazudaAssetsManager::pull(std::vector<std::pair<std::string, std::string>> equals, Completion completion) {
  namespace su = platform::softwareupdate;
  // Holds the manager until the completion has run, even if the caller drops its own reference
  // right after asking.
  auto self = shared_from_this();
  assetsQueue()->async([self, equals = std::move(equals), completion = std::move(completion)] {
    auto query = [&](bool localOnly) {
      su::SUAssetQuery q(kMGBDeviceAssetType);
      for (const auto& [key, value] : equals) q.addEquals(key, value);
      q.setLocalInformationOnly(localOnly);
      return q.runQuery();
    };
    auto finish = [self, completion](std::size_t count, std::optional<platform::Error> error) {
      // The notification is posted before the completion is called, and only for a count above 0.
      // The completion may be empty.
      platform::dispatch::Queue::main()->async([self, completion, count, error] {
        if (count > 0) platform::ui::NSNotificationCenter::defaultCenter().postNotificationName(kMGBVazudaAssetsDidPullNotification);
        if (completion) completion(count, error);
      });
    };
    auto found = query(false);
    // A successful answer with no assets also takes this path and completes with 0 and no error.
    if (found.ok()) {
      auto pull = std::make_shared<Pull>();
      pull->assets = std::move(found.value());
      pull->done = [finish](std::size_t count) { finish(count, std::nullopt); };
      return pull->step();
    }
    // The server cannot be asked: what is already on the phone still shows.
    std::size_t count = 0;
    auto local = query(true);
    if (local.ok()) {
      for (const auto& asset : local.value()) {
        // A local answer can list assets that are only partly downloaded; those are skipped, and
        // no download is started for them here.
        if (asset->state() != su::SUAssetState::Installed) continue;
        linkMovies(*asset);
        ++count;
      }
    }
    // With two installed assets the completion gets 2 and no error; with none it gets 0 and the
    // error of the first query, not that of the local one.
    finish(count, count == 0 ? std::optional<platform::Error>(found.error()) : std::nullopt);
  });
}

}  // namespace vazuda
