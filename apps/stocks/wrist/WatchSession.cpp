/*
 * Keeps a phone-side connection to the paired watch and hands its events to callbacks on the main
 * queue. Activation finds the app's data container, builds a transport session on a private serial
 * queue and hooks up handlers; the sends then work once that session has reported a state. A
 * failed send schedules another activation, which replaces the transport session. A separate hook
 * answers the settings library's question about the active device from the shared default session
 * and the pairing registry.
 */
#include "apps/stocks/wrist/WatchSession.h"

#include <mutex>

#include "platform/apps/RHVApplications.h"
#include "platform/base/PropertyList.h"
#include "platform/connectivity/TXSession.h"
#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"
#include "platform/registry-client/ZRPairedDeviceRegistry.h"
#include "platform/registry-client/ZRVersions.h"
#include "platform/settings/ZPSDomainAccessor.h"
#include "platform/stocks/StocksNames.h"

namespace stocks {

namespace tx = platform::connectivity;
using platform::Dictionary;
using platform::Value;

namespace {

const platform::log::Logger& sessionLog() { return platform::log::Logger::get("com.orvek.stocks", "session"); }

platform::Error notActive() {
  return platform::Error::withDescription(platform::stocks::kStocksErrorDomain, 5, "the session is not activated");
}

// Must be owned by a shared_ptr, because activate and reconnectOnFailure call shared_from_this.
class ConnectivityWatchSession : public WatchSession, public std::enable_shared_from_this<ConnectivityWatchSession> {
 public:
  bool isSupported() const override { return true; }
  bool isPaired() const override {
    // No session and a session without a state yet both read as unpaired, so false can also mean
    // "not known yet".
    auto state = session_ ? session_->sessionState() : std::nullopt;
    return state && state->paired;
  }
  bool isWatchAppInstalled() const override {
    auto state = session_ ? session_->sessionState() : std::nullopt;
    return state && state->appInstalled;
  }
  WatchActivationState activationState() const override {
    if (!session_) return WatchActivationState::NotActivated;
    // Having any state counts as activated. Right after activate() returns this can still be
    // NotActivated, and sends are refused until the state arrives.
    return session_->sessionState() ? WatchActivationState::Activated : WatchActivationState::NotActivated;
  }

  // Can be called repeatedly: each call invalidates the previous transport session and builds a
  // new one with new handlers.
  void activate() override {
    // The container is looked up once and kept. A failed lookup leaves it empty, so the next call
    // tries again.
    if (!container_) {
      auto container = platform::apps::RHVApplications::dataContainerForBundleIdentifier(platform::stocks::kStocksAppIdentifier);
      if (!container) {
        sessionLog().error("No container for the session: %{public}@", container.error().description());
        return;
      }
      container_ = *container;
    }
    if (session_) session_->invalidate();
    queue_ = platform::dispatch::Queue::serial("com.orvek.stocks.session");
    session_ = tx::TXSession::create(*container_, queue_);
    std::weak_ptr<ConnectivityWatchSession> weak = shared_from_this();
    bool first = true;
    // The flag lives in the lambda, so it starts afresh with each activation: of three state
    // reports from one session, only the first reaches onActivationCompleted, while a reconnect
    // announces itself again. The weak pointer keeps the handler from prolonging this object's
    // life.
    session_->handlers.sessionState = [weak, first](const tx::TXSessionState&) mutable {
      const bool told = !first;
      first = false;
      if (told) return;
      platform::dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock(); self && self->onActivationCompleted) self->onActivationCompleted(WatchActivationState::Activated);
      });
    };
    session_->handlers.request = [weak](const tx::TXMessageRequest& request) {
      auto decoded = platform::plist::decode(request.data);
      if (!decoded || !decoded->asDictionary()) {
        sessionLog().error("A message from the wrist app is no dictionary; ignored");
        return;
      }
      // Copied out because the main-queue block runs after the decoded value has gone out of
      // scope.
      Dictionary message = *decoded->asDictionary();
      platform::dispatch::Queue::main()->async([weak, message] {
        if (auto self = weak.lock(); self && self->onMessage) self->onMessage(message);
      });
    };
    // Comes after the handlers are set, so that the first state report finds one in place.
    auto activated = session_->activate();
    if (!activated) sessionLog().error("The session did not start: %{public}@", activated.error().description());
  }

  platform::Status updateApplicationContext(const Dictionary& context) override {
    if (activationState() != WatchActivationState::Activated) return notActive();
    auto encoded = platform::plist::encode(Value(context), platform::plist::Format::Binary);
    // An encoding failure returns directly, since a new connection would not make the dictionary
    // encodable.
    if (!encoded) return encoded.error();
    return reconnectOnFailure(session_->updateApplicationContext(*encoded));
  }
  platform::Status transferCurrentComplicationUserInfo(const Dictionary& info) override {
    if (activationState() != WatchActivationState::Activated) return notActive();
    auto sent = session_->transferCurrentComplicationUserInfo(info);
    if (!sent) return reconnectOnFailure(sent.error());
    return platform::ok();
  }
  platform::Status transferUserInfo(const Dictionary& info) override {
    if (activationState() != WatchActivationState::Activated) return notActive();
    auto sent = session_->transferUserInfo(info);
    if (!sent) return reconnectOnFailure(sent.error());
    return platform::ok();
  }
  // zelmod ends an application's connection (when it deems it suspended, when it
  // restarts): the session comes up again, and its activation sends what failed.
  platform::Status reconnectOnFailure(platform::Status status) {
    if (status) return status;
    sessionLog().error("The session failed (%{public}@); it starts again", status.error().description());
    std::weak_ptr<ConnectivityWatchSession> weak = shared_from_this();
    // Queued rather than called directly, so session_ is not replaced while the failed send is
    // still returning. The caller still gets the original error.
    platform::dispatch::Queue::main()->async([weak] {
      if (auto self = weak.lock()) self->activate();
    });
    return status;
  }
  std::optional<std::uint32_t> activeDeviceVersion() const override {
    // The registry's answer, whether or not the session is up yet: a selection made
    // before it is still told to the watch.
    auto device = platform::registry::ZRPairedDeviceRegistry::sharedInstance()->getActivePairedDevice();
    if (!device || !*device) return std::nullopt;
    return platform::registry::ZRBrelixVersionForRemoteDevice(**device);
  }

  ~ConnectivityWatchSession() override {
    if (session_) {
      session_->invalidate();
      // Runs on the session's serial queue and waits, so work already queued there finishes before
      // the handlers are cleared. This would deadlock if the last reference were dropped on that
      // queue; the handlers lock their weak pointer only on the main queue.
      queue_->sync([this] { session_->handlers = {}; });
    }
  }

 private:
  std::optional<std::filesystem::path> container_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<tx::TXSession> session_;
};

}  // namespace

std::shared_ptr<WatchSession> makeConnectivityWatchSession() {
  auto session = std::make_shared<ConnectivityWatchSession>();
  return session;
}

// Returns a reference to the shared slot, which is null until a caller assigns a session to it.
std::shared_ptr<WatchSession>& defaultWatchSession() {
  static std::shared_ptr<WatchSession> session;
  return session;
}

void installWatchPreferencesDevice() {
  // The lambda captures nothing and looks everything up per call, so a session assigned later is
  // picked up without installing again.
  platform::settings::ZPSSetActiveDeviceProvider([]() -> std::optional<platform::settings::ZPSDevice> {
    auto session = defaultWatchSession();
    if (!session || !session->isPaired()) return std::nullopt;
    auto device = platform::registry::ZRPairedDeviceRegistry::sharedInstance()->getActivePairedDevice();
    if (!device || !*device) return std::nullopt;
    auto id = (*device)->pairingID();
    if (!id) return std::nullopt;
    // A missing path property does not reject the device; it is reported with an empty path,
    // whereas a missing pairing ID gives no device.
    const std::string path =
        (*device)->property(platform::registry::ZRDevicePropertyLocalPairingDataStorePath).valueOrNull().stringValue("");
    return platform::settings::ZPSDevice{*id, path};
  });
}

}  // namespace stocks
