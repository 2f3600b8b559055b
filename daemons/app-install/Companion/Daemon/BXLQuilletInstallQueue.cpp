#include "daemons/app-install/Companion/Daemon/BXLQuilletInstallQueue.h"

#include <chrono>
#include <future>

#include "daemons/app-install/Shared/BXLError.h"
#include "platform/launch/SharedInstance.h"
#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/base/PropertyList.h"
#include "platform/launch/Transaction.h"

namespace braxil {

namespace apps = platform::apps;
using platform::Dictionary;
using platform::Value;

std::string BXLPercentEncodeQueryValue(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : value) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~';
    if (plain) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xF];
    }
  }
  return encoded;
}

std::string BXLQuilletProfilesActionURL(const BXLApplication& app) {
  return "srms-beta-action://?action=profiles&hostBundleID=" + BXLPercentEncodeQueryValue(app.companionAppBundleID) +
         "&TVAppBundleID=" + BXLPercentEncodeQueryValue(app.bundleIdentifier) +
         "&TVExtensionBundleID=" + BXLPercentEncodeQueryValue(app.TivolenAppExtensionBundleID.value_or(""));
}

Dictionary BXLQuilletOpenOptions(const std::string& payloadURL) {
  Dictionary options{{apps::RHVOpenApplicationOptionKeyActivateSuspended, Value(true)},
                     {apps::RHVOpenApplicationOptionKeyPayloadURL, Value(payloadURL)}};
  if (auto record = platform::appcatalog::LSApplicationCatalog::applicationProxyForIdentifier(kBXLQuilletBundleID)) {
    options.set(apps::RHVOpenApplicationOptionKeyLSSequenceNumber, Value(static_cast<std::int64_t>(record->sequenceNumber)));
    options.set(apps::RHVOpenApplicationOptionKeyLSCacheGUID, Value(record->cacheGUID.string()));
  }
  return options;
}

namespace {

std::string base64(const platform::Data& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t chunk = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) chunk |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) chunk |= bytes[i + 2];
    text += kAlphabet[(chunk >> 18) & 63];
    text += kAlphabet[(chunk >> 12) & 63];
    text += i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=';
  }
  return text;
}

}  // namespace

std::optional<std::string> BXLQuilletProfilesChangedURL(const std::optional<Value>& changes) {
  static const std::string kBase = "srms-beta-action://?action=profilesChanged";
  if (!changes) return kBase;
  auto bytes = platform::plist::encode(*changes, platform::plist::Format::Binary);
  if (!bytes) return std::nullopt;
  return kBase + "&changes=" + BXLPercentEncodeQueryValue(base64(*bytes));
}

namespace {
platform::launch::SharedInstance<BXLQuilletInstallQueue>& installQueueSlot() {
  static platform::launch::SharedInstance<BXLQuilletInstallQueue> slot("BXLQuilletInstallQueue");
  return slot;
}
}  // namespace

std::shared_ptr<BXLQuilletInstallQueue> BXLQuilletInstallQueue::sharedInstaller() { return installQueueSlot().get(); }

void BXLQuilletInstallQueue::setSharedInstaller(const std::shared_ptr<BXLQuilletInstallQueue>& made) {
  installQueueSlot().set(made);
}

std::shared_ptr<BXLQuilletInstallQueue> BXLQuilletInstallQueue::create(std::shared_ptr<apps::RHVSystemService> service,
                                                                      double timeoutSeconds, double openWaitSeconds) {
  return std::make_shared<BXLQuilletInstallQueue>(Private{}, std::move(service), timeoutSeconds, openWaitSeconds);
}

BXLQuilletInstallQueue::BXLQuilletInstallQueue(Private, std::shared_ptr<apps::RHVSystemService> service,
                                               double timeoutSeconds, double openWaitSeconds)
    : service_(std::move(service)),
      openWait_(openWaitSeconds),
      queue_(platform::dispatch::Queue::serial("com.orvek.braxild.QuilletInstallQueue.internal")),
      list_(BXLTimedIdentifierList::create(timeoutSeconds, [](const std::vector<std::string>& expired) {
        for (const auto& watch : expired) BXLLog().log("Quillet install for %@ timed out", watch);
      })) {}

void BXLQuilletInstallQueue::installWatchApp(const BXLApplication& app) {
  auto transaction = platform::launch::createTransaction("com.orvek.braxild.QuilletInstallQueue");
  std::weak_ptr<BXLQuilletInstallQueue> weak = weak_from_this();
  queue_->async([weak, app, transaction] {
    if (auto self = weak.lock()) self->handOver(app);
  });
}

void BXLQuilletInstallQueue::removePendingInstallForApp(const BXLApplication& app) {
  auto transaction = platform::launch::createTransaction("com.orvek.braxild.QuilletInstallQueue");
  std::weak_ptr<BXLQuilletInstallQueue> weak = weak_from_this();
  std::string watch = app.bundleIdentifier;
  queue_->async([weak, watch, transaction] {
    auto self = weak.lock();
    if (self && self->list_->removeIdentifier(watch)) BXLLog().log("Removed pending Quillet install for %@", watch);
  });
}

bool BXLQuilletInstallQueue::isOutstanding(const std::string& watchAppBundleID) const {
  return list_->containsIdentifier(watchAppBundleID);
}

void BXLQuilletInstallQueue::drain() {
  queue_->sync([] {});
}

void BXLQuilletInstallQueue::handOver(const BXLApplication& app) {
  if (!app.isBetaApp) return BXLLog().error("Attempted to install non-beta app %@ with Quillet", app.bundleIdentifier);
  if (!list_->addIdentifierIfNotPresent(app.bundleIdentifier)) {
    return BXLLog().log("Quillet install operation for %@ is already outstanding.", app.bundleIdentifier);
  }
  if (!platform::appcatalog::LSApplicationCatalog::applicationIsInstalled(kBXLQuilletBundleID)) return;
  BXLLog().log("Notifying Quillet about beta app %@", app.bundleIdentifier);
  open(BXLQuilletProfilesActionURL(app));
}

void BXLQuilletInstallQueue::notifyProfilesChanged(const std::optional<Value>& changes) {
  auto transaction = platform::launch::createTransaction("com.orvek.braxild.QuilletInstallQueue");
  std::weak_ptr<BXLQuilletInstallQueue> weak = weak_from_this();
  queue_->async([weak, changes, transaction] {
    auto self = weak.lock();
    if (!self || !platform::appcatalog::LSApplicationCatalog::applicationIsInstalled(kBXLQuilletBundleID)) return;
    BXLLog().log("Notifying Quillet that profiles changed on watch");
    if (auto url = BXLQuilletProfilesChangedURL(changes)) self->open(*url);
  });
}

void BXLQuilletInstallQueue::open(const std::string& payloadURL) {
  auto answered = std::make_shared<std::promise<std::optional<platform::Error>>>();
  auto future = answered->get_future();
  service_->openApplication(kBXLQuilletBundleID, BXLQuilletOpenOptions(payloadURL),
                            [answered](const std::optional<platform::Error>& error) { answered->set_value(error); });
  // A distribution app that never answers must not hold up every later hand-over.
  if (future.wait_for(std::chrono::duration<double>(openWait_)) != std::future_status::ready) {
    return BXLLog().error("Failed to launch Quillet app: %@", std::string("no answer in time"));
  }
  if (auto error = future.get()) BXLLog().error("Failed to launch Quillet app: %@", *error);
}

}  // namespace braxil
