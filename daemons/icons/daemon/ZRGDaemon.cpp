#include "daemons/icons/daemon/ZRGDaemon.h"

#include <algorithm>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/appcatalog/LSIcons.h"
#include "platform/log/Log.h"

namespace icons {
namespace {

namespace msg = platform::messaging;
namespace ac = platform::appcatalog;
using platform::Data;
using platform::Error;
using platform::Value;

auto& daemonLog() { return platform::log::Logger::get("com.orvek.vesktrogan", "daemon"); }

Error fullSyncError(std::int64_t code, std::string description) {
  return Error::withDescription(kZRGFullSyncErrorDomain, code, std::move(description));
}

bool hasTag(const platform::Value& tags, std::string_view tag) {
  const platform::Array* list = tags.asArray();
  if (!list) return false;
  return std::any_of(list->begin(), list->end(), [&](const Value& v) { return v.stringValue() == tag; });
}

}  // namespace

std::vector<std::string> ZRGLocalFirstPartyBundleIDs() {
  std::vector<std::string> ids;
  for (const auto& app : ac::LSApplicationCatalog::enumerateApplications()) {
    if (app.applicationType != ac::kLSSystemApplicationType) continue;
    const Value& tags = app.infoDictionary.get("DMAppTags");
    if (hasTag(tags, "hidden") && !hasTag(tags, "showInDockSettings")) continue;
    ids.push_back(app.bundleIdentifier);
  }
  daemonLog().log("localFirstPartyBundleIDs = %zu", ids.size());
  return ids;
}

std::shared_ptr<ZRGDaemon> ZRGDaemon::create(PairingStorePath pairingStorePath) {
  return std::make_shared<ZRGDaemon>(Private{}, std::move(pairingStorePath));
}

ZRGDaemon::ZRGDaemon(Private, PairingStorePath pairingStorePath)
    : pairingStorePath_(std::move(pairingStorePath)),
      queue_(platform::dispatch::Queue::serial("com.orvek.vesktrogan.daemon")),
      answers_(platform::dispatch::Queue::serial("com.orvek.vesktrogan.answers")) {}

void ZRGDaemon::start() {
  rvx_ = std::make_shared<msg::RVXService>(kZRGMessagingService);
  std::weak_ptr<ZRGDaemon> weak = weak_from_this();
  auto route = [weak](void (ZRGDaemon::*handler)(const std::shared_ptr<msg::RVXProtobuf>&)) {
    return [weak, handler](const std::shared_ptr<msg::RVXProtobuf>& message) {
      if (auto self = weak.lock()) ((*self).*handler)(message);
    };
  };
  rvx_->setProtobufActionForIncomingRequestsOfType(route(&ZRGDaemon::handleResourceRequest), kZRGResourceType);
  rvx_->setProtobufActionForIncomingResponsesOfType(route(&ZRGDaemon::handleResourceResponse), kZRGResourceType);
  rvx_->setProtobufActionForIncomingRequestsOfType(route(&ZRGDaemon::handleFullSyncRequest), kZRGFullSyncType);
  rvx_->setProtobufActionForIncomingResponsesOfType(route(&ZRGDaemon::handleFullSyncResponse), kZRGFullSyncType);
  rvx_->addDelegate(weak_from_this(), queue_);

  service_ = makeService(weak_from_this());
  listener_ = platform::ipc::Listener::create(ac::kZRGIconServiceName);
  listener_->setDelegate(weak_from_this());
  listener_->resume();

  purgeRegistration_ = platform::purge::PurvaneRegistration::create(
      kZRGPurgeRegistrationName, platform::purge::purgeRegistration(), queue_,
      [weak](const platform::Dictionary& information) {
        if (auto self = weak.lock()) return self->purge(information);
        return platform::Dictionary();
      });
}

platform::Dictionary ZRGDaemon::purge(const platform::Dictionary& information) {
  if (platform::purge::purgeUrgency(information) == 3) purgeCache();
  return platform::Dictionary();
}

void ZRGDaemon::purgeCache() {
  const auto store = pairingStorePath_();
  if (!store) return;
  if (auto dropped = ac::LSPairedDeviceIconCache::invalidate(*store); !dropped) {
    daemonLog().error("The icon cache was not dropped: %{public}@", dropped.error());
  } else {
    daemonLog().log("Dropped the icon cache of %{public}@ for the storage purge", store->string());
  }
}

std::shared_ptr<ZRGDaemon::IconService> ZRGDaemon::makeService(std::weak_ptr<ZRGDaemon> daemon) {
  using Interface = ac::ZRGIconServiceInterface;
  auto service = std::make_shared<IconService>();
  service->on(Interface::kGetIcon, [daemon](platform::ipc::RequestFor<Interface::kGetIcon> request,
                                            const std::string& bundleID, std::int64_t variant, double timeout) {
    auto self = daemon.lock();
    if (!self || variant < INT32_MIN || variant > INT32_MAX) {
      request.reply(std::nullopt);
      return;
    }
    self->getIcon(bundleID, static_cast<std::int32_t>(variant), timeout,
                  [request](std::optional<Data> data) { request.reply(std::move(data)); });
  });
  return service;
}

bool ZRGDaemon::shouldAcceptNewConnection(platform::ipc::Listener&,
                                          const std::shared_ptr<platform::ipc::Connection>& connection) {
  if (!connection->hasEntitlement(ac::kZRGIconServiceEntitlement)) {
    daemonLog().error("No entitlement %{public}@", ac::kZRGIconServiceEntitlement);
    return false;
  }
  IconService::exportOn(*connection, service_);
  connection->resume();
  return true;
}

// ---- sending ----

platform::Result<std::string> ZRGDaemon::sendRequest(const pb::Codable& record, std::uint16_t type,
                                                     double timeoutSeconds) {
  platform::Dictionary options{{msg::RVXSendMessageOptionExpectsPeerResponseKey, Value(true)}};
  if (timeoutSeconds > 0) options.set(msg::RVXSendMessageOptionTimeoutKey, Value(timeoutSeconds));
  const Data bytes = record.data();
  auto sent = rvx_->sendProtobuf(msg::RVXProtobuf(bytes, type, false), {msg::RVXDefaultPairedDevice}, 200, options);
  if (sent.ok()) {
    daemonLog().log("RVX Request Sent: %zu bytes, identifier %{public}@", bytes.size(), *sent);
    return sent;
  }
  daemonLog().error("############ RVX Request Failed to Send: %zu bytes: %{public}@", bytes.size(), sent.error());
  return sent.error();
}

platform::Result<std::string> ZRGDaemon::sendResponse(const pb::Codable& record, std::uint16_t type,
                                                      const msg::RVXProtobuf& request, double timeoutSeconds) {
  const std::string& answered = request.context().outgoingResponseIdentifier;
  platform::Dictionary options{{msg::RVXSendMessageOptionPeerResponseIdentifierKey, Value(answered)}};
  if (timeoutSeconds > 0) options.set(msg::RVXSendMessageOptionTimeoutKey, Value(timeoutSeconds));
  const Data bytes = record.data();
  auto sent = rvx_->sendProtobuf(msg::RVXProtobuf(bytes, type, true), {msg::RVXDefaultPairedDevice}, 200, options);
  if (sent.ok()) {
    daemonLog().log("RVX Response Sent: %zu bytes, identifier %{public}@ (for %{public}@)", bytes.size(), *sent, answered);
  } else {
    daemonLog().error("############ RVX Response Failed to Send: %zu bytes (for %{public}@): %{public}@", bytes.size(),
                      answered, sent.error());
  }
  return sent;
}

bool ZRGDaemon::pairedDeviceIsNearby() const {
  for (const auto& device : rvx_->devices()) {
    if (device->isDefaultPairedDevice()) return device->isNearby();
  }
  return false;
}

// ---- lookups ----

void ZRGDaemon::getIcon(const std::string& bundleID, std::int32_t variant, double timeoutSeconds, IconReply reply) {
  auto store = pairingStorePath_ ? pairingStorePath_() : std::nullopt;
  if (!store) {
    daemonLog().error("no paired device store path, cannot retrieve icon for %{public}@", bundleID);
    reply(std::nullopt);
    return;
  }
  if (auto cached = ac::LSPairedDeviceIconCache::icon(variant, bundleID, *store)) {
    daemonLog().info("Icon for %{public}@ found in local cache", bundleID);
    reply(std::move(cached));
    return;
  }
  if (!ac::isSafeBundleIdentifier(bundleID) || !pairedDeviceIsNearby()) {
    daemonLog().log("not connected to paired device, will not request icon for %{public}@", bundleID);
    reply(std::nullopt);
    return;
  }
  ZRGPBResourceRequest request;
  request.bundleID = bundleID;
  request.type = kZRGResourceTypeIcon;
  request.iconVariant.set(variant);
  daemonLog().log("Requesting icon for %{public}@ from remote device with timeout %f", bundleID, timeoutSeconds);
  std::string identifier;
  {
    // Held across the send: the answer's handler takes the lock, so it finds the entry.
    std::lock_guard lock(mutex_);
    auto sent = sendRequest(request, kZRGResourceType, timeoutSeconds);
    if (!sent.ok()) {
      daemonLog().error("############  RVX request failed for %{public}@, no identifier", bundleID);
    } else {
      identifier = *sent;
      requests_[identifier] = PendingIcon{bundleID, variant, *store, reply};
    }
  }
  if (identifier.empty()) {
    reply(std::nullopt);
    return;
  }
  const double wait = 2 * (timeoutSeconds > 0 ? timeoutSeconds : kZRGDefaultLookupTimeout);
  std::weak_ptr<ZRGDaemon> weak = weak_from_this();
  queue_->after(wait, [weak, identifier, bundleID] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mutex_);
      if (!self->requests_.count(identifier)) return;  // answered in time
    }
    daemonLog().log("ZRGResourceRequest::%{public}@::%{public}@ timeout fired", bundleID, identifier);
    self->endIcon(identifier, std::nullopt);
  });
}

void ZRGDaemon::endIcon(const std::string& identifier, std::optional<Data> data) {
  PendingIcon pending;
  {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(identifier);
    if (it == requests_.end()) return;
    pending = std::move(it->second);
    requests_.erase(it);
  }
  if (data && !ac::LSLooksLikePNG(*data)) {
    daemonLog().error("The icon of %{public}@ the wrist device sent is no PNG image; dropped", pending.bundleID);
    data.reset();
  }
  if (!data) {
    daemonLog().error("############ Resource request failed with RVX ID %{public}@ for %{public}@, removing", identifier,
                      pending.bundleID);
  }
  pending.reply(data);
  if (data) {
    if (auto stored = ac::LSPairedDeviceIconCache::storeIcon(*data, pending.variant, pending.bundleID, pending.store);
        !stored.ok()) {
      daemonLog().error("The icon of %{public}@ was not cached: %{public}@", pending.bundleID, stored.error());
    }
  }
}

void ZRGDaemon::handleResourceResponse(const std::shared_ptr<msg::RVXProtobuf>& message) {
  const std::string& identifier = message->context().incomingResponseIdentifier;
  {
    std::lock_guard lock(mutex_);
    if (!requests_.count(identifier)) {
      daemonLog().error("############ Resource request for RVX ID %{public}@ not found", identifier);
      return;
    }
  }
  auto response = pb::Codable::initWithData<ZRGPBResourceResponse>(message->data());
  endIcon(identifier, response && response->resource ? response->resource : std::nullopt);
}

// ---- full sync ----

void ZRGDaemon::requestFullSync(std::vector<std::int32_t> variants, FullSyncCompletion completion) {
  ZRGPBFullSyncRequest request;
  request.iconVariants = std::move(variants);
  std::optional<PendingFullSync> replaced;
  std::optional<Error> failed;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    replaced = std::move(fullSync_);
    fullSync_.reset();
    auto sent = sendRequest(request, kZRGFullSyncType, kZRGFullSyncTimeout);
    if (!sent.ok()) {
      failed = sent.error();
    } else {
      generation = ++fullSyncGeneration_;
      fullSync_ = PendingFullSync{*sent, completion, generation};
      daemonLog().info("fullSyncIdentifier = %{public}@", *sent);
    }
  }
  if (replaced) replaced->completion(fullSyncError(2, "a newer full sync replaced this one"));
  if (failed) {
    completion(*failed);
    return;
  }
  // The messaging service reports a lost answer by its own time-out; this is the backstop.
  std::weak_ptr<ZRGDaemon> weak = weak_from_this();
  queue_->after(kZRGFullSyncTimeout + 10, [weak, generation] {
    auto self = weak.lock();
    if (!self) return;
    std::optional<PendingFullSync> expired;
    {
      std::lock_guard lock(self->mutex_);
      if (self->fullSync_ && self->fullSync_->generation == generation) expired = std::exchange(self->fullSync_, std::nullopt);
    }
    if (expired) expired->completion(fullSyncError(3, "the wrist device did not answer the full sync"));
  });
}

void ZRGDaemon::handleFullSyncResponse(const std::shared_ptr<msg::RVXProtobuf>& message) {
  const std::string& identifier = message->context().incomingResponseIdentifier;
  std::optional<PendingFullSync> pending;
  {
    std::lock_guard lock(mutex_);
    if (fullSync_ && fullSync_->identifier == identifier) pending = std::exchange(fullSync_, std::nullopt);
  }
  if (!pending) {
    daemonLog().error("Asked to handle full sync with mismatched identifer %{public}@; the answer is dropped", identifier);
    return;
  }
  auto response = pb::Codable::initWithData<ZRGPBFullSyncResponse>(message->data());
  if (!response) {
    pending->completion(fullSyncError(4, "the full sync answer does not decode"));
    return;
  }
  daemonLog().log("full sync returned %zu icons (with variants)", response->icons.size());
  pending->completion(response);
}

bool ZRGDaemon::failPending(const std::string& identifier, const Error& error) {
  std::optional<PendingFullSync> pending;
  bool icon = false;
  {
    std::lock_guard lock(mutex_);
    if (fullSync_ && fullSync_->identifier == identifier) pending = std::exchange(fullSync_, std::nullopt);
    icon = requests_.count(identifier) > 0;
  }
  if (pending) {
    pending->completion(error);
    return true;
  }
  if (icon) endIcon(identifier, std::nullopt);
  return icon;
}

void ZRGDaemon::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<msg::RVXService>&,
                                                           const std::shared_ptr<msg::RVXAccount>&,
                                                           const std::string& identifier, bool,
                                                           const std::optional<Error>& error) {
  if (!error) {
    daemonLog().debug("############ RVX didSendWithSuccess identifier=%{public}@ Success!", identifier);
    return;
  }
  daemonLog().error("############ RVX didSendWithSuccess identifier=%{public}@ error=%{public}@", identifier, error);
  (void)failPending(identifier, *error);
}

void ZRGDaemon::serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<msg::RVXService>&,
                                                           const std::shared_ptr<msg::RVXAccount>&,
                                                           const std::string& identifier, const Error& error) {
  daemonLog().error("No answer for %{public}@: %{public}@", identifier, error);
  (void)failPending(identifier, error);
}

// ---- answering the wrist device ----

void ZRGDaemon::handleResourceRequest(const std::shared_ptr<msg::RVXProtobuf>& message) {
  answers_->async([self = shared_from_this(), message] {
    daemonLog().log("Handling resource request");
    auto request = pb::Codable::initWithData<ZRGPBResourceRequest>(message->data());
    ZRGPBResourceResponse response;
    if (request && request->type == kZRGResourceTypeIcon && request->bundleID) {
      const auto firstParty = ZRGLocalFirstPartyBundleIDs();
      // Only first-party apps: the wrist device learns nothing of what else is installed.
      if (std::find(firstParty.begin(), firstParty.end(), *request->bundleID) != firstParty.end()) {
        if (auto app = ac::LSApplicationCatalog::applicationProxyForIdentifier(*request->bundleID)) {
          response.resource = ac::LSIconData(*app, request->iconVariant.has() ? request->iconVariant.value() : 0);
        }
      }
    }
    if (response.resource) {
      daemonLog().log("Responding to remote request: found");
    } else {
      daemonLog().error("Responding to remote request: not found");
    }
    if (auto sent = self->sendResponse(response, kZRGResourceType, *message, kZRGResourceResponseTimeout); !sent.ok()) {
      daemonLog().error("RVX error %{public}@ sending resource response", sent.error());
    }
  });
}

void ZRGDaemon::handleFullSyncRequest(const std::shared_ptr<msg::RVXProtobuf>& message) {
  daemonLog().log("received full sync request");
  answers_->async([self = shared_from_this(), message] {
    auto request = pb::Codable::initWithData<ZRGPBFullSyncRequest>(message->data());
    ZRGPBFullSyncResponse response;
    if (request) {
      for (const auto& bundleID : ZRGLocalFirstPartyBundleIDs()) {
        auto app = ac::LSApplicationCatalog::applicationProxyForIdentifier(bundleID);
        if (!app) continue;
        for (auto variant : request->iconVariants) {
          auto data = ac::LSIconData(*app, variant);
          if (!data) {
            daemonLog().error("Could NOT retrieve variant %d for %{public}@", variant, bundleID);
            continue;
          }
          auto icon = std::make_shared<ZRGPBIcon>();
          icon->bundleID = bundleID;
          icon->iconVariant = variant;
          icon->data = std::move(*data);
          response.icons.push_back(icon);
        }
      }
    }
    daemonLog().log("sending full sync response with %zu icons", response.icons.size());
    if (auto sent = self->sendResponse(response, kZRGFullSyncType, *message, kZRGFullSyncTimeout); !sent.ok()) {
      daemonLog().error("Full sync request failed %{public}@", sent.error());
    }
  });
}

}  // namespace icons
