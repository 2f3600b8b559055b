#include "platform/appcatalog/LSApplicationWorkspace.h"

#include <cctype>
#include <map>

#include "platform/base/UserDefaults.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace platform::appcatalog {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool schemeIsClaimed(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string scheme = lower(url.substr(0, colon));
  const Value listed = UserDefaults::shared().copyAppValue(kLSOpenableSchemesKey, kLSSettingsDomain);
  const Array* schemes = listed.asArray();
  if (!schemes) return false;
  for (const Value& claimed : *schemes) {
    if (lower(claimed.stringValue()) == scheme) return true;
  }
  return false;
}

using Listing = std::map<std::string, LSApplicationProxy, std::less<>>;

Listing listing() {
  Listing apps;
  for (auto& app : LSApplicationCatalog::enumerateApplications()) apps.emplace(app.bundleIdentifier, std::move(app));
  return apps;
}

}  // namespace

// The observers and what the catalogue listed when they last heard of it; touched on the
// queue, but for the observer list, which the mutex guards.
struct LSApplicationWorkspace::Observation : std::enable_shared_from_this<Observation> {
  std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::serial("com.orvek.LaunchServices.workspace-observers");
  std::mutex mutex;
  std::vector<std::weak_ptr<LSApplicationWorkspaceObserver>> observers;
  std::vector<notify::Token> tokens;
  Listing listed;

  void start() {
    listed = listing();
    for (const char* name : {kLSApplicationRegisteredNotification, kLSApplicationUnregisteredNotification}) {
      auto registration = notify::registerDispatch(name, queue, [weak = weak_from_this()](notify::Token) {
        if (auto self = weak.lock()) self->catalogDidChange();
      });
      if (registration.ok()) tokens.push_back(registration.token);
    }
  }

  void catalogDidChange() {
    auto& defaults = UserDefaults::shared();
    (void)defaults.synchronize(kLSSettingsDomain);
    if (defaults.getAppBooleanValue("WorkspaceObservers.Silent", kLSSettingsDomain)) return;
    const double lag = defaults.getAppDoubleValue("WorkspaceObservers.LagSeconds", kLSSettingsDomain);
    auto tell = [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->tellObservers();
    };
    if (lag > 0) queue->after(lag, std::move(tell));
    else tell();
  }

  void tellObservers() {
    Listing now = listing();
    std::vector<LSApplicationProxy> installed, uninstalled;
    for (const auto& [identifier, app] : now) {
      auto before = listed.find(identifier);
      if (before == listed.end() || before->second.sequenceNumber != app.sequenceNumber ||
          before->second.cacheGUID != app.cacheGUID) {
        installed.push_back(app);
      }
    }
    for (const auto& [identifier, app] : listed) {
      if (!now.count(identifier)) uninstalled.push_back(app);
    }
    listed = std::move(now);
    std::vector<std::weak_ptr<LSApplicationWorkspaceObserver>> current;
    {
      std::lock_guard lock(mutex);
      current = observers;
    }
    for (const auto& weak : current) {
      auto observer = weak.lock();
      if (!observer) continue;
      if (!installed.empty()) observer->applicationsDidInstall(installed);
      if (!uninstalled.empty()) observer->applicationsDidUninstall(uninstalled);
    }
  }
};

void LSApplicationWorkspace::addObserver(std::weak_ptr<LSApplicationWorkspaceObserver> observer) {
  std::shared_ptr<Observation> observation;
  {
    std::lock_guard lock(mutex_);
    if (!observation_) {
      observation_ = std::make_shared<Observation>();
      observation = observation_;
    }
    std::lock_guard observers(observation_->mutex);
    observation_->observers.push_back(std::move(observer));
  }
  // The first observer: the catalogue as it stands is read on the queue, before any change.
  if (observation) observation->queue->sync([observation] { observation->start(); });
}

void LSApplicationWorkspace::removeObserver(const LSApplicationWorkspaceObserver* observer) {
  std::shared_ptr<Observation> ended;
  {
    std::lock_guard lock(mutex_);
    if (!observation_) return;
    std::lock_guard observers(observation_->mutex);
    std::erase_if(observation_->observers, [observer](const auto& weak) {
      auto held = weak.lock();
      return !held || held.get() == observer;
    });
    // The last observer gone, so is the watch: the next first observer reads the catalogue
    // as it then stands.
    if (observation_->observers.empty()) ended = std::move(observation_);
  }
  if (ended) {
    for (notify::Token token : ended->tokens) (void)notify::cancel(token);
  }
}

LSApplicationWorkspace& LSApplicationWorkspace::defaultWorkspace() {
  static LSApplicationWorkspace* workspace = new LSApplicationWorkspace;
  return *workspace;
}

bool LSApplicationWorkspace::openURL(const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    requested_.push_back(url);
  }
  return schemeIsClaimed(url);
}

bool LSApplicationWorkspace::openSensitiveURL(const std::string& url) { return openURL(url); }

std::vector<std::string> LSApplicationWorkspace::requestedURLs() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

void LSApplicationWorkspace::clearRequestedURLs() {
  std::lock_guard lock(mutex_);
  requested_.clear();
}

}  // namespace platform::appcatalog
