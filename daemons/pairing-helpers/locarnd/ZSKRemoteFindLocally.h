// locarnd's daemon object: the wrist device's requests to ring the phone, over the
// messaging service "com.orvek.private.velmet.seekwelllocaldevice", and the local
// applications' requests to ring the wrist device, over the local find service.
//
// Contract:
// - Everything runs on the queue given to create() (the main queue in the daemon).
// - A request of the wrist device is played only when it is fresh (ZSKRequestWindow);
//   any other request, and one that does not decode, is answered with didPlay false;
//   every request is answered.
// - Only clients granted kZSKFindLocalDeviceEntitlementName are admitted; a refusal is
//   logged. One entry per client process: a second connection of a process replaces the
//   first.
// - A wrist device's answer goes to the client that asked for that kind of request, the
//   earliest of those still waiting and connected; an answer nobody waits for is dropped.
// - A change of any call's or video call's status stops sound and torch; so does the
//   cancel notification. The two other notifications ring the phone.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "daemons/pairing-helpers/locarnd/alert/ZSKFindLocallyAlert.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/Service.h"
#include "platform/messaging/RVXService.h"
#include "platform/messaging/peer/Endpoint.h"
#include "platform/notify/Notify.h"
#include "platform/pairingsupport/ZSKFindLocally.h"
#include "platform/pairingsupport/ZSKFindLocallyProtocol.h"

namespace locarnd {

namespace zsk = platform::pairingsupport;

// Which requests of the wrist device are fresh enough to play: made less than kMaximumAge
// seconds ago by their stamp, at most kFutureTolerance seconds ahead of this clock, and no
// repeat of a stamp already taken while it could still pass.
class ZSKRequestWindow {
 public:
  static constexpr double kMaximumAge = 30.0;
  static constexpr double kFutureTolerance = 2.0;
  enum class Verdict { Fresh, TooOld, Future, Replay };
  // Times in seconds since 1970. A fresh stamp is remembered.
  Verdict admit(double timeStamp, double now);

 private:
  std::map<double, double> seen_;  // stamp -> when taken
};

class ZSKRemoteFindLocally : public platform::messaging::RVXServiceDelegate,
                             public platform::ipc::ListenerDelegate,
                             public std::enable_shared_from_this<ZSKRemoteFindLocally> {
 public:
  static constexpr std::int64_t kPriority = 300;
  static constexpr double kRetryInterval = 0.25;
  // Askers remembered per kind of request, the oldest forgotten first.
  static constexpr std::size_t kMaximumWaiting = 16;

  using ControllerService = platform::ipc::Service<zsk::ZSKSeekwellController>;
  using ClientProxy = platform::ipc::Client<zsk::ZSKWhereIsMyCompanionConnectionProtocol>;

  struct Environment {
    std::shared_ptr<platform::dispatch::Queue> queue;
    std::filesystem::path sound = zsk::ZSKSoundResourcePath();
    std::filesystem::path findMe;
    bool listen = true;  // open the local service (unit tests do without)

    // The main queue and the build's find-me helper (locarnd's main).
    static Environment production();
  };

  static std::shared_ptr<ZSKRemoteFindLocally> create(Environment config);
  ~ZSKRemoteFindLocally() override;

  const std::shared_ptr<ZSKFindLocallyAlert>& alert() const { return alert_; }

  // The phone's end of find-locally, bound to the daemon.
  using PeerEndpoint = platform::messaging::peer::Endpoint<zsk::ZSKFindLocallyProtocol>;
  static std::shared_ptr<PeerEndpoint> makeEndpoint(std::weak_ptr<ZSKRemoteFindLocally> daemon,
                                                    std::shared_ptr<platform::dispatch::Queue> queue);

  // The service one client's connection is served; `asker` is that client's process.
  static std::shared_ptr<ControllerService> makeService(std::weak_ptr<ZSKRemoteFindLocally> daemon, pid_t asker);
  bool shouldAcceptNewConnection(platform::ipc::Listener& listener,
                                 const std::shared_ptr<platform::ipc::Connection>& connection) override;

  void serviceAccountIdentifierDidSendWithSuccess(const std::shared_ptr<platform::messaging::RVXService>& service,
                                                  const std::shared_ptr<platform::messaging::RVXAccount>& account,
                                                  const std::string& identifier, bool success,
                                                  const std::optional<platform::Error>& error) override;

  struct Private {};
  ZSKRemoteFindLocally(Private, Environment config);

 private:
  using P = zsk::ZSKFindLocallyProtocol;
  struct LocalClient {
    std::weak_ptr<platform::ipc::Connection> connection;
    ClientProxy proxy;
  };
  struct PendingSend {
    std::function<platform::Result<std::string>()> send;  // the same request again
    int retriesLeft;
  };

  void start();
  bool admitRequest(double timeStamp, const char* kind, const char* tooOld);
  void playSound(platform::messaging::peer::RequestFor<P::kPlaySound> request,
                 const zsk::ZSKProtoPlaySoundRequest& record);
  void playSoundAndFlash(platform::messaging::peer::RequestFor<P::kPlaySoundAndFlashLED> request,
                         const zsk::ZSKProtoPlaySoundAndFlashLEDRequest& record);
  void requestRemotely(pid_t asker, std::uint16_t type);
  void send(std::function<platform::Result<std::string>()> post, int retries);
  void answerAsker(std::uint16_t type, std::optional<bool> didPlay);
  void removeClient(pid_t pid, const platform::ipc::Connection* connection);

  const Environment config_;
  std::shared_ptr<ZSKFindLocallyAlert> alert_;
  std::shared_ptr<platform::messaging::RVXService> kivraService_;
  std::shared_ptr<PeerEndpoint> endpoint_;
  std::shared_ptr<platform::ipc::Listener> localListener_;
  std::vector<platform::notify::Token> tokens_;
  std::map<pid_t, LocalClient> localConnections_;        // on the queue
  std::map<std::uint16_t, std::deque<pid_t>> askers_;    // on the queue: who waits for which answer
  std::map<std::string, PendingSend> pendingSends_;      // on the queue
  ZSKRequestWindow window_;
};

}  // namespace locarnd
