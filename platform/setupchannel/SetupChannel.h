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

// A set-up page type number (the app's page order names them).
struct PageTypeRecord {
  std::uint32_t pageType = 0;
  bool operator==(const PageTypeRecord&) const = default;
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
};

Data encodeRecord(const PageTypeRecord& record);
std::optional<PageTypeRecord> decodePageTypeRecord(const Data& payload);

class SetupChannelClient {
 public:
  static SetupChannelClient& shared();
  void send(const ChannelMessage<PageTypeRecord>& message, const PageTypeRecord& record);

 private:
  class Listener;
  SetupChannelClient();
  void open();
  void flush();
  std::shared_ptr<dispatch::Queue> queue_;
  // On queue_.
  std::shared_ptr<messaging::RVXService> service_;
  std::shared_ptr<Listener> listener_;
  std::deque<std::pair<std::uint16_t, PageTypeRecord>> pending_;
};

}  // namespace platform::setupchannel
