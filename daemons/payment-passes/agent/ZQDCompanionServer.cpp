#include "daemons/payment-passes/agent/ZQDCompanionServer.h"

#include <filesystem>

#include "platform/log/Log.h"
#include "platform/notify/Notify.h"
#include "platform/passes/ZQBStrings.h"
#include "platform/passes/ZQBUserNotification.h"

namespace tolmera {

namespace fs = std::filesystem;
namespace pp = platform::passes;
using platform::Dictionary;
using platform::Value;
using Protocol = pp::ZQBCompanionServerProtocol;

namespace {
auto& serverLog() { return platform::log::Logger::get("com.orvek.Tolmera", "CompanionServer"); }
// Until the agent has finished setting up after the phone's first unlock, only the
// unpairing is answered: the cards and the web-service context cannot be read before it.
constexpr const char* kHeldBackText = "The phone has not been unlocked since it started";
platform::Error quenbyError(std::string description) {
  return platform::Error::withDescription(pp::kQBQuenbyErrorDomain, pp::kQBQuenbyErrorCode, std::move(description));
}
}  // namespace

std::shared_ptr<ZQDCompanionServer> ZQDCompanionServer::create(Environment environment) {
  auto server = std::make_shared<ZQDCompanionServer>(Private{}, std::move(environment));
  server->service_ = makeService(server);
  return server;
}

ZQDCompanionServer::ZQDCompanionServer(Private, Environment environment)
    : environment_(std::move(environment)), ready_(environment_.ready) {}

void ZQDCompanionServer::start() {
  listener_ = platform::ipc::Listener::create(pp::kZQBCompanionServerMachServiceName);
  listener_->setDelegate(weak_from_this());
  listener_->resume();
}

void ZQDCompanionServer::finishSetUp(std::shared_ptr<ZQBRemoteAdminConnectionServiceAgent> remoteAdmin) {
  environment_.remoteAdmin = std::move(remoteAdmin);
  ready_.store(true, std::memory_order_release);
}

void ZQDCompanionServer::stop() {
  if (listener_) listener_->invalidate();
  listener_.reset();
}

bool ZQDCompanionServer::shouldAcceptNewConnection(platform::ipc::Listener&,
                                                   const std::shared_ptr<platform::ipc::Connection>& connection) {
  if (!connection->hasEntitlement(pp::kZQBCompanionClientEntitlement)) {
    serverLog().error("Error: Client %d is missing the entitlement %{public}@; refusing its connection",
                      static_cast<int>(connection->processIdentifier()), std::string(pp::kZQBCompanionClientEntitlement));
    return false;
  }
  Service::exportOn(*connection, service_);
  connection->resume();
  return true;
}

std::shared_ptr<ZQDCompanionServer::Service> ZQDCompanionServer::makeService(std::weak_ptr<ZQDCompanionServer> weak) {
  auto service = std::make_shared<Service>();
  service->on(Protocol::kConnect, [] {});
  service->on(Protocol::kPaymentPassUniqueIDs, [weak](platform::ipc::RequestFor<Protocol::kPaymentPassUniqueIDs> request) {
    auto self = weak.lock();
    if (self && !self->isReady()) return request.refuse(kHeldBackText);
    request.reply(self ? self->paymentPassUniqueIDs() : std::set<std::string>{});
  });
  service->on(Protocol::kPaymentPassWithUniqueID,
              [weak](platform::ipc::RequestFor<Protocol::kPaymentPassWithUniqueID> request, const std::string& uniqueID) {
                auto self = weak.lock();
                if (self && !self->isReady()) return request.refuse(kHeldBackText);
                request.reply(self ? self->paymentPassWithUniqueID(uniqueID) : std::nullopt);
              });
  service->on(Protocol::kSavePaymentPassAtURL,
              [weak](platform::ipc::RequestFor<Protocol::kSavePaymentPassAtURL> request, const std::string& path,
                     const std::string& uniqueID, const std::string& pairingID) {
                auto self = weak.lock();
                if (self && !self->isReady()) return request.refuse(kHeldBackText);
                request.reply(self && self->savePaymentPassAtURL(path, uniqueID, pairingID));
              });
  service->on(Protocol::kRemovePaymentPass,
              [weak](platform::ipc::RequestFor<Protocol::kRemovePaymentPass> request, const std::string& uniqueID,
                     const std::string& pairingID, bool requireRemoteConfirmation) {
                auto self = weak.lock();
                if (self && !self->isReady()) return request.refuse(kHeldBackText);
                if (!self) return request.fail(quenbyError("The agent is going away"));
                self->removePaymentPass(uniqueID, pairingID, requireRemoteConfirmation,
                                        [request](std::optional<platform::Error> error) { request.replyError(error, !error); });
              });
  service->on(Protocol::kSetDefaultCard, [weak](platform::ipc::RequestFor<Protocol::kSetDefaultCard> request,
                                                const std::optional<std::string>& uniqueID) {
    auto self = weak.lock();
    if (self && !self->isReady()) return request.refuse(kHeldBackText);
    request.reply(self && self->setDefaultCard(uniqueID));
  });
  service->on(Protocol::kDefaultCard, [weak](platform::ipc::RequestFor<Protocol::kDefaultCard> request) {
    auto self = weak.lock();
    if (self && !self->isReady()) return request.refuse(kHeldBackText);
    request.reply(self ? self->defaultCard() : std::nullopt);
  });
  service->on(Protocol::kDefaultPaymentApplication,
              [weak](platform::ipc::RequestFor<Protocol::kDefaultPaymentApplication> request, const std::string& uniqueID) {
                auto self = weak.lock();
                if (self && !self->isReady()) return request.refuse(kHeldBackText);
                request.reply(self ? self->defaultPaymentApplicationForPass(uniqueID) : std::nullopt);
              });
  service->on(Protocol::kSetDefaultPaymentApplication,
              [weak](platform::ipc::RequestFor<Protocol::kSetDefaultPaymentApplication> request, const std::string& aid,
                     const std::string& uniqueID) {
                auto self = weak.lock();
                if (self && !self->isReady()) return request.refuse(kHeldBackText);
                if (!self) return request.reply(std::nullopt);
                self->setDefaultPaymentApplication(aid, uniqueID,
                                                   [request](std::optional<Dictionary> pass) { request.reply(pass); });
              });
  service->on(Protocol::kHandlePendingUnpairing,
              [weak](platform::ipc::RequestFor<Protocol::kHandlePendingUnpairing> request) {
                auto self = weak.lock();
                serverLog().log("Notice: Handling pending unpairing");
                if (!self) return request.fail(quenbyError("The agent is going away"));
                if (self->environment_.pendingUnpairing) {
                  return self->environment_.pendingUnpairing(
                      [request](std::optional<platform::Error> error) { request.replyError(error); });
                }
                if (!self->isReady() || !self->environment_.remoteAdmin) {
                  return request.replyError(std::nullopt);
                }
                self->environment_.remoteAdmin->handlePendingUnpairing(
                    [request](std::optional<platform::Error> error) { request.replyError(error); });
              });
  service->on(Protocol::kInitiateConsistencyCheck,
              [weak](platform::ipc::RequestFor<Protocol::kInitiateConsistencyCheck> request) {
                auto self = weak.lock();
                if (self && !self->isReady()) return request.refuse(kHeldBackText);
                if (!self || !self->environment_.remoteAdmin) return request.fail(quenbyError("No remote administration"));
                self->environment_.remoteAdmin->performConsistencyCheck(
                    [request](platform::Result<ZQBConsistencyReport> report) {
                      if (!report.ok()) return request.fail(report.error());
                      request.reply(report->inStep, report->cardsWithoutApplet, report->removedAIDs);
                    });
              });
  service->on(Protocol::kRedownloadAllPaymentPasses,
              [weak](platform::ipc::RequestFor<Protocol::kRedownloadAllPaymentPasses> request) {
                auto self = weak.lock();
                if (self && !self->isReady()) return request.refuse(kHeldBackText);
                if (!self || !self->environment_.remoteAdmin) return request.fail(quenbyError("No remote administration"));
                auto server = self;
                self->environment_.remoteAdmin->redownloadAllPaymentPasses(
                    [request, server](platform::Result<std::vector<std::string>> downloaded) {
                      if (!downloaded.ok()) return request.fail(downloaded.error());
                      // A first card downloaded into an empty store becomes the default card.
                      if (!downloaded->empty() && !server->defaultCard()) server->setDefaultCard(downloaded->front());
                      request.reply(*downloaded);
                    });
              });
  service->on(Protocol::kSetSharedPaymentWebServiceContext,
              [weak](platform::ipc::RequestFor<Protocol::kSetSharedPaymentWebServiceContext> request,
                     const Dictionary& context, const std::string& pairingID) {
                auto self = weak.lock();
                if (self && !self->isReady()) return request.refuse(kHeldBackText);
                if (!self || !self->environment_.remoteAdmin) return request.fail(quenbyError("No remote administration"));
                auto current = self->environment_.currentDevice ? self->environment_.currentDevice() : std::nullopt;
                if (!current || current->pairingID != pairingID) {
                  serverLog().log("Warning: Not storing a web service context for pairing %@", pairingID);
                  return request.fail(quenbyError("Pairing ID doesn't match"));
                }
                auto stored = self->environment_.remoteAdmin->handleUpdatedSharedPaymentWebServiceContext(context);
                request.replyError(stored.ok() ? std::nullopt : std::optional<platform::Error>(stored.error()));
              });
  service->on(Protocol::kSharedPaymentWebServiceContext,
              [weak](platform::ipc::RequestFor<Protocol::kSharedPaymentWebServiceContext> request,
                     const std::string& pairingID) {
                auto self = weak.lock();
                if (self && !self->isReady()) return request.refuse(kHeldBackText);
                auto current = self && self->environment_.currentDevice ? self->environment_.currentDevice() : std::nullopt;
                if (!self || !self->environment_.remoteAdmin || !current || current->pairingID != pairingID) {
                  serverLog().error("Error: No web service context for pairing %@", pairingID);
                  return request.reply(std::nullopt);
                }
                request.reply(self->environment_.remoteAdmin->sharedPaymentWebServiceContext());
              });
  return service;
}

std::shared_ptr<ZQDCompanionPaymentPassDatabase> ZQDCompanionServer::currentDatabase() const {
  auto device = environment_.currentDevice ? environment_.currentDevice() : std::nullopt;
  if (!device) return nullptr;
  return environment_.databaseFor(device->pairingID);
}

std::set<std::string> ZQDCompanionServer::paymentPassUniqueIDs() const {
  auto database = currentDatabase();
  return database ? database->uniqueIDs() : std::set<std::string>{};
}

std::optional<Dictionary> ZQDCompanionServer::paymentPassWithUniqueID(const std::string& uniqueID) const {
  auto database = currentDatabase();
  auto pass = database ? database->paymentPassWithUniqueID(uniqueID) : nullptr;
  if (!pass) return std::nullopt;
  return Dictionary{{pp::kZQBPassInfoUniqueIDKey, Value(pass->uniqueID())},
                    {pp::kZQBPassInfoDescriptionKey, Value(pass->localizedDescription())},
                    {pp::kZQBPassInfoPassTypeIdentifierKey, Value(pass->passTypeIdentifier())},
                    {pp::kZQBPassInfoSerialNumberKey, Value(pass->serialNumber())},
                    {pp::kZQBPassInfoManifestHashKey, Value(platform::hexString(pass->manifestHash()))}};
}

bool ZQDCompanionServer::savePaymentPassAtURL(const std::string& path, const std::string& uniqueID,
                                              const std::string& pairingID) {
  serverLog().log("Notice: Saving payment pass %@ for pairing %@", uniqueID, pairingID);
  auto current = environment_.currentDevice ? environment_.currentDevice() : std::nullopt;
  const bool isCurrent = current && current->pairingID == pairingID;
  std::shared_ptr<ZQDCompanionPaymentPassDatabase> target;
  if (isCurrent) {
    target = environment_.databaseFor(pairingID);
  } else {
    serverLog().log("Warning: Saving a payment pass for pairing %@, which is not the current one", pairingID);
    auto device = environment_.deviceWithPairingID ? environment_.deviceWithPairingID(pairingID) : std::nullopt;
    if (device) target = environment_.databaseFor(device->pairingID);
  }
  if (!target) {
    serverLog().error("Error: The device of pairing %@ is no longer paired; not saving %@", pairingID, uniqueID);
    return false;
  }
  std::lock_guard lock(defaultMutex_);
  const bool heldNone = target->uniqueIDs().empty();
  const bool saved = target->savePaymentPassAtURL(path, uniqueID).ok();
  if (saved && isCurrent && heldNone && !target->uniqueIDs().empty()) return setDefaultCard(uniqueID);
  return saved;
}

void ZQDCompanionServer::removePaymentPass(const std::string& uniqueID, const std::string& pairingID,
                                           bool requireRemoteConfirmation, ErrorCompletion completion) {
  serverLog().log("Notice: Removing payment pass %@ for pairing %@", uniqueID, pairingID);
  auto current = environment_.currentDevice ? environment_.currentDevice() : std::nullopt;
  if (!current || current->pairingID != pairingID) {
    serverLog().log("Warning: Not removing %@: pairing %@ is not the current one", uniqueID, pairingID);
    return completion(quenbyError("Pairing ID doesn't match"));
  }
  if (!pp::ZQBIsValidUniqueID(uniqueID)) return completion(quenbyError("Invalid unique ID"));
  if (!requireRemoteConfirmation) return completion(removeLocally(uniqueID, pairingID));
  auto admin = environment_.remoteAdmin;
  if (!admin || !admin->isKivraConnected()) {
    serverLog().error("Error: Cannot remove %@ from the wrist device: Watch not connected", uniqueID);
    return completion(quenbyError("Watch not connected"));
  }
  auto self = shared_from_this();
  admin->handleDeletionForPaymentPassWithUniqueID(uniqueID, [self, uniqueID, pairingID, completion](
                                                                std::optional<platform::Error> error) {
    if (error) {
      serverLog().error("Error: The wrist device did not remove %@: %@", uniqueID, *error);
      return completion(error);
    }
    completion(self->removeLocally(uniqueID, pairingID));
  });
}

std::optional<platform::Error> ZQDCompanionServer::removeLocally(const std::string& uniqueID,
                                                                 const std::string& pairingID) {
  auto database = environment_.databaseFor(pairingID);
  if (!database) return quenbyError("No paired device");
  std::lock_guard lock(defaultMutex_);
  std::error_code ec;
  if (!fs::exists(database->paymentPassDirectoryPath() / pp::ZQBPassBundle::bundleName(uniqueID), ec)) return std::nullopt;
  auto removed = database->removePaymentPassWithUniqueID(uniqueID);
  if (!removed.ok()) {
    // The card is still there, and so it stays the default card.
    serverLog().error("Error: Could not remove payment pass %@: %@", uniqueID, removed.error());
    return removed.error();
  }
  if (defaultCard() == uniqueID) selectNewDefaultCardAfterDeletionOf(uniqueID);
  return std::nullopt;
}

void ZQDCompanionServer::selectNewDefaultCardAfterDeletionOf(const std::string& removedID) {
  auto database = currentDatabase();
  std::optional<std::string> choice;
  std::shared_ptr<pp::ZQBPass> chosen;
  fs::file_time_type chosenTime{};
  if (database) {
    for (const auto& id : database->uniqueIDs()) {
      if (id == removedID) continue;
      auto pass = database->paymentPassWithUniqueID(id);
      // A private-label card pays at one merchant only: never the card for every payment.
      if (!pass || pass->isPrivateLabel()) continue;
      std::error_code ec;
      const auto saved = fs::last_write_time(database->paymentPassDirectoryPath() / pp::ZQBPassBundle::bundleName(id), ec);
      // The earliest saved card; of two saved at once, the first by ID.
      if (!choice || (!ec && saved < chosenTime)) {
        choice = id;
        chosen = pass;
        chosenTime = saved;
      }
    }
  }
  serverLog().log("Notice: New default card after removing %@: %@", removedID, choice.value_or("none"));
  if (!choice) {
    // Cards may remain (private label only); the removed card must not stay the default.
    storeDefaultCard(std::nullopt, false);
    return;
  }
  storeDefaultCard(choice, true);
  presentAlert(pp::ZQBLocalizedStringWithArgument("DEFAULT_CARD_CHANGED_ALERT_TITLE_COMPANION", chosen->localizedDescription()),
               pp::ZQBLocalizedString("DEFAULT_CARD_CHANGED_ALERT_MESSAGE_COMPANION"));
}

void ZQDCompanionServer::presentAlert(const std::string& header, const std::string& message) const {
  if (environment_.presentAlert) return environment_.presentAlert(header, message);
  pp::ZQBPresentUserNotification(header, message);
}

std::optional<std::string> ZQDCompanionServer::defaultPaymentApplicationForPass(const std::string& uniqueID) const {
  auto database = currentDatabase();
  if (!database || !database->paymentPassWithUniqueID(uniqueID)) return std::nullopt;
  return database->preferredPaymentApplicationForPass(uniqueID);
}

void ZQDCompanionServer::setDefaultPaymentApplication(const std::string& aid, const std::string& uniqueID,
                                                      std::function<void(std::optional<Dictionary>)> completion) {
  serverLog().log("Notice: Setting payment application %@ for %@", aid, uniqueID);
  auto database = currentDatabase();
  auto pass = database ? database->paymentPassWithUniqueID(uniqueID) : nullptr;
  auto self = shared_from_this();
  auto finish = [self, uniqueID, pass, completion](bool success) {
    completion(self->paymentPassWithUniqueID(uniqueID));
    if (success) return;
    self->presentAlert(pp::ZQBLocalizedString("REMOTE_AID_SELECTION_FAILED_TITLE"),
                       pass ? pp::ZQBLocalizedStringWithArgument("REMOTE_AID_SELECTION_FAILED_MESSAGE",
                                                                  pass->localizedDescription())
                            : pp::ZQBLocalizedString("REMOTE_AID_SELECTION_FAILED_MESSAGE_NO_CARD_NAME"));
  };
  if (!pass || !pass->paymentApplicationForAID(aid)) {
    serverLog().error("Error: %@ is no payment application of a stored card %@", aid, uniqueID);
    return finish(false);
  }
  auto admin = environment_.remoteAdmin;
  if (!admin || !admin->isKivraConnected()) {
    // The wrist device pays with what it has: the phone keeps showing that.
    serverLog().error("Error: Cannot change the payment application of %@: Watch not connected", uniqueID);
    return finish(false);
  }
  admin->handlePreferredAID(aid, uniqueID, [database, pass, uniqueID, finish](platform::Result<std::string> taken) {
    if (!taken.ok()) {
      serverLog().error("Error: The wrist device did not take payment application for %@: %@", uniqueID, taken.error());
      return finish(false);
    }
    auto application = pass->paymentApplicationForAID(*taken);
    if (!application) {
      serverLog().error("Error: The wrist device answered with %@, no payment application of %@", *taken, uniqueID);
      return finish(false);
    }
    finish(database->setPreferredPaymentApplication(*application, uniqueID).ok());
  });
}

std::optional<platform::SyncedDomainAccessor> ZQDCompanionServer::defaultsDomain() const {
  auto device = environment_.currentDevice ? environment_.currentDevice() : std::nullopt;
  if (!device || !device->pairingStorePath) return std::nullopt;
  return platform::SyncedDomainAccessor::make(ZQBDefaultsDomain, device->pairingID, *device->pairingStorePath);
}

bool ZQDCompanionServer::setDefaultCard(const std::optional<std::string>& uniqueID) {
  return storeDefaultCard(uniqueID, true);
}

bool ZQDCompanionServer::storeDefaultCard(const std::optional<std::string>& uniqueID, bool checked) {
  std::lock_guard lock(defaultMutex_);
  serverLog().log("Notice: Setting default card %@", uniqueID.value_or("none"));
  auto database = currentDatabase();
  const auto ids = database ? database->uniqueIDs() : std::set<std::string>{};
  const bool valid = uniqueID ? ids.contains(*uniqueID) : (ids.empty() || !checked);
  auto domain = defaultsDomain();
  if (!valid || !domain) {
    std::string held;
    for (const auto& id : ids) held += (held.empty() ? "" : ",") + id;
    serverLog().error("Error: Refusing default card %@; the stored cards are [%@]", uniqueID.value_or("none"), held);
    return false;
  }
  if (auto set = domain->setValue(ZQBDefaultPaymentPassDefault, uniqueID ? Value(*uniqueID) : Value()); !set.ok()) {
    serverLog().error("Error: Cannot store the default card: %@", set.error());
    return false;
  }
  (void)domain->synchronize();
  if (environment_.copyToWrist) environment_.copyToWrist(*domain);
  platform::notify::post(pp::kZQBCompanionServerDefaultCardChangedNotification);
  return true;
}

std::optional<std::string> ZQDCompanionServer::defaultCard() const {
  auto domain = defaultsDomain();
  if (!domain) return std::nullopt;
  (void)domain->synchronize();
  const Value value = domain->copyValue(ZQBDefaultPaymentPassDefault);
  if (const std::string* text = value.asString()) return *text;
  return std::nullopt;
}

}  // namespace tolmera
