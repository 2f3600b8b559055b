// The camera proxy's tests in process: the messaging loopback with a scripted wrist device
// on the virtual clock, the wrist's frames built and read with the records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "daemons/companion-camera/daemon/ZCCompanionCamera.h"
#include "daemons/companion-camera/messagecenter/ZMSMessageCenter.h"
#include "platform/base/testing/TemporaryDeviceRoot.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/messaging/Loopback.h"
#include "platform/messaging/PeerEndpoint.h"

namespace companioncamera::testing {

namespace msg = platform::messaging;
using Bytes = std::vector<std::uint8_t>;

inline Bytes requestFrame(std::uint16_t id, const Bytes& body, std::uint8_t priority = 0) {
  // Sized once: an insert after a three-byte start makes GCC 12 see a copy out of bounds.
  Bytes frame(3 + body.size());
  frame[0] = static_cast<std::uint8_t>(id & 0xff);
  frame[1] = static_cast<std::uint8_t>(id >> 8);
  frame[2] = priority;
  std::copy(body.begin(), body.end(), frame.begin() + 3);
  return frame;
}

class LoopbackTest : public ::testing::Test {
 protected:
  // The wrist's system major version (0 plays a device that reports none).
  virtual std::int64_t wristMajorVersion() const { return 5; }
  void SetUp() override {
    auto identity = msg::LoopbackLink::identity("Testwrist");
    identity.osMajor = wristMajorVersion();
    wrist_ = link_.pairPeer(identity);
    wrist_->setDefaultHandler([this](const msg::PeerEndpoint::Incoming& m) {
      std::lock_guard lock(mutex_);
      received_.push_back(m);
      if (m.service == kZCCameraProxyService && !m.isResponse && acknowledgeOpenStates_ && m.payload.size() >= 2 &&
          m.payload[0] == kZCCameraOpenStateChange && m.expectsResponse) {
        msg::PeerEndpoint::SendParameters p;
        p.payloadKind = msg::wire::PayloadKind::Data;
        wrist_->respond(m, Bytes{0x08, 0x00, 0x08, 0x01}, p);
      }
    });
    clock_.runUntilIdle();
  }
  void TearDown() override { clock_.runUntilIdle(); }

  // Sends a request frame from the wrist; its identifier.
  std::string fromWrist(std::uint16_t id, const Bytes& body, bool expectsResponse = true,
                        const std::shared_ptr<msg::PeerEndpoint>& from = nullptr) {
    msg::PeerEndpoint::SendParameters p;
    p.payloadKind = msg::wire::PayloadKind::Data;
    p.expectsResponse = expectsResponse;
    p.priority = 300;
    auto sent = (from ? from : wrist_)->send(kZCCameraProxyService, 0, requestFrame(id, body), p);
    clock_.runUntilIdle();
    return sent;
  }
  std::vector<msg::PeerEndpoint::Incoming> received() {
    clock_.runUntilIdle();
    std::lock_guard lock(mutex_);
    std::vector<msg::PeerEndpoint::Incoming> mine;
    for (const auto& m : received_) {
      if (m.service == kZCCameraProxyService) mine.push_back(m);
    }
    return mine;
  }
  // The wrist's received requests of one message ID (the phone's own sends), bodies only.
  std::vector<Bytes> requestsOf(std::uint16_t id) {
    std::vector<Bytes> bodies;
    for (const auto& m : received()) {
      if (!m.isResponse && m.payload.size() >= 3 && (m.payload[0] | (m.payload[1] << 8)) == id) {
        bodies.emplace_back(m.payload.begin() + 3, m.payload.end());
      }
    }
    return bodies;
  }
  // The body of the response to the wrist's request `identifier`, if one came.
  std::optional<Bytes> responseTo(const std::string& identifier) {
    for (const auto& m : received()) {
      if (m.isResponse && m.inReplyTo == identifier && m.payload.size() >= 2) return Bytes(m.payload.begin() + 2, m.payload.end());
    }
    return std::nullopt;
  }

  platform::testing::TemporaryDeviceRoot root_{"companion-camera"};
  platform::dispatch::testing::ManualClock clock_{1'800'000'000.0};
  msg::LoopbackLink link_;
  std::shared_ptr<msg::PeerEndpoint> wrist_;
  std::mutex mutex_;
  std::vector<msg::PeerEndpoint::Incoming> received_;
  bool acknowledgeOpenStates_ = true;
};

}  // namespace companioncamera::testing
