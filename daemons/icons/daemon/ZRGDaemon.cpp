/*
 * Carries app icons both ways between the phone and the wrist device. A local lookup comes in over
 * IPC, is tried against the pairing's icon cache, and on a miss becomes a peer request whose
 * answer goes to the caller and then into the cache. Requests from the wrist device arrive through
 * the same endpoint and are answered from the phone's app catalogue on a queue of their own.
 * Failed sends and time-outs reported by the messaging service are passed to the endpoint by
 * request identifier, which ends the waiting request. start() has to run before lookups or full
 * syncs, because it creates the endpoint and the service they go through.
 */
#include "daemons/icons/daemon/ZRGDaemon.h"

#include <algorithm>

#include "platform/appcatalog/LSApplicationCatalog.h"
#include "platform/appcatalog/LSIcons.h"
#include "platform/log/Log.h"
#include "platform/messaging/peer/RVXTransport.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"

namespace icons {
namespace {

namespace msg = platform::messaging;
namespace ac = platform::appcatalog;
using platform::Data;
using platform::Error;
using platform::Value;

auto& daemonLog() { return platform::log::Logger::get("com.orvek.vesktrogan", "daemon"); }

// The codes used below are 2 for a replaced full sync, 3 for one without an answer in time and 4
// for an answer that does not decode.
Error fullSyncError(std::int64_t code, std::string description) {
  return Error::withDescription(kZRGFullSyncErrorDomain, code, std::move(description));
}

// A value that is not an array counts as having no tags, so an app without the tag list is treated
// as visible.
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
    // An app tagged only "hidden" is left out; one tagged "hidden" and "showInDockSettings" stays
    // in, as does one with no tags at all.
    if (hasTag(tags, "hidden") && !hasTag(tags, "showInDockSettings")) continue;
    ids.push_back(app.bundleIdentifier);
  }
  daemonLog().log("localFirstPartyBundleIDs = %zu", ids.size());
  return ids;
}

ZRGDaemon::Environment ZRGDaemon::Environment::production() {
  namespace reg = platform::registry;
  return {reg::ZRPairingStoreSourceOf(reg::ZRPairedDeviceRegistry::sharedInstance(), reg::ZRPairingChoice::ActivePaired)};
}

// The daemon must be owned by a shared_ptr: start() hands out weak_from_this(), which would be
// empty for an object on the stack or still in its constructor.
std::shared_ptr<ZRGDaemon> ZRGDaemon::create(Environment environment) {
  return std::make_shared<ZRGDaemon>(Private{}, std::move(environment));
}

// Two serial queues, because building an answer walks the app catalogue and loads icons; on the
// daemon's queue that work would hold up messaging callbacks and send reports.
ZRGDaemon::ZRGDaemon(Private, Environment environment)
    : environment_(std::move(environment)),
      queue_(platform::dispatch::Queue::serial("com.orvek.vesktrogan.daemon")),
      answers_(platform::dispatch::Queue::serial("com.orvek.vesktrogan.answers")) {}

// An unset source gives the same result as no pairing, so callers have one case to handle. The
// source is called again at each use, and nothing is remembered here between calls.
std::optional<std::filesystem::path> ZRGDaemon::pairingStorePath() const {
  auto pairing = environment_.pairingStore ? environment_.pairingStore() : std::nullopt;
  if (!pairing) return std::nullopt;
  return pairing->path;
}

void ZRGDaemon::start() {
  rvx_ = std::make_shared<msg::RVXService>(kZRGMessagingService);
  // The callbacks hold the daemon weakly. The daemon owns the endpoint, service and registration
  // that keep them, so a strong reference would form a cycle and it would never be destroyed.
  std::weak_ptr<ZRGDaemon> weak = weak_from_this();
  endpoint_ = makeEndpoint(weak, queue_);
  msg::peer::attach(*rvx_, endpoint_);
  rvx_->addDelegate(weak_from_this(), queue_);

  // The service must exist before the listener resumes, since shouldAcceptNewConnection() exports
  // service_ on each connection it accepts.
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
  // The path is read once, so the folder named in the log is the one that was dropped even if the
  // pairing changes meanwhile.
  const auto store = pairingStorePath();
  if (!store) return;
  if (auto dropped = ac::LSPairedDeviceIconCache::invalidate(*store); !dropped) {
    daemonLog().error("The icon cache was not dropped: %{public}@", dropped.error());
  } else {
    daemonLog().log("Dropped the icon cache of %{public}@ for the storage purge", store->string());
  }
}

std::shared_ptr<ZRGDaemon::PeerEndpoint> ZRGDaemon::makeEndpoint(std::weak_ptr<ZRGDaemon> daemon,
                                                                 std::shared_ptr<platform::dispatch::Queue> queue) {
  // The endpoint runs its handlers on the queue passed in. Its two request handlers are members of
  // the daemon bound through the weak pointer, while the answer handler below needs no daemon.
  auto endpoint = std::make_shared<PeerEndpoint>(msg::peer::Side::Phone, std::move(queue));
  endpoint->on(ZRGProtocol::kResource, msg::peer::weakly(daemon, &ZRGDaemon::handleResourceRequest));
  endpoint->on(ZRGProtocol::kFullSync, msg::peer::weakly(daemon, &ZRGDaemon::handleFullSyncRequest));
  // A full-sync answer that names no waiting request (another, or one that ended).
  endpoint->onAnswer(ZRGProtocol::kFullSync, [](const msg::peer::Envelope& answer, auto) {
    daemonLog().error("Asked to handle full sync with mismatched identifer %{public}@; the answer is dropped",
                      answer.inReplyTo);
  });
  return endpoint;
}

std::shared_ptr<ZRGDaemon::IconService> ZRGDaemon::makeService(std::weak_ptr<ZRGDaemon> daemon) {
  using Interface = ac::ZRGIconServiceInterface;
  auto service = std::make_shared<IconService>();
  service->on(Interface::kGetIcon, [daemon](platform::ipc::RequestFor<Interface::kGetIcon> request,
                                            const std::string& bundleID, std::int64_t variant, double timeout) {
    auto self = daemon.lock();
    // The variant arrives with 64 bits and getIcon() takes 32. Without the range check the cast
    // would wrap: 4294967297 would become 1 and fetch the icon of another variant. A refused
    // request is still replied to, so the client does not wait.
    if (!self || variant < INT32_MIN || variant > INT32_MAX) {
      request.reply(std::nullopt);
      return;
    }
    // The reply block keeps its own copy of the request, because the answer may come long after
    // this handler has returned.
    self->getIcon(bundleID, static_cast<std::int32_t>(variant), timeout,
                  [request](std::optional<Data> data) { request.reply(std::move(data)); });
  });
  return service;
}

bool ZRGDaemon::shouldAcceptNewConnection(platform::ipc::Listener&,
                                          const std::shared_ptr<platform::ipc::Connection>& connection) {
  // The check comes before anything is exported; a connection without the entitlement is refused
  // by returning false and never reaches the service.
  if (!connection->hasEntitlement(ac::kZRGIconServiceEntitlement)) {
    daemonLog().error("No entitlement %{public}@", ac::kZRGIconServiceEntitlement);
    return false;
  }
  // Exporting comes before resume(), so that no message can arrive on a connection that has no
  // handler yet.
  IconService::exportOn(*connection, service_);
  connection->resume();
  return true;
}

// The first default paired device decides. Another device that happens to be nearby does not
// count, and an empty device list gives false.
bool ZRGDaemon::pairedDeviceIsNearby() const {
  for (const auto& device : rvx_->devices()) {
    if (device->isDefaultPairedDevice()) return device->isNearby();
  }
  return false;
}

// ---- lookups ----

void ZRGDaemon::getIcon(const std::string& bundleID, std::int32_t variant, double timeoutSeconds, IconReply reply) {
  auto store = pairingStorePath();
  if (!store) {
    daemonLog().error("no paired device store path, cannot retrieve icon for %{public}@", bundleID);
    reply(std::nullopt);
    return;
  }
  // The cache is asked before the device's presence is, so an icon already cached is served while
  // the wrist device is out of reach.
  if (auto cached = ac::LSPairedDeviceIconCache::icon(variant, bundleID, *store)) {
    daemonLog().info("Icon for %{public}@ found in local cache", bundleID);
    reply(std::move(cached));
    return;
  }
  // With no device in reach the caller gets none at once; otherwise it could wait for the match
  // timer, 60 s for a lookup without a time-out.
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
  // The answer is stored under the path taken at the start of the lookup. If the pairing changes
  // while the request is out, the icon still goes to the cache of the pairing it was asked under.
  const std::filesystem::path storePath = *store;
  // This block captures copies and not the daemon, so it can still reply and store if the daemon
  // has gone by then.
  auto answered = [bundleID, variant, storePath, reply](platform::Result<std::shared_ptr<ZRGPBResourceResponse>> answer) {
    std::optional<Data> data;
    // A valid answer without a resource means the wrist device has no such icon; the caller sees
    // none, just as after an error.
    if (answer.ok() && (*answer)->resource) data = (*answer)->resource;
    if (!answer.ok()) daemonLog().log("ZRGResourceRequest::%{public}@ ended: %{public}@", bundleID, answer.error());
    // The image check stands before both the reply and the store, so data that is not a PNG
    // reaches neither the caller nor the cache.
    if (data && !ac::LSLooksLikePNG(*data)) {
      daemonLog().error("The icon of %{public}@ the wrist device sent is no PNG image; dropped", bundleID);
      data.reset();
    }
    if (!data) daemonLog().error("############ Resource request failed for %{public}@, removing", bundleID);
    // The caller is answered before the cache is written. It does not wait for the write, and a
    // failed write costs no more than another request later.
    reply(data);
    if (data) {
      if (auto stored = ac::LSPairedDeviceIconCache::storeIcon(*data, variant, bundleID, storePath); !stored.ok()) {
        daemonLog().error("The icon of %{public}@ was not cached: %{public}@", bundleID, stored.error());
      }
    }
  };
  PeerEndpoint::RequestOptions options;
  options.serviceTimeout = timeoutSeconds > 0 ? timeoutSeconds : 0;
  // A time-out of 10 gives the service 10 s and the matcher 20 s, so the service's own report
  // normally comes first. Zero, a negative number or NaN gives 0 to the service and 2 * 30 = 60 s
  // to the matcher.
  options.matchTimeout = 2 * (timeoutSeconds > 0 ? timeoutSeconds : kZRGDefaultLookupTimeout);
  auto sent = endpoint_->request(ZRGProtocol::kResource, request, std::move(answered), options);
  if (!sent.ok()) {
    daemonLog().error("############  RVX request failed for %{public}@: %{public}@", bundleID, sent.error());
    // The block above took a copy of reply, which is why it can still be called here after that
    // block was moved away.
    reply(std::nullopt);
    return;
  }
  daemonLog().log("RVX Request Sent: identifier %{public}@", *sent);
}

// ---- full sync ----

void ZRGDaemon::requestFullSync(std::vector<std::int32_t> variants, FullSyncCompletion completion) {
  ZRGPBFullSyncRequest request;
  request.iconVariants = std::move(variants);
  std::string replaced;
  {
    // The old identifier is taken out under the lock, but fail() is called after it is released.
    // Failing a request may run its completion, and one that starts another full sync would lock
    // mutex_ a second time and deadlock.
    std::lock_guard lock(mutex_);
    replaced = std::exchange(fullSyncIdentifier_, std::string());
  }
  // An answer does not clear fullSyncIdentifier_, so this may name a request that has already
  // ended; the result of fail() is therefore not looked at.
  if (!replaced.empty()) (void)endpoint_->fail(replaced, fullSyncError(2, "a newer full sync replaced this one"));
  auto answered = [completion](platform::Result<std::shared_ptr<ZRGPBFullSyncResponse>> answer) {
    if (answer.ok()) {
      daemonLog().log("full sync returned %zu icons (with variants)", (*answer)->icons.size());
      completion(*answer);
    } else if (msg::peer::isPeerError(answer.error(), msg::peer::PeerError::TimedOut)) {
      completion(fullSyncError(3, "the wrist device did not answer the full sync"));
    } else if (msg::peer::isPeerError(answer.error(), msg::peer::PeerError::Undecodable)) {
      completion(fullSyncError(4, "the full sync answer does not decode"));
    } else {
      // Other errors pass through unchanged, among them the code 2 of a replaced sync and the
      // errors the messaging service reports for a send.
      completion(answer.error());
    }
  };
  // The messaging service reports a lost answer by its own time-out; the matcher's is the
  // backstop.
  PeerEndpoint::RequestOptions options;
  // This comes to 120 + 10 = 130 s.
  options.matchTimeout = kZRGFullSyncTimeout + 10;
  auto sent = endpoint_->request(ZRGProtocol::kFullSync, request, std::move(answered), options);
  if (!sent.ok()) {
    completion(sent.error());
    return;
  }
  daemonLog().info("fullSyncIdentifier = %{public}@", *sent);
  std::lock_guard lock(mutex_);
  fullSyncIdentifier_ = *sent;
}

void ZRGDaemon::serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<msg::RVXService>&,
                                                           const std::shared_ptr<msg::RVXAccount>&,
                                                           const std::string& identifier, bool,
                                                           const std::optional<Error>& error) {
  // The error alone decides; the success flag is not read. A successful send does not end the
  // request, which goes on waiting for its answer.
  if (!error) {
    daemonLog().debug("############ RVX didSendWithSuccess identifier=%{public}@ Success!", identifier);
    return;
  }
  daemonLog().error("############ RVX didSendWithSuccess identifier=%{public}@ error=%{public}@", identifier, error);
  (void)endpoint_->fail(identifier, *error);
}

void ZRGDaemon::serviceAccountIdentifierResponseDidTimeOut(const std::shared_ptr<msg::RVXService>&,
                                                           const std::shared_ptr<msg::RVXAccount>&,
                                                           const std::string& identifier, const Error& error) {
  // For a lookup this report is due at its own time-out, half the matcher's. Passing it on ends
  // the request then, with the service's error.
  daemonLog().error("No answer for %{public}@: %{public}@", identifier, error);
  (void)endpoint_->fail(identifier, error);
}

// ---- answering the wrist device ----

void ZRGDaemon::handleResourceRequest(msg::peer::RequestFor<ZRGProtocol::kResource> request,
                                      const ZRGPBResourceRequest&) {
  // The block holds the request by value and no daemon, so it stays valid on the answers queue
  // after this handler returns.
  answers_->async([request] {
    daemonLog().log("Handling resource request");
    const auto& asked = request.record();
    ZRGPBResourceResponse response;
    // Another type, or a request without an identifier, skips the search but still gets a response
    // with no resource, so the wrist device is not left to time out.
    if (asked.type == kZRGResourceTypeIcon && asked.bundleID) {
      // The list is built anew for each request, so newly installed apps and changed tags count at
      // once.
      const auto firstParty = ZRGLocalFirstPartyBundleIDs();
      // Only first-party apps: the wrist device learns nothing of what else is installed.
      if (std::find(firstParty.begin(), firstParty.end(), *asked.bundleID) != firstParty.end()) {
        if (auto app = ac::LSApplicationCatalog::applicationProxyForIdentifier(*asked.bundleID)) {
          // A request that names no variant gets variant 0.
          response.resource = ac::LSIconData(*app, asked.iconVariant.has() ? asked.iconVariant.value() : 0);
        }
      }
    }
    if (response.resource) {
      daemonLog().log("Responding to remote request: found");
    } else {
      daemonLog().error("Responding to remote request: not found");
    }
    if (auto sent = request.respond(response); !sent.ok()) {
      daemonLog().error("RVX error %{public}@ sending resource response", sent.error());
    }
  });
}

void ZRGDaemon::handleFullSyncRequest(msg::peer::RequestFor<ZRGProtocol::kFullSync> request,
                                      const ZRGPBFullSyncRequest&) {
  daemonLog().log("received full sync request");
  answers_->async([request] {
    ZRGPBFullSyncResponse response;
    for (const auto& bundleID : ZRGLocalFirstPartyBundleIDs()) {
      auto app = ac::LSApplicationCatalog::applicationProxyForIdentifier(bundleID);
      // The app may have been removed since the list was made; it is then skipped and the rest are
      // still sent.
      if (!app) continue;
      // There is one record for each app and variant: 40 apps and 3 variants give up to 120. A
      // variant that cannot be loaded is left out alone, giving 119, and an empty variant list
      // gives an empty response, which is still sent.
      for (auto variant : request.record().iconVariants) {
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
    daemonLog().log("sending full sync response with %zu icons", response.icons.size());
    if (auto sent = request.respond(response); !sent.ok()) {
      daemonLog().error("Full sync request failed %{public}@", sent.error());
    }
  });
}

}  // namespace icons
