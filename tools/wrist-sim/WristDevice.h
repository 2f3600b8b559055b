// The simulated wrist device: the paired device's end of the messaging link (through the
// link service's peer socket) and, unless switched off, a device on the simulated radio.
//
//   auto handlers = std::make_shared<wristsim::HandlerRegistry>();
//   wristsim::registerDefaultHandlers(*handlers);
//   auto device = wristsim::WristDevice::create(config, handlers);
//   device->start([](const wristsim::DeviceState& s) { /* linked and advertising */ });
//   device->command("drop com.orvek.private.wristsim.ping");
//
// Contract:
// - Everything runs on the device's serial queue (handlers, radio, link, commands). The
//   public calls may be made from any thread; those that return something wait for the
//   queue, so they must not be made from a block running on it (command() may: it then
//   runs at once).
// - start() settles the identity first: with the radio on and no Bluetooth UUID given,
//   the device takes the identifier the radio knows it by (at most radioWaitSeconds),
//   so the phone sees the same UUID on the radio and on the link. Then it dials the
//   link service, and keeps dialling every reconnectInterval seconds while the socket is
//   not there or after the link service went away, until told to disconnect.
// - `ready` runs once, when the link service has answered the device's Hello and (with
//   the radio) advertising has started or failed.
// - Incoming messages pass the fault rules (Faults.h), are acknowledged, then go to the
//   handler of their service (ServiceHandler.h); a message of a service without a
//   handler is only acknowledged and logged. The handlers' responses pass the answer
//   rules on their way out.
// - Files the phone sends are kept whole by the transfer side (transfer/TransferSide.h),
//   whatever their service; a service's handler sees its messages only.
// - Control commands the device does not know itself go to the handlers
//   (ServiceHandler::control); "error no handler takes ..." when none does.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/bluetooth/Radio.h"
#include "platform/dispatch/Queue.h"
#include "platform/messaging/PeerEndpoint.h"
#include "tools/wrist-sim/Faults.h"
#include "tools/wrist-sim/Identity.h"
#include "tools/wrist-sim/ServiceHandler.h"
#include "tools/wrist-sim/control/ControlCommand.h"

namespace wristsim {

class LogReport;
class TransferSide;
class PhonePairing;
class RadioPresence;

struct WristConfig {
  std::filesystem::path stateDirectory;  // empty: defaultStateDirectory(hostName)
  std::filesystem::path peerSocket;      // empty: the link service's peer socket under the device root
  // How to reach the link service; empty: connect to peerSocket. Tests hand in one end of
  // an in-process channel.
  std::function<platform::Result<std::shared_ptr<platform::messaging::FrameChannel>>()> dialer;
  IdentityOverrides identity;
  bool radio = true;
  std::shared_ptr<platform::bluetooth::Radio> radioOverride;  // nothing: the process default radio
  std::string hostName = "wrist";
  std::optional<std::string> advertisedName;  // nothing: the identity's name
  std::optional<platform::Uuid> serviceUUID;  // nothing: the pairing service
  double reconnectInterval = 0.25;
  double radioWaitSeconds = 10.0;
  std::vector<std::string> startCommands;  // control commands carried out before the link is dialled
};

// The link key handed over by `link-key`, in the state directory.
inline constexpr const char* kLinkKeyFileName = "LinkKey";

// <device root>/wrist-sim/<host name>
std::filesystem::path defaultStateDirectory(const std::string& hostName);

struct DeviceState {
  Identity identity;
  bool linked = false;  // connected to the link service
  bool paired = false;  // the link service's last word on the Hello
  bool radio = false;
  bool advertising = false;
  platform::Uuid radioIdentifier;
  std::string faults;
  std::string answers;
  std::string description() const;  // the "status" command's line
};

class WristDevice : public std::enable_shared_from_this<WristDevice> {
 public:
  using ReadyHandler = std::function<void(const DeviceState& state)>;

  static std::shared_ptr<WristDevice> create(WristConfig config, std::shared_ptr<HandlerRegistry> handlers,
                                             std::shared_ptr<platform::dispatch::Queue> queue = nullptr);
  ~WristDevice();

  // Fails when the state directory cannot hold the identity or a start command is bad.
  platform::Status start(ReadyHandler ready = nullptr);
  // Leaves the link and the radio; the device can not be started again.
  void stop();

  // Carries out one control command; the answer is "ok[ detail]" or "error <why>". "quit"
  // is answered "ok" and runs the quit handler.
  std::string command(const std::string& line);
  void setQuitHandler(std::function<void()> handler);

  DeviceState state() const;
  const std::shared_ptr<FaultRules>& faults() const { return faults_; }
  const std::shared_ptr<AnswerRules>& answers() const { return answers_; }
  const std::shared_ptr<HandlerRegistry>& handlers() const { return handlers_; }
  const std::shared_ptr<platform::dispatch::Queue>& queue() const { return queue_; }
  const std::filesystem::path& stateDirectory() const { return config_.stateDirectory; }
  std::shared_ptr<Outbox> outbox() const { return outbox_; }

  struct Private {};
  WristDevice(Private, WristConfig config, std::shared_ptr<HandlerRegistry> handlers,
              std::shared_ptr<platform::dispatch::Queue> queue);

 private:
  class DeviceOutbox;

  std::string execute(const ControlCommand& command);
  void settleIdentity(std::optional<platform::Uuid> radioIdentifier);
  void dial();
  void linkLost(std::uint64_t generation);
  void dropLink();
  void deliver(const Message& message);
  void pairingChanged(bool paired);
  void checkReady();
  DeviceState stateOnQueue() const;
  std::shared_ptr<platform::messaging::PeerEndpoint> endpoint() const;

  WristConfig config_;
  std::shared_ptr<HandlerRegistry> handlers_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<FaultRules> faults_ = std::make_shared<FaultRules>();
  std::shared_ptr<AnswerRules> answers_ = std::make_shared<AnswerRules>();
  std::shared_ptr<Outbox> outbox_;
  std::shared_ptr<RadioPresence> presence_;
  std::shared_ptr<PhonePairing> phonePairing_;  // the last pair-phone attempt
  std::shared_ptr<LogReport> logReport_;        // the last report-logs
  std::shared_ptr<TransferSide> transfer_;
  ReadyHandler ready_;
  std::function<void()> quit_;

  // On the queue.
  std::optional<Identity> identity_;
  IdentityOverrides overrides_;
  bool identitySettled_ = false;
  bool wantLink_ = true;
  bool stopped_ = false;
  bool dialScheduled_ = false;
  bool linkAnswered_ = false;
  bool advertisingSettled_ = false;
  bool readyReported_ = false;
  bool loggedDialFailure_ = false;
  bool paired_ = false;
  // The link service asked for the key while a radio pairing was under way (device queue).
  bool keyAskedDuringPairing_ = false;
  std::uint64_t generation_ = 0;
  // The link key of the pairing with the phone: that of the radio's latest bond, unless a
  // pairing without the radio handed one over (link-key, kept in the state directory)
  // since that bond was made.
  std::optional<platform::Data> linkKey();
  std::optional<platform::Data> latestBondKey() const;
  // The latest bond's key when the key was handed over (or first read after a start).
  std::optional<std::optional<platform::Data>> bondAtHandover_;

  mutable std::mutex mutex_;  // guards endpoint_ for the outbox's callers
  std::shared_ptr<platform::messaging::PeerEndpoint> endpoint_;
  // What links that went away handed on, for `tally` (touched on the device queue only).
  std::map<std::string, platform::messaging::PeerEndpoint::Tally> linkTally_;
};

}  // namespace wristsim
