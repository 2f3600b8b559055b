// The set-up channel: how the companion app keeps the wrist device's set-up screen in step
// with its own, over the device-to-device messaging service. One declaration for both ends
// (the app's client below, the wrist device's side in tools/wrist-sim/setup).
//
// Each message is a request of the service kSetupChannelService; its type number says what
// it asks, its payload is the record the message is declared with, as a binary property
// list. The wrist device acknowledges each message; nothing is answered.
//
//   SetupChannelClient::shared().send(SetupChannel::kPushPageType, PageTypeRecord{10});
//
// Contract: send() returns at once, from any thread: the service is opened and the
// message sent on the client's own serial queue, in the order of the calls. A message
// the link service cannot take yet (it does not know the paired device before the
// pairing ends) waits, with those after it, until the link service's device list
// changes; at most kSetupChannelPending wait, the oldest dropped first. Without a link
// service nothing is sent and the set-up goes on without the wrist device's screen.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::messaging {
class RVXService;
}

namespace platform::setupchannel {

inline constexpr const char* kSetupChannelService = "com.orvek.private.vazuda.setup";
inline constexpr std::size_t kSetupChannelPending = 32;
inline constexpr double kSetupChannelResponseWait = 60;

// A set-up page type number (the app's page order names them).
struct PageTypeRecord {
  std::uint32_t pageType = 0;
  bool operator==(const PageTypeRecord&) const = default;
};

// The side of the crown, as the user chose it for a watch worn on the right wrist.
struct CrownOrientationRecord {
  bool crownOnRight = false;
  bool operator==(const CrownOrientationRecord&) const = default;
};

// Asks the wrist device to get ready for the initial sync; its response says it is.
struct PrepareForInitialSyncRecord {
  bool operator==(const PrepareForInitialSyncRecord&) const = default;
};

// A switch the phone tells the wrist device about (location services, diagnostics).
struct FlagRecord {
  bool on = false;
  bool operator==(const FlagRecord&) const = default;
};

// The phone's device-management passcode rules, for the wrist device's passcode entry.
struct PasscodeRestrictionsRecord {
  bool passcodeRequired = false;
  bool alphanumericRequired = false;
  std::uint32_t minimumLength = 0;
  bool operator==(const PasscodeRestrictionsRecord&) const = default;
};

// What the wrist device reports of its own set-up steps; no fields.
struct WristEventRecord {
  bool operator==(const WristEventRecord&) const = default;
};

template <class Record>
struct ChannelMessage {
  std::uint16_t type;
};

struct SetupChannel {
  // The phone shows a set-up page of this type.
  static constexpr ChannelMessage<PageTypeRecord> kPushPageType{1};
  // The phone went back to the page of this type.
  static constexpr ChannelMessage<PageTypeRecord> kPopToPageType{2};
  // The crown is on this side: the wrist device turns its screen to match.
  static constexpr ChannelMessage<CrownOrientationRecord> kSetCrownOrientation{3};
  // A request: the wrist device answers once it is ready for the initial sync.
  static constexpr ChannelMessage<PrepareForInitialSyncRecord> kPrepareForInitialSync{4};
  // The user's location-services choice: the wrist device follows it.
  static constexpr ChannelMessage<FlagRecord> kSetLocationEnabled{5};
  // The user's diagnostics choice.
  static constexpr ChannelMessage<FlagRecord> kSetDiagnosticsEnabled{6};
  // The passcode rules, sent before the wrist device's passcode entry starts.
  static constexpr ChannelMessage<PasscodeRestrictionsRecord> kPasscodeRestrictions{7};
  // From the wrist device: its passcode was created, or creating it failed.
  static constexpr ChannelMessage<WristEventRecord> kPasscodeCreated{8};
  static constexpr ChannelMessage<WristEventRecord> kPasscodeFailed{9};
  // From the wrist device: unlocking with the phone is paired.
  static constexpr ChannelMessage<WristEventRecord> kUnlockPairingComplete{10};
};

Data encodeRecord(const PageTypeRecord& record);
std::optional<PageTypeRecord> decodePageTypeRecord(const Data& payload);
Data encodeRecord(const CrownOrientationRecord& record);
std::optional<CrownOrientationRecord> decodeCrownOrientationRecord(const Data& payload);
Data encodeRecord(const PrepareForInitialSyncRecord& record);
Data encodeRecord(const FlagRecord& record);
std::optional<FlagRecord> decodeFlagRecord(const Data& payload);
Data encodeRecord(const PasscodeRestrictionsRecord& record);
std::optional<PasscodeRestrictionsRecord> decodePasscodeRestrictionsRecord(const Data& payload);
Data encodeRecord(const WristEventRecord& record);

class SetupChannelClient {
 public:
  static SetupChannelClient& shared();
  void send(const ChannelMessage<PageTypeRecord>& message, const PageTypeRecord& record);
  void send(const ChannelMessage<CrownOrientationRecord>& message, const CrownOrientationRecord& record);
  void send(const ChannelMessage<FlagRecord>& message, const FlagRecord& record);
  void send(const ChannelMessage<PasscodeRestrictionsRecord>& message, const PasscodeRestrictionsRecord& record);
  // What the wrist device sends of its own (kPasscodeCreated, kPasscodeFailed,
  // kUnlockPairingComplete) goes to `handler`, by message type, on the client's queue;
  // the service is opened now so nothing sent from then on is missed. Types the phone does
  // not know are dropped.
  void listen(std::function<void(std::uint16_t type)> handler);
  // `done` runs once, on the client's queue: with true when the wrist device's response
  // comes; with false at once when the link service cannot take the request now (it does
  // not know the paired device yet, or messages wait before it), or when no response comes
  // within kSetupChannelResponseWait. A request never waits in the queue: what it asks
  // for is of no use later.
  void request(const ChannelMessage<PrepareForInitialSyncRecord>& message, const PrepareForInitialSyncRecord& record,
               std::function<void(bool answered)> done);

 private:
  class Listener;
  SetupChannelClient();
  void open();
  void flush();
  struct Pending {
    std::uint16_t type;
    Data payload;
    std::function<void(bool)> done;  // a request's; none for a one-way message
  };
  void enqueue(Pending message);
  void responseArrived(const std::string& requestIdentifier, bool answered);
  void incoming(std::uint16_t type);
  std::function<void(std::uint16_t)> incomingHandler_;
  std::shared_ptr<dispatch::Queue> queue_;
  // On queue_.
  std::shared_ptr<messaging::RVXService> service_;
  std::shared_ptr<Listener> listener_;
  std::deque<Pending> pending_;
  std::map<std::string, std::function<void(bool)>> awaiting_;
};

}  // namespace platform::setupchannel
