#include "daemons/relays/update-relay/daemon/SUBUpdateRelay.h"

#include <cstdlib>
#include <type_traits>

#include "platform/base/UserDefaults.h"
#include "platform/launch/Transaction.h"
#include "platform/log/Log.h"
#include "platform/softwareupdate/SUAssetCatalogue.h"

namespace updaterelay {

namespace su = platform::softwareupdate;
using platform::Dictionary;
using platform::Error;
using platform::Value;

namespace {

auto& updateRelayLog() { return platform::log::Logger::get("com.orvek.kelva", "Logging"); }

bool defaultsBool(const char* key, bool* present) {
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kSUBDefaultsDomain);
  return defaults.getAppBooleanValue(key, kSUBDefaultsDomain, present);
}

}  // namespace

void SUBCleanUpAssetDefaults() {
  if (!SUBOverrideGateIsOpen()) return;
  auto& defaults = platform::UserDefaults::shared();
  (void)defaults.synchronize(kSUBDefaultsDomain);
  if (defaults.getAppIntegerValue(kSUBDefaultsCleanupVersionKey, kSUBDefaultsDomain) > 1) return;
  updateRelayLog().log("Resetting asset URLs to default values");
  const char* types[] = {su::kSUSoftwareUpdateAssetType, su::kSUUpdateBrainAssetType, su::kSUDocumentationAssetType};
  for (const char* type : types) (void)su::SUAssetCatalogue::setAssetServerURL(type, std::nullopt);
  for (const char* type : types) (void)su::SUAssetCatalogue::setDefaultAssetServerURL(type, std::nullopt);
  (void)defaults.setAppValue(kSUBDefaultsCleanupVersionKey, Value(static_cast<std::int64_t>(2)), kSUBDefaultsDomain);
  (void)defaults.synchronize(kSUBDefaultsDomain);
}

std::shared_ptr<SUBUpdateRelay> SUBUpdateRelay::create(Environment options) {
  return std::make_shared<SUBUpdateRelay>(Private{}, std::move(options));
}

SUBUpdateRelay::SUBUpdateRelay(Private, Environment options)
    : options_(std::move(options)), notifications_(options_.presentAlert, options_.openURL) {}

bool SUBUpdateRelay::start() {
  SUBCleanUpAssetDefaults();
  endpoint_ = SUBMessageEndpoint::create(
      options_.service, makeEndpoint(weak_from_this(), platform::dispatch::Queue::serial("com.orvek.kelva.replies")));
  monitor_ = std::make_shared<SUBInstallationMonitor>(options_.activeDevice);
  serializer_ = std::make_shared<SUBTaskSerializer>("com.orvek.kelva.MessageSerializer.Incoming");
  std::weak_ptr<SUBUpdateRelay> weak = weak_from_this();
  server_ = SUBVazudaServer::create(endpoint_, serializer_, monitor_,
                                    [weak](const Dictionary& message, std::function<void(Dictionary)> continuation) {
                                      if (auto self = weak.lock()) {
                                        self->attachDocumentation(message, std::move(continuation));
                                      } else {
                                        continuation(message);
                                      }
                                    });
  fetcher_ = std::make_shared<SUBDocumentationFetcher>(options_.activeDevice);
  endpoint_->resume();
  updateRelayLog().log("resumed message endpoint");
  if (!options_.listen) return true;
  listener_ = platform::ipc::Listener::create(su::kSUBKelvaServiceName);
  listener_->setDelegate(server_);
  if (auto owned = listener_->resumeOwningName(); !owned.ok()) {
    updateRelayLog().error("Failed to create mach service listener connection");
    return false;
  }
  updateRelayLog().log("activated mach service listener");
  return true;
}

void SUBUpdateRelay::fetchDocumentation(
    const std::shared_ptr<SUBDescriptor>& descriptor,
    std::function<void(std::shared_ptr<SUBDocumentation>, std::optional<Error>)> done) {
  auto transaction = platform::launch::createTransaction("FetchingDocumentation");
  fetcher_->fetchDocumentationForDescriptor(
      descriptor, false, false, std::nullopt,
      [descriptor, done, transaction](const std::shared_ptr<SUBDocumentation>& documentation,
                                      const std::optional<Error>& error) {
        if (error) {
          updateRelayLog().error("failed to retrieve documentation for update (%@) with error: (%@)",
                           descriptor ? descriptor->description() : std::string("(null)"), *error);
        }
        done(documentation, error);
      });
}

void SUBUpdateRelay::attachDocumentation(const Dictionary& message, std::function<void(Dictionary)> continuation) {
  if (message.contains("DocumentationAssetServerURL")) {
    updateRelayLog().log("Not using the asset server the wrist device named");
  }
  const platform::Data* incoming = message.get("Descriptor").asData();
  if (incoming) {
    if (auto attached = attachedFor(*incoming)) {
      Dictionary copy = message;
      copy.set("Descriptor", std::move(*attached));
      continuation(std::move(copy));
      return;
    }
  }
  if (auto descriptor = SUBUnarchiveObjectForKey<SUBDescriptor>(message, "Descriptor");
      descriptor && !descriptor->documentation) {
    std::weak_ptr<SUBUpdateRelay> weak = weak_from_this();
    const platform::Data as = incoming ? *incoming : platform::Data{};
    fetchDocumentation(descriptor, [weak, as, message, descriptor, continuation](
                                       std::shared_ptr<SUBDocumentation> documentation, std::optional<Error> error) {
      Dictionary copy = message;
      if (documentation && !error) {
        descriptor->documentation = documentation;
        Value archived = SUBArchiveObject(descriptor);
        if (auto self = weak.lock(); self && !archived.isNull()) self->rememberAttached(as, archived);
        copy.set("Descriptor", std::move(archived));
      } else {
        copy.set("Error", SUBArchiveError(error));
      }
      continuation(std::move(copy));
    });
    return;
  }
  if (auto download = SUBUnarchiveObjectForKey<SUBDownload>(message, "Download");
      download && download->descriptor && !download->descriptor->documentation) {
    fetchDocumentation(download->descriptor,
                       [message, download, continuation](std::shared_ptr<SUBDocumentation> documentation,
                                                         std::optional<Error> error) {
                         Dictionary copy = message;
                         if (documentation && !error) {
                           download->descriptor->documentation = documentation;
                           copy.set("Download", SUBArchiveObject(download));
                         } else {
                           copy.set("Error", SUBArchiveError(error));
                         }
                         continuation(std::move(copy));
                       });
    return;
  }
  continuation(message);
}

void SUBUpdateRelay::rememberAttached(const platform::Data& incoming, Value attached) {
  std::lock_guard lock(attachedMutex_);
  lastIncomingDescriptor_ = incoming;
  lastAttachedDescriptor_ = std::move(attached);
}

std::optional<Value> SUBUpdateRelay::attachedFor(const platform::Data& incoming) {
  std::lock_guard lock(attachedMutex_);
  if (!lastIncomingDescriptor_ || *lastIncomingDescriptor_ != incoming) return std::nullopt;
  return lastAttachedDescriptor_;
}

void SUBUpdateRelay::forgetAttached() {
  std::lock_guard lock(attachedMutex_);
  lastIncomingDescriptor_.reset();
  lastAttachedDescriptor_ = Value();
}

void SUBUpdateRelay::relayStatus(const Dictionary& message, std::function<void(Dictionary)> before) {
  auto self = shared_from_this();
  serializer_->enqueueAsynchronousTask([&](std::function<void()> done) {
    attachDocumentation(message, [self, before, done](Dictionary attached) {
      if (before) before(attached);
      self->server_->forwardRVXMessage(attached);
      done();
    });
  });
}

namespace {

using P = SUBPeerProtocol;
using Handler = void (SUBUpdateRelay::*)(const Dictionary&, const SUBIncomingInfo&);

// A handler of M on the relay, while it lives: the message's dictionary and who sent it.
template <const auto& M>
void bindOn(SUBPeerEndpoint& end, const std::weak_ptr<SUBUpdateRelay>& weak, Handler handler) {
  end.on(M, [weak, handler](peer::RequestFor<M> request, const SUBMessageRecord& record) {
    auto self = weak.lock();
    if (!self || !self->endpoint()) return;
    ((*self).*handler)(record.values, self->endpoint()->infoOf(request.envelope()));
  });
}

// A request the device waits on whose bytes are no message is told so, as any request that
// cannot be handled.
template <const auto& M>
void refuseUnreadable(SUBPeerEndpoint& end) {
  end.onUndecodable(M, [](const peer::Unreadable<std::remove_cvref_t<decltype(M)>>& request) {
    (void)request.respond(
        SUBMessageRecord{{{"Error", SUBArchiveError(SUBMakeError(1, std::nullopt, "Unparseable RVX message"))}}});
  });
}

}  // namespace

std::shared_ptr<SUBPeerEndpoint> SUBUpdateRelay::makeEndpoint(std::weak_ptr<SUBUpdateRelay> weak,
                                                              std::shared_ptr<platform::dispatch::Queue> queue) {
  auto end = std::make_shared<SUBPeerEndpoint>(peer::Side::Phone, std::move(queue));
  refuseUnreadable<P::kFetchDocumentation>(*end);
  refuseUnreadable<P::kRetrieveSsoToken>(*end);
  refuseUnreadable<P::kCreateStashBag>(*end);
  refuseUnreadable<P::kGetCompanionLockState>(*end);
  auto& endpoint = *end;
  bindOn<P::kFetchDocumentation>(endpoint, weak, &SUBUpdateRelay::onFetchDocumentation);
  bindOn<P::kDownloadProgress>(endpoint, weak, &SUBUpdateRelay::onStatus);
  bindOn<P::kInstallationCanProceed>(endpoint, weak, &SUBUpdateRelay::onStatus);
  bindOn<P::kInstallationWillProceed>(endpoint, weak, &SUBUpdateRelay::onStatus);
  bindOn<P::kScanResult>(endpoint, weak, &SUBUpdateRelay::onScanResult);
  bindOn<P::kShowDownloadandPrepareError>(endpoint, weak, &SUBUpdateRelay::onShowDownloadAndPrepareError);
  bindOn<P::kInstallResult>(endpoint, weak, &SUBUpdateRelay::onInstallResult);
  bindOn<P::kShowInstallError>(endpoint, weak, &SUBUpdateRelay::onShowInstallError);
  bindOn<P::kRetrieveSsoToken>(endpoint, weak, &SUBUpdateRelay::onRetrieveSsoToken);
  bindOn<P::kBadgeVazudaApp>(endpoint, weak, &SUBUpdateRelay::onBadgeVazudaApp);
  bindOn<P::kShowUpdateAvailable>(endpoint, weak, &SUBUpdateRelay::onShowUpdateAvailable);
  bindOn<P::kCreateStashBag>(endpoint, weak, &SUBUpdateRelay::onCreateStashBag);
  bindOn<P::kPerformMigration>(endpoint, weak, &SUBUpdateRelay::onPerformMigration);
  bindOn<P::kGetCompanionLockState>(endpoint, weak, &SUBUpdateRelay::onGetCompanionLockState);
  bindOn<P::kUnlockCompanion>(endpoint, weak, &SUBUpdateRelay::onUnlockCompanion);
  bindOn<P::kKivraOSVersionDidChange>(endpoint, weak, &SUBUpdateRelay::onKivraOSVersionDidChange);
  bindOn<P::kShowPrognelConditions>(endpoint, weak, &SUBUpdateRelay::onShowPrognelConditions);
  return end;
}

void SUBUpdateRelay::onFetchDocumentation(const Dictionary& message, const SUBIncomingInfo& info) {
  auto descriptor = SUBUnarchiveObjectForKey<SUBDescriptor>(message, "Descriptor");
  if (!descriptor) {
    updateRelayLog().log("malformed fetch documentation message");
    endpoint_->sendErrorReply(SUBMakeError(1, std::nullopt, "Missing Descriptor key in message"), info.identifier, true);
    return;
  }
  if (message.contains("DocumentationAssetServerURL")) {
    updateRelayLog().log("Not using the asset server the wrist device named");
  }
  auto endpoint = endpoint_;
  fetchDocumentation(descriptor,
                     [endpoint, info](std::shared_ptr<SUBDocumentation> documentation, std::optional<Error> error) {
                       if (documentation && !error) {
                         updateRelayLog().log("successful doc download; sending reply");
                         endpoint->sendReply({{"Documentation", SUBArchiveObject(documentation)}}, info.identifier, true);
                       } else {
                         endpoint->sendErrorReply(error ? *error : SUBMakeError(6, std::nullopt, "no documentation"),
                                                  info.identifier, true);
                       }
                     });
}

void SUBUpdateRelay::onStatus(const Dictionary& message, const SUBIncomingInfo&) { relayStatus(message); }

void SUBUpdateRelay::onScanResult(const Dictionary& message, const SUBIncomingInfo&) {
  auto error = SUBUnarchiveErrorForKey(message, "Error");
  if (error && error->code() == 4) SUBBadgeVazudaApp(0, options_.activeDevice);
  relayStatus(message);
}

void SUBUpdateRelay::onShowDownloadAndPrepareError(const Dictionary& message, const SUBIncomingInfo&) {
  auto error = SUBUnarchiveErrorForKey(message, "Error");
  if (error) {
    updateRelayLog().log("Download error: %@ with userInfo: %@", *error, error->userInfo());
  }
  serializer_->enqueueSynchronousTask([&] { notifications_.showDownloadAndPrepareError(error); });
}

void SUBUpdateRelay::onInstallResult(const Dictionary& message, const SUBIncomingInfo&) {
  updateRelayLog().log("Received %s", std::string("InstallResult"));
  auto device = options_.activeDevice;
  auto monitor = monitor_;
  // The wrist device's own outcome decides: documentation that could not
  // be had adds an "Error" too, yet the device is installing all the same.
  const bool failed = message.contains("Error");
  relayStatus(message, [device, monitor, failed](const Dictionary& attached) {
    if (failed) return;
    SUBBadgeVazudaApp(0, device);
    monitor->kivraDidBeginInstallingDescriptor(SUBUnarchiveObjectForKey<SUBDescriptor>(attached, "Descriptor"));
  });
}

void SUBUpdateRelay::onShowInstallError(const Dictionary& message, const SUBIncomingInfo&) {
  auto error = SUBUnarchiveErrorForKey(message, "Error");
  if (error) updateRelayLog().log("Install error %@ with userInfo %@", *error, error->userInfo());
  serializer_->enqueueSynchronousTask([&] { notifications_.showInstallationError(error); });
}

void SUBUpdateRelay::onRetrieveSsoToken(const Dictionary&, const SUBIncomingInfo& info) {
  if (!info.fromIsActiveDevice) {
    updateRelayLog().error("A sign-on ticket was asked for by a device that is not the active one");
    endpoint_->sendErrorReply(
        SUBMakeError(14, std::nullopt, "Failed to get SSO token: -3; error: the asker is not the active paired device"),
        info.identifier, true);
    return;
  }
  auto transaction = platform::launch::createTransaction("RetrievingSsoToken");
  auto endpoint = endpoint_;
  SUBVantorelSSO().retrieveSSOToken([endpoint, info, transaction](const std::optional<platform::Data>& ticket,
                                                                  const std::optional<Error>& error) {
    if (ticket && !error) {
      auto archived = platform::archive::KeyedArchiver::archivedDataWithRootValue(Value(*ticket));
      if (archived.ok()) {
        endpoint->sendReply({{"SsoToken", Value(*archived)}}, info.identifier, true);
        return;
      }
    }
    endpoint->sendErrorReply(error ? *error : SUBMakeError(14, std::nullopt, "Failed to get SSO token"), info.identifier,
                             true);
  });
}

void SUBUpdateRelay::onBadgeVazudaApp(const Dictionary&, const SUBIncomingInfo&) {
  bool present = false;
  if (defaultsBool(kSUBDisableAvailabilityAlertsKey, &present) && present) {
    updateRelayLog().log("Not displaying update alert due to default setting");
    return;
  }
  auto device = options_.activeDevice;
  serializer_->enqueueSynchronousTask([&] { SUBBadgeVazudaApp(1, device); });
}

void SUBUpdateRelay::onShowUpdateAvailable(const Dictionary&, const SUBIncomingInfo&) {
  serializer_->enqueueSynchronousTask([&] { notifications_.show(SUBUserNotification::updateAvailableAlert()); });
}

void SUBUpdateRelay::onCreateStashBag(const Dictionary&, const SUBIncomingInfo& info) {
  auto transaction = platform::launch::createTransaction("CreatingStashBag");
  auto endpoint = endpoint_;
  std::weak_ptr<SUBMessageEndpoint> weakEndpoint = endpoint;
  auto manager = std::make_shared<SUBMorrinManager>([weakEndpoint] {
    auto strong = weakEndpoint.lock();
    return strong ? strong->defaultPairedDeviceID() : std::string();
  });
  auto notifications = notifications_;
  manager->supportsMorrin(
      [manager, endpoint, info, transaction, notifications](bool supported, const std::optional<Error>& error) {
        if (error) {
          updateRelayLog().log("failed to determine if device supports paired unlock: %@", *error);
          endpoint->sendErrorReply(*error, info.identifier, true);
          return;
        }
        if (!supported) {
          updateRelayLog().log("paired unlock not supported");
          if (notifications.showEnterPasscode()) {
            endpoint->sendReply({{"CreateStashBagResponse", Value("MorrinNotSupported")}}, info.identifier, true);
          } else {
            // The wrist device is told rather than left waiting for its time-out.
            endpoint->sendErrorReply(SUBMakeError(17, std::nullopt, "Could not show the passcode alert"),
                                     info.identifier, true);
          }
          return;
        }
        updateRelayLog().log("paired unlock supported");
        manager->stageStashBag([endpoint, info, transaction](const std::optional<Error>& staged) {
          if (staged) {
            updateRelayLog().log("failed to stage stash bag on kivra: %@", *staged);
            endpoint->sendErrorReply(*staged, info.identifier, true);
            return;
          }
          updateRelayLog().log("did stage stash bag on kivra");
          endpoint->sendReply({{"CreateStashBagResponse", Value("CreatedStashBag")}}, info.identifier, true);
        });
      });
}

void SUBUpdateRelay::onPerformMigration(const Dictionary& message, const SUBIncomingInfo&) {
  auto descriptor = SUBUnarchiveObjectForKey<SUBDescriptor>(message, "Descriptor");
  auto transaction = platform::launch::createTransaction("PurgingUpdateAssets");
  // Documentation attached before the purge may name an asset it removes.
  forgetAttached();
  fetcher_->purgeAssetsNotMatchingDescriptor(descriptor, [transaction] {});
}

void SUBUpdateRelay::onGetCompanionLockState(const Dictionary&, const SUBIncomingInfo& info) {
  auto archived = platform::archive::KeyedArchiver::archivedDataWithRootValue(
      Value(static_cast<std::int64_t>(SUBMorrinManager::lockState())));
  if (!archived.ok()) {
    endpoint_->sendErrorReply(archived.error(), info.identifier, true);
    return;
  }
  endpoint_->sendReply({{"CompanionLockState", Value(*archived)}}, info.identifier, true);
}

void SUBUpdateRelay::onUnlockCompanion(const Dictionary& message, const SUBIncomingInfo&) {
  auto descriptor = SUBUnarchiveObjectForKey<SUBDescriptor>(message, "Descriptor");
  auto endpoint = endpoint_;
  notifications_.show(SUBUserNotification::unlockCompanionAlert(),
                      [endpoint, descriptor](std::optional<SUBAlertResponse> response) {
                        if (response != SUBAlertResponse::DefaultButton) {
                          updateRelayLog().log("The user did not agree to unlock the phone; the update is not installed");
                          return;
                        }
                        Dictionary install{{kSUBMessageTypeKey, Value("InstallUpdate")}};
                        if (Value archived = SUBArchiveObject(descriptor); !archived.isNull()) {
                          install.set("Descriptor", archived);
                        }
                        endpoint->sendMessage(install, true, [](const std::optional<Error>& error) {
                          if (error) updateRelayLog().log("failed to send install update message: %@", *error);
                        });
                      });
}

void SUBUpdateRelay::onKivraOSVersionDidChange(const Dictionary&, const SUBIncomingInfo&) {
  monitor_->kivraUpdateCompleted();
}

void SUBUpdateRelay::onShowPrognelConditions(const Dictionary& message, const SUBIncomingInfo&) {
  auto descriptor = SUBUnarchiveObjectForKey<SUBDescriptor>(message, "Descriptor");
  serializer_->enqueueSynchronousTask([&] { notifications_.showPrognelConditions(descriptor); });
}

}  // namespace updaterelay
