#include "daemons/relays/messages-relay/daemon/PRParlindDaemon.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/base/Files.h"
#include "platform/base/KeyBag.h"
#include "platform/launch/LaunchConfiguration.h"
#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/zip/SZZipWriter.h"

namespace messagesrelay {

namespace fs = std::filesystem;
namespace ps = platform::pairedsync;
namespace launch = platform::launch;

namespace {
const platform::log::Logger& log(const char* category) { return platform::log::Logger::get("com.orvek.parlind", category); }
const platform::log::Logger& saltLog() { return log("DeviceSaltSync"); }
const platform::log::Logger& quipsterLog() { return log("QuipsterSync"); }
const platform::log::Logger& sessionLog() { return log("PairedSync"); }
const platform::log::Logger& daemonLog() { return log("parlind"); }

platform::Error archiveError(const std::string& why) {
  return platform::Error::withDescription(kPRErrorDomain, kPRErrorArchive, why);
}

// A fresh folder of its own (0700) under the root, for one archive.
platform::Result<fs::path> makeArchiveFolder(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return archiveError("Cannot create " + root.string() + ": " + ec.message());
  ::chmod(root.c_str(), 0700);
  std::string pattern = (root / "archive-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return archiveError("Cannot create a temporary folder");
  return fs::path(pattern);
}
}  // namespace

PRParlindDaemon::Environment PRParlindDaemon::Environment::production() {
  // A small archive crosses the link in well under this; a lost report must not hold the
  // session for the coordinator's whole time-out.
  constexpr double kArchiveSendTimeoutSeconds = 120;
  Environment environment;
  environment.repliesDirectory = platform::files::devicePath(kPRRepliesPhonePath);
  environment.temporaryRoot = platform::files::devicePath(kPRTemporaryPhonePath);
  environment.queue = platform::dispatch::Queue::serial("com.orvek.parlind");
  environment.service = PRCompanionRVXService::create(environment.queue, kArchiveSendTimeoutSeconds);
  environment.cryptographer = std::make_shared<PRVeskCryptographer>();
  return environment;
}

std::shared_ptr<PRParlindDaemon> PRParlindDaemon::create(Environment environment) {
  return std::make_shared<PRParlindDaemon>(Private{}, std::move(environment));
}

PRParlindDaemon::PRParlindDaemon(Private, Environment environment)
    : config_(std::move(environment)),
      service_(config_.service),
      cryptographer_(config_.cryptographer),
      queue_(config_.queue) {}

PRParlindDaemon::~PRParlindDaemon() { watchLockState(false); }

platform::Status PRParlindDaemon::start() {
  // Only one parlind runs (it owns its bus name), so nothing in the folder is in use: it
  // is what a killed process left, canned replies of the user that must not linger.
  std::error_code ec;
  if (fs::exists(config_.temporaryRoot, ec)) {
    for (const auto& entry : fs::directory_iterator(config_.temporaryRoot, ec)) {
      std::error_code removeError;
      fs::remove_all(entry.path(), removeError);
      if (removeError) daemonLog().error("Cannot remove %@: %{public}@", entry.path().string(), removeError.message());
      else daemonLog().info("Removed an archive an earlier process left");
    }
  }

  std::weak_ptr<PRParlindDaemon> weak = shared_from_this();
  auto events = launch::subscribeToNotificationEvents(
      queue_,
      [weak](const launch::Event& event) {
        if (auto self = weak.lock()) self->handleNotificationEvent(event.name);
      },
      {kPRRemoveDictionariesNotification});
  if (!events.ok()) return events.error();
  events_ = std::move(events.value());

  ps::PSYActivityInfo info;
  info.label = kPRSyncServiceName;
  info.machServiceName = kPRSyncServiceName;
  info.sessionTypes = std::vector<std::uint64_t>{0, 1, 2};
  coordinator_ = ps::PSYSyncCoordinator::syncCoordinatorWithActivityInfo(info);
  coordinator_->setDelegate(weak_from_this(), queue_);

  // Check-ins with the criteria the launch configuration declares: a schedule made for
  // them earlier runs when it falls due, else the declared one is made.
  saltActivity_ = launch::BackgroundActivity::checkIn(
      kPRSaltActivity, launch::configuredActivityCriteria(kPRSyncServiceName, kPRSaltActivity),
      [weak](launch::BackgroundActivity& activity) {
        if (auto self = weak.lock()) self->activityFired(activity, true);
      },
      queue_);
  quipsterActivity_ = launch::BackgroundActivity::checkIn(
      kPRQuipsterActivity, launch::configuredActivityCriteria(kPRSyncServiceName, kPRQuipsterActivity),
      [weak](launch::BackgroundActivity& activity) {
        if (auto self = weak.lock()) self->activityFired(activity, false);
      },
      queue_);
  return platform::ok();
}

void PRParlindDaemon::activityFired(launch::BackgroundActivity& activity, bool salt) {
  const auto& logger = salt ? saltLog() : quipsterLog();
  if (activity.state() == launch::ActivityState::CheckIn) {
    logger.info("Check-in, criteria: %@", activity.criteria() ? "scheduled" : "none");
    return;
  }
  if (activity.state() != launch::ActivityState::Run) return;
  if (salt) {
    logger.info("Syncing device salt");
    if (!syncDeviceSalt()) logger.info("Failed to read device salt, or one hasn't been created yet");
    if (activity.setState(launch::ActivityState::Done)) logger.info("Finished syncing device salt");
    else logger.error("Failed to finish hln_activity after syncing device salt");
    return;
  }
  logger.info("Syncing Quipster data");
  auto held = activity.shared_from_this();
  syncQuipsterData([held](const std::optional<platform::Error>&) {
    if (held->setState(launch::ActivityState::Done)) quipsterLog().info("Finished syncing Quipster data");
    else quipsterLog().error("Failed to finish hln_activity after syncing Quipster data");
  });
}

bool PRParlindDaemon::syncDeviceSalt() {
  std::optional<platform::Data> salt;
  cryptographer_->dispatchQueue()->sync([&] { salt = cryptographer_->deviceSalt(); });
  if (!salt) return false;
  service_->sendDeviceSalt(*salt);
  return true;
}

void PRParlindDaemon::syncQuipsterData(Completion completion) {
  std::error_code ec;
  if (!fs::exists(config_.repliesDirectory, ec)) {
    quipsterLog().info("No Quipster data yet; nothing to sync");
    if (completion) completion(std::nullopt);
    return;
  }
  auto folder = makeArchiveFolder(config_.temporaryRoot);
  if (!folder.ok()) {
    quipsterLog().error("Error while attempting to zip up Quipster data: %{public}@", folder.error().description());
    if (completion) completion(folder.error());
    return;
  }
  const fs::path archive = *folder / kPRQuipsterArchiveName;
  auto removeFolder = [dir = *folder] {
    std::error_code removeError;
    fs::remove_all(dir, removeError);
    if (removeError) quipsterLog().error("Cannot remove the archive: %{public}@", removeError.message());
  };
  platform::Status packed = platform::ok();
  const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    packed = archiveError("Cannot create the archive: " + std::system_category().message(errno));
  } else {
    packed = platform::zip::writeStreamableZip(config_.repliesDirectory, fd);
    if (::close(fd) != 0 && packed.ok()) packed = archiveError("Cannot finish the archive");
  }
  if (!packed.ok()) {
    quipsterLog().error("Error while attempting to zip up Quipster data: %{public}@", packed.error().description());
    removeFolder();
    if (completion) completion(packed.error().domain() == kPRErrorDomain ? packed.error()
                                                                         : archiveError(packed.error().description()));
    return;
  }
  if (platform::files::testing::killPointsAvailable()) platform::files::testing::killPoint(kPRArchiveKillPoint);
  service_->sendQuipsterData(archive, [removeFolder, completion](const std::optional<platform::Error>& error) {
    removeFolder();
    if (completion) completion(error);
  });
}

void PRParlindDaemon::requestDynamicDictionariesRemoval() { service_->requestDynamicDictionariesRemoval(); }

void PRParlindDaemon::handleNotificationEvent(const std::string& name) {
  if (name != kPRRemoveDictionariesNotification) return;
  daemonLog().info("Requesting removal of dynamic dictionaries");
  requestDynamicDictionariesRemoval();
}

void PRParlindDaemon::syncCoordinatorBeginSyncSession(const std::shared_ptr<ps::PSYSyncCoordinator>&,
                                                      const std::shared_ptr<ps::PSYServiceSyncSession>& session) {
  if (platform::keybag::isLocked()) {
    if (waitingForUnlock_) {
      sessionLog().info("Already awaiting unlock");
    } else {
      sessionLog().info("Waiting for unlock");
      waitingForUnlock_ = true;
      unlockTransaction_ = launch::createKeepAliveTransaction("parlind.awaitUnlock");
      watchLockState(true);
    }
  } else {
    sessionLog().info("Unlocked, syncing device salt");
    syncDeviceSalt();
  }
  // The session handed over is the one answered: a later session replacing it as the
  // active one must not be completed by this one's archive.
  syncQuipsterData([session](const std::optional<platform::Error>& error) {
    if (error) {
      sessionLog().error("Syncing Quipster data during PairedSync failed: %{public}@", error->description());
      session->syncDidFailWithError(*error);
      return;
    }
    sessionLog().info("Finished syncing Quipster data during PairedSync");
    session->syncDidComplete();
  });
}

void PRParlindDaemon::systemDidLeaveDataProtectionLock() {
  if (!waitingForUnlock_) return;
  if (syncDeviceSalt()) sessionLog().info("Unlocked. Finished syncing device salt for PairedSync");
  else sessionLog().info("Unlocked. Failed to read device salt, or one hasn't been created yet");
  waitingForUnlock_ = false;
  unlockTransaction_.reset();
  watchLockState(false);
}

void PRParlindDaemon::watchLockState(bool active) {
  if (!active) {
    if (lockToken_ != -1) platform::notify::cancel(lockToken_);
    lockToken_ = -1;
    return;
  }
  if (lockToken_ != -1) return;
  std::weak_ptr<PRParlindDaemon> weak = weak_from_this();
  auto registration =
      platform::notify::registerDispatch(platform::keybag::kLockStatusNotification, queue_, [weak](int) {
        auto self = weak.lock();
        if (self && !platform::keybag::isLocked()) self->systemDidLeaveDataProtectionLock();
      });
  if (registration.ok()) lockToken_ = registration.token;
  // An unlock between the check and the registration would not be posted again.
  if (!platform::keybag::isLocked()) {
    queue_->async([weak] {
      if (auto self = weak.lock()) self->systemDidLeaveDataProtectionLock();
    });
  }
}

}  // namespace messagesrelay
